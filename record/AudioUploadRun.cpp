/*
 * Works through the upload queue one recording at a time. run() waits until no upload is in flight
 * and a token is queued, lets a recording still in progress finish, and hands the token to
 * startUpload, which checks it, registers it as in flight and calls the storage controller. The
 * result is handled on the main thread, which clears the uploading flag and so lets the loop go
 * on. While waiting, the loop also watches for uploads that have gone silent.
 */
#include "AudioUploadRun.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include "AudioDataDispatcher.h"
#include "AudioRecordState.h"
#include "AudioUploadState.h"
#include "KVRAosController.h"
#include "KVRRecordSQLite.h"
#include "KVRUserInfo.h"
#include "TSpdlog.h"

namespace {
constexpr int kIdleWaitMs = 1000;
constexpr int kRecordingWaitMs = 20;

TSpdlog *log() { return TSpdlog::getInstance(); }
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
} // namespace

AudioUploadRun::AudioUploadRun(QObject *parent) : QObject(parent) {}

void AudioUploadRun::run()
{
    AudioUploadState &s = AudioUploadState::instance();
    for (;;) {
        if (s.stop)
            return;
        QString token;
        QString userID;
        int count = 0;
        {
            QMutexLocker lock(&s.mutex);
            while (s.uploading || s.m_queue.isEmpty()) {
                m_token.clear();
                if (s.uploading && s.inFlight.seq != 0 && !s.inFlight.timeoutSent &&
                    nowMs() - s.inFlight.lastActivityMs > s.resultTimeoutMs) {
                    // Sent once per upload, although the loop comes by here about every second
                    // until the main thread has reacted.
                    s.inFlight.timeoutSent = true;
                    emit sgResultTimeout(s.inFlight.seq);
                }
                // The wait releases the mutex; its limit of one second makes the timeout check run
                // even when nobody wakes the loop.
                s.changed.wait(&s.mutex, kIdleWaitMs);
                if (s.stop)
                    return;
            }
            // Still set only when the last start failed and the loop did not wait since; further
            // entries of that token are dropped.
            if (!m_token.isEmpty())
                s.m_queue.removeAll(m_token);
            // Taken before the token leaves the queue, so the last recording reports 1 and not 0.
            count = s.m_queue.size();
            if (count == 0)
                continue;
            token = s.m_queue.takeFirst();
            m_token = token;
            // The user is fixed here: a sign-in meanwhile must not move the upload to another.
            userID = s.m_users.contains(token) ? s.m_users.take(token) : KVRUserInfo::getInstance()->userId();
        }
        // mp3Close clears the recording token after closing the file, which ends this wait. Later
        // tokens in the queue wait as well.
        while (token == AudioRecordState::instance().token()) {
            if (s.stop)
                return;
            QThread::msleep(kRecordingWaitMs);
        }
        if (s.stop)
            return;
        // A started upload is done with: its result may put the token back at the front (a
        // retry on the next route) before this loop takes the lock again, and that entry must
        // stay. Only a token that could not be started is dropped from the queue.
        if (startUpload(token, userID, count)) {
            m_token.clear();
            if (s.afterUploadStarted)
                s.afterUploadStarted(token);
        }
    }
}

bool AudioUploadRun::startUpload(const QString &token, const QString &userID, int count)
{
    AudioUploadState &s = AudioUploadState::instance();
    if (!AudioDataDispatcher::isSafeName(token) || !AudioDataDispatcher::isSafeName(userID)) {
        log()->avError(QStringLiteral("音频录制: 上传音频token或userID不合法"));
        emit sgError(token);
        return false;
    }
    const QString path = AudioDataDispatcher::recordFilePath(token, userID);
    if (!QFileInfo::exists(path)) {
        log()->avError(QStringLiteral("音频录制: 上传音频不存在:") + path);
        emit sgError(token);
        return false;
    }
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    if (!db)
        return false;
    // The storage key below needs the row's date, so a recording without a row gets one first.
    if (!db->getTokenIsNotEmpty(token, userID)) {
        log()->avError(QStringLiteral("音频录制: 上传音频数据库不存在:") + path);
        log()->avInfo(QStringLiteral("音频录制: 上传音频数据库自动补全:") + path);
        const QString role = KVRUserInfo::getInstance()->userRole() == KVRUserInfo::UserRole_Teacher
                                 ? QStringLiteral("teacher")
                                 : QStringLiteral("student");
        if (!db->add(token, userID, role)) {
            emit sgError(token);
            return false;
        }
    }
    // Sent only after the checks, so a token that cannot be uploaded does not advance the
    // displayed position.
    emit sgUploadCount(count);

    const QString comId = QLatin1String(AudioUploadState::kComIdPrefix) + QLatin1Char('|') + token;
    const QString bucket = QLatin1String(AudioUploadState::kBucket);
    const QString key = QStringLiteral("pc-class-voice/") + db->getDate(token, userID) + QLatin1Char('/') +
                        QFileInfo(path).fileName();
    // Read once, so the recorded route and the call below agree.
    const int route = s.route;
    {
        QMutexLocker lock(&s.mutex);
        s.inFlight = AudioUploadState::InFlight();
        s.inFlight.seq = s.nextSeq++;
        s.inFlight.token = token;
        s.inFlight.userID = userID;
        s.inFlight.path = path;
        // Compared with the size at the end to notice a lesson that was resumed during the upload.
        s.inFlight.sizeAtStart = QFileInfo(path).size();
        s.inFlight.route = route;
        s.inFlight.lastActivityMs = nowMs();
        // Set before the request starts, so an early result finds it set.
        s.uploading = true;
    }
    KVRAosController *storage = s.storage();
    // Routes 0 and 1 differ only in the last argument; the last route posts the file instead.
    // routeFailed moves from one to the next.
    if (route == 0)
        storage->AosUploadFile(comId, QStringLiteral("true"), bucket, key, path, false);
    else if (route == 1)
        storage->AosUploadFile(comId, QStringLiteral("true"), bucket, key, path, true);
    else
        storage->AosUploadPostFile(comId, bucket, key, path);
    return true;
}
