/*
 * Drives one TRTC engine for room entry, device choice, local capture and background music, and
 * passes its raw video and audio on to the registered targets and receivers. The adapter is held
 * for the whole program in proxyHolder, and its static callbacks reach the object through
 * thisRefTRtc, so events and frames go to the instance built last. init() has to succeed first;
 * until then calls that need the engine return early. The callbacks own the records and texts they
 * are given and free them even when no instance exists.
 */
#include "KVRTRtc.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QQuickItem>
#include <QQuickPaintedItem>

#include "Deployment.h"
#include "DirHelper.h"
#include "FormatConvert.h"
#include "KVRFrame.h"
#include "KVRTRtcProxy.h"
#include "TSpdlog.h"
#include "LogMask.h"

using namespace trtc;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

KVRTRtc* thisRefTRtc = nullptr;
// Outlives release(), which shuts the engine down but keeps the adapter object; the next init()
// replaces it.
std::unique_ptr<KVRTRtcProxy> proxyHolder;

// The deployment's SDK application id; 0 when missing or not a number.
uint32_t sdkAppId() {
  // Text such as "abc" or "-5" fails the conversion and gives 0, which init() treats as no
  // settings; "1400" gives 1400.
  bool ok = false;
  const uint id = Deployment::instance().value(QLatin1String(Deployment::kTrtcSdkAppId)).toUInt(&ok);
  return ok ? id : 0u;
}
}  // namespace

KVRTRtc::KVRTRtc(QObject* parent, CloudConfigSeam seam) : QObject(parent), m_seam(std::move(seam)) {
  thisRefTRtc = this;
}

KVRTRtc::~KVRTRtc() {
  release();
  // An older instance destroyed after a newer one was built must not cut the newer one off from
  // its callbacks.
  if (thisRefTRtc == this) thisRefTRtc = nullptr;
}

KVRTRtcProxy* KVRTRtc::proxy() { return proxyHolder.get(); }

// A second call does nothing while the engine is up. Without an application id no adapter is made
// and isInit() stays false.
void KVRTRtc::init() {
  if (m_state.initialised) return;
  if (sdkAppId() == 0) return;  // no kit settings: no engine
  std::printf("TRTC %s\n", TRTCCloud::getSDKVersion().c_str());
  TRTCCloudConfig config;
  config.roomServer = Deployment::instance().value(QLatin1String(Deployment::kRtcServerUrl)).toStdString();
  config.logSink = [](bool warning, const std::string& line) {
    const QString text = kvr::clipForLog(QString::fromStdString(line));
    warning ? log()->avWarn(text) : log()->avInfo(text);
  };
  // Runs after the deployment's values are filled in, so it can override them, and before the
  // configuration is handed to the kit.
  if (m_seam) m_seam(config);
  TRTCCloud::setCloudConfig(config);

  proxyHolder = std::make_unique<KVRTRtcProxy>();
  proxyHolder->trtcInit(DirHelper::getInstance()->logPathWithTRtc().toStdString());
  proxyHolder->setCallBackFun(&KVRTRtc::onEvent);
  proxyHolder->setLocalFun(&KVRTRtc::onLocalVideo);
  proxyHolder->setRemoteFun(&KVRTRtc::onRemoteVideo);
  proxyHolder->setMicFun(&KVRTRtc::onMicAudio);
  proxyHolder->setSpkFun(&KVRTRtc::onSpeakerAudio);
  log()->avInfo(QStringLiteral("TRtc 初始化完成"));
  // Set last, because the other methods use proxyHolder without a null check once this is true.
  m_state.initialised = true;
}

void KVRTRtc::release() {
  if (!m_state.initialised) return;
  if (proxyHolder) proxyHolder->trtcDestroy();
  log()->avInfo(QStringLiteral("TRtc 析构完成"));
  m_state.initialised = false;
}

bool KVRTRtc::isInit() { return m_state.initialised; }

void KVRTRtc::enterRoom(QString uid, QString sig, int roomid) {
  if (!m_state.initialised) return;
  // Set with the request, not on the joined event, so onSpeakerAudio lets frames through from this
  // moment on.
  m_state.inRoom = true;
  proxyHolder->enterRoom(uid.toStdString(), sig.toStdString(), roomid, sdkAppId());
  m_state.localAudioMuted = false;
}

