/*
 * Puts the shared TRTC cloud behind plain function pointers. trtcInit registers the object for
 * events, audio and logs, enterRoom joins a room, and the picture delegates are added by
 * setupLocalRender and, for a remote user, by onUserVideoAvailable. Events leave through send as a
 * kind with two texts, while video and audio frames are copied into KVRFrame records for one of
 * four frame functions. Callbacks arrive on several threads, so the function pointers are atomics.
 */
#include "KVRTRtcProxy.h"

#include <cstdlib>
#include <cstring>

#include <QString>

#include "KVRFrame.h"
#include "TSpdlog.h"
#include "LogMask.h"

using namespace trtc;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

// Gives the receiver its own copy, because the kit's buffer is only lent for the length of the
// callback. Null data, zero length or a failed allocation yields nullptr, and the callers then
// drop that frame.
KVRFrame* copyRecord(const uint8_t* data, uint32_t length) {
  if (!data || length == 0) return nullptr;
  KVRFrame* record = kvrFrameAlloc();
  if (!record) return nullptr;
  record->data = static_cast<uint8_t*>(std::malloc(length));
  if (!record->data) {
    kvrFrameFree(record);
    return nullptr;
  }
  std::memcpy(record->data, data, length);
  record->dataLength = int32_t(length);
  return record;
}
}  // namespace

KVRTRtcProxy::KVRTRtcProxy() = default;

KVRTRtcProxy::~KVRTRtcProxy() = default;

