// Every text the windows show comes from the catalogue: in the pseudo-language,
// whose every translation is marked, a walk through each window (every
// widget's text, title and hint, every menu entry and list item) and the boxes
// they open finds nothing but marked texts, the files' own names and values,
// numbers and names such as JPEG. A text written into the program without the
// marking call, or a catalogue that lacks it, shows up here by its words.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "app/about_window.h"
#include "app/pros_window.h"
#include "tests/gui/window_commands_fixture.h"
#include "tests/support/texts.h"
#include "viewer/view_window.h"
#include "widgets/rollup_panel.h"

namespace {

using kelvara::test::OutsideMarks;
using kelvara::test::TInLanguage;
using kelvara::test::UnmarkedWords;

// Every text of a widget and what it holds, with where it was found.
struct TShownText {
    std::string where, text;
};

void add(std::vector<TShownText>& out, const QObject* o, const char* what, const QString& text) {
    if (!text.isEmpty())
        out.push_back(
            {o->objectName().toStdString() + " " + o->metaObject()->className() + " " + what,
             text.toStdString()});
}

void addActions(std::vector<TShownText>& out, const QWidget* w) {
    for (const QAction* a : w->actions()) {
        add(out, a, "text", a->text());
        add(out, a, "toolTip",
            a->toolTip() == QString(a->text()).remove('&') ? QString() : a->toolTip());
        if (a->menu()) addActions(out, a->menu());
    }
}

std::vector<TShownText> textsOf(const QWidget& window) {
    std::vector<TShownText> out;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(const_cast<QWidget*>(&window));
    add(out, &window, "windowTitle", window.windowTitle());
    for (const QWidget* w : widgets) {
        // A dialog the window owns (the viewer's file dialog) is Qt's own: its
        // texts come from Qt's translations.
        if (w->window() != &window) continue;
        add(out, w, "toolTip", w->toolTip());
        add(out, w, "statusTip", w->statusTip());
        addActions(out, w);
        if (auto* l = qobject_cast<const QLabel*>(w)) add(out, w, "text", l->text());
        if (auto* b = qobject_cast<const QAbstractButton*>(w)) add(out, w, "text", b->text());
        if (auto* g = qobject_cast<const QGroupBox*>(w)) add(out, w, "title", g->title());
        if (auto* e = qobject_cast<const QLineEdit*>(w))
            add(out, w, "placeholder", e->placeholderText());
        if (auto* m = qobject_cast<const QPlainTextEdit*>(w)) add(out, w, "text", m->toPlainText());
        if (auto* c = qobject_cast<const QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) {
                add(out, w, "item", c->itemText(i));
                add(out, w, "item toolTip", c->itemData(i, Qt::ToolTipRole).toString());
            }
        }
        if (auto* t = qobject_cast<const QTreeWidget*>(w)) {
            for (int c = 0; c < t->columnCount(); ++c)
                add(out, w, "header", t->headerItem()->text(c));
            for (int i = 0; i < t->topLevelItemCount(); ++i)
                for (int c = 0; c < t->columnCount(); ++c)
                    add(out, w, "item", t->topLevelItem(i)->text(c));
        }
        if (auto* list = qobject_cast<const QListWidget*>(w))
            for (int i = 0; i < list->count(); ++i) add(out, w, "item", list->item(i)->text());
    }
    return out;
}

class TheWindowTexts : public kelvara::test::TMainWindowFixture {
protected:
    void SetUp() override {
        m_pseudo = std::make_unique<TInLanguage>(kelvara::test::kPseudoLanguage);
        TMainWindowFixture::SetUp();
    }
    void TearDown() override {
        TMainWindowFixture::TearDown();
        m_pseudo.reset();
    }

