// The viewer's save-as: the shown image, with every change made in the viewer,
// written as JPEG or TIFF to a name chosen in the save dialog.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>
#include <exception>

#include "convert/conversion_engine.h"
#include "imaging/ie_text.h"
#include "viewer/view_window.h"
#include "widgets/file_browser.h"
#include "widgets/img_view.h"
#include "widgets/message_boxes.h"

void TFView::BtSaveClick() {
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
    ImgView1->Proc().ConvertTo24Bit();
    ConversionPrepareRecord(ImgView1->Params(), o,
                            jpeg ? TConversionFormat::Jpeg : TConversionFormat::Tiff,
                            RbExif->isChecked());
    ImgView1->Update();
}

QString TFView::askSaveName(const QString& suffix, const QString& filter) {
    // The title reads the same for both formats.
    SaveDialog->setWindowTitle("Save as JPG file");
    SaveDialog->setNameFilters({filter});
    SaveDialog->selectNameFilter(filter);
    SaveDialog->setDefaultSuffix(suffix);
    // The dialog starts in the shown image's folder with its name and the new
    // extension; replacing an existing file takes a yes in the dialog.
    const QFileInfo source(QString::fromStdString(m_sourcePath));
    const bool known = !m_sourcePath.empty() && source.absoluteDir().exists();
    SaveDialog->setDirectory(known ? source.absolutePath() : QDir::homePath());
    SaveDialog->selectFile(known ? source.completeBaseName() + "." + suffix : QString());
    if (SaveDialog->exec() != QDialog::Accepted) return {};
    const QStringList files = SaveDialog->selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return {};
    if (QFileInfo::exists(files.front()) &&
        !KelvaraAskYesNo(this, files.front() + " already exists.\nDo you want to replace it?",
                         "Save as"))
        return {};
    return files.front();
}

void TFView::SaveJpgFile() {
    prepareSave(true, m_browser.CurrentOptions());
    const QString path = askSaveName("jpg", "JPG files (*.jpg)");
    if (path.isEmpty()) return;
    ImgView1->IO().SaveToFileJpeg(path.toStdString());
    m_browser.RefreshFolder();
}

void TFView::SaveTiffFile() {
    prepareSave(false, m_browser.CurrentOptions());
    const QString path = askSaveName("tif", "TIFF files (*.tif)");
    if (path.isEmpty()) return;
    ImgView1->IO().SaveToFileTIFF(path.toStdString());
    m_browser.RefreshFolder();
}
