// The provider scenario for the iLive provider against a local room server.
#include <gtest/gtest.h>

#include "ILiveAdapter.h"
#include "ProviderScenario.h"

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
