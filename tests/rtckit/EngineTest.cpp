// The real-time engine against a local room server and the test peer program.
#include <malloc.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "JanusServer.h"
#include "PulseAudioServer.h"
#include "RtcEngine.h"
#include "TestEnv.h"
#include "TestSources.h"
#include "rtcpeer/Goertzel.h"

using namespace kvr::test;
using namespace rtckit;

namespace {

// Everything the engine reports, kept for the test thread.
class Probe : public EngineEvents, public MediaTaps {
 public:
  // Each tone window is built with its tap's sample rate, because a frequency can only be worked
  // out from samples whose rate is known.
  explicit Probe(AudioFormat mic = {8000, 2, 80}, AudioFormat play = {16000, 1, 160}) : micTone_(mic.sampleRate, 200), playTone_(play.sampleRate, 200) {}

  // Events (main thread).
  QStringList log;
  bool joined = false, left = false;
  // The whole history is kept: contains() finds a state that has already passed, such as
  // Reconnecting, while last() gives the current one.
  QList<ConnectionState> states;
  QStringList remoteJoined, remoteLeft;
  QMap<QString, bool> video;
  QList<QVector<UserVolume>> volumes;
  QList<MediaPlayerState> playerStates;
  // It stays at -1 until onMediaLoaded arrives, so waiting for a value above 0 means waiting for
  // that event.
  int64_t loadedDuration = -1;
  int loadError = 0;

  void onJoined(const QString& r, const QString& u) override {
    joined = true;
    joinedAs = u;
    // The flag stays true after the first join, so it cannot show a repeat. The log grows by one
    // entry per call, which lets a test prove that a rejoin was not reported again.
    log << "joined " + r + " " + u;
  }
  void onLeft() override { left = true; }
  void onConnectionState(ConnectionState s) override { states << s; }
  void onRemoteUserJoined(const QString& id) override { remoteJoined << id; }
  void onRemoteUserLeft(const QString& id) override { remoteLeft << id; }
  // Only the latest state per user is kept. A lookup with value() gives false for a user never
  // reported, so "no video yet" and "video off" read the same.
  void onRemoteVideoState(const QString& id, bool on) override { video[id] = on; }
  void onVolumes(const QVector<UserVolume>& v) override { volumes << v; }
  QList<EngineStats> stats;
  void onStats(const EngineStats& s) override { stats << s; }
  void onMediaPlayerState(MediaPlayerState s, int) override { playerStates << s; }
  void onMediaLoaded(int error, int64_t ms) override { loadError = error; loadedDuration = ms; }
  bool forcedOffline = false;
  QString joinedAs;
  void onForcedOffline() override { forcedOffline = true; }

  // Media (engine threads).
  std::atomic<int> localFrames{0}, remoteFrames{0}, micFrames{0}, playFrames{0};
  std::atomic<int> remoteTag{-1};
  // Both flags are sticky: a single frame in the wrong format sets one, and no later good frame
  // clears it.
  std::atomic<bool> badMicFormat{false}, badPlayFormat{false};
  AudioFormat micFormat{8000, 2, 80}, playFormat{16000, 1, 160};

