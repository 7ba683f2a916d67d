/*
 * Drives the Agora kit through one adapter and turns its callbacks into Qt signals, video frames
 * for the views and audio for the recorder. init must succeed before the room, device and media
 * calls have any effect; video targets and audio receivers can be set earlier. enterRoom and
 * exitRoom switch the room flag, which gates incoming audio and the video timers. The kit's static
 * callbacks find the object through thisRefAgora and take over the record or texts they are given.
 * A remote user's video is also reported gone when no frame has arrived for a second.
 */
#include "KVRAgora.h"

#include <cstdlib>

#include <QDate>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QTimer>

#include "Deployment.h"
#include "DirHelper.h"
#include "FormatConvert.h"
#include "KVRAgoraProxy.h"
#include "KVRFrame.h"
#include "TSpdlog.h"
#include "LogMask.h"

using namespace agora::rtc;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

// The kit callbacks are plain functions without a context argument, so this pointer tells them
// which object to serve: the one constructed last.
KVRAgora* thisRefAgora = nullptr;
std::unique_ptr<KVRAgoraProxy> agoraProxy;

struct AgoraFrameFree {
  void operator()(KVRAgoraFrame* f) const { kvrAgoraFrameFree(f); }
};
}  // namespace

KVRAgora::KVRAgora(QObject* parent, EngineConfigSeam seam) : QObject(parent), m_seam(std::move(seam)) {
  thisRefAgora = this;
  // onRemoteVideo emits this signal on a kit thread. The automatic connection then queues the slot
  // to this object's thread, where its timers have to be started.
  connect(this, &KVRAgora::sgCloseVideoTimer, this, &KVRAgora::setCloseVideoTimer);
}

KVRAgora::~KVRAgora() {
  release();
  // Cleared only if it still points here, so destroying an older object does not cut a newer one
  // off from the callbacks.
  if (thisRefAgora == this) thisRefAgora = nullptr;
}

KVRAgoraProxy* KVRAgora::proxy() { return agoraProxy.get(); }

void KVRAgora::init() {
  if (m_state.initialised) return;
  const QString appId = Deployment::instance().value(QLatin1String(Deployment::kAgoraAppId));
  AgoraEngineConfig config;
  config.roomServer = Deployment::instance().value(QLatin1String(Deployment::kRtcServerUrl)).toStdString();
  config.logSink = [](bool warning, const std::string& line) {
    const QString text = kvr::clipForLog(QString::fromStdString(line));
    warning ? log()->avWarn(text) : log()->avInfo(text);
  };
  // Runs after the defaults are filled in, so the seam can replace any of them, including the
  // server and the log sink.
  if (m_seam) m_seam(config);
  AgoraRtcEngineKit::setEngineConfig(config);

  agoraProxy.reset();  // the previous adapter, its engine already destroyed by release
  auto proxy = std::make_unique<KVRAgoraProxy>();
  // Leaving here drops the local adapter and keeps initialised false, so the guarded calls below
  // do nothing and init can be tried again.
  if (appId.isEmpty() || !proxy->agoraInit(appId.toStdString())) return;  // no kit settings: no engine
  proxy->setCallBackFun(&KVRAgora::onEvent);
  proxy->setLocalFun(&KVRAgora::onLocalVideo);
  proxy->setRemoteFun(&KVRAgora::onRemoteVideo);
  proxy->setMicFun(&KVRAgora::onMicAudio);
  proxy->setSpkFun(&KVRAgora::onSpeakerAudio);
  agoraProxy = std::move(proxy);
  log()->avInfo(QStringLiteral("Agora 初始化完成"));
  m_state.initialised = true;
}

void KVRAgora::release() {
  if (!m_state.initialised) return;
  // Only the engine goes here; the adapter object stays until the next init replaces it. The
  // methods therefore test initialised as well as the pointer.
  if (agoraProxy) agoraProxy->agoraDestroy();
  clearCloseVideoTimers();
  log()->avInfo(QStringLiteral("Agora 析构完成"));
  m_state.initialised = false;
}

