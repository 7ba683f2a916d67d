/*
 * Runs the iLive kit for one provider object, from initialisation through login and room entry to
 * the delivery of pictures, sound and status. The steps depend on each other: init() leads to
 * kitReady(), which allows a login, which allows createRoomAndJoin(); a step called too early
 * starts a timer and tries again. Device and room commands go to the listener held in a
 * process-wide slot, and are skipped while there is none. In the other direction the kit calls
 * static functions, which find the provider through s_instance and feed the video targets, the
 * audio hand-offs or the Qt signals.
 */
#include "KVRILive.h"

#include <cstdlib>
#include <memory>

#include <QDebug>
#include <QPointer>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QThread>
#include <QTime>

#include "Deployment.h"
#include "FormatConvert.h"
#include "KVRUserInfo.h"
#include "TSpdlog.h"
#include "LogMask.h"

using namespace ilive;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

QString now() { return QTime::currentTime().toString(Qt::TextDate); }

// The static kit callbacks carry no context pointer, so they find the provider here. It is atomic
// because a callback may run on another thread than the one that creates or destroys the provider.
std::atomic<KVRILive*> s_instance{nullptr};
// Main thread; replaced by each kit initialisation.
std::unique_ptr<KVRILiveEventListerner>& listenerSlot() {
  static std::unique_ptr<KVRILiveEventListerner> slot;
  return slot;
}

// Login attempts after a failed one, 2 s apart.
constexpr int kLoginRetries = 5;
// Counted from the moment a failure is reported, not from the start of the attempt.
constexpr int kLoginRetryMs = 2000;
// Used while waiting for the kit or for the login; such waits do not use up login retries.
constexpr int kEarlyRetryMs = 1000;
}  // namespace

KVRILive::KVRILive(QObject* parent, PlatformSeam seam) : QObject(parent), m_seam(std::move(seam)) {
  qDebug().noquote() << "KVRILive" << now();
  s_instance = this;
  qRegisterMetaType<KVRILive::MediaType>("KVRILive::MediaType");  // queued and spied signals carry it
  m_loginRetry.setSingleShot(true);
  m_roomRetry.setSingleShot(true);
  m_roomRetry.setInterval(kEarlyRetryMs);
  connect(&m_loginRetry, &QTimer::timeout, this, &KVRILive::loginStep);
  connect(&m_roomRetry, &QTimer::timeout, this, &KVRILive::roomEntryStep);
  init();
}

KVRILive::~KVRILive() {
  release();
  KVRILive* self = this;
  // Clears the pointer only if it still names this object. When a newer provider has been
  // constructed meanwhile, its instance pointer and listener stay untouched.
  if (s_instance.compare_exchange_strong(self, nullptr)) {
    // No kit callback may reach the receivers of a provider that is gone.
    listenerSlot().reset();
  }
}

// Null until kitReady() has run, hence the check at each use.
KVRILiveEventListerner* KVRILive::listener() { return listenerSlot().get(); }

