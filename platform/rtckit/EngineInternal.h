#pragma once

// Shared between the engine's own files (not for façades).
#include <optional>

#include "TestSources.h"

namespace rtckit::internal {

void setDefaultTestSources(std::optional<TestSources> sources);
void setEngineTestSources(Engine* engine, const TestSources& sources);
std::optional<TestSources> testSourcesFor(Engine* engine);
void forgetEngine(Engine* engine);

// The VP8 encoder settings the engine sends with (the benchmark's bare pair uses the same).
QString vp8EncoderSettings(int bitrateKbps);
QString opusEncoderSettings();

}  // namespace rtckit::internal
