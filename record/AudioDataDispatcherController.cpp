#include "AudioDataDispatcherController.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QThread>

#include "AudioDataDispatcher.h"
#include "AudioMp3.h"
#include "AudioMp3Run.h"
#include "AudioRecordState.h"
#include "KVRRecordSQLite.h"
#include "TSpdlog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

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

// A provider's chunk may be longer than a frame the dispatcher takes: it is handed on in
// consecutive pieces, so no sound is lost. Other frames go on unchanged (the dispatcher
// judges them).
QList<QSharedPointer<AVFrameWrapper>> pieces(QSharedPointer<AVFrameWrapper> frame)
{
    const AVFrame *f = frame ? frame->frame() : nullptr;
    const int max = AudioRecordState::kMaxFrameSamples;
    if (!f || !f->data[0] || f->nb_samples <= max || f->format != AV_SAMPLE_FMT_S16 ||
        f->ch_layout.nb_channels != 1 || f->linesize[0] < f->nb_samples * 2)
        return {frame};
    QList<QSharedPointer<AVFrameWrapper>> out;
    for (int from = 0; from < f->nb_samples; from += max) {
        AVFrame *piece = av_frame_alloc();
        if (!piece)
            return out;
        piece->nb_samples = std::min(max, f->nb_samples - from);
        piece->sample_rate = f->sample_rate;
        piece->format = f->format;
        av_channel_layout_copy(&piece->ch_layout, &f->ch_layout);
        if (av_frame_get_buffer(piece, 0) < 0) {
            av_frame_free(&piece);
            return out;
        }
        std::memcpy(piece->data[0], f->data[0] + from * 2, static_cast<size_t>(piece->nb_samples) * 2);
        out.append(QSharedPointer<AVFrameWrapper>::create(piece));
    }
    return out;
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
    connect(m_mp3, &AudioMp3::sgStopRecord, m_dispatcher, &AudioDataDispatcher::stopLesson);
    connect(m_dispatcher, &AudioDataDispatcher::sgRecordResult, this, &AudioDataDispatcherController::sgRecordResult);
    connect(m_mp3, &AudioMp3::sgRecordResult, this, &AudioDataDispatcherController::sgRecordResult);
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
    for (auto &piece : pieces(std::move(frame)))
        emit sgAcceptMicData(piece);
}

void AudioDataDispatcherController::acceptSpeakerData(QSharedPointer<AVFrameWrapper> frame)
{
    for (auto &piece : pieces(std::move(frame)))
        emit sgAcceptSpeakerData(piece);
}

void AudioDataDispatcherController::startRecord(QString token, QString userID, QString userRole)
{
    emit sgStartRecord(token, userID, userRole);
}

void AudioDataDispatcherController::stopRecord() { emit sgStopRecord(); }

void AudioDataDispatcherController::switchChannel() { emit sgSwitchChannel(); }
