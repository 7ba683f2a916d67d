/*
 * Carries out the public calls by recording the caller's choice in Private and then acting on it
 * if a room, a mix or a peer is there to act on. The constructor ties the Janus client's signals
 * and the timers to Private's methods. From there joinRoom sets wantRoom and connects, the
 * reconnect timer tries again while that flag holds, and leaveRoom undoes both. Results come back
 * through notify, queued on the engine's thread, so a caller sees no event inside its own call.
 * Test sources, the count of live engines and the malloc arena limit belong to the whole process.
 */
#include "RtcEngine.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "EnginePrivate.h"

namespace rtckit {

// ---- process-wide: GStreamer, test sources, engine count ----

namespace internal {
namespace {
// Guards both the default and the per-engine test sources.
std::mutex gTestMutex;
std::optional<TestSources> gDefaultTest;
// Keyed by address, so the destructor has to erase its entry: a later engine could be allocated at
// the same address and would inherit it.
std::map<Engine*, TestSources> gEngineTest;
}  // namespace

// An empty optional clears the default; engines with an entry of their own are unaffected.
void setDefaultTestSources(std::optional<TestSources> sources) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  gDefaultTest = sources;
}
void setEngineTestSources(Engine* engine, const TestSources& sources) {
  std::lock_guard<std::mutex> lock(gTestMutex);
  gEngineTest[engine] = sources;
}
// The engine's own entry wins over the default. The result is a copy, so the caller can use it
// after the lock is released.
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

// The bitrate comes in kilobits and vp8enc wants bits per second: 600 becomes
// target-bitrate=600000. At 15 frames a second, keyframe-max-dist=60 puts key frames at most 4
// seconds apart.
QString vp8EncoderSettings(int bitrateKbps) {
  return QStringLiteral(
             "vp8enc deadline=1 cpu-used=8 end-usage=cbr target-bitrate=%1 keyframe-max-dist=60 "
             "error-resilient=default threads=2 lag-in-frames=0 min-quantizer=4 max-quantizer=56")
      .arg(bitrateKbps * 1000);
}
// At 32000 bits per second a 20 ms frame takes about 80 bytes.
QString opusEncoderSettings() {
  return QStringLiteral("opusenc bitrate=32000 frame-size=20 audio-type=voice");
}
}  // namespace internal

namespace {

std::atomic<int> gLiveEngines{0};

// Engine threads (streaming, ICE, DTLS, decoders) come and go with every class, and each takes a
// malloc arena; with glibc's default of eight arenas per core a day of classes spreads over dozens
// of them, and what is freed in them stays resident. A few arenas serve the few busy media threads.
// Set while the program loads, before any thread: glibc fixes its limit once it has many arenas.
// MALLOC_ARENA_MAX in the environment still decides.
constexpr int kMallocArenas = 4;
// The lambda runs as part of static initialisation; mallopt returns 1 on success, and the result
// itself is not needed.
[[maybe_unused]] const bool gArenasBounded = [] {
  if (std::getenv("MALLOC_ARENA_MAX")) return false;
  return mallopt(M_ARENA_MAX, kMallocArenas) == 1;
}();
}  // namespace

// ---- the engine ----

Engine::Engine(const EngineConfig& config, QObject* parent) : QObject(parent), d(new Private(this)) {
  ensureGst();
  ++gLiveEngines;
  d->config = config;
  // The kit prefixes the room name sent to the server: an empty kit and room "12" give "rtc:12".
  if (d->config.kit.isEmpty()) d->config.kit = QStringLiteral("rtc");
  connect(&d->janus, &JanusClient::sessionReady, this, [this] { d->onSessionReady(); });
  connect(&d->janus, &JanusClient::lost, this, [this](const QString& why) { d->lost(why); });
  connect(&d->janus, &JanusClient::handleEvent, this,
          [this](qint64 h, const QJsonObject& data, const QJsonObject& msg) { d->onHandleEvent(h, data, msg); });
  d->reconnectTimer.setSingleShot(true);
  d->backoffHold.setSingleShot(true);
  connect(&d->backoffHold, &QTimer::timeout, this, [this] {
    // A join that was lost again before the hold ran out keeps its longer delay.
    if (d->joined) d->backoffMs = 0;
  });
  connect(&d->reconnectTimer, &QTimer::timeout, this, [this] {
    if (d->wantRoom) d->connectNow();
  });
  // An interval of zero or less turns the report off. joinRoom tests the same condition before
  // starting the timer, since a QTimer with interval 0 would fire on each pass of the event loop.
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
    if (d->mix) d->mix->checkFlow();
  });
  d->progressTimer.setInterval(1000);
  connect(&d->progressTimer, &QTimer::timeout, this, [this] {
    // The position is read now and captured by value, because the event is delivered later.
    d->notify([pos = mediaPositionMs()](EngineEvents* e) { e->onMediaPlayerProgress(pos); });
  });
}

