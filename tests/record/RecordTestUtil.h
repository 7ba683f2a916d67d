#pragma once

#include <vector>

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "AVFrameWrapper.h"
#include "TestFrames.h"

namespace rectest {
struct Decoded
{
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> left;
    std::vector<float> right;
    double seconds() const { return sampleRate ? double(left.size()) / sampleRate : 0.0; }
};

// Decodes an MP3 file (raw MPEG audio frames) with FFmpeg into float channels.
Decoded decodeMp3(const QString &path);

// Relative power of a frequency over a range of samples (Goertzel).
double tonePower(const std::vector<float> &x, double freq, int rate, size_t from, size_t to);


// Registers the application log in the test HOME and returns its path.
QString registerAppLog();
// The log's lines that contain the text.
QStringList logLines(const QString &file, const QString &contains);
} // namespace rectest
