#pragma once
// Where a run reports what it did: the observer its owner passes in. RunReport
// forwards to the observer set on it, and keeps nothing while none is set, so
// that every report is a single call at the line it belongs to.

#include "records/run_observer.h"

#include <cstdint>
#include <optional>

struct CalibrationTable;
struct SessionState;

class RunReport : public records::RunObserver {
public:
    // Null: nothing is kept. The observer must outlive its use here.
    void SetObserver(records::RunObserver* observer) { observer_ = observer; }

    void RunStarted(records::RunKind kind, const records::RunOptions& options, const QString& port) override;
    void IdentityRead(const records::PlcIdentity& plc) override;
    void CheckCompleted(const records::CheckResult& check) override;
    void PointCompleted(const records::VerificationPoint& point) override;
    void TableRead(const records::AdjustmentTable& table) override;
    void TableWritten(const records::AdjustmentTable& table) override;
    void WorkbookSaved(const QString& path) override;
    void PrintCopySaved(const QString& path) override;
    void EndReason(const QString& reason) override;
    void RunEnded(records::RunOutcome outcome) override;
    void LogSaved(const QString& path) override;

private:
    records::RunObserver* observer_ = nullptr;
};

// A check with numeric limits, and a pass/fail check without a reading.
records::CheckResult NumericCheck(const QString& name, double nominal, double reading, double deviation, double low,
                                  double high, const QString& unit, bool passed);
records::CheckResult FlagCheck(const QString& name, bool passed);
records::AdjustmentTable RecordTable(const CalibrationTable& table);
// The PLC as the run knows it: the factory number read by the sequence, the firmware and CPU from
// the greeting, the MAC (six bytes) from the ReadIdentity reply.
records::PlcIdentity RecordIdentity(const SessionState& state, const uint8_t* mac);
// The PLC as its greeting gave it (number, firmware, CPU), for a run that ends before the sequence reads it.
std::optional<records::PlcIdentity> GreetingIdentity(const SessionState& state);
