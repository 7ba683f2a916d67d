/*
 * Puts a ZEGO-shaped interface over one rtckit::Engine, which rtc() makes when a call first needs
 * it. Calls go down from the engine and media player classes into that object; state events come
 * back on the engine object's thread, and pictures and sound on engine threads. Video settings and
 * the audio tap format are read once, when the engine is made, so they must be given before any
 * call that goes through rtc(). The set of playing streams is shared between calls, events and
 * statistics under its own lock. One process-wide instance is made, handed out and deleted under
 * g_engineLock.
 */
#include "ZegoExpressEngine.h"

#include <atomic>
#include <mutex>
#include <set>

#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "RtcEngine.h"
#include "TestSources.h"

namespace ZEGO {
namespace EXPRESS {
namespace {

// Guards g_config. createEngine takes a copy, so a later setEngineConfig does not reach an
// instance that already exists.
std::mutex g_configLock;
ZegoEngineConfig g_config;

std::string toStd(const QString& s) { return s.toStdString(); }
QString toQ(const std::string& s) { return QString::fromStdString(s); }

std::vector<ZegoDeviceInfo> toDevices(const QList<rtckit::DeviceInfo>& list) {
  std::vector<ZegoDeviceInfo> out;
  for (const auto& d : list) out.push_back({toStd(d.id), toStd(d.name)});
  return out;
}

class ZegoEngine;

// Forwards playback to the engine and turns its events into handler calls. ZegoEngine owns the
// player through m_player, so the back pointer stays valid for the player's whole life.
class ZegoMediaPlayer : public IZegoMediaPlayer {
 public:
  explicit ZegoMediaPlayer(ZegoEngine* engine) : m_engine(engine) {}
  void setEventHandler(std::shared_ptr<IZegoMediaPlayerEventHandler> handler) override { m_handler = handler; }
  void loadResource(const std::string& path, ZegoMediaPlayerLoadResourceCallback callback) override;
  void enableAux(bool enable) override { m_aux = enable; }
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void seekTo(unsigned long long millisecond, ZegoMediaPlayerSeekToCallback callback) override;
  unsigned long long getTotalDuration() override;
  unsigned long long getCurrentProgress() override;
  int getPlayVolume() override { return m_volume; }
  // Follows enableAux: 0 while it is off, otherwise the same number as the play volume.
  int getPublishVolume() override { return m_aux ? m_volume : 0; }
  void setProgressInterval(unsigned long long millisecond) override;

  // These three are called by ZegoEngine when the matching engine event arrives, not by users of
  // the player.
  void stateChanged(rtckit::MediaPlayerState state, int error);
  void progress(int64_t positionMs);
  void loaded(int error);

 private:
  ZegoEngine* m_engine;
  std::shared_ptr<IZegoMediaPlayerEventHandler> m_handler;
  // Callback of the load under way. It is taken out of this slot before it is called, so one load
  // answers at most once.
  ZegoMediaPlayerLoadResourceCallback m_loadCallback;
  bool m_aux = false;
  int m_volume = 100;
};

// Faces both ways: the ZEGO interface for callers, EngineEvents and MediaTaps for the engine
// below. Tap methods run on engine threads, so what they read is either atomic or copied under
// m_handlerLock.
class ZegoEngine : public IZegoExpressEngine, public rtckit::EngineEvents, public rtckit::MediaTaps {
 public:
  // 16000 Hz mono holds unless enableAudioDataCallback names another format before the engine is
  // made.
  ZegoEngine(const ZegoEngineConfig& config, std::shared_ptr<IZegoEventHandler> handler)
      : m_config(config), m_events(std::move(handler)) {
    m_tapFormat.sampleRate = 16000;
    m_tapFormat.channels = 1;
  }

