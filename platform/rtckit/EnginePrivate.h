#pragma once

// The engine's insides, shared by its files and by nothing else:
//   Engine.cpp            the public calls, process-wide settings
//   EngineSignalling.cpp  the room on the room server: session, join, publishers, rejoin
//   EnginePeers.cpp       webrtcbin connections: offers and answers, decoding what is received
//   EngineSending.cpp     the sending pipeline: camera, microphone, file into the sent mix
//   EnginePlayback.cpp    the room's pipeline around the playback mix (PlaybackMix.cpp)
//   EngineReports.cpp     periodic reports: volumes, statistics, video on/off, stale connections
//   EngineMediaFile.cpp   the local media file mixed into what is sent and played
// All of Private runs on the engine's thread but for its static callbacks, which run on
// GStreamer threads and reach the engine's thread through post/notify.
#include "RtcEngine.h"

#include <gst/app/app.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QTimer>

#include "Devices.h"
#include "EngineInternal.h"
#include "JanusClient.h"
#include "LogMask.h"
#include "PlaybackMix.h"

namespace rtckit {

using internal::chooseDevice;
using internal::ensureGst;
using internal::flushBus;
using internal::infos;
using internal::kRawAudio48k;
using internal::PlaybackMix;
using internal::scanDevices;
using internal::tapCaps;
using internal::useOwnClock;

namespace internal {

inline GstElement* byName(GstElement* bin, const char* name) {
  return bin ? gst_bin_get_by_name(GST_BIN(bin), name) : nullptr;  // caller unrefs
}

// Speaking level of S16 PCM: RMS in dBFS mapped from -60..0 dB to 0..100.
inline int levelOf(const int16_t* s, size_t count) {
  if (!count) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += double(s[i]) * s[i];
  const double rms = std::sqrt(sum / count) / 32768.0;
  if (rms <= 1e-6) return 0;
  const double db = 20.0 * std::log10(rms);
  return qBound(0, int(std::lround((db + 60.0) * 100.0 / 60.0)), 100);
}

// Cuts a PCM stream into callbacks of the asked size.
class Chunker {
 public:
  void reset(const AudioFormat& f) {
    fmt_ = f;
    fmt_.sampleRate = qMax(8000, f.sampleRate);
    fmt_.channels = qBound(1, f.channels, 2);
    fmt_.samplesPerCall = qMax(1, f.samplesPerCall);
    buf_.clear();
  }
  template <typename Fn>
  void push(const int16_t* s, size_t count, Fn&& deliver) {
    const size_t per = size_t(fmt_.samplesPerCall) * fmt_.channels;
    buf_.insert(buf_.end(), s, s + count);
    size_t off = 0;
    while (buf_.size() - off >= per) {
      PcmFrame f;
      f.samples = buf_.data() + off;
      f.samplesPerChannel = fmt_.samplesPerCall;
      f.sampleRate = fmt_.sampleRate;
      f.channels = fmt_.channels;
      deliver(f);
      off += per;
    }
    buf_.erase(buf_.begin(), buf_.begin() + off);
  }

 private:
  AudioFormat fmt_;
  std::vector<int16_t> buf_;
};

}  // namespace internal

using internal::byName;
using internal::Chunker;
using internal::levelOf;

class Engine::Private {
 public:
  // One webrtcbin: the local publisher or the subscriber of one remote user.
  struct Peer {
    Private* d = nullptr;
    bool publisher = false;
    QString userId;  // remote user (subscribers)
    qint64 handle = 0;
    GstElement* bin = nullptr;
    GstElement* webrtc = nullptr;
    GstPad* audioPad = nullptr;   // subscriber audio out of its bin (under mixerMutex)
    GstPad* mixerPad = nullptr;   // ... into the playback mix (under mixerMutex)
    bool closing = false;         // being taken down: no new pads join the mix (under mixerMutex)
    GstElement* pipeline = nullptr;  // publisher: its own pipeline
    bool descriptionSent = false;
    std::atomic<int> level{0};
    std::atomic<qint64> lastVideoUs{0};
    std::atomic<bool> videoSeen{false};
    std::atomic<bool> offerRequested{false};
    std::atomic<qint64> lastMediaUs{0};  // subscribers: last decoded audio or video
    qint64 startedUs = 0;
    qint64 offerSentUs = 0;  // publisher
    bool connected = false;  // publisher: the room server has its media connection up
    std::atomic<int> jitterMs{0};
    bool videoOn = false;  // main thread
    std::weak_ptr<Peer> self;
  };
  using PeerPtr = std::shared_ptr<Peer>;
  struct Remote {
    bool hasAudio = false;
    bool hasVideo = false;
    bool subscribed = false;
    PeerPtr peer;
  };
  Engine* q;
  EngineConfig config;
  EngineEvents* events = nullptr;
  MediaTaps* taps = nullptr;
  std::shared_mutex tapLock;
  JanusClient janus;
  QTimer reconnectTimer;
  QTimer volumeTimer;
  QTimer statsTimer;
  QTimer videoWatch;
  QTimer progressTimer;
  int backoffMs = 0;
  // The back-off starts again from its shortest only once a joined room has held this long: a
  // server that drops every join right after it is made is not asked again at the shortest delay.
  static constexpr int kBackoffHoldMs = 10000;
  QTimer backoffHold;
  // Room.
  bool wantRoom = false;
  bool joined = false;
  bool everJoined = false;
  bool tookOver = false;
  bool userIdAssigned = false;
  int ignoredPublisherHangups = 0;
  qint64 roomHandle = 0;
  qint64 privateId = 0;
  QString roomId, userId, displayName;
  ConnectionState connState = ConnectionState::Disconnected;
  std::map<QString, Remote> remotes;
  quint64 connectGeneration = 0;
  // Choices.
  bool wantPublish = false;
  bool localVideoOn = true;
  std::atomic<bool> localAudioOn{true};
  bool remoteMuted = false;
  int playbackVolume = 100;
  QString cameraId, micId, speakerId;
  // Media.
  std::unique_ptr<PlaybackMix> mix;  // the room's pipeline
  std::mutex mediaSrcMutex;
  PlaybackMix* fileMix = nullptr;     // the mix the file pipeline feeds (under mediaSrcMutex)
  GstElement* pubMediaSrc = nullptr;  // appsrc of the sent mix
  PeerPtr publisher;
  Chunker micChunker, playChunker;
  std::atomic<int> micLevel{0};
  std::atomic<int> rtt{0};
  std::atomic<int> wsRtt{0};
  uint16_t stampCounter = 0;
  uint8_t stampTag = 0;
  // Media file.
  GstElement* filePipeline = nullptr;
  GstElement* fileVolume = nullptr;
  std::atomic<int64_t> fileDurationMs{0};
  int64_t filePositionMs = 0;
  MediaPlayerState fileState = MediaPlayerState::Idle;
  int mediaVolume = 100;
  explicit Private(Engine* engine) : q(engine) {}

