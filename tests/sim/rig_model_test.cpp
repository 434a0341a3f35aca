// The bench model on its own: wiring into the calibrator, settling, noise, and
// whether an adjustment computed from its readings actually corrects them.

#include <gtest/gtest.h>

#include <cmath>

#include "rig_model.h"

using namespace sim;

namespace {

struct FakeClock {
    double now = 0.0;
    BenchModel::ClockFn Fn()
    {
        return [this] { return now; };
    }
};

// Generated values as a calibrator would report them, changeable by the test.
struct FakeCalibrator {
    double u = 0.0;
    double i = 0.0;
    BenchModel::SourceFn Fn()
    {
        return [this](char kind) { return kind == 'U' ? u : kind == 'I' ? i : 0.0; };
    }
};

} // namespace

TEST(SimBench, RigCodesWireTheOutputsIntoTheCalibrator)
{
    BenchConfig cfg;
    cfg.aoError = {0.1, -0.2};
    FakeClock clock;
    BenchModel bench(cfg, clock.Fn());
    bench.SetAo(0, 4.0f);
    bench.SetAo(1, 20.0f);
    CalibrationTable t = CalibrationTable::Neutral();
    t.AoShift(1) = 0.5f;
    bench.WriteTable(t, false);
    clock.now += 1.0;

    struct Case {
        std::uint8_t rig;
        double ma;
    };
    for (const Case c : {Case{28, 4.1}, Case{12, 20.3}, Case{99, 0.0}, Case{7, 0.0}, Case{0, 0.0}}) {
        bench.SetRigCode(c.rig);
        clock.now += 1.0;
        EXPECT_NEAR(bench.CalibratorInputMa(), c.ma, 1e-6) << "rig code " << int(c.rig);
    }

    // A current output cannot drive below 0 mA or beyond its compliance.
    bench.SetRigCode(28);
    bench.SetAo(0, -3.0f);
    clock.now += 1.0;
    EXPECT_NEAR(bench.CalibratorInputMa(), 0.0, 1e-6);
    bench.SetAo(0, 40.0f);
    clock.now += 1.0;
    EXPECT_NEAR(bench.CalibratorInputMa(), 24.0, 1e-6);
}

TEST(SimBench, StuckOutputIgnoresItsSetPoint)
{
    BenchConfig cfg;
    cfg.aoStuck = {false, true};
    cfg.aoStuckMa = {0.0, 3.5};
    FakeClock clock;
    BenchModel bench(cfg, clock.Fn());
    bench.SetRigCode(12);
    for (float sp : {4.0f, 20.0f}) {
        bench.SetAo(1, sp);
        clock.now += 1.0;
        EXPECT_NEAR(bench.CalibratorInputMa(), 3.5, 1e-6);
        EXPECT_EQ(bench.AoSetpoint(1), sp);
    }
}

// Readings settle with the input filter, whose time constant follows the time scale.
TEST(SimBench, InputsSettleWithinTheScaledTimeConstant)
{
    for (double scale : {1.0, 0.1}) {
        SCOPED_TRACE(scale);
        BenchConfig cfg;
        cfg.timeScale = scale;
        FakeClock clock;
        FakeCalibrator cal;
        cal.u = 2.0;
        BenchModel bench(cfg, clock.Fn());
        bench.SetSource(cal.Fn());
        bench.SetAiMode(0, 0);
        bench.SetAiMask(0x01);
        bench.SetRigCode(99);
        const double tau = BenchModel::kAiSettleMs / 1000.0 * scale;
        clock.now += tau;
        EXPECT_NEAR(bench.ReadAi()[0].value, 2.0 * (1.0 - std::exp(-1.0)), 1e-4);
        clock.now += 9 * tau;
        EXPECT_NEAR(bench.ReadAi()[0].value, 2.0, 2.0 * std::exp(-10.0) + 1e-6);
        // Unwiring lets it fall back the same way.
        bench.SetRigCode(0);
        clock.now += tau;
        EXPECT_NEAR(bench.ReadAi()[0].value, 2.0 * std::exp(-1.0), 1e-3);
    }
}

TEST(SimBench, NoiseHasTheGivenSpreadAndNoBias)
{
    BenchConfig cfg;
    cfg.noiseSigma = 0.01;
    cfg.seed = 42;
    cfg.fixedVoltage = 2.5;
    FakeClock clock;
    BenchModel bench(cfg, clock.Fn());
    bench.SetAiMode(0, 0);
    bench.SetAiMask(0x01);
    bench.SetRigCode(99);
    double sum = 0.0, sq = 0.0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        clock.now += 1.0;
        const double v = bench.ReadAi()[0].value;
        sum += v;
        sq += v * v;
    }
    const double mean = sum / n;
    const double sd = std::sqrt(sq / n - mean * mean);
    EXPECT_NEAR(mean, 2.5, 0.001);
    EXPECT_NEAR(sd, 0.01, 0.001);
}

