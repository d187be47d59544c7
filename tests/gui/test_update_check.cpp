// The update check against a small HTTP server of the test's own on 127.0.0.1.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <map>

#include "app/update_check.h"
#include "imaging/ie_errors.h"
#include "tests/gui/window_commands_fixture.h"
#include "widgets/translate.h"

namespace {

// Serves one canned answer per path; a path without one gets no answer at all
// (the connection stays open and silent).
class TTestHttpServer : public QObject {
public:
    // Listens without naming a port, so the system picks a free one. Port() and Host() depend on
    // this having run, and test runs side by side do not fight over a fixed number.
    TTestHttpServer() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    quint16 Port() const { return m_server.serverPort(); }
    QString Host() const { return QString("http://127.0.0.1:%1").arg(Port()); }
    // The path is the raw request target, query string included. A second call for the same path
    // replaces the first answer, which is how one test runs many cases over a single server.
    void Answer(const QByteArray& path, const QByteArray& response) { m_answers[path] = response; }
    // `extra` must be whole header lines, each ending in "\r\n", because the blank line that ends
    // the headers follows it directly. For the body "good" the length sent is 4.
    static QByteArray Reply(int status, const QByteArray& body, const QByteArray& extra = {}) {
        return "HTTP/1.1 " + QByteArray::number(status) +
               " X\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }
    // Holds requests that got no answer too, in order of arrival.
    const QList<QByteArray>& RequestedPaths() const { return m_paths; }

private:
    void accept() {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            // A pending socket starts out as a child of the QTcpServer; from here on it belongs to
            // this object.
            s->setParent(this);
            // A request may arrive in several pieces, so each connection has its own buffer. The
            // lambda shares ownership of it, which keeps it alive between readyRead signals.
            auto request = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, request] {
                *request += s->readAll();
                // Nothing is parsed until the blank line after the headers has arrived.
                if (!request->contains("\r\n\r\n")) return;
                // The request line "GET /moved HTTP/1.1" splits into three parts, and part 1 is
                // "/moved". A line without a space gives an empty path.
                const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
                const QByteArray path = line.size() > 1 ? line[1] : QByteArray();
                // Recorded before the lookup, so that a test can count a request the server stays
                // silent on.
                m_paths.push_back(path);
                const auto it = m_answers.find(path);
                if (it == m_answers.end()) return;
                s->write(it->second);
                // Closes only after the queued answer has been written; abort() here could drop
                // it.
                s->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    std::map<QByteArray, QByteArray> m_answers;
    QList<QByteArray> m_paths;
};

// Records the addresses the program asks the desktop to open. The desktop
// calls a handler's slot by name with the address; a text browser's setSource
// is such a slot, and its sourceChanged signal hands the address on.
class TUrlRecorder {
public:
    TUrlRecorder() {
        // The lambda needs no context object: the browser is a member and its destructor ends the
        // connection. `opened` is declared before the browser and so outlives it.
        QObject::connect(&m_browser, &QTextBrowser::sourceChanged,
                         [this](const QUrl& url) { opened.push_back(url); });
        // Both schemes are caught, so no test starts the desktop's real browser.
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, &m_browser, "setSource");
    }
    ~TUrlRecorder() {
        // URL handlers are registered for the whole process, and these point at m_browser. They
        // have to go before it does, or a later openUrl would look for a dead object.
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

private:
    QTextBrowser m_browser;
};

// Misbehaving servers: one that sends an endless body as fast as the client
// takes it, one that drips its answer a byte a second, one that hangs up on
// every connection before reading anything.
class THostileServer : public QObject {
public:
    enum Mode { Flood, Drip, HangUp };
    explicit THostileServer(Mode mode) : m_mode(mode) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }
    // Host and port without a scheme, the form the tests assign straight to UpdateHost.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_server.serverPort()); }
    // The full address, for tests that call KelvaraHttpGet directly and so skip the address
    // building.
    QString Url() const {
        return QString::fromStdString("http://" + Host() + "/update/kelvara/update.asp?ver=10001");
    }
    // Counts body bytes handed to the socket, not bytes the client read. It runs ahead by the
    // queued megabyte and whatever the system buffers.
    qint64 BytesSent() const { return m_sent; }
    // Turns true on any disconnect, the server's own abort() in HangUp mode included, so it says
    // something about the client only in the other modes.
    bool PeerClosed() const { return m_peerClosed; }

    // Announced as the Content-Length, so to the client the flood is one valid, very long answer.
    // It is a whole number of 64 KiB chunks (1600), so the count can end exactly on it.
    static constexpr qint64 kFloodSize = 100 * 1024 * 1024;

private:
    void accept() {
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            s->setParent(this);
            QObject::connect(s, &QTcpSocket::disconnected, this, [this] { m_peerClosed = true; });
            if (m_mode == HangUp) {
                // abort() drops the connection at once, without a response; `continue` keeps the
                // code below from writing to the dead socket.
                s->abort();
                continue;
            }
            // Sent without waiting for the request. Drip promises 4 bytes, so the client has to
            // wait for the whole of "good".
            const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                    QByteArray::number(m_mode == Flood ? kFloodSize : 4) +
                                    "\r\nConnection: close\r\n\r\n";
            s->write(head);
            if (m_mode == Flood) {
                // Keeps about a megabyte queued, topping it up as the client reads.
                const auto topUp = [this, s] {
                    const QByteArray chunk(64 * 1024, 'x');
                    // The state test ends the loop once the client has hung up, and the queue
                    // limit keeps the flood from being held in memory at once.
                    while (s->state() == QAbstractSocket::ConnectedState &&
                           s->bytesToWrite() < 1024 * 1024 && m_sent < kFloodSize) {
                        s->write(chunk);
                        m_sent += chunk.size();
                    }
                };
                // Each drained write calls topUp again, so the client's reading sets the pace. The
                // lambda is copied into the connection and holds only pointers, so it may outlive
                // this scope.
                QObject::connect(s, &QTcpSocket::bytesWritten, this, topUp);
                topUp();
            } else {
                // A child of the socket, so the dripping ends with the connection's object.
                auto* timer = new QTimer(s);
                // The first byte, 'g', leaves after one second and the last after four. The timer
                // runs on after that, and the m_sent test keeps it from indexing past the word.
                // The counter belongs to the server, not the connection, so one server object
                // drips one answer.
                QObject::connect(timer, &QTimer::timeout, s, [this, s] {
                    if (m_sent < 4) s->write(QByteArray(1, "good"[m_sent++]));
                });
                timer->start(1000);
            }
        }
    }

