#pragma once

#include <atomic>
#include <functional>

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class HttpMsg;
class KVRAosController;

// The process-wide state of recording uploads, shared by the upload starter, the upload loop
// and the result handlers on the main thread. The queue, the page flags and the upload in
// flight are guarded by one mutex; the loop waits on the condition.
struct AudioUploadState
{
    static constexpr const char *kComIdPrefix = "RecordMp3Upload";
    static constexpr const char *kBucket = "kelvorin-files";

    // What the loop fixed when it took a token; the result handlers use these, never the
    // user signed in at the time the result arrives.
    struct InFlight
    {
        quint64 seq = 0; // 0: nothing in flight
        QString token;
        QString userID;
        QString path;
        qint64 sizeAtStart = 0;
        int route = 0;
        qint64 lastActivityMs = 0;
        bool timeoutSent = false;
    };

    static AudioUploadState &instance();

    // Under the mutex: removes every occurrence, then inserts first, resp. appends. A user
    // given to queueFront (a retry on the next route) stays the user of that upload.
    void queueFront(const QString &token, bool callH5, const QString &userID = QString());
    void queueBack(const QString &token, bool callH5);
    bool pageFlag(const QString &token);
    QStringList queue();
    // Wakes the loop (queue changed, result arrived, stop).
    void wake();

    QMutex mutex;
    QWaitCondition changed;
    QStringList m_queue;
    QMap<QString, bool> m_pageFlags;
    QMap<QString, QString> m_users; // tokens retried for the user they were taken for
    InFlight inFlight;
    quint64 nextSeq = 1;
    std::function<KVRAosController *()> m_storage;
    std::function<HttpMsg *()> m_http;

    // Where uploads go and reports are sent, and how long an upload may go without progress or
    // result before it counts as a failure of its route. The recording controller sets the
    // process-wide services; tests give their own.
    void setServices(std::function<KVRAosController *()> storage, std::function<HttpMsg *()> http);
    KVRAosController *storage();
    HttpMsg *http();
    std::atomic<qint64> resultTimeoutMs{600000};

    // Test seam: runs on the upload loop's thread right after an upload was started.
    std::function<void(const QString &token)> afterUploadStarted;

    std::atomic<bool> uploading{false};
    std::atomic<int> route{0};
    std::atomic<bool> stop{false};
};
