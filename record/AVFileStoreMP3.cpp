/*
 * Turns incoming audio frames into MP3 and appends the result to a file. Once init has succeeded,
 * fillFrame converts a frame if its format differs, encode gathers samples in m_fifo up to the
 * encoder's frame size, and sendAndReceive passes the resulting packets through writePacket into
 * m_pending. writePending moves that block to the file. destory sends what is left along the same
 * path before it releases the encoder and the file.
 */
#include "AVFileStoreMP3.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include "TSpdlog.h"

namespace {
TSpdlog *log() { return TSpdlog::getInstance(); }
} // namespace

void AVFileStoreMP3::CodecDeleter::operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
void AVFileStoreMP3::PacketDeleter::operator()(AVPacket *p) const { av_packet_free(&p); }
void AVFileStoreMP3::FifoDeleter::operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
void AVFileStoreMP3::FrameDeleter::operator()(AVFrame *f) const { av_frame_free(&f); }

AVFileStoreMP3::AVFileStoreMP3(const QString &path, QObject *parent)
    : AVFileStoreAbstract(16000, 2, AV_SAMPLE_FMT_S16P, parent), m_path(path)
{
}

AVFileStoreMP3::~AVFileStoreMP3() { destory(); }

bool AVFileStoreMP3::init()
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (!codec) {
        log()->avError(QStringLiteral("Codec not found"));
        return false;
    }
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec) {
        log()->avError(QStringLiteral("Could not allocate audio codec context"));
        return false;
    }
    m_codec->bit_rate = kBitRate;
    m_codec->sample_fmt = AV_SAMPLE_FMT_S16P;
    bool supported = false;
    // An encoder without a format list counts as unsupported, since the null check ends the loop
    // before it starts.
    for (const AVSampleFormat *f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
        supported = supported || *f == AV_SAMPLE_FMT_S16P;
    if (!supported) {
        log()->avError(QStringLiteral("Encoder does not support sample format %1")
                           .arg(QString::fromLatin1(av_get_sample_fmt_name(AV_SAMPLE_FMT_S16P))));
        m_codec.reset();
        return false;
    }
    m_codec->sample_rate = m_sampleRate;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&m_codec->ch_layout, &stereo);
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0) {
        log()->avError(QStringLiteral("Could not open codec"));
        m_codec.reset();
        return false;
    }
    // 4096 samples per channel is a starting size; the FIFO grows when a write needs more room.
    m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_S16P, m_channels, 4096));
    m_chunk.reset(av_frame_alloc());
    m_file = std::make_unique<QFile>(m_path);
    if (m_fifo && m_chunk && m_file->open(QIODevice::ReadWrite | QIODevice::Append))
        m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // the user's voice
    if (!m_fifo || !m_chunk || !m_file->isOpen()) {
        log()->avError(QStringLiteral("mp3 file error"));
        m_file.reset();
        return false;
    }
    return true;
}

// Samples go out in the order tail, encoder flush, pending block; closing the file earlier would
// cut off the end of the recording. Whole frames have normally left the FIFO by now, so the tail
// is shorter than one frame.
void AVFileStoreMP3::destory()
{
    if (m_codec && m_file && m_file->isOpen()) {
        // The tail the encoder still holds belongs to the recording: drain it.
        const int left = m_fifo ? av_audio_fifo_size(m_fifo.get()) : 0;
        if (left > 0 && m_chunk) {
            av_frame_unref(m_chunk.get());
            m_chunk->nb_samples = left;
            m_chunk->format = AV_SAMPLE_FMT_S16P;
            m_chunk->sample_rate = m_sampleRate;
            av_channel_layout_copy(&m_chunk->ch_layout, &m_codec->ch_layout);
            if (av_frame_get_buffer(m_chunk.get(), 0) == 0 &&
                av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(m_chunk->data), left) == left)
                sendAndReceive(m_chunk.get());
        }
        // A null frame puts the encoder into draining mode: it hands out its delayed packets, then
        // AVERROR_EOF, and takes no more input.
        sendAndReceive(nullptr);
        writePending();
    }
    if (m_file) {
        if (m_file->isOpen())
            m_file->close();
        m_file.reset();
    }
    m_codec.reset();
    m_fifo.reset();
    m_chunk.reset();
    m_packet.reset();
}

