/*
 * Gives the recording tests ways to judge results from outside: it decodes an MP3 into float
 * channels with FFmpeg, measures how strong one frequency is in them, and searches the application
 * log for a text.
 */
#include "RecordTestUtil.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "TSpdlog.h"
#include "TestEnv.h"

namespace rectest {

// A failure returns a result with ok false after freeing what was opened so far. The demuxer is
// named rather than guessed from the content, and stream 0 is taken as the audio.
Decoded decodeMp3(const QString &path)
{
    Decoded out;
    AVFormatContext *fmt = nullptr;
    const QByteArray p = path.toLocal8Bit();
    if (avformat_open_input(&fmt, p.constData(), av_find_input_format("mp3"), nullptr) < 0)
        return out;
    if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams < 1) {
        avformat_close_input(&fmt);
        return out;
    }
    const AVCodecParameters *par = fmt->streams[0]->codecpar;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, par);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return out;
    }
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // One packet can yield no frame or several, so the decoder is drained after each send.
    auto take = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            out.sampleRate = frame->sample_rate;
            out.channels = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                // Reads planar samples; 16-bit ones are divided by 32768, so -32768 becomes -1.0.
                // Other formats come out as zeros.
                auto sample = [&](int ch) -> float {
                    if (frame->format == AV_SAMPLE_FMT_FLTP)
                        return reinterpret_cast<const float *>(frame->extended_data[ch])[i];
                    if (frame->format == AV_SAMPLE_FMT_S16P)
                        return reinterpret_cast<const int16_t *>(frame->extended_data[ch])[i] / 32768.f;
                    return 0.f;
                };
                out.left.push_back(sample(0));
                // Mono input gets zeros on the right, which keeps both vectors the same length.
                out.right.push_back(out.channels > 1 ? sample(1) : 0.f);
            }
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (avcodec_send_packet(ctx, pkt) == 0)
            take();
        av_packet_unref(pkt);
    }
    // A null packet flushes the decoder; without it, frames still held back would be missing at
    // the end.
    avcodec_send_packet(ctx, nullptr);
    take();
    out.ok = out.sampleRate > 0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

// Dividing by n squared makes the result independent of the range's length: a sine of amplitude A
// over whole periods gives about A * A / 4, so 0.25 at full scale. The end is cut to the data, and
// an empty range gives 0.
double tonePower(const std::vector<float> &x, double freq, int rate, size_t from, size_t to)
{
    to = std::min(to, x.size());
    if (from >= to)
        return 0;
    const double w = 2 * M_PI * freq / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = double(to - from);
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
}

QString registerAppLog()
{
    const QString file = kvr::test::home() + QStringLiteral("/app.log");
    TSpdlog::registerLog(file.toUtf8().constData(), file.toUtf8().constData());
    return file;
}

QStringList logLines(const QString &file, const QString &contains)
{
    // Buffered lines must reach the file before it is read, or fresh messages would be missed.
    TSpdlog::flushAll();
    QStringList out;
    for (const QString &line : QString::fromUtf8(kvr::test::readFile(file)).split(QLatin1Char('\n')))
        if (line.contains(contains))
            out << line;
    return out;
}
} // namespace rectest
