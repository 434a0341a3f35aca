// The rig model on its own: wiring into the calibrator, settling, noise, and
// whether an adjustment computed from its readings actually corrects them.

#include <gtest/gtest.h>

#include <cmath>

#include "rig_model.h"

using namespace sim;

namespace {

// The lambda keeps a pointer to this object, so a clock must outlive the rig that uses it; each
// test declares it first. Time counts in seconds, as the settling test shows by dividing
// milliseconds by 1000.
struct FakeClock {
    double now = 0.0;
    RigModel::ClockFn Fn()
    {
        return [this] { return now; };
    }
};

// Generated values as a calibrator would report them, changeable by the test.
struct FakeCalibrator {
    double u = 0.0;
    double i = 0.0;
    RigModel::SourceFn Fn()
    {
        // Any kind other than 'U' or 'I' reads as zero. The fields are looked up at call time, so
        // a test can change them after handing over the function.
        return [this](char kind) { return kind == 'U' ? u : kind == 'I' ? i : 0.0; };
    }
};

} // namespace

// The calibrator sees set point plus output error plus the table's shift: 4.0 + 0.1 = 4.1 mA on
// output 0, and 20.0 - 0.2 + 0.5 = 20.3 mA on output 1.
TEST(SimRig, RigCodesWireTheOutputsIntoTheCalibrator)
{
    RigConfig cfg;
    cfg.aoError = {0.1, -0.2};
    FakeClock clock;
    RigModel rig(cfg, clock.Fn());
    rig.SetAo(0, 4.0f);
    rig.SetAo(1, 20.0f);
    CalibrationTable t = CalibrationTable::Neutral();
    t.AoShift(1) = 0.5f;
    rig.WriteTable(t, false);
    clock.now += 1.0;

    struct Case {
        std::uint8_t rig;
        double ma;
    };
    // Code 28 connects output 0 and code 12 output 1. The other three connect neither, so they
    // must read zero although both outputs stay set.
    for (const Case c : {Case{28, 4.1}, Case{12, 20.3}, Case{99, 0.0}, Case{7, 0.0}, Case{0, 0.0}}) {
        rig.SetRigCode(c.rig);
        clock.now += 1.0;
        EXPECT_NEAR(rig.CalibratorInputMa(), c.ma, 1e-6) << "rig code " << int(c.rig);
    }

    // A current output cannot drive below 0 mA or beyond its compliance.
    rig.SetRigCode(28);
    // With the 0.1 mA error these requests come to -2.9 and 40.1 mA, so both expectations hold
    // through the limits and not by chance.
    rig.SetAo(0, -3.0f);
    clock.now += 1.0;
    EXPECT_NEAR(rig.CalibratorInputMa(), 0.0, 1e-6);
    rig.SetAo(0, 40.0f);
    clock.now += 1.0;
    EXPECT_NEAR(rig.CalibratorInputMa(), 24.0, 1e-6);
}

// The set point still reads back as written, so only the measured current gives the stuck output
// away.
TEST(SimRig, StuckOutputIgnoresItsSetPoint)
{
    RigConfig cfg;
    cfg.aoStuck = {false, true};
    cfg.aoStuckMa = {0.0, 3.5};
    FakeClock clock;
    RigModel rig(cfg, clock.Fn());
    rig.SetRigCode(12);
    for (float sp : {4.0f, 20.0f}) {
        rig.SetAo(1, sp);
        clock.now += 1.0;
        EXPECT_NEAR(rig.CalibratorInputMa(), 3.5, 1e-6);
        EXPECT_EQ(rig.AoSetpoint(1), sp);
    }
}

