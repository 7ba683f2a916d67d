/*
 * Runs the recorder end to end through its process-wide controller. A case starts a lesson, waits
 * until the shared record state says the file is open, sends sound at real pace, then stops the
 * lesson or shuts the recorder down. It then judges the outcome from the decoded MP3, the ledger
 * table, the application log or the controller's result signal. An empty token in the record state
 * stands for a closed lesson, so cases wait for it before they decode a stopped recording. The
 * same controller serves one case after another, so each case ends with shutdown() and the next
 * starts it again.
 */
#include <atomic>
#include <cmath>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "AVAudioConvert.h"
#include "AudioConvert.h"
#include "AudioDataDispatcher.h"
#include "AudioDataDispatcherController.h"
#include "AudioRecordState.h"
#include "KVRRecordSQLite.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"

using namespace rectest;

namespace {
// Sends 10 ms frames as a kit does, a microphone tone and a speaker tone, at real pace.
void feed(double seconds, long startFrame = 0)
{
    // Each deadline is counted from this one start time, so the time spent building and sending a
    // frame does not add up: frame 300 is due 3000 ms after the start however long the earlier
    // ones took.
    const auto t0 = std::chrono::steady_clock::now();
    const long frames = long(seconds * 100);
    for (long i = 0; i < frames; ++i) {
        // 160 samples are 10 ms at 16 kHz. The sample index carries the phase from one frame to
        // the next; a tone restarted in each frame would click and spread its power over other
        // frequencies.
        const long at = (startFrame + i) * 160;
        AudioDataDispatcherController::SendMicData(pcmFrame(sine(440, 160, at)));
        AudioDataDispatcherController::SendSpeakerData(pcmFrame(sine(1000, 160, at)));
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (i + 1)));
    }
}

// Compares powers inside one channel, so the result does not depend on the encoder's loudness.
// Swapped sides or a mix of both in one channel fail the factor of 20. The range is in samples per
// channel.
void expectTonesApart(const Decoded &d, size_t from, size_t to)
{
    EXPECT_GT(tonePower(d.left, 440, 16000, from, to), 20 * tonePower(d.left, 1000, 16000, from, to));
    EXPECT_GT(tonePower(d.right, 1000, 16000, from, to), 20 * tonePower(d.right, 440, 16000, from, to));
}

// Looks up the ledger's connection by name, so the ledger must already be open in this process. A
// failed query gives -1, which cannot be mistaken for an empty table.
int ledgerRows(const QString &token)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("kelvorinRecordSql.db")));
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM RecordStatus WHERE Token = ?"));
    q.addBindValue(token);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

const AudioRecordState &state() { return AudioRecordState::instance(); }
} // namespace

TEST(AudioDataDispatcherController, RecordsEachSideOnItsOwnChannel)
{
    auto *recorder = AudioDataDispatcherController::getInstance();
    const QString path = AudioDataDispatcher::recordFilePath(QStringLiteral("lesson1"), QStringLiteral("u1"));
    recorder->startRecord(QStringLiteral("lesson1"), QStringLiteral("u1"), QStringLiteral("student"));
    ASSERT_TRUE(kvr::test::waitFor([] { return state().fileOpen.load(); }, 30000));
    QElapsedTimer wall; // the packet clock starts when the file opens
    wall.start();
    feed(3.0);
    recorder->stopRecord();
    // The two readings bracket the length of the file: taken before and after the closing, they
    // allow for the time the recorder needs to finish. With a stop at 3.0 s and the close seen at
    // 3.4 s, lengths between 1.8 s and 3.7 s pass.
    const double untilStop = wall.elapsed() / 1000.0;
    ASSERT_TRUE(kvr::test::waitFor([] { return state().token().isEmpty(); }, 60000));
    const double untilClosed = wall.elapsed() / 1000.0;

    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.channels, 2);
    // About the wall time: a check at least once a second keeps the packets on the clock.
    EXPECT_GT(d.seconds(), untilStop - 1.2);
    EXPECT_LT(d.seconds(), untilClosed + 0.3);
    // Only the middle half is judged, about samples 12000 to 36000 of a 3 s recording, so silence
    // or encoder edges at either end do not weigh in.
    expectTonesApart(d, d.left.size() / 4, d.left.size() * 3 / 4);
    EXPECT_EQ(ledgerRows(QStringLiteral("lesson1")), 1);
    recorder->shutdown();
}

