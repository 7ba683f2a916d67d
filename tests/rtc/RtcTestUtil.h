#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QAbstractVideoSurface>
#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QVideoFrame>

#include "AVFrameWrapper.h"
#include "ToneFiles.h"

namespace rtctest {

// A video output surface that keeps what it is given.
class CountingSurface : public QAbstractVideoSurface {
 public:
  QList<QVideoFrame::PixelFormat> supportedPixelFormats(QAbstractVideoBuffer::HandleType) const override {
    return {QVideoFrame::Format_YUV420P};
  }
  bool present(const QVideoFrame& frame) override {
    ++count;
    last = frame;
    return true;
  }
  int count = 0;
  QVideoFrame last;
};

// What one recording receiver got: 16 kHz mono PCM, with a format check per frame.
struct PcmSink {
  std::mutex lock;
  std::vector<int16_t> samples;
  int frames = 0;
  bool formatOk = true;

  void add(const QSharedPointer<AVFrameWrapper>& w) {
    const AVFrame* f = w->frame();
    std::lock_guard<std::mutex> g(lock);
    ++frames;
    if (f->sample_rate != 16000 || f->ch_layout.nb_channels != 1 || f->format != AV_SAMPLE_FMT_S16) formatOk = false;
    const auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
    samples.insert(samples.end(), s, s + f->nb_samples);
  }
  int frameCount() {
    std::lock_guard<std::mutex> g(lock);
    return frames;
  }
  size_t sampleCount() {
    std::lock_guard<std::mutex> g(lock);
    return samples.size();
  }
  std::vector<int16_t> tail(size_t n) {
    std::lock_guard<std::mutex> g(lock);
    n = std::min(n, samples.size());
    return std::vector<int16_t>(samples.end() - long(n), samples.end());
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    samples.clear();
    frames = 0;
  }
};

// The two receivers are plain functions, as the recorder's are.
inline PcmSink& micSink() {
  static PcmSink s;
  return s;
}
inline PcmSink& speakerSink() {
  static PcmSink s;
  return s;
}
inline void micReceiver(QSharedPointer<AVFrameWrapper> f) { micSink().add(f); }
inline void speakerReceiver(QSharedPointer<AVFrameWrapper> f) { speakerSink().add(f); }

// Relative power of a frequency in s16 samples (Goertzel).
inline double tonePower(const std::vector<int16_t>& x, double freq, int rate) {
  if (x.empty()) return 0;
  const double w = 2 * M_PI * freq / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t v : x) {
    const double s = v / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = double(x.size());
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

// Interleaved s16 tone of the given rate and channels, phase continuing from sample `at`.
inline std::vector<int16_t> tone(double freq, int rate, int channels, int samples, long at = 0) {
  std::vector<int16_t> out(size_t(samples * channels));
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      out[size_t(i * channels + c)] = int16_t(12000 * std::sin(2 * M_PI * freq * double(at + i) / rate));
  return out;
}

// An I420 picture with padded rows and a flat colour, as a kit lends it.
struct I420Picture {
  int width, height;
  int stride[3];
  std::vector<uint8_t> plane[3];
  I420Picture(int w, int h, uint8_t y, uint8_t u, uint8_t v) : width(w), height(h) {
    stride[0] = w + 16;
    stride[1] = stride[2] = (w + 1) / 2 + 8;
    plane[0].assign(size_t(stride[0] * h), y);
    plane[1].assign(size_t(stride[1] * ((h + 1) / 2)), u);
    plane[2].assign(size_t(stride[2] * ((h + 1) / 2)), v);
  }
};

using kvr::test::toneWav;
}  // namespace rtctest
