/*
 * Runs account login and the media room on top of a Janus room server. A login is a presence in a
 * room named after the account, held across reconnects until logout or a newer login. Entering a
 * media room needs that login and builds one engine, whose events and frames go to the registered
 * listeners and delegates; ending the process's login leaves the media room too. Control stays on
 * the main thread, where refusals are reported on a later turn, while frames arrive on engine
 * threads under a shared lock. Both parts number their attempts, so a late reply to an abandoned
 * one is ignored.
 */
#include "ILiveSDK.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>

#include <QCoreApplication>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "JanusClient.h"
#include "RtcEngine.h"
#include "TestSources.h"

namespace ilive {
namespace {

const char* const kModuleSdk = "ILiveSDK";
const char* const kModuleIm = "IMSDK";
const char* const kModuleAv = "AVSDK";

std::mutex g_configLock;
ILivePlatformConfig g_config;

// Returns a copy, so callers use the settings, and call the log sink in them, without holding the
// lock. A sink may therefore call setPlatformConfig itself without blocking on g_configLock.
ILivePlatformConfig platformConfig() {
  std::lock_guard<std::mutex> lock(g_configLock);
  return g_config;
}

// Both conversions go through UTF-8, so account names outside ASCII survive the way to the room
// server and back.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

void klog(bool warning, const QString& text) {
  const QString line = QStringLiteral("iLive ") + text;
  const auto sink = platformConfig().logSink;
  if (sink) {
    sink(warning, s(line));
  } else if (warning) {
    qWarning().noquote() << line;
  } else {
    qInfo().noquote() << line;
  }
}

// Runs fn on the main thread, after the current call has returned.
template <typename Fn>
void later(Fn&& fn) {
  // The application object is the context, so fn runs in that object's thread whichever thread
  // called. It needs a running event loop: what is queued once the loop has ended may never run.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<Fn>(fn), Qt::QueuedConnection);
}

// Reports a refusal after the caller has returned, so a callback never runs inside the call that
// caused it. The module pointer is captured as it is, not copied, so it must be a string that
// outlives the queued call, such as the constants above.
void failLater(const ILiveErrCode& failed, const char* module, int id, const QString& msg) {
  if (!failed) return;
  later([failed, module, id, msg] { failed(module, id, s(msg)); });
}

void succLater(const ILiveSucc& succ) {
  if (succ) later([succ] { succ(); });
}

const QString kPresencePrefix = QStringLiteral("ilive-account:");

// Kit-wide state of the main thread.
struct SdkState {
  bool ready = false;
  long long appId = 0;
  TIMManager tim;
  TIMUserStatusListener* userStatus = nullptr;
};
// The first call makes the state. It has no lock, so it is to be used from the main thread only.
SdkState& sdk() {
  static SdkState* state = new SdkState;  // outlives every listener, whatever the exit order
  return *state;
}

std::vector<QAVDevice> devices(const QList<rtckit::DeviceInfo>& list) {
  // With test sources the real device list is ignored and one made-up device is offered, so a
  // caller that picks from the list still finds an entry.
  if (platformConfig().testSources) return {QAVDevice{"test", "test"}};
  std::vector<QAVDevice> out;
  for (const auto& d : list) out.push_back({s(d.id), s(d.name)});
  return out;
}

// The media room: one engine while a room is entered, and the delegates it feeds.
class Room : public QObject,
             public rtckit::EngineEvents,
             public rtckit::MediaTaps,
             public QAVContext,
             public QAVAudioCtrl,
             public QAVVideoCtrl {
 public:
  static Room& instance() {
    static Room* room = new Room;  // lives as long as the process
    return *room;
  }

  // ---- room ----
  void create(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed) {
    if (!canEnter(roomId, failed)) return;
    const QUrl url(q(platformConfig().roomServer));
    m_entering = true;
    ++m_generation;
    // The number of this attempt. create, join, quit and drop each raise m_generation, so a
    // callback holding an older number knows that its attempt was given up and returns without
    // touching the newer one.
    const quint64 gen = m_generation;
    // Whether the room exists is the room server's answer to creating it.
    m_probe = std::make_unique<rtckit::JanusClient>();
    rtckit::JanusClient* probe = m_probe.get();
    // Serves both stages: the probe's errors here and, passed on to start, the engine's join
    // failure. In the second stage the probe is already gone and endProbe does nothing.
    auto fail = [this, gen, failed](int id, const QString& why) {
      if (gen != m_generation) return;
      endProbe();
      m_entering = false;
      failLater(failed, kModuleAv, id, why);
    };
    QObject::connect(probe, &rtckit::JanusClient::lost, this,
                     [fail](const QString& why) { fail(ILIVE_ERR_NETWORK, why); });
    QObject::connect(probe, &rtckit::JanusClient::sessionReady, this, [this, gen, probe, roomId, option, succ, fail] {
      probe->attach([=](const rtckit::JanusClient::Reply& r) {
        if (gen != m_generation) return;
        if (!r.ok) return fail(ILIVE_ERR_NETWORK, r.reason);
        const qint64 handle = r.data.value("id").toVariant().toLongLong();
        // The engine creates rooms with the same settings when it finds none.
        const QJsonObject create{{"request", "create"},
                                 {"room", QStringLiteral("ilive:") + janusRoom(roomId)},
                                 {"publishers", 64},
                                 {"videocodec", "vp8"},
                                 {"audiocodec", "opus"},
                                 {"fir_freq", 10},
                                 {"bitrate", 300 * 1000 + 64000}};
        probe->message(handle, create, {}, [=](const rtckit::JanusClient::Reply& c) {
          if (gen != m_generation) return;
          // 427 is the video room plugin's answer for a room that is already there. For create
          // that is the failure the caller wants to hear about; the login session below takes the
          // same code as good enough to join.
          if (!c.ok && c.code == 427) return fail(ILIVE_ERR_ROOM_EXISTS, QStringLiteral("room exists"));
          if (!c.ok) return fail(c.code ? c.code : ILIVE_ERR_NETWORK, c.reason);
          // The probe has done its work once the room exists. m_entering stays true until the
          // engine has joined, so a second entry is still refused in between.
          endProbe();
          start(roomId, option, succ, fail);
        });
      });
    });
    probe->open(url);
  }

  // Skips the existence check that create makes and goes straight to the engine.
  void join(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed) {
    if (!canEnter(roomId, failed)) return;
    m_entering = true;
    ++m_generation;
    const quint64 gen = m_generation;
    start(roomId, option, succ, [this, gen, failed](int id, const QString& why) {
      if (gen != m_generation) return;
      m_entering = false;
      failLater(failed, kModuleAv, id, why);
    });
  }

  void quit(ILiveSucc succ, ILiveErrCode failed) {
    // Either of the two means a room is entered or being entered: during create's check there is
    // only a probe, afterwards only an engine.
    if (!m_engine && !m_probe) {
      failLater(failed, kModuleAv, ILIVE_ERR_NOT_IN_ROOM, QStringLiteral("not in a room"));
      return;
    }
    ++m_generation;  // a pending entry reports nothing any more
    endProbe();
    m_entering = false;
    // Only the check was running, so there is nothing to leave and success is queued at once. With
    // an engine, success waits for onLeft.
    if (!m_engine) {
      succLater(succ);
      return;
    }
    m_quitSucc = std::move(succ);
    // m_engine stays set until onLeft, so canEnter keeps refusing a new room while this one is
    // still being left.
    m_engine->leaveRoom();  // onLeft follows
  }

  // The account went away: leave without telling anyone.
  void drop() {
    ++m_generation;
    endProbe();
    m_entering = false;
    // Cleared before leaving, so a quit that was still waiting is not reported if onLeft comes
    // now.
    m_quitSucc = nullptr;
    if (m_engine) {
      m_engine->leaveRoom();
      // Does not wait for onLeft: the engine is detached from its events and taps right away. If
      // leaveRoom has already led to onLeft, m_engine is null and this does nothing.
      dropEngine();
    }
  }

  QAVQualityParam quality() const {
    QAVQualityParam p;
    // Before the join is complete, and outside a room, the caller gets the default values.
    if (m_engine && m_joined) p.rtt = m_engine->rttMs();
    return p;
  }

  // ---- delegates (main thread) ----
  void setLocal(QAVLocalVideoDelegate* d) {
    // The exclusive lock waits for a frame callback that is running, since taps hold the shared
    // lock while they call the delegate. Once this returns, the old delegate gets no more frames
    // and may be deleted. For the same reason it must not be called from inside a frame callback,
    // which would wait for itself.
    std::unique_lock<std::shared_mutex> lock(m_delegateLock);
    m_local = d;
  }
  void setRemote(QAVRemoteVideoDelegate* d) {
    std::unique_lock<std::shared_mutex> lock(m_delegateLock);
    m_remote = d;
  }
  // Every slot holding one of `old` gets the matching one of `now` (null: forgotten).
  void replace(const ILiveRoomManager::Listeners& old, const ILiveRoomManager::Listeners& now) {
    std::unique_lock<std::shared_mutex> lock(m_delegateLock);  // waits for running taps
    auto swap = [](auto*& slot, auto* from, auto* to) {
      // A null `from` matches nothing. Without that test an empty slot would equal an unset entry
      // of `old`, and the new object would be installed where none was registered: with old.audio
      // and m_audio both null, now.audio would start to receive sound.
      if (from && slot == from) slot = to;
    };
    swap(m_local, old.localVideo, now.localVideo);
    swap(m_remote, old.remoteVideo, now.remoteVideo);
    swap(m_audio, old.audio, now.audio);
    auto& av = m_option.avOption;
    swap(av.firstFrameListener, old.firstFrame, now.firstFrame);
    swap(av.memberStatusListener, old.memberStatus, now.memberStatus);
    swap(av.roomDisconnectListener, old.disconnect, now.disconnect);
  }

  // ---- QAVContext ----
  QAVAudioCtrl* audioCtrl() override { return this; }
  QAVVideoCtrl* videoCtrl() override { return this; }

  // ---- QAVAudioCtrl ----
  int getMicState() override { return m_engine && m_micOn ? 1 : 0; }
  void enableMic(const std::string& deviceId, bool enable, QAVCompletion completion) override {
    int result = 0;
    if (!m_engine) {
      result = ILIVE_ERR_NOT_IN_ROOM;
    } else {
      // With test sources the device id is not looked at, since the generated tone stands in for
      // the microphone.
      if (enable && !platformConfig().testSources && !m_engine->setMicrophone(q(deviceId)))
        result = ILIVE_ERR_INVALID_PARAM;
      m_micOn = enable;
      m_engine->enableLocalAudio(enable);
    }
    if (completion) later([completion, result] { completion(result); });
  }
  int getSpeakerState() override { return m_engine && m_speakerOn ? 1 : 0; }
  void enableSpeaker(bool enable, QAVCompletion completion) override {
    int result = 0;
    if (!m_engine) {
      result = ILIVE_ERR_NOT_IN_ROOM;
    } else {
      m_speakerOn = enable;
      // The speaker is switched by muting what the other members send; the playback device itself
      // is not touched.
      m_engine->muteAllRemoteAudio(!enable);
    }
    if (completion) later([completion, result] { completion(result); });
  }
  // Opens the gate for one source; sound flows only once a delegate is set too. dropEngine closes
  // both gates, so a caller must register again after each room it leaves.
  int registerAudioDataCallback(QAVAudioDataSourceType type) override {
    if (type == QAVAudioDataSource_Mic) m_tapMic = true;
    if (type == QAVAudioDataSource_Play) m_tapPlay = true;
    return 0;
  }
  int unregisterAudioDataCallback(QAVAudioDataSourceType type) override {
    if (type == QAVAudioDataSource_Mic) m_tapMic = false;
    if (type == QAVAudioDataSource_Play) m_tapPlay = false;
    return 0;
  }
  void setDelegate(QAVAudioDataDelegate* delegate) override {
    std::unique_lock<std::shared_mutex> lock(m_delegateLock);
    m_audio = delegate;
  }

  // ---- QAVVideoCtrl ----
  void enableCamera(const std::string& deviceId, bool enable, int, QAVCompletion completion) override {
    int result = 0;
    if (!m_engine) {
      result = ILIVE_ERR_NOT_IN_ROOM;
    } else {
      if (enable && !platformConfig().testSources && !m_engine->setCamera(q(deviceId)))
        result = ILIVE_ERR_INVALID_PARAM;
      m_engine->enableLocalVideo(enable);
    }
    if (completion) later([completion, result] { completion(result); });
  }

  // ---- rtckit::EngineEvents (main thread) ----
  void onJoined(const QString&, const QString&) override {
    m_joined = true;
    m_entering = false;
    // The callbacks are moved out and the members cleared before the call, so the callback may
    // quit or start something else without finding its own old entry still pending.
    auto succ = std::move(m_joinSucc);
    m_joinSucc = nullptr;
    m_joinFail = nullptr;
    if (succ) succ();
  }
  void onJoinFailed(int code, const QString& reason) override {
    auto failed = std::move(m_joinFail);
    m_joinSucc = nullptr;
    m_joinFail = nullptr;
    // The engine goes before the failure is reported. By the time the caller hears of it, canEnter
    // no longer sees an engine and a new attempt is accepted.
    dropEngine();
    if (failed) failed(code, reason);
  }
  void onLeft() override {
    auto succ = std::move(m_quitSucc);
    m_quitSucc = nullptr;
    // Same order as for a failed join: the engine is gone before the callback runs, so the caller
    // may enter the next room from inside it.
    dropEngine();
    if (succ) succ();
  }
  void onConnectionState(rtckit::ConnectionState state) override {
    // Only the final failure is passed on; passing interruptions that may still recover stay
    // silent. The engine is kept, so the application still has to quit the room.
    if (state != rtckit::ConnectionState::Failed) return;
    if (auto* l = m_option.avOption.roomDisconnectListener) l->onRoomDisconnect(int(state));
  }
  void onRemoteUserJoined(const QString& userId) override {
    if (auto* l = m_option.avOption.memberStatusListener) {
      // On entry the member is announced before its endpoint; onRemoteUserLeft uses the reverse
      // order, so endpoint events stay within the member's presence.
      l->onRoomMemberIn(m_roomId, s(janusRoom(m_roomId)), s(userId));
      l->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_ENTER, {QAVEndpoint{s(userId)}});
    }
  }
  void onRemoteUserLeft(const QString& userId) override {
    {
      std::lock_guard<std::mutex> lock(m_firstLock);
      // Forgetting the member lets a first frame be reported again if the same account comes back
      // to the room.
      m_firstSeen.erase(s(userId));
    }
    if (auto* l = m_option.avOption.memberStatusListener) {
      l->onEndpointsUpdateInfo(QAV_EVENT_ID_ENDPOINT_EXIT, {QAVEndpoint{s(userId)}});
      l->onRoomMemberOut(m_roomId, s(janusRoom(m_roomId)), s(userId));
    }
  }
  void onRemoteVideoState(const QString& userId, bool available) override {
    QAVEndpoint e{s(userId)};
    e.hasCameraVideo = available;
    if (auto* l = m_option.avOption.memberStatusListener)
      l->onEndpointsUpdateInfo(
          available ? QAV_EVENT_ID_ENDPOINT_HAS_CAMERA_VIDEO : QAV_EVENT_ID_ENDPOINT_NO_CAMERA_VIDEO, {e});
  }
  void onRemoteAudioState(const QString& userId, bool available) override {
    QAVEndpoint e{s(userId)};
    e.hasAudio = available;
    if (auto* l = m_option.avOption.memberStatusListener)
      l->onEndpointsUpdateInfo(available ? QAV_EVENT_ID_ENDPOINT_HAS_AUDIO : QAV_EVENT_ID_ENDPOINT_NO_AUDIO, {e});
  }

