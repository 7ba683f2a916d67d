// Encodes 10 minutes of stereo 16 kHz PCM through the recorder's MP3 store and through the whole
// pipeline (dispatcher, mixer, writer, store), and the same PCM through the lame and ffmpeg
// programs at the same settings (32 kbit/s, 16 kHz, joint stereo CBR, no ReplayGain), and
// prints the CPU-time ratios. Then runs the pipeline with an injected
// clock in child processes and prints their peak resident memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "../common/BenchRounds.h"
#include "AVFileStoreMP3.h"
#include "AudioDataDispatcher.h"
#include "AudioMp3.h"
#include "AudioMp3Run.h"
#include "AudioRecordState.h"

// The main program makes ten minutes of test signal, writes it as WAV and raw PCM, and then times
// four encoders in rotating order: encodeOurs and pipelineRun inside this process, lame and ffmpeg
// as children. Own work is read from the process clock and the programs' work from the usage of
// finished children, so the figures do not mix. Afterwards childPeaks starts this same binary with
// --memory, which leads main straight to pipelineRun and prints peak memory. Both in-process
// encoders go through the AudioRecordState singleton, so they must run one after the other and
// detach their store at the end.
extern char **environ;

namespace {
constexpr int kRate = 16000;
constexpr int kSeconds = 600;
// Samples per packet and side: a sample takes two bytes, so a 288-byte packet holds 144 samples,
// which is 9 ms at 16 kHz.
constexpr int kPacket = AudioRecordState::kPacketBytes / 2;

// Covers all threads of this process and leaves out its children. Only the difference of two
// readings is of use.
double cpuSelf()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Counts only children that have ended and been waited for. A reading is therefore complete only
// after run has returned, and it keeps adding up over all children so far.
double cpuChildren()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

// Runs a program (argument list, no shell) and returns its exit status.
int run(const std::vector<std::string> &args)
{
    // The pointers borrow the text of args, which has to stay unchanged until the spawn; the list
    // must end with a null pointer.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH. A program that cannot be started gives -1, as does one ended
    // by a signal, so any value other than 0 is a failure for the caller.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Speech-like test signal: a few drifting tones over low noise, different per channel.
int16_t sampleAt(long i, int channel)
{
    // The noise state is shared by all calls and both channels, so a sample depends on how many
    // were made before it. The fixed seed and call order repeat the same signal in each start of
    // the program.
    static unsigned seed = 12345;
    seed = seed * 1103515245u + 12345u;
    const double t = double(i) / kRate;
    const double base = channel == 0 ? 220 : 330;
    // Swells between 0 and 1 three times a second. At the peak the tones add up to at most 3000 +
    // 1500 + 800 = 5300, and the noise lies between -200 and 199, so the result stays well inside
    // 16 bits.
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    const double v = env * (3000 * std::sin(2 * M_PI * base * t) + 1500 * std::sin(2 * M_PI * base * 2.7 * t) +
                            800 * std::sin(2 * M_PI * (base * 5 + 40 * std::sin(t)) * t)) +
                     int(seed >> 20) % 400 - 200;
    return static_cast<int16_t>(v);
}

// Ten seconds of the signal, repeated by the pipeline runs (a whole number of 10 ms frames).
std::vector<int16_t> makeLoop(int channel)
{
    std::vector<int16_t> v(size_t(kRate) * 10);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = sampleAt(long(i), channel);
    return v;
}

// Writes the bytes as they lie in memory, which gives the order WAV needs on a little-endian
// machine.
void writeLe32(QFile &f, quint32 v) { f.write(reinterpret_cast<const char *>(&v), 4); }
void writeLe16(QFile &f, quint16 v) { f.write(reinterpret_cast<const char *>(&v), 2); }

bool writeWav(const QString &path, const std::vector<int16_t> &interleaved)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The size fields have 32 bits. Ten minutes of stereo make 19,200,000 samples or 38,400,000
    // bytes, far below that limit.
    const quint32 bytes = quint32(interleaved.size() * 2);
    f.write("RIFF");
    // This field leaves out its own 8 leading bytes, so it holds the 44-byte header less 8, plus
    // the data.
    writeLe32(f, 36 + bytes);
    f.write("WAVEfmt ");
    writeLe32(f, 16);
    writeLe16(f, 1);
    writeLe16(f, 2);
    writeLe32(f, kRate);
    // Bytes per second: two channels of two bytes at 16000 samples are 64000.
    writeLe32(f, kRate * 4);
    writeLe16(f, 4);
    writeLe16(f, 16);
    f.write("data");
    writeLe32(f, bytes);
    f.write(reinterpret_cast<const char *>(interleaved.data()), bytes);
    return true;
}

// Our side: 9 ms packet pairs through the writer's queues into the MP3 store.
double encodeOurs(const std::vector<int16_t> &left, const std::vector<int16_t> &right, const QString &out)
{
    // Done before the clock is read, so removing the last round's file costs nothing in the
    // result.
    QFile::remove(out);
    AudioRecordState &s = AudioRecordState::instance();
    s.reset();
    // Starts before the store is opened, so the encoder's set-up is counted, as it is for the
    // external programs.
    const double t0 = cpuSelf();
    auto *store = new AVFileStoreMP3(out);
    if (!store->init())
        return -1;
    s.store = store;
    AudioMp3Run writer;
    // Only whole packets are sent. With 144 samples each, 9,600,000 samples give 66,666 packets,
    // and the last 96 samples, 6 ms, are left out.
    const size_t packets = left.size() / kPacket;
    // Feeding 1000 pairs and then draining them keeps the queues short; otherwise the whole ten
    // minutes would be copied into memory first.
    for (size_t p = 0; p < packets; p += 1000) {
        for (size_t i = p; i < std::min(packets, p + 1000); ++i) {
            // The 288 bytes must equal kPacket samples, or neighbouring packets would overlap or
            // leave gaps. Microphone and speaker packets go in together because the writer takes
            // them in pairs.
            s.m_micByteCache.enqueue(QByteArray(reinterpret_cast<const char *>(&left[i * kPacket]), 288));
            s.m_spkByteCache.enqueue(QByteArray(reinterpret_cast<const char *>(&right[i * kPacket]), 288));
        }
        while (writer.writeOnePair()) {
        }
    }
    // The shared state lets go of the store before it is deleted, so it is not left with a pointer
    // to freed memory. Closing comes before the final clock reading and so counts as encoding
    // work.
    s.store = nullptr;
    store->destory();
    delete store;
    return cpuSelf() - t0;
}

// The high-water mark of this process image; getrusage would also count the parent's peak,
// which a spawned child inherits across exec.
double peakRssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The line holds a label, blanks, a number and a unit; after the 6 characters of the label are
    // cut, the first word is the number. A result of -1 means it could not be read.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble();
    return -1;
}