// Readings settle with the input filter, whose time constant follows the time scale.
TEST(SimRig, InputsSettleWithinTheScaledTimeConstant)
{
    for (double scale : {1.0, 0.1}) {
        SCOPED_TRACE(scale);
        RigConfig cfg;
        cfg.timeScale = scale;
        FakeClock clock;
        FakeCalibrator cal;
        cal.u = 2.0;
        RigModel rig(cfg, clock.Fn());
        rig.SetSource(cal.Fn());
        rig.SetAiMode(0, 0);
        rig.SetAiMask(0x01);
        rig.SetRigCode(99);
        // The time constant is stored in milliseconds and the clock runs in seconds. At scale 0.1
        // the same curve must pass in a tenth of the time.
        const double tau = RigModel::kAiSettleMs / 1000.0 * scale;
        clock.now += tau;
        // One time constant covers 1 - 1/e of the step, about 1.264 of the 2.0 V.
        EXPECT_NEAR(rig.ReadAi()[0].value, 2.0 * (1.0 - std::exp(-1.0)), 1e-4);
        // Together with the first step this makes ten time constants, which leaves 2·e^-10, about
        // 0.00009 V. The tolerance is that remainder plus a small margin.
        clock.now += 9 * tau;
        EXPECT_NEAR(rig.ReadAi()[0].value, 2.0, 2.0 * std::exp(-10.0) + 1e-6);
        // Unwiring lets it fall back the same way.
        rig.SetRigCode(0);
        // The fall starts from practically 2.0 V, so one time constant later 2/e, about 0.736 V,
        // is left.
        clock.now += tau;
        EXPECT_NEAR(rig.ReadAi()[0].value, 2.0 * std::exp(-1.0), 1e-3);
    }
}

// The fixed voltage takes the place of a source function, so none is set here.
TEST(SimRig, NoiseHasTheGivenSpreadAndNoBias)
{
    RigConfig cfg;
    cfg.noiseSigma = 0.01;
    cfg.seed = 42;
    cfg.fixedVoltage = 2.5;
    FakeClock clock;
    RigModel rig(cfg, clock.Fn());
    rig.SetAiMode(0, 0);
    rig.SetAiMask(0x01);
    rig.SetRigCode(99);
    double sum = 0.0, sq = 0.0;
    const int n = 4000;
    for (int k = 0; k < n; ++k) {
        clock.now += 1.0;
        const double v = rig.ReadAi()[0].value;
        sum += v;
        sq += v * v;
    }
    const double mean = sum / n;
    const double sd = std::sqrt(sq / n - mean * mean);
    // With 4000 independent readings of spread 0.01 the mean scatters by about 0.00016 and the
    // deviation by about 0.00011, so a tolerance of 0.001 is several times wider than chance, yet
    // still catches a bias of a tenth of the spread.
    EXPECT_NEAR(mean, 2.5, 0.001);
    EXPECT_NEAR(sd, 0.01, 0.001);
}

TEST(SimRig, RestartLoadsTheTablesFromRomAndClearsTheOutputs)
{
    FakeClock clock;
    RigModel rig(RigConfig{}, clock.Fn());
    CalibrationTable stored = CalibrationTable::Neutral();
    stored.VoltageCoef(3) = 1.25f;
    CalibrationTable applied = stored;
    applied.CurrentCoef(0) = 0.5f;
    // The flag selects ROM. The second write, without it, must change the working table alone,
    // which makes the two tables differ before the restart.
    rig.WriteTable(stored, true);
    rig.WriteTable(applied, false);
    rig.SetDo(4, true);
    rig.SetAo(1, 12.0f);
    rig.SetAiMode(6, 3);
    EXPECT_EQ(rig.WorkingTable(), applied);
    EXPECT_EQ(rig.RomTable(), stored);

    rig.Restart();
    EXPECT_EQ(rig.WorkingTable(), stored);
    EXPECT_EQ(rig.DoBits(), 0);
    EXPECT_EQ(rig.AoSetpoint(1), 0.0f);
    EXPECT_EQ(rig.AiMode(6), RigModel::kDefaultAiMode);

    // Unlike a restart, this overwrites ROM as well, so the stored 1.25 is gone from both tables.
    rig.ResetTables();
    EXPECT_EQ(rig.WorkingTable(), CalibrationTable::Neutral());
    EXPECT_EQ(rig.RomTable(), CalibrationTable::Neutral());
}

