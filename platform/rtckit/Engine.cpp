#include "RtcEngine.h"

#include <gst/app/app.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <malloc.h>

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

// ---- process-wide: GStreamer, test sources, engine count ----

namespace internal {
namespace {
std::mutex gTestMutex;
std::optional<TestSources> gDefaultTest;
std::map<Engine*, TestSources> gEngineTest;
}  // namespace

void setDefaultTestSources(std::optional<TestSources> sources) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  gDefaultTest = sources;
}
void setEngineTestSources(Engine* engine, const TestSources& sources) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  gEngineTest[engine] = sources;
}
std::optional<TestSources> testSourcesFor(Engine* engine) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  auto it = gEngineTest.find(engine);
  if (it != gEngineTest.end()) return it->second;
  return gDefaultTest;
}
void forgetEngine(Engine* engine) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  gEngineTest.erase(engine);
}

QString vp8EncoderSettings(int bitrateKbps) {
  return QStringLiteral(
             "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%1 keyframe-max-dist=60 "
             "error-resilient=default threads=2 lag-in-frames=0 min-quantizer=4 max-quantizer=56")
      .arg(bitrateKbps * 1000);
}
QString opusEncoderSettings() {
  return QStringLiteral("opusenc bitrate=32000 frame-size=20 audio-type=voice");
}
}  // namespace internal

namespace {

using internal::chooseDevice;
using internal::ensureGst;
using internal::infos;
using internal::scanDevices;
using internal::flushBus;
using internal::kRawAudio48k;
using internal::PlaybackMix;
using internal::tapCaps;
using internal::useOwnClock;

std::atomic<int> gLiveEngines{0};

// Engine threads (streaming, ICE, DTLS, decoders) come and go with every class, and each takes a
// malloc arena; with glibc's default of eight arenas per core a day of classes spreads over dozens
// of them, and what is freed in them stays resident. A few arenas serve the few busy media threads.
// Set while the program loads, before any thread: glibc fixes its limit once it has many arenas.
// MALLOC_ARENA_MAX in the environment still decides.
constexpr int kMallocArenas = 4;
[[maybe_unused]] const bool gArenasBounded = [] {
  if (std::getenv("MALLOC_ARENA_MAX")) return false;
  return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}();

GstElement* byName(GstElement* bin, const char* name) {
  return bin ? gst_bin_get_by_name(GST_BIN(bin), name) : nullptr;  // caller unrefs
}

// Speaking level of S16 PCM: RMS in dBFS mapped from -60..0 dB to 0..100.
int levelOf(const int16_t* s, size_t count) {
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

}  // namespace

// ---- the engine ----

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
  void log(const QString& text, bool warning = false) const {
    const QString line = config.logPrefix.isEmpty() ? text : config.logPrefix + QLatin1Char(' ') + text;
    if (config.logSink) {
      config.logSink(warning, line);
    } else if (warning) {
      qWarning().noquote() << line;
    } else {
      qInfo().noquote() << line;
    }
    if (!config.logFile.isEmpty()) {
      QFile f(config.logFile);
      if (f.open(QIODevice::Append | QIODevice::Text))
        f.write((QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line + '\n').toUtf8());
    }
  }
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
  void setState(ConnectionState s) {
    if (connState == s) return;
    connState = s;
    notify([s](EngineEvents* e) { e->onConnectionState(s); });
  }
  QString janusRoom() const { return config.kit + QLatin1Char(':') + roomId; }

  // ---- room ----
  void connectNow() {
    reconnectTimer.stop();
    ++connectGeneration;
    janus.open(config.serverUrl);
  }

  void scheduleReconnect() {
    backoffMs = backoffMs ? qMin(backoffMs * 2, qMax(250, config.reconnectMaxDelayMs)) : 250;
    reconnectTimer.start(backoffMs);
  }

