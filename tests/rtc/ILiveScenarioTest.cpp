// The provider scenario for the iLive provider against a local room server.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "BCQmlRenderView.h"
#include "DirHelper.h"
#include "ILiveAdapter.h"
#include "JanusServer.h"
#include "ProviderScenario.h"
#include "RecordTestUtil.h"
#include "RtcTestUtil.h"
#include "TestEnv.h"

using kvr::test::waitFor;

namespace {
// The path is registered on the first call and serves the whole process, so lines of earlier tests
// may already be in the log. Compare counts taken at two moments, not totals.
const QString& appLog() {
  static const QString path = rectest::registerAppLog();
  return path;
}
}  // namespace

TEST(ILiveScenario, ClassRoadThroughTheProvider) {
  rtctest::ILiveAdapter kit;
  rtctest::runProviderScenario(kit);
}

TEST(ILiveScenario, LessonRecordingHoldsBothSides) {
  rtctest::ILiveAdapter kit;
  rtctest::runRecordingScenario(kit);
}

TEST(ILiveScenario, PeerAlreadyInTheRoomIsSeenAndHeard) {
  rtctest::ILiveAdapter kit;
  rtctest::runLateJoinScenario(kit);
}

TEST(ILiveScenario, RoomServerRestartBringsThePeerBack) {
  rtctest::ILiveAdapter kit;
  rtctest::runServerRestartScenario(kit);
}

// The kit started again in the middle of a class: the new listener takes the room over, so
// pictures and member events keep coming and the room can still be left.
TEST(ILiveScenario, KitStartedAgainMidRoomKeepsTheRoomGoing) {
  kvr::test::JanusServer janus;
  ASSERT_TRUE(janus.start()) << janus.logText().toStdString();
  rtctest::ILiveAdapter kit;
  // Written after the server has started and before the provider is created, the same order that
  // Room keeps in ProviderScenario.cpp.
  ASSERT_TRUE(
      kvr::test::writeFile(DirHelper::getInstance()->getAppData() + "/deployment.ini",
                           "[Rtc]\nServerUrl=" + janus.url().toString().toUtf8() + "\n" + kit.deploymentSettings()));
  kit.create();
  KVRILive* provider = kit.ilive();
  QSignalSpy joined(provider, &KVRILive::joined);
  QSignalSpy left(provider, &KVRILive::leavingChannel);
  QSignalSpy media(provider, &KVRILive::mediaStatus);
  rtctest::CountingSurface surface;
  BCQmlRenderView gpu;
  gpu.setSize(QSizeF(320, 240));
  gpu.setVideoSurface(&surface);
  kit.setRemoteVideo(QStringLiteral("student"), &gpu);
  kit.enter(QStringLiteral("lesson-5"), QStringLiteral("teacher"));
  ASSERT_TRUE(waitFor([&] { return joined.count() == 1; }, 30000));

  kvr::test::RtcPeerProcess::Options o;
  o.server = janus.url();
  o.kit = kit.kit();
  o.room = kit.room(QStringLiteral("lesson-5"));
  o.user = QStringLiteral("student");
  kvr::test::RtcPeerProcess peer(o);
  ASSERT_TRUE(peer.start());
  // Five pictures show that video already flows through the first listener before it is replaced.
  ASSERT_TRUE(waitFor([&] { return surface.count >= 5; }, 30000));

  // No leave() comes before this: the kit is stopped and started while the room is still joined.
  provider->release();
  provider->init();
  // The first start may have logged the same text, hence the relative count. It is read after
  // init(), so the wait relies on the kit reporting success later and not inside the call.
  const int initialised = rectest::logLines(appLog(), "腾讯互动直播:初始化成功").size();
  ASSERT_TRUE(
      waitFor([&] { return rectest::logLines(appLog(), "腾讯互动直播:初始化成功").size() == initialised + 1; }));
  // The surface's total passed five before the restart, so only growth counts: with 40 pictures so
  // far, the wait ends at 45.
  const int before = surface.count;
  ASSERT_TRUE(waitFor([&] { return surface.count >= before + 5; }, 30000));

  // Drops the events recorded so far, so the search below can match only what arrives from here
  // on.
  media.clear();
  peer.command(QStringLiteral("leave"));
  ASSERT_TRUE(waitFor(
      [&] {
        // The position in the list does not matter: audio events may come first, and only the
        // student's camera going off ends the wait.
        for (const auto& m : media)
          if (m.at(0).toString() == "student" && m.at(1).value<KVRILive::MediaType>() == KVRILive::MediaType_Camera &&
              !m.at(2).toBool())
            return true;
        return false;
      },
      30000));
  kit.leave();
  ASSERT_TRUE(waitFor([&] { return left.count() == 1; }, 20000));
  peer.command(QStringLiteral("quit"));
}