  // ---- rtckit::MediaTaps (engine threads) ----
  void onLocalVideo(const rtckit::I420Frame& frame) override {
    std::shared_lock<std::shared_mutex> lock(m_delegateLock);
    if (!m_local) return;
    QAVVideoFrame f = pack(frame, m_loginId);
    m_local->OnLocalVideoPreview(&f);
  }
  void onRemoteVideo(const QString& userId, const rtckit::I420Frame& frame) override {
    const std::string id = s(userId);
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(m_firstLock);
      // insert tells whether the id was new, so testing and marking are one step under the lock,
      // and two frames arriving together cannot both count as the first.
      first = m_firstSeen.insert(id).second;
    }
    if (first) {
      const int w = frame.width, h = frame.height;
      QPointer<Room> self(this);
      // Listeners belong to the main thread, so only the size and the id travel there; the frame's
      // planes are not kept. The listener is looked up when the call runs, so one removed
      // meanwhile is not called. The picture itself is delivered below on this thread and may
      // reach its delegate before this notice.
      later([self, w, h, id] {
        if (!self) return;
        if (auto* l = self->m_option.avOption.firstFrameListener) l->onFirstFrameRecved(w, h, id, 1);
      });
    }
    std::shared_lock<std::shared_mutex> lock(m_delegateLock);
    if (!m_remote) return;
    QAVVideoFrame f = pack(frame, id);
    m_remote->OnVideoPreview(&f);
  }
  void onCapturedAudio(const rtckit::PcmFrame& frame) override {
    // The atomic flag is tested before any lock is taken, so audio threads pass cheaply while
    // nobody has registered for the source.
    if (m_tapMic) audio(frame, QAVAudioDataSource_Mic);
  }
  void onPlaybackAudio(const rtckit::PcmFrame& frame) override {
    if (m_tapPlay) audio(frame, QAVAudioDataSource_Play);
  }

