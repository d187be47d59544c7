// The About window and the two commands that open web addresses.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include "app/about_window.h"
#include "tests/gui/window_commands_fixture.h"
#include "widgets/translate.h"

using kelvara::test::TWhenModal;

namespace {

// Diverts http addresses from the desktop to m_browser. Its sourceChanged signal appends them to
// m_opened, so a test can compare the addresses and their order without starting a web browser.
class TheWebCommands : public kelvara::test::TMainWindowFixture {
protected:
    std::string SettingsText() const override {
        // The two pages have different hosts, so a command that opens the wrong one shows in
        // m_opened.
        return "[Web]\nHomePage=http://home.kelvara.test/\nHelpPage=http://help.kelvara.test/"
               "manual\n";
    }
    void SetUp() override {
        TMainWindowFixture::SetUp();
        // The desktop calls a handler's slot by name; a text browser's
        // setSource is such a slot and reports each address it gets.
        QObject::connect(&m_browser, &QTextBrowser::sourceChanged,
                         [this](const QUrl& url) { m_opened.push_back(url); });
        QDesktopServices::setUrlHandler("http", &m_browser, "setSource");
    }
    void TearDown() override {
        // The handler is registered for the whole process and points at m_browser, which dies with
        // this fixture, so it must go before the next test.
        QDesktopServices::unsetUrlHandler("http");
        TMainWindowFixture::TearDown();
    }

    QTextBrowser m_browser;
    QList<QUrl> m_opened;
};

}  // namespace

TEST_F(TheWebCommands, OpenTheHelpAndHomePagesFromTheWindowMenu) {
    m_window->Help1->trigger();
    m_window->KelvaraHomepage1->trigger();
    EXPECT_EQ(m_opened, (QList<QUrl>{QUrl("http://help.kelvara.test/manual"),
                                     QUrl("http://home.kelvara.test/")}));
}

TEST_F(TheWebCommands, ShowTheAboutWindowWithTheTitleAndTheHomePageLink) {
    bool checked = false;
    bool closedByOk = false;
    // Set up before the click that opens the window: the lines after that click already expect the
    // dialog to have come and gone.
    TWhenModal<TFAbout> inAbout([&](TFAbout& a) {
        EXPECT_EQ(a.windowTitle(), "Kelvara v1.0");
        EXPECT_EQ(a.size(), QSize(459, 224));
        EXPECT_EQ(a.minimumSize(), a.maximumSize()) << "a fixed dialog";
        EXPECT_FALSE(a.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        EXPECT_EQ(a.Image1->pixmap().size(), QSize(150, 200));
        EXPECT_EQ(a.spSkinLinkLabel1->text(), "http://home.kelvara.test/");
        EXPECT_TRUE(a.spSkinLinkLabel1->font().underline());
        EXPECT_EQ(a.spSkinLinkLabel1->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(a.spSkinLinkLabel1, Qt::LeftButton);
        EXPECT_EQ(a.spSkinButton1->text(), KTr("확인"));
        QTest::mouseClick(a.spSkinButton1, Qt::LeftButton);
        closedByOk = !a.isVisible();
        // Set last, so it is true only if the callback ran to its end.
        checked = true;
    });
    QTest::mouseClick(m_window->spSkinSpeedButton5, Qt::LeftButton);
    ASSERT_TRUE(inAbout.Ran());
    EXPECT_TRUE(checked);
    EXPECT_TRUE(closedByOk);
    // Exactly one address: the click on the link gives it, and opening the window or pressing its
    // button must add none.
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl("http://home.kelvara.test/")});
}
