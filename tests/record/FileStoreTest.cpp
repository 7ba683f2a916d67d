#include <cstring>

#include <gtest/gtest.h>

#include <QFile>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "AVAudioConvert.h"
#include "AVFileStoreMP3.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"

using namespace rectest;

namespace {
// One 9 ms frame as the writer builds it: 144 samples, planar 16-bit stereo at 16000 Hz.
AVFrame *stereoPacket(long start, double leftHz, double rightHz)
{
    AVFrame *f = av_frame_alloc();
    f->nb_samples = 144;
    f->format = AV_SAMPLE_FMT_S16P;
    f->sample_rate = 16000;
    av_channel_layout_default(&f->ch_layout, 2);
    av_frame_get_buffer(f, 0);
    const auto l = sine(leftHz, 144, start);
    const auto r = sine(rightHz, 144, start);
    std::memcpy(f->data[0], l.data(), 288);
    std::memcpy(f->data[1], r.data(), 288);
    return f;
}

// Encodes `packets` 9 ms stereo packets (left 440 Hz, right 1000 Hz) into the file.
void encodePackets(const QString &path, int packets)
{
    AVFileStoreMP3 store(path);
    ASSERT_TRUE(store.init());
    for (int i = 0; i < packets; ++i) {
        AVFrame *f = stereoPacket(long(i) * 144, 440, 1000);
        EXPECT_TRUE(store.fillFrame(f));
        av_frame_free(&f);
    }
    EXPECT_EQ(store.resamplerCount(), 0); // the target format needs no conversion
    store.destory();
}
} // namespace

TEST(AVFileStoreMP3, EncodesPairsWithoutLosingTheTail)
{
    const QString path = kvr::test::home() + QStringLiteral("/a.mp3");
    const int packets = 1000; // 9 s, not a multiple of the encoder's frame
    encodePackets(path, packets);
    const QByteArray bytes = kvr::test::readFile(path);
    ASSERT_GT(bytes.size(), 0);
    EXPECT_FALSE(bytes.startsWith("ID3")); // raw frames, no tag

    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.sampleRate, 16000);
    EXPECT_EQ(d.channels, 2);
    // Drained at close: everything fed comes back (plus the codec's own delay).
    EXPECT_GE(d.left.size(), size_t(packets) * 144);
    EXPECT_LT(d.left.size(), size_t(packets) * 144 + 4 * 1152);
    // 32 kbit/s over 9 s, give or take a frame.
    EXPECT_NEAR(bytes.size(), 32000 / 8 * 9, 600);
    const size_t mid = d.left.size() / 2;
    EXPECT_GT(tonePower(d.left, 440, 16000, mid - 4000, mid + 4000),
              50 * tonePower(d.left, 1000, 16000, mid - 4000, mid + 4000));
    EXPECT_GT(tonePower(d.right, 1000, 16000, mid - 4000, mid + 4000),
              50 * tonePower(d.right, 440, 16000, mid - 4000, mid + 4000));
}

TEST(AVFileStoreMP3, ReopeningAppendsBehindTheOldFrames)
{
    const QString path = kvr::test::home() + QStringLiteral("/resume.mp3");
    encodePackets(path, 500);
    const QByteArray first = kvr::test::readFile(path);
    encodePackets(path, 500);
    const QByteArray both = kvr::test::readFile(path);
    ASSERT_GT(both.size(), first.size() + first.size() / 2);
    EXPECT_TRUE(both.startsWith(first));
    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    EXPECT_GE(d.left.size(), size_t(1000) * 144);
}

TEST(AVFileStoreMP3, ConvertsOtherFormatsWithOneResamplerEach)
{
    const QString path = kvr::test::home() + QStringLiteral("/conv.mp3");
    AVFileStoreMP3 store(path);
    ASSERT_TRUE(store.init());
    struct Source
    {
        int rate;
        int channels;
    } sources[] = {{48000, 2}, {8000, 1}};
    long pos[2] = {0, 0};
    for (int round = 0; round < 100; ++round) {
        for (int s = 0; s < 2; ++s) {
            const int n = sources[s].rate / 100; // 10 ms
            std::vector<int16_t> interleaved;
            for (int16_t v : sine(440, n, pos[s], sources[s].rate))
                for (int c = 0; c < sources[s].channels; ++c)
                    interleaved.push_back(v);
            pos[s] += n;
            auto frame = pcmFrame(interleaved, sources[s].rate, sources[s].channels);
            EXPECT_TRUE(store.fillFrame(frame->frame()));
        }
        EXPECT_EQ(store.resamplerCount(), 2);
    }
    store.destory();
    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    // 2 s of input in all, converted to 16 kHz.
    EXPECT_NEAR(d.seconds(), 2.0, 0.2);
}