  // The taps go first because they run on engine threads and use this object's members. Doing it
  // all in the body keeps the handlers and locks alive until those threads have ended.
  ~ZegoEngine() override {
    if (m_rtc) {
      m_rtc->setTaps(nullptr);  // waits for a running tap to return
      m_rtc->setEvents(nullptr);
      m_rtc.reset();            // ends the engine's threads
    }
  }

  // --- IZegoExpressEngine
  void setEventHandler(std::shared_ptr<IZegoEventHandler> eventHandler) override { m_events = eventHandler; }

  // Only the switch is kept. Frames flow once this is on and a render handler is set, in either
  // order.
  void enableCustomVideoRender(bool enable, ZegoCustomVideoRenderConfig*) override { m_customRender = enable; }
  void setCustomVideoRenderHandler(std::shared_ptr<IZegoCustomVideoRenderHandler> handler) override {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_renderHandler = std::move(handler);
  }
  // The engine keeps its own capture and encode settings.
  void setVideoConfig(ZegoVideoConfig config, ZegoPublishChannel) override { m_videoConfig = config; }
  void enableAudioDataCallback(bool enable, unsigned int callbackBitMask, ZegoAudioFrameParam param) override {
    // The mask works at once, and disabling clears every bit. The format below is taken only while
    // no engine exists, and a zero rate or channel count leaves the earlier format in place.
    m_audioBits = enable ? callbackBitMask : 0u;
    if (!m_rtc && param.sampleRate > 0 && param.channel > 0) {
      m_tapFormat.sampleRate = param.sampleRate;
      m_tapFormat.channels = param.channel;
    }
  }
  void setAudioDataHandler(std::shared_ptr<IZegoAudioDataHandler> handler) override {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_audioHandler = std::move(handler);
  }
  // No custom audio path exists here: capture and playback are the engine's own.
  void enableCustomAudioIO(bool, ZegoCustomAudioConfig*, ZegoPublishChannel) override {}

  IZegoMediaPlayer* createMediaPlayer() override {
    if (m_player) return nullptr;  // the engine mixes one file at a time
    m_player = std::make_unique<ZegoMediaPlayer>(this);
    return m_player.get();
  }
  void destroyMediaPlayer(IZegoMediaPlayer*& mediaPlayer) override {
    // Only the player made here is stopped and freed; any other pointer is just set to null. Media
    // events that arrive afterwards find m_player empty and are dropped.
    if (mediaPlayer && mediaPlayer == m_player.get()) {
      if (m_rtc) m_rtc->mediaStop();
      m_player.reset();
    }
    mediaPlayer = nullptr;
  }

  void loginRoom(const std::string& roomID, ZegoUser user, ZegoRoomConfig*) override {
    // Both ids are stored before joinRoom because the event methods report with them: a failed
    // join and user announcements carry m_roomId, publish quality carries m_userId.
    m_roomId = roomID;
    m_userId = user.userID;
    {
      std::lock_guard<std::mutex> lock(m_playLock);
      // Without this, a stream played in the earlier room would count as a duplicate and
      // startPlayingStream would not subscribe to it.
      m_playing.clear();
    }
    rtc()->joinRoom(toQ(roomID), toQ(user.userID), toQ(user.userName));
  }
  void logoutRoom(const std::string& roomID) override {
    // A logout for a room other than the one last logged in to is ignored.
    if (!m_rtc || roomID != m_roomId) return;
    m_rtc->leaveRoom();
    m_publishing = false;
    std::lock_guard<std::mutex> lock(m_playLock);
    m_playing.clear();
  }
  // The stream id is not used: in this layer a stream is known by its user's id, as announce and
  // onStats show.
  void startPublishingStream(const std::string&, ZegoPublishChannel) override {
    m_publishing = true;
    rtc()->setPublishing(true);
  }
  void stopPublishingStream(ZegoPublishChannel) override {
    m_publishing = false;
    if (m_rtc) m_rtc->setPublishing(false);
  }
  void startPlayingStream(const std::string& streamID, ZegoCanvas*) override {
    {
      std::lock_guard<std::mutex> lock(m_playLock);
      // A second start for the same stream stops here. The lock ends with this block, so the
      // engine is not called while m_playLock is held.
      if (!m_playing.insert(streamID).second) return;
    }
    rtc()->subscribe(toQ(streamID));
  }
  void stopPlayingStream(const std::string& streamID) override {
    {
      std::lock_guard<std::mutex> lock(m_playLock);
      // Stopping a stream that is not playing does nothing, so each unsubscribe answers one
      // earlier subscribe.
      if (!m_playing.erase(streamID)) return;
    }
    if (m_rtc) m_rtc->unsubscribe(toQ(streamID));
  }
  void startPreview(ZegoCanvas*, ZegoPublishChannel) override {
    m_preview = true;
    applyVideo();
  }
  void stopPreview(ZegoPublishChannel) override {
    m_preview = false;
    applyVideo();
  }

