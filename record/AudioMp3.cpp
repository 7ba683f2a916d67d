/*
 * Turns the PCM that arrives unevenly from microphone and speaker into two steady streams of
 * packets. mp3Open creates the store, starts the packet clock and signals the writer. Ticks then
 * move packets from the caches to the queues, and about once a second catchUp compares the packets
 * counted with the time elapsed and queues the difference. mp3Close stops the flow, waits for the
 * writer and destroys the store; until it has run, another mp3Open is refused.
 */
#include "AudioMp3.h"

#include <algorithm>

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include "AVFileStoreMP3.h"
#include "AudioRecordState.h"
#include "TSpdlog.h"

namespace {
using S = AudioRecordState;
TSpdlog *log() { return TSpdlog::getInstance(); }

// Cuts one side's cache for this tick; returns the packet to queue, or a null array when the
// side waits for the rest of an incomplete packet.
QByteArray cutSide(QByteArray &cache, qint64 &wait)
{
    if (cache.size() >= S::kPacketBytes) {
        QByteArray packet = cache.left(S::kPacketBytes);
        cache.remove(0, S::kPacketBytes);
        wait = 0;
        return packet;
    }
    if (!cache.isEmpty()) {
        // An incomplete packet waits 59 ticks for its rest; the 60th, after about 540 ms, sends it
        // padded, so 100 bytes are followed by 188 zeros. Ticks skipped meanwhile are not counted,
        // so catchUp may fill the gap first.
        if (++wait < S::kWaitTicks)
            return QByteArray();
        QByteArray packet = cache;
        packet.append(QByteArray(S::kPacketBytes - cache.size(), '\0'));
        cache.clear();
        wait = 0;
        return packet;
    }
    return wait == 0 ? S::silentPacket() : QByteArray();
}

// Moves `fill` packets into the queue: real sound from the cache first (at most 10 packets),
// then silence.
void fillSide(QByteArray &cache, QQueue<QByteArray> &queue, qint64 &count, qint64 fill)
{
    if (fill <= 0)
        return;
    // With a fill of 12 and 700 bytes cached, take is min(2880, 700) = 700. That makes three
    // packets, the last with 124 bytes of sound and 164 zeros, and nine silent ones follow. The
    // cache itself is left for the caller to clear.
    const int take = static_cast<int>(std::min<qint64>(S::kPacketBytes * std::min<qint64>(fill, S::kCatchUpPackets),
                                                       cache.size()));
    qint64 added = 0;
    for (int pos = 0; pos < take; pos += S::kPacketBytes) {
        QByteArray packet = cache.mid(pos, std::min(S::kPacketBytes, take - pos));
        if (packet.size() < S::kPacketBytes)
            packet.append(QByteArray(S::kPacketBytes - packet.size(), '\0'));
        queue.enqueue(packet);
        ++added;
    }
    for (; added < fill; ++added)
        queue.enqueue(S::silentPacket());
    count += fill;
}
} // namespace

AudioMp3::AudioMp3(QObject *parent) : QObject(parent), m_mp3WriteTimer(new QTimer(this))
{
    m_mp3WriteTimer->setTimerType(Qt::PreciseTimer);
    connect(m_mp3WriteTimer, &QTimer::timeout, this, &AudioMp3::mp3WriteTimer);
}

void AudioMp3::startClock(qint64 nowMs)
{
    m_startTime = nowMs;
    m_lastCheck = nowMs;
}

void AudioMp3::mp3Open(QString filePath)
{
    S &s = S::instance();
    const quint64 lesson = s.lesson.load();
    const QString start = QStringLiteral("start");
    {
        QMutexLocker lock(&s.storeMutex);
        if (s.store) {
            emit sgRecordResult(start, s.token(), false, QStringLiteral("上一个录音文件尚未关闭"));
            return;
        }
        s.store = new AVFileStoreMP3(filePath);
    }
    // Only the mixer creates and destroys the store, so init runs outside the lock.
    if (s.store->init()) {
        // Set before the signal, because the writer looks at the flag on entry and leaves at once
        // if it is clear.
        s.fileOpen = true;
        emit sgMp3Write();
        startClock(s.now());
        m_mp3WriteTimer->start(S::kPacketMs);
        log()->avInfo(QStringLiteral("音频录制: 打开mp3文件"));
        emit sgRecordResult(start, s.token(), true, QString());
    } else {
        // The store stays in place after a failed init; mp3Close is what frees it.
        log()->avError(QStringLiteral("音频录制: 打开mp3文件失败"));
        emit sgRecordResult(start, s.token(), false, QStringLiteral("无法打开录音文件"));
        emit sgStopRecord(lesson);
    }
}

void AudioMp3::mp3WriteTimer() { tick(S::instance().now()); }

