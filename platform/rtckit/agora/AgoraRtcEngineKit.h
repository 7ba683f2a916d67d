#pragma once

// The Agora-shaped layer over the shared real-time engine: the engine object with its delegate,
// the native media engine with the raw frame observers, and the values the Agora provider uses.
//
// What this platform does differently:
// - Channels are rooms of the local room server (AgoraEngineConfig::roomServer, set before the
//   engine is made); the application id is checked for shape only (32 hex characters).
// - A user id is a 32-bit unsigned number; uid 0 at join: the layer picks a free one. A room
//   member who joined with an id that is not a number (another kit's client) is seen under
//   uidForUserAccount of that id.
// - The connection counts as failed (state 5) once the room server stays unreachable for
//   AgoraEngineConfig::failAfterMs; rejoining stops then.
// - Delegate methods and completions run on the thread that made the engine; frame observers
//   on engine threads, planes lent for the call.
// - The capture and playback formats of the audio observer and the volume interval count only
//   before the first channel, device or mixing call (the engine is built then).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace agora {
namespace rtc {

enum AgoraMediaDeviceType {
  AgoraMediaDeviceTypeAudioPlayout = 0,
  AgoraMediaDeviceTypeAudioRecording = 1,
  AgoraMediaDeviceTypeVideoRender = 2,
  AgoraMediaDeviceTypeVideoCapture = 3
};

enum AgoraConnectionStateType {
  AgoraConnectionStateDisconnected = 1,
  AgoraConnectionStateConnecting = 2,
  AgoraConnectionStateConnected = 3,
  AgoraConnectionStateReconnecting = 4,
  AgoraConnectionStateFailed = 5
};

enum AgoraConnectionChangedReason { AgoraConnectionChangedConnecting = 0, AgoraConnectionChangedJoinSuccess = 1,
                                    AgoraConnectionChangedInterrupted = 2, AgoraConnectionChangedJoinFailed = 5,
                                    AgoraConnectionChangedLeaveChannel = 6 };

enum AgoraLogFilter { AgoraLogFilterOff = 0, AgoraLogFilterDebug = 0x80f, AgoraLogFilterInfo = 0x0f,
                      AgoraLogFilterWarning = 0x0e, AgoraLogFilterError = 0x0c };

enum AgoraDegradationPreference { AgoraDegradationMaintainQuality = 0, AgoraDegradationMaintainFramerate = 1,
                                  AgoraDegradationBalanced = 2 };

enum AgoraAudioRawFrameOperationMode { AgoraAudioRawFrameOperationModeReadOnly = 0,
                                       AgoraAudioRawFrameOperationModeWriteOnly = 1,
                                       AgoraAudioRawFrameOperationModeReadWrite = 2 };

struct AgoraVideoDimension {
  int width = 0;
  int height = 0;
};
extern const AgoraVideoDimension AgoraVideoDimension320x240;

struct AgoraVideoEncoderConfiguration {
  AgoraVideoDimension dimensions{640, 360};
  int frameRate = 15;
  int bitrate = 0;  // 0: the layer's standard bitrate for the size
  AgoraDegradationPreference degradationPreference = AgoraDegradationMaintainQuality;
};

struct AgoraChannelStats {
  int duration = 0;       // s in the channel
  int lastmileDelay = 0;  // ms, round trip to the room server
  int userCount = 0;
};

struct AgoraRtcRemoteAudioStats {
  unsigned int uid = 0;
  int networkTransportDelay = 0;  // ms
};

struct AgoraRtcAudioVolumeInfo {
  unsigned int uid = 0;  // 0: the local user
  unsigned int volume = 0;  // 0-255
  unsigned int vad = 0;
};

// A speaking volume of 0-100 on the kit's 0-255 scale, rounded up so that the usual way back
// (volume * 100 / 255, truncated) gives the same 0-100 value.
inline unsigned int agoraVolumeFromPercent(int percent) {
  return unsigned((std::min(std::max(percent, 0), 100) * 255 + 99) / 100);
}

class AgoraRtcEngineKit;

// The kit's delegate protocol: every method optional.
class AgoraRtcEngineDelegate {
 public:
  virtual ~AgoraRtcEngineDelegate() = default;
  virtual void didOccurError(AgoraRtcEngineKit* engine, int errorCode) {}
  virtual void didOccurWarning(AgoraRtcEngineKit* engine, int warningCode) {}
  virtual void remoteVideoStateChangedOfUid(AgoraRtcEngineKit* engine, unsigned int uid, int state, int reason,
                                            int elapsed) {}
  virtual void remoteAudioStats(AgoraRtcEngineKit* engine, const AgoraRtcRemoteAudioStats& stats) {}
  virtual void reportRtcStats(AgoraRtcEngineKit* engine, const AgoraChannelStats& stats) {}
  virtual void reportAudioVolumeIndicationOfSpeakers(AgoraRtcEngineKit* engine,
                                                     const std::vector<AgoraRtcAudioVolumeInfo>& speakers,
                                                     int totalVolume) {}
  virtual void connectionChangedToState(AgoraRtcEngineKit* engine, AgoraConnectionStateType state,
                                        AgoraConnectionChangedReason reason) {}
  virtual void didJoinedOfUid(AgoraRtcEngineKit* engine, unsigned int uid, int elapsed) {}
  virtual void didOfflineOfUid(AgoraRtcEngineKit* engine, unsigned int uid, int reason) {}
};

using AgoraJoinSuccess = std::function<void(const std::string& channel, unsigned int uid, int elapsed)>;
using AgoraLeaveCompletion = std::function<void(const AgoraChannelStats& stats)>;

// Settings given before the engine is made.
struct AgoraEngineConfig {
  std::string roomServer;  // ws://host:port of the room server
  // The engine's log lines (any thread), besides the log file; without one they go to Qt's output.
  std::function<void(bool warning, const std::string& line)> logSink;
  int failAfterMs = 120000;  // unreachable room server for this long: connection failed (5)
  // Tests only: a generated picture (stamped with testTag) and a tone of testToneHz (0: no
  // microphone) in place of the devices, and a speaker that plays nowhere.
  bool testSources = false;
  int testToneHz = 1000;
  int testTag = 1;
};

class AgoraRtcEngineKit {
 public:
  static void setEngineConfig(const AgoraEngineConfig& config);
  // One engine per process; a second call gives the same one with the new delegate. Null when
  // the application id is malformed or no room server is configured.
  static AgoraRtcEngineKit* sharedEngineWithAppId(const std::string& appId, AgoraRtcEngineDelegate* delegate);
  // Leaves the channel and ends the engine's threads before it returns.
  static void destroy();
  // The uid a room member with a non-numeric id is seen under (never 0).
  static unsigned int uidForUserAccount(const std::string& account);

