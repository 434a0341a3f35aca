// The simulated instrument's temperature physics against the published check values and against
// the library's own tables (two separate entries of the same coefficients).
#include <cmath>

#include <gtest/gtest.h>

#include "largen7clx/temperature.h"
#include "sim/calibrator/sim_thermo.h"

namespace {

TEST(SimThermo, CheckValuesOfTheReferenceFunctions)
{
    struct Row {
        int type;
        double celsius;
        double millivolts;
    };
    const Row rows[] = {
        {6, 100, 4.096230},   {6, 0, 0},           {6, -100, -3.553631}, {3, 100, 5.268916},
        {0, 1000, 10.505958}, {11, 100, 6.861639}, {8, 1000, 16.127612},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(sim::thermo::EmfMillivolts(r.type, r.celsius), r.millivolts, 5e-7) << r.type << " " << r.celsius;
    EXPECT_TRUE(std::isnan(sim::thermo::EmfMillivolts(12, 0)));
    // An EMF beyond the ends of the range reads as the end, never as a root of the extended curve.
    EXPECT_NEAR(sim::thermo::TemperatureFromEmf(4, -7.0), -270.0, 1e-6);
    EXPECT_NEAR(sim::thermo::TemperatureFromEmf(6, 60.0), 1372.0, 1e-6);
}

TEST(SimThermo, AgreesWithTheLibraryOverEveryRange)
{
    for (int type = 0; type < sim::thermo::kThermocoupleTypes; ++type) {
        const double lo = sim::thermo::ThermocoupleMinC(type), hi = sim::thermo::ThermocoupleMaxC(type);
        const auto range = largen7clx::ThermocoupleTemperatureRange(type);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(lo, range->min) << type;
        EXPECT_EQ(hi, range->max) << type;
        for (int k = 0; k <= 200; ++k) {
            const double t = lo + (hi - lo) * k / 200.0;
            const double mv = sim::thermo::EmfMillivolts(type, t);
            ASSERT_NEAR(mv, largen7clx::ThermocoupleEmfMillivolts(type, t), 1e-9) << type << " " << t;
            if (type != largen7clx::TcType::B || t > 50) { // B is not monotonic near 0 degC
                ASSERT_NEAR(sim::thermo::TemperatureFromEmf(type, mv), t, 1e-6) << type << " " << t;
            }
        }
    }
    for (int type = 0; type < 5; ++type) {
        const auto range = largen7clx::ThermistorGenerationRange(type);
        ASSERT_TRUE(range.has_value());
        for (int k = 0; k <= 100; ++k) {
            const double t = range->min + (range->max - range->min) * k / 100.0;
            ASSERT_NEAR(sim::thermo::ThermistorRatio(type, t), largen7clx::ThermistorRatio(type, t), 1e-12)
                << type << " " << t;
        }
    }
}

} // namespace
