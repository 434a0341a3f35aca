#pragma once
// The station history's tables in SQLite and the queries on them, shared by
// the writer thread and the reading commands. Everything from outside goes in
// as a bound parameter.

#include "records/run_record.h"

#include <QSqlDatabase>
#include <QString>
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
// Records left open by a program that is gone become interrupted; their end is their last check or point.
bool CloseAbandonedRuns(QSqlDatabase& db, QString* error);
std::vector<QString> UnsentRuns(QSqlDatabase& db, QString* error);
bool MarkSent(QSqlDatabase& db, const QString& id, QString* error);

// Reader side, newest first.
std::vector<RunSummary> ListRuns(QSqlDatabase& db, std::optional<quint32> factoryNumber, QString* error);
std::optional<RunRecord> LoadRun(QSqlDatabase& db, const QString& id, QString* error);

} // namespace records