TEST(AVFileStoreMP3, FileThatCannotOpenFailsInit)
{
    const QString log = registerAppLog();
    AVFileStoreMP3 store(kvr::test::home()); // a directory
    EXPECT_FALSE(store.init());
    EXPECT_EQ(logLines(log, QStringLiteral("mp3 file error")).size(), 1);
    AVFrame *f = stereoPacket(0, 440, 1000);
    store.destory();
    EXPECT_FALSE(store.fillFrame(f)); // closed store takes nothing
    av_frame_free(&f);
}

TEST(AVAudioConvert, ResamplesAndRefusesOverlongOutput)
{
    AVAudioConvert conv(48000, 2, AV_SAMPLE_FMT_S16, 16000, 1, AV_SAMPLE_FMT_S16);
    uint8_t out[AVAudioConvert::kOutBufferSize];
    long total = 0;
    const int chunks = 50;
    for (int i = 0; i < chunks; ++i) {
        std::vector<int16_t> in;
        for (int16_t v : sine(440, 480, long(i) * 480, 48000)) {
            in.push_back(v);
            in.push_back(v);
        }
        auto frame = pcmFrame(in, 48000, 2);
        int bytes = -1, samples = -1;
        ASSERT_EQ(conv.audio_rescale(frame->frame(), out, &bytes, &samples), 0);
        EXPECT_EQ(bytes, samples * 2);
        total += samples;
    }
    // A third of the input on average; the delay line holds back at most a few samples.
    EXPECT_NEAR(double(total), chunks * 160.0, 40.0);

    // One second at 48 kHz would need 32000 bytes: too much for the caller's buffer.
    const QString log = registerAppLog();
    auto big = pcmFrame(std::vector<int16_t>(96000, 0), 48000, 2);
    int bytes = 0, samples = 0;
    EXPECT_EQ(conv.audio_rescale(big->frame(), out, &bytes, &samples), -1);
    EXPECT_EQ(logLines(log, QStringLiteral("录制：")).size(), 1);

    // A planar stereo target gets its planes back to back.
    AVAudioConvert planar(16000, 1, AV_SAMPLE_FMT_S16, 16000, 2, AV_SAMPLE_FMT_S16P);
    auto mono = pcmFrame(sine(440, 160, 0), 16000, 1);
    ASSERT_EQ(planar.audio_rescale(mono->frame(), out, &bytes, &samples), 0);
    ASSERT_GT(samples, 100);
    EXPECT_EQ(bytes, samples * 4);
    EXPECT_EQ(std::memcmp(out, out + samples * 2, samples * 2), 0); // both channels alike

    // Impossible parameters fail with the context error.
    AVAudioConvert broken(0, 1, AV_SAMPLE_FMT_S16, 16000, 1, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(broken.audio_rescale(mono->frame(), out, &bytes, &samples), -1);
    EXPECT_EQ(logLines(log, QStringLiteral("创建SwrContext结构体失败")).size(), 1);
}

TEST(AVFileStoreMP3, FullDiskIsLoggedOnce)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString log = registerAppLog();
    AVFileStoreMP3 store(QStringLiteral("/dev/full"));
    ASSERT_TRUE(store.init());
    for (int i = 0; i < 400; ++i) { // several seconds: many packets fail to write
        AVFrame *f = stereoPacket(long(i) * 144, 440, 1000);
        EXPECT_TRUE(store.fillFrame(f)); // encoding itself goes on
        av_frame_free(&f);
    }
    store.destory();
    EXPECT_EQ(logLines(log, QStringLiteral("mp3 file write error")).size(), 1);
}
