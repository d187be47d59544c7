#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

#include "app/web_addresses.h"

class QWidget;

// The longest the update check waits for the server's whole answer.
constexpr int kUpdateCheckTimeoutMs = 30000;
// The most of a reply body that is kept: the answers that mean something are a
// few bytes long, and anything longer is neither of them.
constexpr qint64 kUpdateCheckMaxBody = 64 * 1024;

// One HTTP GET, waited for in a local event loop so that the windows keep
// painting and taking commands. Redirects are followed (never from https to
// http). A server that answered gives its body, whatever the status; at most
// `maxBody` bytes are read, and a longer body comes back cut at one byte more
// than that, so it can never equal a short answer. Raises EIEException naming
// the address when no answer came: host not found, connection refused or
// broken, or nothing complete within `timeoutMs`. Returns nothing when the
// application quits while it waits.
std::optional<QByteArray> KelvaraHttpGet(const QString& url, int timeoutMs,
                                         qint64 maxBody = kUpdateCheckMaxBody);

// What a reply body says. Only the exact bodies count: no trimming, case and
// every byte significant.
enum class TUpdateAnswer { Latest, NewVersion, Unknown };
TUpdateAnswer UpdateAnswerOf(const QByteArray& body);

// The texts of the three answers' message boxes.
QString UpdateLatestText();
QString UpdateNewVersionText(const std::string& homePage);  // names the home page's host
QString UpdateUnknownText(const std::string& homePage);     // names the whole address

// The update command: asks the server, then shows the answer's box with
// `caption` as its caption; "Yes" to a new version opens the home page.
// Connection errors are raised as KelvaraHttpGet raises them.
void KelvaraCheckForUpdate(QWidget* parent, const QString& caption, const TWebAddresses& addresses,
                           int timeoutMs = kUpdateCheckTimeoutMs);

// Opens a web address with the desktop's handler. When no browser can be
// started, a message over `parent` says so and names the address, so that it
// can be typed by hand. Returns whether the address opened.
bool KelvaraOpenAddress(QWidget* parent, const std::string& address);
// The text of that message.
QString BrowserFailedText(const std::string& address);