  void onLocalVideo(const I420Frame& f) override {
    if (f.width > 0) ++localFrames;
  }
  void onRemoteVideo(const QString& userId, const I420Frame& f) override {
    TestStamp st;
    // A frame whose stamp cannot be read leaves the tag as it was, so the value is that of the
    // last readable stamp, or -1 before the first.
    if (readTestStamp(f, &st)) remoteTag = st.tag;
    std::lock_guard<std::mutex> l(m_);
    remoteFrom_ = userId;
    // The count rises after the sender's name is stored and under the same lock, so a test that
    // has seen the new count reads a name at least as recent.
    ++remoteFrames;
  }
  void onCapturedAudio(const PcmFrame& f) override {
    // With the defaults a frame must be 8000 Hz stereo with 80 samples per channel, which is 10 ms
    // of sound.
    if (f.sampleRate != micFormat.sampleRate || f.channels != micFormat.channels || f.samplesPerChannel != micFormat.samplesPerCall)
      badMicFormat = true;
    ++micFrames;
    double hz, p;
    std::lock_guard<std::mutex> l(m_);
    // The window gathers samples over several calls and a result is stored only when add() returns
    // true. Between results, micHz() keeps giving the previous window's answer.
    if (micTone_.add(f.samples, f.samplesPerChannel, f.channels, 0, &hz, &p)) {
      // A strongest tone with power of 0.5 or less is stored as 0 Hz, because some bin is
      // strongest even in silence. The text for failure messages keeps the raw figures.
      micHz_ = p > 0.5 ? hz : 0;
      micSeen_ = QStringLiteral("%1 Hz at %2").arg(hz).arg(p);
    }
  }
  void onPlaybackAudio(const PcmFrame& f) override {
    if (f.sampleRate != playFormat.sampleRate || f.channels != playFormat.channels || f.samplesPerChannel != playFormat.samplesPerCall)
      badPlayFormat = true;
    ++playFrames;
    double hz, p;
    std::lock_guard<std::mutex> l(m_);
    // One mono sample takes 2 bytes, so a 160-sample frame adds 320 bytes. Other channel counts
    // are left out, as the byte count here would not fit them.
    if (keepPlayback && f.channels == 1)
      playPcm_.append(reinterpret_cast<const char*>(f.samples), f.samplesPerChannel * 2);
    if (playTone_.add(f.samples, f.samplesPerChannel, f.channels, 0, &hz, &p)) {
      // This zero is what the mute test waits for: once the remote tone is gone the power drops,
      // and playHz() reads 0 instead of the last frequency.
      playHz_ = p > 0.5 ? hz : 0;
      playSeen_ = QStringLiteral("%1 Hz at %2").arg(hz).arg(p);
    }
  }
  std::atomic<bool> keepPlayback{false};  // keep the (mono) playback tap's PCM
  QByteArray playPcm() {
    // The copy is taken under the lock. QByteArray shares its data until one side changes, so a
    // later append by the tap leaves the returned bytes as they were.
    std::lock_guard<std::mutex> l(m_);
    return playPcm_;
  }
  // The last window's strongest tone and its power, for failure messages.
  std::string seen() {
    std::lock_guard<std::mutex> l(m_);
    return QStringLiteral("microphone %1 (%2 frames), playback %3 (%4 frames)")
        .arg(micSeen_).arg(micFrames.load()).arg(playSeen_).arg(playFrames.load()).toStdString();
  }
  double micHz() {
    std::lock_guard<std::mutex> l(m_);
    return micHz_;
  }
  double playHz() {
    std::lock_guard<std::mutex> l(m_);
    return playHz_;
  }
  QString remoteFrom() {
    std::lock_guard<std::mutex> l(m_);
    return remoteFrom_;
  }

 private:
  // Guards the fields below it. The media callbacks write them on engine threads while the test
  // thread reads them through the accessors.
  std::mutex m_;
  ToneWindow micTone_, playTone_;
  QByteArray playPcm_;
  double micHz_ = 0, playHz_ = 0;
  QString micSeen_, playSeen_;
  QString remoteFrom_;
};

QString threadNames() {
  QStringList names;
  // On Linux this directory has one entry per live thread, named by its id, and comm holds the
  // thread's short name. The list tells a failure message which threads were left over.
  for (const QString& t : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    names << QString::fromUtf8(readFile("/proc/self/task/" + t + "/comm")).trimmed();
  return names.join(',');
}

// Counts the process's live threads, the main one and those of other libraries included, so the
// number only means something when compared with a baseline taken earlier.
int threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// GoogleTest builds a new fixture for each test, so each one gets its own room server. The engine
// keeps a raw pointer to its Probe, so tests declare the Probe first: locals are destroyed in
// reverse order, and the engine goes before the object it reports to.
class RtcEngineTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(janus.start()) << janus.logText().toStdString(); }

  EngineConfig config() const {
    EngineConfig c;
    c.kit = "zego";
    c.serverUrl = janus.url();
    // Both taps ask for 10 ms per call: 80 samples at 8000 Hz and 160 at 16000 Hz. They have to
    // match the formats in Probe, or its bad-format flags are set.
    c.captureTap = AudioFormat{8000, 2, 80};
    c.playbackTap = AudioFormat{16000, 1, 160};
    c.volumeIntervalMs = 300;
    c.statsIntervalMs = 500;
    return c;
  }
  std::unique_ptr<Engine> makeEngine(Probe& probe, bool testSources = true) {
    auto e = std::make_unique<Engine>(config());
    if (testSources) {
      TestSources s;
      s.picture = true;
      // The 1000 Hz tone and tag 1 are what the other side is checked for: kPeerHearsTeacher
      // matches the tone, and the peer's "frames teacher" line ends in the tag.
      s.toneHz = 1000;
      s.tag = 1;
      setTestSources(e.get(), s);
    }
    e->setEvents(&probe);
    e->setTaps(&probe);
    return e;
  }
  std::unique_ptr<RtcPeerProcess> startPeer(const QString& room, const QString& user = "student") {
    RtcPeerProcess::Options o;
    o.server = janus.url();
    o.room = room;
    o.user = user;
    auto p = std::make_unique<RtcPeerProcess>(o);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(p->start());
    return p;
  }

  JanusServer janus;
};

// Matches 990 to 1019 Hz, leaving room for the detector's step around 1000. The space after the
// number keeps a longer one such as 10000 from matching.
const QRegularExpression kPeerHearsTeacher(R"(^tone (99\d|100\d|101\d) )");

