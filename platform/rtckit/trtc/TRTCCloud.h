#pragma once

// The TRTC-shaped layer over the shared real-time engine: the shared cloud object, its
// parameter records and its delegates, as the TRTC provider uses them.
//
// What this platform does differently:
// - Rooms are rooms of the local room server (TRTCCloudConfig::roomServer, set before the first
//   room entry); the SDK application id must be non-zero, the user signature non-empty.
// - A room entry the room server refuses, or one that finds no room server within
//   TRTCCloudConfig::enterTimeoutMs, is reported as onError(-3301) and onEnterRoom(-3301).
// - Remote audio plays as soon as a user publishes; remote pictures are delivered once
//   startRemoteView asked for that user and a render delegate is set for him.
// - Delegate methods and BGM notifications run on the thread that made the shared instance;
//   render and audio frame delegates on engine threads, data lent for the call.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trtc {

enum TRTCAppScene { TRTCAppSceneVideoCall = 0, TRTCAppSceneLIVE = 1 };
enum TRTCVideoPixelFormat { TRTCVideoPixelFormat_Unknown = 0, TRTCVideoPixelFormat_I420 = 1 };
enum TRTCVideoBufferType { TRTCVideoBufferType_Unknown = 0, TRTCVideoBufferType_PixelBuffer = 1,
                           TRTCVideoBufferType_NSData = 2 };
enum TRTCVideoStreamType { TRTCVideoStreamTypeBig = 0, TRTCVideoStreamTypeSmall = 1, TRTCVideoStreamTypeSub = 2 };
enum TRTCVideoResolution { TRTCVideoResolution_320_240 = 56, TRTCVideoResolution_480_360 = 60,
                           TRTCVideoResolution_640_480 = 62 };
enum TRTCVideoQosPreference { TRTCVideoQosPreferenceSmooth = 1, TRTCVideoQosPreferenceClear = 2 };
enum TRTCLogLevel { TRTCLogLevelVerbose = 0, TRTCLogLevelDebug = 1, TRTCLogLevelInfo = 2, TRTCLogLevelWarn = 3,
                    TRTCLogLevelError = 4, TRTCLogLevelNone = 6 };
enum TRTCErrorCode { ERR_ROOM_ENTER_FAIL = -3301 };

struct TRTCParams {
  uint32_t sdkAppId = 0;
  std::string userId;
  std::string userSig;
  uint32_t roomId = 0;
};

struct TRTCVideoEncParam {
  TRTCVideoResolution videoResolution = TRTCVideoResolution_640_480;
  int videoFps = 15;
  int videoBitrate = 500;  // kbit/s
  bool enableAdjustRes = false;
};

struct TRTCNetworkQosParam {
  TRTCVideoQosPreference preference = TRTCVideoQosPreferenceClear;
};

// A picture: I420 packed without padding (Y, then U, then V).
struct TRTCVideoFrame {
  TRTCVideoPixelFormat pixelFormat = TRTCVideoPixelFormat_I420;
  TRTCVideoBufferType bufferType = TRTCVideoBufferType_NSData;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t timestamp = 0;
  int rotation = 0;
};

// Interleaved signed 16-bit PCM.
struct TRTCAudioFrame {
  const uint8_t* data = nullptr;
  uint32_t length = 0;  // bytes
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint64_t timestamp = 0;
};

struct TRTCVolumeInfo {
  std::string userId;  // empty: the local user
  uint32_t volume = 0;  // 0-100
};

struct TRTCStatistics {
  uint32_t rtt = 0;  // ms
  uint32_t upLoss = 0;
  uint32_t downLoss = 0;
};

class TRTCCloudDelegate {
 public:
  virtual ~TRTCCloudDelegate() = default;
  virtual void onEnterRoom(long result) {}  // > 0: ms it took; < 0: an error code
  virtual void onExitRoom(int reason) {}
  virtual void onError(int errCode, const std::string& errMsg, void* extInfo) {}
  virtual void onUserVideoAvailable(const std::string& userId, bool available) {}
  virtual void onUserVoiceVolume(const std::vector<TRTCVolumeInfo>& userVolumes, uint32_t totalVolume) {}
  virtual void onStatistics(const TRTCStatistics& statistics) {}
};

