/*
 * Keeps the lesson ledger in one SQLite table and works out from it which recordings are still to
 * be uploaded or deleted. Apart from isOpen, the public operations lock m_mutex and then call
 * private helpers that expect it to be held; the mutex is not recursive, so one public operation
 * must not call another. A row starts with the upload mark 'null' and Del '0', and update moves it
 * on. If the database did not open, m_open stays false and operations report failure or return
 * nothing.
 */
#include "KVRRecordSQLite.h"

#include <atomic>
#include <mutex>

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "DirHelper.h"
#include "TSpdlog.h"

namespace {
const char *const kDbName = "kelvorinRecordSql.db";
// There is no unique key on Token and UserID, so the database itself accepts a second row for the
// same pair. addIfAbsent and restartRow guard against that, and update and the single-value
// getters insist on exactly one match.
const char *const kCreateTable =
    "CREATE TABLE RecordStatus (Token TEXT NOT NULL,UserID TEXT,Role TEXT,RecordStartTime TEXT,"
    "RecordStopTime TEXT,RecordUpload TEXT,Date DATE,Time TEXT,Del TEXT)";
constexpr qint64 kUploadAfterMs = 10800000; // 3 hours

TSpdlog *log() { return TSpdlog::getInstance(); }

// Drops repeats but keeps the order of first appearance: a, b, a becomes a, b. The set only
// answers whether a string was seen; the list carries the order.
QStringList unique(const QStringList &list)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &s : list) {
        if (!seen.contains(s)) {
            seen.insert(s);
            out << s;
        }
    }
    return out;
}

std::atomic<KVRRecordSQLite *> g_instance{nullptr};
std::atomic<bool> g_destroyed{false};
std::mutex g_instanceMutex;

// Runs while the application object is destroyed, when Qt SQL's own registry still exists.
void destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Set under the same mutex that getInstance takes before it creates, so a late call gets null
    // and does not open the database again during exit.
    g_destroyed = true;
    delete g_instance.exchange(nullptr);
}
} // namespace

KVRRecordSQLite *KVRRecordSQLite::getInstance()
{
    // Once the ledger exists, callers get it here without taking the mutex.
    if (KVRRecordSQLite *p = g_instance.load())
        return p;
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_destroyed)
        return nullptr;
    // Checked again under the lock, since another thread may have created the ledger between the
    // first check and here.
    if (!g_instance) {
        const QString file = DirHelper::getInstance()->dbPath() + QLatin1Char('/') + QLatin1String(kDbName);
        g_instance = new KVRRecordSQLite(file, QString::fromLatin1(kDbName));
        // Without an application object the ledger simply lives until the process ends.
        if (QCoreApplication::instance())
            qAddPostRoutine(destroyInstance);
    }
    return g_instance.load();
}

KVRRecordSQLite::KVRRecordSQLite(const QString &dbFile, const QString &connectionName, Clock clock)
    : m_connectionName(connectionName), m_clock(std::move(clock))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    m_db.setDatabaseName(dbFile);
    // The stop-time writer has a connection of its own: wait for the other's commit, don't fail.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (m_db.open()) {
        // Done after the open, which creates the file if it was missing; from then on only the
        // owner has read and write permission.
        QFile::setPermissions(dbFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_open = true;
        log()->otherInfo(QStringLiteral("数据库: 数据库打开成功"));
        QSqlQuery create(m_db);
        create.exec(QString::fromLatin1(kCreateTable)); // fails harmlessly when the table exists
    } else {
        log()->otherError(QStringLiteral("数据库: 数据库打开失败"));
    }
}