  void onSessionReady() {
    const quint64 gen = connectGeneration;
    janus.attach([this, gen](const JanusClient::Reply& r) {
      if (gen != connectGeneration) return;
      if (!r.ok) return lost(QStringLiteral("attach failed: %1").arg(kvr::clipForLog(r.reason)));
      roomHandle = r.data.value("id").toVariant().toLongLong();
      const QJsonObject create{{"request", "create"},   {"room", janusRoom()},  {"publishers", 64},
                               {"videocodec", "vp8"},   {"audiocodec", "opus"}, {"fir_freq", 10},
                               {"bitrate", config.videoBitrateKbps * 1000 + 64000}};
      janus.message(roomHandle, create, {}, [this, gen](const JanusClient::Reply& r) {
        if (gen != connectGeneration) return;
        if (!r.ok && r.code != 427) log(QStringLiteral("room create: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
        joinAsPublisher(gen);
      });
    });
  }

  void joinAsPublisher(quint64 gen) {
    QJsonObject join{{"request", "join"}, {"ptype", "publisher"}, {"room", janusRoom()}, {"id", userId}};
    if (!displayName.isEmpty()) join.insert("display", displayName);
    janus.message(roomHandle, join, {}, [this, gen](const JanusClient::Reply& r) {
      if (gen != connectGeneration) return;
      if (!r.ok && r.code == 436) {
        if (userIdAssigned) {
          userId = assignUserIdText();
          return joinAsPublisher(gen);
        }
        if (config.takeOverUserId && !tookOver) {
          tookOver = true;
          log(QStringLiteral("user id %1 is in the room already: taking it over").arg(userId), true);
          const QJsonObject kick{{"request", "kick"}, {"room", janusRoom()}, {"id", userId}};
          janus.message(roomHandle, kick, {}, [this, gen](const JanusClient::Reply&) {
            if (gen == connectGeneration) joinAsPublisher(gen);
          });
          return;
        }
      }
      if (!r.ok) {
        // 436: our previous session still holds the id (it is dropped with its socket): retry.
        if (r.code == 436 || r.code == 0) return lost(QStringLiteral("join: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)));
        log(QStringLiteral("join refused: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
        wantRoom = false;
        janus.close();
        setState(ConnectionState::Failed);
        notify([code = r.code, reason = r.reason](EngineEvents* e) { e->onJoinFailed(code, reason); });
        return;
      }
      privateId = r.data.value("private_id").toVariant().toLongLong();
      joined = true;
      tookOver = false;
      ignoredPublisherHangups = 0;
      backoffHold.start(kBackoffHoldMs);
      log(QStringLiteral("joined room %1 as %2").arg(janusRoom(), userId));
      buildPipeline();
      setState(ConnectionState::Connected);
      if (!everJoined) {
        everJoined = true;
        notify([room = roomId, user = userId](EngineEvents* e) { e->onJoined(room, user); });
      }
      if (wantPublish) startPublisher();
      onPublishers(r.data.value("publishers").toArray());
    });
  }

  void onHandleEvent(qint64 handle, const QJsonObject& data, const QJsonObject& msg) {
    if (handle == roomHandle) {
      if (data.contains("publishers")) onPublishers(data.value("publishers").toArray());
      for (const char* key : {"leaving", "unpublished", "kicked"}) {
        const QJsonValue v = data.value(key);
        if (v.isString() && v.toString() != QLatin1String("ok") && v.toString() != userId) removeRemote(v.toString(), true);
      }
      if (data.value("leaving").toString() == QLatin1String("ok") && data.value("reason").toString() == QLatin1String("kicked"))
        return forcedOffline();
      if (msg.value("janus").toString() == QLatin1String("webrtcup") && publisher) {
        publisher->connected = true;
        return;
      }
      if (msg.value("janus").toString() == QLatin1String("hangup") && publisher) {
        if (ignoredPublisherHangups > 0) {
          --ignoredPublisherHangups;
          return;
        }
        // The sending connection broke (ICE or DTLS): send again on a new one.
        log(QStringLiteral("sending connection hung up (%1): sending again").arg(kvr::clipForLog(msg.value("reason").toString())), true);
        destroyPeer(publisher);
        publisher.reset();
        const quint64 gen = connectGeneration;
        QTimer::singleShot(1000, q, [this, gen] {
          if (gen == connectGeneration && wantPublish && joined && !publisher) startPublisher();
        });
      }
      return;
    }
    if (msg.value("janus").toString() == QLatin1String("hangup")) {
      for (auto& [id, remote] : remotes) {
        if (!remote.peer || remote.peer->handle != handle) continue;
        log(QStringLiteral("receiving connection of %1 hung up (%2): subscribing again").arg(id, kvr::clipForLog(msg.value("reason").toString())), true);
        PeerPtr peer = remote.peer;
        remote.peer.reset();
        janus.detach(handle);
        destroyPeer(peer);
        if (peer->videoOn) notify([id = id](EngineEvents* e) { e->onRemoteVideoState(id, false); });
        const quint64 gen = connectGeneration;
        QTimer::singleShot(1000, q, [this, gen, id = id] {
          auto it = remotes.find(id);
          if (gen == connectGeneration && it != remotes.end() && it->second.subscribed && !it->second.peer) startSubscriber(id);
        });
        break;
      }
    }
  }

  void forcedOffline() {
    log(QStringLiteral("user id %1 was taken over by another login: leaving the room").arg(userId), true);
    wantRoom = false;
    ++connectGeneration;
    reconnectTimer.stop();
    janus.close();
    dropRoomState(false);
    setState(ConnectionState::Failed);
    notify([](EngineEvents* e) { e->onForcedOffline(); });
  }

  QString assignUserIdText() const {
    return QString::number(100000000 + QRandomGenerator::global()->bounded(900000000));
  }

  void onPublishers(const QJsonArray& list) {
    for (const QJsonValue& v : list) {
      const QJsonObject p = v.toObject();
      const QString id = p.value("id").toVariant().toString();
      if (id.isEmpty() || id == userId) continue;
      bool audio = false, video = false;
      for (const QJsonValue& s : p.value("streams").toArray()) {
        const QJsonObject so = s.toObject();
        if (so.value("disabled").toBool()) continue;
        if (so.value("type").toString() == QLatin1String("audio")) audio = true;
        if (so.value("type").toString() == QLatin1String("video")) video = true;
      }
      const bool isNew = remotes.find(id) == remotes.end();
      Remote& r = remotes[id];
      r.hasAudio = audio;
      r.hasVideo = video;
      if (isNew) {
        log(QStringLiteral("remote user %1 published").arg(id));
        notify([id, audio](EngineEvents* e) {
          e->onRemoteUserJoined(id);
          e->onRemoteAudioState(id, audio);
        });
        if (config.autoSubscribe) r.subscribed = true;
      }
      if (r.subscribed && !r.peer) startSubscriber(id);
    }
  }

  void removeRemote(const QString& id, bool announce) {
    auto it = remotes.find(id);
    if (it == remotes.end()) return;
    Remote r = it->second;
    remotes.erase(it);
    if (r.peer) {
      if (r.peer->handle) janus.detach(r.peer->handle);
      destroyPeer(r.peer);
    }
    if (!announce) return;
    log(QStringLiteral("remote user %1 left").arg(id));
    const bool videoWasOn = r.peer && r.peer->videoOn;
    notify([id, videoWasOn](EngineEvents* e) {
      if (videoWasOn) e->onRemoteVideoState(id, false);
      e->onRemoteAudioState(id, false);
      e->onRemoteUserLeft(id);
    });
  }

  void lost(const QString& why) {
    if (!wantRoom) return;
    log(QStringLiteral("room server connection lost (%1); rejoining").arg(why), true);
    ++connectGeneration;
    backoffHold.stop();
    janus.close();
    dropRoomState(true);
    setState(everJoined ? ConnectionState::Reconnecting : ConnectionState::Connecting);
    scheduleReconnect();
  }

  void dropRoomState(bool announce) {
    joined = false;
    roomHandle = 0;
    privateId = 0;
    QStringList ids;
    for (const auto& [id, r] : remotes) ids << id;
    for (const QString& id : ids) removeRemote(id, announce);
    destroyPipeline();
  }

  // ---- pipeline ----
  void buildPipeline() {
    if (mix) return;
    PlaybackMix::Hooks hooks;
    hooks.tap = [this](const int16_t* samples, size_t count) {
      std::shared_lock<std::shared_mutex> lock(tapLock);
      playChunker.push(samples, count, [this](const PcmFrame& f) {
        if (taps) taps->onPlaybackAudio(f);
      });
    };
    hooks.log = [this](bool warning, const QString& line) { log(line, warning); };
    hooks.latencyChanged = [this] {
      post([this] {
        if (mix) mix->recalculateLatency();
      });
    };
    playChunker.reset(config.playbackTap);
    auto made = std::make_unique<PlaybackMix>(config.playbackTap, std::move(hooks));
    if (!made->build(makeSpeaker())) return;
    mix = std::move(made);
    {
      std::lock_guard<std::mutex> lock(mediaSrcMutex);
      fileMix = mix.get();
    }
    applyPlaybackControls();
    mix->play();
  }

  // The speaker: the chosen device, else a paced sink so the playback tap runs in real time.
  GstElement* makeSpeaker() {
    const auto test = internal::testSourcesFor(q);
    GstElement* sink = nullptr;
    if (!(test && test->silentSpeaker)) scanDevices("Audio/Sink", &speakerId, &sink);
    if (!sink) {
      sink = gst_element_factory_make("fakesink", nullptr);
      g_object_set(sink, "sync", TRUE, nullptr);
    }
    return sink;
  }

  void swapSpeaker() {
    if (mix) mix->swapSpeaker(makeSpeaker());
  }

  void destroyPipeline() {
    if (publisher) destroyPeer(publisher);
    publisher.reset();
    if (!mix) return;
    {
      std::lock_guard<std::mutex> lock(mediaSrcMutex);
      fileMix = nullptr;
    }
    std::unique_ptr<PlaybackMix> gone;
    {
      std::lock_guard<std::mutex> lock(mixerMutex);  // no subscriber joins it any more
      gone = std::move(mix);
    }
    gone->stop();
    gone.reset();
    // A room's media freed its buffers across the arenas of its threads: give whole free pages back.
    malloc_trim(0);
  }

  void applyPlaybackControls() {
    if (!mix) return;
    mix->setVolume(playbackVolume / 100.0);
    for (auto& [id, r] : remotes) applyRemoteMute(r.peer);
  }

  void applyRemoteMute(const PeerPtr& peer) {
    if (!peer || !peer->bin) return;
    if (GstElement* v = byName(peer->bin, "rmute")) {
      g_object_set(v, "mute", remoteMuted ? TRUE : FALSE, nullptr);
      gst_object_unref(v);
    }
  }

  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* msg, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ERROR:
      case GST_MESSAGE_WARNING: {
        GError* err = nullptr;
        gchar* dbg = nullptr;
        const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
        if (error) gst_message_parse_error(msg, &err, &dbg);
        else gst_message_parse_warning(msg, &err, &dbg);
        const QString text = QStringLiteral("media %1 from %2: %3")
                                 .arg(error ? "error" : "warning", GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)),
                                      err ? err->message : "?");
        g_clear_error(&err);
        g_free(dbg);
        d->log(text, true);
        break;
      }
      // The sending pipeline's latency is not recalculated: it would grow to the sound mix's,
      // and webrtcbin would hold every picture that long before sending.
      default:
        break;
    }
    gst_message_unref(msg);  // a sync handler that drops owns the message
    return GST_BUS_DROP;
  }

  // ---- taps ----
  static GstFlowReturn onMicSample(GstAppSink* sink, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstMapInfo m;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (buf && gst_buffer_map(buf, &m, GST_MAP_READ)) {
      const auto* s = reinterpret_cast<const int16_t*>(m.data);
      if (d->localAudioOn) {
        d->micLevel = qMax(d->micLevel.load(), levelOf(s, m.size / 2));
        std::shared_lock<std::shared_mutex> lock(d->tapLock);
        d->micChunker.push(s, m.size / 2, [d](const PcmFrame& f) {
          if (d->taps && d->localAudioOn) d->taps->onCapturedAudio(f);
        });
      }
      gst_buffer_unmap(buf, &m);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static bool mapVideo(GstSample* sample, GstVideoFrame* vf) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (!caps || !buf || !gst_video_info_from_caps(&info, caps)) return false;
    return gst_video_frame_map(vf, &info, buf, GST_MAP_READ);
  }

  static I420Frame toFrame(GstVideoFrame* vf) {
    I420Frame f;
    f.width = GST_VIDEO_FRAME_WIDTH(vf);
    f.height = GST_VIDEO_FRAME_HEIGHT(vf);
    for (int i = 0; i < 3; ++i) {
      f.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(vf, i));
      f.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(vf, i);
    }
    return f;
  }

  static GstFlowReturn onLocalVideoSample(GstAppSink* sink, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstVideoFrame vf;
    if (mapVideo(sample, &vf)) {
      I420Frame f = toFrame(&vf);
      f.timestampUs = g_get_monotonic_time();
      {
        std::shared_lock<std::shared_mutex> lock(d->tapLock);
        if (d->taps) d->taps->onLocalVideo(f);
      }
      gst_video_frame_unmap(&vf);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static GstFlowReturn onRemoteVideoSample(GstAppSink* sink, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    Private* d = peer->d;
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    peer->lastVideoUs = g_get_monotonic_time();
    peer->lastMediaUs = peer->lastVideoUs.load();
    if (!peer->videoSeen.exchange(true)) {
      std::weak_ptr<Peer> weak = peer->self;
      d->post([d, weak] { d->checkVideo(weak.lock()); });
    }
    GstVideoFrame vf;
    if (mapVideo(sample, &vf)) {
      I420Frame f = toFrame(&vf);
      {
        std::shared_lock<std::shared_mutex> lock(d->tapLock);
        if (d->taps) d->taps->onRemoteVideo(peer->userId, f);
      }
      gst_video_frame_unmap(&vf);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static GstPadProbeReturn onRemoteAudioProbe(GstPad*, GstPadProbeInfo* info, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    peer->lastMediaUs = g_get_monotonic_time();
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo m;
    if (buf && gst_buffer_map(buf, &m, GST_MAP_READ)) {
      peer->level = qMax(peer->level.load(), levelOf(reinterpret_cast<const int16_t*>(m.data), m.size / 2));
      gst_buffer_unmap(buf, &m);
    }
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn onStampProbe(GstPad* pad, GstPadProbeInfo* info, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buf) return GST_PAD_PROBE_OK;
    buf = gst_buffer_make_writable(buf);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    GstVideoInfo vi;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps && gst_video_info_from_caps(&vi, caps)) {
      GstVideoFrame vf;
      if (gst_video_frame_map(&vf, &vi, buf, GST_MAP_WRITE)) {
        TestStamp st;
        st.tag = d->stampTag;
        st.counter = d->stampCounter++;
        st.madeMs = monotonicMs();
        writeTestStamp(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&vf, 0),
                       GST_VIDEO_FRAME_WIDTH(&vf), GST_VIDEO_FRAME_HEIGHT(&vf), st);
        gst_video_frame_unmap(&vf);
      }
    }
    if (caps) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
  }

  // ---- webrtcbin ----
  PeerPtr makePeer(bool isPublisher, const QString& remoteId) {
    auto peer = std::make_shared<Peer>();
    peer->d = this;
    peer->publisher = isPublisher;
    peer->userId = remoteId;
    peer->self = peer;
    return peer;
  }

  void connectWebrtc(const PeerPtr& peer) {
    g_object_set(peer->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // Host UDP candidates only: no UPnP discovery on the network, no TCP candidates (the room
    // server offers UDP).
    GObject* ice = nullptr;
    g_object_get(peer->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "ice-tcp")) g_object_set(ice, "ice-tcp", FALSE, nullptr);
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
        if (agent) g_object_unref(agent);
      }
      g_object_unref(ice);
    }
    g_signal_connect(peer->webrtc, "notify::ice-gathering-state", G_CALLBACK(&Private::onGatheringState), peer.get());
    if (peer->publisher)
      g_signal_connect(peer->webrtc, "on-negotiation-needed", G_CALLBACK(&Private::onNegotiationNeeded), peer.get());
    else
      g_signal_connect(peer->webrtc, "pad-added", G_CALLBACK(&Private::onRemotePad), peer.get());
  }

  static void onNegotiationNeeded(GstElement*, gpointer ud) { requestOffer(static_cast<Peer*>(ud)); }

  // One offer per publisher, whether webrtcbin asks for it or we do (its request can be lost).
  static void requestOffer(Peer* peer) {
    if (peer->offerRequested.exchange(true)) return;
    GstPromise* promise = gst_promise_new_with_change_func(&Private::onOfferCreated, peer, nullptr);
    g_signal_emit_by_name(peer->webrtc, "create-offer", nullptr, promise);
  }

  static void onOfferCreated(GstPromise* promise, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    GstWebRTCSessionDescription* offer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      if (reply) gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    gst_promise_unref(promise);
    if (!offer) {
      peer->d->log(QStringLiteral("no offer from the media engine"), true);
      return;
    }
    setLocal(peer, offer);
  }

  static void setLocal(Peer* peer, GstWebRTCSessionDescription* desc) {
    GstPromise* done = gst_promise_new_with_change_func(&Private::onLocalSet, peer, nullptr);
    g_signal_emit_by_name(peer->webrtc, "set-local-description", desc, done);
    gst_webrtc_session_description_free(desc);
  }

  static void onLocalSet(GstPromise* promise, gpointer ud) {
    gst_promise_unref(promise);
    auto* peer = static_cast<Peer*>(ud);
    std::weak_ptr<Peer> weak = peer->self;
    Private* d = peer->d;
    // Host candidates come in quickly; send anyway if gathering does not finish.
    d->post([d, weak] {
      QTimer::singleShot(1500, d->q, [d, weak] {
        if (auto p = weak.lock()) d->sendDescription(p);
      });
    });
    onGatheringState(peer->webrtc, nullptr, peer);
  }

  static void onGatheringState(GstElement* webrtc, GParamSpec*, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    std::weak_ptr<Peer> weak = peer->self;
    Private* d = peer->d;
    d->post([d, weak] {
      if (auto p = weak.lock()) d->sendDescription(p);
    });
  }

  void sendDescription(const PeerPtr& peer) {
    if (peer->descriptionSent || !peer->webrtc || !joined) return;
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(peer->webrtc, "local-description", &local, nullptr);
    if (!local) return;
    gchar* text = gst_sdp_message_as_text(local->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(local);
    peer->descriptionSent = true;
    peer->offerSentUs = g_get_monotonic_time();
    const quint64 gen = connectGeneration;
    std::weak_ptr<Peer> weak = peer;
    if (peer->publisher) {
      const QJsonObject jsep{{"type", "offer"}, {"sdp", sdp}};
      janus.message(roomHandle, QJsonObject{{"request", "publish"}}, jsep, [this, gen, weak](const JanusClient::Reply& r) {
        auto p = weak.lock();
        if (gen != connectGeneration || !p) return;
        if (!r.ok || r.jsep.value("type").toString() != QLatin1String("answer")) {
          log(QStringLiteral("publish refused: %1 %2").arg(r.code).arg(kvr::clipForLog(r.reason)), true);
          return;
        }
        setRemote(p, GST_WEBRTC_SDP_TYPE_ANSWER, r.jsep.value("sdp").toString());
        log(QStringLiteral("publishing as %1").arg(userId));
      });
    } else {
      const QJsonObject jsep{{"type", "answer"}, {"sdp", sdp}};
      janus.message(peer->handle, QJsonObject{{"request", "start"}}, jsep, [this, gen, weak](const JanusClient::Reply& r) {
        auto p = weak.lock();
        if (gen != connectGeneration || !p) return;
        if (!r.ok) log(QStringLiteral("subscription of %1 refused: %2 %3").arg(p->userId).arg(r.code).arg(kvr::clipForLog(r.reason)), true);
      });
    }
  }

  // Sets the remote description; for an offer (subscriber), answers it.
  void setRemote(const PeerPtr& peer, GstWebRTCSDPType type, const QString& sdpText) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(sdpText.toUtf8().constData(), &sdp);
    if (!sdp) {
      log(QStringLiteral("unreadable session description"), true);
      return;
    }
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, sdp);
    GstPromise* done = type == GST_WEBRTC_SDP_TYPE_OFFER
                           ? gst_promise_new_with_change_func(&Private::onRemoteOfferSet, peer.get(), nullptr)
                           : gst_promise_new();
    g_signal_emit_by_name(peer->webrtc, "set-remote-description", desc, done);
    if (type != GST_WEBRTC_SDP_TYPE_OFFER) gst_promise_unref(done);
    gst_webrtc_session_description_free(desc);
  }

  static void onRemoteOfferSet(GstPromise* promise, gpointer ud) {
    gst_promise_unref(promise);
    auto* peer = static_cast<Peer*>(ud);
    GstPromise* answer = gst_promise_new_with_change_func(&Private::onAnswerCreated, peer, nullptr);
    g_signal_emit_by_name(peer->webrtc, "create-answer", nullptr, answer);
  }

  static void onAnswerCreated(GstPromise* promise, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    GstWebRTCSessionDescription* answer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      const GstStructure* reply = gst_promise_get_reply(promise);
      if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    }
    gst_promise_unref(promise);
    if (!answer) {
      peer->d->log(QStringLiteral("no answer from the media engine"), true);
      return;
    }
    setLocal(peer, answer);
  }

