// The TRTC provider's own rules: volume entries, room-entry failure, media position.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "DirHelper.h"
#include "JanusServer.h"
#include "KVRTRtcProxy.h"
#include "RecordTestUtil.h"
#include "RtcTestUtil.h"
#include "TRtcAdapter.h"
#include "TestEnv.h"

using kvr::test::waitFor;

namespace {
// Has to run before init() for the settings to count. An ASSERT in a helper leaves only the
// helper: a failed write is recorded, but the calling test runs on. Passing an empty kit leaves
// out the kit's section.
void writeDeployment(const QByteArray& server, const QByteArray& kit = rtctest::TRtcAdapter().deploymentSettings()) {
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                                   "[Rtc]\nServerUrl=" + server + "\n" + kit));
}
}  // namespace

TEST(TRtcProvider, BeforeInitNothingActs) {
  writeDeployment("ws://127.0.0.1:9", "");
  KVRTRtc provider;
  provider.init();  // no SDK application id: no engine
  EXPECT_FALSE(provider.isInit());
  EXPECT_FALSE(provider.setMicDrive("x"));
  EXPECT_FALSE(provider.resumeMedia());
  EXPECT_EQ(provider.playMedia("/nonexistent.mp3"), 0);
  // An empty list means there is no engine; an engine with nothing playing answers ["0", "0"], as
  // the next test shows.
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
}

TEST(TRtcProvider, VolumeEntriesWithoutUserAreSkipped) {
  writeDeployment("ws://127.0.0.1:9");
  KVRTRtc provider;
  provider.init();
  ASSERT_TRUE(provider.isInit());
  QSignalSpy volume(&provider, &KVRTRtc::volumeChanged);
  QSignalSpy rtt(&provider, &KVRTRtc::rtcStats);
  KVRTRtcProxy* proxy = KVRTRtc::proxy();
  // The callbacks are called directly on the proxy, so no room is needed. Of the two entries only
  // "student" may give a signal, hence a count of one.
  proxy->onUserVoiceVolume({{"", 80}, {"student", 30}}, 80);
  ASSERT_EQ(volume.size(), 1);
  EXPECT_EQ(volume[0], (QList<QVariant>{"student", 30}));
  trtc::TRTCStatistics stats;
  stats.rtt = 37;
  proxy->onStatistics(stats);
  ASSERT_EQ(rtt.size(), 1);
  EXPECT_EQ(rtt[0].at(0).toInt(), 37);
  EXPECT_EQ(provider.getCurrentPos(), QStringList({"0", "0"}));
  provider.release();
}

// No room server: the kit's entry failure is logged, the adapter leaves, QML hears the leave.
TEST(TRtcProvider, FailedEntryIsLoggedAndLeft) {
  const QString appLog = rectest::registerAppLog();
  writeDeployment("ws://127.0.0.1:9");
  // The entry timeout is cut to 1.5 s so that the failure comes well within the 20 s wait below.
  KVRTRtc provider(nullptr, [](trtc::TRTCCloudConfig& c) {
    c.testSources = true;
    c.enterTimeoutMs = 1500;
  });
  QSignalSpy joined(&provider, &KVRTRtc::joined);
  QSignalSpy left(&provider, &KVRTRtc::leavingChannel);
  provider.init();
  provider.enterRoom("teacher", "sig", 4242);
  ASSERT_TRUE(waitFor([&] { return left.size() == 1; }, 20000));
  EXPECT_EQ(joined.size(), 0);
  // Each line must be there exactly once: a failure handled twice would log it twice and fail
  // here.
  EXPECT_EQ(rectest::logLines(appLog, "TRtc 进入房间失败:-3301").size(), 1);
  EXPECT_EQ(rectest::logLines(appLog, "TRtc 错误 errorCode:-3301").size(), 1);
  provider.release();
}

// Background music: its position is reported while it plays and is ["0", "0"] once it ended.
TEST(TRtcProvider, BackgroundMusicPositionAndEnd) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url().toString().toUtf8());
  KVRTRtc provider(nullptr, [](trtc::TRTCCloudConfig& c) { c.testSources = true; });
  QSignalSpy joined(&provider, &KVRTRtc::joined);
  provider.init();
  provider.enterRoom("teacher", "sig", 777);
  ASSERT_TRUE(waitFor([&] { return joined.size() == 1; }, 20000));
  const QString file = kvr::test::home() + "/music.wav";
  ASSERT_TRUE(kvr::test::writeFile(file, rtctest::toneWav(660, 2500)));
  // The tone lasts 2500 ms, which is 2 in whole seconds. A length of 0 is accepted too, so the
  // length is checked again through the position below.
  const int seconds = provider.playMedia(file);
  EXPECT_TRUE(seconds == 0 || seconds == 2) << seconds;
  // The first entry is compared with the whole length, the second with the seconds played. The
  // second reaches 1 only after a second of play, so this state lasts about 1.5 s and the polling
  // has to meet it there.
  ASSERT_TRUE(waitFor([&] {
    const QStringList pos = provider.getCurrentPos();
    return pos.size() == 2 && pos[0] == "2" && pos[1].toInt() >= 1;
  }, 10000)) << provider.getCurrentPos().join(',').toStdString();
  // A finished piece clears the length as well, so both entries go back to "0" and look the same
  // as when nothing was played.
  ASSERT_TRUE(waitFor([&] { return provider.getCurrentPos() == QStringList({"0", "0"}); }, 15000))
      << provider.getCurrentPos().join(',').toStdString();
  provider.exitRoom();
  provider.release();
}
