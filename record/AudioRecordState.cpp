/*
 * Keeps the state of the running recording in one process-wide instance. Token and clock are
 * guarded inside their accessors, while caches and queues must be locked by the code that uses
 * them.
 */
#include "AudioRecordState.h"

#include <QDateTime>
#include <QMutexLocker>

AudioRecordState &AudioRecordState::instance()
{
    static AudioRecordState state;
    return state;
}

const QByteArray &AudioRecordState::silentPacket()
{
    static const QByteArray zeros(kPacketBytes, '\0');
    return zeros;
}

QString AudioRecordState::token() const
{
    QMutexLocker lock(&m_tokenMutex);
    return m_token;
}

void AudioRecordState::setToken(const QString &token)
{
    QMutexLocker lock(&m_tokenMutex);
    m_token = token;
}

qint64 AudioRecordState::now() const
{
    QMutexLocker lock(&m_clockMutex);
    // The clock function runs with the mutex held, so it must not call now() or setClock() itself.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void AudioRecordState::setClock(std::function<qint64()> clock)
{
    QMutexLocker lock(&m_clockMutex);
    m_clock = std::move(clock);
}

void AudioRecordState::reset()
{
    {
        QMutexLocker mic(&micCacheMutex);
        QMutexLocker spk(&spkCacheMutex);
        m_micCache.clear();
        m_spkCache.clear();
    }
    {
        QMutexLocker mic(&micQueueMutex);
        QMutexLocker spk(&spkQueueMutex);
        m_micByteCache.clear();
        m_spkByteCache.clear();
    }
    // The token, the lesson number, the two flags and the store are left as they are.
    micBytes = 0;
    spkBytes = 0;
    micPackets = spkPackets = micWait = spkWait = 0;
    nextCheck = kFirstCheck;
}
