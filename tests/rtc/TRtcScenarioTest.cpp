// The provider scenario for the TRtc provider against a local room server.
#include <gtest/gtest.h>

#include "TRtcAdapter.h"
#include "ProviderScenario.h"

TEST(TRtcScenario, ClassRoadThroughTheProvider) {
  rtctest::TRtcAdapter kit;
  rtctest::runProviderScenario(kit);
}

TEST(TRtcScenario, LessonRecordingHoldsBothSides) {
  rtctest::TRtcAdapter kit;
  rtctest::runRecordingScenario(kit);
}

TEST(TRtcScenario, PeerAlreadyInTheRoomIsSeenAndHeard) {
  rtctest::TRtcAdapter kit;
  rtctest::runLateJoinScenario(kit);
}

TEST(TRtcScenario, RoomServerRestartBringsThePeerBack) {
  rtctest::TRtcAdapter kit;
  rtctest::runServerRestartScenario(kit);
}