// Events are cut off first, so notifications still queued find no listener. wantRoom is cleared
// before the close, which keeps the reconnect timer's handler from connecting again.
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

// Remote video and playback taps run with this lock held shared, so once this returns none of them
// is still using the old object. Calling it from inside such a tap would block on the thread's own
// lock.
void Engine::setTaps(MediaTaps* taps) {
  std::unique_lock<std::shared_mutex> lock(d->tapLock);
  d->taps = taps;
}

// Refusal -1 leaves the current room untouched, while -2 comes after that room has been left. An
// empty or "0" user id is accepted if the configuration lets the engine assign one.
void Engine::joinRoom(const QString& roomId, const QString& userId, const QString& displayName) {
  const bool assign = d->config.assignUserId && (userId.isEmpty() || userId == QLatin1String("0"));
  if (roomId.isEmpty() || (!assign && userId.isEmpty())) {
    d->log(QStringLiteral("join without room or user id ignored"), true);
    d->notify([](EngineEvents* e) { e->onJoinFailed(-1, QStringLiteral("empty room or user id")); });
    return;
  }
  // The old room's onLeft is queued here, ahead of any event of the new room.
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
  // A delay grown in an earlier room must not slow the first retries in this one.
  d->backoffMs = 0;
  d->log(QStringLiteral("joining room %1 as %2").arg(d->janusRoom(), d->userId));
  d->setState(ConnectionState::Connecting);
  if (d->config.volumeIntervalMs > 0) d->volumeTimer.start();
  if (d->config.statsIntervalMs > 0) d->statsTimer.start();
  d->videoWatch.start();
  d->connectNow();
}

void Engine::leaveRoom() {
  // Noted before the flags are cleared, so leaving twice reports onLeft once.
  const bool was = d->wantRoom || d->joined;
  d->wantRoom = false;
  d->reconnectTimer.stop();
  d->backoffHold.stop();
  d->volumeTimer.stop();
  d->statsTimer.stop();
  d->videoWatch.stop();
  // Has to go out before the close below, while the session and handle still exist.
  if (d->joined && d->roomHandle) d->janus.message(d->roomHandle, QJsonObject{{"request", "leave"}}, {}, nullptr);
  // A step that noted the old number can tell that its connection has been given up.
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
  // Outside a room the wish is merely stored; a repeated call with the same value does nothing.
  if (d->wantPublish == publish) return;
  d->wantPublish = publish;
  if (!d->joined) return;
  if (publish) {
    d->startPublisher();
  } else if (d->publisher) {
    d->janus.message(d->roomHandle, QJsonObject{{"request", "unpublish"}}, {}, nullptr);
    // Stopping on purpose makes the server hang up this media connection, so one hangup is
    // expected. The room handle stays, as the user remains in the room.
    ++d->ignoredPublisherHangups;
    d->destroyPeer(d->publisher);
    d->publisher.reset();
  }
}

void Engine::subscribe(const QString& userId) {
  auto it = d->remotes.find(userId);
  // The wish is kept in the remote's entry, so a call for a user who is not listed is dropped and
  // not remembered.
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
    // Read before the peer goes, so that the listener hears "video off" just for video that was
    // on. The remote's entry stays and can be subscribed to again.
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
  // Without a mix there is nothing to swap; the stored id is used when buildPipeline makes the
  // speaker.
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
  // The second copy is for onRemotePad, which reads it on a streaming thread to mute streams that
  // begin later.
  d->remoteMutedAtomic = mute;
  d->applyPlaybackControls();
}

void Engine::setPlaybackVolume(int percent) {
  // 150 is stored as 100 and reaches the mix as 1.0.
  d->playbackVolume = qBound(0, percent, 100);
  d->applyPlaybackControls();
}

// Until rtt has a value above zero, wsRtt stands in.
int Engine::rttMs() const { return d->rtt > 0 ? d->rtt.load() : d->wsRtt.load(); }

QList<DeviceInfo> Engine::cameras() { return infos(scanDevices("Video/Source")); }
QList<DeviceInfo> Engine::microphones() { return infos(scanDevices("Audio/Source")); }
QList<DeviceInfo> Engine::speakers() { return infos(scanDevices("Audio/Sink")); }

}  // namespace rtckit
