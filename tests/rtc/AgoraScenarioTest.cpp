// The provider scenario for the Agora provider against a local room server.
#include <gtest/gtest.h>

#include "AgoraAdapter.h"
#include "ProviderScenario.h"

TEST(AgoraScenario, ClassRoadThroughTheProvider) {
  rtctest::AgoraAdapter kit;
  rtctest::runProviderScenario(kit);
}

TEST(AgoraScenario, LessonRecordingHoldsBothSides) {
  rtctest::AgoraAdapter kit;
  rtctest::runRecordingScenario(kit);
}

TEST(AgoraScenario, PeerAlreadyInTheRoomIsSeenAndHeard) {
  rtctest::AgoraAdapter kit;
  rtctest::runLateJoinScenario(kit);
}

TEST(AgoraScenario, RoomServerRestartBringsThePeerBack) {
  rtctest::AgoraAdapter kit;
  rtctest::runServerRestartScenario(kit);
}