TEST_F(RtcEngineTest, MediaFlowsBothWaysAndStopsWithMuteAndLeave) {
  Probe probe;
  auto engine = makeEngine(probe);
  engine->setPublishing(true);
  engine->joinRoom("lesson-1", "teacher", "Teacher");
  ASSERT_TRUE(waitFor([&] { return probe.joined; }, 20000));
  EXPECT_EQ(probe.states.last(), ConnectionState::Connected);

  auto peer = startPeer("lesson-1");
  ASSERT_TRUE(waitFor([&] { return probe.remoteJoined.contains("student"); }, 30000));
  ASSERT_TRUE(waitFor([&] { return probe.video.value("student"); }, 30000));
  // The peer stamps its picture with 7, so the tag shows that the frames are the peer's own and
  // came through readable, not merely that some picture arrived.
  ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > 10 && probe.remoteTag == 7; }, 30000));
  EXPECT_EQ(probe.remoteFrom(), "student");
  EXPECT_GT(probe.localFrames, 0);
  // The peer's 440 Hz on the playback tap, our 1 kHz on the microphone tap, in the asked formats.
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.playHz() - 440) <= 10; }, 30000)) << probe.playHz();
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.micHz() - 1000) <= 10; }, 10000)) << probe.seen();
  EXPECT_FALSE(probe.badMicFormat);
  EXPECT_FALSE(probe.badPlayFormat);
  // The peer sees us, our picture and our tone.
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-joined teacher$")).hasMatch());
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^frames teacher \\d+ 1$")).hasMatch());
  EXPECT_TRUE(peer->waitForLine(kPeerHearsTeacher).hasMatch());
  // Volumes: ours and the peer's, both speaking.
  ASSERT_TRUE(waitFor([&] {
    if (probe.volumes.isEmpty()) return false;
    int local = 0, remote = 0;
    // The conditional picks which variable is assigned: an empty userId marks our own entry,
    // anything else is remote. With {"" : 60, "student" : 50} this gives local 60 and remote 50.
    for (const auto& v : probe.volumes.last()) (v.userId.isEmpty() ? local : remote) = v.volume;
    return local > 30 && remote > 30;
  }, 10000));

  // Statistics: a delay for the peer's audio.
  ASSERT_TRUE(waitFor([&] { return !probe.stats.isEmpty() && !probe.stats.last().remoteAudioDelayMs.isEmpty(); }, 10000));
  EXPECT_EQ(probe.stats.last().remoteAudioDelayMs.first().first, "student");
  EXPECT_GE(engine->rttMs(), 0);
  // All remote audio muted: the tone leaves the playback tap, and comes back.
  engine->muteAllRemoteAudio(true);
  ASSERT_TRUE(waitFor([&] { return probe.playHz() == 0; }, 10000));
  engine->muteAllRemoteAudio(false);
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.playHz() - 440) <= 10; }, 10000));

  // Microphone muted: no more microphone frames, playback goes on.
  engine->enableLocalAudio(false);
  // Frames already on their way when the microphone is switched off may still arrive, so the
  // counts are taken only after a short pause.
  waitFor([] { return false; }, 200);
  const int micAfterMute = probe.micFrames;
  const int playAfterMute = probe.playFrames;
  waitFor([] { return false; }, 700);
  EXPECT_EQ(probe.micFrames, micAfterMute);
  // At 10 ms a frame, 700 ms bring about 70 playback frames. Asking for more than 20 proves that
  // playback goes on without failing on a slow machine.
  EXPECT_GT(probe.playFrames, playAfterMute + 20);

  engine->leaveRoom();
  ASSERT_TRUE(waitFor([&] { return probe.left; }, 5000));
  EXPECT_EQ(probe.states.last(), ConnectionState::Disconnected);
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-left teacher$")).hasMatch());
}

TEST_F(RtcEngineTest, PeerLeavingIsAnnounced) {
  Probe probe;
  auto engine = makeEngine(probe);
  // Publishing is not switched on here: this test is about what the engine receives and announces.
  engine->joinRoom("lesson-2", "teacher");
  auto peer = startPeer("lesson-2");
  ASSERT_TRUE(waitFor([&] { return probe.video.value("student"); }, 30000));
  EXPECT_EQ(engine->remoteUsers(), QStringList{"student"});
  // Camera off at the peer: its video stops while it stays in the room; then on again.
  peer->command("video off");
  ASSERT_TRUE(waitFor([&] { return !probe.video.value("student"); }, 15000));
  // A camera switched off must not look like a departure, so the leave list has to be empty at
  // this point.
  EXPECT_TRUE(probe.remoteLeft.isEmpty());
  peer->command("video on");
  ASSERT_TRUE(waitFor([&] { return probe.video.value("student"); }, 15000));
  peer->command("leave");
  ASSERT_TRUE(waitFor([&] { return probe.remoteLeft.contains("student"); }, 15000));
  EXPECT_FALSE(probe.video.value("student"));
  EXPECT_TRUE(engine->remoteUsers().isEmpty());
  // Back again: announced and played again.
  const int before = probe.remoteFrames;
  peer->command("join");
  // remoteJoined gains an entry per announcement, so a count of 2 means the return was announced a
  // second time. The frame baseline shows that the picture came back as well.
  ASSERT_TRUE(waitFor([&] { return probe.remoteJoined.count("student") == 2 && probe.remoteFrames > before + 5; }, 30000));
  EXPECT_TRUE(probe.video.value("student"));
}

