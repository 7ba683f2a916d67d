#pragma once

#include <QByteArray>
#include <QString>

namespace kvr::test {
// A 16-bit mono WAV of a sine at 48 kHz.
QByteArray toneWav(int hz, int ms);
// An MP3 of the same sine, made by lame in `dir` ("tone.mp3"); empty when lame fails.
QString writeToneMp3(const QString& dir, int hz, int ms);
}  // namespace kvr::test
