#pragma once

// One real-time media engine under the four kits' façades.
// Rooms live on a Janus VideoRoom server reached over WebSocket (subprotocol "janus-protocol");
// media is WebRTC through GStreamer's webrtcbin (VP8 video, Opus audio). A kit's room is the
// Janus room "<kit>:<room id>", created on first join. A participant publishes under the kit's
// own user id, so every remote event and frame is keyed by that id.
//
// Threads: the engine object lives on the thread that created it (the main thread); every
// EngineEvents callback arrives there, queued. MediaTaps callbacks arrive on engine threads,
// with buffers lent for the duration of the call. No call on the engine blocks on the network.
#include <cstdint>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

namespace rtckit {

// A picture in I420, planes lent for the call only.
struct I420Frame {
  int width = 0;
  int height = 0;
  const uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
  int64_t timestampUs = 0;  // when the picture was made, monotonic clock (0 when unknown)
};

// Interleaved signed 16-bit PCM, lent for the call only.
struct PcmFrame {
  const int16_t* samples = nullptr;
  int samplesPerChannel = 0;
  int sampleRate = 0;
  int channels = 0;
};

// The PCM shape a façade asks of a tap: rate, channels and samples per channel per callback.
struct AudioFormat {
  int sampleRate = 16000;
  int channels = 1;
  int samplesPerCall = 160;
};

// Numbered as the kits number them (5 = failed: the engine gave up).
enum class ConnectionState { Disconnected = 1, Connecting = 2, Connected = 3, Reconnecting = 4, Failed = 5 };

enum class MediaPlayerState { Idle = 0, Playing = 1, Paused = 2, Ended = 3, Failed = 4 };

struct UserVolume {
  QString userId;  // empty: the local user
  int volume = 0;  // 0-100
};

struct EngineStats {
  int rttMs = 0;                 // round trip of the local connection to the room server
  QVector<QPair<QString, int>> remoteAudioDelayMs;  // per remote user
};

struct DeviceInfo {
  QString id;    // what setCamera/setMicrophone/setSpeaker take (PulseAudio/ALSA name, V4L2 path)
  QString name;  // what a person reads
};

struct EngineConfig {
  QString kit;            // "zego", "agora", "trtc", "ilive"
  QUrl serverUrl;         // room server, ws://host:port (a deployment setting)
  AudioFormat captureTap;  // microphone PCM as the façade wants it
  AudioFormat playbackTap; // played (mixed remote) PCM as the façade wants it
  bool autoSubscribe = true;   // false: remote streams play only after subscribe()
  int volumeIntervalMs = 0;    // 0: no volume reports
  int statsIntervalMs = 2000;
  QString logFile;             // optional: engine log lines are appended here as well
  // Sent video: size and rate of the picture taken from the camera, and the encoder's bitrate.
  int videoWidth = 320;
  int videoHeight = 240;
  int videoFps = 15;
  int videoBitrateKbps = 300;
  QString logPrefix;           // put before every engine log line (the façade's own prefix)
  // Optional: engine log lines go here (any thread) in place of qInfo/qWarning.
  std::function<void(bool warning, const QString& line)> logSink;
  int reconnectMaxDelayMs = 4000;  // back-off ceiling between rejoin attempts
  // A user id already in the room is taken over: the participant holding it is put out of the
  // room (onForcedOffline there). Otherwise the join waits until the id is free.
  bool takeOverUserId = false;
  // An empty or "0" user id gets a numeric id picked by the engine (reported by onJoined).
  bool assignUserId = false;
};

// Room and player events, on the engine object's thread.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  virtual void onJoined(const QString& roomId, const QString& userId) {}
  virtual void onJoinFailed(int code, const QString& reason) {}
  virtual void onLeft() {}
  virtual void onConnectionState(ConnectionState state) {}
  virtual void onRemoteUserJoined(const QString& userId) {}  // a remote publisher appeared
  virtual void onRemoteUserLeft(const QString& userId) {}
  virtual void onRemoteVideoState(const QString& userId, bool available) {}
  virtual void onRemoteAudioState(const QString& userId, bool available) {}
  virtual void onVolumes(const QVector<UserVolume>& volumes) {}
  virtual void onStats(const EngineStats& stats) {}
  virtual void onMediaPlayerState(MediaPlayerState state, int error) {}
  virtual void onMediaPlayerProgress(int64_t positionMs) {}
  // The file given to mediaLoad is ready (error 0, its duration) or could not be opened.
  virtual void onMediaLoaded(int error, int64_t durationMs) {}
  // Another participant joined with our user id and took it over; the engine left the room.
  virtual void onForcedOffline() {}
};

// Raw media, on engine threads.
class MediaTaps {
 public:
  virtual ~MediaTaps() = default;
  virtual void onLocalVideo(const I420Frame& frame) {}
  virtual void onRemoteVideo(const QString& userId, const I420Frame& frame) {}
  virtual void onCapturedAudio(const PcmFrame& frame) {}   // microphone, as captureTap asks
  virtual void onPlaybackAudio(const PcmFrame& frame) {}   // what is played, as playbackTap asks
};

class Engine : public QObject {
  Q_OBJECT
 public:
  explicit Engine(const EngineConfig& config, QObject* parent = nullptr);
  // Leaves the room and ends every engine thread (bounded: 2 s).
  ~Engine() override;

  // Set before joining; null detaches. Detaching waits for a running tap callback to return.
  void setEvents(EngineEvents* events);
  void setTaps(MediaTaps* taps);

  // roomId is the kit's room id; the engine prefixes the kit. Result: onJoined / onJoinFailed.
  void joinRoom(const QString& roomId, const QString& userId, const QString& displayName = QString());
  void leaveRoom();  // onLeft follows
  bool inRoom() const;
  QString roomId() const;
  QString userId() const;

  void setPublishing(bool publish);  // local camera + microphone (+ media file) as one stream
  void subscribe(const QString& userId);
  void unsubscribe(const QString& userId);
  QStringList remoteUsers() const;

  // Empty id: the system default. False when no such device exists.
  bool setCamera(const QString& deviceId);
  bool setMicrophone(const QString& deviceId);
  bool setSpeaker(const QString& deviceId);
  void enableLocalVideo(bool enable);
  void enableLocalAudio(bool enable);  // false: mute the microphone (nothing captured, nothing sent)
  void muteAllRemoteAudio(bool mute);
  void setPlaybackVolume(int percent);  // 0-100
  int rttMs() const;

  // A local audio file decoded and mixed into the published audio (and played locally).
  bool mediaLoad(const QString& path);  // duration known once loaded
  void mediaStart();
  void mediaPause();
  void mediaResume();
  void mediaStop();
  void mediaSeek(int64_t positionMs);
  int64_t mediaPositionMs() const;
  int64_t mediaDurationMs() const;  // 0 while unknown
  void setMediaVolume(int percent);
  void setMediaProgressInterval(int ms);  // onMediaPlayerProgress while playing; 0: none (default 1000)
  ConnectionState connectionState() const;

  static QList<DeviceInfo> cameras();
  static QList<DeviceInfo> microphones();
  static QList<DeviceInfo> speakers();

 private:
  class Private;
  std::unique_ptr<Private> d;
};

}  // namespace rtckit