void KVRILive::init() {
  if (m_state.initialised) {
    log()->avWarn(QStringLiteral("腾讯互动直播:已经初始化"));
    return;
  }
  bool ok = false;
  const long long appId = Deployment::instance().value(QLatin1String(Deployment::kILiveSdkAppId)).toLongLong(&ok);
  // Text such as "12a" fails the conversion, while "0" converts but is still refused. The
  // initialised flag stays false in both cases, so init() can be called again later.
  if (!ok || appId <= 0) {
    log()->avError(QStringLiteral("腾讯互动直播:未配置应用ID"));  // no kit settings: no kit
    return;
  }
  // Set before the kit answers, so a second init() during the wait ends at the warning above.
  m_state.initialised = true;
  ILiveSDK* sdk = ILiveSDK::getInstance();
  sdk->setLogLevel(0);
  sdk->setConsoleLogPrint(false);
  sdk->getTIMManager()->setLogLevel(0);
  // The application id and account type are deployment values: never written out.
  log()->avInfo(
      QStringLiteral("腾讯互动直播:初始化 %1 %2 %3").arg(QStringLiteral("***"), QStringLiteral("***"), now()));

  ILivePlatformConfig config;
  config.roomServer = Deployment::instance().value(QLatin1String(Deployment::kRtcServerUrl)).toStdString();
  // Captures nothing, so the kit may go on logging after this provider is gone.
  config.logSink = [](bool warning, const std::string& line) {
    const QString text = kvr::clipForLog(QString::fromStdString(line));
    warning ? log()->avWarn(text) : log()->avInfo(text);
  };
  // Runs after the deployment's values are filled in, so it can override them, and before the kit
  // receives the configuration.
  if (m_seam) m_seam(config);
  ILiveSDK::setPlatformConfig(config);

  sdk->setChannelMode(1, std::string());
  // Becomes null when the provider is deleted, which turns a late completion into a no-op.
  QPointer<KVRILive> self(this);
  sdk->initSdk(appId, [self](int result) {
    if (self) self->kitReady(result);
  });
}

void KVRILive::kitReady(int result) {
  log()->avInfo(QStringLiteral("腾讯互动直播:初始化成功 %1 %2").arg(result).arg(now()));
  // From here until the slot is filled again, listener() returns null. The new listener gets all
  // its receivers before it takes over.
  std::unique_ptr<KVRILiveEventListerner> old = std::move(listenerSlot());
  auto now = std::make_unique<KVRILiveEventListerner>();
  now->setLocalFun(&KVRILive::onLocalVideo);
  now->setRemoteFun(&KVRILive::onRemoteVideo);
  now->setMicFun(&KVRILive::onAudioMicCallback);
  now->setSpkFun(&KVRILive::onAudioSpkCallback);
  now->setStatusFun(&KVRILive::onStatusNotify);
  if (old) {
    // The kit lets go of the old listener before it is deleted; a room under way carries on
    // with the new one.
    now->takeOver(*old);
    ILiveRoomManager::getInstance()->replaceListener(old.get(), now.get());
    old.reset();
  }
  listenerSlot() = std::move(now);
  // Has to follow the assignment above, because listener() reads the slot.
  ILiveSDK::getInstance()->setUserStatusListener(listener());
  // Set last: loginStep() waits for this flag, so no login starts before the listener is in place.
  m_kitReady = true;
}

// Stops the timers and clears the initialised flag; the kit and its listener stay. A later init()
// therefore goes through the whole start again, and kitReady() swaps the listener.
void KVRILive::release() {
  // Nothing scheduled outlives the provider's use.
  m_loginRetry.stop();
  m_roomRetry.stop();
  if (!m_state.initialised) return;
  log()->avInfo(QStringLiteral("腾讯互动直播:析构"));
  m_state.initialised = false;
}

bool KVRILive::isInitOK() { return m_kitReady; }

// Starts a fresh series of attempts: the failure count returns to zero and a pending retry is
// dropped, so two series never run side by side. The credentials are kept in members because the
// retries read them again.
void KVRILive::login(QString user, QString pass) {
  m_user = user;
  m_pass = pass;
  m_loginFailures = 0;
  m_loginRetry.stop();
  loginStep();
  m_state.inRoom = true;
}

