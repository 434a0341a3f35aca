/*
 * Builds ready-made records data, so that the history tests can drive a recorder without a device.
 * TestChecks puts its 12 results together through Check, which works out deviation and verdict
 * from the numbers it is given, while the other helpers fill in an identity and a verification
 * point. Results are returned by value and no state is shared, but times come from the clock, so
 * two calls do not give equal data.
 */
#pragma once
// Records as a real test run produces them, for the tests of the history.

#include "records/run_record.h"

#include <QDateTime>
#include <cmath>

namespace fixtures {

inline records::CheckResult Check(const QString& name, double nominal, double reading, double low, double high,
                                  const QString& unit, bool inverse = false)
{
    records::CheckResult c;
    c.name = name;
    c.nominal = nominal;
    c.reading = reading;
    // Inverse checks compare magnitudes: -2.5 against -2.6 gives 2.5 - 2.6 = -0.1, where the
    // direct formula would give +0.1.
    c.deviation = inverse ? std::fabs(nominal) - std::fabs(reading) : nominal - reading;
    c.low = low;
    c.high = high;
    c.unit = unit;
    // The limits themselves pass. With NaN both comparisons are false, so TestChecks has to set
    // the loop check's verdict by hand.
    c.passed = reading >= low && reading <= high;
    c.at = QDateTime::currentDateTime();
    return c;
}

// The DO->DI loop, AI1..AI3 in both voltage polarities and current, and AO1 at both points;
// AI2's inverse voltage fails.
inline std::vector<records::CheckResult> TestChecks()
{
    using records::CheckResult;
    std::vector<CheckResult> out;
    const double none = std::nan(""); // a pass/fail check: no reading, no limits
    out.push_back(Check(QStringLiteral("DO->DI loop"), none, none, none, none, ""));
    out.back().passed = true;
    for (int n = 1; n <= 3; ++n) {
        out.push_back(Check(QStringLiteral("AI%1 voltage (direct)").arg(n), 2.5, 2.4 + 0.01 * n, 1.5, 3.5, "V"));
        out.push_back(
            Check(QStringLiteral("AI%1 voltage (inverse)").arg(n), -2.5, n == 2 ? 0.2 : -2.6, -3.5, -1.5, "V", true));
        out.push_back(Check(QStringLiteral("AI%1 current").arg(n), 12, 12.25, 7, 17, "mA"));
    }
    out.push_back(Check(QStringLiteral("AO1 current 4 mA"), 4, 4.1, 2, 6, "mA"));
    out.push_back(Check(QStringLiteral("AO1 current 20 mA"), 20, 19.5, 16, 24, "mA"));
    return out;
}

inline records::PlcIdentity Plc(quint32 number)
{
    return records::PlcIdentity{number, QStringLiteral("00:1A:2B:3C:4D:5E"), QStringLiteral("1.4.0.7"),
                                QStringLiteral("TROM-100")};
}

inline records::VerificationPoint Point(int channel, double setPoint)
{
    records::VerificationPoint p;
    p.channel = QStringLiteral("AI%1").arg(channel);
    p.range = QStringLiteral("4..20 mA");
    p.setPoint = setPoint;
    p.unit = QStringLiteral("mA");
    p.name = QStringLiteral("%1 %2 %3 mA").arg(p.channel, p.range).arg(setPoint);
    p.readings = {setPoint + 0.001, setPoint - 0.002, setPoint, std::nan("")};
    p.at = QDateTime::currentDateTime();
    return p;
}

} // namespace fixtures
