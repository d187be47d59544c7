#include "tests/gui/gui_test_util.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "app/kelvara_application.h"
#include "imaging/img_io.h"
#include "widgets/img_m_view.h"

namespace {

// A question or file dialog that no test answers waits for ever, and its test
// would end at CTest's time-out without a word. One left open this long fails
// the test that opened it, saying what it asked, and is closed (a test's
// answerer takes its dialog within milliseconds of its showing).
class TModalWatchdog : public QObject {
public:
    static constexpr int kLimitMs = 120000;

    TModalWatchdog() {
        m_timer.setInterval(1000);
        connect(&m_timer, &QTimer::timeout, this, [this] { check(); });
        m_timer.start();
    }

private:
    void check() {
        QWidget* modal = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(modal);
        auto* files = qobject_cast<QFileDialog*>(modal);
        if (!box && !files) modal = nullptr;
        if (modal != m_seen) {
            m_seen = modal;
            m_since.start();
            return;
        }
        if (!modal || m_since.elapsed() < kLimitMs) return;
        QString what = modal->windowTitle();
        if (box) what += ": " + box->text();
        if (files)
            what +=
                ": " + files->directory().absolutePath() + ", " + files->selectedFiles().join(", ");
        ADD_FAILURE() << "a " << modal->metaObject()->className() << " was left open for "
                      << kLimitMs / 1000 << " s without an answer (" << what.toStdString() << ")";
        static_cast<QDialog*>(modal)->reject();
        m_seen = nullptr;
    }

    QTimer m_timer;
    QPointer<QWidget> m_seen;
    QElapsedTimer m_since;
};

// One application object for the whole test program, the program's own, so
// that errors escaping handlers reach its error box as they do in use.
class TGuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        m_app = new TKelvaraApplication(argc, argv);
        m_watchdog = new TModalWatchdog;
    }
    void TearDown() override {
        delete m_watchdog;
        m_watchdog = nullptr;
        delete m_app;
        m_app = nullptr;
    }

private:
    TKelvaraApplication* m_app = nullptr;
    TModalWatchdog* m_watchdog = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it; nothing here may delete it as
// well.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

}  // namespace

namespace kelvara::test {

void WritePlainJpeg(const std::string& path, int width, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    jpeg_stdio_dest(&ci, f);
    ci.image_width = JDIMENSION(width);
    ci.image_height = JDIMENSION(height);
    ci.input_components = 3;
    ci.in_color_space = JCS_RGB;
    jpeg_set_defaults(&ci);
    // Must follow jpeg_set_defaults, which turns the JFIF header on for this colour space.
    ci.write_JFIF_header = FALSE;
    jpeg_start_compress(&ci, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    while (ci.next_scanline < ci.image_height) {
        for (int x = 0; x < width; ++x) {
            // Red runs from 0 to 255 across the row: a width of 5 gives 0, 63, 127, 191, 255. The
            // max keeps a one-pixel width from dividing by zero.
            row[size_t(x) * 3] = JSAMPLE(x * 255 / std::max(1, width - 1));
            row[size_t(x) * 3 + 1] = JSAMPLE(ci.next_scanline * 255 / std::max(1, height - 1));
            row[size_t(x) * 3 + 2] = 128;
        }
        JSAMPROW p = row.data();
        // Advances next_scanline by the row written, which is what ends the loop.
        jpeg_write_scanlines(&ci, &p, 1);
    }
    // Flushes the last compressed bytes to the file, so it has to come before fclose.
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::fclose(f);
}

void WriteCameraJpeg(const std::string& path, const CameraJpegOptions& o) {
    TImgIO io;
    io.Bitmap().Allocate(o.width, o.height, ie24RGB);
    // Left half red, right half blue: shows which way an image was turned.
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            io.Bitmap().SetPixelRGB(x, y, x < o.width / 2 ? TRGB{0, 0, 255} : TRGB{255, 0, 0});
    TIOParamsVals& p = io.Params;
    p.Width = o.width;
    p.Height = o.height;
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = o.make;
    p.EXIF_Model = o.model;
    p.EXIF_Software = "Kelvara Test";
    p.EXIF_DateTime = "2026:12:14 10:00:00";
    p.EXIF_DateTimeOriginal = "2026:12:14 09:59:58";
    p.EXIF_ExposureTime = o.exposureTime;
    p.EXIF_FNumber = o.fNumber;
    p.EXIF_FocalLength = o.focalLength;
    p.EXIF_ExposureBiasValue = o.exposureBias;
    p.EXIF_ISOSpeedRatings[0] = o.iso;
    p.EXIF_ISOSpeedRatings[1] = o.iso;
    p.EXIF_MeteringMode = o.meteringMode;
    p.EXIF_WhiteBalance = o.whiteBalance;
    p.EXIF_ExposureMode = o.exposureMode;
    p.EXIF_Copyright = "(c) Kelvara";
    p.EXIF_ExifVersion = "0220";
    p.EXIF_XPAuthor = u"Ann";
    p.EXIF_XPTitle = u"\uD55C\uAE00 title";
    p.SetEXIF_Orientation(o.orientation);
    // A camera's file states these: marked as a reader marks what it finds.
    using P = TIOParamsVals;
    for (const TIEExifMember m :
         {TIEExifMember(&P::EXIF_ExposureTime), TIEExifMember(&P::EXIF_FNumber),
          TIEExifMember(&P::EXIF_FocalLength), TIEExifMember(&P::EXIF_ExposureBiasValue),
          TIEExifMember(&P::EXIF_ISOSpeedRatings), TIEExifMember(&P::EXIF_MeteringMode),
          TIEExifMember(&P::EXIF_WhiteBalance), TIEExifMember(&P::EXIF_ExposureMode),
          TIEExifMember(&P::EXIF_ExifVersion)})
        IEExifMarkPresent(p, m);
    p.JPEG_Quality = 90;
    io.SaveToFileJpeg(path);
}

// Returns true as soon as nothing is pending, even for a grid never filled, so fill the grid
// first; false means the time ran out.
bool WaitForThumbnails(TImgMView& grid, int timeoutMs) {
    return QTest::qWaitFor([&] { return grid.PendingThumbnailCount() == 0; }, timeoutMs);
}

}  // namespace kelvara::test
