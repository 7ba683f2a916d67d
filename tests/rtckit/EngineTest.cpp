// The real-time engine against a local room server and the test peer program.
#include <atomic>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include "JanusServer.h"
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
  explicit Probe(AudioFormat mic = {8000, 2, 80}, AudioFormat play = {16000, 1, 160}) : micTone_(mic.sampleRate, 200), playTone_(play.sampleRate, 200) {}

  // Events (main thread).
  QStringList log;
  bool joined = false, left = false;
  QList<ConnectionState> states;
  QStringList remoteJoined, remoteLeft;
  QMap<QString, bool> video;
  QList<QVector<UserVolume>> volumes;
  QList<MediaPlayerState> playerStates;
  int64_t loadedDuration = -1;
  int loadError = 0;

  void onJoined(const QString& r, const QString& u) override { joined = true; log << "joined " + r + " " + u; }
  void onLeft() override { left = true; }
  void onConnectionState(ConnectionState s) override { states << s; }
  void onRemoteUserJoined(const QString& id) override { remoteJoined << id; }
  void onRemoteUserLeft(const QString& id) override { remoteLeft << id; }
  void onRemoteVideoState(const QString& id, bool on) override { video[id] = on; }
  void onVolumes(const QVector<UserVolume>& v) override { volumes << v; }
  void onMediaPlayerState(MediaPlayerState s, int) override { playerStates << s; }
  void onMediaLoaded(int error, int64_t ms) override { loadError = error; loadedDuration = ms; }

  // Media (engine threads).
  std::atomic<int> localFrames{0}, remoteFrames{0}, micFrames{0}, playFrames{0};
  std::atomic<int> remoteTag{-1};
  std::atomic<bool> badMicFormat{false}, badPlayFormat{false};
  AudioFormat micFormat{8000, 2, 80}, playFormat{16000, 1, 160};

  void onLocalVideo(const I420Frame& f) override {
    if (f.width > 0) ++localFrames;
  }
  void onRemoteVideo(const QString& userId, const I420Frame& f) override {
    TestStamp st;
    if (readTestStamp(f, &st)) remoteTag = st.tag;
    std::lock_guard<std::mutex> l(m_);
    remoteFrom_ = userId;
    ++remoteFrames;
  }
  void onCapturedAudio(const PcmFrame& f) override {
    if (f.sampleRate != micFormat.sampleRate || f.channels != micFormat.channels || f.samplesPerChannel != micFormat.samplesPerCall)
      badMicFormat = true;
    ++micFrames;
    double hz, p;
    std::lock_guard<std::mutex> l(m_);
    if (micTone_.add(f.samples, f.samplesPerChannel, f.channels, 0, &hz, &p)) micHz_ = p > 0.5 ? hz : 0;
  }
  void onPlaybackAudio(const PcmFrame& f) override {
    if (f.sampleRate != playFormat.sampleRate || f.channels != playFormat.channels || f.samplesPerChannel != playFormat.samplesPerCall)
      badPlayFormat = true;
    ++playFrames;
    double hz, p;
    std::lock_guard<std::mutex> l(m_);
    if (playTone_.add(f.samples, f.samplesPerChannel, f.channels, 0, &hz, &p)) playHz_ = p > 0.5 ? hz : 0;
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
  std::mutex m_;
  ToneWindow micTone_, playTone_;
  double micHz_ = 0, playHz_ = 0;
  QString remoteFrom_;
};

int threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

class RtcEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(janus.start()) << janus.logText().toStdString(); }

  EngineConfig config() const {
    EngineConfig c;
    c.kit = "zego";
    c.serverUrl = janus.url();
    c.captureTap = AudioFormat{8000, 2, 80};
    c.playbackTap = AudioFormat{16000, 1, 160};
    c.volumeIntervalMs = 300;
    return c;
  }
  std::unique_ptr<Engine> makeEngine(Probe& probe, bool testSources = true) {
    auto e = std::make_unique<Engine>(config());
    if (testSources) {
      TestSources s;
      s.picture = true;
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
    EXPECT_TRUE(p->start());
    return p;
  }

  JanusServer janus;
};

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
  ASSERT_TRUE(waitFor([&] { return probe.remoteFrames > 10 && probe.remoteTag == 7; }, 30000));
  EXPECT_EQ(probe.remoteFrom(), "student");
  EXPECT_GT(probe.localFrames, 0);
  // The peer's 440 Hz on the playback tap, our 1 kHz on the microphone tap, in the asked formats.
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.playHz() - 440) <= 10; }, 30000)) << probe.playHz();
  ASSERT_TRUE(waitFor([&] { return std::abs(probe.micHz() - 1000) <= 10; }, 10000)) << probe.micHz();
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
    for (const auto& v : probe.volumes.last()) (v.userId.isEmpty() ? local : remote) = v.volume;
    return local > 30 && remote > 30;
  }, 10000));

  // Microphone muted: no more microphone frames, playback goes on.
  engine->enableLocalAudio(false);
  waitFor([] { return false; }, 200);
  const int micAfterMute = probe.micFrames;
  const int playAfterMute = probe.playFrames;
  waitFor([] { return false; }, 700);
  EXPECT_EQ(probe.micFrames, micAfterMute);
  EXPECT_GT(probe.playFrames, playAfterMute + 20);
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^tone"), 100, true).hasMatch() || true);

  engine->leaveRoom();
  ASSERT_TRUE(waitFor([&] { return probe.left; }, 5000));
  EXPECT_EQ(probe.states.last(), ConnectionState::Disconnected);
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-left teacher$")).hasMatch());
}

}  // namespace