TEST_F(RtcEngineTest, RoomServerKilledAndRestartedRejoinsWithMedia) {
  Probe probe;
  auto engine = makeEngine(probe);
  engine->setPublishing(true);
  engine->joinRoom("lesson-3", "teacher");
  auto peer = startPeer("lesson-3");
  ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > 5 && std::abs(probe.playHz() - 440) <= 10; }, 30000));

  janus.stop();
  peer->mark();
  ASSERT_TRUE(waitFor([&] { return probe.states.contains(ConnectionState::Reconnecting); }, 15000));
  ASSERT_TRUE(waitFor([&] { return probe.remoteLeft.contains("student"); }, 5000));
  EXPECT_FALSE(probe.video.value("student"));
  EXPECT_FALSE(engine->inRoom());
  // The main thread stays free while the server is away.
  QElapsedTimer spin;
  // If the engine blocked the main thread while retrying, this one-second wait would run far over.
  // The 5 s limit is wide enough for a loaded machine.
  spin.start();
  waitFor([] { return false; }, 1000);
  EXPECT_LT(spin.elapsed(), 5000);

  ASSERT_TRUE(janus.restart());
  // The state has to be the last one: Connected is already in the history from the first join, so
  // contains() would succeed at once.
  ASSERT_TRUE(waitFor([&] { return probe.states.last() == ConnectionState::Connected && engine->inRoom(); }, 30000));
  ASSERT_TRUE(waitFor([&] { return probe.remoteJoined.count("student") == 2; }, 30000));
  const int before = probe.remoteFrames;
  ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > before + 10 && probe.video.value("student"); }, 30000));
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-joined teacher$")).hasMatch());
  EXPECT_TRUE(peer->waitForLine(kPeerHearsTeacher).hasMatch());
  EXPECT_EQ(probe.log.count(), 1) << "joined is reported once, not at each rejoin";
}

TEST_F(RtcEngineTest, UnreachableServerNeverBlocksAndJoinsWhenItComes) {
  // SetUp has already started the server, so it is stopped here before the engine first tries to
  // join.
  janus.stop();
  Probe probe;
  auto engine = makeEngine(probe);
  engine->joinRoom("lesson-4", "teacher");
  QElapsedTimer spin;
  spin.start();
  waitFor([] { return false; }, 1500);
  EXPECT_LT(spin.elapsed(), 5000);
  EXPECT_FALSE(probe.joined);
  // The engine has not been in the room yet, so the state is Connecting, not the Reconnecting seen
  // after a lost connection.
  EXPECT_EQ(engine->connectionState(), ConnectionState::Connecting);
  ASSERT_TRUE(janus.restart());
  ASSERT_TRUE(waitFor([&] { return probe.joined; }, 30000));
}

TEST_F(RtcEngineTest, LeaveAndDestroyDoNotWaitForAHungServer) {
  Probe probe;
  auto engine = makeEngine(probe);
  engine->setPublishing(true);
  engine->joinRoom("lesson-11", "teacher");
  ASSERT_TRUE(waitFor([&] { return probe.joined && probe.localFrames > 5; }, 20000));
  ::kill(pid_t(janus.pid()), SIGSTOP);
  engine->leaveRoom();
  // The stopped server cannot answer, so onLeft can arrive in time only if the engine reports it
  // without waiting for a reply.
  ASSERT_TRUE(waitFor([&] { return probe.left; }, 5000));
  // Joining again leaves a request that cannot be answered, so the engine is destroyed in the
  // middle of a join. The server is continued afterwards so that it can run again for the
  // fixture's teardown.
  engine->joinRoom("lesson-11", "teacher");
  engine.reset();
  ::kill(pid_t(janus.pid()), SIGCONT);
}

TEST_F(RtcEngineTest, DestroyEndsEveryEngineThread) {
  // Taken before the engine and peer exist, so threads that already belong to the test process are
  // not held against the engine.
  const int baseline = threadCount();
  {
    Probe probe;
    auto engine = makeEngine(probe);
    engine->setPublishing(true);
    engine->joinRoom("lesson-5", "teacher");
    auto peer = startPeer("lesson-5");
    ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > 5 && probe.playFrames > 50; }, 30000));
    EXPECT_GT(threadCount(), baseline);
    QElapsedTimer t;
    t.start();
    engine.reset();
    std::cerr << "engine destroyed in " << t.elapsed() << " ms\n";
    // The probe outlives the engine here, so a callback after destruction would still be counted.
    // An unchanged number 300 ms later shows that none came.
    const int frames = probe.remoteFrames;
    waitFor([] { return false; }, 300);
    EXPECT_EQ(probe.remoteFrames, frames);
  }
  // The block above has ended, so the peer handle is gone too and its threads cannot raise the
  // count. The kernel may list a finished thread a little longer, hence the wait instead of a
  // single look.
  EXPECT_TRUE(waitFor([&] { return threadCount() <= baseline; }, 2000)) << threadCount() << " > " << baseline << ": "
                                                                        << threadNames().toStdString();
}