 private:
  Room() {
    // The application is ending: the engine's threads end before it does.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
      // drop only queues the engine's deletion, and that turn may never come once the application
      // is quitting, so m_ending is emptied directly.
      drop();
      m_ending.reset();
    });
  }

  // The engine puts the kit before it: room N is the server's "ilive:N".
  static QString janusRoom(int roomId) { return QString::number(roomId); }

  // The checks shared by create and join, made before any state is changed. A refusal is queued
  // through failLater, so false means the caller just returns. The order decides which error is
  // seen: without a login, a second entry reports the missing login, not the room.
  bool canEnter(int roomId, const ILiveErrCode& failed) {
    if (roomId <= 0) {
      failLater(failed, kModuleAv, ILIVE_ERR_INVALID_PARAM, QStringLiteral("invalid room number"));
      return false;
    }
    if (ILiveLoginManager::getInstance()->getLoginId().empty()) {
      failLater(failed, kModuleAv, ILIVE_ERR_NOT_LOGIN, QStringLiteral("not logged in"));
      return false;
    }
    // m_entering covers the time of create's check, when there is no engine yet.
    if (m_engine || m_entering) {
      failLater(failed, kModuleAv, ILIVE_ERR_IN_ROOM, QStringLiteral("already in a room"));
      return false;
    }
    if (platformConfig().roomServer.empty()) {
      failLater(failed, kModuleAv, ILIVE_ERR_NO_SERVER, QStringLiteral("no room server"));
      return false;
    }
    return true;
  }

  void start(int roomId, const ILiveRoomOption& option, ILiveSucc succ,
             std::function<void(int, const QString&)> failed) {
    // One copy serves the whole entry, so settings changed later affect the next room, not this
    // one.
    const ILivePlatformConfig config = platformConfig();
    rtckit::EngineConfig c;
    c.kit = QStringLiteral("ilive");
    c.serverUrl = QUrl(q(config.roomServer));
    c.captureTap = rtckit::AudioFormat{48000, 1, 480};
    c.playbackTap = c.captureTap;
    c.autoSubscribe = true;  // every member is seen and heard
    c.logPrefix = QStringLiteral("iLive");
    if (auto sink = config.logSink) c.logSink = [sink](bool warning, const QString& line) { sink(warning, s(line)); };
    {
      // m_loginId is read by taps on engine threads, so it is written under the lock they share.
      // It is a copy: frames keep the name the room was entered with.
      std::unique_lock<std::shared_mutex> lock(m_delegateLock);
      m_option = option;
      m_loginId = ILiveLoginManager::getInstance()->getLoginId();
    }
    {
      std::lock_guard<std::mutex> lock(m_firstLock);
      // A new room starts with nobody seen, so each member's first frame is reported again.
      m_firstSeen.clear();
    }
    m_roomId = roomId;
    m_joined = false;
    m_joinSucc = std::move(succ);
    m_joinFail = std::move(failed);
    m_engine = std::make_unique<rtckit::Engine>(c);
    if (config.testSources) {
      rtckit::TestSources sources;
      sources.picture = true;
      sources.toneHz = config.testToneHz;
      sources.tag = static_cast<uint8_t>(config.testTag);
      rtckit::setTestSources(m_engine.get(), sources);
    }
    // Events, taps and the automatic switches are all set before joinRoom, so nothing the join
    // brings about is missed and the microphone, camera and speaker start in the state the option
    // asks for.
    m_engine->setEvents(this);
    m_engine->setTaps(this);
    m_micOn = option.avOption.autoMic;
    m_speakerOn = option.avOption.autoSpeaker;
    m_engine->enableLocalVideo(option.avOption.autoCamera);
    m_engine->enableLocalAudio(m_micOn);
    m_engine->muteAllRemoteAudio(!m_speakerOn);
    m_engine->setPublishing(true);
    m_engine->joinRoom(janusRoom(roomId), q(m_loginId));
  }

  // Never inside a tap; the engine itself goes on the next turn (we may be in its callback).
  void dropEngine() {
    m_joined = false;
    m_tapMic = false;
    m_tapPlay = false;
    if (!m_engine) return;
    // Ownership moves from m_engine to m_ending. m_engine is null from here on, so a new room can
    // be entered while the old engine still waits for its deletion.
    rtckit::Engine* engine = m_engine.release();
    engine->setTaps(nullptr);
    engine->setEvents(nullptr);
    // An engine still waiting from an earlier room is deleted right here. Its queued call then
    // finds its QPointer null and does nothing, and the comparison with m_ending keeps one call
    // from deleting another room's engine.
    m_ending.reset(engine);
    QPointer<rtckit::Engine> ending(engine);
    later([this, ending] {
      if (ending && ending == m_ending.get()) m_ending.reset();
    });
  }

  void endProbe() {
    if (!m_probe) return;
    rtckit::JanusClient* probe = m_probe.release();
    // Signals are cut first, so closing cannot come back as a lost connection and report a
    // failure. deleteLater is used because this often runs inside one of the probe's own
    // callbacks.
    probe->disconnect(this);
    probe->close();
    probe->deleteLater();
  }

  // Copies the three planes into one block without row padding, Y, U, then V. The block belongs to
  // the calling thread and is overwritten by its next frame, so a delegate must copy what it wants
  // to keep.
  static QAVVideoFrame pack(const rtckit::I420Frame& frame, const std::string& id) {
    thread_local std::vector<unsigned char> buffer;
    // Chroma sizes round up so that odd pictures keep their last column and row. A 5 x 3 frame has
    // chroma planes of 3 x 2: 15 + 2 * 6 = 27 bytes, where rounding down would give 15 + 2 * 2 =
    // 19.
    const int w = frame.width, h = frame.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    buffer.resize(size_t(w * h + 2 * cw * ch));
    unsigned char* out = buffer.data();
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? cw : w, ph = p ? ch : h;
      // The source is stepped by its stride, which may be wider than the picture, and the target
      // by the plane's width, so padding is left out.
      for (int y = 0; y < ph; ++y, out += pw) std::memcpy(out, frame.data[p] + size_t(y) * frame.stride[p], size_t(pw));
    }
    QAVVideoFrame f;
    f.frameDesc.width = w;
    f.frameDesc.height = h;
    f.frameDesc.color_format = 0;
    f.identifier = id;
    f.dataSize = static_cast<unsigned int>(buffer.size());
    f.data = buffer.data();
    return f;
  }

  void audio(const rtckit::PcmFrame& frame, QAVAudioDataSourceType type) {
    std::shared_lock<std::shared_mutex> lock(m_delegateLock);
    if (!m_audio) return;
    QAVAudioFrame f;
    f.desc.sampleRate = frame.sampleRate;
    f.desc.channelNum = frame.channels;
    f.buffer.bytes = reinterpret_cast<const unsigned char*>(frame.samples);
    // A length in bytes, with 2 bytes a sample: 480 samples of one channel give 960. The samples
    // are lent, not copied, and the pointer is good only during the call.
    f.buffer.length = static_cast<unsigned int>(frame.samplesPerChannel * frame.channels * 2);
    f.identifier = m_loginId;
    m_audio->audioDataComes(&f, type);
  }

  std::unique_ptr<rtckit::Engine> m_engine;
  std::unique_ptr<rtckit::Engine> m_ending;  // left, deleted on the next turn (or at quit)
  std::unique_ptr<rtckit::JanusClient> m_probe;
  quint64 m_generation = 0;
  bool m_entering = false;
  bool m_joined = false;
  int m_roomId = 0;
  ILiveSucc m_joinSucc;
  std::function<void(int, const QString&)> m_joinFail;
  ILiveSucc m_quitSucc;
  bool m_micOn = false;
  bool m_speakerOn = false;

  // Read on engine threads: written under the lock.
  std::shared_mutex m_delegateLock;
  ILiveRoomOption m_option;
  std::string m_loginId;
  QAVLocalVideoDelegate* m_local = nullptr;
  QAVRemoteVideoDelegate* m_remote = nullptr;
  QAVAudioDataDelegate* m_audio = nullptr;
  std::atomic<bool> m_tapMic{false};
  std::atomic<bool> m_tapPlay{false};
  std::mutex m_firstLock;
  std::set<std::string> m_firstSeen;
};

}  // namespace

