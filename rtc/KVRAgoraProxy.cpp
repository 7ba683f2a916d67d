/*
 * Turns what the kit reports into heap records and C strings and pushes them through the plain
 * function pointers set on the adapter. The frame observers read their pointer anew for each
 * frame, build a record and give it away with the call; the delegate methods pass their texts
 * through send(), which settles who frees them. agoraInit() has to succeed first, since entering
 * or leaving a room without an engine returns at once and sends no event. Joining and leaving are
 * reported from the kit's completion blocks, not when enterRoom() or exitRoom() returns.
 */
#include "KVRAgoraProxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "KVRFrame.h"
#include "TSpdlog.h"

using namespace agora::rtc;

namespace {
TSpdlog* log() { return TSpdlog::getInstance(); }

// The kit's I420 as the provider takes it: equal chroma strides of half the luma stride.
bool acceptable(const agora::media::VideoFrame& f) {
  // A luma stride of 640 needs both chroma strides to be 320. The division is an integer one, so
  // an odd stride of 641 also asks for 320.
  return f.uStride == f.vStride && f.uStride == f.yStride / 2 && f.width <= 10000 && f.height <= 10000;
}

KVRAgoraFrame* pictureRecord(const agora::media::VideoFrame& f) {
  KVRAgoraFrame* record = kvrAgoraFrameAlloc();
  if (!record) return nullptr;
  record->width = f.width;
  record->height = f.height;
  record->yStride = f.yStride;
  record->uStride = f.uStride;
  record->vStride = f.vStride;
  // Only the plane pointers are copied; the pixels stay in the kit's buffers. The receiver has to
  // finish with them before the observer call returns, even though it owns the record itself.
  record->yBuffer = static_cast<const uint8_t*>(f.yBuffer);
  record->uBuffer = static_cast<const uint8_t*>(f.uBuffer);
  record->vBuffer = static_cast<const uint8_t*>(f.vBuffer);
  return record;
}

KVRFrame* pcmRecord(const agora::media::AudioFrame& f) {
  // The samples are counted per channel: 160 samples of 2 bytes on 1 channel make 320 bytes, on 2
  // channels 640.
  const int bytes = f.samples * f.bytesPerSample * f.channels;
  if (!f.buffer || bytes <= 0) return nullptr;
  KVRFrame* record = kvrFrameAlloc();
  if (!record) return nullptr;
  record->data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!record->data) {
    kvrFrameFree(record);
    return nullptr;
  }
  // Unlike the pictures, sound is copied in full, so the record stays usable after the kit takes
  // its buffer back.
  std::memcpy(record->data, f.buffer, size_t(bytes));
  record->sampleRate = f.samplesPerSec;
  record->channels = f.channels;
  record->samplesPerChannel = f.samples;
  record->dataLength = bytes;
  return record;
}
}  // namespace

bool KVRAgoraVideoCallback::onCaptureVideoFrame(agora::media::VideoFrame& videoFrame) {
  // A refused layout returns false before anything is allocated. An accepted frame returns true
  // even when no receiver is set.
  if (!acceptable(videoFrame)) return false;
  // Read once into a local, so that the test and the call below use the same pointer.
  const auto fun = m_proxy->localFun();
  KVRAgoraFrame* record = pictureRecord(videoFrame);
  if (fun && record)
    fun(record);
  else
    kvrAgoraFrameFree(record);
  return true;
}

bool KVRAgoraVideoCallback::onRenderVideoFrame(unsigned int uid, agora::media::VideoFrame& videoFrame) {
  if (!acceptable(videoFrame)) return false;
  const auto fun = m_proxy->remoteFun();
  KVRAgoraFrame* record = pictureRecord(videoFrame);
  // For example 3000000000 is stored as -1294967296; a cast back to unsigned restores the id.
  if (record) record->uid = static_cast<int32_t>(uid);  // the bits of the unsigned id
  if (fun && record)
    fun(record);
  else
    kvrAgoraFrameFree(record);
  return true;
}

bool KVRAgoraAudioCallback::onRecordAudioFrame(agora::media::AudioFrame& audioFrame) {
  const auto fun = m_proxy->micFun();
  // Without a receiver the samples are not copied at all. The kit gets true in either case.
  KVRFrame* record = fun ? pcmRecord(audioFrame) : nullptr;
  if (record) fun(record);
  return true;
}

bool KVRAgoraAudioCallback::onPlaybackAudioFrame(agora::media::AudioFrame& audioFrame) {
  const auto fun = m_proxy->spkFun();
  KVRFrame* record = fun ? pcmRecord(audioFrame) : nullptr;
  if (record) fun(record);
  return true;
}

KVRAgoraProxy::KVRAgoraProxy() : m_videoCallback(this), m_audioCallback(this) {}

// The body runs before the members are destroyed, so both observers still exist while the engine
// shuts down.
KVRAgoraProxy::~KVRAgoraProxy() { agoraDestroy(); }