void KVRILive::loginStep() {
  if (m_loggedIn) log()->avWarn(QStringLiteral("腾讯互动直播:已登录"));
  // Not counted as a failure: the step simply repeats every second until kitReady() has run.
  if (!m_kitReady) {
    log()->avWarn(QStringLiteral("腾讯互动直播:初始化未完成尚不可登录"));
    m_loginRetry.start(kEarlyRetryMs);
    return;
  }
  log()->avInfo(QStringLiteral("腾讯互动直播:登录 %1").arg(now()));
  QPointer<KVRILive> self(this);
  // Numbers the attempts so that only the latest may report. If attempt 1 fails after attempt 2
  // has begun, its 1 no longer matches the current 2, and it neither changes the login state nor
  // schedules a retry.
  const int generation = ++m_loginGeneration;
  ILiveLoginManager::getInstance()->iLiveLogin(
      m_user.toUtf8().toStdString(), m_pass.toUtf8().toStdString(),
      [self, generation] {
        // The pointer is tested first, since reading the generation needs a living object.
        if (!self || generation != self->m_loginGeneration) return;
        log()->avInfo(QStringLiteral("腾讯互动直播:登录成功 %1").arg(now()));
        self->m_loggedIn = true;
        self->m_loginFailures = 0;
      },
      [self, generation](const std::string& module, int errId, const std::string& errMsg) {
        if (!self || generation != self->m_loginGeneration) return;
        log()->avError(QStringLiteral("腾讯互动直播:登录失败 %1 %2 %3")
                           .arg(QString::fromStdString(module))
                           .arg(errId)
                           .arg(kvr::clipForLog(QString::fromStdString(errMsg))));
        self->m_loggedIn = false;
        self->loginFailed();
      });
}

void KVRILive::loginFailed() {
  // Tested before counting: the first five failures find 0 to 4 and schedule another attempt, the
  // sixth finds 5 and ends the series. That makes six attempts, with at least 10 s of waiting
  // between them in total.
  if (m_loginFailures >= kLoginRetries) {
    log()->avError(QStringLiteral("腾讯互动直播:登录重试%1次仍失败，停止登录").arg(kLoginRetries));
    return;
  }
  ++m_loginFailures;
  m_loginRetry.start(kLoginRetryMs);
}

// Returns true once the request is made, not when the kit has finished. After a login, the flags
// are cleared only in the success callback, so a failed logout leaves the provider logged in.
bool KVRILive::logout() {
  m_loginRetry.stop();
  m_roomRetry.stop();
  ++m_loginGeneration;  // an attempt still under way reports to nobody
  if (!m_loggedIn) {
    log()->avWarn(QStringLiteral("腾讯互动直播:已经退出房间"));
    ILiveLoginManager::getInstance()->iLiveLogout(nullptr, nullptr);  // ends an attempt under way
    return true;
  }
  log()->avInfo(QStringLiteral("腾讯互动直播:退出房间"));
  QPointer<KVRILive> self(this);
  ILiveLoginManager::getInstance()->iLiveLogout(
      [self] {
        if (!self) return;
        log()->avInfo(QStringLiteral("腾讯互动直播:退出房间成功"));
        self->m_loggedIn = false;
        self->m_state.inRoom = false;
      },
      [](const std::string& module, int errId, const std::string& errMsg) {
        log()->avError(QStringLiteral("腾讯互动直播:退出房间失败 %1 %2 %3")
                           .arg(QString::fromStdString(module))
                           .arg(errId)
                           .arg(kvr::clipForLog(QString::fromStdString(errMsg))));
      });
  return true;
}

// False means that entry is postponed, not refused: the timer repeats the call each second until
// the login is done or quitRoom(), logout() or release() stops it.
bool KVRILive::createRoomAndJoin() {
  if (m_loggedIn) {
    // A retry still pending would otherwise enter the room a second time.
    m_roomRetry.stop();
    // The room id is read at the moment of entry, so a postponed entry uses the id valid then.
    if (auto* l = listener()) l->enterRoom(KVRUserInfo::getInstance()->getILiveRoomId());
    m_state.localAudioMuted = false;
    return true;
  }
  log()->avWarn(QStringLiteral("腾讯互动直播:未登录尚不可加入房间"));
  // Starting a running timer restarts it, so repeated calls leave just one retry pending.
  m_roomRetry.start();
  return false;
}

// The result can be dropped, because createRoomAndJoin() starts the timer again itself.
void KVRILive::roomEntryStep() { createRoomAndJoin(); }