bool KVRAgora::isInit() { return m_state.initialised; }

void KVRAgora::enterRoom(QString uid, QString sig, QString roomid) {
  if (!m_state.initialised || !agoraProxy) return;
  // Kept because event 2 joins again with the same three values.
  m_uid = uid;
  m_sig = sig;
  m_roomid = roomid;
  // Each join starts unmuted, so a mute from an earlier room does not hold back microphone audio
  // in this one.
  m_state.localAudioMuted = false;
  const QString logFile = DirHelper::getInstance()->logPathWithAgora() + QStringLiteral("/agora_") +
                          QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  // Channel ids are unsigned 32-bit: a signed reading turns the upper half into 0.
  bool ok = false;
  const uint numericUid = uid.toUInt(&ok);
  agoraProxy->enterRoom(ok ? numericUid : 0u, sig.toStdString(), roomid.toStdString(), logFile.toStdString());
  // Set at once, without waiting for the joined event, so audio arriving before that event is
  // already let through.
  m_state.inRoom = true;
}

void KVRAgora::exitRoom() {
  if (!m_state.initialised || !m_state.inRoom || !agoraProxy) return;
  agoraProxy->exitRoom();
  m_state.inRoom = false;
}

void KVRAgora::setCameraDrive(QString uuid) {
  if (!m_state.initialised || !agoraProxy) return;
  log()->avInfo(QStringLiteral("Agora 设置摄像头"));
  agoraProxy->agoraKit()->setDevice(AgoraMediaDeviceTypeVideoCapture, uuid.toStdString());
}

void KVRAgora::setMicDrive(QString uuid) {
  if (!m_state.initialised || !agoraProxy) return;
  log()->avInfo(QStringLiteral("Agora 设置麦克风 %1").arg(uuid));
  agoraProxy->agoraKit()->setDevice(AgoraMediaDeviceTypeAudioRecording, uuid.toStdString());
}

void KVRAgora::setPlayerDrive(QString uuid) {
  if (!m_state.initialised || !agoraProxy) return;
  log()->avInfo(QStringLiteral("Agora 设置扬声器 %1").arg(uuid));
  agoraProxy->agoraKit()->setDevice(AgoraMediaDeviceTypeAudioPlayout, uuid.toStdString());
}

void KVRAgora::setupLocalVideo(QQuickItem* view, QString) {
  // There is no check for an initialised engine here, so a view can be registered before init.
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("Agora 本地视频目标类型错误"));
}

void KVRAgora::setupLocalVideo(QQuickPaintedItem* view, int) {
  if (!m_targets.setLocal(view)) log()->avError(QStringLiteral("Agora 本地视频目标类型错误"));
}

void KVRAgora::setupRemoteVideo(QString id, QQuickItem* view, QString) {
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("Agora 远端视频目标类型错误"));
}

void KVRAgora::setupRemoteVideo(QString id, QQuickPaintedItem* view, int) {
  if (!m_targets.setRemote(id, view)) log()->avError(QStringLiteral("Agora 远端视频目标类型错误"));
}

void KVRAgora::enableLocalVideo(bool flag) {
  if (!m_state.initialised || !agoraProxy) return;
  agoraProxy->agoraKit()->enableLocalVideo(flag);
  log()->avInfo(flag ? QStringLiteral("Agora 启动本地视频采集") : QStringLiteral("Agora 停止本地视频采集"));
}

void KVRAgora::enableLocalAudio(bool flag) {
  if (!m_state.initialised || !agoraProxy) return;
  AgoraRtcEngineKit* kit = agoraProxy->agoraKit();
  if (flag) {
    kit->enableLocalAudio(true);
    kit->muteLocalAudioStream(false);
    m_state.localAudioMuted = false;
    log()->avInfo(QStringLiteral("Agora 启动本地音频采集"));
  } else {
    // Switching off mutes the stream but does not stop capture in the kit. Microphone records may
    // still arrive, and onMicAudio drops them because micOpen is then false.
    kit->muteLocalAudioStream(true);
    m_state.localAudioMuted = true;
    log()->avInfo(QStringLiteral("Agora 静音本地音频采集"));
  }
}

