#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <map>
#include <string>

class QSocketNotifier;

// Watches the files of one folder (not its sub-folders) through inotify and
// reports what came, changed or went in batches: a burst of events (a card
// reader copying hundreds of files) becomes a few reports, not one per file.
//
// A file that is being written is held back until it is complete: until the
// writer closes it, or until nothing has happened to it for SettleMs (a hard
// link or a file put in place with linkat shows no close). Hidden names (the
// writers' temporary files among them) are left out.
class TFolderWatcher : public QObject {
    Q_OBJECT
public:
    explicit TFolderWatcher(QObject* parent = nullptr);
    ~TFolderWatcher() override;

    // Watches `folder` instead of the one before; false when it cannot be
    // watched (gone, not a folder, no inotify watch left).
    bool Watch(const std::string& folder);
    void Stop();
    const std::string& Folder() const { return m_folder; }
    // Names still held back because they are being written.
    int Settling() const;

    // A batch is reported once events have stopped for QuietMs, and at the
    // latest MaxDelayMs after its first event while they keep coming.
    int QuietMs = 120;
    int MaxDelayMs = 500;
    int SettleMs = 700;

signals:
    // File names (without folder) whose file came, changed or went. With
    // `rescan` the kernel dropped events or the folder itself went: the whole
    // folder is to be read again.
    void changed(const QStringList& names, bool rescan);

private:
    void readEvents();
    void schedule();
    void flush();

    struct Pending {
        bool writing = false;
        qint64 lastEvent = 0;  // on m_clock
    };

    int m_fd = -1;
    int m_watch = -1;
    std::string m_folder;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstPending = -1;
    std::map<std::string, Pending> m_pending;
    bool m_rescan = false;
};
