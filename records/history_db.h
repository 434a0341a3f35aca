#pragma once
// The station history's tables in SQLite and the queries on them, shared by
// the writer thread and the reading commands. Everything from outside goes in
// as a bound parameter.

#include "records/run_log.h"
#include "records/run_record.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace records {

// One named Qt SQL connection, removed again when this goes out of scope. A
// connection belongs to the thread that opened it.
class SqlConnection {
public:
    SqlConnection(const QString& driver, const QString& prefix);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    QSqlDatabase& db() { return db_; }

private:
    QString name_;
    QSqlDatabase db_;
};

// The version of the tables this program writes (PRAGMA user_version).
int StationSchemaVersion();

// Opens (and creates or upgrades) the history at path; false with the reason.
bool OpenStationDb(SqlConnection& c, const QString& path, bool readOnly, QString* error);

// One run as the table lists it.
struct RunSummary {
    QString id;
    RunKind kind = RunKind::Test;
    RunOutcome outcome = RunOutcome::Running;
    QDateTime started;
    std::optional<quint32> factoryNumber;
    std::optional<double> worstShare;
    int failedChecks = 0;
    int checks = 0;
};

// Writer side. Each is one transaction; false with the reason.
bool UpsertRun(QSqlDatabase& db, const RunRecord& header, qint64 writerPid, const QString& writerHost, QString* error);
bool InsertCheck(QSqlDatabase& db, const QString& runId, int seq, const CheckResult& c, QString* error);
bool InsertPoint(QSqlDatabase& db, const QString& runId, int seq, const VerificationPoint& p, QString* error);
// The run's log, kept or replaced.
bool SaveRunLog(QSqlDatabase& db, const QString& runId, const RunLog& log, QString* error);
// The closed record and its log in one transaction: both are there afterwards, or neither changed.
bool EndRun(QSqlDatabase& db, const RunRecord& header, const std::optional<RunLog>& log, qint64 writerPid,
            const QString& writerHost, QString* error);
// Records left open by a program that is gone become interrupted; their end is their last check or point.
// A record's writer is alive while it holds the lock of the history's folder (FolderLockFileName).
bool CloseAbandonedRuns(QSqlDatabase& db, QString* error);
// The finished records not yet on the factory server, oldest first; at most limit of them when limit > 0.
std::vector<QString> UnsentRuns(QSqlDatabase& db, QString* error, int limit = 0);
bool MarkSent(QSqlDatabase& db, const QString& id, QString* error);
// All of them in one transaction.
bool MarkSent(QSqlDatabase& db, const std::vector<QString>& ids, QString* error);

// The file a running program keeps locked in its folder (QLockFile), beside the history.
inline constexpr char kFolderLockFileName[] = "trimbench.lock";
// The process holding the lock file at path, or 0 when no process holds it.
qint64 LockHolder(const QString& lockPath);

// True when the file at path is not a database SQLite can read (damaged,
// truncated, not a database at all), with SQLite's reason in *why; false for
// every other trouble (locked, read-only, missing).
bool HistoryDamaged(const QString& path, QString* why);
// Copies what SQLite can still read of the history at from into the open
// history db (its runs, checks, points and logs; what is already there is kept).
// Returns the number of runs copied.
int SalvageHistory(QSqlDatabase& db, const QString& from);

// Reader side, newest first.
std::vector<RunSummary> ListRuns(QSqlDatabase& db, std::optional<quint32> factoryNumber, QString* error);
std::optional<RunRecord> LoadRun(QSqlDatabase& db, const QString& id, QString* error);
// The run's log; nullopt with *error untouched when none was kept (a run of an older version, a
// record from elsewhere), nullopt with the reason when it could not be read.
std::optional<RunLog> LoadRunLog(QSqlDatabase& db, const QString& runId, QString* error);
// Every run's id, newest first, to each(id) one at a time (nothing of the
// history is held meanwhile); stops when each returns false. False with the
// reason when the history could not be read.
bool ForEachRun(QSqlDatabase& db, std::optional<quint32> factoryNumber,
                const std::function<bool(const QString& id)>& each, QString* error);

} // namespace records
