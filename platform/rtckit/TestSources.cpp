#include "TestSources.h"

#include <cstring>

#include <glib.h>

#include "EngineInternal.h"

namespace rtckit {

namespace {
constexpr uint8_t kMagic = 0xA5;

int blockSize(int width, int height) {
  int b = (width / 16) & ~1;
  if (b * 4 > height) b = (height / 4) & ~1;
  return b;
}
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
  const uint16_t rows[4] = {static_cast<uint16_t>(kMagic << 8 | stamp.tag), stamp.counter,
                            static_cast<uint16_t>(stamp.madeMs >> 16), static_cast<uint16_t>(stamp.madeMs & 0xffff)};
  for (int r = 0; r < 4; ++r)
    for (int bit = 0; bit < 16; ++bit) {
      const uint8_t v = (rows[r] >> (15 - bit)) & 1 ? 235 : 16;
      for (int y = r * b; y < (r + 1) * b; ++y) memset(luma + y * stride + bit * b, v, b);
    }
}

bool readTestStamp(const I420Frame& frame, TestStamp* stamp) {
  const int b = blockSize(frame.width, frame.height);
  if (b < 4 || !frame.data[0]) return false;
  uint16_t rows[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; ++r)
    for (int bit = 0; bit < 16; ++bit) {
      const int cy = r * b + b / 2;
      const int cx = bit * b + b / 2;
      const uint8_t* p = frame.data[0] + cy * frame.stride[0] + cx;
      const int v = (p[0] + p[-1] + p[-frame.stride[0]] + p[-frame.stride[0] - 1]) / 4;
      rows[r] = static_cast<uint16_t>(rows[r] << 1 | (v > 128 ? 1 : 0));
    }
  if ((rows[0] >> 8) != kMagic) return false;
  stamp->tag = rows[0] & 0xff;
  stamp->counter = rows[1];
  stamp->madeMs = static_cast<uint32_t>(rows[2]) << 16 | rows[3];
  return true;
}

}  // namespace rtckit