// The whole pipeline (dispatcher, mixer, writer, store) driven by a simulated clock for
// `minutes`, optionally after a resume gap of `gapMinutes`; prints peak memory when asked.
int pipelineRun(int minutes, int gapMinutes, const QString &out, bool printPeaks)
{
    AudioRecordState &s = AudioRecordState::instance();
    qint64 now = 1700000000000;
    // The clock reads the local variable by reference, so adding to now below is what moves time.
    // Ten minutes of recording pass as fast as the machine can process them.
    s.setClock([&now] { return now; });
    s.setToken(QStringLiteral("bench"));
    auto *store = new AVFileStoreMP3(out);
    if (!store->init())
        return 1;
    s.store = store;
    AudioDataDispatcher dispatcher;
    AudioMp3 mixer;
    AudioMp3Run writer;
    mixer.startClock(now);
    if (gapMinutes > 0) {
        // Converts the gap into packets: 59 minutes are 3,540,000 ms, or 393,333 packets of 9 ms.
        // They are queued at once, before any live audio.
        dispatcher.fillNullAudioDataNum(qint64(gapMinutes) * 60000 / AudioRecordState::kPacketMs);
        if (printPeaks)
            std::printf("%.0f\n", peakRssKiB()); // right after the fill: the queue at its longest
    }
    const qint64 end = now + qint64(minutes) * 60000;
    qint64 nextFrame = now;
    long sample = 0;
    // Time advances in 9 ms packets while audio arrives in 10 ms frames. The inner loop delivers
    // the frames that are due: at 0 ms one, at 9 ms none, at 18 ms the one from 10 ms. Over 90 ms
    // that makes 10 ticks and 9 frames per side.
    while (now < end) {
        while (nextFrame <= now) {
            for (int side = 0; side < 2; ++side) {
                AVFrame *f = av_frame_alloc();
                // 160 samples are 10 ms at 16 kHz. Sample count, format and channel layout must be
                // set before av_frame_get_buffer, which works out the buffer size from them.
                f->nb_samples = 160;
                f->sample_rate = kRate;
                f->format = AV_SAMPLE_FMT_S16;
                av_channel_layout_default(&f->ch_layout, 1);
                av_frame_get_buffer(f, 0);
                // The signal is made once: its cost is not the pipeline's.
                static const std::vector<int16_t> loop[2] = {makeLoop(0), makeLoop(1)};
                // The position advances by 160 and the loop holds 160,000 samples, so the last
                // copy starts at 159,840 and ends exactly at the end of the vector.
                std::memcpy(f->data[0], &loop[side][size_t(sample) % loop[side].size()], 160 * 2);
                auto frame = QSharedPointer<AVFrameWrapper>::create(f);
                if (side == 0)
                    dispatcher.acceptMicData(frame);
                else
                    dispatcher.acceptSpeakerData(frame);
            }
            // Advances after both sides have been served, so microphone and speaker frames of one
            // step come from the same position.
            sample += 160;
            nextFrame += 10;
        }
        mixer.tick(now);
        // The writer keeps up in bursts, as its 20 ms sleep makes it do.
        if ((now / 9) % 4 == 0)
            while (writer.writeOnePair()) {
            }
        // Each step raises now / 9 by one, so the writer above drains on every fourth tick and
        // about 36 ms of audio can gather in between.
        now += AudioRecordState::kPacketMs;
    }
    // Packets from the ticks since the last burst are still queued and must be written before the
    // store is closed.
    while (writer.writeOnePair()) {
    }
    s.store = nullptr;
    store->destory();
    delete store;
    s.setToken(QString());
    if (printPeaks)
        std::printf("%.0f\n", peakRssKiB());
    return 0;
}