KVRRecordSQLite::~KVRRecordSQLite()
{
    m_db.close();
    // The member handle must be let go before removeDatabase, because Qt regards a connection as
    // still in use while a QSqlDatabase copy refers to it.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool KVRRecordSQLite::isOpen() const { return m_open; }

QDateTime KVRRecordSQLite::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// Returns rowids and not a count, so a caller can go on changing a row even after its UserID no
// longer matches. A closed database or a failed query looks the same as no match.
QList<qint64> KVRRecordSQLite::rowsOf(const QString &token, const QString &userID)
{
    QList<qint64> ids;
    if (!m_open)
        return ids;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT rowid FROM RecordStatus WHERE Token = ? AND UserID = ?"));
    q.addBindValue(token);
    q.addBindValue(userID);
    if (q.exec()) {
        while (q.next())
            ids << q.value(0).toLongLong();
    }
    return ids;
}

bool KVRRecordSQLite::insertRow(const QString &token, const QString &userID, const QString &role)
{
    bool ok = false;
    if (m_open) {
        const QDateTime t = now();
        const QString ms = QString::number(t.toMSecsSinceEpoch());
        // The two time columns hold milliseconds since the epoch, while Date and Time hold local
        // time. getNeedDel compares with local dates and relies on this.
        const QDateTime local = t.toLocalTime();
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("INSERT INTO RecordStatus (Token,UserID,Role,RecordStartTime,RecordStopTime,"
                                 "RecordUpload,Date,Time,Del) VALUES (?,?,?,?,?,?,?,?,?)"));
        q.addBindValue(token);
        q.addBindValue(userID);
        q.addBindValue(role);
        q.addBindValue(ms);
        // The stop time starts equal to the start time, so a recording whose stop was not written
        // still has a number from which getNeedUploadMp3 can measure its age.
        q.addBindValue(ms);
        // This is the text null, not an SQL NULL. Both selections compare with the text, and a
        // real NULL would match neither = 'null' nor <> 'null'.
        q.addBindValue(QStringLiteral("null"));
        q.addBindValue(local.toString(QStringLiteral("yyyy-MM-dd")));
        q.addBindValue(local.toString(QStringLiteral("hh:mm:ss:zzz")));
        q.addBindValue(QStringLiteral("0"));
        ok = q.exec();
    }
    if (!ok)
        log()->otherError(QStringLiteral("数据库: 数据库add失败,token:%1,userID:%2,role:%3").arg(token, userID, role));
    return ok;
}

bool KVRRecordSQLite::setColumn(qint64 rowId, const char *column, const QString &value)
{
    // The column name comes from this file only; values are always bound.
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE RecordStatus SET %1 = ? WHERE rowid = ?").arg(QLatin1String(column)));
    q.addBindValue(value);
    q.addBindValue(rowId);
    // An UPDATE that matches no row still executes without error, so the affected count is what
    // shows that the row was there.
    const bool ok = q.exec() && q.numRowsAffected() == 1;
    if (!ok)
        log()->otherError(QStringLiteral("数据库: 数据库update失败,com:%1,msg:%2").arg(QLatin1String(column), value));
    return ok;
}

bool KVRRecordSQLite::add(const QString &token, const QString &userID, const QString &role)
{
    QMutexLocker lock(&m_mutex);
    return insertRow(token, userID, role);
}

bool KVRRecordSQLite::addIfAbsent(const QString &token, const QString &userID, const QString &role, bool *existed)
{
    QMutexLocker lock(&m_mutex);
    // The check and the insert share one lock. It calls insertRow and not add, which would lock
    // the mutex a second time and hang.
    const bool there = !rowsOf(token, userID).isEmpty();
    if (existed)
        *existed = there;
    return there || insertRow(token, userID, role);
}

bool KVRRecordSQLite::restartRow(const QString &token, const QString &userID, const QString &role)
{
    QMutexLocker lock(&m_mutex);
    // Old rows stay in the table under user "0" and are not deleted. This must come before the
    // insert, or the fresh row would be matched and set aside too.
    for (qint64 id : rowsOf(token, userID))
        setColumn(id, "UserID", QStringLiteral("0"));
    return insertRow(token, userID, role);
}

bool KVRRecordSQLite::update(const QString &token, const QString &userID, const SendMsg &msg)
{
    QMutexLocker lock(&m_mutex);
    const QList<qint64> ids = rowsOf(token, userID);
    // No row and several rows are both refused, so a change is not applied to a row picked by
    // chance.
    if (ids.size() != 1) {
        log()->otherError(QStringLiteral("数据库: 数据库update失败,token:%1,userID:%2").arg(token, userID));
        return false;
    }
    const qint64 id = ids.first();
    bool result = false;
    // The row is addressed by rowid from here on, so changing the user first does not stop the
    // later columns from reaching it.
    if (!msg.UserID.isEmpty())
        result = setColumn(id, "UserID", msg.UserID);
    if (msg.RecordStopTime >= 0)
        result = setColumn(id, "RecordStopTime", QString::number(msg.RecordStopTime));
    if (!msg.RecordUpload.isEmpty())
        result = setColumn(id, "RecordUpload", msg.RecordUpload);
    if (msg.Del == 1)
        result = setColumn(id, "Del", QStringLiteral("1"));
    return result;
}

