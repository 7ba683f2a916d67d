#pragma once

#include <atomic>

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "AVFrameWrapper.h"

class QThread;
class AudioDataDispatcher;
class AudioMp3;
class AudioMp3Run;

// Entry point and owner of the recording pipeline: the dispatcher, mixer and writer, each on
// a thread of its own, reached only through queued signals.
class AudioDataDispatcherController : public QObject
{
    Q_OBJECT
public:
    static AudioDataDispatcherController *getInstance();

    // Receivers the providers call on their kit threads; they only hand the frame on.
    static void SendMicData(QSharedPointer<AVFrameWrapper> frame);
    static void SendSpeakerData(QSharedPointer<AVFrameWrapper> frame);

    AudioDataDispatcherController();
    ~AudioDataDispatcherController() override;

    void acceptMicData(QSharedPointer<AVFrameWrapper> frame);
    void acceptSpeakerData(QSharedPointer<AVFrameWrapper> frame);

    // Stops the recording (its queued audio is written) and the threads in order, each wait
    // bounded. Runs on application quit and at destruction.
    void shutdown();

public slots:
    void startRecord(QString token, QString userID, QString userRole);
    void stopRecord();
    void switchChannel();

signals:
    void sgAcceptMicData(QSharedPointer<AVFrameWrapper> frame);
    void sgAcceptSpeakerData(QSharedPointer<AVFrameWrapper> frame);
    void sgStartRecord(QString token, QString userID, QString userRole);
    void sgStopRecord();
    void sgSwitchChannel();
    // On the main thread: whether the recorder took a start or stop, and why not.
    void sgRecordResult(QString oper, QString token, bool accepted, QString reason);

private:
    QThread *m_dispatcherThread;
    QThread *m_mp3Thread;
    QThread *m_mp3RunThread;
    AudioDataDispatcher *m_dispatcher;
    AudioMp3 *m_mp3;
    AudioMp3Run *m_mp3Run;
    std::atomic<bool> m_shutDown{false};
};