// Runs this program in memory mode and returns the figures it printed.
std::vector<double> childPeaks(const char *self, int minutes, int gapMinutes, const QString &out)
{
    // A process of its own is needed because a peak never falls again, and the parent alone holds
    // about 77 MB of samples by then. The child's figures come back through this file.
    const QString capture = out + QStringLiteral(".txt");
    const std::string cmd = std::string(self);
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, capture.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Error output is dropped, so log lines there reach neither the terminal nor the figures.
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // These strings own the text that argv points to and must live until the spawn. Their order,
    // minutes, gap and output path, is the one main expects after --memory.
    std::string m = std::to_string(minutes), g = std::to_string(gapMinutes), o = out.toStdString();
    char *argv[] = {const_cast<char *>(cmd.c_str()), const_cast<char *>("--memory"), m.data(), g.data(), o.data(),
                    nullptr};
    std::vector<double> peaks;
    if (posix_spawn(&pid, cmd.c_str(), &fa, nullptr, argv, environ) == 0) {
        int status = 0;
        // The child must have ended before the file is read, or figures could be missing. The file
        // holds one number per line: two for a run with a gap, otherwise one. An empty result
        // tells the caller that the run failed.
        waitpid(pid, &status, 0);
        QFile f(capture);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    peaks.push_back(line.trimmed().toDouble());
    }
    posix_spawn_file_actions_destroy(&fa);
    return peaks;
}
} // namespace