// The same with the room server hung (stopped, its sockets open): nothing waits for its answer.
TEST_F(RtcEngineTest, DestroyEndsEveryEngineThreadWhileTheServerHangs) {
  const int baseline = threadCount();
  Probe probe;
  auto engine = makeEngine(probe);
  engine->setPublishing(true);
  engine->joinRoom("lesson-12", "teacher");
  auto peer = startPeer("lesson-12");
  ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > 5 && probe.playFrames > 50; }, 30000));
  ::kill(pid_t(janus.pid()), SIGSTOP);
  QElapsedTimer t;
  t.start();
  engine.reset();
  // The time already spent comes out of the 2000 ms budget: a destruction of 300 ms leaves 1700 ms
  // for the threads to end. One of 2500 ms leaves 0, as qMax keeps the timeout from going
  // negative.
  const qint64 destroyedMs = t.elapsed();
  // Within 2 s of the call, destruction included.
  const bool ended = waitFor([&] { return threadCount() <= baseline; }, int(qMax<qint64>(0, 2000 - destroyedMs)));
  std::cerr << "destroyed in " << destroyedMs << " ms, threads ended after " << t.elapsed() << " ms\n";
  ::kill(pid_t(janus.pid()), SIGCONT);
  // The checks come after the server has been continued, using values saved while it was stopped,
  // so the verdict does not depend on its waking up.
  EXPECT_LT(destroyedMs, 2000);
  EXPECT_TRUE(ended) << threadCount() << " > " << baseline << ": " << threadNames().toStdString();
}

TEST_F(RtcEngineTest, WithoutDevicesNothingIsInvented) {
  // A machine with a camera or microphone could deliver real frames, and the zero counts expected
  // below would then mean nothing.
  if (!Engine::cameras().isEmpty() || !Engine::microphones().isEmpty()) GTEST_SKIP() << "this machine has devices";
  Probe probe;
  auto engine = makeEngine(probe, false);
  engine->setPublishing(true);
  engine->joinRoom("lesson-6", "teacher");
  auto peer = startPeer("lesson-6");
  // The speaker is a paced sink: the peer's tone is still played (and tapped) in real time.
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.playHz() - 440) <= 10 && probe.remoteFrames > 5; }, 30000));
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-joined teacher$")).hasMatch());
  waitFor([] { return false; }, 1500);
  EXPECT_EQ(probe.localFrames, 0);
  EXPECT_EQ(probe.micFrames, 0);
  for (const QString& line : peer->lines()) {
    EXPECT_FALSE(line.startsWith("frames teacher")) << line.toStdString();
    // Without a microphone the peer hears only the noise floor of a silent stream, whose strongest bin can
    // fall anywhere, 1 kHz included: only a tone that carries the sound counts as heard.
    const QRegularExpressionMatch heard = kPeerHearsTeacher.match(line);
    // Everything from the third field on is read as the power. "tone 1000 0.02" matches the
    // pattern but is passed over as noise, while "tone 1000 0.45" would fail the test.
    EXPECT_FALSE(heard.hasMatch() && line.section(' ', 2).toDouble() >= 0.3) << line.toStdString();
  }
}

// 16-bit mono WAV of a sine.
QString writeToneWav(const QString& path, int hz, int ms, double amplitude = 0.9) {
  // For 3000 ms this gives 48000 * 3000 / 1000 = 144000 samples, or 288000 bytes. The product is
  // int arithmetic, so ms has to stay below about 44,700.
  const int rate = 48000, n = rate * ms / 1000;
  QByteArray pcm(n * 2, 0);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  // The default amplitude of 0.9 peaks at 29490, inside the 16-bit limit of 32767. An amplitude
  // above 1 would not fit the cast.
  for (int i = 0; i < n; ++i) s[i] = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate));
  QByteArray wav;
  // Both helpers append the value's bytes in host order. WAV fields are little-endian, so this
  // relies on a little-endian machine.
  auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size leaves out its own first 8 bytes: 36 header bytes plus the data, 288036 for a
  // 3-second file. The byte rate is rate * 2, as a mono frame is 2 bytes.
  wav.append("RIFF"); u32(36 + pcm.size()); wav.append("WAVEfmt "); u32(16); u16(1); u16(1); u32(rate); u32(rate * 2);
  u16(2); u16(16); wav.append("data"); u32(pcm.size()); wav.append(pcm);
  writeFile(path, wav);
  return path;
}