  std::vector<ZegoDeviceInfo> getVideoDeviceList() override { return toDevices(rtckit::Engine::cameras()); }
  std::vector<ZegoDeviceInfo> getAudioDeviceList(ZegoAudioDeviceType type) override {
    return toDevices(type == ZEGO_AUDIO_DEVICE_TYPE_INPUT ? rtckit::Engine::microphones() : rtckit::Engine::speakers());
  }
  // Goes through rtc(), so choosing a device may make the engine and thereby fix the video
  // settings and tap format.
  void useVideoDevice(const std::string& deviceID, ZegoPublishChannel) override { rtc()->setCamera(toQ(deviceID)); }
  void useAudioDevice(ZegoAudioDeviceType type, const std::string& deviceID) override {
    if (type == ZEGO_AUDIO_DEVICE_TYPE_INPUT)
      rtc()->setMicrophone(toQ(deviceID));
    else
      rtc()->setSpeaker(toQ(deviceID));
  }
  void enableCamera(bool enable, ZegoPublishChannel) override {
    m_camera = enable;
    applyVideo();
  }
  void mutePublishStreamVideo(bool mute, ZegoPublishChannel) override {
    m_videoMuted = mute;
    applyVideo();
  }
  void muteMicrophone(bool mute) override { rtc()->enableLocalAudio(!mute); }
  void muteSpeaker(bool mute) override { rtc()->muteAllRemoteAudio(mute); }

  // --- rtckit::EngineEvents (engine object's thread)
  void onJoined(const QString& roomId, const QString&) override {
    if (auto h = m_events) h->onRoomStateUpdate(toStd(roomId), 2, 0);
  }
  void onJoinFailed(int code, const QString&) override {
    // The failure event brings no room id, so the one stored by loginRoom is reported, with the
    // engine's code as the error.
    if (auto h = m_events) h->onRoomStateUpdate(m_roomId, 0, code);
  }
  // A user announced again (the engine rejoined after losing the room server) has no
  // subscription any more: the next startPlayingStream must subscribe afresh.
  void onRemoteUserJoined(const QString& userId) override {
    // Must come before the announcement: a handler may call startPlayingStream from inside it, and
    // forgetting afterwards would erase that new entry.
    forgetPlaying(toStd(userId));
    announce(userId, ZEGO_UPDATE_TYPE_ADD);
  }
  void onRemoteUserLeft(const QString& userId) override {
    forgetPlaying(toStd(userId));
    announce(userId, ZEGO_UPDATE_TYPE_DELETE);
  }
  void onRemoteVideoState(const QString& userId, bool available) override {
    if (auto h = m_events)
      h->onRemoteCameraStateUpdate(toStd(userId),
                                   available ? ZEGO_REMOTE_DEVICE_STATE_OPEN : ZEGO_REMOTE_DEVICE_STATE_DISABLE);
  }
  void onStats(const rtckit::EngineStats& stats) override {
    auto h = m_events;
    if (!h) return;
    // Publish quality is sent only while publishing, under the local user's id as stream id.
    if (m_publishing) {
      ZegoPublishStreamQuality q;
      q.rtt = stats.rttMs;
      h->onPublisherQualityUpdate(m_userId, q);
    }
    for (const auto& remote : stats.remoteAudioDelayMs) {
      const std::string id = toStd(remote.first);
      {
        std::lock_guard<std::mutex> lock(m_playLock);
        // Delays of users whose stream is not being played are skipped. The lock is released
        // before the handler runs, so the handler may itself start or stop a stream; std::mutex
        // cannot be taken twice by one thread.
        if (!m_playing.count(id)) continue;
      }
      ZegoPlayStreamQuality q;
      // The audio delay fills the rtt field: an entry of 80 for a playing user is reported as rtt
      // 80 for the stream with that id.
      q.rtt = remote.second;
      h->onPlayerQualityUpdate(id, q);
    }
  }
  void onMediaPlayerState(rtckit::MediaPlayerState state, int error) override {
    if (m_player) m_player->stateChanged(state, error);
  }
  void onMediaPlayerProgress(int64_t positionMs) override {
    if (m_player) m_player->progress(positionMs);
  }
  void onMediaLoaded(int error, int64_t) override {
    if (m_player) m_player->loaded(error);
  }

