/*
 * Exercises the recording ledger, a SQLite table whose rows are found by token and user, through
 * its public calls. A row starts with add, addIfAbsent or restartRow, changes through update with
 * the fields set in a message, and is then picked by the queries for due uploads and due
 * deletions. Those queries depend on age, so the tests either backdate a stop time or move an
 * injected clock instead of waiting. The last two tests go through the shared singleton and look
 * at its file and schema directly.
 */
#include <ctime>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "AVFileStoreMP3.h"
#include "KVRRecordSQLite.h"
#include "TestEnv.h"

namespace {
using Msg = KVRRecordSQLite::SendMsg;

// A ledger on a file in the test HOME with a clock the test moves.
struct Ledger
{
    // The clock has to be declared before db, as members are built in this order. The lambda reads
    // now through this, so a copied or moved Ledger would leave db reading the old object's clock.
    QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T10:00:00.000Z"), Qt::ISODateWithMs);
    KVRRecordSQLite db{kvr::test::home() + QStringLiteral("/ledger.db"), QStringLiteral("ledger-test"),
                       [this] { return now; }};
};

// Sorting both sides of a comparison keeps the tests independent of the order in which the ledger
// returns rows.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}
} // namespace

TEST(KVRRecordSQLite, RowLifecycleAndStopTimes)
{
    Ledger l;
    ASSERT_TRUE(l.db.isOpen());
    const qint64 addedAt = l.now.toMSecsSinceEpoch();
    ASSERT_TRUE(l.db.add(QStringLiteral("t1"), QStringLiteral("u1"), QStringLiteral("student")));
    EXPECT_TRUE(l.db.getTokenIsNotEmpty(QStringLiteral("t1"), QStringLiteral("u1")));
    EXPECT_FALSE(l.db.getTokenIsNotEmpty(QStringLiteral("t1"), QStringLiteral("u2")));
    // A new row already carries a stop time, the moment it was added. It isn't 0, the value
    // returned further down when there is no single matching row.
    EXPECT_EQ(l.db.getRecordStopTime(QStringLiteral("t1"), QStringLiteral("u1")), addedAt);
    EXPECT_EQ(l.db.getRole(QStringLiteral("t1"), QStringLiteral("u1")), QStringLiteral("student"));
    // The stored day is the local one: 10:00 UTC is already 2024-05-02 in a zone 14 hours ahead.
    EXPECT_EQ(l.db.getDate(QStringLiteral("t1"), QStringLiteral("u1")),
              l.now.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")));

    EXPECT_FALSE(l.db.update(QStringLiteral("t1"), QStringLiteral("u1"), Msg{})); // nothing set
    EXPECT_EQ(l.db.getRecordStopTime(QStringLiteral("t1"), QStringLiteral("u1")), addedAt);

    Msg stop;
    stop.RecordStopTime = addedAt + 5000;
    EXPECT_TRUE(l.db.update(QStringLiteral("t1"), QStringLiteral("u1"), stop));
    EXPECT_EQ(l.db.getRecordStopTime(QStringLiteral("t1"), QStringLiteral("u1")), addedAt + 5000);

    // UserID is part of the key and also a field that can change. After this update the row
    // answers to t1 and 0, the lookup for t1 and u1 finds nothing, and the role goes along
    // unchanged.
    Msg move;
    move.UserID = QStringLiteral("0");
    move.RecordUpload = QStringLiteral("https://x/y.mp3");
    EXPECT_TRUE(l.db.update(QStringLiteral("t1"), QStringLiteral("u1"), move)); // several fields at once
    EXPECT_FALSE(l.db.getTokenIsNotEmpty(QStringLiteral("t1"), QStringLiteral("u1")));
    EXPECT_EQ(l.db.getRole(QStringLiteral("t1"), QStringLiteral("0")), QStringLiteral("student"));

    // A duplicated pair makes every single-row operation fail; addIfAbsent never duplicates.
    bool existed = true;
    // existed starts as true, so the false expected below must have been written by the call.
    EXPECT_TRUE(l.db.addIfAbsent(QStringLiteral("t2"), QStringLiteral("u1"), QStringLiteral("teacher"), &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(l.db.addIfAbsent(QStringLiteral("t2"), QStringLiteral("u1"), QStringLiteral("teacher"), &existed));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(l.db.getTokenIsNotEmpty(QStringLiteral("t2"), QStringLiteral("u1")));
    // Plain add doesn't stop at an existing row, so the pair now has two. The lookup then reports
    // false although rows exist, the stop time reads as 0 and update refuses.
    ASSERT_TRUE(l.db.add(QStringLiteral("t2"), QStringLiteral("u1"), QStringLiteral("teacher")));
    EXPECT_FALSE(l.db.getTokenIsNotEmpty(QStringLiteral("t2"), QStringLiteral("u1")));
    EXPECT_EQ(l.db.getRecordStopTime(QStringLiteral("t2"), QStringLiteral("u1")), 0);
    EXPECT_FALSE(l.db.update(QStringLiteral("t2"), QStringLiteral("u1"), stop));
    // restartRow retires both and leaves exactly one fresh row.
    EXPECT_TRUE(l.db.restartRow(QStringLiteral("t2"), QStringLiteral("u1"), QStringLiteral("teacher")));
    EXPECT_TRUE(l.db.getTokenIsNotEmpty(QStringLiteral("t2"), QStringLiteral("u1")));
}

// Rows are backdated rather than the clock moved. The three-hour limit is exclusive: 3 * 3600 *
// 1000 = 10800000 ms isn't offered yet, 10801000 ms is. At five hours a row with an upload address
// is left out, and so is the row of u2, because the query asks for u1.
TEST(KVRRecordSQLite, UploadAfterThreeHoursOfQuiet)
{
    Ledger l;
    const qint64 base = l.now.toMSecsSinceEpoch();
    const struct
    {
        const char *token;
        const char *user;
        qint64 stoppedAgoMs;
        bool uploaded;
        bool offered;
    } rows[] = {
        {"fresh", "u1", 10 * 60 * 1000, false, false},
        {"almost", "u1", (2 * 60 + 59) * 60 * 1000, false, false},
        {"exactly", "u1", 3 * 3600 * 1000, false, false},
        {"due", "u1", 3 * 3600 * 1000 + 1000, false, true},
        {"uploaded", "u1", 5 * 3600 * 1000, true, false},
        {"otherUser", "u2", 5 * 3600 * 1000, false, false},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(l.db.add(QString::fromLatin1(r.token), QString::fromLatin1(r.user), QStringLiteral("student")));
        Msg m;
        m.RecordStopTime = base - r.stoppedAgoMs;
        // Left unset, RecordUpload stays as add wrote it, so the row still counts as not uploaded.
        if (r.uploaded)
            m.RecordUpload = QStringLiteral("https://x/a.mp3");
        ASSERT_TRUE(l.db.update(QString::fromLatin1(r.token), QString::fromLatin1(r.user), m));
    }
    QStringList expected;
    for (const auto &r : rows)
        if (r.offered)
            expected << QString::fromLatin1(r.token);
    EXPECT_EQ(sorted(l.db.getNeedUploadMp3(QStringLiteral("u1"))), sorted(expected));
}

TEST(KVRRecordSQLite, DeletionByLocalDate)
{
    // UTC+8 without DST: near midnight UTC and local dates differ, which shows which one counts.
    qputenv("TZ", "CST-8");
    // POSIX reverses the sign, so CST-8 is eight hours ahead of UTC. tzset makes the C library
    // read the changed variable before local times are computed.
    tzset();
    Ledger l;
    auto at = [](const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    // 2024-05-01 02:00 local (2024-04-30 UTC): stored date is the local one.
    l.now = at("2024-04-30T18:00:00Z");
    const struct
    {
        const char *token;
        bool uploaded;
        bool deleted;
    } rows[] = {{"up", true, false}, {"notUp", false, false}, {"gone", true, true}};
    for (const auto &r : rows) {
        ASSERT_TRUE(l.db.add(QString::fromLatin1(r.token), QStringLiteral("u1"), QStringLiteral("student")));
        Msg m;
        if (r.uploaded)
            m.RecordUpload = QStringLiteral("https://x/a.mp3");
        m.Del = r.deleted ? 1 : 0;
        // notUp has neither flag and gets no update, so it keeps the state that add gave it.
        if (r.uploaded || r.deleted)
            ASSERT_TRUE(l.db.update(QString::fromLatin1(r.token), QStringLiteral("u1"), m));
    }
    ASSERT_EQ(l.db.getDate(QStringLiteral("up"), QStringLiteral("u1")), QStringLiteral("2024-05-01"));

    // The stored day is 2024-05-01. An uploaded row isn't due on 05-02 but is on 05-04, three days
    // after. One that was not uploaded is held longer: it is missing on 05-30, after 29 days, and
    // due on 05-31, after 30. The row marked Del is in none of the lists.
    const struct
    {
        const char *now;
        QStringList due;
    } cases[] = {
        {"2024-05-02T15:59:00Z", {}},                        // local 05-02 23:59
        {"2024-05-03T16:00:00Z", {"up"}},                    // local 05-04 00:00, UTC still 05-03
        {"2024-05-30T15:59:00Z", {"up"}},                    // local 05-30
        {"2024-05-30T16:00:00Z", {"notUp", "up"}},           // local 05-31
    };
    for (const auto &c : cases) {
        l.now = at(c.now);
        EXPECT_EQ(sorted(l.db.getNeedDel(QStringLiteral("u1"))), sorted(c.due)) << c.now;
        EXPECT_TRUE(l.db.getNeedDel(QStringLiteral("u2")).isEmpty()) << c.now;
    }
}

TEST(KVRRecordSQLite, DeletionIsDueOnlyForTheUsersOwnUpload)
{
    // Two users recorded the same lesson; only A's copy was uploaded, 4 days ago.
    Ledger l;
    // Without a zone suffix Qt reads these as local time, so the gap is four calendar days in
    // whichever zone the process runs.
    auto at = [](const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); };
    l.now = at("2024-05-01T10:00:00");
    ASSERT_TRUE(l.db.add(QStringLiteral("lesson"), QStringLiteral("A"), QStringLiteral("student")));
    Msg uploaded;
    uploaded.RecordUpload = QStringLiteral("https://x/lesson_A_mac.mp3");
    ASSERT_TRUE(l.db.update(QStringLiteral("lesson"), QStringLiteral("A"), uploaded));
    l.now = at("2024-05-05T10:00:00");
    // B's row shares the token but is new and has no upload address. Matching due rows by token
    // alone would make B's copy due through A's upload.
    ASSERT_TRUE(l.db.add(QStringLiteral("lesson"), QStringLiteral("B"), QStringLiteral("student")));
    EXPECT_EQ(l.db.getNeedDel(QStringLiteral("A")), QStringList{QStringLiteral("lesson")});
    EXPECT_TRUE(l.db.getNeedDel(QStringLiteral("B")).isEmpty());
}

TEST(KVRRecordSQLite, HostileTextIsStoredAsText)
{
    Ledger l;
    const QString token = QStringLiteral("a'b\"c'); DROP TABLE RecordStatus;--");
    const QString user = QStringLiteral("u' OR '1'='1");
    ASSERT_TRUE(l.db.add(token, user, QStringLiteral("stu'dent")));
    ASSERT_TRUE(l.db.add(QStringLiteral("plain"), QStringLiteral("u2"), QStringLiteral("student")));
    EXPECT_TRUE(l.db.getTokenIsNotEmpty(token, user));
    EXPECT_FALSE(l.db.getTokenIsNotEmpty(QStringLiteral("plain"), user)); // no injected match
    EXPECT_EQ(l.db.getRole(token, user), QStringLiteral("stu'dent"));
    Msg m;
    // One millisecond after the epoch is far more than three hours before the clock, so the row is
    // due for upload and getNeedUploadMp3 has to return the token character for character.
    m.RecordStopTime = 1;
    EXPECT_TRUE(l.db.update(token, user, m));
    EXPECT_EQ(l.db.getNeedUploadMp3(user), QStringList{token});
    // The second row is still found, so the table outlived the statement text in the token.
    EXPECT_TRUE(l.db.getTokenIsNotEmpty(QStringLiteral("plain"), QStringLiteral("u2")));
}

TEST(KVRRecordSQLite, UnopenedDatabaseFailsEveryOperation)
{
    // SQLite creates a missing file but not missing folders, so this open fails.
    KVRRecordSQLite db(kvr::test::home() + QStringLiteral("/missing/dir/x.db"), QStringLiteral("bad"));
    EXPECT_FALSE(db.isOpen());
    EXPECT_FALSE(db.add(QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("r")));
    Msg m;
    // Del is set so that the false from update comes from the closed database and not from an
    // empty message, which is refused as well.
    m.Del = 1;
    EXPECT_FALSE(db.update(QStringLiteral("t"), QStringLiteral("u"), m));
    EXPECT_FALSE(db.getTokenIsNotEmpty(QStringLiteral("t"), QStringLiteral("u")));
    EXPECT_EQ(db.getRecordStopTime(QStringLiteral("t"), QStringLiteral("u")), 0);
    EXPECT_TRUE(db.getNeedDel(QStringLiteral("u")).isEmpty());
    EXPECT_TRUE(db.getNeedUploadMp3(QStringLiteral("u")).isEmpty());
}

TEST(KVRRecordSQLite, SingletonUsesTheDatabaseFolderAndExactSchema)
{
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(KVRRecordSQLite::getInstance(), db);
    ASSERT_TRUE(db->isOpen());
    // The singleton's connection is registered with Qt under this name, which lets the test query
    // the table without going through the class.
    QSqlDatabase raw = QSqlDatabase::database(QStringLiteral("kelvorinRecordSql.db"));
    EXPECT_TRUE(raw.databaseName().endsWith(QStringLiteral("/db/kelvorinRecordSql.db")));
    QSqlQuery q(raw);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'RecordStatus'")));
    ASSERT_TRUE(q.next());
    // SQLite keeps the column list as it was written, so a changed order, type or space fails this
    // comparison. The schema and this text have to change together.
    EXPECT_EQ(q.value(0).toString(),
              QStringLiteral("CREATE TABLE RecordStatus (Token TEXT NOT NULL,UserID TEXT,Role TEXT,RecordStartTime TEXT,"
                             "RecordStopTime TEXT,RecordUpload TEXT,Date DATE,Time TEXT,Del TEXT)"));
}

TEST(RecordingFiles, LedgerAndRecordingAreForTheirOwnerOnly)
{
    KVRRecordSQLite *db = KVRRecordSQLite::getInstance();
    // The row and the store's init come first so that both files exist when their permissions are
    // read.
    ASSERT_TRUE(db->add(QStringLiteral("t"), QStringLiteral("u"), QStringLiteral("student")));
    const QString mp3 = kvr::test::home() + QStringLiteral("/own.mp3");
    AVFileStoreMP3 store(mp3);
    ASSERT_TRUE(store.init());
    store.destory();
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                        QFileDevice::WriteOther;
    for (const QString &f : {QSqlDatabase::database(QStringLiteral("kelvorinRecordSql.db")).databaseName(), mp3})
        EXPECT_EQ(QFileInfo(f).permissions() & others, 0) << f.toStdString();
}