bool KVRILive::joinRoom() { return true; }

bool KVRILive::quitRoom() {
  // Without this, an entry still waiting for the login would take the user into the room after
  // quitting.
  m_roomRetry.stop();
  if (auto* l = listener()) l->quitRoom();
  m_state.inRoom = false;
  return true;
}

bool KVRILive::setCamera(QString uuid) {
  log()->avInfo(QStringLiteral("腾讯互动直播:设置摄像头 %1").arg(uuid));
  // The temporary UTF-8 array lives until the end of this statement, so the pointer is valid only
  // during the call.
  if (auto* l = listener()) l->enableCamera(uuid.toUtf8().constData(), true);
  return true;
}

bool KVRILive::setMic(QString uuid) {
  log()->avInfo(QStringLiteral("腾讯互动直播:设置麦克风 %1").arg(uuid));
  if (auto* l = listener()) l->enableMic(uuid.toUtf8().constData(), true);
  // Choosing a microphone also lifts an earlier closeMic().
  m_state.localAudioMuted = false;
  return true;
}

bool KVRILive::setSpeaker(QString uuid) {
  log()->avInfo(QStringLiteral("腾讯互动直播:设置扬声器 %1").arg(uuid));
  if (auto* l = listener()) l->enableSpeaker(uuid.toUtf8().constData(), true);
  return true;
}

void KVRILive::closeCamera() {
  log()->avInfo(QStringLiteral("腾讯互动直播:关闭摄像头"));
  if (auto* l = listener()) l->enableCamera("", false);
}

void KVRILive::closeMic() {
  log()->avInfo(QStringLiteral("腾讯互动直播:关闭麦克风"));
  if (auto* l = listener()) l->enableMic("", false);
  m_state.localAudioMuted = true;
}

void KVRILive::closePlayer() {
  log()->avInfo(QStringLiteral("腾讯互动直播:关闭扬声器"));
  if (auto* l = listener()) l->enableSpeaker("", false);
}

void KVRILive::setSkinSmooth(float grad) {
  if (auto* l = listener()) l->setBeauty(grad);
}

long KVRILive::getILiveQualityData() {
  // A caller cannot tell this 0 from a quality value of 0.
  if (!m_loggedIn || !listener()) return 0;
  return listener()->getQualityData();
}

// From then on onLocalVideo() drops the camera picture, and onRemoteVideo() no longer prints a
// message for users without a target.
void KVRILive::setAssistantMode(QVariant) { m_assistantMode = true; }

void KVRILive::setLocalVideo(QQuickItem* view, QString) {
  // A refused view is only logged; the caller gets no result. The flag argument of these setters
  // is not used.
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("腾讯互动直播:本地视频目标类型错误"));
}

void KVRILive::setLocalVideo(QQuickPaintedItem* view, int) {
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("腾讯互动直播:本地视频目标类型错误"));
}

void KVRILive::setRemoteVideo(QString id, QQuickItem* view, QString) {
  qDebug() << "mac set" << id << view;
  // The id must equal the user id text in the kit's frames, because onRemoteVideo() looks the
  // target up by it.
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("腾讯互动直播:远端视频目标类型错误"));
}

void KVRILive::setRemoteVideo(QString id, QQuickPaintedItem* view, int) {
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("腾讯互动直播:远端视频目标类型错误"));
}

// This provider plays no files: this method and the others down to setMediaVolume() print a line
// and return a constant, so their results say nothing about success.
int KVRILive::playMedia(QString) {
  qDebug("ilive warning playMedia");
  return 0;
}

bool KVRILive::stopMedia() {
  qDebug("ilive warning stopMedia");
  return false;
}

bool KVRILive::pauseMedia() {
  qDebug("ilive warning pauseMedia");
  return false;
}

bool KVRILive::resumeMedia() {
  qDebug("ilive warning resumeMedia");
  return true;
}