    Mode m_mode;
    QTcpServer m_server;
    qint64 m_sent = 0;
    bool m_peerClosed = false;
};

// The key for Answer(), query included; it must match what UpdateCheckAddress builds, or the
// server stays silent.
const QByteArray kPath = "/update/kelvara/update.asp?ver=10001";
QString latest() {
    return KTr("최신 버전을 사용 중입니다.");
}
// The boxes' texts for the home page http://home.kelvara.test/start.
QString newVersion() {
    // This text names the host alone, while unknownAnswer() below gives the full address.
    return KTr("새로운 버전이 있습니다.\n\n지금 홈페이지(%1)로 방문하여 다운받을 수 있습니다.")
        .arg("home.kelvara.test");
}
// The box for a reply that is neither exactly "good" nor exactly "update".
QString unknownAnswer() {
    return KTr("업그레이드 확인 서버와 연결 할 수 없습니다.\n\n직접 %1 으로 방문하세요!")
        .arg("http://home.kelvara.test/start");
}

class AnUpdateCheck : public kelvara::test::TMainWindowFixture {
protected:
    // The text contains the server's port, so it can be asked for only once m_server has been
    // constructed and is listening.
    std::string SettingsText() const override {
        return "[Web]\nHomePage=http://home.kelvara.test/start\nUpdateHost=" +
               m_server.Host().toStdString() + "\n";
    }
    // The click returns after the box has been answered, so a TModalAnswerer has to exist before
    // this is called.
    void pressUpdate() { QTest::mouseClick(m_window->spSkinSpeedButton6, Qt::LeftButton); }

    TTestHttpServer m_server;
    TUrlRecorder m_urls;
};

}  // namespace