// ---- account session ----

// A presence in the account's room on the room server. Rooms notify their members of every
// newcomer; a newcomer to our account's room is a newer login, and the newer login wins.
class ILiveLoginManager::Session : public QObject {
 public:
  explicit Session(ILiveLoginManager* owner) : m_owner(owner) {
    m_retry.setSingleShot(true);
    // The timer's shot makes a whole new connection; nothing of the lost one is reused.
    QObject::connect(&m_retry, &QTimer::timeout, this, [this] { open(); });
  }
  ~Session() override { close(); }

  void login(const std::string& identifier, const std::string& sig, ILiveSucc succ, ILiveErrCode failed) {
    if (!sdk().ready) return failLater(failed, kModuleSdk, ILIVE_ERR_NOT_READY, QStringLiteral("sdk not initialised"));
    if (identifier.empty() || sig.empty())
      return failLater(failed, kModuleIm, ILIVE_ERR_INVALID_PARAM, QStringLiteral("empty identifier or user sig"));
    if (platformConfig().roomServer.empty())
      return failLater(failed, kModuleIm, ILIVE_ERR_NO_SERVER, QStringLiteral("no room server"));
    // The same account again on this client keeps its session.
    if (m_state == LoggedIn && identifier == m_identifier) return succLater(succ);
    endSession(QStringLiteral("a new login"));
    m_identifier = identifier;
    m_state = LoggingIn;
    m_succ = std::move(succ);
    m_failed = std::move(failed);
    open();
  }