// Reads one column of the only row for token and user. All matches are counted, so two rows give
// *found false and an empty string, just as none does, and the failure is logged under opName. The
// caller holds the mutex.
QString KVRRecordSQLite::singleText(const char *column, const QString &token, const QString &userID,
                                    const char *opName, bool *found)
{
    *found = false;
    QString value;
    if (m_open) {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT %1 FROM RecordStatus WHERE Token = ? AND UserID = ?").arg(QLatin1String(column)));
        q.addBindValue(token);
        q.addBindValue(userID);
        int rows = 0;
        if (q.exec()) {
            while (q.next()) {
                if (++rows == 1)
                    value = q.value(0).toString();
            }
        }
        *found = rows == 1;
    }
    if (!*found) {
        log()->otherError(QStringLiteral("数据库: 数据库%1失败,token:%2,userID:%3")
                              .arg(QLatin1String(opName), token, userID));
        return QString();
    }
    return value;
}

// True when exactly one row matches; two rows for the pair give false. A miss is also logged as an
// error, even if the caller was only asking.
bool KVRRecordSQLite::getTokenIsNotEmpty(const QString &token, const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    singleText("Token", token, userID, "getTokenIsNotEmpty", &found);
    return found;
}

// Zero stands for a missing row, several rows and unreadable text alike, so callers cannot tell
// these apart.
qint64 KVRRecordSQLite::getRecordStopTime(const QString &token, const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    const QString text = singleText("RecordStopTime", token, userID, "getRecordStopTime", &found);
    return found ? text.toLongLong() : 0; // not a number reads 0
}

QString KVRRecordSQLite::getDate(const QString &token, const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    return singleText("Date", token, userID, "getDate", &found);
}

QString KVRRecordSQLite::getRole(const QString &token, const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    bool found = false;
    return singleText("Role", token, userID, "getRole", &found);
}

QStringList KVRRecordSQLite::getNeedUploadMp3(const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    QStringList tokens;
    if (!m_open)
        return tokens;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT Token, RecordStopTime FROM RecordStatus WHERE UserID = ? AND RecordUpload = 'null'"));
    q.addBindValue(userID);
    if (!q.exec())
        return tokens;
    while (q.next()) {
        const qint64 nowMs = now().toMSecsSinceEpoch();
        // The comparison is strict: with a stop time of 1000, a clock at 10801000 gives exactly
        // 10800000 and is not yet due, while 10801001 is. Text that is not a number counts as 0
        // and is therefore long overdue.
        if (nowMs - q.value(1).toString().toLongLong() > kUploadAfterMs)
            tokens << q.value(0).toString();
    }
    return unique(tokens);
}

QStringList KVRRecordSQLite::getNeedDel(const QString &userID)
{
    QMutexLocker lock(&m_mutex);
    QStringList tokens;
    if (!m_open)
        return tokens;
    // Dates are stored as local dates, so the cut-offs are local dates too.
    const QDate today = now().toLocalTime().date();
    // Per user: another user's upload of the same lesson says nothing about this user's file.
    const struct
    {
        const char *sql;
        int days;
    } selections[] = {
        {"SELECT Token FROM RecordStatus WHERE UserID = ? AND Del = '0' AND RecordUpload <> 'null' "
         "AND date(Date) <= date(?)",
         3},
        {"SELECT Token FROM RecordStatus WHERE UserID = ? AND Del = '0' AND date(Date) <= date(?)", 30},
    };
    // On the 31st of a month the cut-offs are the 28th for uploaded recordings and the 1st for the
    // rest, both days included. A failed query adds nothing and the other one still runs.
    for (const auto &s : selections) {
        QSqlQuery q(m_db);
        q.prepare(QString::fromLatin1(s.sql));
        q.addBindValue(userID);
        q.addBindValue(today.addDays(-s.days).toString(QStringLiteral("yyyy-MM-dd")));
        if (q.exec()) {
            while (q.next())
                tokens << q.value(0).toString();
        }
    }
    // An uploaded recording older than 30 days matches both selections, so its token would
    // otherwise appear twice.
    return unique(tokens);
}