  // --- rtckit::MediaTaps (engine threads)
  void onLocalVideo(const rtckit::I420Frame& frame) override {
    // Local pictures are held back unless custom rendering is on and either the preview or
    // publishing wants them.
    if (!m_customRender || !(m_preview || m_publishing)) return;
    auto h = renderHandler();
    if (!h) return;
    // The planes point into the engine's frame without copying, so the handler may use them only
    // during the call.
    Planes p(frame);
    h->onCapturedVideoFrameRawData(p.data, p.length, p.param, ZEGO_VIDEO_FLIP_MODE_NONE, ZEGO_PUBLISH_CHANNEL_MAIN);
  }
  void onRemoteVideo(const QString& userId, const rtckit::I420Frame& frame) override {
    if (!m_customRender) return;
    auto h = renderHandler();
    if (!h) return;
    Planes p(frame);
    h->onRemoteVideoFrameRawData(p.data, p.length, p.param, toStd(userId));
  }
  void onCapturedAudio(const rtckit::PcmFrame& frame) override {
    // Capture and playback have separate bits, so a caller can ask for one without the other.
    if (!(m_audioBits & ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_CAPTURED)) return;
    if (auto h = audioHandler()) {
      ZegoAudioFrameParam param{frame.sampleRate, frame.channels};
      h->onCapturedAudioData(reinterpret_cast<const unsigned char*>(frame.samples), bytes(frame), param);
    }
  }
  void onPlaybackAudio(const rtckit::PcmFrame& frame) override {
    if (!(m_audioBits & ZEGO_AUDIO_DATA_CALLBACK_BIT_MASK_PLAYBACK)) return;
    if (auto h = audioHandler()) {
      ZegoAudioFrameParam param{frame.sampleRate, frame.channels};
      h->onPlaybackAudioData(reinterpret_cast<const unsigned char*>(frame.samples), bytes(frame), param);
    }
  }

