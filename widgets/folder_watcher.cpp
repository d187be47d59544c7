/*
 * Turns the inotify events of one folder into batched reports. readEvents drains the descriptor
 * into m_pending, one record per name, and schedule sets the single-shot timer; flush then reports
 * the finished names and keeps those still being written for a later round. All times are read
 * from m_clock, and Watch begins with Stop, so a new watch starts from empty state.
 */
#include "widgets/folder_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Files that come (created, moved in), are written, change their times or
// permissions, or go; the folder itself going ends the watch.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

TFolderWatcher::TFolderWatcher(QObject* parent) : QObject(parent) {
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &TFolderWatcher::flush);
}

TFolderWatcher::~TFolderWatcher() {
    Stop();
}

void TFolderWatcher::Stop() {
    // The notifier goes before the descriptor is closed, since it must not listen on a closed
    // number that the system may hand out again.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_watch = -1;
    m_folder.clear();
    m_pending.clear();
    m_rescan = false;
    m_firstPending = -1;
    m_timer.stop();
}

bool TFolderWatcher::Watch(const std::string& folder) {
    Stop();
    if (folder.empty()) return false;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    m_watch = inotify_add_watch(m_fd, folder.c_str(), kMask);
    if (m_watch < 0) {
        Stop();
        return false;
    }
    m_folder = folder;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TFolderWatcher::readEvents);
    return true;
}

int TFolderWatcher::Settling() const {
    return int(std::count_if(m_pending.begin(), m_pending.end(),
                             [](const auto& p) { return p.second.writing; }));
}

void TFolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    const qint64 now = m_clock.elapsed();
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) break;  // EAGAIN: all read
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: the name follows the fixed part and e->len counts it with
            // its padding. The step is taken here so that each continue below moves on to the next
            // record.
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                m_rescan = true;
                continue;
            }
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                m_rescan = true;
                continue;
            }
            if (e->len == 0 || (e->mask & IN_ISDIR)) continue;
            const std::string name(e->name);
            if (name.empty() || name.front() == '.') continue;
            Pending& p = m_pending[name];
            p.lastEvent = now;
            if (e->mask & (IN_CREATE | IN_MODIFY))
                p.writing = true;
            else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE))
                p.writing = false;
        }
    }
    // Set by the first event of a batch and left alone by later ones, so that MaxDelayMs is
    // measured from the start of the batch.
    if (m_firstPending < 0 && (!m_pending.empty() || m_rescan)) m_firstPending = now;
    schedule();
}

void TFolderWatcher::schedule() {
    if (m_pending.empty() && !m_rescan) return;
    const qint64 now = m_clock.elapsed();
    const qint64 waited = m_firstPending < 0 ? 0 : now - m_firstPending;
    // With the default values, a batch that has waited 450 ms gets min(120, 500 - 450) = 50 ms
    // more; one that has waited 600 ms gets -100, raised to 0, and is flushed at once.
    const qint64 wait = std::clamp<qint64>(std::min<qint64>(QuietMs, MaxDelayMs - waited), 0,
                                           std::max(QuietMs, MaxDelayMs));
    m_timer.start(int(wait));
}

void TFolderWatcher::flush() {
    const qint64 now = m_clock.elapsed();
    QStringList ready;
    qint64 nextSettled = -1;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const qint64 quietFor = now - it->second.lastEvent;
        if (it->second.writing && quietFor < SettleMs) {
            // A file last touched 500 ms ago is due in 700 - 500 = 200 ms. The earliest due time
            // among the held files sets the next timer.
            const qint64 due = SettleMs - quietFor;
            nextSettled = nextSettled < 0 ? due : std::min(nextSettled, due);
            ++it;
            continue;
        }
        ready.push_back(QString::fromStdString(it->first));
        it = m_pending.erase(it);
    }
    const bool rescan = m_rescan;
    m_rescan = false;
    m_firstPending = m_pending.empty() ? -1 : now;
    if (nextSettled >= 0) m_timer.start(int(std::max<qint64>(nextSettled, QuietMs)));
    if (!ready.isEmpty() || rescan) emit changed(ready, rescan);
}