TEST_F(RtcEngineTest, MediaFileIsMixedIntoTheSentAudio) {
  Probe probe;
  auto engine = std::make_unique<Engine>(config());
  TestSources s;
  s.picture = true;  // no microphone: what the peer hears is the file
  setTestSources(engine.get(), s);
  engine->setEvents(&probe);
  engine->setTaps(&probe);
  engine->setMediaProgressInterval(100);
  // A missing file is refused by the return value at once. For a good file true only means that
  // loading has begun, and the duration comes later through onMediaLoaded.
  EXPECT_FALSE(engine->mediaLoad(home() + "/missing.mp3"));
  const QString file = writeToneWav(home() + "/music.wav", 660, 3000);
  ASSERT_TRUE(engine->mediaLoad(file));
  ASSERT_TRUE(waitFor([&] { return probe.loadedDuration > 0; }, 10000));
  EXPECT_EQ(probe.loadError, 0);
  EXPECT_NEAR(engine->mediaDurationMs(), 3000, 50);
  EXPECT_EQ(engine->mediaPositionMs(), 0);

  engine->setPublishing(true);
  engine->joinRoom("lesson-7", "teacher");
  auto peer = startPeer("lesson-7");
  // The file lasts only 3 seconds, so playback starts after the peer has shown that it receives
  // our stream. Otherwise the tone could be over before the peer listens.
  ASSERT_TRUE(peer->waitForLine(QRegularExpression("^frames teacher")).hasMatch());
  engine->mediaStart();
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^tone (65\\d|66\\d|670) ")).hasMatch());
  // value() returns a default for an index out of range, so an empty list fails the comparison
  // here, where last() would not be allowed.
  EXPECT_EQ(probe.playerStates.value(probe.playerStates.size() - 1), MediaPlayerState::Playing);

  engine->mediaPause();
  ASSERT_TRUE(waitFor([&] { return probe.playerStates.last() == MediaPlayerState::Paused; }, 5000));
  const int64_t paused = engine->mediaPositionMs();
  EXPECT_GT(paused, 0);
  waitFor([] { return false; }, 300);
  // Playback still running would have moved about 300 ms by now, so a tolerance of 30 ms tells the
  // two apart.
  EXPECT_NEAR(engine->mediaPositionMs(), paused, 30);
  // The seek is made while paused and must show in the position before playback resumes. From 2000
  // ms about one second is left, so Ended follows soon.
  engine->mediaSeek(2000);
  ASSERT_TRUE(waitFor([&] { return std::abs(engine->mediaPositionMs() - 2000) < 100; }, 5000)) << engine->mediaPositionMs();
  engine->mediaResume();
  ASSERT_TRUE(waitFor([&] { return probe.playerStates.last() == MediaPlayerState::Ended; }, 10000));
  // After the natural end the position rests at the duration. It goes back to 0 only with
  // mediaStop below.
  EXPECT_EQ(engine->mediaPositionMs(), engine->mediaDurationMs());
  engine->mediaStop();
  EXPECT_EQ(engine->mediaPositionMs(), 0);
  ASSERT_TRUE(waitFor([&] { return probe.playerStates.last() == MediaPlayerState::Idle; }, 5000));
}

TEST_F(RtcEngineTest, TwoEnginesInOneProcessSeeEachOther) {
  Probe a, b;
  auto ea = makeEngine(a);
  auto eb = std::make_unique<Engine>(config());
  TestSources s;
  s.picture = true;
  s.toneHz = 440;
  s.tag = 2;
  setTestSources(eb.get(), s);
  eb->setEvents(&b);
  eb->setTaps(&b);
  ea->setPublishing(true);
  eb->setPublishing(true);
  ea->joinRoom("lesson-8", "teacher");
  eb->joinRoom("lesson-8", "student");
  // The tags cross over: a receives the 2 set for eb, and b the 1 from makeEngine. An engine that
  // got its own picture back would show its own tag.
  ASSERT_TRUE(waitFor([&] { return a.remoteTag == 2 && b.remoteTag == 1; }, 30000));
  ASSERT_TRUE(waitFor([&] { return std::abs(a.playHz() - 440) <= 10 && std::abs(b.playHz() - 1000) <= 10; }, 30000))
      << a.seen() << " / " << b.seen();
  // Without automatic subscription, users are announced but played only once asked for.
  EngineConfig manual = config();
  manual.autoSubscribe = false;
  Probe m;
  auto em = std::make_unique<Engine>(manual);
  em->setEvents(&m);
  em->setTaps(&m);
  em->joinRoom("lesson-8", "observer");
  ASSERT_TRUE(waitFor([&] { return m.remoteJoined.contains("teacher") && m.remoteJoined.contains("student"); }, 20000));
  // Leaves a full second in which unwanted frames could arrive, so that the zero below carries
  // weight.
  waitFor([] { return false; }, 1000);
  EXPECT_EQ(m.remoteFrames, 0);
  em->subscribe("teacher");
  ASSERT_TRUE(waitFor([&] { return m.remoteFrames > 5 && m.video.value("teacher"); }, 20000));
  EXPECT_EQ(m.remoteFrom(), "teacher");
  EXPECT_EQ(m.remoteTag, 1);
  em->unsubscribe("teacher");
  ASSERT_TRUE(waitFor([&] { return !m.video.value("teacher"); }, 10000));
  em.reset();

  // A different kit's room of the same id is another room.
  Probe c;
  auto ec = makeEngine(c);
  EngineConfig other = config();
  ec.reset();
  // Server and room id are the same as above and only the kit differs, so an empty remoteJoined
  // shows that the kit is part of what separates rooms.
  other.kit = "agora";
  ec = std::make_unique<Engine>(other);
  ec->setEvents(&c);
  ec->joinRoom("lesson-8", "visitor");
  ASSERT_TRUE(waitFor([&] { return c.joined; }, 20000));
  waitFor([] { return false; }, 500);
  EXPECT_TRUE(c.remoteJoined.isEmpty());
  EXPECT_FALSE(a.remoteJoined.contains("visitor"));
}

