/*
 * Computes a sine as a complete WAV in memory; the MP3 variant saves that WAV and has lame encode
 * it.
 */
#include "ToneFiles.h"

#include <cmath>
#include <cstdint>

#include <QProcess>

#include "TestEnv.h"

QByteArray kvr::test::toneWav(int hz, int ms) {
  // Multiplying first keeps short tones: 5 ms gives 240 samples.
  const int rate = 48000, n = rate * ms / 1000;
  QByteArray pcm(n * 2, 0);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  // The 0.9 puts the peak near 29490, inside the int16 range.
  for (int i = 0; i < n; ++i) s[i] = int16_t(0.9 * 32767 * std::sin(2 * M_PI * hz * i / rate));
  QByteArray wav;
  // Appends bytes in host order, which matches WAV's little-endian fields only on a little-endian
  // machine.
  auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  wav.append("RIFF");
  u32(36 + quint32(pcm.size()));
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  wav.append("data");
  u32(quint32(pcm.size()));
  wav.append(pcm);
  return wav;
}

QString kvr::test::writeToneMp3(const QString& dir, int hz, int ms) {
  if (!writeFile(dir + "/tone.wav", toneWav(hz, ms))) return QString();
  QProcess lame;
  lame.start(QStringLiteral("lame"), {"--quiet", "-b", "128", dir + "/tone.wav", dir + "/tone.mp3"});
  if (!lame.waitForFinished(60000) || lame.exitCode() != 0) return QString();
  return dir + "/tone.mp3";
}