  // Makes the engine on first use and returns the same one afterwards. Test sources, events and
  // taps are attached before the camera state is applied.
  rtckit::Engine* rtc() {
    if (!m_rtc) {
      rtckit::EngineConfig c;
      c.kit = QStringLiteral("zego");
      c.serverUrl = QUrl(toQ(m_config.roomServer));
      c.captureTap.sampleRate = m_tapFormat.sampleRate;
      c.captureTap.channels = m_tapFormat.channels;
      // A fiftieth of a second per call: 16000 / 50 = 320 samples per channel, 48000 / 50 = 960.
      c.captureTap.samplesPerCall = m_tapFormat.sampleRate / 50;  // 20 ms, as the kit hands it
      c.playbackTap = c.captureTap;
      c.autoSubscribe = false;  // a stream plays once startPlayingStream asks
      c.videoWidth = m_videoConfig.encodeWidth;
      c.videoHeight = m_videoConfig.encodeHeight;
      c.videoFps = m_videoConfig.fps;
      c.videoBitrateKbps = m_videoConfig.bitrate;
      c.logPrefix = QStringLiteral("ZegoExpress");
      // The sink is captured by value, so the engine's log function does not depend on this
      // object.
      if (auto sink = m_config.logSink)
        c.logSink = [sink](bool warning, const QString& line) { sink(warning, toStd(line)); };
      m_rtc = std::make_unique<rtckit::Engine>(c);
      if (m_config.testSources) {
        rtckit::TestSources sources;
        sources.picture = true;
        sources.toneHz = m_config.testToneHz;
        sources.tag = static_cast<uint8_t>(m_config.testTag);
        rtckit::setTestSources(m_rtc.get(), sources);
      }
      m_rtc->setEvents(this);
      m_rtc->setTaps(this);
      // applyVideo does nothing while there is no engine, so preview, camera and mute choices made
      // earlier take effect here.
      applyVideoTo(*m_rtc);
    }
    return m_rtc.get();
  }

 private:
  // ZEGO hands each plane with its byte length; the strides ride in the parameters.
  struct Planes {
    explicit Planes(const rtckit::I420Frame& f) {
      param.format = ZEGO_VIDEO_FRAME_FORMAT_I420;
      param.width = f.width;
      param.height = f.height;
      // Chroma rows round up so that an odd last line keeps its colour: 480 lines give 240 rows,
      // 481 give 241.
      const int chromaRows = (f.height + 1) / 2;
      for (int i = 0; i < 3; ++i) {
        data[i] = const_cast<unsigned char*>(f.data[i]);
        param.strides[i] = f.stride[i];
        // Counts whole strides, padding included: a stride of 640 with 480 lines gives 307200
        // bytes of Y, and a chroma stride of 320 gives 76800.
        length[i] = static_cast<unsigned int>(f.stride[i] * (i == 0 ? f.height : chromaRows));
      }
    }
    // I420 fills three of the four slots; the last stays null with length 0.
    unsigned char* data[4] = {nullptr, nullptr, nullptr, nullptr};
    unsigned int length[4] = {0, 0, 0, 0};
    ZegoVideoFrameParam param;
  };

  // Two bytes per sample: 320 mono samples make 640 bytes.
  static unsigned int bytes(const rtckit::PcmFrame& f) {
    return static_cast<unsigned int>(f.samplesPerChannel * f.channels * 2);
  }

  // Hands out a shared copy, so the handler lives through the call even if it is replaced
  // meanwhile, and it runs without the lock held.
  std::shared_ptr<IZegoCustomVideoRenderHandler> renderHandler() {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    return m_renderHandler;
  }
  std::shared_ptr<IZegoAudioDataHandler> audioHandler() {
    std::lock_guard<std::mutex> lock(m_handlerLock);
    return m_audioHandler;
  }

  void forgetPlaying(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_playLock);
    m_playing.erase(id);
  }

  void announce(const QString& userId, ZegoUpdateType type) {
    auto h = m_events;
    if (!h) return;
    // The engine's event gives only an id, so it serves as user name and stream id too. The user
    // is announced before his stream.
    const ZegoUser user{toStd(userId), toStd(userId)};
    h->onRoomUserUpdate(m_roomId, type, {user});
    h->onRoomStreamUpdate(m_roomId, type, {ZegoStream{user, user.userID}});
  }

  // The camera runs while it is on and the preview or the published video wants it.
  void applyVideo() {
    if (m_rtc) applyVideoTo(*m_rtc);
  }
  // With the camera on and video muted, capture is off until startPreview turns it on; stopPreview
  // turns it off again. With the camera off, neither matters.
  void applyVideoTo(rtckit::Engine& rtc) { rtc.enableLocalVideo(m_camera && (m_preview || !m_videoMuted)); }

