#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

// Resamples PCM frames from one fixed source format to one fixed target format. One instance
// serves one stream: the resampler keeps its delay line between calls, so consecutive frames
// convert without gaps. Used by one thread at a time.
class AVAudioConvert
{
public:
    // Size of the caller's output buffer that audio_rescale fills by default.
    static constexpr int kOutBufferSize = 4096;

    // Formats are AVSampleFormat values (e.g. AV_SAMPLE_FMT_S16).
    AVAudioConvert(int srcRate, int srcChannels, int srcFormat,
                   int dstRate, int dstChannels, int dstFormat);
    ~AVAudioConvert();

    AVAudioConvert(const AVAudioConvert &) = delete;
    AVAudioConvert &operator=(const AVAudioConvert &) = delete;

    // Converts the frame's samples and writes those of all target channels, one plane after
    // the other, into out (capacity outCapacity bytes). Returns 0 and sets *bytes and *samples
    // on success; -1 on failure, including a result larger than outCapacity.
    int audio_rescale(AVFrame *frame, uint8_t *out, int *bytes, int *samples,
                      int outCapacity = kOutBufferSize);

    int srcRate() const { return m_srcRate; }
    int srcChannels() const { return m_srcChannels; }
    int srcFormat() const { return m_srcFormat; }
    int dstRate() const { return m_dstRate; }
    int dstChannels() const { return m_dstChannels; }
    int dstFormat() const { return m_dstFormat; }

private:
    bool ensureContext();

    int m_srcRate;
    int m_srcChannels;
    int m_srcFormat;
    int m_dstRate;
    int m_dstChannels;
    int m_dstFormat;
    SwrContext *m_swr = nullptr;
    uint8_t **m_dstData = nullptr;
};
