#pragma once
// The bench's live state on the factory server (table bench_status), for the
// floor view. Best effort and never in a run's way: every observer call only
// updates the state in memory; a thread of its own writes it at most once a
// second (at once at a start and an end). A server that is gone costs nothing
// and nothing is kept for later: the state is live or absent.

#include "records/factory_settings.h"
#include "records/run_record.h"

#include <QDateTime>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace records {

// How many checks a test makes and how many points a verification reads: the
// share of them done is the run's progress.
inline constexpr int kTestChecks = 41;
inline constexpr int kVerificationPoints = 170;

struct BenchStatus {
    QString station;
    QString host;
    QString programVersion;
    bool running = false;
    RunKind kind = RunKind::Test;
    bool hasKind = false;
    std::optional<quint32> factoryNumber;
    QString runId;
    QDateTime started;
    double progress = 0; // 0..1
    QString phase;       // the check or point the run reached last
    std::optional<RunOutcome> lastOutcome;
    QDateTime lastEnded;
};

// Fed by the program's recorder with the record of the run going on.
class BenchStatusPublisher {
public:
    BenchStatusPublisher(FactorySettings settings, QString programVersion, QString host);
    // Waits a short, bounded time for the last write (the bench's idle state).
    ~BenchStatusPublisher();
    BenchStatusPublisher(const BenchStatusPublisher&) = delete;
    BenchStatusPublisher& operator=(const BenchStatusPublisher&) = delete;

    // The run started, went on or ended; returns at once.
    void RunChanged(const RunRecord& record);

    // For tests and the set-up check: the last write's error (empty after a
    // good one) and how many writes were made.
    QString LastError() const;
    int Writes() const;

private:
    struct Shared;
    static void Loop(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The state a record stands for.
BenchStatus StatusOf(const RunRecord& record);

} // namespace records