  ZegoEngineConfig m_config;
  std::shared_ptr<IZegoEventHandler> m_events;
  // Null until rtc() makes it. No lock guards it, so the interface calls belong on one thread.
  std::unique_ptr<rtckit::Engine> m_rtc;
  std::unique_ptr<ZegoMediaPlayer> m_player;
  rtckit::AudioFormat m_tapFormat;
  ZegoVideoConfig m_videoConfig;
  std::string m_roomId;
  std::string m_userId;

  std::mutex m_handlerLock;
  std::shared_ptr<IZegoCustomVideoRenderHandler> m_renderHandler;
  std::shared_ptr<IZegoAudioDataHandler> m_audioHandler;
  std::mutex m_playLock;
  // Ids of streams asked for and not yet stopped, guarded by m_playLock. A user who leaves or is
  // announced again is removed.
  std::set<std::string> m_playing;

  // Atomic because the taps read them on engine threads while interface calls change them.
  std::atomic<bool> m_customRender{false};
  std::atomic<unsigned int> m_audioBits{0};
  std::atomic<bool> m_preview{false};
  std::atomic<bool> m_publishing{false};
  bool m_camera = true;
  bool m_videoMuted = false;

  friend class ZegoMediaPlayer;
};

void ZegoMediaPlayer::loadResource(const std::string& path, ZegoMediaPlayerLoadResourceCallback callback) {
  // Stored before mediaLoad, since the result comes back through loaded(), which looks for it
  // here.
  m_loadCallback = std::move(callback);
  if (!m_engine->rtc()->mediaLoad(toQ(path))) {
    // Refused at once; the kit still reports it later, never inside the call.
    auto refused = std::move(m_loadCallback);
    m_loadCallback = nullptr;
    // The engine object is the timer's context, so the callback runs on that object's thread and
    // is dropped if the engine goes first.
    if (refused) QTimer::singleShot(0, m_engine->rtc(), [refused] { refused(1); });
  }
}

void ZegoMediaPlayer::loaded(int error) {
  auto callback = std::move(m_loadCallback);
  // A moved-from std::function has no defined content, so the slot is emptied explicitly. Doing so
  // before the call lets the callback start another load without losing its new callback.
  m_loadCallback = nullptr;
  if (callback) callback(error);
}

void ZegoMediaPlayer::setProgressInterval(unsigned long long millisecond) {
  m_engine->rtc()->setMediaProgressInterval(static_cast<int>(millisecond));
}
void ZegoMediaPlayer::start() { m_engine->rtc()->mediaStart(); }
void ZegoMediaPlayer::stop() { m_engine->rtc()->mediaStop(); }
void ZegoMediaPlayer::pause() { m_engine->rtc()->mediaPause(); }
void ZegoMediaPlayer::resume() { m_engine->rtc()->mediaResume(); }
void ZegoMediaPlayer::seekTo(unsigned long long millisecond, ZegoMediaPlayerSeekToCallback callback) {
  m_engine->rtc()->mediaSeek(static_cast<int64_t>(millisecond));
  // Reports 0 from a later turn of the event loop, as loadResource does with a refusal; it does
  // not wait for word from the engine.
  if (callback) QTimer::singleShot(0, m_engine->rtc(), [callback] { callback(0); });
}
unsigned long long ZegoMediaPlayer::getTotalDuration() {
  // Negative values become 0; cast directly, -1 would turn into a huge unsigned duration.
  return static_cast<unsigned long long>(qMax<int64_t>(0, m_engine->rtc()->mediaDurationMs()));
}
unsigned long long ZegoMediaPlayer::getCurrentProgress() {
  return static_cast<unsigned long long>(qMax<int64_t>(0, m_engine->rtc()->mediaPositionMs()));
}

void ZegoMediaPlayer::stateChanged(rtckit::MediaPlayerState state, int error) {
  auto h = m_handler;
  if (!h) return;
  // States without a case below are reported as not playing.
  ZegoMediaPlayerState s = ZEGO_MEDIA_PLAYER_STATE_NO_PLAY;
  switch (state) {
    case rtckit::MediaPlayerState::Playing: s = ZEGO_MEDIA_PLAYER_STATE_PLAYING; break;
    case rtckit::MediaPlayerState::Paused: s = ZEGO_MEDIA_PLAYER_STATE_PAUSING; break;
    case rtckit::MediaPlayerState::Ended: s = ZEGO_MEDIA_PLAYER_STATE_PLAY_ENDED; break;
    default: break;
  }
  h->onMediaPlayerStateUpdate(this, s, error);
}

void ZegoMediaPlayer::progress(int64_t positionMs) {
  auto h = m_handler;
  if (!h) return;
  h->onMediaPlayerPlayingProgress(this, static_cast<unsigned long long>(qMax<int64_t>(0, positionMs)));
}

// Guards the instance and the factory together. createEngine takes g_configLock while holding this
// one, so code holding g_configLock must not ask for it.
std::mutex g_engineLock;
IZegoExpressEngine* g_engine = nullptr;
// When set, it supplies the instance in place of ZegoEngine.
ZegoExpressSDK::EngineFactory g_factory;

// Accepts exactly 64 hexadecimal digits in lower case; one capital letter or a missing digit
// fails.
bool validSign(const std::string& sign) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  return hex.match(toQ(sign)).hasMatch();
}

}  // namespace

