/*
 * Builds the run records the report tests render, judge and compare, from fixed numbers and fixed
 * times, so the results do not depend on the clock. Check derives a verdict from a reading and its
 * limits, and Base gives a run its identity; TestRun joins the two, AdjustingRun starts from
 * TestRun, and VerificationRun expands kRanges into points. Tests reach checks and points by
 * index, so the order in which they are pushed must stay as it is. Of supplies the mean and
 * deviation that capability figures are compared with.
 */
#pragma once
// Records of the four kinds of run a report has to show, built as the
// sequences would fill them.

#include "records/run_record.h"

#include <QTimeZone>
#include <cmath>
#include <limits>
#include <vector>

namespace report_test {

using records::CheckResult;
using records::RunKind;
using records::RunOutcome;
using records::RunRecord;
using records::VerificationPoint;

// The deviation is nominal minus reading, so a reading of 2.4 for a nominal 2.5 gives +0.1. Both
// limits belong to the permitted range.
inline CheckResult Check(const QString& name, double nominal, double reading, double low, double high,
                         const QString& unit)
{
    CheckResult c;
    c.name = name;
    c.nominal = nominal;
    c.reading = reading;
    c.deviation = std::isfinite(reading) ? nominal - reading : reading;
    c.low = low;
    c.high = high;
    c.unit = unit;
    // Comparisons with NaN are false, so a check without limits comes out failed whatever it read;
    // callers with a plain pass/fail check overwrite passed afterwards.
    c.passed = std::isfinite(reading) && reading >= low && reading <= high;
    c.at = QDateTime(QDate(2026, 12, 21), QTime(10, 0), QTimeZone(3 * 3600));
    return c;
}

// Leaves outcome, checks and points to the caller. The factory number is the one the history tests
// pass to the renderer.
inline RunRecord Base(RunKind kind, const QString& id, const QDateTime& started)
{
    RunRecord r;
    r.id = id;
    r.kind = kind;
    r.started = started;
    r.ended = started.addSecs(kind == RunKind::Test ? 240 : 3000);
    r.programVersion = QStringLiteral("29");
    r.host = QStringLiteral("bench-1");
    r.plc.factoryNumber = 1234567;
    r.plc.mac = QStringLiteral("00:1A:2B:3C:4D:5E");
    r.plc.firmware = QStringLiteral("1.2.3.4");
    r.plc.cpuModel = QStringLiteral("TROM-100");
    r.calibratorPort = QStringLiteral("/dev/ttyUSB0");
    return r;
}

// Keeps milliseconds and the +03:00 offset: At(1, 9) is 1 December 2026, 09:15:30.250.
inline QDateTime At(int day, int hour)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, 15, 30, 250), QTimeZone(3 * 3600));
}