class TRTCVideoRenderDelegate {
 public:
  virtual ~TRTCVideoRenderDelegate() = default;
  // userId empty: the local preview.
  virtual void onRenderVideoFrame(const TRTCVideoFrame& frame, const std::string& userId,
                                  TRTCVideoStreamType streamType) = 0;
};

class TRTCAudioFrameDelegate {
 public:
  virtual ~TRTCAudioFrameDelegate() = default;
  virtual void onCapturedAudioFrame(const TRTCAudioFrame& frame) = 0;
  virtual void onMixedPlayAudioFrame(const TRTCAudioFrame& frame) = 0;
};

class TRTCLogDelegate {
 public:
  virtual ~TRTCLogDelegate() = default;
  virtual void onLog(const std::string& log, TRTCLogLevel level, const std::string& module) = 0;
};

// Settings given before the shared instance is made.
struct TRTCCloudConfig {
  std::string roomServer;  // ws://host:port of the room server
  std::function<void(bool warning, const std::string& line)> logSink;
  int enterTimeoutMs = 30000;
  // Tests only: generated picture and tone in place of the devices (see the other kits).
  bool testSources = false;
  int testToneHz = 1000;
  int testTag = 1;
};

using TRTCBGMBegin = std::function<void(int errCode)>;
using TRTCBGMProgress = std::function<void(long progressMS, long durationMS)>;
using TRTCBGMComplete = std::function<void(int errCode)>;

class TRTCCloud {
 public:
  static void setCloudConfig(const TRTCCloudConfig& config);
  static TRTCCloud* sharedInstance();
  // Leaves the room and ends the engine's threads before it returns.
  static void destroySharedIntance();
  static std::string getSDKVersion();
  static void setLogLevel(TRTCLogLevel level);
  static void setLogCompressEnabled(bool enabled);
  static void setLogDirPath(const std::string& path);
  static void setLogDelegate(TRTCLogDelegate* delegate);

  virtual ~TRTCCloud() = default;
  virtual void setDelegate(TRTCCloudDelegate* delegate) = 0;
  virtual void enterRoom(const TRTCParams& params, TRTCAppScene scene) = 0;
  virtual void exitRoom() = 0;

  virtual void setVideoEncoderParam(const TRTCVideoEncParam& param) = 0;
  virtual void setNetworkQosParam(const TRTCNetworkQosParam& param) = 0;
  virtual void setLocalViewMirror(bool mirror) = 0;
  virtual void setAudioFrameDelegate(TRTCAudioFrameDelegate* delegate) = 0;
  virtual void enableAudioVolumeEvaluation(uint32_t intervalMs) = 0;
  virtual int setLocalVideoRenderDelegate(TRTCVideoRenderDelegate* delegate, TRTCVideoPixelFormat pixelFormat,
                                          TRTCVideoBufferType bufferType) = 0;
  virtual int setRemoteVideoRenderDelegate(const std::string& userId, TRTCVideoRenderDelegate* delegate,
                                           TRTCVideoPixelFormat pixelFormat, TRTCVideoBufferType bufferType) = 0;
  virtual void startRemoteView(const std::string& userId, void* view) = 0;
  virtual void stopRemoteView(const std::string& userId) = 0;

  virtual void startLocalPreview(void* view) = 0;
  virtual void stopLocalPreview() = 0;
  virtual void muteLocalVideo(bool mute) = 0;
  virtual void startLocalAudio() = 0;
  virtual void stopLocalAudio() = 0;
  virtual void muteLocalAudio(bool mute) = 0;
  virtual void muteAllRemoteAudio(bool mute) = 0;

  virtual int setCurrentCameraDevice(const std::string& deviceId) = 0;
  virtual int setCurrentMicDevice(const std::string& deviceId) = 0;
  virtual int setCurrentSpeakerDevice(const std::string& deviceId) = 0;
  virtual void setCurrentSpeakerDeviceVolume(uint32_t volume) = 0;  // 0-100

  virtual void playBGM(const std::string& path, TRTCBGMBegin beginNotify, TRTCBGMProgress progressNotify,
                       TRTCBGMComplete completeNotify) = 0;
  virtual void stopBGM() = 0;
  virtual void pauseBGM() = 0;
  virtual void resumeBGM() = 0;
  // Empty path: the file playing now. ms, 0 while unknown.
  virtual uint32_t getBGMDuration(const std::string& path) = 0;
  virtual int setBGMPosition(uint32_t pos) = 0;
};

}  // namespace trtc