// Returns false when there is no frame or codec or when encoding fails; a frame that cannot be
// converted is logged and dropped with true.
bool AVFileStoreMP3::fillFrame(AVFrame *frame)
{
    if (!frame || !m_codec)
        return false;
    if (!m_packet)
        m_packet.reset(av_packet_alloc());

    if (frame->sample_rate == m_sampleRate && frame->ch_layout.nb_channels == m_channels &&
        frame->format == m_sampleFormat) {
        return encode(frame);
    }

    // 4096 bytes hold 1024 samples for each of two channels at two bytes, which is 64 ms at 16000
    // Hz.
    uint8_t buffer[kWorkBufferSize];
    int bytes = 0;
    int samples = 0;
    if (!resample(frame, buffer, &bytes, &samples, kWorkBufferSize)) {
        log()->avError(QStringLiteral("resample error"));
        return true; // the frame is skipped, the store goes on
    }
    if (samples <= 0)
        return true; // the resampler is still filling its delay line
    AVFrame *converted = av_frame_alloc();
    converted->nb_samples = samples;
    converted->format = m_sampleFormat;
    converted->sample_rate = m_sampleRate;
    av_channel_layout_default(&converted->ch_layout, m_channels);
    bool ok = true;
    // converted only points into the stack buffer, so freeing it leaves the buffer alone, and
    // encode must copy the samples before it returns. Alignment 1 puts the second channel right
    // after the first one's last sample, without padding.
    if (avcodec_fill_audio_frame(converted, m_channels, static_cast<AVSampleFormat>(m_sampleFormat), buffer,
                                 bytes, 1) < 0) {
        log()->avError(QStringLiteral("fill error"));
    } else {
        ok = encode(converted);
    }
    av_frame_free(&converted);
    return ok;
}

bool AVFileStoreMP3::encode(AVFrame *frame)
{
    const int frameSize = m_codec->frame_size;
    // The codec API wants whole frames of frame_size samples (all but the last), so the
    // 9 ms frames are gathered first.
    if (frameSize <= 0 || (m_codec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
        AVFrame *clone = av_frame_clone(frame);
        const bool ok = sendAndReceive(clone);
        av_frame_free(&clone);
        return ok;
    }
    if (av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void **>(frame->extended_data), frame->nb_samples) <
        frame->nb_samples) {
        log()->avError(QStringLiteral("Error sending the frame to the encoder"));
        return false;
    }
    bool ok = true;
    // With a frame size of 576, three frames of 144 samples (9 ms) just collect and the fourth
    // yields a chunk. A longer input can yield several; the remainder waits for the next call.
    while (av_audio_fifo_size(m_fifo.get()) >= frameSize) {
        av_frame_unref(m_chunk.get());
        m_chunk->nb_samples = frameSize;
        m_chunk->format = m_sampleFormat;
        m_chunk->sample_rate = m_sampleRate;
        av_channel_layout_copy(&m_chunk->ch_layout, &m_codec->ch_layout);
        if (av_frame_get_buffer(m_chunk.get(), 0) < 0 ||
            av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(m_chunk->data), frameSize) != frameSize) {
            log()->avError(QStringLiteral("Error sending the frame to the encoder"));
            return false;
        }
        // The call stands first so that it runs even after an earlier chunk failed.
        ok = sendAndReceive(m_chunk.get()) && ok;
    }
    return ok;
}

bool AVFileStoreMP3::sendAndReceive(AVFrame *frame)
{
    if (!m_packet)
        m_packet.reset(av_packet_alloc());
    if (avcodec_send_frame(m_codec.get(), frame) < 0) {
        log()->avError(QStringLiteral("Error sending the frame to the encoder"));
        return false;
    }
    // Packets are read until the encoder wants more input, so the next avcodec_send_frame is not
    // refused because of unread output. A frame may well give no packet at all.
    for (;;) {
        const int rc = avcodec_receive_packet(m_codec.get(), m_packet.get());
        if (rc == AVERROR(EAGAIN))
            return true;
        if (rc == AVERROR_EOF) {
            if (frame)
                log()->avWarn(QStringLiteral("fillFrame receive eof!!"));
            return true;
        }
        if (rc < 0) {
            log()->avError(QStringLiteral("Error encoding audio frame"));
            return false;
        }
        writePacket(m_packet.get());
        av_packet_unref(m_packet.get());
    }
}

void AVFileStoreMP3::writePacket(const AVPacket *pkt)
{
    if (!m_file || !m_file->isOpen())
        return;
    m_pending.append(reinterpret_cast<const char *>(pkt->data), pkt->size);
    // Counts sound, not bytes: at 576 samples a packet, 13 packets make 7488 and wait, while the
    // 14th makes 8064 and passes the 8000 samples that 500 ms take at 16000 Hz.
    m_pendingSamples += m_codec ? m_codec->frame_size : 0;
    if (m_pendingSamples * 1000 >= qint64(m_sampleRate) * kWriteBlockMs)
        writePending();
}

void AVFileStoreMP3::writePending()
{
    if (m_pending.isEmpty() || !m_file || !m_file->isOpen())
        return;
    const qint64 written = m_file->write(m_pending);
    // QFile has a buffer of its own; flushing passes the block to the system, where it outlives a
    // killed process.
    const bool flushed = m_file->flush();
    if ((written != m_pending.size() || !flushed) && !m_writeErrorLogged) {
        // A full disk would repeat this for every block; once is enough to tell.
        m_writeErrorLogged = true;
        log()->avError(QStringLiteral("mp3 file write error:%1,file:%2").arg(m_file->errorString(), m_path));
    }
    // The block is dropped even when the write failed, so m_pending cannot grow while the disk is
    // full.
    m_pending.clear();
    m_pendingSamples = 0;
}
