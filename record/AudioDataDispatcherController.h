#pragma once

#include <atomic>

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "AVFrameWrapper.h"
#include "KVRAosInterface.h"

class QThread;
class AudioUpload;
class AudioUploadRun;
class AudioDataDispatcher;
class AudioMp3;
class AudioMp3Run;

// Entry point and owner of the recording pipeline: the dispatcher, mixer and writer, each on
// a thread of its own, reached only through queued signals. It also drives the upload of
// finished recordings (the upload starter and loop on two more threads) and hears their results.
class AudioDataDispatcherController : public QObject, public KVRAosInterface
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

    void handleEffectReceive(QString com_id, QString effect) override;
    void handleProgressReceive(const QString &com_id, const qint64 &progress) override;

public slots:
    void startRecord(QString token, QString userID, QString userRole);
    void stopRecord();
    void switchChannel();

    // Recording uploads; the page is told of a final failure when callH5 is true.
    void handUpload(QString token, bool callH5 = true);
    void autoUpload();
    bool isUploading();
    int uploadTotal();
    int uploadCur();
    void uploadError(QString token);
    void uploadCount(int count);

signals:
    void sgAcceptMicData(QSharedPointer<AVFrameWrapper> frame);
    void sgAcceptSpeakerData(QSharedPointer<AVFrameWrapper> frame);
    void sgStartRecord(QString token, QString userID, QString userRole);
    void sgStopRecord();
    void sgSwitchChannel();
    // On the main thread: whether the recorder took a start or stop, and why not.
    void sgRecordResult(QString oper, QString token, bool accepted, QString reason);
    void sgHandUpload(QString token, bool callH5);
    void sgAutoUpload();
    void sgUploadRun();
    void sgUploadProgress(QString progress_com_id, qint64 progress);
    void sgUploadDialogInfo(int cur, int total);
    void sgUploadfinished();

private:
    void initUpload();
    void shutdownUpload();
    void onResultTimeout(quint64 seq);
    void routeFailed(const QString &token, const QString &userID);
    void report(const QString &token, const QString &userID, const QString &address, bool markUploaded);

    QThread *m_dispatcherThread;
    QThread *m_mp3Thread;
    QThread *m_mp3RunThread;
    AudioDataDispatcher *m_dispatcher;
    AudioMp3 *m_mp3;
    AudioMp3Run *m_mp3Run;
    std::atomic<bool> m_shutDown{false};
    QThread *m_uploadThread = nullptr;
    QThread *m_uploadRunThread = nullptr;
    AudioUpload *m_upload = nullptr;
    AudioUploadRun *m_uploadRun = nullptr;
    int m_uploadTotal = 0;
    int m_uploadCur = 0;
};
