#pragma once
// Where the sequences report their runs: one observer for the program, set by
// the run controller. Report() is never null (nothing is kept when no observer
// is set), so every report is a single call at the line it belongs to.

#include "records/run_observer.h"

#include <cstdint>
#include <optional>

struct CalibrationTable;
struct SessionState;

records::RunObserver& Report();
void SetReport(records::RunObserver* observer);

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