TEST_F(RtcEngineTest, PulseAudioDevicesAreListedChosenAndUsed) {
  // Declared before the engine, so it is destroyed after it and the devices stay present for as
  // long as the engine uses them.
  PulseAudioServer pulse;
  pulse.addSink("speaker");
  pulse.addMicrophone("mic", 1000);
  ASSERT_TRUE(pulse.start());
  auto ids = [](const QList<DeviceInfo>& l) {
    QStringList out;
    for (const auto& d : l) out << d.id;
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return ids(Engine::microphones()).contains("mic"); }, 10000)) << ids(Engine::microphones()).join(',').toStdString();
  EXPECT_TRUE(ids(Engine::speakers()).contains("speaker"));
  // PulseAudio gives each sink a monitor source that records what the sink plays. Offered as a
  // microphone, it would send the class's own sound back into the room.
  EXPECT_FALSE(ids(Engine::microphones()).contains("speaker.monitor"));

  Probe probe;
  auto engine = makeEngine(probe, false);
  // An unknown id is refused with false. The valid choices that follow show that a refusal does
  // not spoil later ones.
  EXPECT_FALSE(engine->setMicrophone("no-such-mic"));
  EXPECT_FALSE(engine->setCamera("/dev/no-such-camera"));
  EXPECT_TRUE(engine->setMicrophone("mic"));
  EXPECT_TRUE(engine->setSpeaker("speaker"));
  engine->setPublishing(true);
  engine->joinRoom("lesson-9", "teacher");
  auto peer = startPeer("lesson-9");
  // The sine source is our microphone: on our tap and at the peer.
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.micHz() - 1000) <= 10; }, 30000)) << probe.seen();
  EXPECT_TRUE(peer->waitForLine(kPeerHearsTeacher).hasMatch()) << peer->lines().mid(peer->lines().size() - 6).join(" | ").toStdString();
  // The peer's tone plays on the speaker device; the playback tap goes on across a speaker swap.
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.playHz() - 440) <= 10; }, 30000));
  EXPECT_TRUE(engine->setSpeaker(""));
  // Counting starts after the swap. More than 50 new frames of 10 ms are over half a second of
  // playback.
  const int before = probe.playFrames;
  ASSERT_TRUE(waitFor([&] { return probe.playFrames > before + 50; }, 10000));
}

TEST_F(RtcEngineTest, UserIdTakenOverOrAssigned) {
  EngineConfig cfg = config();
  cfg.kit = "ilive";
  cfg.takeOverUserId = true;
  Probe first, second;
  auto a = std::make_unique<Engine>(cfg);
  a->setEvents(&first);
  a->joinRoom("lesson-10", "account");
  ASSERT_TRUE(waitFor([&] { return first.joined; }, 20000));
  auto b = std::make_unique<Engine>(cfg);
  b->setEvents(&second);
  b->joinRoom("lesson-10", "account");
  ASSERT_TRUE(waitFor([&] { return second.joined && first.forcedOffline; }, 20000));
  // The displaced engine ends in Failed, which sets being pushed out apart from the Disconnected
  // that follows a normal leave.
  EXPECT_EQ(first.states.last(), ConnectionState::Failed);
  EXPECT_FALSE(a->inRoom());
  EXPECT_TRUE(b->inRoom());
  EXPECT_FALSE(second.forcedOffline);

  // "0": the engine picks a numeric id; an empty id without assignment is refused.
  EngineConfig agora = config();
  agora.kit = "agora";
  agora.assignUserId = true;
  Probe third;
  auto c = std::make_unique<Engine>(agora);
  c->setEvents(&third);
  c->joinRoom("lesson-10", "0");
  ASSERT_TRUE(waitFor([&] { return third.joined; }, 20000));
  bool numeric = false;
  // toLongLong gives 0 when the text is not a number, so the id has to be positive and the flag
  // has to be true.
  EXPECT_GT(third.joinedAs.toLongLong(&numeric), 0);
  EXPECT_TRUE(numeric);
  EXPECT_EQ(c->userId(), third.joinedAs);
  Probe fourth;
  auto e = std::make_unique<Engine>(config());
  e->setEvents(&fourth);
  e->joinRoom("lesson-10", "");
  // Checked straight after the call without a wait: the refusal has to leave the engine
  // Disconnected, not Connecting.
  EXPECT_FALSE(fourth.joined);
  EXPECT_EQ(e->connectionState(), ConnectionState::Disconnected);
}