  virtual ~AgoraRtcEngineKit() = default;
  virtual void setDelegate(AgoraRtcEngineDelegate* delegate) = 0;
  virtual int setLogFile(const std::string& filePath) = 0;
  virtual int setLogFilter(unsigned int filter) = 0;
  virtual int setVideoEncoderConfiguration(const AgoraVideoEncoderConfiguration& config) = 0;
  virtual int enableAudioVolumeIndication(int interval, int smooth, bool reportVad) = 0;
  virtual int enableVideo() = 0;
  virtual int disableVideo() = 0;
  // agora::rtc::IRtcEngine of the native interface.
  virtual void* getNativeHandle() = 0;
  virtual int setPlaybackAudioFrameParametersWithSampleRate(int sampleRate, int channel,
                                                            AgoraAudioRawFrameOperationMode mode,
                                                            int samplesPerCall) = 0;
  virtual int setRecordingAudioFrameParametersWithSampleRate(int sampleRate, int channel,
                                                             AgoraAudioRawFrameOperationMode mode,
                                                             int samplesPerCall) = 0;
  // 0, or a negative code (-2 invalid argument, -7 not ready). joinSuccess runs once joined.
  virtual int joinChannelByToken(const std::string& token, const std::string& channelId, const std::string& info,
                                 unsigned int uid, AgoraJoinSuccess joinSuccess) = 0;
  // The completion runs once left (also when no channel was joined).
  virtual int leaveChannel(AgoraLeaveCompletion leaveChannelBlock) = 0;

