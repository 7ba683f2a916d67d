/*
 * Keeps the upload queue and its per-token page flags and users behind one mutex, and hands out
 * the storage and HTTP services through functions set beforehand. Each queue change is followed by
 * a wake of whoever waits on the condition.
 */
#include "AudioUploadState.h"

#include <QMutexLocker>

AudioUploadState &AudioUploadState::instance()
{
    static AudioUploadState state;
    return state;
}

void AudioUploadState::queueFront(const QString &token, bool callH5, const QString &userID)
{
    if (token.isEmpty())
        return;
    {
        QMutexLocker lock(&mutex);
        // Removing first keeps a token in the queue once: with a, b, c queued, queueing b in front
        // gives b, a, c.
        m_queue.removeAll(token);
        m_queue.prepend(token);
        m_pageFlags[token] = callH5;
        if (userID.isEmpty())
            m_users.remove(token);
        else
            m_users[token] = userID;
    }
    // Called after the block has released the mutex, because wake locks it again and it is not
    // recursive.
    wake();
}

void AudioUploadState::queueBack(const QString &token, bool callH5)
{
    if (token.isEmpty())
        return;
    {
        QMutexLocker lock(&mutex);
        m_queue.removeAll(token);
        m_queue.append(token);
        m_pageFlags[token] = callH5;
        m_users.remove(token);
    }
    wake();
}

bool AudioUploadState::pageFlag(const QString &token)
{
    QMutexLocker lock(&mutex);
    return m_pageFlags.value(token, false);
}

QStringList AudioUploadState::queue()
{
    QMutexLocker lock(&mutex);
    return m_queue;
}

void AudioUploadState::setServices(std::function<KVRAosController *()> storage, std::function<HttpMsg *()> http)
{
    QMutexLocker lock(&mutex);
    m_storage = std::move(storage);
    m_http = std::move(http);
}

KVRAosController *AudioUploadState::storage()
{
    QMutexLocker lock(&mutex);
    // The function runs with the mutex held, so it must not call back into a locking method here.
    return m_storage ? m_storage() : nullptr;
}

HttpMsg *AudioUploadState::http()
{
    QMutexLocker lock(&mutex);
    return m_http ? m_http() : nullptr;
}

void AudioUploadState::wake()
{
    QMutexLocker lock(&mutex);
    changed.wakeAll();
}
