// The automatic adjustment end to end: a run with " А.Р." on a PLC whose
// channels have gain and output errors of a few percent, then a plain run on
// the same PLC, which must find what the first one left of the errors.

#include "e2e_case.h"

#include <cmath>

namespace e2e {
namespace {

constexpr double kScale = 0.05;

const double kGainError[8] = {0.03, -0.025, 0.04, -0.035, 0.02, -0.03, 0.045, -0.04};
const double kAoError[2] = {0.3, -0.25};

QString ChannelList(const double* values, int n)
{
    QStringList items;
    for (int k = 0; k < n; ++k)
        items << QStringLiteral("%1=%2").arg(k + 1).arg(values[k]);
    return items.join(QLatin1Char(','));
}

// Deviations from nominal that an adjusting run measured, recovered from its
// coefficient lines: a gain is nominal / reading after a direct voltage or a
// current check, and the 4 mA shift is the deviation itself.
struct Measured {
    std::vector<double> deviations;
    std::vector<double> voltageGains; // after the inverse check of AI1..AI8
    std::vector<double> currentGains;
    std::vector<double> aoShifts; // after the 20 mA check of AO1, AO2
};

Measured FromCoefficientLines(const RunResult& r)
{
    Measured m;
    QString lastPass;
    for (const QString& line : r.lines) {
        double k = 0;
        if (line.contains(QStringLiteral("<пройден>"))) {
            lastPass = line;
        } else if (NumberAfter(line, QStringLiteral("  - А.С.К.К.: "), &k)) {
            if (lastPass.contains(QStringLiteral("(прямое)")))
                m.deviations.push_back(2.5 - 2.5 / k);
            else if (lastPass.contains(QStringLiteral("(инверсное)")))
                m.voltageGains.push_back(k);
            else if (lastPass.contains(QStringLiteral(" - ток: "))) {
                m.deviations.push_back(12.0 - 12.0 / k);
                m.currentGains.push_back(k);
            }
        } else if (NumberAfter(line, QStringLiteral("  - А.С.C.: "), &k)) {
            m.deviations.push_back(k);
        } else if (NumberAfter(line, QStringLiteral("  - А.С.C.К.: "), &k)) {
            m.aoShifts.push_back(k);
        }
    }
    return m;
}

TEST(AdjustmentE2eTest, RunAfterTheAdjustmentFindsAtMostATenthOfTheLargestDeviation)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--noise", "0.0005", "--seed", "11", "--ai-gain-error", ChannelList(kGainError, 8), "--ao-error",
                  ChannelList(kAoError, 2));

    const RunResult first =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--auto-adjust")}, 120000);
    ASSERT_TRUE(EndedCleanly(first));
    ASSERT_EQ(first.exitCode, 0) << Dump(first);
    // Neutral table first, adjusted table at the end, coefficient lines in place of the deviations.
    const int erased = first.Find(QStringLiteral(" [!] Текущие регулировочные таблицы ПЛК стёрты."));
    const int written = first.Find(QStringLiteral(" [i] Новые регулировочные таблицы записаны в ПЛК."));
    ASSERT_GE(erased, 0) << Dump(first);
    EXPECT_LT(erased, first.Find(QStringLiteral(" Тестирование AI1:"))) << Dump(first);
    ASSERT_GT(written, first.Find(QStringLiteral("  - ток 20мА: <пройден>"))) << Dump(first);
    EXPECT_LT(written, first.FindContaining(kTestEnd)) << Dump(first);
    EXPECT_EQ(first.CountContaining(QStringLiteral(" - отклонение: ")), 0) << Dump(first);

    const Measured m = FromCoefficientLines(first);
    ASSERT_EQ(m.deviations.size(), 8u + 8u + 2u) << Dump(first);
    ASSERT_EQ(m.voltageGains.size(), 8u) << Dump(first);
    ASSERT_EQ(m.currentGains.size(), 8u) << Dump(first);
    ASSERT_EQ(m.aoShifts.size(), 2u) << Dump(first);
    // The table cancels the simulated errors: gain 1 / (1 + error), shift -error.
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(m.voltageGains[k], 1.0 / (1.0 + kGainError[k]), 1e-3) << "AI" << k + 1;
        EXPECT_NEAR(m.currentGains[k], 1.0 / (1.0 + kGainError[k]), 1e-3) << "AI" << k + 1;
    }
    for (int n = 0; n < 2; ++n)
        EXPECT_NEAR(m.aoShifts[n], -kAoError[n], 2e-3) << "AO" << n + 1;

    double largest = 0;
    for (double d : m.deviations)
        largest = std::max(largest, std::fabs(d));
    ASSERT_GT(largest, 0.2); // the errors were there to see

    const RunResult second = rig.Run({QStringLiteral("--run"), QStringLiteral("test")}, 120000);
    ASSERT_TRUE(EndedCleanly(second));
    ASSERT_EQ(second.exitCode, 0) << Dump(second);
    EXPECT_EQ(second.FindContaining(QStringLiteral("регулировочные таблицы")), -1) << Dump(second);
    int seen = 0;
    for (const QString& line : second.lines) {
        double d = 0;
        if (NumberAfter(line, QStringLiteral("  - отклонение: "), &d)) {
            ++seen;
            EXPECT_LE(std::fabs(d), largest / 10) << line.toStdString();
        }
    }
    EXPECT_EQ(seen, 28) << Dump(second);
}

} // namespace
} // namespace e2e
