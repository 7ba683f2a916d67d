/*
 * Brings audio frames of differing formats to the one target format fixed at construction, for the
 * stores derived from this class. A frame's rate, channel count and sample format form a key that
 * picks its converter, built on first use and kept for later frames.
 */
#include "AVFileStoreAbstract.h"

#include "AVAudioConvert.h"
#include "TSpdlog.h"

namespace {
int frameChannels(const AVFrame *frame) { return frame->ch_layout.nb_channels; }

quint64 formatKey(int rate, int channels, int format)
{
    // Rate takes the high 32 bits, channels the next 16, format the low 16: 48000, 2, 8 gives
    // 0xBB8000020008. Masking stops a negative format from sign-extending over the other fields.
    return (static_cast<quint64>(static_cast<quint32>(rate)) << 32) |
           (static_cast<quint64>(channels & 0xffff) << 16) | static_cast<quint64>(format & 0xffff);
}
} // namespace

AVFileStoreAbstract::AVFileStoreAbstract(int sampleRate, int channels, int sampleFormat, QObject *parent)
    : QObject(parent), m_sampleRate(sampleRate), m_channels(channels), m_sampleFormat(sampleFormat)
{
    // FFmpeg 5 registers its codecs itself; nothing to do here.
}

AVFileStoreAbstract::~AVFileStoreAbstract() = default;

bool AVFileStoreAbstract::resample(AVFrame *frame, uint8_t *out, int *bytes, int *samples, int outCapacity)
{
    const int rate = frame->sample_rate;
    const int channels = frameChannels(frame);
    const int format = frame->format;
    const quint64 key = formatKey(rate, channels, format);
    auto it = m_converters.find(key);
    if (it == m_converters.end())
        it = m_converters.insert(key, std::make_shared<AVAudioConvert>(rate, channels, format, m_sampleRate,
                                                                      m_channels, m_sampleFormat));
    // Any nonzero result counts as failure; the converter stays cached, so the next frame of this
    // format reuses it.
    if (it.value()->audio_rescale(frame, out, bytes, samples, outCapacity) != 0) {
        TSpdlog::getInstance()->avError(QStringLiteral("AVFileStoreAbstract::resample error"));
        return false;
    }
    return true;
}