// A test run measures with the neutral table, derives gains and shifts from the
// readings, and a second run with that table must show a tenth of the deviations
// or less.
TEST(SimRig, AdjustmentFromTheReadingsCancelsGainAndOutputErrors)
{
    RigConfig cfg;
    cfg.voltageGainError = {0.03, -0.02, 0.045, -0.04, 0.01, 0.0, -0.025, 0.02};
    cfg.currentGainError = {-0.03, 0.02, 0.01, 0.04, -0.045, 0.015, 0.0, -0.01};
    cfg.offsetError = {0.0005, -0.0003, 0.0, 0.0002, 0.0, -0.0004, 0.0001, 0.0};
    cfg.aoError = {0.12, -0.08};
    cfg.noiseSigma = 0.0002;
    FakeClock clock;
    FakeCalibrator cal;
    RigModel rig(cfg, clock.Fn());
    rig.SetSource(cal.Fn());

    auto settle = [&] { clock.now += 3.0; };
    struct Run {
        // Currents at the outputs are indexed by output, then by point: 0 is 4 mA and 1 is 20 mA.
        double direct[8], inverse[8], current[8], ao[2][2];
        double maxDeviation = 0.0;
    };
    auto testRun = [&] {
        Run r;
        cal.u = 2.5;
        cal.i = 0.0;
        for (int ch = 0; ch < 8; ++ch) {
            // One bit per channel, so only the channel under test is enabled while it is read.
            rig.SetAiMask(std::uint8_t(1u << ch));
            rig.SetRigCode(99);
            rig.SetAiMode(ch, 0);
            settle();
            r.direct[ch] = rig.ReadAi()[ch].value;
            // Code 98 feeds the same voltage with its sign reversed, so this reading is near -2.5
            // and is compared by magnitude below.
            rig.SetRigCode(98);
            settle();
            r.inverse[ch] = rig.ReadAi()[ch].value;
        }
        cal.u = 0.0;
        cal.i = 12.0;
        rig.SetRigCode(7);
        for (int ch = 0; ch < 8; ++ch) {
            rig.SetAiMask(std::uint8_t(1u << ch));
            rig.SetAiMode(ch, 3);
            settle();
            r.current[ch] = rig.ReadAi()[ch].value;
        }
        // Both outputs are measured at 4 mA before either goes to 20 mA. Averaging five samples,
        // 0.2 s apart, reduces the noise in the result.
        for (int p = 0; p < 2; ++p)
            for (int n = 0; n < 2; ++n) {
                rig.SetRigCode(n == 0 ? 28 : 12);
                rig.SetAo(n, p == 0 ? 4.0f : 20.0f);
                settle();
                double sum = 0.0;
                for (int k = 0; k < 5; ++k) {
                    clock.now += 0.2;
                    sum += rig.CalibratorInputMa();
                }
                r.ao[n][p] = sum / 5;
            }
        // Volts and milliamps share one maximum. A 4.5 % error is about 0.11 V at 2.5 V but 0.54
        // mA at 12 mA, so the current channels dominate it.
        for (int ch = 0; ch < 8; ++ch) {
            r.maxDeviation = std::max({r.maxDeviation, std::abs(2.5 - r.direct[ch]),
                                       std::abs(2.5 - std::abs(r.inverse[ch])), std::abs(12.0 - r.current[ch])});
        }
        for (int n = 0; n < 2; ++n)
            r.maxDeviation = std::max({r.maxDeviation, std::abs(4.0 - r.ao[n][0]), std::abs(20.0 - r.ao[n][1])});
        return r;
    };

    // The coefficients below are absolute, not relative to an earlier table, so the first run has
    // to measure with the neutral one.
    rig.ResetTables();
    const Run first = testRun();
    EXPECT_GT(first.maxDeviation, 0.1) << "the errors must show before adjusting";

    CalibrationTable t = CalibrationTable::Neutral();
    for (int ch = 0; ch < 8; ++ch) {
        // An offset raises one magnitude and lowers the other, so averaging both ratios cancels it
        // almost entirely. With gain 1.03 and offset 0.0005 V the readings are 2.5755 and -2.5745,
        // the ratios 0.97069 and 0.97106, and their mean 0.97087, which is 1/1.03.
        t.VoltageCoef(ch) = float((2.5 / std::abs(first.inverse[ch]) + float(2.5 / first.direct[ch])) * 0.5);
        t.CurrentCoef(ch) = float(12.0 / first.current[ch]);
    }
    // The shift is the mean error of both points with its sign turned: readings of 4.12 and 20.12
    // mA give -0.12.
    for (int n = 0; n < 2; ++n)
        t.AoShift(n) = float(((20.0 - first.ao[n][1]) + float(4.0 - first.ao[n][0])) * 0.5);
    rig.WriteTable(t, true);

    const Run second = testRun();
    EXPECT_LE(second.maxDeviation, first.maxDeviation / 10) << "first " << first.maxDeviation;
}