// Uses malloc because send releases undelivered texts with free. The extra byte holds the
// terminator, so "abc" takes 4 bytes. Returns nullptr when memory runs out.
char* KVRTRtcProxy::convertNSStringToChar(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

TRTCCloud* KVRTRtcProxy::cloud() const { return TRTCCloud::sharedInstance(); }

void KVRTRtcProxy::trtcInit(const std::string& logDir) {
  TRTCCloud::setLogLevel(TRTCLogLevelWarn);
  TRTCCloud::setLogCompressEnabled(false);
  TRTCCloud::setLogDirPath(logDir);
  TRTCCloud::setLogDelegate(this);
  TRTCCloud* c = cloud();
  c->setDelegate(this);
  rtcVideoEncParam = TRTCVideoEncParam();
  rtcVideoEncParam.videoResolution = TRTCVideoResolution_480_360;
  rtcVideoEncParam.videoFps = 15;
  // 400 kbit/s spread over 15 frames leaves about 27 kbit for each picture.
  rtcVideoEncParam.videoBitrate = 400;
  rtcVideoEncParam.enableAdjustRes = true;
  c->setVideoEncoderParam(rtcVideoEncParam);
  rtcNetworkQosParam = TRTCNetworkQosParam();
  rtcNetworkQosParam.preference = TRTCVideoQosPreferenceSmooth;
  c->setNetworkQosParam(rtcNetworkQosParam);
  c->setLocalViewMirror(false);
  c->setAudioFrameDelegate(this);
  c->enableAudioVolumeEvaluation(300);
}

void KVRTRtcProxy::trtcDestroy() {
  // The engine's threads end here, so no frame delegate call outlives the adapter.
  TRTCCloud::destroySharedIntance();
  TRTCCloud::setLogDelegate(nullptr);
}

void KVRTRtcProxy::enterRoom(const std::string& uid, const std::string& sig, int roomid, uint32_t sdkAppId) {
  // Starting from fresh parameters keeps values of an earlier room out of this one.
  rtcParam = TRTCParams();
  rtcParam.sdkAppId = sdkAppId;
  rtcParam.userId = uid;
  rtcParam.userSig = sig;
  rtcParam.roomId = uint32_t(roomid);
  cloud()->enterRoom(rtcParam, TRTCAppSceneVideoCall);
}

void KVRTRtcProxy::setupLocalRender() {
  // Local pictures then reach onRenderVideoFrame with an empty user id, which is how they are told
  // from remote ones.
  cloud()->setLocalVideoRenderDelegate(this, TRTCVideoPixelFormat_I420, TRTCVideoBufferType_NSData);
}

void KVRTRtcProxy::playBGM(const std::string& path) {
  // The callbacks hold a bare this, so the proxy must outlive the playback. They feed
  // getProgressMS and getDurationMS, which return to 0 when the track completes.
  cloud()->playBGM(
      path, [](int) {},
      [this](long progressMS, long durationMS) {
        m_progressMS = progressMS;
        m_durationMS = durationMS;
      },
      [this](int) {
        m_progressMS = 0;
        m_durationMS = 0;
      });
}

void KVRTRtcProxy::send(unsigned long kind, char* text1, char* text2) {
  // Loading the pointer once makes the test and the call use the same function, even if the setter
  // runs in between. Without a receiver nobody else would free the texts; free accepts the null
  // ones.
  if (const CallBackFun fun = m_callBackFun.load()) {
    fun(kind, reinterpret_cast<unsigned long>(text1), reinterpret_cast<unsigned long>(text2));
    return;
  }
  std::free(text1);
  std::free(text2);
}

void KVRTRtcProxy::onEnterRoom(long result) {
  // Only a positive result counts as entered. A failure is logged but not sent to the receiver.
  if (result > 0) {
    log()->avInfo(QStringLiteral("TRtc 进入房间成功"));
    send(KVRTRtcEntered, nullptr, nullptr);
  } else {
    log()->avError(QStringLiteral("TRtc 进入房间失败:") + QString::number(result));
  }
}

void KVRTRtcProxy::onExitRoom(int) { send(KVRTRtcExited, nullptr, nullptr); }

void KVRTRtcProxy::onError(int errCode, const std::string& errMsg, void*) {
  log()->avError(QStringLiteral("TRtc 错误 errorCode:%1 errorInfo:%2").arg(errCode).arg(kvr::clipForLog(QString::fromStdString(errMsg))));
  if (errCode == ERR_ROOM_ENTER_FAIL) cloud()->exitRoom();
}

void KVRTRtcProxy::onUserVideoAvailable(const std::string& userId, bool available) {
  if (available) {
    log()->avInfo(QStringLiteral("TRtc 设置自定义远端视频回调"));
    // The render delegate is set before the view starts, so the first pictures already have a
    // destination. The view itself is null because drawing is left to the receiver of the frames.
    cloud()->setRemoteVideoRenderDelegate(userId, this, TRTCVideoPixelFormat_I420, TRTCVideoBufferType_NSData);
    cloud()->startRemoteView(userId, nullptr);
    send(KVRTRtcVideoOn, convertNSStringToChar(userId), nullptr);
  } else {
    cloud()->stopRemoteView(userId);
    send(KVRTRtcVideoOff, convertNSStringToChar(userId), nullptr);
  }
}

void KVRTRtcProxy::onUserVoiceVolume(const std::vector<TRTCVolumeInfo>& userVolumes, uint32_t) {
  for (const TRTCVolumeInfo& v : userVolumes) {
    if (v.userId.empty()) continue;
    send(KVRTRtcVolume, convertNSStringToChar(v.userId), convertNSStringToChar(std::to_string(v.volume)));
  }
}

void KVRTRtcProxy::onStatistics(const TRTCStatistics& statistics) {
  send(KVRTRtcStats, nullptr, convertNSStringToChar(std::to_string(statistics.rtt)));
}

void KVRTRtcProxy::onRenderVideoFrame(const TRTCVideoFrame& frame, const std::string& userId, TRTCVideoStreamType) {
  // Drops implausible sizes before anything is copied; 10000 itself still passes.
  if (frame.width > 10000 || frame.height > 10000) return;
  const FrameFun fun = userId.empty() ? m_localFun.load() : m_remoteFun.load();
  if (!fun) return;
  KVRFrame* record = copyRecord(frame.data, frame.length);
  if (!record) return;
  record->width = int32_t(frame.width);
  record->height = int32_t(frame.height);
  record->colorFormat = 0;
  if (!userId.empty()) record->userId = convertNSStringToChar(userId);
  fun(record);
}

void KVRTRtcProxy::onCapturedAudioFrame(const TRTCAudioFrame& frame) {
  const FrameFun fun = m_micFun.load();
  if (!fun || frame.channels == 0) return;
  KVRFrame* record = copyRecord(frame.data, frame.length);
  if (!record) return;
  record->sampleRate = int32_t(frame.sampleRate);
  record->channels = int32_t(frame.channels);
  // Samples take two bytes: 1920 bytes of stereo give 1920 / 2 / 2 = 480 per channel. The check
  // for zero channels above keeps this division valid.
  record->samplesPerChannel = int32_t(frame.length / 2 / frame.channels);
  fun(record);
}

void KVRTRtcProxy::onMixedPlayAudioFrame(const TRTCAudioFrame& frame) {
  const FrameFun fun = m_spkFun.load();
  if (!fun || frame.channels == 0) return;
  KVRFrame* record = copyRecord(frame.data, frame.length);
  if (!record) return;
  record->sampleRate = int32_t(frame.sampleRate);
  record->channels = int32_t(frame.channels);
  record->samplesPerChannel = int32_t(frame.length / 2 / frame.channels);
  fun(record);
}

void KVRTRtcProxy::onLog(const std::string&, TRTCLogLevel, const std::string&) {}