    // The names of the test's files and folders and the values of its camera
    // file, which the windows show as they are.
    std::vector<std::string> data() const {
        const kelvara::test::CameraJpegOptions camera;
        std::vector<std::string> d = {m_dir.Path().string(),
                                      QDir::homePath().toStdString(),
                                      camera.make,
                                      camera.model,
                                      "Kelvara Test",
                                      "(c) Kelvara",
                                      "Ann",
                                      "한글 title",
                                      "http://home.kelvara.test/"};
        for (const char* name :
             {"camera.jpg", "plain.jpg", "broken.jpg", "camera_Kv.jpg", "plain_Kv.jpg"})
            d.push_back(name);
        return d;
    }

    // Fails for every text in `texts` with a word outside the marks.
    void expectMarked(const std::vector<TShownText>& texts, const std::string& window) const {
        ASSERT_FALSE(texts.empty()) << window;
        // The log's fixed words stay as they are in every language.
        // So does the program's title.
        const std::vector<std::string> kept = {"....Loading", "....Make",
                                               "....Skip:", "Kelvara v1.0", "&Kelvara"};
        for (const TShownText& t : texts) {
            const std::vector<std::string> words =
                UnmarkedWords(OutsideMarks(t.text), data(), kept);
            EXPECT_TRUE(words.empty())
                << window << ": " << t.where << " shows \"" << t.text << "\", whose \""
                << words.front() << "\" is no text of the catalogue";
        }
    }

    std::unique_ptr<TInLanguage> m_pseudo;
};

}  // namespace

TEST_F(TheWindowTexts, AllComeFromTheCatalogue) {
    kelvara::test::WriteCameraJpeg(ImagePath("camera.jpg"));
    kelvara::test::WritePlainJpeg(ImagePath("plain.jpg"), 40, 30);
    kelvara::test::WriteCameraJpeg(ImagePath("broken.jpg"));
    Browse();
    // Cut short once listed: the conversion logs why it skips it.
    std::vector<uint8_t> bytes = kelvara::test::ReadBytes(ImagePath("broken.jpg"));
    bytes.resize(bytes.size() / 2);
    kelvara::test::WriteBytes(ImagePath("broken.jpg"), bytes);

    // The boxes a main window's command opens without a selection.
    {
        TModalAnswerer answers;
        m_window->JPG1->trigger();
        m_window->N4->trigger();
        ASSERT_EQ(answers.Count(), 2);
        expectMarked({{"box", answers.At(0).text.toStdString()},
                      {"box", answers.At(1).text.toStdString()},
                      {"box title", answers.At(1).title.toStdString()}},
                     "message boxes");
    }

    ClickEntry("camera.jpg");
    // Every panel open, so that the walk sees each as a user does.
    for (TRollUpPanel* p : m_window->findChildren<TRollUpPanel*>()) p->SetRollState(false);
    m_window->RawExposure->setValue(5);
    m_window->JpgQuality->setValue(80);
    expectMarked(textsOf(*m_window), "main window");

    m_grid->SelectAll();
    {
        Tpros w(*m_window);
        w.Prepare();
        w.show();
        w.bar_sharpen->setValue(3);
        w.spSkinButton1Click();
        expectMarked(textsOf(w), "conversion window");
    }
    {
        TModalAnswerer no(QMessageBox::No);
        m_window->N4->trigger();
        ASSERT_EQ(no.Count(), 1);
        expectMarked(
            {{"question", no.At(0).text.toStdString()}, {"title", no.At(0).title.toStdString()}},
            "delete question");
    }

    TFView viewer(*m_window);
    viewer.Open(ImagePath("camera.jpg"));
    viewer.show();
    expectMarked(textsOf(viewer), "viewer");

    TFAbout about("http://home.kelvara.test/");
    expectMarked(textsOf(about), "About window");
}

// Qt's own dialogs and buttons (the file dialog, Yes and No) speak the
// program's language through Qt's translations.
TEST(TheQtDialogs, SpeakTheProgramsLanguage) {
    const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
    if (IELanguage() == kIESourceLanguage)
        EXPECT_TRUE(yes.contains(QString::fromUtf8("예"))) << yes.toStdString();
    else
        EXPECT_EQ(yes, "&Yes");
}