void KVRTRtc::exitRoom() {
  // A second exit, or one without an entry, does not reach the kit.
  if (!m_state.initialised || !m_state.inRoom) return;
  proxyHolder->cloud()->exitRoom();
  m_state.inRoom = false;
}

bool KVRTRtc::setCameraDrive(QString uuid) {
  if (!m_state.initialised) return false;
  log()->avInfo(QStringLiteral("TRtc 设置摄像头"));
  proxyHolder->cloud()->setCurrentCameraDevice(uuid.toStdString());
  return true;
}

bool KVRTRtc::setMicDrive(QString uuid) {
  if (!m_state.initialised) return false;
  log()->avInfo(QStringLiteral("TRtc 设置麦克风 %1").arg(uuid));
  proxyHolder->cloud()->setCurrentMicDevice(uuid.toStdString());
  return true;
}

bool KVRTRtc::setPlayerDrive(QString uuid) {
  if (!m_state.initialised) return false;
  log()->avInfo(QStringLiteral("TRtc 设置扬声器 %1").arg(uuid));
  proxyHolder->cloud()->setCurrentSpeakerDevice(uuid.toStdString());
  return true;
}

void KVRTRtc::setupLocalVideo(QQuickItem* view, QString) {
  if (!m_state.initialised) return;
  // A rejected target is only logged; the local render callback is set up all the same.
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("TRtc 本地视频目标类型错误"));
  log()->avInfo(QStringLiteral("TRtc 设置自定义本地视频回调"));
  proxyHolder->setupLocalRender();
}

void KVRTRtc::setupLocalVideo(QQuickPaintedItem* view, int) {
  if (!m_state.initialised) return;
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("TRtc 本地视频目标类型错误"));
  log()->avInfo(QStringLiteral("TRtc 设置自定义本地视频回调"));
  proxyHolder->setupLocalRender();
}

void KVRTRtc::setupRemoteVideo(QString id, QQuickItem* view, QString) {
  if (!m_state.initialised) return;
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("TRtc 远端视频目标类型错误"));
}

void KVRTRtc::setupRemoteVideo(QString id, QQuickPaintedItem* view, int) {
  if (!m_state.initialised) return;
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("TRtc 远端视频目标类型错误"));
}

void KVRTRtc::enableLocalVideo(bool flag) {
  if (!m_state.initialised) return;
  TRTCCloud* cloud = proxyHolder->cloud();
  if (flag) {
    cloud->muteLocalVideo(false);
    // No window is given to the kit, since the registered items draw the picture from the raw
    // frames.
    cloud->startLocalPreview(nullptr);
    log()->avInfo(QStringLiteral("TRtc 启动本地视频采集"));
  } else {
    cloud->muteLocalVideo(true);
    cloud->stopLocalPreview();
    log()->avInfo(QStringLiteral("TRtc 停止本地视频采集"));
  }
}

void KVRTRtc::enableLocalAudio(bool flag) {
  if (!m_state.initialised) return;
  TRTCCloud* cloud = proxyHolder->cloud();
  if (flag) {
    cloud->startLocalAudio();
    cloud->muteLocalAudio(false);
    log()->avInfo(QStringLiteral("TRtc 启动本地音频采集"));
    m_state.localAudioMuted = false;
  } else {
    // Switching off only mutes and does not stop the capture. localAudioMuted records this for the
    // microphone check in onMicAudio.
    cloud->muteLocalAudio(true);
    log()->avInfo(QStringLiteral("TRtc 静音本地音频采集"));
    m_state.localAudioMuted = true;
  }
}

void KVRTRtc::muteAllRemoteAudioStreams(bool flag) {
  if (m_state.initialised) proxyHolder->cloud()->muteAllRemoteAudio(flag);
}

void KVRTRtc::setMediaVolume(int value) {
  // Clamped before the cast: 130 becomes 100 and -5 becomes 0, where the bare cast would turn -5
  // into a huge unsigned number.
  if (m_state.initialised) proxyHolder->cloud()->setCurrentSpeakerDeviceVolume(uint32_t(qBound(0, value, 100)));
}

