// The recording controller's upload half: the slots QML calls, the storage listener and the
// report to the service. Everything here runs on the main thread.
#include <QDateTime>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include "AudioDataDispatcherController.h"
#include "AudioRecordState.h"
#include "AudioUpload.h"
#include "AudioUploadRun.h"
#include "AudioUploadState.h"
#include "Deployment.h"
#include "HttpMsg.h"
#include "KVRAosController.h"
#include "KVRRecordSQLite.h"
#include "QMLNotify.h"
#include "ServiceApi.h"
#include "TSpdlog.h"
#include "Tools.h"
#include "LogMask.h"

namespace {
constexpr const char *kResultTimeoutKey = "Record/UploadResultTimeoutMs";
constexpr int kDefaultResultTimeoutMs = 600000; // without progress or result
// Spent on each of the two threads in turn, so a shutdown in which neither ends in time holds the
// caller for about 10 seconds.
constexpr int kUploadThreadWaitMs = 5000;

TSpdlog *log() { return TSpdlog::getInstance(); }

void notifyPage(const QString &json)
{
    QMLNotify::getInstance()->triggerSgNotifyH5(json);
}

// Form values are percent-encoded, so "&", "=" and "+" in an address or token arrive intact.
QByteArray formField(const char *name, const QString &value)
{
    // For example, the value "a&b" goes out as "a%26b" and cannot be read as the start of a second
    // field.
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// The token of a recording upload's com_id, or a null text for other com_ids.
QString uploadToken(const QString &com_id)
{
    // Splitting gives at least one part even for an empty com_id, so first() is valid. The form is
    // prefix, "|", token, as startUpload builds it.
    const QStringList parts = com_id.split(QLatin1Char('|'));
    if (parts.first() != QLatin1String(AudioUploadState::kComIdPrefix))
        return QString();
    // A bare prefix gives an empty but non-null text, so callers that test isNull() still treat it
    // as a recording upload.
    return parts.size() > 1 ? parts.at(1) : QStringLiteral("");
}
} // namespace

void AudioDataDispatcherController::initUpload()
{
    // The storage controller lives on the main thread; the loop must not be the one to build it.
    KVRAosController::getInstance();
    // Built before this controller, so it is destroyed after it at exit.
    AudioUploadState &s = AudioUploadState::instance();
    // Set before the threads start, since the upload loop reads it on its own thread.
    s.resultTimeoutMs = Deployment::instance().intValue(kResultTimeoutKey, kDefaultResultTimeoutMs);
    s.setServices([] { return KVRAosController::getInstance(); }, [] { return HttpMsg::getInstance(); });
    m_uploadThread = new QThread;
    m_uploadRunThread = new QThread;
    m_uploadThread->setObjectName(QStringLiteral("recordUpload"));
    m_uploadRunThread->setObjectName(QStringLiteral("recordUploadRun"));
    // The constructor already deletes the recordings that are due, so that work runs on the
    // calling thread, before the move. Neither worker gets a parent, because an object with a
    // parent cannot be moved to another thread.
    m_upload = new AudioUpload;
    m_uploadRun = new AudioUploadRun;
    m_upload->moveToThread(m_uploadThread);
    m_uploadRun->moveToThread(m_uploadRunThread);

    connect(this, &AudioDataDispatcherController::sgHandUpload, m_upload, &AudioUpload::handUpload);
    connect(this, &AudioDataDispatcherController::sgAutoUpload, m_upload, &AudioUpload::autoUpload);
    connect(this, &AudioDataDispatcherController::sgUploadRun, m_uploadRun, &AudioUploadRun::run);
    // The loop's signals cross threads, so they are queued and handled on the main thread.
    // onResultTimeout depends on this: its signal is emitted with the state's mutex held, and the
    // slot takes that mutex itself.
    connect(m_uploadRun, &AudioUploadRun::sgError, this, &AudioDataDispatcherController::uploadError);
    connect(m_uploadRun, &AudioUploadRun::sgUploadCount, this, &AudioDataDispatcherController::uploadCount);
    connect(m_uploadRun, &AudioUploadRun::sgResultTimeout, this, &AudioDataDispatcherController::onResultTimeout);
    connect(m_uploadThread, &QThread::finished, m_upload, &QObject::deleteLater);
    connect(m_uploadRunThread, &QThread::finished, m_uploadRun, &QObject::deleteLater);

    m_uploadThread->start(QThread::InheritPriority);
    m_uploadRunThread->start(QThread::InheritPriority);
    // run() stays in its loop until the stop flag is set, so this single signal occupies the
    // thread from here to shutdown.
    emit sgUploadRun();
}

void AudioDataDispatcherController::shutdownUpload()
{
    AudioUploadState &s = AudioUploadState::instance();
    // The flag has to come before quit(): run() does not go back to the event loop by itself, so
    // quit() alone could not end that thread.
    s.stop = true;
    s.wake();
    for (QThread **t : {&m_uploadThread, &m_uploadRunThread}) {
        if (!*t)
            continue;
        (*t)->quit();
        if (!(*t)->wait(kUploadThreadWaitMs)) {
            // Left to the end of the process rather than destroyed while it runs.
            log()->avError(QStringLiteral("音频录制: 上传线程未能退出"));
            continue;
        }
        delete *t; // its worker was deleted as it finished
        *t = nullptr;
    }
}

void AudioDataDispatcherController::handUpload(QString token, bool callH5)
{
    emit sgHandUpload(token, callH5);
}

void AudioDataDispatcherController::autoUpload() { emit sgAutoUpload(); }

// True from the moment startUpload registers an upload until its result or timeout has been
// handled, including the report to the service.
bool AudioDataDispatcherController::isUploading() { return AudioUploadState::instance().uploading; }

int AudioDataDispatcherController::uploadTotal() { return m_uploadTotal; }

int AudioDataDispatcherController::uploadCur() { return m_uploadCur; }

void AudioDataDispatcherController::uploadError(QString token)
{
    // Reached as a slot for uploads that could not be started, and directly from routeFailed once
    // the last route has failed.
    if (AudioUploadState::instance().pageFlag(token))
        notifyPage(QMLNotify::getInstance()->callH5_jsUploadProcessNotify(token, QStringLiteral("upload_audio_fail"),
                                                                           QString()));
}

void AudioDataDispatcherController::uploadCount(int count)
{
    // The count includes the current token. Three queued recordings arrive as 3, 2, 1: the first
    // sets the total and shows 1 of 3, then 3 - 2 + 1 gives 2 of 3, and 3 - 1 + 1 gives 3 of 3.
    if (m_uploadTotal == 0) {
        m_uploadTotal = count;
        m_uploadCur = 1;
    } else {
        m_uploadCur = m_uploadTotal - count + 1;
    }
    // Copied before the reset, because the last upload of a batch clears both members while the
    // signal must still carry 3 of 3. The zero total makes the next count open a new batch.
    const int cur = m_uploadCur;
    const int total = m_uploadTotal;
    if (cur == total)
        m_uploadTotal = m_uploadCur = 0;
    emit sgUploadDialogInfo(cur, total);
}

void AudioDataDispatcherController::handleProgressReceive(const QString &com_id, const qint64 &progress)
{
    const QString token = uploadToken(com_id);
    if (token.isNull())
        return;
    AudioUploadState &s = AudioUploadState::instance();
    {
        QMutexLocker lock(&s.mutex);
        // Progress pushes the deadline on, so the timeout measures silence and not the length of
        // the whole upload.
        if (s.inFlight.seq != 0 && s.inFlight.token == token)
            s.inFlight.lastActivityMs = QDateTime::currentMSecsSinceEpoch();
    }
    emit sgUploadProgress(com_id, progress);
    notifyPage(QMLNotify::getInstance()->callH5_jsUploadProcessNotify(token, QStringLiteral("upload_progress"),
                                                                       QString::number(progress)));
}

void AudioDataDispatcherController::handleEffectReceive(QString com_id, QString effect)
{
    const QString token = uploadToken(com_id);
    if (token.isNull())
        return;
    AudioUploadState &s = AudioUploadState::instance();
    AudioUploadState::InFlight upload;
    {
        QMutexLocker lock(&s.mutex);
        // A result for an upload that already timed out (or was never started) is stale.
        if (s.inFlight.seq == 0 || s.inFlight.token != token) {
            log()->avWarn(QStringLiteral("音频录制: 忽略过期的上传结果 token:") + token);
            return;
        }
        upload = s.inFlight;
        // Cleared under the same lock as the test above, so a timeout already on its way for this
        // upload no longer matches.
        s.inFlight = AudioUploadState::InFlight();
    }
    if (effect.isEmpty()) {
        routeFailed(token, upload.userID);
        return;
    }

    notifyPage(QMLNotify::getInstance()->callH5_jsTransferAudioURL(token, effect));
    // A lesson resumed while it was uploading has grown: upload it again before marking it.
    const bool grown = QFileInfo(upload.path).size() != upload.sizeAtStart ||
                       AudioRecordState::instance().token() == token;
    if (grown) {
        log()->avInfo(QStringLiteral("音频录制: 上传期间录音有新内容,重新上传 token:") + token);
        // Queued while s.uploading is still true, so the loop cannot take it before the report
        // below is done. The user comes from the finished upload, not from the current sign-in.
        s.queueFront(token, s.pageFlag(token), upload.userID);
    }
    report(token, upload.userID, effect, !grown);
    s.uploading = false;
    s.wake();
    emit sgUploadfinished();
}

// Posts the address at most twice; on retcode 1 it is stored in the row if markUploaded is set.
// Without a database the role goes out empty and nothing is stored.
void AudioDataDispatcherController::report(const QString &token, const QString &userID, const QString &address,
                                          bool markUploaded)
{
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    HttpMsg *http = AudioUploadState::instance().http();
    const QString role = db ? db->getRole(token, userID) : QString();
    const QByteArray body = formField("lesson_token", token) + '&' + formField("sound_url", address) + '&' +
                            formField("user_role", role) + '&' + formField("user_id", userID) + "&isUpload=1";
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The base is asked for again on each pass, so the second attempt uses the one set at the
        // end of the first. A reply without a retcode converts to 0 and counts as a failure.
        const QString reply = http->RequestPostForm(QLatin1String(kvr::api::kRecordReport), body, http->selectedBase());
        log()->netInfo(QStringLiteral("音频录制: 音频上传后台回调：") + kvr::clipForLog(reply));
        const QVariantMap map = Tools::getInstance()->getJsonToMap(reply);
        if (map.value(QStringLiteral("retcode")).toInt() == 1) {
            if (markUploaded && db) {
                KVRRecordSQLite::SendMsg msg;
                msg.RecordUpload = address;
                db->update(token, userID, msg);
            }
            break;
        }
        // One more try; outside debug mode on the secondary base.
        if (attempt == 0 && !http->debugSwitch)
            http->setUrl(HttpMsg::UrlType_Secondary);
    }
    // Reached after success and failure alike, so the switch to the secondary base does not
    // outlast this report.
    http->setUrl(http->debugSwitch ? HttpMsg::UrlType_Test : HttpMsg::UrlType_Main);
}

