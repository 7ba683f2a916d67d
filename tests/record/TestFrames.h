#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include <QSharedPointer>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "AVFrameWrapper.h"

namespace rectest {
// A frame as the providers hand it over: interleaved 16-bit PCM (by default mono at 16 kHz).
inline QSharedPointer<AVFrameWrapper> pcmFrame(const std::vector<int16_t> &samples, int rate = 16000,
                                               int channels = 1, int format = 1 /* AV_SAMPLE_FMT_S16 */)
{
    AVFrame *f = av_frame_alloc();
    f->nb_samples = static_cast<int>(samples.size()) / (channels > 0 ? channels : 1);
    f->sample_rate = rate;
    f->format = format;
    av_channel_layout_default(&f->ch_layout, channels);
    av_frame_get_buffer(f, 0);
    std::memcpy(f->data[0], samples.data(), samples.size() * 2);
    return QSharedPointer<AVFrameWrapper>::create(f);
}

// A sine of `count` samples continuing at sample index `start`.
inline std::vector<int16_t> sine(double freq, int count, long start, int rate = 16000, double amp = 8000)
{
    std::vector<int16_t> v(count);
    for (int i = 0; i < count; ++i)
        v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * freq * double(start + i) / rate));
    return v;
}
} // namespace rectest
