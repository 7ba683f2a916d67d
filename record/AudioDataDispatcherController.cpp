#include "AudioDataDispatcherController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "AudioDataDispatcher.h"
#include "AudioMp3.h"
#include "AudioMp3Run.h"
#include "AudioRecordState.h"
#include "KVRRecordSQLite.h"
#include "TSpdlog.h"

namespace {
// A close waits for the writer to encode what is queued, which after a long resume gap can
// take a while; beyond these bounds exit goes on without the stragglers.
constexpr int kCloseWaitMs = 30000;
constexpr int kThreadWaitMs = 5000;

// Runs nothing on the worker's thread and waits until it did, so everything queued to the
// worker before has been handled.
bool drain(QObject *worker, int timeoutMs)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(worker, [done] { *done = true; }, Qt::QueuedConnection);
    QElapsedTimer t;
    t.start();
    while (!*done && t.elapsed() < timeoutMs)
        QThread::msleep(5);
    return *done;
}

bool stopThread(QThread *thread, const char *name)
{
    thread->quit();
    if (thread->wait(kThreadWaitMs))
        return true;
    TSpdlog::getInstance()->avError(QStringLiteral("音频录制: 线程未能退出:%1").arg(QLatin1String(name)));
    return false;
}
} // namespace

AudioDataDispatcherController *AudioDataDispatcherController::getInstance()
{
    static AudioDataDispatcherController instance;
    return &instance;
}

void AudioDataDispatcherController::SendMicData(QSharedPointer<AVFrameWrapper> frame)
{
    getInstance()->acceptMicData(std::move(frame));
}

void AudioDataDispatcherController::SendSpeakerData(QSharedPointer<AVFrameWrapper> frame)
{
    getInstance()->acceptSpeakerData(std::move(frame));
}

AudioDataDispatcherController::AudioDataDispatcherController()
    : m_dispatcherThread(new QThread), m_mp3Thread(new QThread), m_mp3RunThread(new QThread),
      m_dispatcher(new AudioDataDispatcher), m_mp3(new AudioMp3), m_mp3Run(new AudioMp3Run)
{
    qRegisterMetaType<QSharedPointer<AVFrameWrapper>>("QSharedPointer<AVFrameWrapper>");
    // The ledger opens with the controller and so outlives it at exit.
    KVRRecordSQLite::getInstance();

    m_dispatcherThread->setObjectName(QStringLiteral("recordDispatcher"));
    m_mp3Thread->setObjectName(QStringLiteral("recordMp3"));
    m_mp3RunThread->setObjectName(QStringLiteral("recordMp3Run"));
    m_dispatcher->moveToThread(m_dispatcherThread);
    m_mp3->moveToThread(m_mp3Thread);
    m_mp3Run->moveToThread(m_mp3RunThread);

    connect(this, &AudioDataDispatcherController::sgAcceptMicData, m_dispatcher, &AudioDataDispatcher::acceptMicData);
    connect(this, &AudioDataDispatcherController::sgAcceptSpeakerData, m_dispatcher,
            &AudioDataDispatcher::acceptSpeakerData);
    connect(this, &AudioDataDispatcherController::sgStartRecord, m_dispatcher, &AudioDataDispatcher::startRecord);
    connect(this, &AudioDataDispatcherController::sgStopRecord, m_dispatcher, &AudioDataDispatcher::stopRecord);
    connect(this, &AudioDataDispatcherController::sgSwitchChannel, m_dispatcher, &AudioDataDispatcher::switchChannel);
    connect(m_dispatcher, &AudioDataDispatcher::sgMp3Open, m_mp3, &AudioMp3::mp3Open);
    connect(m_dispatcher, &AudioDataDispatcher::sgMp3Close, m_mp3, &AudioMp3::mp3Close);
    connect(m_mp3, &AudioMp3::sgMp3Write, m_mp3Run, &AudioMp3Run::mp3Write);
    connect(m_mp3, &AudioMp3::sgStopRecord, m_dispatcher, &AudioDataDispatcher::stopRecord);
    connect(m_dispatcherThread, &QThread::finished, m_dispatcher, &QObject::deleteLater);
    connect(m_mp3Thread, &QThread::finished, m_mp3, &QObject::deleteLater);
    connect(m_mp3RunThread, &QThread::finished, m_mp3Run, &QObject::deleteLater);

    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AudioDataDispatcherController::shutdown,
                Qt::DirectConnection);

    m_dispatcherThread->start(QThread::InheritPriority);
    m_mp3Thread->start(QThread::InheritPriority);
    m_mp3RunThread->start(QThread::InheritPriority);
    initUpload();
}

AudioDataDispatcherController::~AudioDataDispatcherController()
{
    shutdown();
    // A thread that did not stop in time is left to the end of the process rather than
    // destroyed while it runs.
    for (QThread *t : {m_dispatcherThread, m_mp3Thread, m_mp3RunThread}) {
        if (t->isFinished())
            delete t;
    }
}

void AudioDataDispatcherController::shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    shutdownUpload();
    AudioRecordState &s = AudioRecordState::instance();
    // In order: the dispatcher stops the recording, the mixer closes the file once the writer
    // has encoded every complete pair, then each thread ends.
    emit sgStopRecord();
    const bool stopped = drain(m_dispatcher, kCloseWaitMs) && drain(m_mp3, kCloseWaitMs);
    if (!stopped)
        TSpdlog::getInstance()->avError(QStringLiteral("音频录制: 退出时关闭录制超时"));
    stopThread(m_dispatcherThread, "dispatcher");
    stopThread(m_mp3Thread, "mp3");
    s.fileOpen = false; // a writer still looping must leave
    stopThread(m_mp3RunThread, "mp3Run");
}

void AudioDataDispatcherController::acceptMicData(QSharedPointer<AVFrameWrapper> frame)
{
    emit sgAcceptMicData(std::move(frame));
}

void AudioDataDispatcherController::acceptSpeakerData(QSharedPointer<AVFrameWrapper> frame)
{
    emit sgAcceptSpeakerData(std::move(frame));
}

void AudioDataDispatcherController::startRecord(QString token, QString userID, QString userRole)
{
    emit sgStartRecord(token, userID, userRole);
}

void AudioDataDispatcherController::stopRecord() { emit sgStopRecord(); }

void AudioDataDispatcherController::switchChannel() { emit sgSwitchChannel(); }