void AudioMp3::tick(qint64 nowMs)
{
    S &s = S::instance();
    QByteArray mic;
    QByteArray spk;
    {
        QMutexLocker micLock(&s.micCacheMutex);
        QMutexLocker spkLock(&s.spkCacheMutex);
        mic = cutSide(s.m_micCache, s.micWait);
        spk = cutSide(s.m_spkCache, s.spkWait);
    }
    // The cache locks are released by now. Taking the queue locks while holding them would reverse
    // the order used in catchUp, and two threads could block each other.
    QMutexLocker micQueue(&s.micQueueMutex);
    QMutexLocker spkQueue(&s.spkQueueMutex);
    if (!mic.isNull()) {
        s.m_micByteCache.enqueue(mic);
        ++s.micPackets;
    }
    if (!spk.isNull()) {
        s.m_spkByteCache.enqueue(spk);
        ++s.spkPackets;
    }
    if (s.micPackets >= s.nextCheck || nowMs - m_lastCheck >= 1000) {
        catchUp(nowMs);
        // Moves the mark to the next multiple of 3003, so a check at 3003 packets, about 27 s of
        // sound, sets it to 6006.
        s.nextCheck = (s.micPackets / S::kFirstCheck + 1) * S::kFirstCheck;
    }
}

void AudioMp3::catchUp(qint64 nowMs)
{
    // The caller holds both queue locks.
    S &s = S::instance();
    m_lastCheck = nowMs;
    // 10000 ms after the start, 1100 packets cover 9900 ms, so the lag is 100 ms. The division
    // below makes that 11 packets, and the odd millisecond remains for a later check. A side ahead
    // of the clock gets a negative lag, which fillSide ignores.
    const qint64 micLag = (nowMs - m_startTime) - s.micPackets * S::kPacketMs;
    const qint64 spkLag = (nowMs - m_startTime) - s.spkPackets * S::kPacketMs;
    if (micLag <= 0 && spkLag <= 0)
        return;
    const qint64 micFill = micLag / S::kPacketMs;
    const qint64 spkFill = spkLag / S::kPacketMs;
    log()->avInfo(QStringLiteral("音频录制: 需要mic填充包数:%1,需要speak填充包数:%2,现在时间戳:%3,开始录制时间戳:%4,"
                                 "mic音频包总个数:%5,spk音频包总个数:%6,缺少mic时间:%7,缺少speaker时间:%8")
                      .arg(micFill).arg(spkFill).arg(nowMs).arg(m_startTime)
                      .arg(s.micPackets).arg(s.spkPackets).arg(micLag).arg(spkLag));
    QMutexLocker micLock(&s.micCacheMutex);
    QMutexLocker spkLock(&s.spkCacheMutex);
    fillSide(s.m_micCache, s.m_micByteCache, s.micPackets, micFill);
    fillSide(s.m_spkCache, s.m_spkByteCache, s.spkPackets, spkFill);
    // What the fill did not take is dropped, so the next tick works only with sound that arrives
    // after this point.
    s.m_micCache.clear();
    s.m_spkCache.clear();
}

void AudioMp3::mp3Close()
{
    S &s = S::instance();
    log()->avInfo(QStringLiteral("音频录制: 收到关闭mp3文件信号,正在关闭mp3文件"));
    s.fileOpen = false;
    log()->avInfo(QStringLiteral("音频录制: 开始停止m_mp3WriteTimer"));
    m_mp3WriteTimer->stop();
    log()->avInfo(QStringLiteral("音频录制: 正在停止m_mp3WriteTimer"));
    // The writer finishes the complete pairs still queued, then clears the flag.
    while (s.writing)
        QThread::msleep(20);
    log()->avInfo(QStringLiteral("音频录制: 退出写mp3线程成功"));
    {
        QMutexLocker micLock(&s.micCacheMutex);
        QMutexLocker spkLock(&s.spkCacheMutex);
        log()->avInfo(QStringLiteral("音频录制: 关闭时m_micCache缓存 %1").arg(s.m_micCache.size()));
        log()->avInfo(QStringLiteral("音频录制: 关闭时m_spkCache缓存 %1").arg(s.m_spkCache.size()));
        s.m_micCache.clear();
        s.m_spkCache.clear();
    }
    {
        QMutexLocker micLock(&s.micQueueMutex);
        QMutexLocker spkLock(&s.spkQueueMutex);
        log()->avInfo(QStringLiteral("音频录制: 关闭时m_micByteCache缓存 %1").arg(s.m_micByteCache.size()));
        log()->avInfo(QStringLiteral("音频录制: 关闭时m_spkByteCache缓存 %1").arg(s.m_spkByteCache.size()));
        s.m_micByteCache.clear();
        s.m_spkByteCache.clear();
    }
    AVFileStoreMP3 *store = nullptr;
    {
        QMutexLocker lock(&s.storeMutex);
        store = s.store;
        s.store = nullptr;
    }
    if (store) {
        store->destory();
        delete store; // the writer can no longer reach it
        log()->avInfo(QStringLiteral("音频录制: 关闭mp3文件"));
    }
    // Cleared last, because the upload loop holds a recording back while its token is set here;
    // the file is closed by the time it may be uploaded.
    s.setToken(QString());
}
