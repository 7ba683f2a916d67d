#include "AudioDataDispatcher.h"

#include <atomic>

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "AudioRecordState.h"
#include "DirHelper.h"
#include "KVRRecordSQLite.h"
#include "TSpdlog.h"

namespace {
using S = AudioRecordState;
constexpr int kRate = 16000;
constexpr int kMaxFrameSamples = S::kMaxFrameSamples;
constexpr qint64 kMaxGapMs = 3599999;

TSpdlog *log() { return TSpdlog::getInstance(); }

enum BadKind { BadRate, BadChannels, BadFormat, BadSize, BadKinds };
std::atomic<bool> g_badLogged[BadKinds];

// Frames the recorder cannot take are dropped; each kind of fault is logged once.
bool frameAcceptable(const AVFrame *f, const char *side)
{
    int kind = -1;
    QString detail;
    if (!f || !f->data[0] || f->nb_samples <= 0 || f->nb_samples > kMaxFrameSamples ||
        f->linesize[0] < f->nb_samples * 2) {
        kind = BadSize;
        detail = f ? QStringLiteral("samples:%1,linesize:%2").arg(f->nb_samples).arg(f->linesize[0])
                   : QStringLiteral("null");
    } else if (f->sample_rate != kRate) {
        kind = BadRate;
        detail = QStringLiteral("rate:%1").arg(f->sample_rate);
    } else if (f->ch_layout.nb_channels != 1) {
        kind = BadChannels;
        detail = QStringLiteral("channels:%1").arg(f->ch_layout.nb_channels);
    } else if (f->format != AV_SAMPLE_FMT_S16) {
        kind = BadFormat;
        detail = QStringLiteral("format:%1").arg(f->format);
    }
    if (kind < 0)
        return true;
    if (!g_badLogged[kind].exchange(true))
        log()->avError(QStringLiteral("音频录制: 丢弃无法录制的音频帧,%1,%2").arg(QLatin1String(side), detail));
    return false;
}

void append(const QSharedPointer<AVFrameWrapper> &frame, QMutex &mutex, QByteArray &cache,
            std::atomic<qint64> &count, const char *side)
{
    if (S::instance().token().isEmpty() || !frame)
        return;
    const AVFrame *f = frame->frame();
    if (!frameAcceptable(f, side))
        return;
    // The samples, not the line size, give the length: a line may carry alignment padding.
    const int bytes = f->nb_samples * 2;
    QMutexLocker lock(&mutex);
    cache.append(reinterpret_cast<const char *>(f->data[0]), bytes);
    count += bytes;
}
} // namespace

AudioDataDispatcher::AudioDataDispatcher(QObject *parent) : QObject(parent), m_stopTimeTimer(new QTimer(this))
{
    connect(m_stopTimeTimer, &QTimer::timeout, this, &AudioDataDispatcher::stopTimeTiemr);
}

bool AudioDataDispatcher::isSafeName(const QString &name)
{
    // Only what maps one-to-one to a file name: two lessons never share a file.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(name).hasMatch();
}

QString AudioDataDispatcher::recordFilePath(const QString &token, const QString &userID)
{
    return DirHelper::getInstance()->recordPath() + QLatin1Char('/') + token + QLatin1Char('_') + userID +
           QStringLiteral("_mac") + QStringLiteral(".mp3");
}

void AudioDataDispatcher::acceptMicData(QSharedPointer<AVFrameWrapper> frame)
{
    S &s = S::instance();
    append(frame, s.micCacheMutex, s.m_micCache, s.micBytes, "mic");
}

void AudioDataDispatcher::acceptSpeakerData(QSharedPointer<AVFrameWrapper> frame)
{
    S &s = S::instance();
    append(frame, s.spkCacheMutex, s.m_spkCache, s.spkBytes, "speaker");
}

