/*
 * Resamples audio frames through libswresample. The context is created on the first conversion and
 * kept, so samples it holds back come out with a later frame. Each conversion allocates a scratch
 * buffer, converts into it, checks the size against the caller's capacity, packs the samples into
 * the caller's buffer and frees the scratch again.
 */
#include "AVAudioConvert.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "TSpdlog.h"

namespace {
void avLogError(const QString &text) { TSpdlog::getInstance()->avError(text); }

// There are two allocations: the array of plane pointers and one sample block that its first entry
// points to. The block goes first because it is reached through the array. av_freep also nulls the
// pointer, so a second call does nothing.
void freeSamples(uint8_t ***data)
{
    if (*data) {
        av_freep(&(*data)[0]);
        av_freep(data);
    }
}
} // namespace

AVAudioConvert::AVAudioConvert(int srcRate, int srcChannels, int srcFormat,
                               int dstRate, int dstChannels, int dstFormat)
    : m_srcRate(srcRate), m_srcChannels(srcChannels), m_srcFormat(srcFormat),
      m_dstRate(dstRate), m_dstChannels(dstChannels), m_dstFormat(dstFormat)
{
}

AVAudioConvert::~AVAudioConvert()
{
    freeSamples(&m_dstData);
    swr_free(&m_swr);
}

bool AVAudioConvert::ensureContext()
{
    if (m_swr)
        return true;
    AVChannelLayout outLayout;
    AVChannelLayout inLayout;
    av_channel_layout_default(&outLayout, m_dstChannels);
    av_channel_layout_default(&inLayout, m_srcChannels);
    // Stays negative when a rate or channel count is not positive, which leads straight to the
    // failure branch.
    int rc = -1;
    if (m_srcRate > 0 && m_dstRate > 0 && m_srcChannels > 0 && m_dstChannels > 0) {
        rc = swr_alloc_set_opts2(&m_swr, &outLayout, static_cast<AVSampleFormat>(m_dstFormat),
                                 m_dstRate, &inLayout, static_cast<AVSampleFormat>(m_srcFormat),
                                 m_srcRate, 0, nullptr);
        if (rc >= 0)
            rc = swr_init(m_swr);
    }
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0) {
        avLogError(QStringLiteral("录制：创建SwrContext结构体失败,inSample:%1,inChannel:%2,inFormat:%3,"
                                  "outSample:%4,outChannel:%5,outFormat:%6")
                       .arg(m_srcRate).arg(m_srcChannels).arg(m_srcFormat)
                       .arg(m_dstRate).arg(m_dstChannels).arg(m_dstFormat));
        // swr_init can fail after the context was allocated. Freeing it also nulls m_swr, so the
        // next call tries again instead of taking an unusable context as ready.
        swr_free(&m_swr);
        return false;
    }
    return true;
}

int AVAudioConvert::audio_rescale(AVFrame *frame, uint8_t *out, int *bytes, int *samples,
                                  int outCapacity)
{
    if (!frame || !out || !bytes || !samples || frame->nb_samples <= 0)
        return -1;
    if (!ensureContext())
        return -1;

    const auto dstFmt = static_cast<AVSampleFormat>(m_dstFormat);
    const int inSamples = frame->nb_samples;
    // Rounded up so that a fraction of a sample still has room: 1024 samples from 48000 to 16000
    // Hz are 341.33, so 342.
    int capacity = static_cast<int>(av_rescale_rnd(inSamples, m_dstRate, m_srcRate, AV_ROUND_UP));
    int lineSize = 0;
    if (av_samples_alloc_array_and_samples(&m_dstData, &lineSize, m_dstChannels, capacity, dstFmt, 1) < 0) {
        m_dstData = nullptr;
        avLogError(QStringLiteral("录制：av_samples_alloc_array_and_samples错误"));
        return -1;
    }

    // Counts the samples still held from earlier frames, in source-rate units. With 16 held, (16 +
    // 1024) / 3 gives 347, more than the 342 allocated above.
    const int needed = static_cast<int>(av_rescale_rnd(swr_get_delay(m_swr, m_srcRate) + inSamples,
                                                       m_dstRate, m_srcRate, AV_ROUND_UP));
    if (needed > capacity) {
        // Only the sample block is replaced; av_samples_alloc fills the existing pointer array
        // again. If that fails, just the array is left to free.
        av_freep(&m_dstData[0]);
        if (av_samples_alloc(m_dstData, &lineSize, m_dstChannels, needed, dstFmt, 1) < 0) {
            av_freep(&m_dstData);
            avLogError(QStringLiteral("录制：av_samples_alloc错误"));
            return -1;
        }
        capacity = needed;
    }

    const int converted = swr_convert(m_swr, m_dstData, capacity,
                                      const_cast<const uint8_t **>(frame->extended_data), inSamples);
    if (converted < 0) {
        freeSamples(&m_dstData);
        avLogError(QStringLiteral("录制：无法转换输出样本"));
        return -1;
    }

    // Alignment 1 means no padding: 342 mono s16 samples are 684 bytes. For planar formats this is
    // the sum over all planes.
    const int size = av_samples_get_buffer_size(nullptr, m_dstChannels, converted, dstFmt, 1);
    if (size < 0) {
        freeSamples(&m_dstData);
        avLogError(QStringLiteral("录制：av_samples_get_buffer_size错误"));
        return -1;
    }
    // Tested before any copying, so out is untouched when the result does not fit. The converted
    // samples are dropped.
    if (size > outCapacity) {
        freeSamples(&m_dstData);
        avLogError(QStringLiteral("录制：输出缓冲区不足,need:%1,have:%2").arg(size).arg(outCapacity));
        return -1;
    }

    // Interleaved and mono data lie wholly in plane 0 and take the single copy below. With planar
    // stereo s16 and 100 samples, each plane has 200 bytes and the second starts at out + 200.
    if (av_sample_fmt_is_planar(dstFmt) && m_dstChannels > 1) {
        // Planes were allocated for `capacity` samples; pack them back to back for the caller.
        const int planeBytes = converted * av_get_bytes_per_sample(dstFmt);
        for (int ch = 0; ch < m_dstChannels; ++ch)
            std::memcpy(out + ch * planeBytes, m_dstData[ch], planeBytes);
    } else if (size > 0) {
        // A size of 0 is still a success: the resampler kept all the input, and the caller gets 0
        // samples.
        std::memcpy(out, m_dstData[0], size);
    }
    freeSamples(&m_dstData);
    *bytes = size;
    *samples = converted;
    return 0;
}