bool KVRILive::isMeiaFile(QString) {
  qDebug("ilive warning isMeiaFile");
  return true;
}

bool KVRILive::seekMedia(int) {
  qDebug("ilive warning seekMedia");
  return true;
}

QStringList KVRILive::getCurrentPos() {
  qDebug("ilive warning getCurrentPos");
  return {};
}

bool KVRILive::setMediaVolume(int) {
  qDebug("ilive warning setMediaVolume");
  return true;
}

// The hand-off belongs to this object and not to the listener, so a receiver can be set before the
// kit is ready and survives a change of listener.
void KVRILive::SetMicCallback(AudioReceiver receiver) { m_mic.setReceiver(receiver); }

void KVRILive::SetSpeakerCallback(AudioReceiver receiver) { m_speaker.setReceiver(receiver); }

void KVRILive::onLocalVideo(void* record) {
  // Takes ownership before any check, so each early return below also frees the record.
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRILive* self = s_instance;
  if (!self || !frame || self->m_assistantMode) return;
  // The conversion is passed as a function that refers to the local frame, so it must run before
  // this call returns.
  self->m_targets.deliverLocal([&] { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRILive::onRemoteVideo(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRILive* self = s_instance;
  if (!self || !frame) return;
  // A record without a user id is looked up under an empty id.
  const QString id = QString::fromUtf8(frame->userId ? frame->userId : "");
  if (!self->m_targets.hasRemote(id)) {
    if (!self->m_assistantMode) qDebug() << "not contains" << id;
    return;
  }
  self->m_targets.deliverRemote(id, [&] { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRILive::onAudioMicCallback(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRILive* self = s_instance;
  // Besides an open microphone, the frame needs at least one channel to be passed on.
  if (!self || !frame || frame->channels <= 0 || !self->m_state.micOpen()) return;
  self->m_mic.deliver(*self, std::move(frame));
}

void KVRILive::onAudioSpkCallback(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRILive* self = s_instance;
  // Playback depends on being in a room, not on the microphone's mute flag.
  if (!self || !frame || frame->channels <= 0 || !self->m_state.inRoom) return;
  self->m_speaker.deliver(*self, std::move(frame));
}

void KVRILive::onStatusNotify(KVRILiveNotify kind, char* text, int length) {
  // The length only tells whether there is a text; the text itself is read up to its NUL.
  const QString id = text && length > 0 ? QString::fromUtf8(text) : QString();
  // The text belongs to this function. It is freed right after the copy, so the return below leaks
  // nothing.
  std::free(text);
  QPointer<KVRILive> self(s_instance.load());
  if (!self) return;
  // Holds copies of the kind and id because it may run later from the event queue; the provider
  // may be deleted by then, so it is tested again inside.
  auto emitIt = [self, kind, id] {
    if (!self) return;
    switch (kind) {
      case KVRILiveNotify_Joined:
        emit self->joined();
        break;
      case KVRILiveNotify_Left:
        emit self->leavingChannel();
        break;
      case KVRILiveNotify_CameraOn:
        emit self->mediaStatus(id, MediaType_Camera, true);
        break;
      case KVRILiveNotify_CameraOff:
        emit self->mediaStatus(id, MediaType_Camera, false);
        break;
      case KVRILiveNotify_AudioOn:
        emit self->mediaStatus(id, MediaType_Audio, true);
        break;
      case KVRILiveNotify_AudioOff:
        emit self->mediaStatus(id, MediaType_Audio, false);
        break;
      case KVRILiveNotify_ForceOffline:
        emit self->offline(QString());
        break;
      // Other kinds are dropped without a signal.
      default:
        break;
    }
  };
  // The kit's room events come on the main thread; anything else is brought there.
  if (QThread::currentThread() == self->thread())
    emitIt();
  else
    QMetaObject::invokeMethod(self, emitIt, Qt::QueuedConnection);
}
