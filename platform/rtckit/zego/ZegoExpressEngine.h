#pragma once

// The ZEGO-shaped layer over the shared real-time engine: the calls, values and handlers the
// ZEGO provider uses, nothing more.
//
// What this platform does differently:
// - Rooms are rooms of the local room server (ZegoEngineConfig::roomServer, set before the
//   engine is created); the application id and sign are checked for shape only.
// - A stream id is the publishing user's id; a user is seen in the room once he publishes, so
//   user and stream updates arrive together.
// - Room, quality and media player events arrive on the thread that created the engine; raw
//   video and audio on engine threads, buffers lent for the call.
// - The audio data format given to enableAudioDataCallback and the video configuration count
//   only before the first room, device or media player operation (the engine is built then).
// - destroyEngine ends the engine's threads before it returns (bounded by the engine).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ZEGO {
namespace EXPRESS {

enum ZegoScenario { ZEGO_SCENARIO_GENERAL = 0 };
enum ZegoUpdateType { ZEGO_UPDATE_TYPE_ADD = 0, ZEGO_UPDATE_TYPE_DELETE = 1 };
enum ZegoRemoteDeviceState { ZEGO_REMOTE_DEVICE_STATE_OPEN = 0, ZEGO_REMOTE_DEVICE_STATE_DISABLE = 10 };
enum ZegoMediaPlayerState {
  ZEGO_MEDIA_PLAYER_STATE_NO_PLAY = 0,
  ZEGO_MEDIA_PLAYER_STATE_PLAYING = 1,
  ZEGO_MEDIA_PLAYER_STATE_PAUSING = 2,
  ZEGO_MEDIA_PLAYER_STATE_PLAY_ENDED = 3
};
enum ZegoAudioDeviceType { ZEGO_AUDIO_DEVICE_TYPE_INPUT = 0, ZEGO_AUDIO_DEVICE_TYPE_OUTPUT = 1 };
enum ZegoPublishChannel { ZEGO_PUBLISH_CHANNEL_MAIN = 0 };
enum ZegoAudioDataCallbackBitMask {
  ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_CAPTURED = 1,
  ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_PLAYBACK = 2,
  ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_MIXED = 4
};
enum ZegoVideoBufferType { ZEGO_VIDEO_BUFFER_TYPE_RAW_DATA = 1 };
enum ZegoVideoFrameFormatSeries { ZEGO_VIDEO_FRAME_FORMAT_SERIES_YUV = 1 };
enum ZegoVideoFrameFormat { ZEGO_VIDEO_FRAME_FORMAT_I420 = 1 };
enum ZegoVideoFlipMode { ZEGO_VIDEO_FLIP_MODE_NONE = 0 };
enum ZegoVideoCodecID { ZEGO_VIDEO_CODEC_ID_DEFAULT = 0 };

struct ZegoUser {
  std::string userID;
  std::string userName;
};

struct ZegoStream {
  ZegoUser user;
  std::string streamID;
};

struct ZegoRoomConfig {
  unsigned int maxMemberCount = 0;
};

struct ZegoVideoConfig {
  int captureWidth = 360;
  int captureHeight = 640;
  int encodeWidth = 360;
  int encodeHeight = 640;
  int fps = 15;
  int bitrate = 600;  // kbit/s
  ZegoVideoCodecID codecID = ZEGO_VIDEO_CODEC_ID_DEFAULT;
};

struct ZegoCustomVideoRenderConfig {
  ZegoVideoBufferType bufferType = ZEGO_VIDEO_BUFFER_TYPE_RAW_DATA;
  ZegoVideoFrameFormatSeries frameFormatSeries = ZEGO_VIDEO_FRAME_FORMAT_SERIES_YUV;
  bool enableEngineRender = false;
};

struct ZegoVideoFrameParam {
  ZegoVideoFrameFormat format = ZEGO_VIDEO_FRAME_FORMAT_I420;
  int strides[4] = {0, 0, 0, 0};
  int width = 0;
  int height = 0;
};

struct ZegoVideoEncodedFrameParam {
  int width = 0;
  int height = 0;
  bool isKeyFrame = false;
};

struct ZegoAudioFrameParam {
  int sampleRate = 0;
  int channel = 0;
};

struct ZegoPublishStreamQuality {
  double rtt = 0;  // ms
};

struct ZegoPlayStreamQuality {
  double rtt = 0;  // ms
};

struct ZegoDeviceInfo {
  std::string deviceID;
  std::string deviceName;
};

struct ZegoCanvas {
  void* view = nullptr;
};

struct ZegoCustomAudioConfig {
  int sourceType = 0;
};

// Settings given before the engine is created.
struct ZegoEngineConfig {
  std::string roomServer;  // ws://host:port of the room server
  // The engine's log lines (any thread); without one they go to Qt's debug output.
  std::function<void(bool warning, const std::string& line)> logSink;
  // Tests only: a generated picture (stamped with testTag) and a tone of testToneHz (0: no
  // microphone) in place of the devices, and a speaker that plays nowhere.
  bool testSources = false;
  int testToneHz = 1000;
  int testTag = 1;
};

class IZegoEventHandler {
 public:
  virtual ~IZegoEventHandler() = default;
  virtual void onRoomUserUpdate(const std::string& roomID, ZegoUpdateType updateType,
                                const std::vector<ZegoUser>& userList) {}
  virtual void onRoomStreamUpdate(const std::string& roomID, ZegoUpdateType updateType,
                                  const std::vector<ZegoStream>& streamList) {}
  virtual void onRemoteCameraStateUpdate(const std::string& streamID, ZegoRemoteDeviceState state) {}
  virtual void onPublisherQualityUpdate(const std::string& streamID, const ZegoPublishStreamQuality& quality) {}
  virtual void onPlayerQualityUpdate(const std::string& streamID, const ZegoPlayStreamQuality& quality) {}
  virtual void onRoomStateUpdate(const std::string& roomID, int state, int errorCode) {}
};

class IZegoCustomVideoRenderHandler {
 public:
  virtual ~IZegoCustomVideoRenderHandler() = default;
  virtual void onCapturedVideoFrameRawData(unsigned char** data, unsigned int* dataLength, ZegoVideoFrameParam param,
                                           ZegoVideoFlipMode flipMode, ZegoPublishChannel channel) {}
  virtual void onRemoteVideoFrameRawData(unsigned char** data, unsigned int* dataLength, ZegoVideoFrameParam param,
                                         const std::string& streamID) {}
  virtual void onRemoteVideoFrameEncodedData(const unsigned char* data, unsigned int dataLength,
                                             ZegoVideoEncodedFrameParam param,
                                             unsigned long long referenceTimeMillisecond,
                                             const std::string& streamID) {}
};

class IZegoAudioDataHandler {
 public:
  virtual ~IZegoAudioDataHandler() = default;
  virtual void onCapturedAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param) {}
  virtual void onPlaybackAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param) {}
  virtual void onMixedAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param) {}
  virtual void onPlayerAudioData(const unsigned char* data, unsigned int dataLength, ZegoAudioFrameParam param,
                                 const std::string& streamID) {}
};

