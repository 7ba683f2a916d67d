// The provider scenario for the ZEGO provider against a local room server.
#include <cmath>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>

#include "DirHelper.h"
#include "JanusServer.h"
#include "ProviderScenario.h"
#include "PulseAudioServer.h"
#include "RtcTestUtil.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"
#include "ZegoAdapter.h"

// Puts the ZEGO provider through the shared provider, recording, late-join and server-restart
// scenarios, giving each a fresh ZegoAdapter, then through two tests with steps of their own. One
// plays a WAV into the room and checks it at a peer process. The other runs on PulseAudio devices
// and compares the samples received with the time elapsed. Both wait until audio has arrived
// before they measure, and both log out and release the provider before telling the peer to quit.
TEST(ZegoScenario, ClassRoadThroughTheProvider) {
  rtctest::ZegoAdapter kit;
  rtctest::runProviderScenario(kit);
}

TEST(ZegoScenario, LessonRecordingHoldsBothSides) {
  rtctest::ZegoAdapter kit;
  rtctest::runRecordingScenario(kit);
}

TEST(ZegoScenario, PeerAlreadyInTheRoomIsSeenAndHeard) {
  rtctest::ZegoAdapter kit;
  rtctest::runLateJoinScenario(kit);
}

TEST(ZegoScenario, RoomServerRestartBringsThePeerBack) {
  rtctest::ZegoAdapter kit;
  rtctest::runServerRestartScenario(kit);
}

TEST(ZegoScenario, MediaFilePlaysIntoTheRoom) {
  const QString appLog = rectest::registerAppLog();
  rtctest::ZegoTeacherAndStudent room;
  ASSERT_TRUE(room.start("lesson-media"));
  KVRZgRtc& provider = *room.provider;
  kvr::test::RtcPeerProcess& peer = *room.peer;

  const QString file = kvr::test::home() + "/music.wav";
  // The 4000 ms length returns below as 4 whole seconds from playMedia, as "4" in getCurrentPos
  // and as 4000 in the log line.
  ASSERT_TRUE(kvr::test::writeFile(file, rtctest::toneWav(660, 4000)));
  const int seconds = provider.playMedia(file);
  EXPECT_TRUE(seconds == 0 || seconds == 4) << seconds;  // 0 while the kit does not know yet
  EXPECT_TRUE(peer.waitForLine(QRegularExpression("^tone (65\\d|66\\d|670) "), 60000).hasMatch());
  // The position is a pair of strings, total seconds and then elapsed seconds. Waiting for an
  // elapsed value of at least 1 gives the pause check a position that has visibly moved.
  ASSERT_TRUE(kvr::test::waitFor([&] {
    const QStringList pos = provider.getCurrentPos();
    return pos.size() == 2 && pos[0] == "4" && pos[1].toInt() >= 1;
  }, 30000)) << provider.getCurrentPos().join(',').toStdString();
  EXPECT_EQ(rectest::logLines(appLog, "zego playMedia" + file + ",errorCode=0").size(), 1);
  EXPECT_EQ(rectest::logLines(appLog, "zego playMedia totalDuration4000,").size(), 1);

  EXPECT_TRUE(provider.pauseMedia());
  kvr::test::waitFor([] { return false; }, 300);
  const QStringList paused = provider.getCurrentPos();
  // The position counts whole seconds, so the wait is longer than one second: a file still playing
  // would change the number.
  kvr::test::waitFor([] { return false; }, 1200);
  EXPECT_EQ(provider.getCurrentPos(), paused);
  EXPECT_TRUE(provider.resumeMedia());
  provider.stopMedia();
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));

  provider.logoutRoom();
  provider.release();
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  peer.command("quit");
}

// Real (PulseAudio) devices: both receivers get audio at the pace of the clock.
TEST(ZegoScenario, DeviceAudioReachesTheReceiversInRealTime) {
  kvr::test::PulseAudioServer pulse;
  pulse.addSink("speaker");
  pulse.addMicrophone("mic", 1000);
  ASSERT_TRUE(pulse.start());
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  rtctest::ZegoAdapter settings;
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                                   "[Rtc]\nServerUrl=" + janus.url().toString().toUtf8() + "\n" +
                                       settings.deploymentSettings()));
  KVRZgRtc provider;
  provider.SetMicCallback(rtctest::micReceiver);
  provider.SetSpeakerCallback(rtctest::speakerReceiver);
  provider.init();
  ASSERT_TRUE(provider.isInit());
  provider.setMicDrive("mic");
  provider.setPlayerDrive("speaker");
  provider.loginRoom("lesson-dev", "teacher", "Teacher");
  kvr::test::RtcPeerProcess::Options o;
  o.server = janus.url();
  o.room = "lesson-dev";
  o.user = "student";
  kvr::test::RtcPeerProcess peer(o);
  ASSERT_TRUE(peer.start());
  // At 16 kHz, 8000 samples are half a second of sound. The sinks are cleared after this, so
  // connection time does not count against the measured pace.
  ASSERT_TRUE(kvr::test::waitFor([] { return rtctest::speakerSink().sampleCount() > 8000; }, 30000));
  rtctest::micSink().clear();
  rtctest::speakerSink().clear();
  // The clock's worth of audio, less at most a second that a busy machine may still hold on the
  // way: a lag is not a loss, a slow pace is.
  QElapsedTimer clock;
  clock.start();
  kvr::test::waitFor([] { return false; }, 6000);
  // After exactly 6000 ms this is 16000 * (6.0 - 1.0) = 80000 samples. The wait has to stay above
  // one second, or the value converted to size_t would be negative.
  const size_t due = size_t(16000 * (clock.elapsed() / 1000.0 - 1.0));
  EXPECT_GE(rtctest::micSink().sampleCount(), due) << rtctest::micSink().sampleCount();
  EXPECT_GE(rtctest::speakerSink().sampleCount(), due) << rtctest::speakerSink().sampleCount();
  EXPECT_GT(rtctest::tonePower(rtctest::micSink().tail(8000), 1000, 16000), 0.01);
  provider.logoutRoom();
  provider.release();
  peer.command("quit");
}