  // A decoded remote stream: video to the remote tap, audio into the playback mix.
  static void onRemotePad(GstElement*, GstPad* pad, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const QByteArray media = gst_structure_get_string(s, "media");
    gst_caps_unref(caps);
    // Elements are added from this streaming thread; the main thread only removes the whole bin
    // after setting it to NULL, which waits for this thread. The queues at the head are leaky:
    // the network thread never waits on a decoder (a wait that would also hold up teardown).
    QString desc;
    if (media == "video") {
      desc = QStringLiteral(
          "queue leaky=downstream max-size-time=1000000000 max-size-buffers=0 max-size-bytes=0 ! "
          "rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
          "appsink name=rvideo sync=false async=false max-buffers=2 drop=true emit-signals=false");
    } else if (media == "audio") {
      desc = QStringLiteral("queue leaky=downstream max-size-time=1000000000 max-size-buffers=0 max-size-bytes=0 ! "
                            "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! %1 ! "
                            "volume name=rmute ! queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream name=rout")
                 .arg(kRawAudio48k);
    } else {
      return;
    }
    GError* err = nullptr;
    GstElement* chain = gst_parse_bin_from_description(desc.toUtf8().constData(), TRUE, &err);
    if (!chain) {
      peer->d->log(QStringLiteral("decoder: %1").arg(err ? err->message : "?"), true);
      g_clear_error(&err);
      return;
    }
    gst_bin_add(GST_BIN(peer->bin), chain);
    if (media == "video") {
      GstElement* sink = byName(chain, "rvideo");
      GstAppSinkCallbacks cbs{};
      cbs.new_sample = &Private::onRemoteVideoSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, peer, nullptr);
      gst_object_unref(sink);
    } else {
      GstElement* mute = byName(chain, "rmute");
      GstPad* src = gst_element_get_static_pad(mute, "src");
      gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &Private::onRemoteAudioProbe, peer, nullptr);
      gst_object_unref(src);
      g_object_set(mute, "mute", peer->d->remoteMutedAtomic.load() ? TRUE : FALSE, nullptr);
      gst_object_unref(mute);
      // Running before it joins the mix, so that the mix's queries through it find it active.
      gst_element_sync_state_with_parent(chain);
      // Out of the subscriber bin into the playback mix.
      GstPad* chainSrc = gst_element_get_static_pad(chain, "src");
      GstPad* ghost = gst_ghost_pad_new("audio", chainSrc);
      gst_object_unref(chainSrc);
      gst_pad_set_active(ghost, TRUE);
      gst_element_add_pad(peer->bin, ghost);
      std::lock_guard<std::mutex> lock(peer->d->mixerMutex);
      if (!peer->closing && peer->d->mix && !peer->mixerPad) {
        peer->mixerPad = peer->d->mix->connect(ghost);
        if (peer->mixerPad) peer->audioPad = GST_PAD(gst_object_ref(ghost));
      }
    }
    GstPad* chainSink = gst_element_get_static_pad(chain, "sink");
    if (gst_pad_link(pad, chainSink) != GST_PAD_LINK_OK) peer->d->log(QStringLiteral("remote %1 stream not linked").arg(QString::fromLatin1(media)), true);
    gst_object_unref(chainSink);
    if (media == "video") gst_element_sync_state_with_parent(chain);
  }

  std::mutex mixerMutex;
  std::atomic<bool> remoteMutedAtomic{false};

  void startSubscriber(const QString& id) {
    if (!joined || !mix) return;
    Remote& r = remotes[id];
    if (r.peer) return;
    PeerPtr peer = makePeer(false, id);
    peer->startedUs = g_get_monotonic_time();
    r.peer = peer;
    const quint64 gen = connectGeneration;
    std::weak_ptr<Peer> weak = peer;
    janus.attach([this, gen, weak, id](const JanusClient::Reply& a) {
      auto p = weak.lock();
      if (gen != connectGeneration || !p) return;
      if (!a.ok) return log(QStringLiteral("subscribe %1: attach failed %2").arg(id, kvr::clipForLog(a.reason)), true);
      p->handle = a.data.value("id").toVariant().toLongLong();
      QJsonObject join{{"request", "join"},
                       {"ptype", "subscriber"},
                       {"room", janusRoom()},
                       {"streams", QJsonArray{QJsonObject{{"feed", id}}}}};
      if (privateId) join.insert("private_id", privateId);
      janus.message(p->handle, join, {}, [this, gen, weak, id](const JanusClient::Reply& r) {
        auto p = weak.lock();
        if (gen != connectGeneration || !p) return;
        if (!r.ok || r.jsep.value("type").toString() != QLatin1String("offer")) {
          log(QStringLiteral("subscribe %1 refused: %2 %3").arg(id).arg(r.code).arg(kvr::clipForLog(r.reason)), true);
          return;
        }
        if (!mix) return;
        p->bin = gst_bin_new(nullptr);
        p->webrtc = gst_element_factory_make("webrtcbin", nullptr);
        gst_bin_add(GST_BIN(p->bin), p->webrtc);
        connectWebrtc(p);
        gst_bin_add(GST_BIN(mix->pipeline()), p->bin);
        gst_element_sync_state_with_parent(p->bin);
        setRemote(p, GST_WEBRTC_SDP_TYPE_OFFER, r.jsep.value("sdp").toString());
      });
    });
  }

  void startPublisher() {
    if (!joined || !mix || publisher) return;
    const auto test = internal::testSourcesFor(q);
    GstElement* camera = nullptr;
    GstElement* mic = nullptr;
    bool testPicture = false;
    if (test) {
      if (test->picture) {
        camera = gst_element_factory_make("videotestsrc", nullptr);
        g_object_set(camera, "is-live", TRUE, nullptr);
        gst_util_set_object_arg(G_OBJECT(camera), "pattern", "ball");
        testPicture = true;
        stampTag = test->tag;
      }
      if (test->toneHz > 0) {
        mic = gst_element_factory_make("audiotestsrc", nullptr);
        g_object_set(mic, "is-live", TRUE, "freq", double(test->toneHz), "volume", 0.4, "samplesperbuffer", 480, nullptr);
      }
    } else {
      scanDevices("Video/Source", &cameraId, &camera);
      scanDevices("Audio/Source", &micId, &mic);
      // A sound server hands capture over late when busy: stamped at arrival, it is never too
      // late for the sent mix.
      if (mic && g_object_class_find_property(G_OBJECT_GET_CLASS(mic), "do-timestamp"))
        g_object_set(mic, "do-timestamp", TRUE, nullptr);
    }
    if (!camera) log(QStringLiteral("no camera: no video is sent"));
    if (!mic) log(QStringLiteral("no microphone: no sound of ours is sent"));

    QString desc = QStringLiteral(
                       "webrtcbin name=webrtc "
                       "audiotestsrc wave=silence is-live=true samplesperbuffer=960 ! %1 ! "
                       "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 ! "
                       "audiomixer name=pubmix latency=30000000 output-buffer-duration=20000000 ignore-inactive-pads=true force-live=true ! audioconvert ! %2 ! "
                       "rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! "
                       "webrtc. "
                       "appsrc name=pubmedia is-live=true format=time do-timestamp=true caps=%1 max-bytes=200000 ! "
                       "queue max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 leaky=downstream ! pubmix. ")
                       .arg(kRawAudio48k, internal::opusEncoderSettings());
    if (mic)
      desc += QStringLiteral(
                  "audioconvert name=micin ! audioresample ! %1 ! volume name=micmute ! tee name=mictee "
                  "mictee. ! queue leaky=downstream max-size-time=300000000 ! audioconvert ! audioresample ! %2 ! "
                  "appsink name=mictap sync=false async=false emit-signals=false "
                  "mictee. ! queue leaky=downstream max-size-time=2000000000 max-size-buffers=0 max-size-bytes=0 ! pubmix. ")
                  .arg(kRawAudio48k, tapCaps(config.captureTap));
    if (camera)
      desc += QStringLiteral(
                  "videoconvert name=camin ! videoscale ! videorate ! "
                  "video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1 ! "
                  "identity name=stamp ! valve name=camvalve ! tee name=camtee "
                  "camtee. ! queue leaky=downstream max-size-buffers=2 ! appsink name=localtap sync=false async=false "
                  "max-buffers=2 drop=true emit-signals=false "
                  "camtee. ! queue leaky=downstream max-size-buffers=3 ! %4 ! rtpvp8pay pt=96 picture-id-mode=15-bit ! "
                  "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtc. ")
                  .arg(config.videoWidth)
                  .arg(config.videoHeight)
                  .arg(config.videoFps)
                  .arg(internal::vp8EncoderSettings(config.videoBitrateKbps));
    GError* err = nullptr;
    GstElement* bin = gst_parse_bin_from_description(desc.toUtf8().constData(), FALSE, &err);
    if (!bin) {
      log(QStringLiteral("sending pipeline: %1").arg(err ? err->message : "?"), true);
      g_clear_error(&err);
      if (camera) gst_object_unref(gst_object_ref_sink(camera));
      if (mic) gst_object_unref(gst_object_ref_sink(mic));
      return;
    }
    PeerPtr peer = makePeer(true, QString());
    peer->bin = bin;
    peer->webrtc = byName(bin, "webrtc");
    gst_object_unref(peer->webrtc);  // the bin keeps it
    connectWebrtc(peer);
    // Send-only transceivers.
    gst_element_foreach_sink_pad(
        peer->webrtc,
        [](GstElement*, GstPad* pad, gpointer) -> gboolean {
          GstWebRTCRTPTransceiver* t = nullptr;
          g_object_get(pad, "transceiver", &t, nullptr);
          if (t) {
            g_object_set(t, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(t);
          }
          return TRUE;
        },
        nullptr);
    if (camera) {
      gst_bin_add(GST_BIN(bin), camera);
      GstElement* in = byName(bin, "camin");
      gst_element_link(camera, in);
      gst_object_unref(in);
      if (testPicture) {
        GstElement* stamp = byName(bin, "stamp");
        GstPad* src = gst_element_get_static_pad(stamp, "src");
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &Private::onStampProbe, this, nullptr);
        gst_object_unref(src);
        gst_object_unref(stamp);
      }
      GstElement* tap = byName(bin, "localtap");
      GstAppSinkCallbacks cbs{};
      cbs.new_sample = &Private::onLocalVideoSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(tap), &cbs, this, nullptr);
      gst_object_unref(tap);
    }
    if (mic) {
      gst_bin_add(GST_BIN(bin), mic);
      GstElement* in = byName(bin, "micin");
      gst_element_link(mic, in);
      gst_object_unref(in);
      micChunker.reset(config.captureTap);
      GstElement* tap = byName(bin, "mictap");
      GstAppSinkCallbacks cbs{};
      cbs.new_sample = &Private::onMicSample;
      gst_app_sink_set_callbacks(GST_APP_SINK(tap), &cbs, this, nullptr);
      gst_object_unref(tap);
    }
    // Sending runs in a pipeline of its own: webrtcbin holds sent packets for the pipeline's
    // latency, which must stay that of the sources, not that of the playback mix.
    peer->pipeline = gst_pipeline_new(nullptr);
    useOwnClock(peer->pipeline);
    GstBus* bus = gst_element_get_bus(peer->pipeline);
    gst_bus_set_sync_handler(bus, &Private::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    gst_bin_add(GST_BIN(peer->pipeline), bin);
    publisher = peer;
    applyLocalControls();
    {
      std::lock_guard<std::mutex> lock(mediaSrcMutex);
      pubMediaSrc = byName(bin, "pubmedia");
    }
    if (gst_element_set_state(peer->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      log(QStringLiteral("sending could not start"), true);
    // Caps must have flowed before an offer can name the codecs; ask ourselves if webrtcbin
    // has not asked by then.
    std::weak_ptr<Peer> weak = peer;
    QTimer::singleShot(2000, q, [weak] {
      if (auto p = weak.lock(); p && p->webrtc) requestOffer(p.get());
    });
  }

  // Sending again with the devices chosen now.
  void sendAgain() {
    if (!publisher) return;
    janus.message(roomHandle, QJsonObject{{"request", "unpublish"}}, {}, nullptr);
    ++ignoredPublisherHangups;
    destroyPeer(publisher);
    publisher.reset();
    startPublisher();
  }

  void applyLocalControls() {
    if (!publisher || !publisher->bin) return;
    if (GstElement* valve = byName(publisher->bin, "camvalve")) {
      g_object_set(valve, "drop", localVideoOn ? FALSE : TRUE, nullptr);
      gst_object_unref(valve);
    }
    if (GstElement* mute = byName(publisher->bin, "micmute")) {
      g_object_set(mute, "mute", localAudioOn ? FALSE : TRUE, nullptr);
      gst_object_unref(mute);
    }
  }

  void destroyPeer(const PeerPtr& peer) {
    if (!peer || !peer->bin) return;
    if (peer->pipeline) {
      {
        std::lock_guard<std::mutex> lock(mediaSrcMutex);
        if (pubMediaSrc) gst_object_unref(pubMediaSrc);
        pubMediaSrc = nullptr;
      }
      gst_element_set_state(peer->pipeline, GST_STATE_NULL);
      flushBus(peer->pipeline);
      gst_object_unref(peer->pipeline);
      peer->pipeline = nullptr;
      peer->bin = nullptr;
      peer->webrtc = nullptr;
      return;
    }
    // Out of the mix first: going to NULL takes each pad's stream lock, which a streaming thread
    // holds while it waits in the mixer; released, the mixer pad lets that thread go.
    {
      std::lock_guard<std::mutex> lock(mixerMutex);
      peer->closing = true;
      if (mix) mix->disconnect(peer->audioPad, peer->mixerPad);
      else if (peer->mixerPad) gst_object_unref(peer->mixerPad);
      if (peer->audioPad) gst_object_unref(peer->audioPad);
      peer->audioPad = peer->mixerPad = nullptr;
    }
    gst_element_set_state(peer->bin, GST_STATE_NULL);
    if (mix) gst_bin_remove(GST_BIN(mix->pipeline()), peer->bin);
    peer->bin = nullptr;
    peer->webrtc = nullptr;
  }

  // ---- periodic reports ----
  void checkVideo(const PeerPtr& peer) {
    if (!peer) return;
    const bool flowing = peer->videoSeen && g_get_monotonic_time() - peer->lastVideoUs < 1000000;
    if (flowing != peer->videoOn) {
      peer->videoOn = flowing;
      notify([id = peer->userId, flowing](EngineEvents* e) { e->onRemoteVideoState(id, flowing); });
    }
  }

  // A published stream always carries audio (silence at least): a subscription without any
  // media for a while failed somewhere on the way, and is made again.
  void checkSubscriptions() {
    constexpr qint64 kSilentUs = 8000000;
    const qint64 now = g_get_monotonic_time();
    // The same for our own sending: its connection must be up soon after the offer.
    if (publisher && publisher->descriptionSent && !publisher->connected && now - publisher->offerSentUs > kSilentUs) {
      log(QStringLiteral("sending connection not up: sending again"), true);
      sendAgain();
    }
    QStringList stale;
    for (auto& [id, r] : remotes)
      if (r.peer && r.peer->bin && now - qMax(r.peer->startedUs, r.peer->lastMediaUs.load()) > kSilentUs) stale << id;
    for (const QString& id : stale) {
      Remote& r = remotes[id];
      PeerPtr peer = r.peer;
      log(QStringLiteral("no media from %1: subscribing again").arg(id), true);
      r.peer.reset();
      if (peer->handle) janus.detach(peer->handle);
      destroyPeer(peer);
      if (peer->videoOn) notify([id](EngineEvents* e) { e->onRemoteVideoState(id, false); });
      if (r.subscribed) startSubscriber(id);
    }
  }

  void reportVolumes() {
    if (!joined) return;
    QVector<UserVolume> v;
    v.append(UserVolume{QString(), localAudioOn ? micLevel.exchange(0) : 0});
    for (auto& [id, r] : remotes)
      v.append(UserVolume{id, r.peer ? (remoteMuted ? 0 : r.peer->level.exchange(0)) : 0});
    notify([v](EngineEvents* e) { e->onVolumes(v); });
  }

  void requestStats() {
    if (!joined) return;
    janus.ping([this, sent = QDateTime::currentMSecsSinceEpoch()](const JanusClient::Reply& r) {
      if (r.ok) wsRtt = int(QDateTime::currentMSecsSinceEpoch() - sent);
    });
    auto ask = [this](const PeerPtr& peer) {
      if (!peer || !peer->webrtc) return;
      GstPromise* p = gst_promise_new_with_change_func(&Private::onStats, peer.get(), nullptr);
      g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, p);
    };
    ask(publisher);
    for (auto& [id, r] : remotes) ask(r.peer);
    EngineStats s;
    s.rttMs = rtt > 0 ? rtt.load() : wsRtt.load();
    for (auto& [id, r] : remotes)
      if (r.peer) s.remoteAudioDelayMs.append({id, s.rttMs / 2 + r.peer->jitterMs.load()});
    notify([s](EngineEvents* e) { e->onStats(s); });
  }

  static void onStats(GstPromise* promise, gpointer ud) {
    auto* peer = static_cast<Peer*>(ud);
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      if (const GstStructure* reply = gst_promise_get_reply(promise)) {
        gst_structure_foreach(
            reply,
            [](GQuark, const GValue* value, gpointer ud) -> gboolean {
              auto* peer = static_cast<Peer*>(ud);
              if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
              const GstStructure* s = gst_value_get_structure(value);
              GstWebRTCStatsType type;
              if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
              double v = 0;
              if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(s, "round-trip-time", &v) && v > 0)
                peer->d->rtt = qMax(1, int(v * 1000));
              if (type == GST_WEBRTC_STATS_INBOUND_RTP && gst_structure_get_double(s, "jitter", &v))
                peer->jitterMs = int(v * 1000);
              return TRUE;
            },
            peer);
      }
    }
    gst_promise_unref(promise);
  }

  // ---- media file ----
  void destroyFile() {
    if (!filePipeline) return;
    gst_element_set_state(filePipeline, GST_STATE_NULL);
    flushBus(filePipeline);
    if (fileVolume) gst_object_unref(fileVolume);
    fileVolume = nullptr;
    gst_object_unref(filePipeline);
    filePipeline = nullptr;
    progressTimer.stop();
  }

  void setFileState(MediaPlayerState s, int error = 0) {
    fileState = s;
    if (s == MediaPlayerState::Playing) progressTimer.start();
    else progressTimer.stop();
    notify([s, error](EngineEvents* e) { e->onMediaPlayerState(s, error); });
  }

  static GstFlowReturn onFileSample(GstAppSink* sink, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    std::lock_guard<std::mutex> lock(d->mediaSrcMutex);
    if (d->fileMix) d->fileMix->pushMedia(buf);
    if (buf && d->pubMediaSrc) {
      GstBuffer* copy = gst_buffer_copy_deep(buf);
      GST_BUFFER_PTS(copy) = GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
      gst_app_src_push_buffer(GST_APP_SRC(d->pubMediaSrc), copy);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static GstBusSyncReply onFileBus(GstBus*, GstMessage* msg, gpointer ud) {
    auto* d = static_cast<Private*>(ud);
    GstElement* pipe = d->filePipeline;
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ASYNC_DONE: {
        gint64 dur = 0;
        if (pipe && gst_element_query_duration(pipe, GST_FORMAT_TIME, &dur) && dur > 0) {
          const bool first = d->fileDurationMs.exchange(dur / GST_MSECOND) == 0;
          if (first) d->notify([ms = int64_t(dur / GST_MSECOND)](EngineEvents* e) { e->onMediaLoaded(0, ms); });
        }
        break;
      }
      case GST_MESSAGE_EOS:
        d->post([d] {
          if (!d->filePipeline) return;
          d->filePositionMs = d->fileDurationMs;
          gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
          d->setFileState(MediaPlayerState::Ended);
        });
        break;
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("?");
        const int code = err ? err->code : -1;
        g_clear_error(&err);
        d->post([d, text, code] {
          d->log(QStringLiteral("media file: %1").arg(text), true);
          const bool loading = d->fileDurationMs == 0;
          d->destroyFile();
          d->setFileState(MediaPlayerState::Failed, code ? code : -1);
          if (loading) d->notify([code](EngineEvents* e) { e->onMediaLoaded(code ? code : -1, 0); });
        });
        break;
      }
      default:
        break;
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
  }
};

