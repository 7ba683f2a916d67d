/*
 * Follows recorded sound through its stages: the dispatcher checks incoming frames and appends
 * their bytes to a microphone and a speaker cache, the mixer cuts these into 288-byte packets on 9
 * ms ticks, and the writer takes one packet from each queue per pair. The stages meet in the
 * AudioRecordState singleton, so the tests fill and read its caches, queues and counters directly
 * and reset it around their use. Time comes in as tick arguments or through an injected clock.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "AVFileStoreMP3.h"
#include "AudioDataDispatcher.h"
#include "AudioMp3.h"
#include "AudioMp3Run.h"
#include "AudioRecordState.h"
#include "KVRRecordSQLite.h"
#include "RecordTestUtil.h"
#include "TestEnv.h"

using namespace rectest;

namespace {
using S = AudioRecordState;

QByteArray bytes(int n, char v) { return QByteArray(n, v); }

// Resets the shared state on entry and on exit, so an assertion that ends a test early can't leak
// queues or a token into the next one.
struct Fresh
{
    S &s = S::instance();
    Fresh()
    {
        s.reset();
        s.setToken(QString());
    }
    ~Fresh()
    {
        s.reset();
        s.setToken(QString());
        // Drops the injected clock, so a fixed time doesn't outlast the test that set it.
        s.setClock({});
    }
    int micQueued() { return s.m_micByteCache.size(); }
    int spkQueued() { return s.m_spkByteCache.size(); }
};
} // namespace

// The mixer's 9 ms step, driven with an injected clock.
TEST(AudioMp3, PacketCutterTable)
{
    const QByteArray silent = S::silentPacket();
    // 288 bytes are 9 ms at 16 kHz: 144 samples of two bytes. An empty side gets a silent packet
    // at once, while a partial one waits for more bytes, so in the 59-tick case the microphone
    // count stays 0 as the speaker reaches 59. On the 60th tick the 100 bytes are padded with 188
    // zeros.
    const struct Case
    {
        const char *name;
        QByteArray mic;       // cache contents before the ticks
        QByteArray spk;
        // A high start places a case in the middle of a recording. With 100 counted and one added
        // by the tick, 1004 / 9 = 111 are expected, so 10 are missing. The speaker's 113 are
        // already ahead and get no fill.
        qint64 micPackets;    // counters before the ticks
        qint64 spkPackets;
        int ticks;            // ticks, 9 ms apart, the last at `lastNow`
        qint64 lastNow;       // ms since the clock started
        int micQueued;        // packets queued after
        int spkQueued;
        qint64 micCount;
        qint64 spkCount;
        QList<QByteArray> micHead; // the first queued microphone packets
    } cases[] = {
        {"empty side gets silence, full side its bytes", {}, bytes(288 * 3, 'a'), 0, 0, 3, 27, 3, 3, 3, 3,
         {silent, silent, silent}},
        {"incomplete packet waits 59 ticks", bytes(100, 'b'), {}, 0, 0, 59, 59 * 9, 0, 59, 0, 59, {}},
        {"60th tick pads it", bytes(100, 'b'), {}, 0, 0, 60, 60 * 9, 1, 60, 1, 60,
         {bytes(100, 'b') + bytes(188, 0)}},
        // 101 packets at 1004 ms: 95 ms behind -> 10 more, cut from the cache first.
        {"catch-up takes cache then silence", bytes(288 * 3 + 100, 'c'), {}, 100, 112, 1, 1004, 11, 1, 111, 113,
         {bytes(288, 'c'), bytes(288, 'c'), bytes(288, 'c'), bytes(100, 'c') + bytes(188, 0), silent}},
        // The 3003rd packet triggers the check even within the first second.
        {"check by count", {}, {}, 3002, 3002, 1, 500, 1, 1, 3003, 3003, {silent}},
        {"on time needs no fill", {}, {}, 110, 110, 1, 1000, 1, 1, 111, 111, {silent}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh f;
        AudioMp3 mixer;
        mixer.startClock(0);
        f.s.m_micCache = c.mic;
        f.s.m_spkCache = c.spk;
        f.s.micPackets = c.micPackets;
        f.s.spkPackets = c.spkPackets;
        // Counts back from lastNow so that the final tick falls on it: with 59 ticks and 531 ms
        // the first is at 531 - 58 * 9 = 9.
        for (int i = 0; i < c.ticks; ++i)
            mixer.tick(c.lastNow - qint64(c.ticks - 1 - i) * 9);
        EXPECT_EQ(f.micQueued(), c.micQueued);
        EXPECT_EQ(f.spkQueued(), c.spkQueued);
        EXPECT_EQ(f.s.micPackets, c.micCount);
        EXPECT_EQ(f.s.spkPackets, c.spkCount);
        // The second bound keeps at() inside a queue that came out shorter than expected, which
        // the count check above has already reported.
        for (int i = 0; i < c.micHead.size() && i < f.micQueued(); ++i)
            EXPECT_EQ(f.s.m_micByteCache.at(i), c.micHead.at(i)) << "packet " << i;
        for (const QByteArray &p : f.s.m_micByteCache)
            EXPECT_EQ(p.size(), S::kPacketBytes);
    }
}

TEST(AudioMp3, CatchUpEmptiesCachesAndSchedulesNextCheck)
{
    Fresh f;
    AudioMp3 mixer;
    mixer.startClock(0);
    // The tick takes one of these 20 packets and the check ten more; the other nine are thrown
    // away, and silence makes up the missing count.
    f.s.m_micCache = bytes(288 * 20, 'm'); // more than one check may take
    f.s.m_spkCache = bytes(50, 's');
    mixer.tick(2000); // 2 s late: both sides far behind
    EXPECT_TRUE(f.s.m_micCache.isEmpty());
    EXPECT_TRUE(f.s.m_spkCache.isEmpty());
    // 2000 / 9 is 222 whole packets, 11 with sound and 211 silent. The counters started at 0, so
    // they equal the queue lengths.
    EXPECT_EQ(f.s.micPackets, 2000 / 9);
    EXPECT_EQ(f.s.micPackets, f.micQueued());
    EXPECT_EQ(f.s.spkPackets, f.spkQueued());
    EXPECT_EQ(f.s.nextCheck, 3003);
    int withSound = 0;
    for (const QByteArray &p : f.s.m_micByteCache)
        withSound += p.startsWith('m');
    EXPECT_EQ(withSound, 1 + 10); // the tick's own packet and at most ten at the check
}

TEST(AudioMp3Run, PairsInQueueOrderAndLeavesTheSurplus)
{
    Fresh f;
    const QString path = kvr::test::home() + QStringLiteral("/pairs.mp3");
    auto *store = new AVFileStoreMP3(path);
    ASSERT_TRUE(store->init());
    f.s.store = store;
    for (char i = 0; i < 3; ++i)
        f.s.m_micByteCache.enqueue(bytes(288, char('A' + i)));
    // A different letter per packet makes the order visible: once a, b and c are used, d has to be
    // at the front.
    for (char i = 0; i < 5; ++i)
        f.s.m_spkByteCache.enqueue(bytes(288, char('a' + i)));
    AudioMp3Run writer;
    int pairs = 0;
    while (writer.writeOnePair())
        ++pairs;
    EXPECT_EQ(pairs, 3);
    EXPECT_EQ(f.micQueued(), 0);
    ASSERT_EQ(f.spkQueued(), 2);
    EXPECT_EQ(f.s.m_spkByteCache.at(0), bytes(288, 'd'));
    // The shared state must let go of the store before it is deleted, or it would keep a pointer
    // to freed memory.
    f.s.store = nullptr;
    store->destory();
    delete store;
    EXPECT_GT(QFile(path).size(), 0);
}

namespace {
// A dispatcher on the test thread with no mixer behind it: what startRecord decides shows in
// the ledger, the queues and the open requests.
struct DispatcherRig : Fresh
{
    // Built after the Fresh base has reset the state, and destroyed before that base resets it
    // again.
    AudioDataDispatcher d;
    int opens = 0;
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    static constexpr qint64 kNow = 1700000000000;
    DispatcherRig()
    {
        s.setClock([] { return kNow; });
        // Connected without a context object, the lambda runs directly inside the emit, so opens
        // is up to date once startRecord returns.
        QObject::connect(&d, &AudioDataDispatcher::sgMp3Open, [this](const QString &) { ++opens; });
    }
    void stop()
    {
        d.stopRecord();
        s.setToken(QString()); // what the mixer's close does
    }
};
} // namespace

TEST(AudioDataDispatcher, ResumeGapsFillSilence)
{
    // silent is the gap in whole 9 ms packets, put into both queues: 90000 / 9 = 10000, and
    // 3599999 / 9 = 399999 with the remainder dropped. From one hour on nothing is filled, nor
    // with a stop time of 0, without a row or without the file. Tokens differ because the cases
    // share one ledger.
    const struct
    {
        const char *token;
        bool fileExists;
        bool rowExists;
        qint64 stopAgo; // -1: stop time 0
        int silent;
    } cases[] = {
        {"gap90s", true, true, 90000, 10000},
        {"gapHourMinus", true, true, 3599999, 399999},
        {"gapHour", true, true, 3600000, 0},
        {"gapLonger", true, true, 7200000, 0},
        {"stopZero", true, true, -1, 0},
        {"noRow", true, false, 0, 0},
        {"newFile", false, true, 5000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token);
        DispatcherRig r;
        const QString token = QString::fromLatin1(c.token);
        const QString user = QStringLiteral("u1");
        const QString path = AudioDataDispatcher::recordFilePath(token, user);
        ASSERT_TRUE(path.endsWith(QStringLiteral("/record/") + token + QStringLiteral("_u1_mac.mp3")));
        if (c.fileExists)
            ASSERT_TRUE(kvr::test::writeFile(path, "old"));
        if (c.rowExists) {
            ASSERT_TRUE(r.db->add(token, user, QStringLiteral("student")));
            KVRRecordSQLite::SendMsg m;
            m.RecordStopTime = c.stopAgo < 0 ? 0 : DispatcherRig::kNow - c.stopAgo;
            m.RecordUpload = QStringLiteral("https://x/y.mp3");
            ASSERT_TRUE(r.db->update(token, user, m));
        }
        r.d.startRecord(token, user, QStringLiteral("student"));
        EXPECT_EQ(r.opens, 1);
        EXPECT_EQ(r.s.token(), token);
        EXPECT_EQ(r.micQueued(), c.silent);
        EXPECT_EQ(r.spkQueued(), c.silent);
        // Exactly one row for the pair, marked not uploaded.
        EXPECT_TRUE(r.db->getTokenIsNotEmpty(token, user));
        // With the file gone but a row left, the old row moves to user 0. If it stayed under the
        // pair beside the new one, the lookup above would fail.
        if (!c.fileExists && c.rowExists)
            EXPECT_TRUE(r.db->getTokenIsNotEmpty(token, QStringLiteral("0"))); // the old row retired

        // The same token again while recording changes nothing.
        r.d.startRecord(token, user, QStringLiteral("student"));
        EXPECT_EQ(r.opens, 1);
        EXPECT_EQ(r.micQueued(), c.silent);
        r.stop();
        // Stopped: the stop time is the last moment it ran.
        EXPECT_EQ(r.db->getRecordStopTime(token, user), DispatcherRig::kNow);
    }
}

TEST(AudioDataDispatcher, UnsafeNamesAreRefused)
{
    const QString log = registerAppLog();
    // Lone surrogates would both become "?" in a file name: two lessons, one file.
    const QString bad[] = {"", ".", "..", "a/b", "../x", "a\\b", "a'b", "a\"b", "a\nb", QStringLiteral("a\x01" "b"),
                           QString(QChar(0xD800)), QString(QChar(0xDBFF)), QStringLiteral("x") + QChar(0xDC00), "a.b",
                           "a b", "?", "*", QStringLiteral("课程"), QString(129, 'a')};
    DispatcherRig r;
    for (const QString &name : bad) {
        // Each name is tried as token and as user, so 19 names give 38 refusals, with one log line
        // apiece.
        r.d.startRecord(name, QStringLiteral("u1"), QStringLiteral("student"));
        r.d.startRecord(QStringLiteral("tok"), name, QStringLiteral("student"));
    }
    EXPECT_EQ(r.opens, 0);
    EXPECT_TRUE(r.s.token().isEmpty());
    EXPECT_EQ(logLines(log, QStringLiteral("拒绝录制")).size(), 2 * int(std::size(bad)));
    r.d.startRecord(QStringLiteral("ok-Token_1"), QStringLiteral("user-9_A"), QStringLiteral("student"));
    EXPECT_EQ(r.opens, 1);
    r.stop();
}

TEST(AudioDataDispatcher, TakesOnlyRecordableFrames)
{
    const QString log = registerAppLog();
    DispatcherRig r;
    // 160 samples are 10 ms at 16 kHz, or 320 bytes, so frames don't line up with 288-byte packets
    // and the caches have to bridge the difference.
    const std::vector<int16_t> tenMs = sine(440, 160, 0);
    r.d.acceptMicData(pcmFrame(tenMs)); // nothing recorded yet: dropped silently
    EXPECT_TRUE(r.s.m_micCache.isEmpty());
    r.d.startRecord(QStringLiteral("frames"), QStringLiteral("u1"), QStringLiteral("student"));

    std::vector<int16_t> stereo(320, 1);
    const struct
    {
        const char *kind;
        QSharedPointer<AVFrameWrapper> frame;
    } bad[] = {
        {"rate", pcmFrame(tenMs, 48000)},
        {"channels", pcmFrame(stereo, 16000, 2)},
        {"format", pcmFrame(tenMs, 16000, 1, 3 /* AV_SAMPLE_FMT_FLT */)},
        {"size", pcmFrame(std::vector<int16_t>(4000, 1))},
    };
    // Four kinds on two sides in three rounds are 24 refused frames, yet the log must gain four
    // lines, one per kind.
    for (int round = 0; round < 3; ++round) {
        for (const auto &b : bad) {
            r.d.acceptMicData(b.frame);
            r.d.acceptSpeakerData(b.frame);
        }
    }
    EXPECT_TRUE(r.s.m_micCache.isEmpty());
    EXPECT_TRUE(r.s.m_spkCache.isEmpty());
    EXPECT_EQ(logLines(log, QStringLiteral("丢弃无法录制的音频帧")).size(), int(std::size(bad)));

    r.d.acceptMicData(pcmFrame(tenMs));
    r.d.acceptSpeakerData(pcmFrame(tenMs));
    r.d.acceptSpeakerData(pcmFrame(tenMs));
    EXPECT_EQ(r.s.m_micCache.size(), 320);
    EXPECT_EQ(r.s.m_spkCache.size(), 640);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(tenMs.data()), 320), r.s.m_micCache);
    r.d.switchChannel(); // the old provider's leftovers never reach the new one
    EXPECT_TRUE(r.s.m_micCache.isEmpty());
    EXPECT_TRUE(r.s.m_spkCache.isEmpty());
    r.stop();
}
