// A main window whose commands are connected as the program connects them, over
// a folder of test images, and a helper that acts inside a modal window.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_main.h"
#include "app/main_window.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"
#include "widgets/img_m_view.h"

namespace kelvara::test {

// Runs `action` once on the first visible modal widget of type W, then closes
// that widget so that a failed check inside the action never leaves a modal
// loop running; the test asserts Ran(). Watches as long as it lives, or gives
// up after `timeoutMs` when one is given (to tell that no such widget came):
// a deadline for a dialog it is to answer would leave a late one (a loaded
// machine, a sanitizer build) waiting for ever.
template <class W>
class TWhenModal : public QObject {
public:
    explicit TWhenModal(std::function<void(W&)> action, int timeoutMs = -1)
        : m_action(std::move(action)), m_timeoutMs(timeoutMs) {
        m_clock.start();
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start();
    }
    bool Ran() const { return m_ran; }

private:
    void poll() {
        if (m_timeoutMs >= 0 && m_clock.elapsed() > m_timeoutMs) m_timer.stop();
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        m_timer.stop();
        m_ran = true;
        m_action(*w);
        w->close();
    }

    std::function<void(W&)> m_action;
    int m_timeoutMs;
    QElapsedTimer m_clock;
    QTimer m_timer;
    bool m_ran = false;
};

// Types `name` into a save dialog's name field as a user does. The dialog
// selects the proposed file in its list once it has read the folder; typing
// (textEdited) clears that selection, which setText does not, so it is cleared
// here as typing would.
inline void TypeSaveName(QFileDialog& d, const QString& name) {
    if (auto* list = d.findChild<QAbstractItemView*>("listView")) {
        (void)QTest::qWaitFor([&] { return list->selectionModel()->hasSelection(); }, 300);
        list->clearSelection();
    }
    d.findChild<QLineEdit*>("fileNameEdit")->setText(name);
}

class TMainWindowFixture : public ::testing::Test {
protected:
    // Lines written to the settings file before the window reads it.
    virtual std::string SettingsText() const { return {}; }

    void SetUp() override {
        const std::string text = SettingsText();
        if (!text.empty()) std::ofstream(SettingsPath()) << text;
        m_window = std::make_unique<TFmain>(SettingsPath());
        KelvaraConnectCommands(*m_window);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_grid = m_window->ImgMView1;
    }
    void TearDown() override { m_window.reset(); }

    std::string SettingsPath() const { return m_settingsDir.File("kelvara.ini"); }
    std::string ImagePath(const std::string& name) const { return m_dir.File(name); }

    // Selects the image folder in the tree and refreshes, as a double click does.
    void Browse() {
        m_window->SelectFolderInTree(QString::fromStdString(m_dir.Path().string()));
        m_window->DirTreeViewDblClick();
        ASSERT_TRUE(WaitForThumbnails(*m_grid));
    }
    int IndexOf(const std::string& caption) const {
        for (int i = 0; i < m_grid->ImageCount(); ++i)
            if (m_grid->ImageCaption(i) == QString::fromStdString(caption)) return i;
        return -1;
    }
    // Clicks the entry of that caption, as the user does.
    void ClickEntry(const std::string& caption, Qt::KeyboardModifiers mods = {}) {
        const int index = IndexOf(caption);
        ASSERT_GE(index, 0) << caption;
        QWidget* vp = m_grid->viewport();
        for (int y = 0; y < vp->height(); y += 4)
            for (int x = 0; x < vp->width(); x += 4)
                if (m_grid->ImageAtPos(x, y) == index) {
                    QTest::mouseClick(vp, Qt::LeftButton, mods, QPoint(x + 30, y + 30));
                    return;
                }
        FAIL() << caption << " is not in view";
    }
    // Selects the entries in this order, the last one becoming current.
    void SelectInOrder(const std::vector<std::string>& captions) {
        for (size_t i = 0; i < captions.size(); ++i)
            ClickEntry(captions[i], i == 0 ? Qt::NoModifier : Qt::ControlModifier);
    }
    std::vector<std::string> GridCaptions() const {
        std::vector<std::string> c;
        for (int i = 0; i < m_grid->ImageCount(); ++i)
            c.push_back(m_grid->ImageCaption(i).toStdString());
        return c;
    }

    TempDir m_dir, m_settingsDir;
    std::unique_ptr<TFmain> m_window;
    TImgMView* m_grid = nullptr;
};

}  // namespace kelvara::test