void KVRAgora::muteAllRemoteAudioStreams(bool flag) {
  if (!m_state.initialised || !agoraProxy) return;
  agoraProxy->agoraKit()->muteAllRemoteAudioStreams(flag);
}

void KVRAgora::setMediaVolume(int value) {
  if (!m_state.initialised || !agoraProxy) return;
  agoraProxy->agoraKit()->setDeviceVolume(AgoraMediaDeviceTypeAudioPlayout, value);
}

int KVRAgora::playMedia(QString path) {
  if (!m_state.initialised || !agoraProxy) return 0;
  AgoraRtcEngineKit* kit = agoraProxy->agoraKit();
  kit->startAudioMixing(path.toStdString(), false, false, 1);
  // Milliseconds become whole seconds, rounded down: 95500 gives 95. A result of 0 can also mean
  // that the engine is not initialised.
  return kit->getAudioMixingDuration() / 1000;
}

bool KVRAgora::resumeMedia() {
  if (!m_state.initialised || !agoraProxy) return false;
  agoraProxy->agoraKit()->resumeAudioMixing();
  return true;
}

bool KVRAgora::pauseMedia() {
  if (!m_state.initialised || !agoraProxy) return false;
  agoraProxy->agoraKit()->pauseAudioMixing();
  return true;
}

void KVRAgora::stopMedia() {
  if (!m_state.initialised || !agoraProxy) return;
  agoraProxy->agoraKit()->stopAudioMixing();
}

void KVRAgora::seekMedia(int ms_pos) {
  if (!m_state.initialised || !agoraProxy) return;
  agoraProxy->agoraKit()->setAudioMixingPosition(ms_pos);
}

QStringList KVRAgora::getCurrentPos() {
  if (!m_state.initialised || !agoraProxy) return {};
  AgoraRtcEngineKit* kit = agoraProxy->agoraKit();
  // Total length first, then the current position, both in whole seconds: 125000 and 4500 ms give
  // "125" and "4". Without an engine the list is empty, so check its size before indexing.
  return {QString::number(kit->getAudioMixingDuration() / 1000),
          QString::number(kit->getAudioMixingCurrentPosition() / 1000)};
}

void KVRAgora::SetMicCallback(AudioReceiver receiver) { m_mic.setReceiver(receiver); }

void KVRAgora::SetSpeakerCallback(AudioReceiver receiver) { m_speaker.setReceiver(receiver); }

void KVRAgora::setCloseVideoTimer(QString uid) {
  // A report queued before the leave must not arm a timer afterwards.
  if (!m_state.inRoom) return;
  emit userVideoAvailable(uid, true);
  // One timer per user is kept and reused; its object name carries the uid to onCloseVideoTimer.
  QTimer* timer = m_closeVideoTimers.value(uid);
  if (!timer) {
    timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setObjectName(uid);
    connect(timer, &QTimer::timeout, this, &KVRAgora::onCloseVideoTimer);
    m_closeVideoTimers.insert(uid, timer);
  }
  // Starting a running timer begins its second anew, so it fires only after frames stop: with
  // frames at 0, 400 and 800 ms it fires at about 1800 ms.
  timer->start(1000);
}

void KVRAgora::onCloseVideoTimer() {
  // The slot learns which user went quiet from the timer that fired; called directly, it has no
  // sender and does nothing.
  auto* timer = qobject_cast<QTimer*>(sender());
  if (!timer) return;
  timer->stop();
  emit userVideoAvailable(timer->objectName(), false);
}

void KVRAgora::clearCloseVideoTimers() {
  for (QTimer* timer : qAsConst(m_closeVideoTimers)) {
    timer->stop();
    // Cut off before deletion so that no timeout of an old room can still report a user's video as
    // gone.
    timer->disconnect(this);
    delete timer;
  }
  m_closeVideoTimers.clear();
}

