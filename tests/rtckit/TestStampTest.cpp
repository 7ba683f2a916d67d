// The stamp every test picture carries: read back exactly, to the microsecond, at the sizes the
// engine sends, so latencies measured from it are not rounded to whole milliseconds.
#include <glib.h>

#include <vector>

#include <gtest/gtest.h>

#include "TestSources.h"

using namespace rtckit;

namespace {

I420Frame lumaFrame(std::vector<uint8_t>& luma, int width, int height, int stride) {
  luma.assign(size_t(stride) * height, 16);
  I420Frame f;
  f.width = width;
  f.height = height;
  f.data[0] = luma.data();
  f.stride[0] = stride;
  return f;
}

}  // namespace

TEST(TestStamp, ReadBackExactlyAtEverySize) {
  struct Size {
    int width, height, stride;
  };
  const Size sizes[] = {{64, 48, 64}, {160, 120, 192}, {320, 240, 320}, {640, 360, 640}, {1920, 1080, 1920}};
  // Sub-millisecond digits and the top of the 48 bits both survive.
  const uint64_t times[] = {1, 123456789, (uint64_t(1) << 48) - 1};
  for (const Size& s : sizes)
    for (uint64_t t : times) {
      std::vector<uint8_t> luma;
      const I420Frame f = lumaFrame(luma, s.width, s.height, s.stride);
      TestStamp w;
      w.tag = 7;
      w.counter = 0xBEEF;
      w.madeUs = t;
      writeTestStamp(luma.data(), s.stride, s.width, s.height, w);
      TestStamp r;
      ASSERT_TRUE(readTestStamp(f, &r)) << s.width << "x" << s.height;
      EXPECT_EQ(r.tag, 7);
      EXPECT_EQ(r.counter, 0xBEEF);
      EXPECT_EQ(r.madeUs, t) << s.width << "x" << s.height;
      EXPECT_EQ(r.madeMs, uint32_t(t / 1000));
    }
}

TEST(TestStamp, UnsetTimeIsTheMicrosecondOfWriting) {
  std::vector<uint8_t> luma;
  const I420Frame f = lumaFrame(luma, 320, 240, 320);
  TestStamp w;
  w.madeMs = 5;  // read back only: the writer takes the clock
  const uint64_t before = uint64_t(g_get_monotonic_time());
  writeTestStamp(luma.data(), 320, 320, 240, w);
  const uint64_t after = uint64_t(g_get_monotonic_time());
  TestStamp r;
  ASSERT_TRUE(readTestStamp(f, &r));
  EXPECT_GE(r.madeUs, before);
  EXPECT_LE(r.madeUs, after);
  EXPECT_EQ(r.madeMs, uint32_t(r.madeUs / 1000));
  EXPECT_LT(monotonicMs() - r.madeMs, 60000u);  // the same clock as monotonicMs
  const int64_t age = stampAgeUs(r);
  EXPECT_GE(age, int64_t(after - r.madeUs));
  EXPECT_LT(age, 60 * 1000 * 1000);
}

TEST(TestStamp, AgeIsSignedOnTheStampClock) {
  TestStamp st;
  const uint64_t mask = (uint64_t(1) << 48) - 1;
  const uint64_t now = uint64_t(g_get_monotonic_time()) & mask;
  st.madeUs = (now - 2500) & mask;
  const int64_t age = stampAgeUs(st);
  EXPECT_GE(age, 2500);
  EXPECT_LT(age, 2500 + 60 * 1000 * 1000);
  st.madeUs = (now + 1000000) & mask;  // from the future: negative, not a wrapped huge age
  EXPECT_LT(stampAgeUs(st), 0);
}

TEST(TestStamp, PlainPicturesAndTooSmallOnesCarryNone) {
  std::vector<uint8_t> luma;
  TestStamp r;
  EXPECT_FALSE(readTestStamp(lumaFrame(luma, 320, 240, 320), &r));
  const I420Frame small = lumaFrame(luma, 32, 24, 32);
  writeTestStamp(luma.data(), 32, 32, 24, TestStamp{1, 2, 3});
  EXPECT_FALSE(readTestStamp(small, &r));
}