Engine::Engine(const EngineConfig& config, QObject* parent) : QObject(parent), d(new Private(this)) {
  ensureGst();
  ++gLiveEngines;
  d->config = config;
  if (d->config.kit.isEmpty()) d->config.kit = QStringLiteral("rtc");
  connect(&d->janus, &JanusClient::sessionReady, this, [this] { d->onSessionReady(); });
  connect(&d->janus, &JanusClient::lost, this, [this](const QString& why) { d->lost(why); });
  connect(&d->janus, &JanusClient::handleEvent, this,
          [this](qint64 h, const QJsonObject& data, const QJsonObject& msg) { d->onHandleEvent(h, data, msg); });
  d->reconnectTimer.setSingleShot(true);
  d->backoffHold.setSingleShot(true);
  connect(&d->backoffHold, &QTimer::timeout, this, [this] {
    if (d->joined) d->backoffMs = 0;
  });
  connect(&d->reconnectTimer, &QTimer::timeout, this, [this] {
    if (d->wantRoom) d->connectNow();
  });
  if (config.volumeIntervalMs > 0) {
    d->volumeTimer.setInterval(config.volumeIntervalMs);
    connect(&d->volumeTimer, &QTimer::timeout, this, [this] { d->reportVolumes(); });
  }
  if (config.statsIntervalMs > 0) {
    d->statsTimer.setInterval(config.statsIntervalMs);
    connect(&d->statsTimer, &QTimer::timeout, this, [this] { d->requestStats(); });
  }
  d->videoWatch.setInterval(200);
  connect(&d->videoWatch, &QTimer::timeout, this, [this] {
    for (auto& [id, r] : d->remotes) d->checkVideo(r.peer);
    d->checkSubscriptions();
  });
  d->progressTimer.setInterval(1000);
  connect(&d->progressTimer, &QTimer::timeout, this, [this] {
    d->notify([pos = mediaPositionMs()](EngineEvents* e) { e->onMediaPlayerProgress(pos); });
  });
}