// The two numbers carry pointers to C strings that this function owns. They are freed even when no
// object is there to handle the event, so handleEvent must copy what it wants to keep.
void KVRAgora::onEvent(unsigned long kind, unsigned long text1, unsigned long text2) {
  char* first = reinterpret_cast<char*>(text1);
  char* second = reinterpret_cast<char*>(text2);
  if (thisRefAgora) thisRefAgora->handleEvent(kind, first, second);
  std::free(first);
  std::free(second);
}

void KVRAgora::handleEvent(unsigned long kind, const char* text1, const char* text2) {
  // A missing text becomes an empty string, which the number conversions below read as 0.
  const QString first = text1 ? QString::fromUtf8(text1) : QString();
  const QString second = text2 ? QString::fromUtf8(text2) : QString();
  switch (kind) {
    case 0:
      m_state.inRoom = true;
      emit joined();
      break;
    case 1:
      m_state.inRoom = false;
      // Timers go before leavingChannel is emitted, so its receivers find none still pending.
      clearCloseVideoTimers();
      emit leavingChannel();
      break;
    case 2:
      // Joins again with the values of the last enterRoom, which also resets the mute flag.
      enterRoom(m_uid, m_sig, m_roomid);
      break;
    case 3:
      emit userVideoAvailable(first, true);
      break;
    case 4:
      emit userVideoAvailable(first, false);
      break;
    case 5:
      emit volumeChanged(first, second.toInt());
      break;
    case 6:
      emit rtcStats(static_cast<ushort>(second.toUInt()));
      break;
    case 7:
      emit remoteAudioStats(second.toInt());
      break;
    default:
      break;
  }
}

void KVRAgora::onLocalVideo(void* record) {
  // Takes ownership before any check, so the record is freed on each early return as well.
  std::unique_ptr<KVRAgoraFrame, AgoraFrameFree> frame(static_cast<KVRAgoraFrame*>(record));
  KVRAgora* self = thisRefAgora;
  if (!self || !frame) return;
  // The lambda borrows the frame, which is freed when this function returns, so the conversion has
  // to happen during the call.
  self->m_targets.deliverLocal([&]() -> AVFrame* { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRAgora::onRemoteVideo(void* record) {
  std::unique_ptr<KVRAgoraFrame, AgoraFrameFree> frame(static_cast<KVRAgoraFrame*>(record));
  KVRAgora* self = thisRefAgora;
  if (!self || !frame) return;
  // The unsigned cast keeps ids in the upper half positive, so 4000000000 gives the key
  // "4000000000" and can match the id text given to setupRemoteVideo.
  const QString key = QString::number(static_cast<uint32_t>(frame->uid));
  // Frames of users without a view are dropped before any conversion, and they neither announce
  // video nor start a timer.
  if (!self->m_targets.hasRemote(key)) return;
  // Told on the main thread, with the timer, so QML and direct receivers see one thread.
  if (self->m_state.inRoom) emit self->sgCloseVideoTimer(key);
  self->m_targets.deliverRemote(key, [&]() -> AVFrame* { return FormatConvert::convertToFrame(frame.get()); });
}

void KVRAgora::onMicAudio(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRAgora* self = thisRefAgora;
  // Needs both a joined room and an unmuted microphone. A channel count of zero or less is refused
  // before it reaches the resampler.
  if (!self || !frame || frame->channels <= 0 || !self->m_state.micOpen()) return;
  self->m_mic.deliver(*self, std::move(frame));
}

void KVRAgora::onSpeakerAudio(void* record) {
  KVRFramePtr frame(static_cast<KVRFrame*>(record));
  KVRAgora* self = thisRefAgora;
  // Only the room flag counts here: muting the local microphone does not stop the playback side
  // from being recorded.
  if (!self || !frame || frame->channels <= 0 || !self->m_state.inRoom) return;
  self->m_speaker.deliver(*self, std::move(frame));
}