  void logout(ILiveSucc succ, ILiveErrCode failed) {
    if (m_state == Idle) return failLater(failed, kModuleIm, ILIVE_ERR_NOT_LOGIN, QStringLiteral("not logged in"));
    endSession(QStringLiteral("logout"));
    succLater(succ);
  }

  // Stays filled while a lost connection is being restored, because m_state remains LoggedIn then.
  // During a first login it is empty, so rooms cannot be entered yet.
  std::string loginId() const { return m_state == LoggedIn ? m_identifier : std::string(); }

 private:
  enum State { Idle, LoggingIn, LoggedIn };

  QString room() const { return kPresencePrefix + q(m_identifier); }
  // Only the manager from getInstance is tied to the media room and the status listener. Another
  // manager object has a login of its own, and its end disturbs neither.
  bool isProcessSession() const { return m_owner == ILiveLoginManager::getInstance(); }

  // Connects and takes the presence step by step: session, handle, room, membership. It serves the
  // first login and each reconnect alike, and m_state tells them apart at the end. Each step
  // checks gen, since close may have run while the reply was on its way.
  void open() {
    close();
    const quint64 gen = ++m_generation;
    m_janus = new rtckit::JanusClient(this);
    QObject::connect(m_janus, &rtckit::JanusClient::lost, this, [this, gen](const QString& why) {
      if (gen == m_generation) onLost(why);
    });
    QObject::connect(m_janus, &rtckit::JanusClient::handleEvent, this,
                     [this, gen](qint64 handle, const QJsonObject& data, const QJsonObject&) {
                       if (gen == m_generation && handle == m_handle) onEvent(data);
                     });
    QObject::connect(m_janus, &rtckit::JanusClient::sessionReady, this, [this, gen] {
      if (gen != m_generation) return;
      m_janus->attach([this, gen](const rtckit::JanusClient::Reply& r) {
        if (gen != m_generation) return;
        if (!r.ok) return onLost(QStringLiteral("attach: ") + r.reason);
        m_handle = r.data.value("id").toVariant().toLongLong();
        const QJsonObject create{{"request", "create"}, {"room", room()}, {"publishers", 64}, {"notify_joining", true}};
        m_janus->message(m_handle, create, {}, [this, gen](const rtckit::JanusClient::Reply& c) {
          if (gen != m_generation) return;
          // The account's room may be left from an earlier login or held by another client, so
          // 427, room exists, is no error here and the join follows.
          if (!c.ok && c.code != 427) return onLost(QStringLiteral("create: ") + c.reason);
          const QJsonObject join{
              {"request", "join"}, {"ptype", "publisher"}, {"room", room()}, {"display", q(m_identifier)}};
          m_janus->message(m_handle, join, {}, [this, gen](const rtckit::JanusClient::Reply& j) {
            if (gen != m_generation) return;
            if (!j.ok) return onLost(QStringLiteral("join: ") + j.reason);
            // Our own id in the room, needed to tell a real newcomer from ourselves in onEvent.
            m_memberId = j.data.value("id").toVariant().toString();
            m_backoffMs = 0;
            const bool first = m_state == LoggingIn;
            m_state = LoggedIn;
            // A restored login has no caller waiting, so it is only logged.
            if (!first) return klog(false, QStringLiteral("login of %1 restored").arg(q(m_identifier)));
            auto succ = std::move(m_succ);
            m_succ = nullptr;
            m_failed = nullptr;
            if (succ) succ();
          });
        });
      });
    });
    m_janus->open(QUrl(q(platformConfig().roomServer)));
  }