char* KVRAgoraProxy::convertNSStringToChar(const std::string& text) {
  // Allocated with malloc because send() and the receivers release it with free; the extra byte
  // holds the terminating NUL.
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

bool KVRAgoraProxy::agoraInit(const std::string& appId) {
  m_agoraKit = AgoraRtcEngineKit::sharedEngineWithAppId(appId, this);
  return m_agoraKit != nullptr;
}

void KVRAgoraProxy::agoraDestroy() {
  // Makes a second call harmless, as when the destructor follows an explicit agoraDestroy().
  if (!m_agoraKit) return;
  // The engine ends its threads here, so no observer call outlives the adapter.
  AgoraRtcEngineKit::destroy();
  m_agoraKit = nullptr;
}

void KVRAgoraProxy::enterRoom(unsigned int uid, const std::string& sig, const std::string& roomid,
                              const std::string& logpath) {
  if (!m_agoraKit) return;
  m_agoraKit->setLogFile(logpath);
  m_agoraKit->setLogFilter(AgoraLogFilterInfo);
  AgoraVideoEncoderConfiguration config;
  config.dimensions = AgoraVideoDimension320x240;
  config.frameRate = 15;
  config.bitrate = 0;
  // When bandwidth runs short, the encoder gives up picture quality before frame rate.
  config.degradationPreference = AgoraDegradationMaintainFramerate;
  m_agoraKit->setVideoEncoderConfiguration(config);
  // Asks for a volume report every 300 ms; these arrive in
  // reportAudioVolumeIndicationOfSpeakers().
  m_agoraKit->enableAudioVolumeIndication(300, 3, false);
  m_agoraKit->enableVideo();

  // Raw frames are reached only through the native engine's media interface. The observers are
  // registered before the join, so the first frames of the room already pass through them. If the
  // interface cannot be had, the join still goes ahead, without raw frames.
  auto* native = static_cast<IRtcEngine*>(m_agoraKit->getNativeHandle());
  agora::media::IMediaEngine* mediaEngine = nullptr;
  void* inter = nullptr;
  if (native && native->queryInterface(AGORA_IID_MEDIA_ENGINE, &inter) == 0 && inter) {
    mediaEngine = static_cast<agora::media::IMediaEngine*>(inter);
    mediaEngine->registerVideoFrameObserver(&m_videoCallback);
    mediaEngine->registerAudioFrameObserver(&m_audioCallback);
  }
  // At 16000 samples a second, 160 samples per call make 10 ms of mono sound for
  // onPlaybackAudioFrame().
  m_agoraKit->setPlaybackAudioFrameParametersWithSampleRate(16000, 1, AgoraAudioRawFrameOperationModeReadOnly, 160);
  m_agoraKit->joinChannelByToken(sig, roomid, std::string(), uid, [this](const std::string&, unsigned int, int) {
    log()->avInfo(QStringLiteral("Agora 进入房间成功"));
    send(KVRAgoraJoined, nullptr, nullptr);
  });
  // Gives back the interface obtained from queryInterface, once the registrations no longer need
  // it.
  if (mediaEngine) mediaEngine->release();
}

void KVRAgoraProxy::exitRoom() {
  if (!m_agoraKit) return;
  m_agoraKit->enableLocalVideo(false);
  m_agoraKit->leaveChannel([this](const AgoraChannelStats&) {
    log()->avInfo(QStringLiteral("Agora 退出房间成功"));
    send(KVRAgoraLeft, nullptr, nullptr);
  });
}

void KVRAgoraProxy::send(unsigned long kind, char* text1, char* text2) {
  // With a receiver set, ownership of both texts goes to it; otherwise they are freed below, so
  // callers never free what they pass. Either text may be null.
  if (m_callBackFun) {
    m_callBackFun(kind, reinterpret_cast<unsigned long>(text1), reinterpret_cast<unsigned long>(text2));
    return;
  }
  std::free(text1);
  std::free(text2);
}

void KVRAgoraProxy::didOccurError(AgoraRtcEngineKit*, int errorCode) {
  log()->avError(QStringLiteral("Agora 错误 errorCode:%1").arg(errorCode));
}

void KVRAgoraProxy::didOccurWarning(AgoraRtcEngineKit*, int warningCode) {
  log()->avWarn(QStringLiteral("Agora 警告 warningCode:%1").arg(warningCode));
}

void KVRAgoraProxy::remoteVideoStateChangedOfUid(AgoraRtcEngineKit*, unsigned int uid, int, int, int) {
  std::printf("uid: %u\n", uid);
}

void KVRAgoraProxy::remoteAudioStats(AgoraRtcEngineKit*, const AgoraRtcRemoteAudioStats& stats) {
  // The first text is null: the user the delay belongs to is not passed on.
  send(KVRAgoraRemoteAudioStats, nullptr, convertNSStringToChar(std::to_string(stats.networkTransportDelay)));
}

void KVRAgoraProxy::reportRtcStats(AgoraRtcEngineKit*, const AgoraChannelStats& stats) {
  send(KVRAgoraRtcStats, nullptr, convertNSStringToChar(std::to_string(stats.lastmileDelay)));
}

void KVRAgoraProxy::reportAudioVolumeIndicationOfSpeakers(AgoraRtcEngineKit*,
                                                          const std::vector<AgoraRtcAudioVolumeInfo>& speakers, int) {
  for (const AgoraRtcAudioVolumeInfo& speaker : speakers) {
    // Scales the kit's 0 to 255 to 0 to 100, rounding down: 128 becomes 12800 / 255 = 50.
    // Multiplying first matters, since 128 / 255 alone would be 0.
    const unsigned int volume = speaker.volume * 100 / 255;
    send(KVRAgoraVolume, convertNSStringToChar(std::to_string(speaker.uid)),
         convertNSStringToChar(std::to_string(volume)));
  }
}

void KVRAgoraProxy::connectionChangedToState(AgoraRtcEngineKit*, AgoraConnectionStateType state,
                                             AgoraConnectionChangedReason) {
  // Only the final failure is acted on; during other states, such as reconnecting, the kit is left
  // to carry on.
  if (state != AgoraConnectionStateFailed) return;
  log()->avError(QStringLiteral("Agora 断开网络连接，退出教室"));
  // The channel is left on the kit side only: QML is not told.
  if (m_agoraKit) m_agoraKit->leaveChannel(nullptr);
}