int main(int argc, char **argv)
{
    // Set before the application object, and inherited by the memory children, so debug output of
    // the default category does not weigh on the figures.
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    QCoreApplication app(argc, argv);
    // The memory children end here, before the large sample buffers below are built, which would
    // otherwise dominate their peak.
    if (argc == 5 && std::strcmp(argv[1], "--memory") == 0)
        return pipelineRun(std::atoi(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]), true);

    QTemporaryDir dir;
    const long n = long(kRate) * kSeconds;
    std::vector<int16_t> left(n), right(n), interleaved(2 * n);
    for (long i = 0; i < n; ++i) {
        left[i] = sampleAt(i, 0);
        right[i] = sampleAt(i, 1);
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    const QString wav = dir.filePath(QStringLiteral("in.wav"));
    const QString pcm = dir.filePath(QStringLiteral("in.pcm"));
    writeWav(wav, interleaved);
    {
        // The block closes the file, so all samples are on disk before ffmpeg reads them.
        QFile f(pcm);
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char *>(interleaved.data()), qint64(interleaved.size()) * 2);
    }

    // No ReplayGain analysis: our encoder does none either, so both do the same work.
    const std::vector<std::string> lame = {"lame", "--quiet", "--noreplaygain", "--cbr", "-b", "32", "--resample", "16", "-m", "j",
                                           wav.toStdString(), dir.filePath(QStringLiteral("lame.mp3")).toStdString()};
    // Raw PCM has no header, so format, rate and channels are named ahead of the input. -y lets
    // later rounds overwrite the output, and -nostdin keeps ffmpeg from waiting on the terminal.
    const std::vector<std::string> ffmpeg = {
        "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac", "2",
        "-i", pcm.toStdString(), "-c:a", "libmp3lame", "-b:a", "32k", "-f", "mp3",
        dir.filePath(QStringLiteral("ffmpeg.mp3")).toStdString()};

    // Interleaved repetitions, the order turning each time; the median of each.
    const int reps = 5;
    std::vector<double> oursAll, pipelineAll, lameAll, ffmpegAll;
    for (int r = 0; r < reps; ++r) {
        for (int k = 0; k < 4; ++k) {
            // Round 0 runs store, pipeline, lame, ffmpeg; round 1 starts with the pipeline and
            // ends with the store. A slow spell of the machine thus does not always hit the same
            // candidate.
            switch ((k + r) % 4) {
            case 0:
                oursAll.push_back(encodeOurs(left, right, dir.filePath(QStringLiteral("ours.mp3"))));
                break;
            case 1: {
                QFile::remove(dir.filePath(QStringLiteral("pipeline.mp3")));
                const double p0 = cpuSelf();
                // Ten simulated minutes match the length the other candidates encode. Peaks are
                // not printed, because the figures of this process would say nothing about the
                // pipeline alone.
                pipelineRun(kSeconds / 60, 0, dir.filePath(QStringLiteral("pipeline.mp3")), false);
                pipelineAll.push_back(cpuSelf() - p0);
                break;
            }
            case 2:
            case 3: {
                const bool isLame = (k + r) % 4 == 2;
                const double c0 = cpuChildren();
                // A failing program stops the benchmark, since the time of a partial encode would
                // distort its median.
                if (run(isLame ? lame : ffmpeg) != 0) {
                    std::fprintf(stderr, "%s failed\n", isLame ? "lame" : "ffmpeg");
                    return 1;
                }
                (isLame ? lameAll : ffmpegAll).push_back(cpuChildren() - c0);
                break;
            }
            }
        }
    }
    using kvr::bench::medianOf;
    const double ours = medianOf(oursAll), pipeline = medianOf(pipelineAll), lameCpu = medianOf(lameAll),
                 ffmpegCpu = medianOf(ffmpegAll);
    // Each round replaces the files, so these are the sizes of the last one. They show whether the
    // encoders really produced comparable amounts.
    auto size = [&](const char *name) { return QFile(dir.filePath(QString::fromLatin1(name))).size(); };
    std::printf("record encode, %d s of 16 kHz stereo PCM at 32 kbit/s (medians of %d interleaved rounds; load "
                "average %s)\n",
                kSeconds, reps, kvr::bench::loadAverage().c_str());
    std::printf("  cpu seconds: store %.3f, whole pipeline %.3f, lame %.3f, ffmpeg %.3f\n", ours, pipeline, lameCpu,
                ffmpegCpu);
    std::printf("  output bytes: ours %lld, lame %lld, ffmpeg %lld\n", size("ours.mp3"), size("lame.mp3"),
                size("ffmpeg.mp3"));
    // A ratio below 1 means less CPU time than the reference; 1.32 s for the pipeline against 1.20
    // s for lame would be 1.100, just on the goal.
    std::printf("  ratio store/lame: %.3f\n", ours / lameCpu);
    std::printf("  ratio whole pipeline/lame: %.3f (goal <= 1.1)\n", pipeline / lameCpu);
    std::printf("  ratio ours/ffmpeg: %.3f\n", ours / ffmpegCpu);

    const auto p10 = childPeaks(argv[0], 10, 0, dir.filePath(QStringLiteral("m10.mp3")));
    const auto p60 = childPeaks(argv[0], 60, 0, dir.filePath(QStringLiteral("m60.mp3")));
    const auto gap = childPeaks(argv[0], 1, 59, dir.filePath(QStringLiteral("gap.mp3")));
    // The gap run must deliver two figures, the peak right after the fill and the one at the end;
    // with one alone, front and back would be the same number.
    if (p10.empty() || p60.empty() || gap.size() < 2) {
        std::fprintf(stderr, "memory runs failed\n");
        return 1;
    }
    std::printf("record pipeline peak resident memory (simulated clock)\n");
    std::printf("  10 min lesson: %.0f KiB\n", p10.back());
    std::printf("  60 min lesson: %.0f KiB\n", p60.back());
    // A peak of 30720 KiB after 10 minutes and 31744 KiB after 60 would print as +1.00 MiB. Memory
    // that grew with the length of the lesson would show up here.
    std::printf("  growth from 10 to 60 min: %+.2f MiB (flat when near 0)\n", (p60.back() - p10.back()) / 1024.0);
    std::printf("  59 min resume gap queued: %.0f KiB; after encoding it and 1 min more: %.0f KiB\n", gap.front(),
                gap.back());
    std::printf("  ratio gap/10 min lesson: %.3f\n", gap.back() / p10.back());
    kvr::bench::printLoad("end");
    return 0;
}
