#pragma once

#include <functional>

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The ledger of recorded lessons: one row per lesson token and user in the table RecordStatus
// of "kelvorinRecordSql.db". Every operation holds one mutex from start to end, so callers on
// different threads never interleave on the one connection.
class KVRRecordSQLite : public QObject
{
    Q_OBJECT
public:
    // The changes update() applies; a caller fills only what it changes.
    struct SendMsg
    {
        QString UserID;             // applied when not empty
        qint64 RecordStopTime = -1; // applied when not negative
        QString RecordUpload;       // applied when not empty
        int Del = 0;                // 1 sets Del to "1"
    };
    using Clock = std::function<QDateTime()>;

    // The process-wide ledger in the database folder; none after it was destroyed at exit.
    static KVRRecordSQLite *getInstance();

    // A ledger over the given file; the clock is a seam for tests (default: now).
    KVRRecordSQLite(const QString &dbFile, const QString &connectionName, Clock clock = {});
    ~KVRRecordSQLite() override;

    bool isOpen() const;

    bool add(const QString &token, const QString &userID, const QString &role);
    bool update(const QString &token, const QString &userID, const SendMsg &msg);
    bool getTokenIsNotEmpty(const QString &token, const QString &userID);
    qint64 getRecordStopTime(const QString &token, const QString &userID);
    QString getDate(const QString &token, const QString &userID);
    QString getRole(const QString &token, const QString &userID);
    QStringList getNeedUploadMp3(const QString &userID);
    // Tokens of this user's recordings whose files are due for deletion: uploaded and 3 days
    // old, or 30 days old.
    QStringList getNeedDel(const QString &userID);

    // Adds the row unless one exists for token and user, in one locked step so two callers
    // never both add. Returns true when a row exists afterwards; *existed tells whether it
    // was there before.
    bool addIfAbsent(const QString &token, const QString &userID, const QString &role, bool *existed);
    // For a new file of a lesson: rows left for token and user stop matching (UserID "0") and
    // one fresh row is added, in one locked step.
    bool restartRow(const QString &token, const QString &userID, const QString &role);

private:
    QDateTime now() const;
    // Row ids of token and user; the caller holds the mutex.
    QList<qint64> rowsOf(const QString &token, const QString &userID);
    bool insertRow(const QString &token, const QString &userID, const QString &role);
    bool setColumn(qint64 rowId, const char *column, const QString &value);
    QString singleText(const char *column, const QString &token, const QString &userID,
                       const char *opName, bool *found);

    QMutex m_mutex;
    QSqlDatabase m_db;
    QString m_connectionName;
    Clock m_clock;
    bool m_open = false;
};