class IZegoMediaPlayer;

class IZegoMediaPlayerEventHandler {
 public:
  virtual ~IZegoMediaPlayerEventHandler() = default;
  virtual void onMediaPlayerStateUpdate(IZegoMediaPlayer* mediaPlayer, ZegoMediaPlayerState state, int errorCode) {}
  virtual void onMediaPlayerNetworkEvent(IZegoMediaPlayer* mediaPlayer, int networkEvent) {}
  virtual void onMediaPlayerPlayingProgress(IZegoMediaPlayer* mediaPlayer, unsigned long long millisecond) {}
};

using ZegoMediaPlayerLoadResourceCallback = std::function<void(int errorCode)>;
using ZegoMediaPlayerSeekToCallback = std::function<void(int errorCode)>;

class IZegoMediaPlayer {
 public:
  virtual ~IZegoMediaPlayer() = default;
  virtual void setEventHandler(std::shared_ptr<IZegoMediaPlayerEventHandler> handler) = 0;
  // The callback runs on the engine's thread once the file is loaded (0) or refused.
  virtual void loadResource(const std::string& path, ZegoMediaPlayerLoadResourceCallback callback) = 0;
  virtual void enableAux(bool enable) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void seekTo(unsigned long long millisecond, ZegoMediaPlayerSeekToCallback callback) = 0;
  virtual unsigned long long getTotalDuration() = 0;
  virtual unsigned long long getCurrentProgress() = 0;
  virtual int getPlayVolume() = 0;
  virtual int getPublishVolume() = 0;
  virtual void setProgressInterval(unsigned long long millisecond) = 0;
};

