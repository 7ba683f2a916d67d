#pragma once

#include <functional>

#include <QObject>
#include <QString>

class KVRAosController;

// The upload loop: takes one token at a time off the queue, waits while it is being recorded,
// and starts its upload on the current route; then waits for the result.
class AudioUploadRun : public QObject
{
    Q_OBJECT
public:
    // resultTimeoutMs: how long an upload may go without progress or result before it counts
    // as a failure of its route.
    explicit AudioUploadRun(std::function<KVRAosController *()> storage, qint64 resultTimeoutMs,
                            QObject *parent = nullptr);

public slots:
    // Runs until the stop flag is set.
    void run();

signals:
    void sgError(QString token);
    void sgUploadCount(int count);
    // An upload whose result did not come in time (the in-flight sequence number).
    void sgResultTimeout(quint64 seq);

private:
    // Starts the upload of the taken token; false when it could not be started.
    bool startUpload(const QString &token, const QString &userID, int count);

    std::function<KVRAosController *()> m_storage;
    qint64 m_resultTimeoutMs;
    QString m_token;
};