Engine::~Engine() {
  setEvents(nullptr);
  d->wantRoom = false;
  d->janus.close();
  d->dropRoomState(false);
  d->destroyFile();
  setTaps(nullptr);
  internal::forgetEngine(this);
  // The last engine lets go of the shared system clock, whose wait thread (started by DTLS
  // timers) would otherwise outlive it; the next user gets a fresh one.
  if (--gLiveEngines == 0) gst_system_clock_set_default(nullptr);
}

void Engine::setEvents(EngineEvents* events) { d->events = events; }

void Engine::setTaps(MediaTaps* taps) {
  std::unique_lock<std::shared_mutex> lock(d->tapLock);
  d->taps = taps;
}

void Engine::joinRoom(const QString& roomId, const QString& userId, const QString& displayName) {
  const bool assign = d->config.assignUserId && (userId.isEmpty() || userId == QLatin1String("0"));
  if (roomId.isEmpty() || (!assign && userId.isEmpty())) {
    d->log(QStringLiteral("join without room or user id ignored"), true);
    d->notify([](EngineEvents* e) { e->onJoinFailed(-1, QStringLiteral("empty room or user id")); });
    return;
  }
  if (d->wantRoom) leaveRoom();
  if (!d->config.serverUrl.isValid() || d->config.serverUrl.isEmpty()) {
    d->log(QStringLiteral("no room server configured"), true);
    d->notify([](EngineEvents* e) { e->onJoinFailed(-2, QStringLiteral("no room server")); });
    return;
  }
  d->roomId = roomId;
  d->userIdAssigned = assign;
  d->userId = assign ? d->assignUserIdText() : userId;
  d->tookOver = false;
  d->displayName = displayName;
  d->wantRoom = true;
  d->everJoined = false;
  d->backoffMs = 0;
  d->log(QStringLiteral("joining room %1 as %2").arg(d->janusRoom(), d->userId));
  d->setState(ConnectionState::Connecting);
  if (d->config.volumeIntervalMs > 0) d->volumeTimer.start();
  if (d->config.statsIntervalMs > 0) d->statsTimer.start();
  d->videoWatch.start();
  d->connectNow();
}

