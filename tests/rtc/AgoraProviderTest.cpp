// The Agora provider's own rules: ids, volume scale, video on/off from frames, a lost room server.
#include <gtest/gtest.h>

#include <QDate>
#include <QRegularExpression>
#include <QSignalSpy>

#include "AgoraAdapter.h"
#include "BCQmlRenderView.h"
#include "DirHelper.h"
#include "JanusServer.h"
#include "KVRAgoraProxy.h"
#include "RecordTestUtil.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"

using kvr::test::JanusServer;
using kvr::test::RtcPeerProcess;
using kvr::test::waitFor;

namespace {

void writeDeployment(const QUrl& server) {
  rtctest::AgoraAdapter kit;
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                                   "[Rtc]\nServerUrl=" + server.toString().toUtf8() + "\n" + kit.deploymentSettings()));
}

std::unique_ptr<RtcPeerProcess> startPeer(const JanusServer& janus, const QString& room, const QString& user,
                                          int tag = 7) {
  RtcPeerProcess::Options o;
  o.server = janus.url();
  o.kit = QStringLiteral("agora");
  o.room = room;
  o.user = user;
  o.tag = tag;
  auto peer = std::make_unique<RtcPeerProcess>(o);
  EXPECT_TRUE(peer->start());
  return peer;
}

// A GPU item that counts its pictures.
struct Tile {
  Tile() {
    view.setSize(QSizeF(320, 240));
    view.setVideoSurface(&surface);
  }
  rtctest::CountingSurface surface;
  BCQmlRenderView view;
};

int count(const QSignalSpy& spy, const QString& id, bool on) {
  int n = 0;
  for (const QList<QVariant>& args : spy)
    if (args.at(0).toString() == id && args.at(1).toBool() == on) ++n;
  return n;
}

}  // namespace

TEST(AgoraProvider, VolumeIsScaledFromTheKitRangeAndIdsStayUnsigned) {
  writeDeployment(QUrl("ws://127.0.0.1:9"));
  KVRAgora provider;
  provider.init();
  ASSERT_TRUE(provider.isInit());
  QSignalSpy volume(&provider, &KVRAgora::volumeChanged);
  QSignalSpy delay(&provider, &KVRAgora::rtcStats);
  KVRAgoraProxy* proxy = KVRAgora::proxy();
  ASSERT_NE(proxy, nullptr);
  proxy->reportAudioVolumeIndicationOfSpeakers(proxy->agoraKit(),
                                               {{7u, 255u, 0u}, {3000000000u, 128u, 0u}, {0u, 0u, 0u}}, 255);
  ASSERT_EQ(volume.size(), 3);
  EXPECT_EQ(volume[0], (QList<QVariant>{"7", 100}));
  EXPECT_EQ(volume[1], (QList<QVariant>{"3000000000", 50}));
  EXPECT_EQ(volume[2], (QList<QVariant>{"0", 0}));
  // Every engine volume comes back as it was after the kit's scale and the provider's way back.
  volume.clear();
  std::vector<agora::rtc::AgoraRtcAudioVolumeInfo> all;
  for (int v = 0; v <= 100; ++v) all.push_back({unsigned(v + 1), agora::rtc::agoraVolumeFromPercent(v), 0u});
  proxy->reportAudioVolumeIndicationOfSpeakers(proxy->agoraKit(), all, 255);
  ASSERT_EQ(volume.size(), 101);
  for (int v = 0; v <= 100; ++v) EXPECT_EQ(volume[v].at(1).toInt(), v) << "engine volume " << v;
  agora::rtc::AgoraChannelStats stats;
  stats.lastmileDelay = 42;
  proxy->reportRtcStats(proxy->agoraKit(), stats);
  ASSERT_EQ(delay.size(), 1);
  EXPECT_EQ(delay[0].at(0).value<ushort>(), 42);
  provider.release();
  EXPECT_FALSE(provider.isInit());
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
}

TEST(AgoraProvider, WithoutAnApplicationIdNoEngineIsMade) {
  ASSERT_TRUE(kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                                   "[Rtc]\nServerUrl=ws://127.0.0.1:9\n"));
  KVRAgora provider;
  provider.init();
  EXPECT_FALSE(provider.isInit());
  QSignalSpy joined(&provider, &KVRAgora::joined);
  provider.enterRoom("5", "token", "lesson");
  EXPECT_EQ(provider.playMedia("/nonexistent.mp3"), 0);
  EXPECT_FALSE(provider.pauseMedia());
  EXPECT_EQ(joined.size(), 0);
}