  // ---- helpers ----
  void log(const QString& text, bool warning = false) const;
  template <typename Fn>
  void post(Fn&& fn) {
    QMetaObject::invokeMethod(q, std::forward<Fn>(fn), Qt::QueuedConnection);
  }
  // Events reach the façade queued on the engine's thread, never inside one of its own calls.
  template <typename Fn>
  void notify(Fn&& fn) {
    QMetaObject::invokeMethod(
        q, [this, fn = std::forward<Fn>(fn)] {
          if (events) fn(events);
        },
        Qt::QueuedConnection);
  }
  void setState(ConnectionState s);
  QString janusRoom() const { return config.kit + QLatin1Char(':') + roomId; }

  // ---- room ----
  void connectNow();
  void scheduleReconnect();
  void onSessionReady();
  void joinAsPublisher(quint64 gen);
  void onHandleEvent(qint64 handle, const QJsonObject& data, const QJsonObject& msg);
  void forcedOffline();
  QString assignUserIdText() const;
  void onPublishers(const QJsonArray& list);
  void removeRemote(const QString& id, bool announce);
  void lost(const QString& why);
  void dropRoomState(bool announce);

  // ---- pipeline ----
  void buildPipeline();
  GstElement* makeSpeaker();
  void swapSpeaker();
  void destroyPipeline();
  void applyPlaybackControls();
  void applyRemoteMute(const PeerPtr& peer);
  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer ud);

  // ---- taps ----
  static GstFlowReturn onMicSample(GstAppSink* sink, gpointer ud);
  static bool mapVideo(GstSample* sample, GstVideoFrame* vf);
  static I420Frame toFrame(GstVideoFrame* vf);
  static GstFlowReturn onLocalVideoSample(GstAppSink* sink, gpointer ud);
  static GstFlowReturn onRemoteVideoSample(GstAppSink* sink, gpointer ud);
  static GstPadProbeReturn onRemoteAudioProbe(GstPad*, GstPadProbeInfo* info, gpointer ud);
  static GstPadProbeReturn onStampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer ud);

  // ---- webrtcbin ----
  PeerPtr makePeer(bool isPublisher, const QString& remoteId);
  void connectWebrtc(const PeerPtr& peer);
  static void onNegotiationNeeded(GstElement*, gpointer ud) { requestOffer(static_cast<Peer*>(ud)); }
  static void requestOffer(Peer* peer);
  static void onOfferCreated(GstPromise* promise, gpointer ud);
  static void setLocal(Peer* peer, GstWebRTCSessionDescription* desc);
  static void onLocalSet(GstPromise* promise, gpointer ud);
  static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer ud);
  void sendDescription(const PeerPtr& peer);
  void setRemote(const PeerPtr& peer, GstWebRTCSDPType type, const QString& sdpText);
  static void onRemoteOfferSet(GstPromise* promise, gpointer ud);
  static void onAnswerCreated(GstPromise* promise, gpointer ud);
  static void onRemotePad(GstElement*, GstPad* pad, gpointer ud);
  std::mutex mixerMutex;
  std::atomic<bool> remoteMutedAtomic{false};
  void startSubscriber(const QString& id);
  void startPublisher();
  void sendAgain();
  void applyLocalControls();
  void destroyPeer(const PeerPtr& peer);

  // ---- periodic reports ----
  void checkVideo(const PeerPtr& peer);
  void checkSubscriptions();
  void reportVolumes();
  void requestStats();
  static void onStats(GstPromise* promise, gpointer ud);

  // ---- media file ----
  void destroyFile();
  void setFileState(MediaPlayerState s, int error = 0);
  static GstFlowReturn onFileSample(GstAppSink* sink, gpointer ud);
  static GstBusSyncReply onFileBus(GstBus*, GstMessage* msg, gpointer ud);
};

}  // namespace rtckit
