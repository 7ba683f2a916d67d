/*
 * Builds small YUV420P frames in memory so that tests can feed video code with known pictures. A
 * sample function fills the planes, a solid colour is the simple case of it, and the owning
 * pointer frees the frame when it goes out of scope.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace kvr::mediatest {
struct FrameDeleter {
  // av_frame_free wants the address of the pointer and nulls it, which here touches only the local
  // copy.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct Yuv {
  int y, u, v;
};

// BT.601 limited range, the scaler's default for RGB to YUV.
inline Yuv rgbToYuv(int r, int g, int b) {
  // Pure red, r = 255, gives y = 16 + 65.481 = 81.481, stored as 81.
  const double y = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
  const double u = 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
  const double v = 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
  return {int(y + 0.5), int(u + 0.5), int(v + 0.5)};
}

// A YUV420P frame with padded rows; each sample comes from the plane's function of (x, y).
inline FramePtr makeYuvFrame(int w, int h, const std::function<uint8_t(int plane, int x, int y)>& sample) {
  FramePtr f(av_frame_alloc());
  f->format = 0;  // AV_PIX_FMT_YUV420P
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f.get(), 64) < 0) std::abort();
  for (int p = 0; p < 3; ++p) {
    // Chroma planes round up, so a width of 5 has 3 chroma columns.
    const int pw = p == 0 ? w : (w + 1) / 2;
    const int ph = p == 0 ? h : (h + 1) / 2;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) f->data[p][y * f->linesize[p] + x] = sample(p, x, y);
  }
  return f;
}

inline FramePtr makeSolidYuv(int w, int h, Yuv c) {
  return makeYuvFrame(w, h, [c](int p, int, int) { return uint8_t(p == 0 ? c.y : p == 1 ? c.u : c.v); });
}

// Coordinates are in the plane's own samples, so chroma takes halved ones; nothing checks the
// range.
inline uint8_t at(const AVFrame* f, int plane, int x, int y) { return f->data[plane][y * f->linesize[plane] + x]; }
}  // namespace kvr::mediatest
