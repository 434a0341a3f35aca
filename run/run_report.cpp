/*
 * Passes a run's events to an optional observer and builds the records that go with them. The
 * observer is looked up at the moment of each call, so an event raised while none is set is
 * dropped, not kept for one set later. The free functions turn session data and check results into
 * those records and hold no state of their own.
 */
#include "run/run_report.h"

#include "plclink/session_state.h"
#include "plclink/target_commands.h"

#include <limits>

void RunReport::RunStarted(records::RunKind kind, const records::RunOptions& options, const QString& port)
{
    if (observer_)
        observer_->RunStarted(kind, options, port);
}

void RunReport::IdentityRead(const records::PlcIdentity& plc)
{
    if (observer_)
        observer_->IdentityRead(plc);
}

void RunReport::CheckCompleted(const records::CheckResult& check)
{
    if (observer_)
        observer_->CheckCompleted(check);
}

void RunReport::PointCompleted(const records::VerificationPoint& point)
{
    if (observer_)
        observer_->PointCompleted(point);
}

void RunReport::TableRead(const records::AdjustmentTable& table)
{
    if (observer_)
        observer_->TableRead(table);
}

void RunReport::TableWritten(const records::AdjustmentTable& table)
{
    if (observer_)
        observer_->TableWritten(table);
}

void RunReport::WorkbookSaved(const QString& path)
{
    if (observer_)
        observer_->WorkbookSaved(path);
}

void RunReport::PrintCopySaved(const QString& path)
{
    if (observer_)
        observer_->PrintCopySaved(path);
}

void RunReport::EndReason(const QString& reason)
{
    if (observer_)
        observer_->EndReason(reason);
}

void RunReport::RunEnded(records::RunOutcome outcome)
{
    if (observer_)
        observer_->RunEnded(outcome);
}

void RunReport::LogSaved(const QString& path)
{
    if (observer_)
        observer_->LogSaved(path);
}

// The limits are not applied here: passed is the caller's verdict and is stored as given, even if
// it disagrees with low and high.
records::CheckResult NumericCheck(const QString& name, double nominal, double reading, double deviation, double low,
                                  double high, const QString& unit, bool passed)
{
    records::CheckResult c;
    c.name = name;
    c.nominal = nominal;
    c.reading = reading;
    c.deviation = deviation;
    c.low = low;
    c.high = high;
    c.unit = unit;
    c.passed = passed;
    return c;
}

records::CheckResult FlagCheck(const QString& name, bool passed)
{
    // NaN marks the five numbers as absent, where 0 could be taken for a real reading. NaN
    // compares unequal even to itself, so a reader of the record has to test for it with isnan.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return NumericCheck(name, nan, nan, nan, nan, nan, QString(), passed);
}

records::AdjustmentTable RecordTable(const CalibrationTable& table)
{
    records::AdjustmentTable t;
    t.currentCoef = table.CurrentCoef;
    t.voltageCoef = table.VoltageCoef;
    t.ao1Shift = table.Ao1Shift;
    t.ao2Shift = table.Ao2Shift;
    return t;
}

std::optional<records::PlcIdentity> GreetingIdentity(const SessionState& state)
{
    const TargetIdentityData& id = state.TargetIdentity;
    // With no greeting there is nothing to name the PLC by, and BeginRun then reports its refusal
    // without an identity.
    if (!id.Received)
        return std::nullopt;
    records::PlcIdentity plc;
    plc.factoryNumber = id.FactoryNumber;
    plc.firmware = FormatFirmwareVersion(id);
    plc.cpuModel = id.IsCpu2 ? QStringLiteral("ТРОМ2 CPU") : QStringLiteral("TROM-100");
    return plc;
}

records::PlcIdentity RecordIdentity(const SessionState& state, const uint8_t* mac)
{
    records::PlcIdentity plc;
    plc.factoryNumber = state.TestedFactoryNumber;
    // Each byte becomes two hex digits padded with 0, and toUpper follows because arg writes hex
    // in lower case: bytes 0, 26, 43, 60, 77, 94 give 00:1A:2B:3C:4D:5E.
    plc.mac = QStringLiteral("%1:%2:%3:%4:%5:%6")
                  .arg(mac[0], 2, 16, QLatin1Char('0'))
                  .arg(mac[1], 2, 16, QLatin1Char('0'))
                  .arg(mac[2], 2, 16, QLatin1Char('0'))
                  .arg(mac[3], 2, 16, QLatin1Char('0'))
                  .arg(mac[4], 2, 16, QLatin1Char('0'))
                  .arg(mac[5], 2, 16, QLatin1Char('0'))
                  .toUpper();
    const TargetIdentityData& id = state.TargetIdentity;
    // Without a greeting the number and MAC are still recorded, and firmware and cpuModel keep
    // their defaults.
    if (id.Received) {
        plc.firmware = FormatFirmwareVersion(id);
        plc.cpuModel = id.IsCpu2 ? QStringLiteral("ТРОМ2 CPU") : QStringLiteral("TROM-100");
    }
    return plc;
}
