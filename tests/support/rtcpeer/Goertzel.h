#pragma once

// Tone detection for the media tests: Goertzel power of one frequency in interleaved S16 PCM.
#include <cmath>
#include <cstdint>
#include <vector>

namespace kvr::test {

// Power of `freq` in one channel, normalised to the channel's total power (0..1; a pure tone of
// that frequency gives about 1).
inline double tonePower(const int16_t* pcm, int samplesPerChannel, int channels, int channel, int rate, double freq) {
  if (samplesPerChannel <= 0) return 0;
  const double w = 2.0 * M_PI * freq / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, total = 0;
  for (int i = 0; i < samplesPerChannel; ++i) {
    const double x = pcm[i * channels + channel] / 32768.0;
    total += x * x;
    const double s = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (total <= 1e-9) return 0;
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2.0 * power / (samplesPerChannel * total);
}

// The strongest frequency of a 10 Hz grid between lo and hi, with its normalised power.
inline double dominantTone(const int16_t* pcm, int samplesPerChannel, int channels, int channel, int rate, double* power,
                           double lo = 100, double hi = 3000) {
  double best = 0, bestPower = 0;
  for (double f = lo; f <= hi && f < rate / 2.0; f += 10) {
    const double p = tonePower(pcm, samplesPerChannel, channels, channel, rate, f);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  if (power) *power = bestPower;
  return best;
}

// Collects PCM of one channel until a window is full.
class ToneWindow {
 public:
  ToneWindow(int rate, int windowMs) : rate_(rate), size_(rate * windowMs / 1000) {}
  // Returns true with the window's dominant tone each time a window is complete.
  bool add(const int16_t* pcm, int samplesPerChannel, int channels, int channel, double* freq, double* power) {
    for (int i = 0; i < samplesPerChannel; ++i) buf_.push_back(pcm[i * channels + channel]);
    if (int(buf_.size()) < size_) return false;
    *freq = dominantTone(buf_.data(), size_, 1, 0, rate_, power);
    buf_.erase(buf_.begin(), buf_.begin() + size_);
    return true;
  }

 private:
  int rate_;
  int size_;
  std::vector<int16_t> buf_;
};

}  // namespace kvr::test
