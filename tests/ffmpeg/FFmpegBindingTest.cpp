// FFmpeg through the stubs bound at the first call: the libraries are not there before it, and
// every kind of argument reaches the function on that first call (each test runs in a process of
// its own, so each call below is the first of its function).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

namespace {

bool mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

std::string g_logged;
void keepLine(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  char text[128];
  std::vsnprintf(text, sizeof text, format, args);
  g_logged += text;
}

TEST(FFmpegBinding, LibrariesLoadAtTheFirstCallOnly) {
  EXPECT_FALSE(mapped("libavcodec.so"));
  EXPECT_FALSE(mapped("libavutil.so"));
  const AVCodec* mp3 = avcodec_find_encoder_by_name("libmp3lame");
  ASSERT_NE(mp3, nullptr);
  EXPECT_STREQ(mp3->name, "libmp3lame");
  EXPECT_TRUE(mapped("libavcodec.so"));
  EXPECT_TRUE(mapped("libavutil.so"));
}

TEST(FFmpegBinding, FirstCallsKeepEveryKindOfArgument) {
  // Integer registers and a result in a register.
  EXPECT_EQ(av_rescale_rnd(1000, 48000, 16000, AV_ROUND_NEAR_INF), 3000);
  // A floating-point argument, a small structure as the result.
  const AVRational q = av_d2q(0.75, 100);
  EXPECT_EQ(q.num, 3);
  EXPECT_EQ(q.den, 4);
  // Seven arguments: the last one on the stack.
  uint8_t* planes[4] = {};
  int lines[4] = {};
  static uint8_t buffer[64 * 48 * 3 / 2];
  EXPECT_EQ(av_image_fill_arrays(planes, lines, buffer, AV_PIX_FMT_YUV420P, 64, 48, 1), 64 * 48 * 3 / 2);
  EXPECT_EQ(lines[0], 64);
  EXPECT_EQ(lines[1], 32);
  EXPECT_EQ(planes[1], buffer + 64 * 48);
  // A variadic call with integer and floating-point arguments.
  av_log_set_callback(keepLine);
  av_log(nullptr, AV_LOG_ERROR, "x=%d y=%.1f %s", 42, 1.5, "end");
  EXPECT_EQ(g_logged, "x=42 y=1.5 end");
}

TEST(FFmpegBinding, ThreadsCallingAFunctionFirstTogetherAllReachIt) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      if (av_gcd(84 * (i + 1), 36 * (i + 1)) == 12 * (i + 1)) ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), kThreads);
}

}  // namespace
