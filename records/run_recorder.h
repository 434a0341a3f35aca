#pragma once
// Builds the record of each run from what the sequence reports and keeps the
// station history up to date as the run goes. Every call returns at once: the
// history is written on its own thread.

#include "records/run_log.h"
#include "records/run_observer.h"

#include <functional>

namespace records {

class StationHistory;

class RunRecorder : public RunObserver {
public:
    // history may be null: the record is then only kept here (for --record and --junit).
    RunRecorder(StationHistory* history, QString programVersion, QString host = QString());

    void RunStarted(RunKind kind, const RunOptions& options, const QString& calibratorPort) override;
    void IdentityRead(const PlcIdentity& plc) override;
    void CheckCompleted(const CheckResult& check) override;
    void PointCompleted(const VerificationPoint& point) override;
    void TableRead(const AdjustmentTable& table) override;
    void TableWritten(const AdjustmentTable& table) override;
    void WorkbookSaved(const QString& path) override;
    void PrintCopySaved(const QString& path) override;
    void EndReason(const QString& reason) override;
    void RunEnded(RunOutcome outcome) override;
    void LogSaved(const QString& path) override;

    // The lines the run has logged so far: the record goes to the history with them when the run ends.
    void SetLogSource(std::function<RunLog()> source) { logSource_ = std::move(source); }
    // The log of the run that ended last as it stands now (with the lines logged after its end),
    // sent to the history when it has grown since.
    void KeepLog(const RunLog& log);

    // The protocol's header as filled for the verification under way (records/run_record.h).
    void ProtocolFilled(const QJsonObject& protocol);

    bool Running() const { return running_; }
    // The run going on, or the one that ended last.
    const RunRecord& Record() const { return record_; }

private:
    void SaveHeader();

    StationHistory* history_;
    QString programVersion_;
    QString host_;
    RunRecord record_;
    bool running_ = false;
    bool any_ = false;
    std::function<RunLog()> logSource_;
    qsizetype keptLogLines_ = 0; // of the last run's log, lines and dropped lines, as last sent
};

} // namespace records
