/*
 * Opens the audio file with FFmpeg twice: the constructor does so just to read the source
 * properties, and run does so to decode. In run, packets of the audio stream go to the decoder,
 * drain takes out the frames and converts them, and offer writes the PCM to the LoopBuffer,
 * retrying while it is refused. setParam has to come before run, which needs both the buffer and
 * the target rate. A stop is noticed between packets, between frames and while waiting.
 */
#include "Mp3Decode.h"

#include <memory>

#include <QAbstractEventDispatcher>
#include <QDebug>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "FormatConvert.h"
#include "LoopBuffer.h"
#include "TSpdlog.h"

namespace {
constexpr int kFullWaitMs = 1000;
constexpr int kFullWaitSliceMs = 50;
constexpr int kOutChannels = 2;

// The FFmpeg release functions take the address of a pointer and null it; the by-value parameter
// gives them a local one.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

FormatPtr openInput(const QString& file, int* error) {
  AVFormatContext* ctx = nullptr;
  const QByteArray path = file.toUtf8();
  *error = avformat_open_input(&ctx, path.constData(), nullptr, nullptr);
  return FormatPtr(*error < 0 ? nullptr : ctx);
}

QString errorText(int code) {
  char text[256] = {};
  av_strerror(code, text, sizeof text);
  return QString::fromUtf8(text);
}
}  // namespace

Mp3Decode::Mp3Decode(const QString& file, QObject* parent) : QObject(parent), mFile(file) { parseMp3MetaInfo(); }

Mp3Decode::~Mp3Decode() { qDebug() << "Mp3Decode delete"; }

void Mp3Decode::parseMp3MetaInfo() {
  int rc = 0;
  FormatPtr format = openInput(mFile, &rc);
  if (!format) {
    TSpdlog::getInstance()->avError(QStringLiteral("parseMp3MetaInfo open format context error"));
    return;
  }
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    qDebug() << "find stream error";
    return;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    mSrcSampleRate = stream->codecpar->sample_rate;
    mSrcChannels = stream->codecpar->ch_layout.nb_channels;
    mSrcFormat = stream->codecpar->format;
    // The value is in the stream's own time base units, not seconds or milliseconds; an unknown
    // duration becomes 0. With several audio streams the last one wins, as it does in run.
    mDuration = stream->duration == AV_NOPTS_VALUE ? 0 : static_cast<int>(stream->duration);
  }
}

void Mp3Decode::setParam(int sampleRate, LoopBuffer* buffer) {
  mSampleRate = sampleRate;
  mBuffer = buffer;
}

void Mp3Decode::stop() {
  qDebug() << "Mp3Decode stop";
  mStop = true;
}

void Mp3Decode::offer(const QByteArray& pcm) {
  // run occupies the worker thread, so its event loop cannot deliver a queued stop(); handling
  // events here lets that slot execute and set mStop.
  auto pending = [] {
    if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher())
      dispatcher->processEvents(QEventLoop::AllEvents);
  };
  while (!mStop) {
    pending();
    if (mStop) return;
    // A full ring refuses the chunk only in RefuseOverFree mode; in LoopBuffer's default Overwrite
    // mode the write succeeds at once and old audio gives way.
    if (mBuffer->write(pcm.constData(), pcm.size()) > 0) return;
    // The buffer is full: wait for the player, in slices so that a stop is seen at once.
    for (int waited = 0; waited < kFullWaitMs && !mStop; waited += kFullWaitSliceMs) {
      QThread::msleep(kFullWaitSliceMs);
      pending();
    }
  }
}

void Mp3Decode::run() {
  // Allows another run after a stop; only a stop that arrives after this point ends the run.
  mStop = false;
  if (!mBuffer) {
    qWarning() << "buffer is empty";
    return;
  }
  // However the run ends, the player learns that nothing more comes.
  struct Done {
    // Declared after the null check because the destructor uses the pointer unconditionally; it
    // covers every return below.
    LoopBuffer* buffer;
    ~Done() { buffer->finishWriting(); }
  } done{mBuffer};
  int rc = 0;
  FormatPtr format = openInput(mFile, &rc);
  if (!format) {
    qDebug() << "open format context error";
    qDebug() << "error:" << errorText(rc);
    return;
  }
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    qDebug() << "find stream error";
    return;
  }
  if (format->nb_streams == 0) return;
  int audio = -1;
  int video = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVMediaType type = format->streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
  }
  if (audio < 0) return;
  qDebug() << "video" << video << "audio" << audio;
  const AVCodecParameters* par = format->streams[audio]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) {
    qDebug() << "codec error";
    return;
  }
  qDebug() << "avcodec context" << par->sample_rate << par->bit_rate << par->ch_layout.nb_channels << par->format;
  qDebug() << "info" << codec->name;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    qDebug() << "open2 error";
    return;
  }

  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  QByteArray pcm;
  // Drains every frame the decoder holds; false on a decoding error.
  auto drain = [&]() -> bool {
    for (;;) {
      const int got = avcodec_receive_frame(decoder.get(), frame.get());
      // EAGAIN means the decoder wants another packet, EOF that it has been flushed empty; both
      // are normal ends of a drain.
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
      if (got < 0) return false;
      // Room for the whole decoded frame at the target rate plus the resampler's delay; a fixed
      // size overflows for low-rate files, whose frames grow most when raised to 48 kHz.
      const int rate = frame->sample_rate > 0 ? frame->sample_rate : mSampleRate;
      // A 576-sample frame at 22050 Hz raised to 48000 Hz gives 1600 * 48000 / 22050, rounded up
      // to 3483 samples, or 13932 bytes of 16-bit stereo.
      const int samples =
          static_cast<int>(av_rescale_rnd(frame->nb_samples + 1024, mSampleRate, rate, AV_ROUND_UP));
      pcm.fill('\0', av_samples_get_buffer_size(nullptr, kOutChannels, samples, AV_SAMPLE_FMT_S16, 1));
      int bytes = 0;
      int outSamples = 0;
      if (FormatConvert::audio_rescale(frame.get(), mSampleRate, kOutChannels, AV_SAMPLE_FMT_S16,
                                       reinterpret_cast<uint8_t*>(pcm.data()), pcm.size(), &bytes, &outSamples) < 0) {
        qDebug() << "转换错误";
      } else if (bytes > 0) {
        // Only non-empty output may go to offer: writing zero bytes returns 0, which it would take
        // for a full buffer and retry until a stop.
        offer(QByteArray(pcm.constData(), bytes));
      }
      av_frame_unref(frame.get());
      // A stop is not a decoding error, so it reports true; the loops outside check mStop
      // themselves.
      if (mStop) return true;
    }
  };
  bool failed = false;
  while (!mStop && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index != audio) {
      av_packet_unref(packet.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder.get(), packet.get());
    // The decoder keeps its own reference to the data, so the packet can be released whether or
    // not the send succeeded.
    av_packet_unref(packet.get());
    if ((sent < 0 && sent != AVERROR(EAGAIN)) || !drain()) {
      qDebug() << "error";
      failed = true;
      break;
    }
  }
  if (!failed && !mStop) {
    // A null packet switches the decoder to flushing, and the last drain collects the frames it
    // was still holding. After an error or a stop this tail is dropped.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
  }
  qDebug() << "mp3 end";
}
