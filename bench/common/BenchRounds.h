#pragma once
// What every benchmark shares: the load average printed beside its ratios, and medians of
// interleaved rounds, so one busy moment of a shared machine does not decide a figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kvr::bench {

// "1.23 2.34 3.45" (1, 5 and 15 minutes), or "?" where /proc/loadavg cannot be read.
inline std::string loadAverage() {
  double a = 0, b = 0, c = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "?";
  const int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
  std::fclose(f);
  if (n != 3) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

inline void printLoad(const char* when) { std::printf("load average (%s): %s\n", when, loadAverage().c_str()); }

inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Microseconds per call of each function: a batch size long enough to time (~10 ms for the
// slowest), then `rounds` rounds in which every function runs one batch, the order turning each
// round; the median round of each.
inline std::vector<double> interleavedMicros(const std::vector<std::function<void()>>& fns, int rounds = 9) {
  using clock = std::chrono::steady_clock;
  auto timeBatch = [](const std::function<void()>& fn, int batch) {
    const auto t0 = clock::now();
    for (int i = 0; i < batch; ++i) fn();
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count();
  };
  std::vector<int> batch(fns.size(), 1);
  for (size_t k = 0; k < fns.size(); ++k) {
    for (int i = 0; i < 2; ++i) fns[k]();
    while (timeBatch(fns[k], batch[k]) < 10000 && batch[k] < (1 << 20)) batch[k] *= 2;
  }
  std::vector<std::vector<double>> per(fns.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < fns.size(); ++i) {
      const size_t k = (i + size_t(r)) % fns.size();
      per[k].push_back(timeBatch(fns[k], batch[k]) / batch[k]);
    }
  }
  std::vector<double> out;
  for (auto& v : per) out.push_back(medianOf(v));
  return out;
}

}  // namespace kvr::bench
