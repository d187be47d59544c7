/*
 * Asks a web server whether a newer program exists and shows the answer in a message box, and
 * opens web addresses on the desktop. The request is asynchronous underneath but waited for in a
 * nested event loop, so other code of the program can run, and windows can go, before it returns.
 * The body is then matched against fixed words, and the match picks the box; a yes to a new
 * version leads on to opening the home page.
 */
#include "app/update_check.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "imaging/ie_errors.h"
#include "widgets/message_boxes.h"
#include "widgets/translate.h"

namespace {

// fromUserInput accepts an address without a scheme, so one typed as a bare host name in the
// settings still gives a usable URL.
QUrl addressUrl(const std::string& address) {
    return QUrl::fromUserInput(QString::fromStdString(address));
}

}  // namespace

std::optional<QByteArray> KelvaraHttpGet(const QString& url, int timeoutMs, qint64 maxBody) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Kelvara/1.0"));

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool cut = false, finished = false, timedOut = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (cut) return;
        // One byte of room beyond the limit tells a body of exactly maxBody bytes, which is kept
        // whole, from a longer one. With 65536, the 65537th byte sets the cut.
        const qint64 room = maxBody + 1 - body.size();
        body += reply->read(room);
        if (body.size() > maxBody) {
            // Enough to know it is no answer of ours: stop reading.
            cut = true;
            // abort() makes the reply emit finished, which ends the wait below; cut must be set
            // before it, as it marks this end as an answer and not a failure.
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    // Started once and not restarted by arriving data, so the limit covers the whole reply,
    // however slowly it trickles in.
    deadline.start(timeoutMs);
    // A quit() sent before exec() would be lost, hence the test first.
    if (!finished) loop.exec();
    deadline.stop();

    // The manager owns the reply and deletes it when it goes; disconnecting first
    // keeps an abort from calling back into this frame's locals.
    QObject::disconnect(reply, nullptr, &loop, nullptr);
    if (!finished) {
        reply->abort();
        if (!timedOut) return std::nullopt;  // the application is quitting
        throw EIEException(IETrF("%1: %2초 안에 응답이 없습니다", url.toStdString(),
                                 QString::number(timeoutMs / 1000.0).toStdString()));
    }
    // Takes what arrived after the last readyRead. Without a cut the body holds at most maxBody
    // bytes, so the length asked for is at least 1.
    if (!cut) body += reply->read(maxBody + 1 - body.size());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is set once an HTTP response has come, so a 404 still returns its page, while an
    // unknown host ends here.
    if (!status.isValid() && !cut)
        throw EIEException(url.toStdString() + ": " + reply->errorString().toStdString());
    return body;
}

TUpdateAnswer UpdateAnswerOf(const QByteArray& body) {
    if (body == QByteArrayLiteral("good")) return TUpdateAnswer::Latest;
    if (body == QByteArrayLiteral("update")) return TUpdateAnswer::NewVersion;
    return TUpdateAnswer::Unknown;
}

QString UpdateLatestText() {
    return KTr("최신 버전을 사용 중입니다.");
}

QString UpdateNewVersionText(const std::string& homePage) {
    QString host = addressUrl(homePage).host();
    // An address from which no host can be parsed is shown as it was written.
    if (host.isEmpty()) host = QString::fromStdString(homePage);
    return KTr("새로운 버전이 있습니다.\n\n지금 홈페이지(%1)로 방문하여 다운받을 수 있습니다.")
        .arg(host);
}

QString UpdateUnknownText(const std::string& homePage) {
    return KTr("업그레이드 확인 서버와 연결 할 수 없습니다.\n\n직접 %1 으로 방문하세요!")
        .arg(QString::fromStdString(homePage));
}

void KelvaraCheckForUpdate(QWidget* parent, const QString& caption, const TWebAddresses& addresses,
                           int timeoutMs) {
    // The window may go while the request runs (the program is closed meanwhile).
    const QPointer<QWidget> owner(parent);
    const std::optional<QByteArray> body =
        KelvaraHttpGet(QString::fromStdString(UpdateCheckAddress(addresses)), timeoutMs);
    // A null parent is allowed and goes on to the boxes; only a parent that existed and was
    // destroyed during the wait ends the command silently.
    if (!body || (parent && !owner)) return;
    switch (UpdateAnswerOf(*body)) {
        case TUpdateAnswer::Latest:
            KelvaraWarningBox(owner, UpdateLatestText(), caption);
            break;
        case TUpdateAnswer::NewVersion:
            if (KelvaraAskYesNo(owner, UpdateNewVersionText(addresses.HomePage), caption))
                KelvaraOpenAddress(owner, addresses.HomePage);
            break;
        case TUpdateAnswer::Unknown:
            KelvaraWarningBox(owner, UpdateUnknownText(addresses.HomePage), caption);
            break;
    }
}

QString BrowserFailedText(const std::string& address) {
    return KTr("웹 브라우저를 실행할 수 없습니다.\n\n직접 %1 으로 방문하세요!")
        .arg(QString::fromStdString(address));
}

bool KelvaraOpenAddress(QWidget* parent, const std::string& address) {
    if (QDesktopServices::openUrl(addressUrl(address))) return true;
    KelvaraWarningBox(parent, BrowserFailedText(address), KelvaraTitle());
    return false;
}
