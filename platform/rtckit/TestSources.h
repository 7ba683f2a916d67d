#pragma once

// Generated media for tests only: a moving test picture stamped with a frame counter and the
// time it was made, and a tone, both paced in real time. No user setting reaches this; tests and
// the test peer call it before joining.
#include <cstdint>

#include "RtcEngine.h"

namespace rtckit {

struct TestSources {
  bool picture = false;  // camera: the test picture
  int toneHz = 0;        // microphone: a sine of this frequency (0: no microphone)
  uint8_t tag = 0;       // written into every picture so a receiver knows whose it is
  bool silentSpeaker = true;  // speaker: a paced sink that plays nowhere
};

// For every engine created afterwards in this process (enabled = false: real devices again).
void setTestSources(const TestSources& sources, bool enabled = true);
// For one engine, before it joins.
void setTestSources(Engine* engine, const TestSources& sources);

// What the picture carries; false when the frame is not a test picture.
struct TestStamp {
  uint8_t tag = 0;
  uint16_t counter = 0;
  // When the picture was made, monotonic clock (g_get_monotonic_time), low 48 bits. Written as
  // 0: the moment of writing, so every writer stamps to the microsecond.
  uint64_t madeUs = 0;
  uint32_t madeMs = 0;  // the same moment in ms, low 32 bits; read back only (the writer ignores it)
};
bool readTestStamp(const I420Frame& frame, TestStamp* stamp);
// Writes the stamp into an I420 luma plane (used by the generated picture and the benchmark).
void writeTestStamp(uint8_t* luma, int stride, int width, int height, const TestStamp& stamp);
uint32_t monotonicMs();
// Microseconds from when the picture was made until now, on the stamp's clock.
int64_t stampAgeUs(const TestStamp& stamp);

}  // namespace rtckit