void ZegoExpressSDK::setEngineConfig(const ZegoEngineConfig& config) {
  std::lock_guard<std::mutex> lock(g_configLock);
  g_config = config;
}

IZegoExpressEngine* ZegoExpressSDK::createEngine(unsigned int appID, const std::string& appSign, bool,
                                                 ZegoScenario, std::shared_ptr<IZegoEventHandler> eventHandler) {
  std::lock_guard<std::mutex> lock(g_engineLock);
  // An existing instance is returned as it is, and the arguments of this call, the event handler
  // among them, are ignored.
  if (g_engine) return g_engine;
  ZegoEngineConfig config;
  {
    std::lock_guard<std::mutex> configLock(g_configLock);
    config = g_config;
  }
  // A zero application id, a malformed sign or an empty or invalid server address yields null, and
  // g_engine stays unset so a later call can try again.
  if (appID == 0 || !validSign(appSign) || !QUrl(toQ(config.roomServer)).isValid() || config.roomServer.empty())
    return nullptr;
  // The factory runs with g_engineLock held, so it must not call getEngine or createEngine itself.
  g_engine = g_factory ? g_factory(std::move(eventHandler)) : new ZegoEngine(config, std::move(eventHandler));
  return g_engine;
}

void ZegoExpressSDK::destroyEngine(IZegoExpressEngine*& engine, ZegoDestroyCompletionCallback callback) {
  {
    std::lock_guard<std::mutex> lock(g_engineLock);
    // Only the current instance is deleted. The lock is held until its threads have ended, so
    // getEngine waits and then returns null.
    if (engine && engine == g_engine) {
      delete g_engine;
      g_engine = nullptr;
    }
  }
  engine = nullptr;
  // Called before this returns, after the lock is released, so it may create a new engine. It runs
  // even when nothing was deleted.
  if (callback) callback();
}

void ZegoExpressSDK::setEngineFactory(EngineFactory factory) {
  std::lock_guard<std::mutex> lock(g_engineLock);
  // Takes effect at the next createEngine that finds no instance; an empty factory brings
  // ZegoEngine back.
  g_factory = std::move(factory);
}

IZegoExpressEngine* ZegoExpressSDK::getEngine() {
  std::lock_guard<std::mutex> lock(g_engineLock);
  return g_engine;
}

}  // namespace EXPRESS
}  // namespace ZEGO