void AudioDataDispatcher::startRecord(QString token, QString userID, QString userRole)
{
    S &s = S::instance();
    // A cleared user id with a token still set means a stop is closing the file: that
    // recording is over, so the same token may start again once the close has completed.
    const QString start = QStringLiteral("start");
    if (token == s.token() && !m_userID.isEmpty()) {
        emit sgRecordResult(start, token, true, QString());
        return;
    }
    if (userID.isEmpty() || userID == QLatin1String("0")) {
        log()->avError(QStringLiteral("音频录制: 拒绝录制,没有登录用户"));
        emit sgRecordResult(start, token, false, QStringLiteral("没有登录用户"));
        return;
    }
    if (!isSafeName(token) || !isSafeName(userID)) {
        log()->avError(QStringLiteral("音频录制: 拒绝录制,token或userID不合法"));
        emit sgRecordResult(start, token, false, QStringLiteral("token或userID不合法"));
        return;
    }
    if (!s.token().isEmpty()) {
        if (!m_userID.isEmpty())
            closeRecording();
        while (!s.token().isEmpty())
            QThread::msleep(20);
    }
    s.setToken(token);
    m_userID = userID;
    log()->avInfo(QStringLiteral("音频录制: 准备启动录制,recordToken:") + token);
    m_filePath = recordFilePath(token, userID);

    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    qint64 gap = 0;
    if (QFile::exists(m_filePath)) {
        log()->avInfo(QStringLiteral("音频录制: 承接上次录制,fileName:") + m_filePath);
        bool existed = false;
        if (db && db->addIfAbsent(token, userID, userRole, &existed) && existed) {
            KVRRecordSQLite::SendMsg msg;
            msg.RecordUpload = QStringLiteral("null");
            db->update(token, userID, msg);
            const qint64 stop = db->getRecordStopTime(token, userID);
            gap = stop != 0 ? s.now() - stop : 0;
        }
    } else {
        log()->avInfo(QStringLiteral("音频录制: 开始新录制,fileName:") + m_filePath);
        if (db)
            db->restartRow(token, userID, userRole);
    }

    s.micPackets = s.spkPackets = 0;
    s.micWait = s.spkWait = 0;
    s.micBytes = 0;
    s.spkBytes = 0;
    s.nextCheck = S::kFirstCheck;

    ++s.lesson;
    emit sgMp3Open(m_filePath); // the mixer answers the start once the file is open
    m_stopTimeTimer->start(100);
    if (gap != 0 && gap <= kMaxGapMs)
        fillNullAudioDataNum(gap / S::kPacketMs);
}

void AudioDataDispatcher::fillNullAudioData(qint64 ms)
{
    if (ms != 0 && ms <= kMaxGapMs)
        fillNullAudioDataNum(ms / S::kPacketMs);
}

void AudioDataDispatcher::fillNullAudioDataNum(qint64 packnum)
{
    S &s = S::instance();
    log()->avInfo(QStringLiteral("音频录制: 填充静音包数:") + QString::number(packnum));
    QMutexLocker micLock(&s.micQueueMutex);
    QMutexLocker spkLock(&s.spkQueueMutex);
    // Every silent packet shares one block of zeros, so an hour's gap costs only the queue.
    const QByteArray &silent = S::silentPacket();
    for (qint64 i = 0; i < packnum; ++i) {
        s.m_micByteCache.enqueue(silent);
        s.m_spkByteCache.enqueue(silent);
    }
}

void AudioDataDispatcher::stopTimeTiemr()
{
    S &s = S::instance();
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    if (!db)
        return;
    KVRRecordSQLite::SendMsg msg;
    msg.RecordStopTime = s.now();
    db->update(s.token(), m_userID, msg);
}

void AudioDataDispatcher::stopRecord()
{
    const QString token = S::instance().token();
    const bool recording = !m_userID.isEmpty();
    closeRecording();
    emit sgRecordResult(QStringLiteral("stop"), token, recording,
                        recording ? QString() : QStringLiteral("没有正在进行的录制"));
}

void AudioDataDispatcher::stopLesson(quint64 lesson)
{
    if (lesson == S::instance().lesson.load() && !m_userID.isEmpty())
        closeRecording();
}

void AudioDataDispatcher::closeRecording()
{
    S &s = S::instance();
    log()->avInfo(QStringLiteral("record recv mic package %1").arg(s.micBytes.load()));
    log()->avInfo(QStringLiteral("record recv speaker package %1").arg(s.spkBytes.load()));
    const QString token = s.token();
    if (!token.isEmpty())
        log()->avInfo(QStringLiteral("音频录制: 录制结束:") + token);
    m_stopTimeTimer->stop();
    stopTimeTiemr();
    log()->avInfo(QStringLiteral("音频录制: 发送关闭mp3文件信号"));
    emit sgMp3Close();
    m_userID.clear();
}

void AudioDataDispatcher::switchChannel()
{
    S &s = S::instance();
    QMutexLocker micLock(&s.micCacheMutex);
    QMutexLocker spkLock(&s.spkCacheMutex);
    s.m_micCache.clear();
    s.m_spkCache.clear();
}