void Engine::leaveRoom() {
  const bool was = d->wantRoom || d->joined;
  d->wantRoom = false;
  d->reconnectTimer.stop();
  d->backoffHold.stop();
  d->volumeTimer.stop();
  d->statsTimer.stop();
  d->videoWatch.stop();
  if (d->joined && d->roomHandle) d->janus.message(d->roomHandle, QJsonObject{{"request", "leave"}}, {}, nullptr);
  ++d->connectGeneration;
  d->janus.close();
  d->dropRoomState(false);
  d->everJoined = false;
  d->setState(ConnectionState::Disconnected);
  if (was) {
    d->log(QStringLiteral("left room %1").arg(d->janusRoom()));
    d->notify([](EngineEvents* e) { e->onLeft(); });
  }
}

bool Engine::inRoom() const { return d->joined; }
QString Engine::roomId() const { return d->roomId; }
QString Engine::userId() const { return d->userId; }
ConnectionState Engine::connectionState() const { return d->connState; }

void Engine::setPublishing(bool publish) {
  if (d->wantPublish == publish) return;
  d->wantPublish = publish;
  if (!d->joined) return;
  if (publish) {
    d->startPublisher();
  } else if (d->publisher) {
    d->janus.message(d->roomHandle, QJsonObject{{"request", "unpublish"}}, {}, nullptr);
    ++d->ignoredPublisherHangups;
    d->destroyPeer(d->publisher);
    d->publisher.reset();
  }
}

