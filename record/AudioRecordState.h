#pragma once

#include <atomic>
#include <functional>

#include <QByteArray>
#include <QMutex>
#include <QQueue>
#include <QString>

class AVFileStoreMP3;

// The process-wide state of the one recording in progress, shared by the dispatcher, mixer
// and writer threads. Lock order: microphone before speaker; a cache lock may be taken while
// holding the queue locks, never the other way round.
struct AudioRecordState
{
    // 144 samples of 16-bit mono at 16000 Hz: 9 ms of sound.
    static constexpr int kPacketBytes = 288;
    static constexpr int kPacketMs = 9;
    static constexpr qint64 kFirstCheck = 3003;
    static constexpr int kWaitTicks = 60;
    static constexpr int kCatchUpPackets = 10;
    // Longest frame the dispatcher takes: the providers' 4096-byte conversion buffer (128 ms).
    static constexpr int kMaxFrameSamples = 2048;

    static AudioRecordState &instance();
    // One shared block of zeros; every silent packet refers to it.
    static const QByteArray &silentPacket();

    QString token() const;
    void setToken(const QString &token);

    // Milliseconds since the epoch; a seam for tests.
    qint64 now() const;
    void setClock(std::function<qint64()> clock);

    // Empties caches and queues and zeroes the counters (tests and start-up).
    void reset();

    QMutex micCacheMutex;
    QByteArray m_micCache;
    QMutex spkCacheMutex;
    QByteArray m_spkCache;
    QMutex micQueueMutex;
    QQueue<QByteArray> m_micByteCache;
    QMutex spkQueueMutex;
    QQueue<QByteArray> m_spkByteCache;

    std::atomic<qint64> micBytes{0};
    std::atomic<qint64> spkBytes{0};
    // Mixer-thread counters (reset by startRecord before the file opens).
    qint64 micPackets = 0;
    qint64 spkPackets = 0;
    qint64 micWait = 0;
    qint64 spkWait = 0;
    qint64 nextCheck = kFirstCheck;

    // Counts accepted starts, so a late stop from the mixer ends only its own lesson.
    std::atomic<quint64> lesson{0};

    std::atomic<bool> fileOpen{false};
    std::atomic<bool> writing{false};

    // Guards the store: the writer encodes under it, the mixer creates and destroys under it.
    QMutex storeMutex;
    AVFileStoreMP3 *store = nullptr;

private:
    mutable QMutex m_tokenMutex;
    QString m_token;
    mutable QMutex m_clockMutex;
    std::function<qint64()> m_clock;
};