  void close() {
    m_retry.stop();
    // Makes replies and signals of the closed connection stale. open raises the number once more
    // for the new one.
    ++m_generation;
    m_handle = 0;
    m_memberId.clear();
    if (!m_janus) return;
    m_janus->disconnect(this);
    m_janus->close();
    m_janus->deleteLater();
    m_janus = nullptr;
  }

  void onLost(const QString& why) {
    if (m_state == LoggingIn) {
      auto failed = std::move(m_failed);
      m_succ = nullptr;
      m_failed = nullptr;
      m_state = Idle;
      m_identifier.clear();
      // State and connection are cleared before the callback runs, so the application may log in
      // again from inside it without this code wiping the new attempt.
      close();
      if (failed) failed(kModuleIm, ILIVE_ERR_NETWORK, s(why));
      return;
    }
    // Logged in: the login holds while the room server comes back.
    klog(true, QStringLiteral("login of %1 lost its room server (%2); reconnecting").arg(q(m_identifier), why));
    close();
    // The wait doubles from 250 ms up to 4 s: 250, 500, 1000, 2000, 4000, 4000. A successful join
    // sets it back to 0, so the next loss starts at 250 again.
    m_backoffMs = m_backoffMs ? qMin(m_backoffMs * 2, 4000) : 250;
    m_retry.start(m_backoffMs);
  }