// The body alone decides, compared byte for byte: a line break or a capital letter makes it
// unknown, while status 500 with "good" still counts as good. A redirect is followed and the body
// of its target judged.
TEST_F(AnUpdateCheck, ShowsTheBoxOfExactlyTheBodyItGets) {
    struct Case {
        const char* what;
        QByteArray response;
        QString text;
        QMessageBox::Icon icon;
    };
    // Starts with "good" but runs on for 200 KiB of spaces, so neither a prefix match nor a
    // trimmed one may pass.
    const QByteArray longGood = "good" + QByteArray(200 * 1024, ' ');
    const Case cases[] = {
        {"good", TTestHttpServer::Reply(200, "good"), latest(), QMessageBox::Warning},
        {"good and a line break", TTestHttpServer::Reply(200, "good\r\n"), unknownAnswer(),
         QMessageBox::Warning},
        {"a capital U", TTestHttpServer::Reply(200, "Update"), unknownAnswer(),
         QMessageBox::Warning},
        {"an empty body", TTestHttpServer::Reply(200, ""), unknownAnswer(), QMessageBox::Warning},
        {"an error page", TTestHttpServer::Reply(404, "<html>Not Found</html>"), unknownAnswer(),
         QMessageBox::Warning},
        {"an error status with good", TTestHttpServer::Reply(500, "good"), latest(),
         QMessageBox::Warning},
        {"a body far too long", TTestHttpServer::Reply(200, longGood), unknownAnswer(),
         QMessageBox::Warning},
        {"a redirect", TTestHttpServer::Reply(302, "", "Location: /moved\r\n"), latest(),
         QMessageBox::Warning},
    };
    m_server.Answer("/moved", TTestHttpServer::Reply(200, "good"));
    for (const Case& c : cases) {
        m_server.Answer(kPath, c.response);
        // A new answerer for each case, so that Count() starts at zero and At(0) is this case's
        // box.
        TModalAnswerer answers;
        pressUpdate();
        ASSERT_EQ(answers.Count(), 1) << c.what;
        EXPECT_EQ(answers.At(0).text, c.text) << c.what;
        EXPECT_EQ(answers.At(0).icon, c.icon) << c.what;
        EXPECT_EQ(answers.At(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok)) << c.what;
        EXPECT_TRUE(answers.At(0).onTop) << c.what;
        EXPECT_EQ(answers.At(0).title, "Kelvara v1.0") << c.what;
    }
    // The first request, not the last: the redirect case ends the list with "/moved".
    EXPECT_EQ(m_server.RequestedPaths().front(), kPath);
    EXPECT_TRUE(m_urls.opened.isEmpty());
}

TEST_F(AnUpdateCheck, OpensTheHomePageOnlyOnYesToANewVersion) {
    m_server.Answer(kPath, TTestHttpServer::Reply(200, "update"));
    {
        // Lives in its own block, so that it is gone before the answerer that says Yes is made.
        TModalAnswerer no(QMessageBox::No);
        // The menu's way to the check; the second half takes the button's, and both must end in
        // the same question.
        m_window->N8->trigger();
        ASSERT_EQ(no.Count(), 1);
        EXPECT_EQ(no.At(0).text, newVersion());
        EXPECT_EQ(no.At(0).icon, QMessageBox::Information);
        EXPECT_EQ(no.At(0).buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(no.At(0).onTop);
        EXPECT_TRUE(m_urls.opened.isEmpty());
    }
    TModalAnswerer yes(QMessageBox::Yes);
    pressUpdate();
    ASSERT_EQ(yes.Count(), 1);
    EXPECT_EQ(m_urls.opened, QList<QUrl>{QUrl("http://home.kelvara.test/start")});
}

TEST_F(AnUpdateCheck, ReportsAServerThatCannotBeReachedInTheErrorBox) {
    // Listening for a moment yields a port that was free; when the block ends the probe closes and
    // connections to that port are refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    TWebAddresses web = DefaultWebAddresses();
    web.UpdateHost = "127.0.0.1:" + std::to_string(closedPort);
    // Replaces the window's check but still goes through the button, so the exception passes
    // through the window's own handling and turns into a box.
    m_window->CheckForUpdate = [web](TFmain& w) {
        KelvaraCheckForUpdate(&w, w.windowTitle(), web);
    };
    TModalAnswerer answers;
    pressUpdate();
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.At(0).icon, QMessageBox::Critical);
    // Only the start is compared, since the reason after the address comes from the network layer
    // and may differ by system.
    EXPECT_TRUE(answers.At(0).text.startsWith(
        QString("http://127.0.0.1:%1%2").arg(closedPort).arg(QString::fromLatin1(kPath))))
        << answers.At(0).text.toStdString();
}