// The first part of the lesson is recorded by a child process that is killed, the second by this
// process under the same token and user, and therefore at the same path.
TEST(AudioDataDispatcherController, KilledLessonResumesInTheSameFile)
{
    const QString token = QStringLiteral("crash-lesson");
    const QString user = QStringLiteral("u7");
    const QString path = AudioDataDispatcher::recordFilePath(token, user);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(RECORD_CHILD), {token, user});
    ASSERT_TRUE(child.waitForStarted(60000));
    // Mid-lesson: a second of sound is in the file.
    ASSERT_TRUE(kvr::test::waitFor([&] { return QFile(path).size() > 4000; }, 60000));
    // The condition is never true, so this is a plain pause of 1.5 s and its result is ignored.
    kvr::test::waitFor([] { return false; }, 1500);  // more sound than one write block
    // A kill gives the child no chance to flush or close, so only what it had already written can
    // be in the file. The snapshot is read after the process has ended, when nothing can append to
    // it any more.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray before = kvr::test::readFile(path);
    ASSERT_FALSE(before.isEmpty());
    {
        // A killed lesson loses at most its last second: the file holds the sound up to about
        // the last stop time the ledger saw.
        ASSERT_TRUE(KVRRecordSQLite::getInstance());
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("kelvorinRecordSql.db")));
        q.prepare(QStringLiteral("SELECT RecordStartTime, RecordStopTime FROM RecordStatus WHERE Token = ?"));
        q.addBindValue(token);
        ASSERT_TRUE(q.exec() && q.next());
        // The ledger keeps milliseconds: a start at 1000 and a stop at 4500 make 3.5 s, and the
        // file must then decode to more than 2.5 s.
        const double recorded = (q.value(1).toLongLong() - q.value(0).toLongLong()) / 1000.0;
        const Decoded kept = decodeMp3(path);
        ASSERT_TRUE(kept.ok);
        // Without this lower limit, a ledger whose stop time was hardly updated would let the next
        // check pass with almost no sound in the file.
        EXPECT_GT(recorded, 2.0);
        EXPECT_GT(kept.seconds(), recorded - 1.0) << "recorded " << recorded << " s";
    }

    auto *recorder = AudioDataDispatcherController::getInstance();
    recorder->startRecord(token, user, QStringLiteral("student"));
    ASSERT_TRUE(kvr::test::waitFor([] { return state().fileOpen.load(); }, 30000));
    feed(1.5);
    // Quitting the application closes the lesson with everything queued written.
    recorder->shutdown();
    // There is no wait here: shutdown() has to return only after the lesson is closed, even though
    // stopRecord() was not called.
    EXPECT_TRUE(state().token().isEmpty());

    const QByteArray after = kvr::test::readFile(path);
    // Resuming must append. If the file were opened anew or its end rewritten, the bytes saved
    // before the kill would no longer be its beginning.
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_GT(after.size(), before.size() + 4000);
    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    EXPECT_GT(d.seconds(), 1.0 + 1.0);
    // The range is the whole file, so it takes in both parts and the place where they join.
    expectTonesApart(d, 0, d.left.size());
    EXPECT_EQ(ledgerRows(token), 1);
    EXPECT_TRUE(KVRRecordSQLite::getInstance()->getTokenIsNotEmpty(token, user));
}