// The uid as the other members see it: a number of our own choosing for a text, the given one
// otherwise, also above the signed range.
TEST(AgoraProvider, UidTextIsReadAsUnsigned) {
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url());
  auto peer = startPeer(janus, "ids", "1001");
  ASSERT_TRUE(peer->waitForLine(QRegularExpression("^joined ")).hasMatch());

  rtctest::AgoraAdapter kit;
  kit.create();
  KVRAgora* provider = kit.agora();
  QSignalSpy joined(provider, &KVRAgora::joined);
  QSignalSpy left(provider, &KVRAgora::leavingChannel);
  provider->init();
  ASSERT_TRUE(provider->isInit());

  provider->enterRoom("teacher", "token", "ids");
  ASSERT_TRUE(waitFor([&] { return joined.size() == 1; }, 20000));
  const QRegularExpressionMatch assigned = peer->waitForLine(QRegularExpression("^user-joined (\\d+)$"), 60000);
  ASSERT_TRUE(assigned.hasMatch());
  EXPECT_NE(assigned.captured(1).toULongLong(), 0u);
  EXPECT_LE(assigned.captured(1).toULongLong(), 0xffffffffull);
  // The kit's own log lines go to the day's file in the Agora log folder.
  const QString kitLog = DirHelper::getInstance()->logPathWithAgora() + "/agora_" +
                         QDate::currentDate().toString("yyyyMMdd") + ".log";
  EXPECT_TRUE(kvr::test::readFile(kitLog).contains("joined room agora:ids as " + assigned.captured(1).toUtf8()));
  const QRegularExpression firstIdFrames("^frames " + assigned.captured(1) + " .*");
  ASSERT_TRUE(peer->waitForLine(firstIdFrames, 60000).hasMatch());
  provider->exitRoom();
  ASSERT_TRUE(waitFor([&] { return left.size() == 1; }, 10000));
  ASSERT_TRUE(peer->waitForLine(QRegularExpression("^user-left " + assigned.captured(1) + "$")).hasMatch());

  // The leave switched the camera off; entering again sends it as the first entry did.
  peer->mark();
  provider->enterRoom("3000000000", "token", "ids");
  ASSERT_TRUE(waitFor([&] { return joined.size() == 2; }, 20000));
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^user-joined 3000000000$"), 60000).hasMatch());
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^frames 3000000000 "), 60000).hasMatch());
  // Each entry under a text is a new member to the others: one that left is no longer reported,
  // or a day of classes makes the reports (and what reads them) grow by one member a class.
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^frames 3000000000 "), 60000, true).hasMatch());
  const QStringList lines = peer->lines();
  const int leftAt = lines.indexOf(QRegularExpression("^user-left " + assigned.captured(1) + "$"));
  ASSERT_GE(leftAt, 0);
  EXPECT_EQ(lines.indexOf(firstIdFrames, leftAt), -1);
  provider->exitRoom();
  ASSERT_TRUE(waitFor([&] { return left.size() == 2; }, 10000));
  provider->release();
  peer->command("quit");
}

// Remote video is told on from every picture and off 1000 ms after a user's last one: exactly
// once per user, for two users one after the other, and never after the room is left.
TEST(AgoraProvider, RemoteVideoOffFollowsTheLastPicturePerUser) {
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url());
  rtctest::AgoraAdapter kit;
  kit.create();
  KVRAgora* provider = kit.agora();
  QSignalSpy video(provider, &KVRAgora::userVideoAvailable);
  QSignalSpy left(provider, &KVRAgora::leavingChannel);
  const QString a = QStringLiteral("1001"), b = QStringLiteral("3000000001");  // b above the signed range
  Tile tileA, tileB;
  provider->setupRemoteVideo(a, &tileA.view, "GPU");  // stored before init
  provider->setupRemoteVideo(b, &tileB.view, "GPU");
  provider->init();
  provider->enterRoom("5", "token", "video");
  auto peerA = startPeer(janus, "video", a, 1);
  auto peerB = startPeer(janus, "video", b, 2);
  ASSERT_TRUE(waitFor([&] { return tileA.surface.count >= 10 && tileB.surface.count >= 10; }, 60000));
  EXPECT_GE(count(video, a, true), 5);
  EXPECT_GE(count(video, b, true), 5);
  EXPECT_EQ(count(video, a, false), 0);  // never off while pictures flow
  EXPECT_EQ(count(video, b, false), 0);

  peerA->command("video off");
  ASSERT_TRUE(waitFor([&] { return count(video, a, false) == 1; }, 20000));
  const int shownB = tileB.surface.count;
  ASSERT_TRUE(waitFor([&] { return tileB.surface.count >= shownB + 5; }, 20000));  // b's go on
  EXPECT_EQ(count(video, b, false), 0);
  peerB->command("video off");
  ASSERT_TRUE(waitFor([&] { return count(video, b, false) == 1; }, 20000));
  waitFor([] { return false; }, 2500);
  EXPECT_EQ(count(video, a, false), 1);
  EXPECT_EQ(count(video, b, false), 1);

  // Pictures again, then the leave: its timers go with it.
  peerA->command("video on");
  ASSERT_TRUE(waitFor([&] { return count(video, a, true) >= count(video, a, false) + 5 && video.last().at(1).toBool(); },
                      30000));
  provider->exitRoom();
  ASSERT_TRUE(waitFor([&] { return left.size() == 1; }, 10000));
  const int afterLeave = video.size();
  waitFor([] { return false; }, 2000);
  EXPECT_EQ(video.size(), afterLeave);
  provider->release();
  peerA->command("quit");
  peerB->command("quit");
}