TEST_F(AnUpdateCheck, GivesUpOnASilentServerAndKeepsEventsFlowingWhileItWaits) {
    // No answer registered: the server takes the request and says nothing.
    TWebAddresses web = LoadWebAddresses(SettingsPath());
    int ticks = 0;
    QTimer ticker;
    // Counts turns of the event loop: if the check blocked the thread, no tick could arrive before
    // it returned.
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    try {
        // Called directly, not through the button, so the exception itself can be caught. The
        // limit of 400 ms appears in the message as 0.4 seconds.
        KelvaraCheckForUpdate(m_window.get(), "Kelvara v1.0", web, 400);
        ADD_FAILURE() << "no error";
    } catch (const EIEException& e) {
        EXPECT_NE(std::string(e.what()).find(IETrF("%1: %2초 안에 응답이 없습니다", "", "0.4")),
                  std::string::npos)
            << e.what();
    }
    // The lower bound leaves 50 ms of slack for coarse timers; the upper one only has to show that
    // the wait ends.
    EXPECT_GE(clock.elapsed(), 350);
    EXPECT_LT(clock.elapsed(), 5000);
    // 400 ms at 20 ms a tick allows about 20, so 5 leaves room for a loaded machine.
    EXPECT_GE(ticks, 5) << "the window's events run during the wait";
    EXPECT_EQ(m_server.RequestedPaths().size(), 1);
}

// A flood is cut off after the bounded read and answered with the box for an
// unknown reply; a drip, a byte a second, keeps resetting no idle timer: the
// whole answer has a deadline; a server that hangs up at once is an error that
// names the address.
TEST_F(AnUpdateCheck, StaysBoundedAgainstAFloodADripAndAHangUp) {
    {
        THostileServer flood(THostileServer::Flood);
        TWebAddresses web = LoadWebAddresses(SettingsPath());
        web.UpdateHost = flood.Host();
        m_window->CheckForUpdate = [web](TFmain& w) {
            KelvaraCheckForUpdate(&w, w.windowTitle(), web);
        };
        TModalAnswerer answers;
        pressUpdate();
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_EQ(answers.At(0).text, unknownAnswer());
        // The disconnect reaches the server object through the event loop, so it may come only
        // after the box has closed.
        QTest::qWaitFor([&] { return flood.PeerClosed(); }, 5000);
        EXPECT_TRUE(flood.PeerClosed()) << "the client hangs up once it has enough";
        EXPECT_LT(flood.BytesSent(), 16 * 1024 * 1024) << "the client stopped reading early";
        std::printf("flood: %lld of %lld bytes sent before the client hung up\n",
                    static_cast<long long>(flood.BytesSent()),
                    static_cast<long long>(THostileServer::kFloodSize));
    }
    {
        THostileServer drip(THostileServer::Drip);
        QElapsedTimer clock;
        clock.start();
        try {
            // At 2.5 seconds two of the four bytes have arrived. A limit restarted by each byte
            // would let the answer finish at about four seconds and reach the failure below.
            KelvaraHttpGet(drip.Url(), 2500);
            ADD_FAILURE() << "no error";
        } catch (const EIEException& e) {
            EXPECT_NE(std::string(e.what()).find(IETrF("%1: %2초 안에 응답이 없습니다", "", "2.5")),
                      std::string::npos)
                << e.what();
        }
        EXPECT_LT(clock.elapsed(), 6000);
    }
    {
        THostileServer hangUp(THostileServer::HangUp);
        try {
            KelvaraHttpGet(hangUp.Url(), 10000);
            ADD_FAILURE() << "no error";
        } catch (const EIEException& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(hangUp.Url().toStdString() + ": "))
                << e.what();
        }
    }
}

TEST(WebAddresses, BuildTheUpdateAddressFromTheHostAndKeepDefaultsForEmptyKeys) {
    kelvara::test::TempDir dir;
    const std::string ini = dir.File("k.ini");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded. HomePage is present but empty and HelpPage is absent; both must
    // fall back to the default.
    std::ofstream(ini) << "[Web]\nHomePage=\nUpdateHost=updates.example.org/\n";
    const TWebAddresses web = LoadWebAddresses(ini);
    EXPECT_EQ(web.HomePage, DefaultWebAddresses().HomePage);
    EXPECT_EQ(web.HelpPage, DefaultWebAddresses().HelpPage);
    // The slash at the end of the host must not be doubled, and the scheme is added.
    EXPECT_EQ(UpdateCheckAddress(web),
              "http://updates.example.org/update/kelvara/update.asp?ver=10001");
}
