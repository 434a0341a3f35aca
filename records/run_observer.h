#pragma once
// What a running sequence tells the outside world about its run, one call per
// event, on the sequence's own thread. Every call must return at once: an
// observer that stores or sends anything hands it on to a thread of its own.

#include "records/run_record.h"

namespace records {

class RunObserver {
public:
    virtual ~RunObserver() = default;

    // The start button was pressed; a new record begins here.
    virtual void RunStarted(RunKind kind, const RunOptions& options, const QString& calibratorPort) = 0;
    // The PLC's identity as read (may come more than once; the last one wins).
    virtual void IdentityRead(const PlcIdentity& plc) = 0;
    virtual void CheckCompleted(const CheckResult& check) = 0;
    virtual void PointCompleted(const VerificationPoint& point) = 0;
    virtual void TableRead(const AdjustmentTable& table) = 0;
    virtual void TableWritten(const AdjustmentTable& table) = 0;
    virtual void WorkbookSaved(const QString& path) = 0;
    // A PDF copy of the saved protocol, made at a completed verification's end.
    virtual void PrintCopySaved(const QString& path) { (void)path; }
    // A verification that reached its last reading ends as Passed (completed);
    // the recorder turns that into its conclusion, Fit or Unfit.
    // Why a run ends before it finished (a refusal, the operator's stop), in the words of the log; just before
    // RunEnded.
    virtual void EndReason(const QString& reason) { (void)reason; }
    virtual void RunEnded(RunOutcome outcome) = 0;
    // The operator saved the event log; usually after the run has ended, and
    // then it belongs to the run that ended last.
    virtual void LogSaved(const QString& path) = 0;
};

} // namespace records