TEST(AudioDataDispatcherController, SameLessonStartsAgainRightAfterStop)
{
    const QString log = registerAppLog();
    auto *recorder = AudioDataDispatcherController::getInstance();
    const QString token = QStringLiteral("again");
    recorder->startRecord(token, QStringLiteral("u1"), QStringLiteral("student"));
    ASSERT_TRUE(kvr::test::waitFor([] { return state().fileOpen.load(); }, 30000));
    // The page stops and restarts the lesson while the file is still closing.
    recorder->stopRecord();
    recorder->startRecord(token, QStringLiteral("u1"), QStringLiteral("student"));
    // Each opening of the file writes one such line, so two lines show that the second start was
    // carried out and not swallowed by the close still under way.
    EXPECT_TRUE(kvr::test::waitFor(
        [&] { return logLines(log, QStringLiteral("音频录制: 打开mp3文件")).size() == 2; }, 30000));
    // The late end of the first run must not clear the token or the open flag that now belong to
    // the second.
    EXPECT_EQ(state().token(), token);
    EXPECT_TRUE(state().fileOpen.load());
    recorder->shutdown();
    EXPECT_TRUE(state().token().isEmpty());
    EXPECT_EQ(ledgerRows(token), 1);
}

namespace {
struct Result
{
    QString oper, token;
    bool accepted;
    QString reason;
};

// Collects the recorder's answers, delivered on this (the main) thread.
struct Results
{
    QList<Result> list;
    QMetaObject::Connection c;
    explicit Results(AudioDataDispatcherController *r)
    {
        c = QObject::connect(r, &AudioDataDispatcherController::sgRecordResult,
                             [this](QString o, QString t, bool a, QString why) { list.append({o, t, a, why}); });
    }
    // The controller lives on after the case while the lambda holds this object, so a later answer
    // would otherwise be appended to a destroyed list.
    ~Results() { QObject::disconnect(c); }
    bool waitCount(int n) { return kvr::test::waitFor([&] { return list.size() >= n; }, 30000); }
};
} // namespace

TEST(AudioDataDispatcherController, AnswersWhetherItTookStartAndStop)
{
    auto *recorder = AudioDataDispatcherController::getInstance();
    Results results(recorder);
    // A file that cannot be opened: a folder stands where it would go.
    ASSERT_TRUE(QDir().mkpath(AudioDataDispatcher::recordFilePath(QStringLiteral("blocked"), QStringLiteral("u1"))));
    // The rows run in order on one recorder and build on each other: the last stop is accepted
    // only because the good start came before. The refused token is a lone surrogate, half of a
    // UTF-16 pair and no valid text by itself.
    const struct
    {
        const char *what;
        std::function<void()> call;
        const char *oper;
        bool accepted;
    } steps[] = {
        {"stop with nothing recorded", [&] { recorder->stopRecord(); }, "stop", false},
        {"refused token", [&] { recorder->startRecord(QString(QChar(0xD800)), "u1", "student"); }, "start", false},
        {"no user signed in", [&] { recorder->startRecord("lesson-x", "", "student"); }, "start", false},
        {"nobody (0)", [&] { recorder->startRecord("lesson-x", "0", "student"); }, "start", false},
        {"file cannot be opened", [&] { recorder->startRecord("blocked", "u1", "student"); }, "start", false},
        {"a good start", [&] { recorder->startRecord("lesson-ok", "u1", "student"); }, "start", true},
        {"the same lesson again", [&] { recorder->startRecord("lesson-ok", "u1", "student"); }, "start", true},
        {"its stop", [&] { recorder->stopRecord(); }, "stop", true},
    };
    int n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.call();
        // Waiting for one more answer after each call makes last() the answer to this very step.
        ASSERT_TRUE(results.waitCount(++n));
        const Result &r = results.list.last();
        EXPECT_EQ(r.oper, QLatin1String(step.oper));
        EXPECT_EQ(r.accepted, step.accepted);
        // A reason must be given exactly when the request was refused.
        EXPECT_EQ(r.reason.isEmpty(), step.accepted) << r.reason.toStdString();
    }
    ASSERT_TRUE(kvr::test::waitFor([] { return state().token().isEmpty(); }, 30000));
    recorder->shutdown();
}

