#include "plclink/run_report.h"

#include "plclink/session_state.h"
#include "plclink/target_commands.h"

#include <limits>

namespace {

// Ignores each event. A new pure virtual event in RunObserver needs an empty override here too, or
// this class can no longer be created.
class NoReport : public records::RunObserver {
public:
    void RunStarted(records::RunKind, const records::RunOptions&, const QString&) override {}
    void IdentityRead(const records::PlcIdentity&) override {}
    void CheckCompleted(const records::CheckResult&) override {}
    void PointCompleted(const records::VerificationPoint&) override {}
    void TableRead(const records::AdjustmentTable&) override {}
    void TableWritten(const records::AdjustmentTable&) override {}
    void WorkbookSaved(const QString&) override {}
    void RunEnded(records::RunOutcome) override {}
    void LogSaved(const QString&) override {}
};

// Not owned: nothing here deletes the observer.
records::RunObserver* g_observer = nullptr;

} // namespace

records::RunObserver& Report()
{
    static NoReport none;
    return g_observer ? *g_observer : none;
}

void SetReport(records::RunObserver* observer)
{
    // The observer must stay alive until another one, or null, is set; null brings back the silent
    // one.
    g_observer = observer;
}

// The verdict is the caller's and is not compared with the limits: a reading of 5 with high 4 and
// passed true is recorded as passed.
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
    // NaN marks "no number", which a zero could not, since zero is a possible reading. NaN is not
    // equal even to itself, so test for it with std::isnan.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return NumericCheck(name, nan, nan, nan, nan, nan, QString(), passed);
}

records::AdjustmentTable RecordTable(const CalibrationTable& table)
{
    // Copied field by field, so a coefficient added to both types must be added here as well.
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
    // Without a greeting there is no identity at all, rather than one with a made-up factory
    // number.
    if (!id.Received)
        return std::nullopt;
    records::PlcIdentity plc;
    // This number comes from the greeting, while RecordIdentity takes TestedFactoryNumber. The MAC
    // address is not filled in here.
    plc.factoryNumber = id.FactoryNumber;
    plc.firmware = FormatFirmwareVersion(id);
    plc.cpuModel = id.IsCpu2 ? QStringLiteral("ТРОМ2 CPU") : QStringLiteral("TROM-100");
    return plc;
}

records::PlcIdentity RecordIdentity(const SessionState& state, const uint8_t* mac)
{
    records::PlcIdentity plc;
    plc.factoryNumber = state.TestedFactoryNumber;
    // mac must point to at least six bytes. Each becomes two hex digits padded with zero, so 0,
    // 26, 43, 60, 77, 94 gives "00:1A:2B:3C:4D:5E".
    plc.mac = QStringLiteral("%1:%2:%3:%4:%5:%6")
                  .arg(mac[0], 2, 16, QLatin1Char('0'))
                  .arg(mac[1], 2, 16, QLatin1Char('0'))
                  .arg(mac[2], 2, 16, QLatin1Char('0'))
                  .arg(mac[3], 2, 16, QLatin1Char('0'))
                  .arg(mac[4], 2, 16, QLatin1Char('0'))
                  .arg(mac[5], 2, 16, QLatin1Char('0'))
                  .toUpper();
    const TargetIdentityData& id = state.TargetIdentity;
    // Without a greeting, the number and MAC address are still recorded, and firmware and CPU
    // model keep their defaults.
    if (id.Received) {
        plc.firmware = FormatFirmwareVersion(id);
        plc.cpuModel = id.IsCpu2 ? QStringLiteral("ТРОМ2 CPU") : QStringLiteral("TROM-100");
    }
    return plc;
}