// A room server that stays away: the line is written and the channel left on the kit side only.
TEST(AgoraProvider, LostRoomServerLeavesWithoutTellingQml) {
  const QString appLog = rectest::registerAppLog();
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url());
  KVRAgora provider(nullptr, [](agora::rtc::AgoraEngineConfig& c) {
    c.testSources = true;
    c.failAfterMs = 1500;
  });
  QSignalSpy joined(&provider, &KVRAgora::joined);
  QSignalSpy left(&provider, &KVRAgora::leavingChannel);
  provider.init();
  provider.enterRoom("5", "token", "lost");
  ASSERT_TRUE(waitFor([&] { return joined.size() == 1; }, 20000));
  janus.stop();
  ASSERT_TRUE(waitFor([&] { return !rectest::logLines(appLog, "Agora 断开网络连接，退出教室").isEmpty(); }, 30000));
  waitFor([] { return false; }, 2000);
  EXPECT_EQ(rectest::logLines(appLog, "Agora 断开网络连接，退出教室").size(), 1);
  EXPECT_EQ(left.size(), 0);
  EXPECT_TRUE(provider.isInit());
  provider.release();
}

// A file mixed into the channel: the peer hears it, the position moves, the pause holds it.
TEST(AgoraProvider, MediaFileIsMixedIntoTheChannel) {
  JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  writeDeployment(janus.url());
  KVRAgora provider(nullptr, [](agora::rtc::AgoraEngineConfig& c) {
    c.testSources = true;
    c.testToneHz = 0;  // no microphone: what the peer hears is the file
  });
  QSignalSpy joined(&provider, &KVRAgora::joined);
  provider.init();
  provider.enterRoom("5", "token", "media");
  ASSERT_TRUE(waitFor([&] { return joined.size() == 1; }, 20000));
  auto peer = startPeer(janus, "media", "2002");
  ASSERT_TRUE(peer->waitForLine(QRegularExpression("^frames 5 ")).hasMatch());

  const QString file = kvr::test::home() + "/music.wav";
  ASSERT_TRUE(kvr::test::writeFile(file, rtctest::toneWav(660, 4000)));
  const int seconds = provider.playMedia(file);
  EXPECT_TRUE(seconds == 0 || seconds == 4) << seconds;  // 0 while the kit does not know yet
  EXPECT_TRUE(peer->waitForLine(QRegularExpression("^tone (65\\d|66\\d|670) ")).hasMatch());
  ASSERT_TRUE(waitFor([&] {
    const QStringList pos = provider.getCurrentPos();
    return pos.size() == 2 && pos[0] == "4" && pos[1].toInt() >= 1;
  }, 10000)) << provider.getCurrentPos().join(',').toStdString();
  EXPECT_TRUE(provider.pauseMedia());
  waitFor([] { return false; }, 300);
  const QStringList paused = provider.getCurrentPos();
  waitFor([] { return false; }, 1200);
  EXPECT_EQ(provider.getCurrentPos(), paused);
  EXPECT_TRUE(provider.resumeMedia());
  provider.stopMedia();
  EXPECT_EQ(provider.getCurrentPos().value(1), "0");
  provider.exitRoom();
  provider.release();
  EXPECT_TRUE(provider.getCurrentPos().isEmpty());
  peer->command("quit");
}