void Engine::subscribe(const QString& userId) {
  auto it = d->remotes.find(userId);
  if (it == d->remotes.end()) return;
  it->second.subscribed = true;
  d->startSubscriber(userId);
}

void Engine::unsubscribe(const QString& userId) {
  auto it = d->remotes.find(userId);
  if (it == d->remotes.end()) return;
  it->second.subscribed = false;
  if (auto peer = it->second.peer) {
    if (peer->handle) d->janus.detach(peer->handle);
    const bool wasOn = peer->videoOn;
    d->destroyPeer(peer);
    it->second.peer.reset();
    if (wasOn) d->notify([userId](EngineEvents* e) { e->onRemoteVideoState(userId, false); });
  }
}

QStringList Engine::remoteUsers() const {
  QStringList out;
  for (const auto& [id, r] : d->remotes) out << id;
  return out;
}


bool Engine::setCamera(const QString& deviceId) {
  if (!chooseDevice("Video/Source", deviceId, &d->cameraId)) return false;
  d->sendAgain();
  return true;
}

bool Engine::setMicrophone(const QString& deviceId) {
  if (!chooseDevice("Audio/Source", deviceId, &d->micId)) return false;
  d->sendAgain();
  return true;
}

bool Engine::setSpeaker(const QString& deviceId) {
  if (!chooseDevice("Audio/Sink", deviceId, &d->speakerId)) return false;
  d->swapSpeaker();
  return true;
}

