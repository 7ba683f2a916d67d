/*
 * Feeds generated sine tones through the two audio conversion paths and checks sample counts,
 * formats and pitch of the result. AudioConvert::createFrame turns a KVRFrame record into a 16 kHz
 * mono s16 frame and keeps its converter in a slot that the caller owns and passes again for each
 * chunk. FormatConvert::audio_rescale takes its target from arguments or from a prepared output
 * frame, and the caller holds no converter for it. Inputs only borrow the sample vectors, which
 * must therefore outlive them. Counts are compared with a tolerance, because a resampler may hold
 * samples back.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "AVAudioConvert.h"
#include "AudioConvert.h"
#include "FormatConvert.h"
#include "MediaTestUtil.h"

using namespace kvr::mediatest;

namespace {
// Interleaved s16 tone, the same on every channel, continuing from sample index `start`.
std::vector<int16_t> tone(int rate, int channels, int samples, double hz, long start) {
  // `start` keeps the phase continuous over chunks: at 48000 Hz a 1000 Hz tone has a period of 48
  // samples, so the chunk starting at 480 begins after exactly ten periods. The peak of 12000
  // stays well inside the 16-bit range.
  std::vector<int16_t> pcm;
  for (int i = 0; i < samples; ++i) {
    const auto v = int16_t(12000 * std::sin(2 * M_PI * hz * double(start + i) / rate));
    for (int c = 0; c < channels; ++c) pcm.push_back(v);
  }
  return pcm;
}

// The record points into `pcm`, so the vector must stay alive and must not be resized while the
// record is used. dataLength counts bytes: 480 stereo samples are 960 values and 1920 bytes.
KVRFrame record(std::vector<int16_t>& pcm, int rate, int channels) {
  KVRFrame f{};
  f.sampleRate = rate;
  f.channels = channels;
  f.samplesPerChannel = int(pcm.size()) / channels;
  f.dataLength = int(pcm.size() * 2);
  f.data = reinterpret_cast<uint8_t*>(pcm.data());
  return f;
}

// Frequency from rising zero crossings.
double frequency(const std::vector<int16_t>& s, int rate) {
  // N crossings enclose N-1 periods, hence count - 1. At 16000 Hz, crossings 16 samples apart give
  // 1000 Hz. Fewer than two crossings enclose no period and give 0.
  int first = -1, last = -1, count = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = int(i);
      last = int(i);
      ++count;
    }
  }
  return count > 1 ? double(count - 1) * rate / (last - first) : 0;
}

// Owns the converter that createFrame places in the slot, and deletes it even when an ASSERT
// leaves the test early.
struct Converter {
  AVAudioConvert* slot = nullptr;
  ~Converter() { delete slot; }
};
}  // namespace

TEST(AudioConvertTest, StereoFortyEightKilohertzBecomesSixteenKilohertzMonoKeepingTheTone) {
  AudioConvert convert;
  Converter conv;
  std::vector<int16_t> out;
  long total = 0;
  const int chunks = 100, perChunk = 480;  // 10 ms chunks
  for (int i = 0; i < chunks; ++i) {
    std::vector<int16_t> pcm = tone(48000, 2, perChunk, 1000, long(i) * perChunk);
    KVRFrame rec = record(pcm, 48000, 2);
    FramePtr f(convert.createFrame(&conv.slot, &rec));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->sample_rate, 16000);
    EXPECT_EQ(f->ch_layout.nb_channels, 1);
    EXPECT_EQ(f->format, AV_SAMPLE_FMT_S16);
    total += f->nb_samples;
    auto* s = reinterpret_cast<const int16_t*>(f->data[0]);
    // The samples are copied out because the frame is released at the end of each pass.
    out.insert(out.end(), s, s + f->nb_samples);
  }
  ASSERT_TRUE(conv.slot);
  EXPECT_EQ(conv.slot->srcRate(), 48000);
  EXPECT_EQ(conv.slot->srcChannels(), 2);
  // 480 samples at 48 kHz become 160 at 16 kHz. The average is checked since a single chunk may
  // give slightly more or fewer.
  EXPECT_NEAR(double(total) / chunks, perChunk / 3.0, 1.0);
  // Measured over the joined chunks, so gaps or repeats at the seams would show up as a shifted
  // pitch.
  EXPECT_NEAR(frequency(out, 16000), 1000.0, 10.0);
}

TEST(AudioConvertTest, ConverterFollowsTheChunkFormatAndLongChunksFit) {
  AudioConvert convert;
  Converter conv;
  std::vector<int16_t> a = tone(48000, 2, 480, 440, 0);
  KVRFrame ra = record(a, 48000, 2);
  FramePtr fa(convert.createFrame(&conv.slot, &ra));
  ASSERT_TRUE(fa);
  // The device changed: 44.1 kHz mono. A converter kept from the first chunk would read
  // the samples as stereo 48 kHz.
  std::vector<int16_t> b = tone(44100, 1, 4410, 440, 0);
  KVRFrame rb = record(b, 44100, 1);
  FramePtr fb(convert.createFrame(&conv.slot, &rb));
  ASSERT_TRUE(fb);
  EXPECT_EQ(conv.slot->srcRate(), 44100);
  EXPECT_EQ(conv.slot->srcChannels(), 1);
  // 4410 samples at 44.1 kHz last 0.1 s, which is 1600 at 16 kHz. Read as 48 kHz stereo they would
  // be 2205 pairs and give only about 735.
  EXPECT_NEAR(fb->nb_samples, 1600, 40);
  // One second at once converts to 16000 samples, far beyond 4096 bytes.
  std::vector<int16_t> c = tone(44100, 1, 44100, 440, 4410);
  KVRFrame rc = record(c, 44100, 1);
  FramePtr fc(convert.createFrame(&conv.slot, &rc));
  ASSERT_TRUE(fc);
  EXPECT_NEAR(fc->nb_samples, 16000, 40);
}

TEST(AudioConvertTest, RecordsThatDoNotHoldTheirSamplesGiveNothing) {
  AudioConvert convert;
  Converter conv;
  std::vector<int16_t> pcm = tone(48000, 2, 480, 1000, 0);
  KVRFrame ok = record(pcm, 48000, 2);
  struct Case {
    const char* name;
    void (*spoil)(KVRFrame&);
  } cases[] = {
      {"length short", [](KVRFrame& f) { f.dataLength -= 1; }},
      {"no data", [](KVRFrame& f) { f.data = nullptr; }},
      {"zero rate", [](KVRFrame& f) { f.sampleRate = 0; }},
      {"zero channels", [](KVRFrame& f) { f.channels = 0; }},
      {"negative samples", [](KVRFrame& f) { f.samplesPerChannel = -5; }},
  };
  for (const auto& c : cases) {
    // Each case spoils one field of a fresh copy, so a refusal can be traced to that field alone.
    // For "length short" this is 1919 bytes where 1920 are needed.
    KVRFrame bad = ok;
    c.spoil(bad);
    EXPECT_EQ(convert.createFrame(&conv.slot, &bad), nullptr) << c.name;
  }
  EXPECT_EQ(convert.createFrame(&conv.slot, nullptr), nullptr);
}

namespace {
// The frame has no buffer reference of its own, so freeing it leaves the vector's memory alone.
FramePtr audioFrame(std::vector<int16_t>& pcm, int rate, int channels) {
  FramePtr f(av_frame_alloc());
  f->sample_rate = rate;
  av_channel_layout_default(&f->ch_layout, channels);
  f->format = AV_SAMPLE_FMT_S16;
  f->nb_samples = int(pcm.size()) / channels;
  f->data[0] = reinterpret_cast<uint8_t*>(pcm.data());
  f->linesize[0] = int(pcm.size() * 2);
  return f;
}
}  // namespace

TEST(AudioConvertTest, PlayerResamplerRebuildsOnNewParametersAndRespectsCapacity) {
  std::vector<uint8_t> dst(64 * 1024);
  int bytes = 0, samples = 0;
  std::vector<int16_t> a = tone(48000, 2, 4800, 500, 0);
  FramePtr fa = audioFrame(a, 48000, 2);
  ASSERT_EQ(FormatConvert::audio_rescale(fa.get(), 16000, 1, AV_SAMPLE_FMT_S16, dst.data(), int(dst.size()), &bytes,
                                         &samples),
            0);
  EXPECT_NEAR(samples, 1600, 40);
  EXPECT_EQ(bytes, samples * 2);

  // New source and target parameters: the result must follow them.
  std::vector<int16_t> b = tone(22050, 1, 2205, 500, 0);
  FramePtr fb = audioFrame(b, 22050, 1);
  ASSERT_EQ(FormatConvert::audio_rescale(fb.get(), 44100, 2, AV_SAMPLE_FMT_S16, dst.data(), int(dst.size()), &bytes,
                                         &samples),
            0);
  EXPECT_NEAR(samples, 4410, 60);
  EXPECT_EQ(bytes, samples * 4);
  auto* s = reinterpret_cast<const int16_t*>(dst.data());
  std::vector<int16_t> left;
  // Only one channel is measured: with the interleaved pairs taken as they are, crossings would
  // lie twice as far apart and 500 Hz would read as 250.
  for (int i = 0; i < samples; ++i) left.push_back(s[2 * i]);
  EXPECT_NEAR(frequency(left, 44100), 500.0, 10.0);

  // A destination too small is refused, not overrun.
  std::vector<uint8_t> small(100);
  FramePtr fc = audioFrame(b, 22050, 1);
  // About 4410 stereo samples of 4 bytes each, some 17640 bytes, cannot fit into 100.
  EXPECT_EQ(FormatConvert::audio_rescale(fc.get(), 44100, 2, AV_SAMPLE_FMT_S16, small.data(), int(small.size()),
                                         &bytes, &samples),
            -1);

  // The frame form takes target and capacity from out.
  FramePtr out(av_frame_alloc());
  // Format, layout and sample count must be set before av_frame_get_buffer, which sizes the
  // allocation from them. nb_samples is the capacity going in, 2048, and the number of samples
  // written coming out.
  out->sample_rate = 16000;
  av_channel_layout_default(&out->ch_layout, 1);
  out->format = AV_SAMPLE_FMT_S16;
  out->nb_samples = 2048;
  ASSERT_EQ(av_frame_get_buffer(out.get(), 0), 0);
  FramePtr fd = audioFrame(a, 48000, 2);
  ASSERT_EQ(FormatConvert::audio_rescale(fd.get(), out.get()), 0);
  EXPECT_NEAR(out->nb_samples, 1600, 40);
  // linesize must end up as the bytes really filled, not the size of the allocated buffer.
  EXPECT_EQ(out->linesize[0], out->nb_samples * 2);
}
