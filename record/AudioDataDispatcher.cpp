/*
 * Collects PCM from the microphone and the speaker in two shared byte caches while a token is set,
 * and runs the start and stop of recordings. A token with a user id means recording; a token
 * without one means the file is still being closed, and startRecord waits for that to end. While
 * recording, a timer posts the current time as stop time to LedgerStopWriter, which stores it on
 * its own thread. A later start on the same file uses that time to fill the gap with silence.
 */
#include "AudioDataDispatcher.h"

#include <atomic>
#include <memory>

#include <QFile>
#include <QMutex>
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
// One millisecond short of an hour; a longer gap gets no silence at all.
constexpr qint64 kMaxGapMs = 3599999;

TSpdlog *log() { return TSpdlog::getInstance(); }

enum BadKind { BadRate, BadChannels, BadFormat, BadSize, BadKinds };
// One flag per kind for the whole process, shared by both sides: after a bad rate on the mic, the
// same fault on the speaker is dropped unlogged.
std::atomic<bool> g_badLogged[BadKinds];

// Frames the recorder cannot take are dropped; each kind of fault is logged once.
bool frameAcceptable(const AVFrame *f, const char *side)
{
    int kind = -1;
    QString detail;
    // The null test must come first, as the later branches read f. The line must hold two bytes
    // for each sample, since append copies that many: 144 samples need 288 bytes.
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

// Writes the latest stop time of a recording on its own thread and connection; stop times that
// arrive while one is written collapse into the newest.
class LedgerStopWriter : public QObject
{
public:
    // There is one slot, for one recording, so closeRecording flushes it before another token can
    // be posted. m_scheduled keeps a single call queued however many posts come in meanwhile.
    void post(const QString &token, const QString &userID, qint64 stopMs)
    {
        QMutexLocker lock(&m_mutex);
        m_token = token;
        m_userID = userID;
        m_stopMs = stopMs;
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, [this] { writePending(); }, Qt::QueuedConnection);
    }
    // Blocks until the newest stop time is in the ledger (called from another thread).
    void flush() { QMetaObject::invokeMethod(this, [this] { writePending(); }, Qt::BlockingQueuedConnection); }
    // Must run on the ledger thread, which opened the connection.
    void release() { m_db.reset(); }

private:
    // Takes the slot under the lock but writes after releasing it, so post does not wait for the
    // database. m_scheduled is reset first, so a post during the write queues another call. A stop
    // time of -1 marks the slot as taken, and a call that finds it returns.
    void writePending()
    {
        QString token, userID;
        qint64 stopMs = -1;
        {
            QMutexLocker lock(&m_mutex);
            m_scheduled = false;
            if (m_stopMs < 0)
                return;
            token = m_token;
            userID = m_userID;
            stopMs = m_stopMs;
            m_stopMs = -1;
        }
        if (!m_db) {
            // A connection belongs to the thread that opened it: this one has its own.
            const QString file = DirHelper::getInstance()->dbPath() + QStringLiteral("/kelvorinRecordSql.db");
            m_db = std::make_unique<KVRRecordSQLite>(file, QStringLiteral("kelvorinRecordSql.db-stoptime"));
        }
        KVRRecordSQLite::SendMsg msg;
        msg.RecordStopTime = stopMs;
        m_db->update(token, userID, msg);
    }

    QMutex m_mutex;
    QString m_token, m_userID;
    qint64 m_stopMs = -1;
    bool m_scheduled = false;
    std::unique_ptr<KVRRecordSQLite> m_db;
};

// m_ledger has no parent because moveToThread refuses objects that have one. The timer is a child,
// so it follows this object to its thread.
AudioDataDispatcher::AudioDataDispatcher(QObject *parent)
    : QObject(parent), m_stopTimeTimer(new QTimer(this)), m_ledger(new LedgerStopWriter)
{
    connect(m_stopTimeTimer, &QTimer::timeout, this, &AudioDataDispatcher::stopTimeTiemr);
    m_ledger->moveToThread(&m_ledgerThread);
    m_ledgerThread.setObjectName(QStringLiteral("recordLedger"));
    m_ledgerThread.start();
}

AudioDataDispatcher::~AudioDataDispatcher()
{
    // A blocking call into a stopped thread would wait forever. The ledger is deleted after its
    // thread has ended, so none of its calls can still be running.
    if (m_ledgerThread.isRunning()) {
        m_ledger->flush();
        QMetaObject::invokeMethod(m_ledger, [this] { m_ledger->release(); }, Qt::BlockingQueuedConnection);
    }
    m_ledgerThread.quit();
    m_ledgerThread.wait();
    delete m_ledger;
}

bool AudioDataDispatcher::isSafeName(const QString &name)
{
    // Only what maps one-to-one to a file name: two lessons never share a file.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    return pattern.match(name).hasMatch();
}

// The same token and user give the same path, which is how startRecord finds a recording to
// resume. Both names must have passed isSafeName.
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
        // The token has to be cleared on another thread, since this loop holds up this one. Frames
        // queued here meanwhile are handled afterwards and go to the new recording.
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
            // Only a row that was already there can tell when the sound stopped; a new row, or a
            // stop time of 0, leaves the gap at 0. A stop 90000 ms ago gives 90000 / kPacketMs
            // packets.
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

    // Raised for each new recording, so a late stopLesson for lesson 4 no longer matches once
    // lesson 5 runs.
    ++s.lesson;
    emit sgMp3Open(m_filePath); // the mixer answers the start once the file is open
    m_stopTimeTimer->start(100);
    // A negative gap passes this test too but queues nothing, as the loop in fillNullAudioDataNum
    // does not run. The division drops any part of a packet.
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
    // Both sides get the same number of packets while both locks are held, so they stay in step.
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
    if (!KVRRecordSQLite::getInstance())
        return;
    // This only fills the writer's slot, so the timer does not wait for the database.
    m_ledger->post(s.token(), m_userID, s.now());
}

void AudioDataDispatcher::stopRecord()
{
    // Both values are read before closeRecording, which clears m_userID.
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

// The order matters: the last stop time is posted with m_userID, so that is cleared at the end.
// The token stays set here, which makes a start arriving now wait until the close has completed.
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
    // The last stop time is in the ledger before anyone reads it.
    m_ledger->flush();
    log()->avInfo(QStringLiteral("音频录制: 发送关闭mp3文件信号"));
    emit sgMp3Close();
    m_userID.clear();
}

void AudioDataDispatcher::switchChannel()
{
    S &s = S::instance();
    // Drops just the PCM still in the caches; packets already in the byte queues stay.
    QMutexLocker micLock(&s.micCacheMutex);
    QMutexLocker spkLock(&s.spkCacheMutex);
    s.m_micCache.clear();
    s.m_spkCache.clear();
}