void Engine::enableLocalVideo(bool enable) {
  d->localVideoOn = enable;
  d->applyLocalControls();
}

void Engine::enableLocalAudio(bool enable) {
  d->localAudioOn = enable;
  d->applyLocalControls();
}

void Engine::muteAllRemoteAudio(bool mute) {
  d->remoteMuted = mute;
  d->remoteMutedAtomic = mute;
  d->applyPlaybackControls();
}

void Engine::setPlaybackVolume(int percent) {
  d->playbackVolume = qBound(0, percent, 100);
  d->applyPlaybackControls();
}

int Engine::rttMs() const { return d->rtt > 0 ? d->rtt.load() : d->wsRtt.load(); }

bool Engine::mediaLoad(const QString& path) {
  d->destroyFile();
  d->fileDurationMs = 0;
  d->filePositionMs = 0;
  d->fileState = MediaPlayerState::Idle;
  const QFileInfo fi(path);
  if (!fi.isFile() || !fi.isReadable()) {
    d->log(QStringLiteral("media file not readable: %1").arg(path), true);
    return false;
  }
  const QString desc = QStringLiteral(
                           "uridecodebin name=dec caps=audio/x-raw ! audioconvert ! audioresample ! %1 ! "
                           "volume name=fvol ! appsink name=fsink sync=true emit-signals=false max-buffers=8")
                           .arg(kRawAudio48k);
  GError* err = nullptr;
  GstElement* p = gst_parse_launch_full(desc.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &err);
  if (!p) {
    d->log(QStringLiteral("media player: %1").arg(err ? err->message : "?"), true);
    g_clear_error(&err);
    return false;
  }
  d->filePipeline = p;
  useOwnClock(p);
  GstElement* dec = byName(p, "dec");
  gchar* uri = gst_filename_to_uri(fi.absoluteFilePath().toUtf8().constData(), nullptr);
  g_object_set(dec, "uri", uri, nullptr);
  g_free(uri);
  gst_object_unref(dec);
  d->fileVolume = byName(p, "fvol");
  g_object_set(d->fileVolume, "volume", d->mediaVolume / 100.0, nullptr);
  GstElement* sink = byName(p, "fsink");
  GstAppSinkCallbacks cbs{};
  cbs.new_sample = &Private::onFileSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, d.get(), nullptr);
  gst_object_unref(sink);
  GstBus* bus = gst_element_get_bus(p);
  gst_bus_set_sync_handler(bus, &Private::onFileBus, d.get(), nullptr);
  gst_object_unref(bus);
  gst_element_set_state(p, GST_STATE_PAUSED);
  return true;
}

void Engine::mediaStart() {
  if (!d->filePipeline) return;
  if (d->fileState == MediaPlayerState::Ended) {
    gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
  }
  gst_element_set_state(d->filePipeline, GST_STATE_PLAYING);
  d->setFileState(MediaPlayerState::Playing);
}

void Engine::mediaPause() {
  if (!d->filePipeline || d->fileState != MediaPlayerState::Playing) return;
  d->filePositionMs = mediaPositionMs();
  gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
  d->setFileState(MediaPlayerState::Paused);
}

void Engine::mediaResume() {
  if (!d->filePipeline || d->fileState != MediaPlayerState::Paused) return;
  gst_element_set_state(d->filePipeline, GST_STATE_PLAYING);
  d->setFileState(MediaPlayerState::Playing);
}

void Engine::mediaStop() {
  if (!d->filePipeline) return;
  gst_element_set_state(d->filePipeline, GST_STATE_PAUSED);
  gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH), 0);
  d->filePositionMs = 0;
  d->setFileState(MediaPlayerState::Idle);
}

void Engine::mediaSeek(int64_t positionMs) {
  if (!d->filePipeline) return;
  gst_element_seek_simple(d->filePipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          qMax<int64_t>(0, positionMs) * GST_MSECOND);
  d->filePositionMs = positionMs;
}

int64_t Engine::mediaPositionMs() const {
  if (!d->filePipeline) return 0;
  if (d->fileState == MediaPlayerState::Ended) return d->fileDurationMs;
  gint64 pos = 0;
  if (gst_element_query_position(d->filePipeline, GST_FORMAT_TIME, &pos) && pos >= 0) return pos / GST_MSECOND;
  return d->filePositionMs;
}

int64_t Engine::mediaDurationMs() const { return d->fileDurationMs; }

void Engine::setMediaVolume(int percent) {
  d->mediaVolume = qBound(0, percent, 100);
  if (d->fileVolume) g_object_set(d->fileVolume, "volume", d->mediaVolume / 100.0, nullptr);
}

void Engine::setMediaProgressInterval(int ms) {
  if (ms <= 0) {
    d->progressTimer.stop();
    d->progressTimer.setInterval(24 * 3600 * 1000);
    return;
  }
  d->progressTimer.setInterval(ms);
}

QList<DeviceInfo> Engine::cameras() { return infos(scanDevices("Video/Source")); }
QList<DeviceInfo> Engine::microphones() { return infos(scanDevices("Audio/Source")); }
QList<DeviceInfo> Engine::speakers() { return infos(scanDevices("Audio/Sink")); }

}  // namespace rtckit