class IZegoExpressEngine {
 public:
  virtual ~IZegoExpressEngine() = default;
  virtual void setEventHandler(std::shared_ptr<IZegoEventHandler> eventHandler) = 0;

  virtual void enableCustomVideoRender(bool enable, ZegoCustomVideoRenderConfig* config) = 0;
  virtual void setCustomVideoRenderHandler(std::shared_ptr<IZegoCustomVideoRenderHandler> handler) = 0;
  virtual void setVideoConfig(ZegoVideoConfig config, ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void enableAudioDataCallback(bool enable, unsigned int callbackBitMask, ZegoAudioFrameParam param) = 0;
  virtual void setAudioDataHandler(std::shared_ptr<IZegoAudioDataHandler> handler) = 0;
  virtual void enableCustomAudioIO(bool enable, ZegoCustomAudioConfig* config,
                                   ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;

  virtual IZegoMediaPlayer* createMediaPlayer() = 0;
  virtual void destroyMediaPlayer(IZegoMediaPlayer*& mediaPlayer) = 0;

  virtual void loginRoom(const std::string& roomID, ZegoUser user, ZegoRoomConfig* config = nullptr) = 0;
  virtual void logoutRoom(const std::string& roomID) = 0;
  virtual void startPublishingStream(const std::string& streamID,
                                     ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void stopPublishingStream(ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void startPlayingStream(const std::string& streamID, ZegoCanvas* canvas = nullptr) = 0;
  virtual void stopPlayingStream(const std::string& streamID) = 0;
  virtual void startPreview(ZegoCanvas* canvas = nullptr, ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void stopPreview(ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;

  virtual std::vector<ZegoDeviceInfo> getVideoDeviceList() = 0;
  virtual std::vector<ZegoDeviceInfo> getAudioDeviceList(ZegoAudioDeviceType deviceType) = 0;
  virtual void useVideoDevice(const std::string& deviceID, ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void useAudioDevice(ZegoAudioDeviceType deviceType, const std::string& deviceID) = 0;
  virtual void enableCamera(bool enable, ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void mutePublishStreamVideo(bool mute, ZegoPublishChannel channel = ZEGO_PUBLISH_CHANNEL_MAIN) = 0;
  virtual void muteMicrophone(bool mute) = 0;
  virtual void muteSpeaker(bool mute) = 0;
};

using ZegoDestroyCompletionCallback = std::function<void()>;

class ZegoExpressSDK {
 public:
  static void setEngineConfig(const ZegoEngineConfig& config);
  // One engine at a time: a second creation returns the existing one. Null when the id or sign
  // is malformed or no room server is configured.
  static IZegoExpressEngine* createEngine(unsigned int appID, const std::string& appSign, bool isTestEnv,
                                          ZegoScenario scenario, std::shared_ptr<IZegoEventHandler> eventHandler);
  static void destroyEngine(IZegoExpressEngine*& engine, ZegoDestroyCompletionCallback callback = nullptr);
  static IZegoExpressEngine* getEngine();

  // Tests: createEngine makes its engines with this (owned by the SDK until destroyEngine);
  // null: the room engine again.
  using EngineFactory = std::function<IZegoExpressEngine*(std::shared_ptr<IZegoEventHandler>)>;
  static void setEngineFactory(EngineFactory factory);
};

}  // namespace EXPRESS
}  // namespace ZEGO
