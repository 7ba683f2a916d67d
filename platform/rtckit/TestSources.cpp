/*
 * Draws a stamp into a picture's luma plane as a grid of light and dark blocks, 16 across and 5
 * down, and reads it back, so a receiver can tell whose picture it has and how old it is. Writer
 * and reader both get the block size from the picture's dimensions, so nothing but pixels has to
 * travel. Times are kept modulo 2^48 microseconds. The setters only pass generated sources on to
 * the engine's internals.
 */
#include "TestSources.h"

#include <cstring>

#include <glib.h>

#include "EngineInternal.h"

namespace rtckit {

namespace {
constexpr uint8_t kMagic = 0xA5;
// Rows of 16 blocks: magic and tag, counter, then the time in microseconds, 48 bits.
constexpr int kRows = 5;
constexpr uint64_t kUsMask = (uint64_t(1) << 48) - 1;

// Even, and limited by the height too: 320x240 gives 20, 640x60 gives 12 rather than 40.
int blockSize(int width, int height) {
  int b = (width / 16) & ~1;
  if (b * kRows > height) b = (height / kRows) & ~1;
  return b;
}

uint64_t nowUs() { return static_cast<uint64_t>(g_get_monotonic_time()) & kUsMask; }
}  // namespace

void setTestSources(const TestSources& sources, bool enabled) {
  internal::setDefaultTestSources(enabled ? std::optional<TestSources>(sources) : std::nullopt);
}

void setTestSources(Engine* engine, const TestSources& sources) {
  internal::setEngineTestSources(engine, sources);
}

uint32_t monotonicMs() {
  return static_cast<uint32_t>(g_get_monotonic_time() / 1000);
}

void writeTestStamp(uint8_t* luma, int stride, int width, int height, const TestStamp& stamp) {
  const int b = blockSize(width, height);
  if (b < 4) return;
  const uint64_t us = (stamp.madeUs ? stamp.madeUs : nowUs()) & kUsMask;
  const uint16_t rows[kRows] = {static_cast<uint16_t>(kMagic << 8 | stamp.tag), stamp.counter,
                                static_cast<uint16_t>(us >> 32), static_cast<uint16_t>(us >> 16),
                                static_cast<uint16_t>(us)};
  for (int r = 0; r < kRows; ++r)
    for (int bit = 0; bit < 16; ++bit) {
      const uint8_t v = (rows[r] >> (15 - bit)) & 1 ? 235 : 16;
      for (int y = r * b; y < (r + 1) * b; ++y) memset(luma + y * stride + bit * b, v, b);
    }
}

bool readTestStamp(const I420Frame& frame, TestStamp* stamp) {
  const int b = blockSize(frame.width, frame.height);
  if (b < 4 || !frame.data[0]) return false;
  uint16_t rows[kRows] = {};
  for (int r = 0; r < kRows; ++r)
    for (int bit = 0; bit < 16; ++bit) {
      const int cy = r * b + b / 2;
      const int cx = bit * b + b / 2;
      const uint8_t* p = frame.data[0] + cy * frame.stride[0] + cx;
      // Averages four pixels at the block's centre, so coding noise seldom flips a bit; b >= 4
      // keeps them inside the block.
      const int v = (p[0] + p[-1] + p[-frame.stride[0]] + p[-frame.stride[0] - 1]) / 4;
      rows[r] = static_cast<uint16_t>(rows[r] << 1 | (v > 128 ? 1 : 0));
    }
  if ((rows[0] >> 8) != kMagic) return false;
  stamp->tag = rows[0] & 0xff;
  stamp->counter = rows[1];
  stamp->madeUs = uint64_t(rows[2]) << 32 | uint64_t(rows[3]) << 16 | rows[4];
  stamp->madeMs = static_cast<uint32_t>(stamp->madeUs / 1000);
  return true;
}

int64_t stampAgeUs(const TestStamp& stamp) {
  // Difference modulo 2^48, read as signed.
  const uint64_t d = (nowUs() - stamp.madeUs) & kUsMask;
  // A stamp 5 µs ahead gives d = 2^48 - 5, which has bit 47 set and comes out as -5.
  return d & (uint64_t(1) << 47) ? int64_t(d) - int64_t(kUsMask) - 1 : int64_t(d);
}

}  // namespace rtckit
