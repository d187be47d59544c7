#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <string>

// What the grid asks for one entry.
struct TThumbnailRequest {
    std::string fileName;
    int boxWidth = 150;  // the thumbnail is scaled to fit this box, aspect kept
    int boxHeight = 150;
    bool embedded = true;  // take the file's EXIF or RAW preview when it has one
    bool alpha = false;    // keep an alpha channel
};

// What came of it. `ok` false means the file could not be opened or decoded.
struct TThumbnailResult {
    bool ok = false;
    QImage image;  // upright, at most boxWidth x boxHeight
    int originalWidth = 0;
    int originalHeight = 0;
    int bitCount = 0;
    std::string error;
};

// Loads one thumbnail: a pure function of the request, safe to run on any
// thread (each call has its own IO object and record).
TThumbnailResult LoadThumbnail(const TThumbnailRequest& request);

// Runs LoadThumbnail on a thread pool and reports each request exactly once,
// with `loaded` or `failed`, on the thread the loader lives in. Requests carry a
// caller-chosen id; Cancel drops everything not yet started, and results of
// requests made before the last Cancel are not reported.
class TThumbnailLoader : public QObject {
    Q_OBJECT
public:
    explicit TThumbnailLoader(QObject* parent = nullptr);
    ~TThumbnailLoader() override;

    void Request(quint64 id, const TThumbnailRequest& request);
    void Cancel();
    // Requests started or queued and not yet reported.
    int Pending() const { return m_pending; }
    // Waits for every started request to finish (their results still arrive
    // through the event loop). For tests and shutdown.
    void WaitForDone() { m_pool.waitForDone(); }
    QThreadPool& Pool() { return m_pool; }

signals:
    void loaded(quint64 id, const TThumbnailResult& result);
    void failed(quint64 id, const TThumbnailResult& result);

protected:
    void customEvent(QEvent* event) override;

private:
    void deliver(quint64 generation, quint64 id, const TThumbnailResult& result);

    QThreadPool m_pool;
    quint64 m_generation = 0;
    int m_pending = 0;
};

Q_DECLARE_METATYPE(TThumbnailResult)