  virtual int setDevice(AgoraMediaDeviceType type, const std::string& deviceId) = 0;
  virtual int setDeviceVolume(AgoraMediaDeviceType type, int volume) = 0;  // playout: 0-100
  virtual int enableLocalVideo(bool enabled) = 0;
  virtual int enableLocalAudio(bool enabled) = 0;
  virtual int muteLocalAudioStream(bool mute) = 0;
  virtual int muteAllRemoteAudioStreams(bool mute) = 0;

  // loopback: heard locally only (not sent); replace: the microphone is not sent meanwhile.
  virtual int startAudioMixing(const std::string& filePath, bool loopback, bool replace, int cycle) = 0;
  virtual int stopAudioMixing() = 0;
  virtual int pauseAudioMixing() = 0;
  virtual int resumeAudioMixing() = 0;
  virtual int getAudioMixingDuration() = 0;         // ms, 0 while unknown
  virtual int getAudioMixingCurrentPosition() = 0;  // ms
  virtual int setAudioMixingPosition(int pos) = 0;  // ms
};

// The native interface (agora::rtc::IRtcEngine): only the interface query is used.
enum INTERFACE_ID_TYPE { AGORA_IID_MEDIA_ENGINE = 4 };
class IRtcEngine {
 public:
  virtual ~IRtcEngine() = default;
  // 0 and *inter set, or a negative code.
  virtual int queryInterface(INTERFACE_ID_TYPE iid, void** inter) = 0;
};

}  // namespace rtc

namespace media {

struct VideoFrame {
  enum VIDEO_FRAME_TYPE { FRAME_TYPE_YUV420 = 0 };
  VIDEO_FRAME_TYPE type = FRAME_TYPE_YUV420;
  int width = 0;
  int height = 0;
  int yStride = 0;
  int uStride = 0;
  int vStride = 0;
  void* yBuffer = nullptr;
  void* uBuffer = nullptr;
  void* vBuffer = nullptr;
  int rotation = 0;
  int64_t renderTimeMs = 0;
};

class IVideoFrameObserver {
 public:
  virtual ~IVideoFrameObserver() = default;
  virtual bool onCaptureVideoFrame(VideoFrame& videoFrame) = 0;
  virtual bool onRenderVideoFrame(unsigned int uid, VideoFrame& videoFrame) = 0;
};

struct AudioFrame {
  enum AUDIO_FRAME_TYPE { FRAME_TYPE_PCM16 = 0 };
  AUDIO_FRAME_TYPE type = FRAME_TYPE_PCM16;
  int samples = 0;  // per channel
  int bytesPerSample = 2;
  int channels = 0;
  int samplesPerSec = 0;
  void* buffer = nullptr;  // interleaved
  int64_t renderTimeMs = 0;
};

class IAudioFrameObserver {
 public:
  virtual ~IAudioFrameObserver() = default;
  virtual bool onRecordAudioFrame(AudioFrame& audioFrame) = 0;
  virtual bool onPlaybackAudioFrame(AudioFrame& audioFrame) = 0;
  virtual bool onMixedAudioFrame(AudioFrame& audioFrame) = 0;
  virtual bool onPlaybackAudioFrameBeforeMixing(unsigned int uid, AudioFrame& audioFrame) = 0;
  virtual bool isMultipleChannelFrameWanted() { return false; }
};

class IMediaEngine {
 public:
  virtual ~IMediaEngine() = default;
  // One observer of each kind; registering another replaces it, null removes it (waiting for a
  // running callback to return).
  virtual int registerVideoFrameObserver(IVideoFrameObserver* observer) = 0;
  virtual int registerAudioFrameObserver(IAudioFrameObserver* observer) = 0;
  virtual void release() = 0;
};

}  // namespace media
}  // namespace agora
