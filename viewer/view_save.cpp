// The viewer's save-as: the shown image, with every change made in the viewer,
// written as JPEG or TIFF to a name chosen in the save dialog.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>
#include <exception>

#include "convert/conversion_engine.h"
#include "convert/conversion_run.h"
#include "convert/raw_development.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "viewer/view_window.h"
#include "widgets/file_browser.h"
#include "widgets/img_view.h"
#include "widgets/message_boxes.h"
#include "widgets/translate.h"

void TFView::BtSaveClick() {
    // Nothing is saved of a file that gave no image, and a cut-short one is
    // saved only when the user says so: the filled-in part would pass for the
    // photograph.
    if (!m_loadProblem.empty()) {
        KelvaraErrorBox(QString::fromStdString(m_loadProblem));
        return;
    }
    if (ImgView1->IO().Truncated &&
        !KelvaraAskYesNo(this,
                         KTr("%1\n\n이 파일은 이미지 데이터가 끝나기 전에 잘려 있어, 빠진 부분이 "
                             "채워져 있습니다.\n그래도 저장하시겠습니까?")
                             .arg(QString::fromStdString(m_sourcePath)),
                         KTr("다른 이름으로 저장"), false))
        return;
    // A failed write names the file in the error box; the viewer stays open and
    // the grid is not refreshed.
    try {
        if (ckRadioBox->isChecked())
            SaveJpgFile();
        else
            SaveTiffFile();
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

void TFView::prepareSave(bool jpeg, const TConversionOptions& o) {
    // These steps change the image and its record before the dialog shows, and
    // stay in effect when it is cancelled.
    m_changed = true;
    // A 16-bit image stays 16-bit for a 16-bit TIFF, as in a conversion.
    const bool sixteenBit = !jpeg && o.depth16 && ImgView1->IO().Bitmap().PixelFormat() == ie48RGB;
    if (!sixteenBit) ImgView1->Proc().ConvertTo24Bit();
    ConversionPrepareRecord(ImgView1->Params(), o,
                            jpeg ? TConversionFormat::Jpeg : TConversionFormat::Tiff,
                            RbExif->isChecked(), sixteenBit);
    ImgView1->Update();
}

QString TFView::askSaveName(const QString& suffix, const QString& filter) {
    // The title reads the same for both formats.
    SaveDialog->setWindowTitle(KTr("Save as JPG file"));
    SaveDialog->setNameFilters({filter});
    SaveDialog->selectNameFilter(filter);
    SaveDialog->setDefaultSuffix(suffix);
    // The dialog starts in the shown image's folder with the name a conversion
    // would give it ("_Kv" and the new extension), never the source's own:
    // Enter, Enter must not write over the original. Replacing an existing file
    // takes a yes, and Enter answers no.
    const QFileInfo source(QString::fromStdString(m_sourcePath));
    const bool known = !m_sourcePath.empty() && source.absoluteDir().exists();
    SaveDialog->setDirectory(known ? source.absolutePath() : QDir::homePath());
    TConversionOptions naming;
    naming.folderRule = TConversionFolderRule::SameFolder;
    naming.format = suffix == "jpg" ? TConversionFormat::Jpeg : TConversionFormat::Tiff;
    SaveDialog->selectFile(known ? QString::fromStdString(IEExtractFileName(
                                       ConversionOutputName(m_sourcePath, naming).path))
                                 : QString());
    if (SaveDialog->exec() != QDialog::Accepted) return {};
    const QStringList files = SaveDialog->selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return {};
    if (QFileInfo::exists(files.front()) &&
        !KelvaraAskYesNo(this, KTr("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg(files.front()),
                         KTr("다른 이름으로 저장"), false))
        return {};
    return files.front();
}

void TFView::SaveJpgFile() {
    prepareSave(true, m_browser.CurrentOptions());
    const QString path = askSaveName("jpg", KTr("JPG files (*.jpg)"));
    if (path.isEmpty()) return;
    ImgView1->IO().SaveToFileJpeg(path.toStdString());
    m_browser.RefreshFolder();
}

void TFView::SaveTiffFile() {
    const TConversionOptions o = m_browser.CurrentOptions();
    if (const std::string problem = ConversionOptionsProblem(o);
        !problem.empty() && ImgView1->IO().Bitmap().PixelFormat() == ie48RGB)
        throw EIEException(problem);
    prepareSave(false, o);
    const QString path = askSaveName("tif", KTr("TIFF files (*.tif)"));
    if (path.isEmpty()) return;
    ImgView1->IO().SaveToFileTIFF(path.toStdString());
    m_browser.RefreshFolder();
}
