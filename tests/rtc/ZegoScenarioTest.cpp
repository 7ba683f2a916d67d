// The provider scenario for the ZEGO provider against a local room server.
#include <gtest/gtest.h>

#include "ProviderScenario.h"
#include "ZegoAdapter.h"

TEST(ZegoScenario, ClassRoadThroughTheProvider) {
  rtctest::ZegoAdapter kit;
  rtctest::runProviderScenario(kit);
}

TEST(ZegoScenario, LessonRecordingHoldsBothSides) {
  rtctest::ZegoAdapter kit;
  rtctest::runRecordingScenario(kit);
}

TEST(ZegoScenario, RoomServerRestartBringsThePeerBack) {
  rtctest::ZegoAdapter kit;
  rtctest::runServerRestartScenario(kit);
}