TEST(AudioDataDispatcherController, FailedOpenEndsOnlyItsOwnLesson)
{
    auto *recorder = AudioDataDispatcherController::getInstance();
    Results results(recorder);
    ASSERT_TRUE(QDir().mkpath(AudioDataDispatcher::recordFilePath(QStringLiteral("blocked"), QStringLiteral("u1"))));
    // The next lesson is asked for before the mixer has reported the failed open.
    recorder->startRecord(QStringLiteral("blocked"), QStringLiteral("u1"), QStringLiteral("student"));
    recorder->startRecord(QStringLiteral("next"), QStringLiteral("u1"), QStringLiteral("student"));
    // Answers are expected in the order of the calls, although the failed open is found out later
    // than the call itself.
    ASSERT_TRUE(results.waitCount(2));
    EXPECT_FALSE(results.list[0].accepted);
    EXPECT_EQ(results.list[0].token, "blocked");
    EXPECT_TRUE(results.list[1].accepted);
    EXPECT_EQ(results.list[1].token, "next");
    // The failed lesson's stop came before this one: the next lesson must still be running.
    recorder->stopRecord();
    ASSERT_TRUE(results.waitCount(3));
    EXPECT_EQ(results.list[2].oper, "stop");
    EXPECT_TRUE(results.list[2].accepted) << results.list[2].reason.toStdString();
    recorder->shutdown();
}

TEST(AudioDataDispatcherController, LongProviderChunksAreRecordedWhole)
{
    // A kit that delivers 500 ms of 48 kHz stereo at a time, converted as every provider does.
    AudioConvert convert;
    AVAudioConvert *converter = nullptr;
    auto *recorder = AudioDataDispatcherController::getInstance();
    const QString path = AudioDataDispatcher::recordFilePath(QStringLiteral("long-chunks"), QStringLiteral("u1"));
    recorder->startRecord(QStringLiteral("long-chunks"), QStringLiteral("u1"), QStringLiteral("student"));
    ASSERT_TRUE(kvr::test::waitFor([] { return state().fileOpen.load(); }, 30000));
    const auto t0 = std::chrono::steady_clock::now();
    for (int chunk = 0; chunk < 6; ++chunk) {
        std::vector<int16_t> stereo(24000 * 2);
        // The sample index runs on over the chunks, so chunk 1 starts at sample 24000 and the tone
        // has no jump every half second.
        for (int i = 0; i < 24000; ++i)
            stereo[2 * i] = stereo[2 * i + 1] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(chunk * 24000 + i) / 48000));
        KVRFrame pcm{};
        pcm.sampleRate = 48000;
        pcm.channels = 2;
        pcm.samplesPerChannel = 24000;
        // Length in bytes: 24000 samples for two channels at 2 bytes each make 96000.
        pcm.dataLength = int(stereo.size() * 2);
        pcm.data = reinterpret_cast<uint8_t *>(stereo.data());
        AVFrame *frame = convert.createFrame(&converter, &pcm);
        ASSERT_NE(frame, nullptr);
        EXPECT_GT(frame->nb_samples, 2048); // longer than one frame the dispatcher takes
        AudioDataDispatcherController::SendMicData(QSharedPointer<AVFrameWrapper>::create(frame));
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(500 * (chunk + 1)));
    }
    recorder->stopRecord();
    ASSERT_TRUE(kvr::test::waitFor([] { return state().token().isEmpty(); }, 60000));
    delete converter;

    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    const size_t from = d.left.size() / 4, to = d.left.size() * 3 / 4;
    // The microphone's tone is there, not silence in its place.
    EXPECT_GT(tonePower(d.left, 440, 16000, from, to), 20 * tonePower(d.right, 440, 16000, from, to));
    // The comparison with the right channel, where no sound was sent, could also pass with both
    // sides nearly silent, so the tone needs a minimum power as well.
    EXPECT_GT(tonePower(d.left, 440, 16000, from, to), 1e-3);
    recorder->shutdown();
}
