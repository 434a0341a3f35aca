#pragma once
// The floor view's window on the factory server: the benches' live rows, the
// day's yield and failures, and the records the reports are drawn from. The
// connection is read-only twice over: the role it logs in as should have
// SELECT only, and the session itself refuses every write.

#include "records/factory_settings.h"
#include "records/run_record.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <memory>
#include <optional>
#include <vector>

namespace fleet {

struct BenchRow {
    QString station;
    QString host;
    QString programVersion;
    QString state; // "idle", "running" or "offline" (running, heartbeat too old)
    QString kind;  // "test", "verification" or empty
    std::optional<qint64> factoryNumber;
    QString runId;
    QDateTime started;
    double progress = 0;
    QString phase;
    QDateTime heartbeat;
    QString lastOutcome;
    QDateTime lastEnded;
    int runsToday = 0;
    int unitsToday = 0;       // PLCs of the day with a first attempt at this station
    int firstPassedToday = 0; // of those, passed at the first attempt
};

struct YieldRow {
    QDate day;
    QString station;
    int units = 0;
    int firstPassed = 0;
};

struct FailureRow {
    QString runId;
    QString station;
    QString kind;
    std::optional<qint64> factoryNumber;
    QString outcome;
    int failedChecks = 0;
    QDateTime started;
};

struct FloorToday {
    int runs = 0;
    int units = 0;
    int firstPassed = 0;
};

class FleetStore {
public:
    // offlineAfterSec: a running bench whose heartbeat is older than this reads "offline".
    explicit FleetStore(records::FactorySettings settings, int offlineAfterSec = 10);
    ~FleetStore();
    FleetStore(const FleetStore&) = delete;
    FleetStore& operator=(const FleetStore&) = delete;

    // Connects when not connected; false with the reason.
    bool Open(QString* error);

    std::optional<std::vector<BenchRow>> Benches(QString* error);
    std::optional<FloorToday> Today(QString* error);
    // Days from..to, both included, in the server's time zone.
    std::optional<std::vector<YieldRow>> Yield(const QDate& from, const QDate& to, QString* error);
    std::optional<std::vector<FailureRow>> LatestFailures(int count, QString* error);
    // nullopt with an empty error: no such run.
    std::optional<records::RunRecord> Run(const QString& id, QString* error);
    std::optional<std::vector<records::RunRecord>> PlcRuns(qint64 factoryNumber, QString* error);

    // The connection itself (tests check that it cannot write).
    QSqlDatabase* Database();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace fleet