// Both callers have cleared inFlight by now. From route 0, three failures in a row walk the route
// to 1, to 2 and back to 0; the first two only queue the token again, and the third ends the
// upload with an error.
void AudioDataDispatcherController::routeFailed(const QString &token, const QString &userID)
{
    AudioUploadState &s = AudioUploadState::instance();
    const QString tail = QStringLiteral(" token:") + token;
    switch (s.route) {
    case 0:
        log()->avError(QStringLiteral("音频录制: 上海线路上传失败，尝试国际线路") + tail);
        s.route = 1;
        // The token must be back at the front before s.uploading falls, or the loop could wake to
        // a queue without it and start another recording first.
        s.queueFront(token, s.pageFlag(token), userID);
        s.uploading = false;
        break;
    case 1:
        log()->avError(QStringLiteral("音频录制: 国际线路失败，尝试服务器线路") + tail);
        s.route = 2;
        s.queueFront(token, s.pageFlag(token), userID);
        s.uploading = false;
        break;
    default:
        log()->avError(QStringLiteral("音频录制: 上传失败") + tail);
        s.route = 0;
        uploadError(token);
        s.uploading = false;
        emit sgUploadfinished();
        break;
    }
    s.wake();
}

void AudioDataDispatcherController::onResultTimeout(quint64 seq)
{
    AudioUploadState &s = AudioUploadState::instance();
    QString token;
    QString userID;
    {
        QMutexLocker lock(&s.mutex);
        // The signal was queued, so the result may have been handled meanwhile; inFlight is then
        // empty or belongs to a later upload, and the timeout is dropped.
        if (s.inFlight.seq != seq)
            return;
        token = s.inFlight.token;
        userID = s.inFlight.userID;
        s.inFlight = AudioUploadState::InFlight();
    }
    log()->avError(QStringLiteral("音频录制: 上传结果超时 token:") + token);
    routeFailed(token, userID);
}