// A full test: DO->DI, eight AIs (voltage both ways, current), both AOs at 4 and 20 mA.
// deadAi: that input reads nothing (0 V, 0 V, then not a number); brokenDoDi: the loop reads back nothing.
inline RunRecord TestRun(int deadAi = 0, bool brokenDoDi = false,
                         const QString& id = QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000001"))
{
    RunRecord r = Base(RunKind::Test, id, At(1, 9));
    // A pass/fail check: no numbers at all.
    const double none = std::numeric_limits<double>::quiet_NaN();
    CheckResult loop = Check(QStringLiteral("DO->DI loop"), none, none, none, none, QString());
    loop.passed = !brokenDoDi;
    r.checks.push_back(loop);
    // Three checks per input follow the loop at index 0, which puts the outputs at 25 to 28.
    for (int ch = 1; ch <= 8; ++ch) {
        const bool dead = ch == deadAi;
        // Runs from -0.029 for AI1 to 0.048 for AI8. Even the largest multiple stays within
        // limits: AI8's current is 12 + 1.92 = 13.92 mA, under 17.
        const double d = 0.011 * ch - 0.04; // small, different for every channel
        r.checks.push_back(Check(QStringLiteral("AI%1 voltage (direct)").arg(ch), 2.5, dead ? 0.0 : 2.5 + d * 3, 1.5,
                                 3.5, QStringLiteral("V")));
        r.checks.push_back(Check(QStringLiteral("AI%1 voltage (inverse)").arg(ch), -2.5, dead ? 0.0 : -2.5 - d * 5,
                                 -3.5, -1.5, QStringLiteral("V")));
        r.checks.push_back(Check(QStringLiteral("AI%1 current").arg(ch), 12,
                                 dead ? std::numeric_limits<double>::quiet_NaN() : 12 + d * 40, 7, 17,
                                 QStringLiteral("mA")));
    }
    for (int ao = 1; ao <= 2; ++ao) {
        r.checks.push_back(Check(QStringLiteral("AO%1 4 mA").arg(ao), 4, 4.0 + 0.35 * ao, 2, 6, QStringLiteral("mA")));
        r.checks.push_back(
            Check(QStringLiteral("AO%1 20 mA").arg(ao), 20, 20.0 - 0.9 * ao, 16, 24, QStringLiteral("mA")));
    }
    r.outcome = RunOutcome::Passed;
    for (const auto& c : r.checks)
        if (!c.passed)
            r.outcome = RunOutcome::Failed;
    return r;
}

inline RunRecord AdjustingRun()
{
    RunRecord r = TestRun(0, false, QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000003"));
    r.started = At(2, 11);
    // Worked out again because the end copied from TestRun belongs to the earlier start.
    r.ended = r.started.addSecs(400);
    r.options.autoAdjust = true;
    records::AdjustmentTable before, after;
    for (int i = 0; i < 8; ++i) {
        before.currentCoef[size_t(i)] = 1.0f;
        before.voltageCoef[size_t(i)] = 1.0f;
        after.currentCoef[size_t(i)] = 1.0f + 0.0011f * float(i + 1);
        // Index 4 is AI5, kept at exactly 1.0 so that one row shows no change; the formula would
        // give 0.9995.
        after.voltageCoef[size_t(i)] = i == 4 ? 1.0f : 0.9987f + 0.0002f * float(i);
    }
    after.ao1Shift = 0.0125f;
    after.ao2Shift = -0.03f;
    r.tableBefore = before;
    r.tableAfter = after;
    return r;
}

struct VerificationRange {
    const char* range;
    const char* unit;
    double points[5];
};
// The order here gives the block numbers 0 to 3 found in the page's ids.
inline constexpr VerificationRange kRanges[] = {
    {"4..20 mA", "mA", {4, 8, 12, 16, 20}},
    {"0..20 mA", "mA", {0, 5, 10, 15, 20}},
    {"0..5 V", "V", {0, 1.25, 2.5, 3.75, 5}},
    {"-5..5 V", "V", {-5, -2.5, 0, 2.5, 5}},
};

// Every point of the protocol, within limits except AI5's 2.5 V point in 0..5 V (off by 0.005 V, permitted 0.003).
inline RunRecord VerificationRun(bool withFault = true)
{
    RunRecord r = Base(RunKind::Verification, QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000004"), At(3, 13));
    for (const auto& range : kRanges) {
        const bool volts = QLatin1String(range.unit) == QLatin1String("V");
        for (int ch = 1; ch <= 8; ++ch)
            for (int i = 0; i < 5; ++i) {
                VerificationPoint p;
                p.channel = QStringLiteral("AI%1").arg(ch);
                p.range = QString::fromLatin1(range.range);
                p.setPoint = range.points[i];
                p.unit = QString::fromLatin1(range.unit);
                p.name = QStringLiteral("%1 %2 %3 %4").arg(p.channel, p.range).arg(p.setPoint).arg(p.unit);
                p.at = r.started.addSecs(60);
                for (int k = 0; k < 4; ++k) {
                    // The remainder minus 2 lies in -2..2, so the error never exceeds 0.0004 V or
                    // 0.002 mA.
                    const double e = (volts ? 0.0004 : 0.002) * ((ch + i + k) % 5 - 2) * 0.5;
                    p.readings.push_back(p.setPoint + e);
                }
                // Volts with a first point of 0 singles out 0..5 V, and i == 2 is its 2.5 V point.
                // Just the third of four readings is off, so a test can name the exact dot.
                if (withFault && ch == 5 && volts && range.points[0] == 0 && i == 2)
                    p.readings[2] = p.setPoint + 0.005;
                r.points.push_back(p);
            }
    }
    for (int ao = 1; ao <= 2; ++ao)
        for (int i = 1; i <= 5; ++i) {
            VerificationPoint p;
            p.channel = QStringLiteral("AO%1").arg(ao);
            p.setPoint = 4.0 * i;
            p.unit = QStringLiteral("mA");
            p.name = QStringLiteral("AO%1 %2 mA").arg(ao).arg(p.setPoint);
            // Zero at 12 mA and growing to both ends: AO2 at 20 mA reads 20 + 0.004 * 2 * 2 =
            // 20.016.
            p.readings = {p.setPoint + 0.004 * (i - 3) * ao};
            r.points.push_back(p);
        }
    // The outcome stays Passed with the fault in; fitness is judged from the points, apart from
    // it.
    r.outcome = RunOutcome::Passed;
    r.workbookPath = QStringLiteral("/tmp/protocol-1234567.xlsx");
    return r;
}

// A two-pass mean and sample deviation, apart from the database's sums.
struct Stats {
    int n = 0;
    double mean = 0, sigma = 0;
};
// Needs two values or more, since the sum of squares is divided by n - 1. For 1, 2, 3 the mean is
// 2, the squares add up to 2 and sigma is 1.
inline Stats Of(const std::vector<double>& v)
{
    Stats s;
    s.n = int(v.size());
    for (double x : v)
        s.mean += x;
    s.mean /= s.n;
    double ss = 0;
    for (double x : v)
        ss += (x - s.mean) * (x - s.mean);
    s.sigma = std::sqrt(ss / (s.n - 1));
    return s;
}

} // namespace report_test