// What a remote user sends is what the speaker plays: recorded at the speaker sink's monitor, the
// tone holds from its first sound on, and the stream runs at the sink's own rate.
TEST_F(RtcEngineTest, SpeakerPlaysTheRemoteToneWithoutGapsAtTheSinkRate) {
  PulseAudioServer pulse;
  pulse.addSink("speaker");
  ASSERT_TRUE(pulse.start());
  Probe probe;
  auto engine = makeEngine(probe, false);
  // The choice itself is the condition, repeated until the engine accepts the device, as a newly
  // started sound server may not be listed at once.
  ASSERT_TRUE(waitFor([&] { return engine->setSpeaker("speaker"); }, 10000));
  // Recording begins before the room is joined, so the very first sound from the speaker is in it.
  auto rec = pulse.record("speaker.monitor", 48000);
  probe.keepPlayback = true;  // the tap beside the speaker, to tell the mix's gaps from the speaker's
  engine->joinRoom("lesson-13", "student");
  auto peer = startPeer("lesson-13", "teacher");
  // First sound, then 6 s of class.
  ASSERT_TRUE(waitFor([&] { return toneTrack(rec->take(), 48000, 440).firstSound() >= 0; }, 30000))
      << "no tone at the speaker; playback tap " << probe.seen();
  const qint64 from = rec->take().size();
  // Six seconds of 16-bit mono at 48000 Hz are 576000 bytes, counted from the length noted once
  // the tone was heard.
  ASSERT_TRUE(waitFor([&] { return rec->take().size() >= from + 6 * 48000 * 2; }, 20000));
  // Read while the engine is still playing, because its stream is listed at the server only for as
  // long as it exists.
  const QList<PulseAudioServer::SinkInput> inputs = pulse.sinkInputs();
  const PulseAudioServer::SampleSpec sink = pulse.sinkSpec("speaker");
  rec->stop();
  const ToneTrack speaker = toneTrack(rec->take(), 48000, 440);
  const ToneTrack tap = toneTrack(probe.playPcm(), 16000, 440);
  std::cerr << "tone at the playback tap " << tap.shareAfterFirstSound() * 100 << " %, at the speaker "
            << speaker.shareAfterFirstSound() * 100 << " %: " << speaker.runs().toStdString() << "\n";
  // Over 6 seconds, 2 percent is about 0.12 s that may lack the tone. Silence before the first
  // sound is not counted.
  EXPECT_GE(speaker.shareAfterFirstSound(), 0.98) << speaker.runs().toStdString();
  ASSERT_EQ(inputs.size(), 1);
  ASSERT_TRUE(sink.valid());
  // Matching rate and channels mean that PulseAudio does not have to resample or remix the stream
  // on its way to the sink.
  EXPECT_EQ(inputs.first().spec.rate, sink.rate);
  EXPECT_EQ(inputs.first().spec.channels, sink.channels);
  EXPECT_EQ(inputs.first().spec.rate, 48000);
  engine.reset();
}


// Many engine threads at once (a class's streaming, network and decoder threads) share a few
// malloc arenas instead of taking one each, so that what a class frees does not stay resident in
// arenas of threads long gone.
TEST(EngineProcess, ThreadsShareABoundedSetOfMallocArenas) {
  if (std::getenv("MALLOC_ARENA_MAX")) GTEST_SKIP() << "MALLOC_ARENA_MAX decides";
  constexpr int kThreads = 32;
  // Together these two hold the threads at one point: each allocates, reports itself and keeps its
  // block until released. All 32 have to be alive at once, since glibc hands the arena of a
  // finished thread to a later one.
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      // The pointer itself is volatile, so the compiler cannot drop an allocation whose contents
      // are hardly used.
      char* volatile p = static_cast<char*>(std::malloc(4096));
      p[0] = 1;  // used: the allocation stays
      ++holding;
      while (!release) std::this_thread::yield();
      std::free(p);
    });
  while (holding < kThreads) std::this_thread::yield();
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates and grows the buffer itself. Text and size are valid after fclose, which
  // is why it is closed before they are read, and the buffer is then freed here.
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  fclose(out);
  release = true;
  for (auto& t : threads) t.join();
  // malloc_info writes XML with one heap element per arena, the main arena included, so counting
  // the opening tags counts the arenas.
  const int heaps = QString::fromUtf8(text, int(size)).count("<heap nr=");
  std::free(text);
  EXPECT_LE(heaps, 4) << "malloc arenas in use by " << kThreads << " threads";
}

}  // namespace
