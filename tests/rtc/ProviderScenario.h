#pragma once

#include "ProviderAdapter.h"

namespace rtctest {

// The road of a class through one provider, against a local room server and the test peer:
// init, enter, joined, the peer's video in both kinds of item, both receivers' tones, the
// microphone switch, the peer leaving, leave, release without a thread left, init again.
void runProviderScenario(ProviderAdapter& kit);

// The room server killed and started again mid-room: the peer is announced again and its
// pictures reach the item again.
void runServerRestartScenario(ProviderAdapter& kit);

// A lesson recorded through the provider: the MP3 holds the local tone on the left channel and
// the peer's on the right.
void runRecordingScenario(ProviderAdapter& kit);

}  // namespace rtctest