TEST(SimBench, RestartLoadsTheTablesFromRomAndClearsTheOutputs)
{
    FakeClock clock;
    BenchModel bench(BenchConfig{}, clock.Fn());
    CalibrationTable stored = CalibrationTable::Neutral();
    stored.VoltageCoef(3) = 1.25f;
    CalibrationTable applied = stored;
    applied.CurrentCoef(0) = 0.5f;
    bench.WriteTable(stored, true);
    bench.WriteTable(applied, false);
    bench.SetDo(4, true);
    bench.SetAo(1, 12.0f);
    bench.SetAiMode(6, 3);
    EXPECT_EQ(bench.WorkingTable(), applied);
    EXPECT_EQ(bench.RomTable(), stored);

    bench.Restart();
    EXPECT_EQ(bench.WorkingTable(), stored);
    EXPECT_EQ(bench.DoBits(), 0);
    EXPECT_EQ(bench.AoSetpoint(1), 0.0f);
    EXPECT_EQ(bench.AiMode(6), BenchModel::kDefaultAiMode);

    bench.ResetTables();
    EXPECT_EQ(bench.WorkingTable(), CalibrationTable::Neutral());
    EXPECT_EQ(bench.RomTable(), CalibrationTable::Neutral());
}

// A test run measures with the neutral table, derives gains and shifts from the
// readings, and a second run with that table must show a tenth of the deviations
// or less.
TEST(SimBench, AdjustmentFromTheReadingsCancelsGainAndOutputErrors)
{
    BenchConfig cfg;
    cfg.voltageGainError = {0.03, -0.02, 0.045, -0.04, 0.01, 0.0, -0.025, 0.02};
    cfg.currentGainError = {-0.03, 0.02, 0.01, 0.04, -0.045, 0.015, 0.0, -0.01};
    cfg.offsetError = {0.0005, -0.0003, 0.0, 0.0002, 0.0, -0.0004, 0.0001, 0.0};
    cfg.aoError = {0.12, -0.08};
    cfg.noiseSigma = 0.0002;
    FakeClock clock;
    FakeCalibrator cal;
    BenchModel bench(cfg, clock.Fn());
    bench.SetSource(cal.Fn());

    auto settle = [&] { clock.now += 3.0; };
    struct Run {
        double direct[8], inverse[8], current[8], ao[2][2];
        double maxDeviation = 0.0;
    };
    auto testRun = [&] {
        Run r;
        cal.u = 2.5;
        cal.i = 0.0;
        for (int ch = 0; ch < 8; ++ch) {
            bench.SetAiMask(std::uint8_t(1u << ch));
            bench.SetRigCode(99);
            bench.SetAiMode(ch, 0);
            settle();
            r.direct[ch] = bench.ReadAi()[ch].value;
            bench.SetRigCode(98);
            settle();
            r.inverse[ch] = bench.ReadAi()[ch].value;
        }
        cal.u = 0.0;
        cal.i = 12.0;
        bench.SetRigCode(7);
        for (int ch = 0; ch < 8; ++ch) {
            bench.SetAiMask(std::uint8_t(1u << ch));
            bench.SetAiMode(ch, 3);
            settle();
            r.current[ch] = bench.ReadAi()[ch].value;
        }
        for (int p = 0; p < 2; ++p)
            for (int n = 0; n < 2; ++n) {
                bench.SetRigCode(n == 0 ? 28 : 12);
                bench.SetAo(n, p == 0 ? 4.0f : 20.0f);
                settle();
                double sum = 0.0;
                for (int k = 0; k < 5; ++k) {
                    clock.now += 0.2;
                    sum += bench.CalibratorInputMa();
                }
                r.ao[n][p] = sum / 5;
            }
        for (int ch = 0; ch < 8; ++ch) {
            r.maxDeviation = std::max({r.maxDeviation, std::abs(2.5 - r.direct[ch]),
                                       std::abs(2.5 - std::abs(r.inverse[ch])), std::abs(12.0 - r.current[ch])});
        }
        for (int n = 0; n < 2; ++n)
            r.maxDeviation = std::max({r.maxDeviation, std::abs(4.0 - r.ao[n][0]), std::abs(20.0 - r.ao[n][1])});
        return r;
    };

    bench.ResetTables();
    const Run first = testRun();
    EXPECT_GT(first.maxDeviation, 0.1) << "the errors must show before adjusting";

    CalibrationTable t = CalibrationTable::Neutral();
    for (int ch = 0; ch < 8; ++ch) {
        t.VoltageCoef(ch) = float((2.5 / std::abs(first.inverse[ch]) + float(2.5 / first.direct[ch])) * 0.5);
        t.CurrentCoef(ch) = float(12.0 / first.current[ch]);
    }
    for (int n = 0; n < 2; ++n)
        t.AoShift(n) = float(((20.0 - first.ao[n][1]) + float(4.0 - first.ao[n][0])) * 0.5);
    bench.WriteTable(t, true);

    const Run second = testRun();
    EXPECT_LE(second.maxDeviation, first.maxDeviation / 10) << "first " << first.maxDeviation;
}