  void onEvent(const QJsonObject& data) {
    if (m_state != LoggedIn || !data.contains(QLatin1String("joining"))) return;
    const QString newcomer = data.value("joining").toObject().value("id").toVariant().toString();
    if (newcomer.isEmpty() || newcomer == m_memberId) return;
    klog(true, QStringLiteral("%1 logged in elsewhere; this session goes offline").arg(q(m_identifier)));
    // Ends the session without a retry. If the older client reconnected, it would become the
    // newcomer itself and the two would keep throwing each other out.
    endSession(QString());
    if (!isProcessSession()) return;
    // Queued, so the listener runs after the session is fully ended and outside the connection's
    // own callback; it may log in again there.
    later([] {
      if (auto* l = sdk().userStatus) l->onForceOffline();
    });
  }

  // Ends the session; a pending login fails with `why`; the process's own room goes with it.
  void endSession(const QString& why) {
    if (m_state == LoggingIn && m_failed && !why.isEmpty()) failLater(m_failed, kModuleIm, ILIVE_ERR_NOT_LOGIN, why);
    m_succ = nullptr;
    m_failed = nullptr;
    // Remembered before the state is reset, because a login made while idle has no room to leave.
    const bool was = m_state != Idle;
    m_state = Idle;
    m_identifier.clear();
    close();
    // Comes last: the login id is already empty, so nothing can enter a room again for the old
    // account.
    if (was && isProcessSession()) Room::instance().drop();
  }

  ILiveLoginManager* m_owner;
  rtckit::JanusClient* m_janus = nullptr;
  QTimer m_retry;
  int m_backoffMs = 0;
  quint64 m_generation = 0;
  qint64 m_handle = 0;
  QString m_memberId;
  State m_state = Idle;
  std::string m_identifier;
  ILiveSucc m_succ;
  ILiveErrCode m_failed;
};

