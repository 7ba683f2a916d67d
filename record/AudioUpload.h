#pragma once

#include <QObject>
#include <QString>

// The upload starter: queue maintenance on a thread of its own, and the deletion of old
// recordings when it is built.
class AudioUpload : public QObject
{
    Q_OBJECT
public:
    // Deletes the recordings that are due for deletion (once per process, at start-up).
    explicit AudioUpload(QObject *parent = nullptr);

public slots:
    void handUpload(QString token, bool callH5);
    void autoUpload();
    void mp3Delete();
};
