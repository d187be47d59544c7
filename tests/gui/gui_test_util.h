#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <string>

// Answers modal message boxes while it lives: a timer polls the active modal
// widget, records what each box showed and presses `answer` (or the box's only
// button). A box that never comes is no hang: the test asserts on Count().
class TModalAnswerer : public QObject {
public:
    struct Box {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        bool onTop = false;
    };

    explicit TModalAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : m_answer(answer) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }

    int Count() const { return int(m_boxes.size()); }
    const Box& At(int i) const { return m_boxes.at(size_t(i)); }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        Box b;
        b.title = box->windowTitle();
        b.text = box->text();
        b.icon = box->icon();
        b.buttons = box->standardButtons();
        if (QPushButton* d = box->defaultButton()) b.defaultButton = box->standardButton(d);
        b.onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        m_boxes.push_back(b);
        QAbstractButton* button = box->button(m_answer);
        if (!button && box->buttons().size() == 1) button = box->buttons().front();
        if (button)
            button->click();
        else
            box->reject();
    }

    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
    std::vector<Box> m_boxes;
};

class TImgMView;

// Files for the window tests.
namespace kelvara::test {

// A plain JPEG without any metadata segment, written with libjpeg.
void WritePlainJpeg(const std::string& path, int width, int height);

// A JPEG with an EXIF block, written by the program's own JPEG writer.
struct CameraJpegOptions {
    int width = 96, height = 64;
    std::string make = "Kelvara Camera", model = "KC-1";
    double exposureTime = 1.0 / 125.0, fNumber = 8.0, focalLength = 35.0;
    double exposureBias = -0.5;
    int iso = 400, meteringMode = 5, whiteBalance = 0, exposureMode = 1;
    int orientation = 1;
};
void WriteCameraJpeg(const std::string& path, const CameraJpegOptions& options = {});

// Spins the event loop until the grid has loaded or dropped every thumbnail.
bool WaitForThumbnails(TImgMView& grid, int timeoutMs = 20000);

}  // namespace kelvara::test