int KVRTRtc::playMedia(QString path) {
  if (!m_state.initialised) return 0;
  proxyHolder->playBGM(path.toStdString());
  // Whole seconds, rounded down: 95500 ms gives 95. A clip shorter than a second gives 0, the same
  // as an engine that is not initialised.
  return int(proxyHolder->cloud()->getBGMDuration(std::string()) / 1000);
}

bool KVRTRtc::resumeMedia() {
  if (!m_state.initialised) return false;
  proxyHolder->cloud()->resumeBGM();
  return true;
}

bool KVRTRtc::pauseMedia() {
  if (!m_state.initialised) return false;
  proxyHolder->cloud()->pauseBGM();
  return true;
}

void KVRTRtc::stopMedia() {
  if (m_state.initialised) proxyHolder->cloud()->stopBGM();
}

void KVRTRtc::seekMedia(int ms_pos) {
  // Negative positions start at 0, as the unsigned cast would otherwise wrap them to a very late
  // position.
  if (m_state.initialised) proxyHolder->cloud()->setBGMPosition(uint32_t(qMax(0, ms_pos)));
}

QStringList KVRTRtc::getCurrentPos() {
  if (!m_state.initialised) return {};
  // Duration comes first, then progress, both in whole seconds: 95500 and 12999 ms give "95" and
  // "12". Before init() the list is empty, so callers must check its size before indexing.
  return {QString::number(proxyHolder->getDurationMS() / 1000), QString::number(proxyHolder->getProgressMS() / 1000)};
}

void KVRTRtc::test() {}

void KVRTRtc::SetMicCallback(AudioReceiver receiver) { m_mic.setReceiver(receiver); }

void KVRTRtc::SetSpeakerCallback(AudioReceiver receiver) { m_speaker.setReceiver(receiver); }

void KVRTRtc::onEvent(unsigned long kind, unsigned long text1, unsigned long text2) {
  char* first = reinterpret_cast<char*>(text1);
  char* second = reinterpret_cast<char*>(text2);
  if (thisRefTRtc)
    thisRefTRtc->handleEvent(kind, first ? QString::fromUtf8(first) : QString(),
                             second ? QString::fromUtf8(second) : QString());
  // Freed whether or not an instance handled the event. handleEvent worked on QString copies, and
  // free accepts null.
  std::free(first);
  std::free(second);
}

// Kinds 4 and 5 share one signal and differ only in its flag. Number texts that cannot be parsed
// count as 0, and unknown kinds are ignored.
void KVRTRtc::handleEvent(unsigned long kind, const QString& text1, const QString& text2) {
  switch (kind) {
    case 0: emit joined(); break;
    case 1: emit leavingChannel(); break;
    case 2: emit volumeChanged(text1, text2.toInt()); break;
    case 3: emit rtcStats(text2.toInt()); break;
    case 4: emit userVideoAvailable(text1, true); break;
    case 5: emit userVideoAvailable(text1, false); break;
    default: break;
  }
}

void KVRTRtc::onLocalVideo(void* record) {
  // Ownership is taken before any check, so each early return below frees the record.
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRTRtc* self = thisRefTRtc;
  if (!self || !frame) return;
  // The conversion is passed as a function that refers to the local frame, so it may only run
  // during this call.
  self->m_targets.deliverLocal([&]() -> AVFrame* { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRTRtc::onRemoteVideo(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRTRtc* self = thisRefTRtc;
  // The user id selects the target, so a frame without one cannot be delivered.
  if (!self || !frame || !frame->userId) return;
  self->m_targets.deliverRemote(QString::fromUtf8(frame->userId),
                                [&]() -> AVFrame* { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRTRtc::onMicAudio(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRTRtc* self = thisRefTRtc;
  if (!self || !frame || frame->channels <= 0 || !self->m_state.micOpen()) return;
  // Moving the frame hands its ownership to the audio hand-off, so it must not be used here
  // afterwards.
  self->m_mic.deliver(*self, std::move(frame));
}

void KVRTRtc::onSpeakerAudio(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRTRtc* self = thisRefTRtc;
  // Depends on being in the room and not on the microphone, so muting oneself does not stop the
  // sound of the others from being delivered.
  if (!self || !frame || frame->channels <= 0 || !self->m_state.inRoom) return;
  self->m_speaker.deliver(*self, std::move(frame));
}
