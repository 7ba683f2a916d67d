/*
 * Turns one record of interleaved 16-bit PCM into a new 16000 Hz mono frame that the caller owns.
 * The record's memory is wrapped in a temporary frame, run through the converter in the caller's
 * slot and copied from a work buffer into the result. The converter outlives the call, so chunks
 * of one stream must use the same slot and arrive in order.
 */
#include "AudioConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "AVAudioConvert.h"
#include "TSpdlog.h"

namespace {
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
}  // namespace

AVFrame* AudioConvert::createFrame(AVAudioConvert** converter, const KVRFrame* pcm) {
  if (!converter || !pcm || !pcm->data || pcm->sampleRate <= 0 || pcm->channels <= 0 || pcm->samplesPerChannel <= 0)
    return nullptr;
  // Two bytes per sample, computed in 64 bits so that large counts cannot overflow: 160 stereo
  // samples need 640 bytes. A record holding fewer is refused, as is a size that linesize, an int,
  // cannot take.
  const int64_t inBytes = int64_t(pcm->samplesPerChannel) * pcm->channels * 2;
  if (inBytes > pcm->dataLength || inBytes > INT32_MAX) return nullptr;

  // A converter is bound to its source rate and channels. Deleting it also drops the samples it
  // still held.
  if (*converter && ((*converter)->srcRate() != pcm->sampleRate || (*converter)->srcChannels() != pcm->channels)) {
    delete *converter;
    *converter = nullptr;
  }
  if (!*converter)
    *converter = new AVAudioConvert(pcm->sampleRate, pcm->channels, AV_SAMPLE_FMT_S16, kTargetRate, 1,
                                    AV_SAMPLE_FMT_S16);

  FramePtr in(av_frame_alloc());
  if (!in) return nullptr;
  in->sample_rate = pcm->sampleRate;
  av_channel_layout_default(&in->ch_layout, pcm->channels);
  in->nb_samples = pcm->samplesPerChannel;
  in->format = AV_SAMPLE_FMT_S16;
  // The frame only borrows the record's memory. No buffer reference is set, so freeing the frame
  // leaves the data to the caller.
  in->data[0] = pcm->data;
  in->linesize[0] = static_cast<int>(inBytes);
  in->extended_data = in->data;

  // Long chunks get a larger buffer than the usual 4096 bytes; the margin covers the
  // resampler's delay line.
  const int64_t expected = av_rescale_rnd(pcm->samplesPerChannel, kTargetRate, pcm->sampleRate, AV_ROUND_UP) + 256;
  // Twice the sample count, as mono s16 has 2 bytes per sample. 480 samples at 48000 Hz need (160
  // + 256) * 2 = 832, so 4096 applies; 48000 samples need 32512.
  const int capacity = static_cast<int>(std::max<int64_t>(kWorkBufferBytes, expected * 2));
  std::vector<uint8_t> work(static_cast<size_t>(capacity), 0);
  int bytes = 0;
  int samples = 0;
  if ((*converter)->audio_rescale(in.get(), work.data(), &bytes, &samples, capacity) < 0) {
    TSpdlog::getInstance()->avError(QStringLiteral("录制：音频重采样失败"));
    return nullptr;
  }
  // Not an error: the resampler kept the input and gives it out with a later chunk.
  if (samples <= 0) return nullptr;

  FramePtr out(av_frame_alloc());
  if (!out) return nullptr;
  out->sample_rate = kTargetRate;
  av_channel_layout_default(&out->ch_layout, 1);
  out->nb_samples = samples;
  out->format = AV_SAMPLE_FMT_S16;
  // Sizes the buffer from the format, sample count and channel layout, so these must be set
  // before.
  if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
  std::memcpy(out->data[0], work.data(), static_cast<size_t>(bytes));
  return out.release();
}