// ---- ILiveSDK ----

ILiveSDK* ILiveSDK::getInstance() {
  static ILiveSDK* instance = new ILiveSDK;
  return instance;
}

// Read afresh at each use: a room takes the settings when it is entered and a login at each
// connection, so a new server address reaches a running login at its next reconnect.
void ILiveSDK::setPlatformConfig(const ILivePlatformConfig& config) {
  std::lock_guard<std::mutex> lock(g_configLock);
  g_config = config;
}

void ILiveSDK::setLogLevel(int) {}
void ILiveSDK::setConsoleLogPrint(bool) {}
TIMManager* ILiveSDK::getTIMManager() { return &sdk().tim; }
void ILiveSDK::setChannelMode(int, const std::string&) {}

void ILiveSDK::initSdk(long long appId, QAVCompletion onFinish) {
  int result = 0;
  if (appId <= 0) {
    result = ILIVE_ERR_INVALID_PARAM;
  } else if (platformConfig().roomServer.empty() || !QUrl(q(platformConfig().roomServer)).isValid()) {
    result = ILIVE_ERR_NO_SERVER;
  }
  // The SDK becomes ready on a later turn, not when initSdk returns. A login made before onFinish
  // is refused as not ready, so the first login belongs in or after that callback.
  later([appId, onFinish, result] {
    sdk().appId = appId;
    sdk().ready = true;
    if (onFinish) onFinish(result);
  });
}

void ILiveSDK::setUserStatusListener(TIMUserStatusListener* listener) { sdk().userStatus = listener; }
std::vector<QAVDevice> ILiveSDK::enumCameras() { return devices(rtckit::Engine::cameras()); }
std::vector<QAVDevice> ILiveSDK::enumMics() { return devices(rtckit::Engine::microphones()); }
std::vector<QAVDevice> ILiveSDK::enumSpeakers() { return devices(rtckit::Engine::speakers()); }
QAVContext* ILiveSDK::getAVContext() { return &Room::instance(); }

// ---- ILiveLoginManager ----

ILiveLoginManager::ILiveLoginManager() : d(std::make_unique<Session>(this)) {}
// Defined here, where Session is a complete type, since destroying the manager destroys its
// session.
ILiveLoginManager::~ILiveLoginManager() = default;

ILiveLoginManager* ILiveLoginManager::getInstance() {
  static ILiveLoginManager* instance = new ILiveLoginManager;
  return instance;
}

void ILiveLoginManager::iLiveLogin(const std::string& identifier, const std::string& sig, ILiveSucc succ,
                                   ILiveErrCode failed) {
  d->login(identifier, sig, std::move(succ), std::move(failed));
}

void ILiveLoginManager::iLiveLogout(ILiveSucc succ, ILiveErrCode failed) {
  d->logout(std::move(succ), std::move(failed));
}

std::string ILiveLoginManager::getLoginId() const { return d->loginId(); }

// ---- ILiveRoomManager ----

ILiveRoomManager* ILiveRoomManager::getInstance() {
  static ILiveRoomManager* instance = new ILiveRoomManager;
  return instance;
}

void ILiveRoomManager::createRoom(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed) {
  Room::instance().create(roomId, option, std::move(succ), std::move(failed));
}

void ILiveRoomManager::joinRoom(int roomId, const ILiveRoomOption& option, ILiveSucc succ, ILiveErrCode failed) {
  Room::instance().join(roomId, option, std::move(succ), std::move(failed));
}

void ILiveRoomManager::quitRoom(ILiveSucc succ, ILiveErrCode failed) {
  Room::instance().quit(std::move(succ), std::move(failed));
}

void ILiveRoomManager::setRemoteVideoDelegate(QAVRemoteVideoDelegate* delegate) {
  Room::instance().setRemote(delegate);
}
void ILiveRoomManager::setLocalVideoDelegate(QAVLocalVideoDelegate* delegate) { Room::instance().setLocal(delegate); }

void ILiveRoomManager::setBeauty(float level) {
  klog(false, QStringLiteral("beauty %1 ignored: no smoothing filter on this platform").arg(double(level)));
}

QAVQualityParam ILiveRoomManager::getQualityData() { return Room::instance().quality(); }

// Removing is replacing by nothing: each slot that holds one of the given objects becomes null,
// and slots with other objects stay as they are.
void ILiveRoomManager::removeListener(const Listeners& object) { replaceListener(object, Listeners()); }

void ILiveRoomManager::replaceListener(const Listeners& old, const Listeners& now) {
  // The status listener lives in the SDK state, not in the room, so it is swapped here by the same
  // rule as the room's slots. Once this returns, running frame callbacks to the old delegates have
  // ended too.
  if (old.userStatus && sdk().userStatus == old.userStatus) sdk().userStatus = now.userStatus;
  Room::instance().replace(old, now);
}

}  // namespace ilive
