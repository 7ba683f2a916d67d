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
    // The storage controller and the result limit are those of AudioUploadState.
    explicit AudioUploadRun(QObject *parent = nullptr);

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

    QString m_token;
};
