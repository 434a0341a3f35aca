// Thermocouple and resistance-thermometer characteristics, ranges, and the
// checks and wire values of the temperature operations.

#include "largen7clx/temperature.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

using namespace largen7clx;

namespace {

// Quiet NaN passes through arithmetic without a trap and fails ordered comparisons. Functions that
// return a number are expected to hand it on, and those that check a range to refuse it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Also serves as the direction for std::nextafter, which gives the closest double above or below a
// limit.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Names for failure messages. The index is checked first because the bad-type tests and some table
// rows pass numbers outside the array.
const char* TcName(int type)
{
    // The position is the type number, so the order is fixed: K has to stay at 6 and L at 11.
    static const char* names[] = {"R", "S", "B", "J", "T", "E", "K", "N", "A-1", "A-2", "A-3", "L"};
    return IsThermocoupleType(type) ? names[type] : "?";
}

// The neighbours of the valid numbers 0 to 11, then the extremes of int, where a check that adds
// to or subtracts from the type could overflow.
const int kBadTypes[] = {-1, 12, 100, INT_MIN, INT_MAX};

// ---- PolynomialTable ----

// Three segments that are easy to tell apart: 1 up to 1, x^2 up to 2, 10 after.
constexpr PolynomialTable kSteps = {3, 0.0, {{{1.0, 0, {1.0}}, {2.0, 2, {0.0, 0.0, 1.0}}, {3.0, 0, {10.0}}}}};

// A table picks the first segment whose upper bound is not below x. Outside the range it does not
// fail but extends the first or last segment, so callers that need a limit have to check it
// themselves.
TEST(PolynomialTable, PicksSegmentByUpperBoundAndExtendsBeyondTheRange)
{
    // Checked while compiling, which also requires IsWellFormed to stay usable in constant
    // expressions.
    static_assert(kSteps.IsWellFormed());
    EXPECT_EQ(kSteps.LowerBound(), 0.0);
    EXPECT_EQ(kSteps.UpperBound(), 3.0);
    const struct {
        double x;
        double expected;
    } cases[] = {
        {-50.0, 1.0},             // below the range: first segment, lower bound not consulted
        {0.5, 1.0},   {1.0, 1.0}, // on a boundary: the lower segment
        {1.5, 2.25},  {2.0, 4.0}, {2.0000001, 10.0}, {3.0, 10.0}, {1e9, 10.0}, // above the range: last segment
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(kSteps.Evaluate(c.x), c.expected) << "x = " << c.x;
    // The first and last segments are constants that do not depend on x. Without separate handling
    // a NaN would come back as an ordinary 1 or 10.
    EXPECT_TRUE(std::isnan(kSteps.Evaluate(kNaN)));
}

TEST(PolynomialTable, EvaluatesEveryCoefficientUpToDegree14)
{
    // sum of x^k for k = 0..14 at x = 2 is 2^15 - 1; a dropped or shifted
    // coefficient changes it.
    PolynomialTable table{1, 0.0, {}};
    table.segments[0].upperBound = 10.0;
    // Degree 14 means 15 coefficients, the largest size accepted: the next test has degree 15
    // rejected.
    table.segments[0].degree = 14;
    table.segments[0].coefficients.fill(1.0);
    ASSERT_TRUE(table.IsWellFormed());
    // The terms are whole numbers small enough for a double to hold exactly, so an exact
    // comparison is justified.
    EXPECT_EQ(table.Evaluate(2.0), 32767.0);
    // At -1 the even powers give eight times +1 and the odd ones seven times -1, which leaves 1.
    // The value lies below the lower bound of 0, where the segment is extended.
    EXPECT_EQ(table.Evaluate(-1.0), 1.0);
}

// Each broken copy differs from the good table in one field, so a rejection can be put down to
// that rule alone.
TEST(PolynomialTable, WellFormedRejectsBrokenTables)
{
    PolynomialTable good = kSteps;
    EXPECT_TRUE(good.IsWellFormed());

    PolynomialTable noSegments = good;
    // With no segment there is nothing to evaluate, not even a last one to extend.
    noSegments.segmentCount = 0;
    PolynomialTable tooMany = good;
    tooMany.segmentCount = 5;
    PolynomialTable degreeTooHigh = good;
    degreeTooHigh.segments[1].degree = 15;
    PolynomialTable boundsFalling = good;
    // The bounds would run 1, 0.5, 3. No x above 1 is at most 0.5, so the middle segment could
    // never be picked.
    boundsFalling.segments[1].upperBound = 0.5;
    PolynomialTable firstBoundAtLower = good;
    // Equal to the lower bound of 0, which leaves the first segment without width. The first upper
    // bound has to lie strictly above the lower one.
    firstBoundAtLower.segments[0].upperBound = 0.0;
    for (const PolynomialTable* bad : {&noSegments, &tooMany, &degreeTooHigh, &boundsFalling, &firstBoundAtLower})
        EXPECT_FALSE(bad->IsWellFormed());
}

// ---- Thermocouple reference functions ----

struct EmfCase {
    int type;
    double celsius;
    // In mV, as the tables give it. ThermocoupleEmf returns volts and needs the figure divided by
    // 1000; ThermocoupleEmfMillivolts is compared directly.
    double millivolts;
};

TEST(ThermocoupleEmf, CheckValuesToTheMicrovolt)
{
    // Check values of the reference functions, to 1e-9 V.
    const EmfCase cases[] = {
        {TcType::K, 100.0, 4.096230},   {TcType::K, -100.0, -3.553631}, {TcType::J, 100.0, 5.268916},
        {TcType::R, 1000.0, 10.505958}, {TcType::L, 100.0, 6.861639},   {TcType::A1, 1000.0, 16.127612},
    };
    // The figures have six decimals in mV, so their last digit is 1 nV. The tolerance of 0.5e-9 V
    // is half of that, the most that rounding can account for.
    for (const auto& c : cases)
        EXPECT_NEAR(ThermocoupleEmf(c.type, c.celsius), c.millivolts / 1000.0, 0.5e-9)
            << TcName(c.type) << " at " << c.celsius;
    // Below the first segment's upper bound of K nothing is added: exactly 0.
    EXPECT_EQ(ThermocoupleEmf(TcType::K, 0.0), 0.0);
}

TEST(ThermocoupleEmf, MatchesPublishedTablesInEverySegment)
{
    // Values of the published EMF tables (three decimals in mV), at least one
    // point in every segment of every type, and the ends of the ranges.
    const EmfCase cases[] = {
        {TcType::R, -50.0, -0.226},   {TcType::R, 1500.0, 17.451},  {TcType::R, 1700.0, 20.222},
        {TcType::S, -50.0, -0.236},   {TcType::S, 1000.0, 9.587},   {TcType::S, 1500.0, 15.582},
        {TcType::S, 1700.0, 17.947},  {TcType::B, 250.0, 0.291},    {TcType::B, 500.0, 1.242},
        {TcType::B, 1000.0, 4.834},   {TcType::B, 1500.0, 10.099},  {TcType::B, 1820.0, 13.820},
        {TcType::J, -210.0, -8.095},  {TcType::J, 1000.0, 57.953},  {TcType::J, 1200.0, 69.553},
        {TcType::T, -270.0, -6.258},  {TcType::T, -200.0, -5.603},  {TcType::T, -100.0, -3.379},
        {TcType::T, 100.0, 4.279},    {TcType::T, 300.0, 14.862},   {TcType::T, 400.0, 20.872},
        {TcType::E, -270.0, -9.835},  {TcType::E, -100.0, -5.237},  {TcType::E, 100.0, 6.319},
        {TcType::E, 500.0, 37.005},   {TcType::E, 1000.0, 76.373},  {TcType::K, -270.0, -6.458},
        {TcType::K, -200.0, -5.891},  {TcType::K, 500.0, 20.644},   {TcType::K, 1000.0, 41.276},
        {TcType::K, 1372.0, 54.886},  {TcType::N, -270.0, -4.345},  {TcType::N, -100.0, -2.407},
        {TcType::N, 100.0, 2.774},    {TcType::N, 1000.0, 36.256},  {TcType::N, 1300.0, 47.513},
        {TcType::A1, 2500.0, 33.640}, {TcType::A2, 1800.0, 27.232}, {TcType::A3, 1800.0, 26.773},
        {TcType::L, -200.0, -9.488},  {TcType::L, 800.0, 66.466},
    };
    // Half of the last printed digit, 0.0005 mV, plus a sliver for values that fall almost exactly
    // on a rounding edge.
    for (const auto& c : cases)
        EXPECT_NEAR(ThermocoupleEmfMillivolts(c.type, c.celsius), c.millivolts, 0.0005 + 1e-9)
            << TcName(c.type) << " at " << c.celsius;
}

// Needs no published figures: neighbouring segments have to agree where they meet, which checks
// coefficients that no table point happens to expose.
TEST(ThermocoupleEmf, SegmentsJoinAndTypeKTermStartsAboveZero)
{
    // The segments of the reference functions meet to well below a nanovolt;
    // a slip in one coefficient would open a gap. For K this only holds with
    // the exponential term added right above 0.
    for (int type = 0; type < TcType::Count; ++type) {
        const PolynomialTable* table = ThermocoupleReferenceTable(type);
        ASSERT_NE(table, nullptr);
        // Stops before the last segment, whose upper bound has no neighbour to compare with.
        for (int i = 0; i + 1 < table->segmentCount; ++i) {
            const double bound = table->segments[i].upperBound;
            const double below = ThermocoupleEmfMillivolts(type, bound);
            // The bound itself belongs to the lower segment, and the next double above it already
            // to the upper one. The temperature hardly moves between the two calls, so any visible
            // difference is a gap between the polynomials.
            const double above = ThermocoupleEmfMillivolts(type, std::nextafter(bound, kInf));
            EXPECT_NEAR(below, above, 1e-6) << TcName(type) << " at " << bound;
        }
    }
    // ThermocoupleEmfMillivolts adds the exponential term that the table itself does not contain.
    // Just above 0 that term cancels the -0.0176 mV with which the second segment begins.
    EXPECT_NEAR(ThermocoupleEmfMillivolts(TcType::K, 1e-9), 0.0, 1e-6);
    // Without the term the second segment starts at -0.0176 mV.
    EXPECT_NEAR(ThermocoupleReferenceTable(TcType::K)->Evaluate(1e-9), -0.0176004, 1e-6);
}

// The numeric function reports a bad type as NaN, the table lookup as a null pointer. Callers of
// the lookup have to test it before use.
TEST(ThermocoupleEmf, UnknownTypeAndNaNGiveNaN)
{
    for (int type : kBadTypes) {
        EXPECT_TRUE(std::isnan(ThermocoupleEmf(type, 100.0))) << type;
        EXPECT_EQ(ThermocoupleReferenceTable(type), nullptr) << type;
    }
    // K goes through the added exponential term and T through its polynomial alone, so both paths
    // are tried with NaN.
    EXPECT_TRUE(std::isnan(ThermocoupleEmf(TcType::K, kNaN)));
    EXPECT_TRUE(std::isnan(ThermocoupleEmf(TcType::T, kNaN)));
}

// ---- Thermocouple ranges ----

TEST(ThermocoupleRanges, TemperatureAndEmfRangesOfEveryType)
{
    // The EMF range can be narrower than the temperature range suggests. K is allowed from -270
    // degC, where it gives -6.458 mV, but its EMF range starts at -5.891 mV, the value at -200
    // degC. B starts at 0.291 mV, its value at 250 degC, and not at 0.
    const struct {
        int type;
        double tMin, tMax, mvMin, mvMax;
    } cases[] = {
        {TcType::R, -50, 1768.1, -0.226, 21.103}, {TcType::S, -50, 1768.1, -0.235, 18.694},
        {TcType::B, 0, 1820, 0.291, 13.820},      {TcType::J, -210, 1200, -8.095, 69.553},
        {TcType::T, -270, 400, -5.603, 20.872},   {TcType::E, -270, 1000, -8.825, 76.373},
        {TcType::K, -270, 1372, -5.891, 54.886},  {TcType::N, -270, 1300, -3.990, 47.513},
        {TcType::A1, 0, 2500, 0, 33.640},         {TcType::A2, 0, 1800, 0, 27.232},
        {TcType::A3, 0, 1800, 0, 26.773},         {TcType::L, -200, 800, -9.488, 66.466},
    };
    for (const auto& c : cases) {
        const std::optional<ClosedRange> t = ThermocoupleTemperatureRange(c.type);
        const std::optional<ClosedRange> v = ThermocoupleEmfRange(c.type);
        ASSERT_TRUE(t && v) << TcName(c.type);
        EXPECT_EQ(t->min, c.tMin) << TcName(c.type);
        EXPECT_EQ(t->max, c.tMax) << TcName(c.type);
        // The temperature limits are stored as written and compared exactly. The EMF limits are in
        // volts, so a few last-place units are allowed for the division by 1000.
        EXPECT_DOUBLE_EQ(v->min, c.mvMin / 1000.0) << TcName(c.type);
        EXPECT_DOUBLE_EQ(v->max, c.mvMax / 1000.0) << TcName(c.type);
    }
    for (int type : kBadTypes) {
        EXPECT_FALSE(ThermocoupleTemperatureRange(type)) << type;
        EXPECT_FALSE(ThermocoupleEmfRange(type)) << type;
    }
}

// Overload is simply "not inside the closed range" for a known type. NaN counts as overload
// because it lies in no range.
TEST(ThermocoupleRanges, OverloadOutsideClosedRangesAndForNaN)
{
    // In volts, so K's upper end of 54.886 mV appears as 0.054886.
    const struct {
        int type;
        double value;
        bool overload;
    } volts[] = {
        {TcType::K, 0.0549, true},     {TcType::K, 0.0548, false},
        {TcType::K, 0.054886, false}, // the end belongs to the range
        {TcType::K, -0.005891, false}, {TcType::K, -0.005892, true},
        {TcType::B, 0.0, true}, // B starts at 0.291 mV
        {TcType::K, kNaN, true},       {TcType::K, kInf, true},
        {TcType::K, -kInf, true},
    };
    for (const auto& c : volts)
        EXPECT_EQ(IsThermocoupleMeasureOverloadV(c.type, c.value), c.overload) << TcName(c.type) << " " << c.value;

    // The neighbouring double on either side of a limit has to be judged differently from the
    // limit itself, which rules out any hidden tolerance.
    const struct {
        int type;
        double value;
        bool overload;
    } celsius[] = {
        {TcType::K, 1372.0, false}, {TcType::K, std::nextafter(1372.0, kInf), true},
        {TcType::K, -270.0, false}, {TcType::K, std::nextafter(-270.0, -kInf), true},
        {TcType::L, 900.0, true},   {TcType::K, kNaN, true},
        {TcType::K, kInf, true},
    };
    for (const auto& c : celsius)
        EXPECT_EQ(IsThermocoupleMeasureOverloadT(c.type, c.value), c.overload) << TcName(c.type) << " " << c.value;

    // For an unknown type the answer is false, not true: there is no range to exceed. False
    // therefore does not mean that the type was valid, and callers have to check that separately.
    for (int type : kBadTypes) {
        EXPECT_FALSE(IsThermocoupleMeasureOverloadT(type, 0.0)) << type;
        EXPECT_FALSE(IsThermocoupleMeasureOverloadV(type, 0.0)) << type;
    }
}

// ---- Temperature from EMF ----

TEST(ThermocoupleTemperature, RoundTripsThroughTheReferenceFunction)
{
    for (int type = 0; type < TcType::Count; ++type) {
        const ClosedRange t = *ThermocoupleTemperatureRange(type);
        const ClosedRange v = *ThermocoupleEmfRange(type);
        // Counts the points really compared, since the loop skips those whose EMF lies outside the
        // range.
        int checked = 0;
        for (int i = 0; i <= 400; ++i) {
            const double celsius = t.min + (t.max - t.min) * i / 400.0;
            const double emf = ThermocoupleEmf(type, celsius);
            if (!v.Contains(emf))
                continue; // no inverse there (B below 250 degC, the cold ends of T, E, K, N)
            const std::optional<double> back = ThermocoupleTemperature(type, emf);
            ASSERT_TRUE(back) << TcName(type) << " at " << celsius;
            EXPECT_NEAR(*back, celsius, 1e-6) << TcName(type);
            ++checked;
        }
        // Guards against a loop that skips nearly everything and passes. For B about 55 of the 401
        // points lie below 250 degC and are skipped, which leaves well over 200.
        EXPECT_GT(checked, 200) << TcName(type);
    }
}

// Outside the EMF range the inverse returns nothing. It neither clamps to the nearest end nor
// extends the curve.
TEST(ThermocoupleTemperature, DefinedOnTheClosedEmfRangeOnly)
{
    for (int type = 0; type < TcType::Count; ++type) {
        const ClosedRange v = *ThermocoupleEmfRange(type);
        const ClosedRange t = *ThermocoupleTemperatureRange(type);
        for (double end : {v.min, v.max}) {
            const std::optional<double> celsius = ThermocoupleTemperature(type, end);
            ASSERT_TRUE(celsius) << TcName(type) << " at " << end;
            // Compared as EMF, not as temperature, because the exact temperature that belongs to a
            // rounded EMF limit is not known beforehand.
            EXPECT_NEAR(ThermocoupleEmf(type, *celsius), end, 1e-12) << TcName(type);
            // The ends of the EMF range are rounded figures: within a degree of the range.
            EXPECT_GT(*celsius, t.min - 1.0) << TcName(type);
            // A limit rounded to a microvolt need not match the end of the temperature range. S
            // gives -0.236 mV at -50 degC, for instance, while its EMF range starts at -0.235 mV.
            // A result slightly outside the temperature range is therefore possible and accepted.
            EXPECT_LT(*celsius, t.max + 1.0) << TcName(type);
        }
        // One representable step outside either limit is already enough for no result.
        EXPECT_FALSE(ThermocoupleTemperature(type, std::nextafter(v.min, -kInf))) << TcName(type);
        EXPECT_FALSE(ThermocoupleTemperature(type, std::nextafter(v.max, kInf))) << TcName(type);
        EXPECT_FALSE(ThermocoupleTemperature(type, kNaN)) << TcName(type);
        EXPECT_FALSE(ThermocoupleTemperature(type, kInf)) << TcName(type);
    }
    // Looser than the 1e-6 of the round trip, because this EMF is rounded to the nanovolt.
    EXPECT_NEAR(*ThermocoupleTemperature(TcType::K, 0.004096230), 100.0, 1e-5);
    for (int type : kBadTypes)
        EXPECT_FALSE(ThermocoupleTemperature(type, 0.001)) << type;
}

// ---- Cold junction ----

TEST(ColdJunction, CheckedAgainstTheExternalThermistorTypesRange)
{
    EXPECT_EQ(kDefaultExternalThermistorType, TcType::S);
    // -60 is refused under the default type S and accepted under K, and -1 is refused under B,
    // which starts at 0. The same kind of temperature is thus judged by the type that comes with
    // it.
    const struct {
        int externalType;
        double celsius;
        bool valid;
    } cases[] = {
        {kDefaultExternalThermistorType, -60.0, false}, // S starts at -50
        {kDefaultExternalThermistorType, -50.0, true},
        {kDefaultExternalThermistorType, 23.5, true},
        {kDefaultExternalThermistorType, 1768.1, true},
        {kDefaultExternalThermistorType, 1768.2, false},
        {kDefaultExternalThermistorType, kNaN, false},
        {kDefaultExternalThermistorType, kInf, false},
        {kDefaultExternalThermistorType, -kInf, false},
        {TcType::K, -60.0, true},
        {TcType::B, -1.0, false},
        // No thermocouple of that number: no range, nothing passes.
        {-1, 20.0, false},
        {12, 20.0, false},
        {INT_MIN, 0.0, false},
        {INT_MAX, 0.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColdJunctionTemperatureValid(c.externalType, c.celsius), c.valid)
            << "external " << c.externalType << ", " << c.celsius;
}

// The caller's mode is 0 for fixed and 1 for automatic, while the byte for the instrument is 1 or
// 2. The result is empty when nothing valid can be sent.
TEST(ColdJunction, SettingSentWithCommand55)
{
    // Automatic compensation: 0.0 and mode byte 2, the temperature not examined.
    for (double celsius : {-60.0, kNaN, kInf, 1e300})
        EXPECT_EQ(ColdJunctionSettingFor(1, celsius, kDefaultExternalThermistorType), (ColdJunctionSetting{0.0f, 2}));
    // The external type may be meaningless too, since automatic compensation needs no range.
    EXPECT_EQ(ColdJunctionSettingFor(1, 20.0, -5), (ColdJunctionSetting{0.0f, 2}));
    // A fixed temperature: the temperature as float and mode byte 1, after the check.
    EXPECT_EQ(ColdJunctionSettingFor(0, 23.1, kDefaultExternalThermistorType),
              (ColdJunctionSetting{static_cast<float>(23.1), 1}));
    // Three separate reasons to refuse a fixed temperature: outside the range of type S, not a
    // number, and an external type that has no range at all.
    EXPECT_FALSE(ColdJunctionSettingFor(0, -60.0, kDefaultExternalThermistorType));
    EXPECT_FALSE(ColdJunctionSettingFor(0, kNaN, kDefaultExternalThermistorType));
    EXPECT_FALSE(ColdJunctionSettingFor(0, 20.0, 12));
    for (int mode : {-1, 2, INT_MIN, INT_MAX})
        EXPECT_FALSE(ColdJunctionSettingFor(mode, 20.0, kDefaultExternalThermistorType)) << mode;
}

// ---- Thermocouple measurement and simulation set-ups ----

TEST(ThermocoupleSetup, MeasureChecksTypeModeAndColdJunction)
{
    const std::optional<ThermocoupleMeasureSetup> fixed =
        PrepareThermocoupleMeasure(TcType::L, 0, 25.0, kDefaultExternalThermistorType);
    // Stops here if there is no result, because the lines below read through the optional.
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->typeByte, 11);
    EXPECT_EQ(fixed->coldJunction, (ColdJunctionSetting{25.0f, 1}));

    // -60 would be refused as a fixed temperature. In automatic mode it is ignored and 0.0 is sent
    // in its place.
    const std::optional<ThermocoupleMeasureSetup> automatic =
        PrepareThermocoupleMeasure(TcType::R, 1, -60.0, kDefaultExternalThermistorType);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->typeByte, 0);
    EXPECT_EQ(automatic->coldJunction, (ColdJunctionSetting{0.0f, 2}));

    // Type K itself is fine here. The refusals come from the cold junction temperature and from
    // the mode.
    EXPECT_FALSE(PrepareThermocoupleMeasure(TcType::K, 0, -60.0, kDefaultExternalThermistorType));
    EXPECT_FALSE(PrepareThermocoupleMeasure(TcType::K, 2, 20.0, kDefaultExternalThermistorType));
    for (int type : kBadTypes)
        EXPECT_FALSE(PrepareThermocoupleMeasure(type, 1, 20.0, kDefaultExternalThermistorType)) << type;
}

// A simulation has two temperatures with separate limits: the simulated one against the
// thermocouple's own type, the cold junction against the external type.
TEST(ThermocoupleSetup, GenerationChecksTemperatureRangeToo)
{
    const std::optional<ThermocoupleGenerationSetup> setup =
        PrepareThermocoupleGeneration(TcType::K, 1372.0, 0, 20.0, kDefaultExternalThermistorType);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->typeByte, 6);
    // Narrowed to float for the wire. 1372 has an exact float form, so the comparison can be
    // exact.
    EXPECT_EQ(setup->celsius, 1372.0f);
    EXPECT_EQ(setup->coldJunction, (ColdJunctionSetting{20.0f, 1}));

    // The double just above 1372 must be refused although it would round to 1372.0f, so the range
    // check has to precede the narrowing. The rows with external type 12 show that it blocks a
    // fixed cold junction but not an automatic one.
    const struct {
        int type;
        double celsius;
        int mode;
        double coldJunction;
        int externalType;
        bool accepted;
    } cases[] = {
        {TcType::K, -270.0, 1, kNaN, kDefaultExternalThermistorType, true},
        {TcType::K, std::nextafter(1372.0, kInf), 1, 0.0, kDefaultExternalThermistorType, false},
        {TcType::B, -1.0, 1, 0.0, kDefaultExternalThermistorType, false},
        {TcType::K, kNaN, 1, 0.0, kDefaultExternalThermistorType, false},
        {TcType::K, kInf, 1, 0.0, kDefaultExternalThermistorType, false},
        {TcType::K, 100.0, 0, -60.0, kDefaultExternalThermistorType, false},
        {TcType::K, 100.0, 0, -60.0, TcType::K, true},
        {TcType::K, 100.0, 0, 20.0, 12, false},
        {TcType::K, 100.0, 1, 20.0, 12, true},
        {TcType::K, 100.0, -1, 20.0, kDefaultExternalThermistorType, false},
        {12, 100.0, 1, 20.0, kDefaultExternalThermistorType, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrepareThermocoupleGeneration(c.type, c.celsius, c.mode, c.coldJunction, c.externalType).has_value(),
                  c.accepted)
            << TcName(c.type) << " " << c.celsius << " mode " << c.mode << " cj " << c.coldJunction << " ext "
            << c.externalType;
}

// The range check has to come before the cast: in C++, converting a finite double that is beyond
// the range of float is undefined behaviour.
TEST(ThermocoupleSetup, AdjustValueMustFitAFloat)
{
    EXPECT_EQ(ThermocoupleAdjustValue(1.25), 1.25f);
    // -0.1 has no exact binary form. The nearest float is accepted; losing digits is no reason to
    // refuse, unlike losing the magnitude.
    EXPECT_EQ(ThermocoupleAdjustValue(-0.1), -0.1f);
    // The largest float itself still passes, so the limit is inclusive.
    EXPECT_EQ(ThermocoupleAdjustValue(std::numeric_limits<float>::max()), std::numeric_limits<float>::max());
    for (double bad : {kNaN, kInf, -kInf, 1e39, -1e39})
        EXPECT_FALSE(ThermocoupleAdjustValue(bad)) << bad;
}

// ---- Thermocouple simulation completion and decimals ----

TEST(ThermocoupleSimulation, CompleteWithinToleranceOfTheColdJunctionCorrectedEmf)
{
    const double k100 = 0.004096230;
    // About 4.096 - 0.798 = 3.298 mV, the voltage expected at the terminals when the junction
    // there is at 20 degC.
    const double k100From20 = ThermocoupleEmf(TcType::K, 100.0) - ThermocoupleEmf(TcType::K, 20.0);
    ASSERT_NEAR(ThermocoupleEmf(TcType::K, 20.0), 0.000798, 0.5e-6); // the published table
    const int ext = kDefaultExternalThermistorType;
    // The offsets of 0.3 and 0.5 microvolt lie on either side of the tolerance for small EMFs.
    // Leaving out the cold junction at 20 degC would be wrong by 798 microvolts, far more than
    // either.
    const struct {
        double celsius;
        double coldJunction;
        double actual;
        bool complete;
    } cases[] = {
        {100.0, 0.0, k100, true},
        {100.0, 0.0, k100 + 0.0000003, true},
        {100.0, 0.0, k100 - 0.0000003, true},
        {100.0, 0.0, k100 + 0.0000005, false},
        {100.0, 0.0, k100 - 0.0000005, false},
        {100.0, 20.0, k100From20 + 0.0000003, true},
        {100.0, 20.0, k100, false}, // the cold junction is subtracted
        {100.0, 0.0, kNaN, false},
        {100.0, 0.0, kInf, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsThermocoupleGenerationComplete(TcType::K, c.celsius, c.coldJunction, c.actual, ext), c.complete)
            << c.celsius << " cj " << c.coldJunction << " actual " << c.actual;
}

// The tolerance grows in steps: between 0.3 and 0.5 microvolt up to 0.1 V, between 2.5 and 3.5 up
// to 1 V, and between 4.5 and 5.5 above that.
TEST(ThermocoupleSimulation, ToleranceFollowsTheMagnitudeOfTheActualEmf)
{
    // Above 0.1 V only a cold junction far outside the thermocouple's own
    // range gets there (type E from -270 degC against a junction that the
    // external type B still allows); it is the only way to reach those rows.
    const struct {
        int type;
        double celsius;
        double coldJunction;
        // The band in volts that the row is meant to reach. It is asserted below, so a row cannot
        // slip into another band unnoticed and test the wrong tolerance.
        double minMagnitude, maxMagnitude;
        double inside, outside;
    } cases[] = {
        {TcType::K, 1000.0, 0.0, 0.01, 0.1, 0.0000003, 0.0000005},
        {TcType::E, -270.0, 1300.0, 0.1, 1.0, 0.0000025, 0.0000035},
        {TcType::E, -270.0, 1820.0, 1.0, kInf, 0.0000045, 0.0000055},
    };
    for (const auto& c : cases) {
        // Evaluates type E beyond its own 1000 degC for the cold junction. That works because the
        // reference function extends its last segment.
        const double expected = ThermocoupleEmf(c.type, c.celsius) - ThermocoupleEmf(c.type, c.coldJunction);
        ASSERT_GT(std::fabs(expected), c.minMagnitude);
        ASSERT_LE(std::fabs(expected), c.maxMagnitude);
        // Tried on both sides of the expected value, so a comparison that forgot the absolute
        // value would fail in one direction.
        for (double sign : {1.0, -1.0}) {
            EXPECT_EQ(IsThermocoupleGenerationComplete(c.type, c.celsius, c.coldJunction, expected + sign * c.inside,
                                                       TcType::B),
                      true)
                << expected << " " << sign * c.inside;
            EXPECT_EQ(IsThermocoupleGenerationComplete(c.type, c.celsius, c.coldJunction, expected + sign * c.outside,
                                                       TcType::B),
                      false)
                << expected << " " << sign * c.outside;
        }
    }
}

// Both functions apply the same checks as the set-up: thermocouple type, temperature range and
// cold junction. A bad argument gives false from one and an empty result from the other.
TEST(ThermocoupleSimulation, CompletionAndDecimalsRejectBadArguments)
{
    const int ext = kDefaultExternalThermistorType;
    // The cold-junction check applies whatever the mode was.
    EXPECT_FALSE(IsThermocoupleGenerationComplete(TcType::K, 100.0, -60.0, 0.0, ext));
    // An empty result, not 0 decimals, so a caller can tell "no answer" from a real count.
    EXPECT_FALSE(ThermocoupleGenerationDecimalCount(TcType::K, 100.0, -60.0, ext));
    EXPECT_TRUE(IsThermocoupleGenerationComplete(TcType::K, 100.0, -60.0, 0.0, TcType::K));
    // One fault in each row, with the other arguments acceptable. The -0.5 row depends on type A-1
    // starting at 0 degC.
    const struct {
        int type;
        double celsius;
        double coldJunction;
        int externalType;
    } bad[] = {
        {12, 100.0, 0.0, ext},       {-1, 100.0, 0.0, ext},         {TcType::K, 1400.0, 0.0, ext},
        {TcType::K, kNaN, 0.0, ext}, {TcType::K, 100.0, kNaN, ext}, {TcType::K, 100.0, 0.0, 12},
        {TcType::K, 100.0, 0.0, -1}, {TcType::A1, -0.5, 0.0, ext},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(IsThermocoupleGenerationComplete(c.type, c.celsius, c.coldJunction, 0.0, c.externalType))
            << c.type << " " << c.celsius << " " << c.coldJunction << " " << c.externalType;
        EXPECT_FALSE(ThermocoupleGenerationDecimalCount(c.type, c.celsius, c.coldJunction, c.externalType))
            << c.type << " " << c.celsius << " " << c.coldJunction << " " << c.externalType;
    }
}

// The number of decimals follows from the expected EMF and needs no reading. It falls from 6 to 5
// above 0.1 V, where the completion tolerance widens as well.
TEST(ThermocoupleSimulation, DecimalsFollowTheExpectedEmf)
{
    EXPECT_EQ(ThermocoupleGenerationDecimalCount(TcType::K, 1372.0, 0.0, kDefaultExternalThermistorType), 6);
    // The cold junction at -50 degC is at the very end of type S's range. It raises the EMF above
    // the 76.373 mV of 1000 degC, but not beyond 0.1 V.
    EXPECT_EQ(ThermocoupleGenerationDecimalCount(TcType::E, 1000.0, -50.0, kDefaultExternalThermistorType), 6);
    // Only a cold junction far outside the thermocouple's own range (allowed
    // by the range of the external type B) takes the EMF above 0.1 V.
    const double emf = ThermocoupleEmf(TcType::E, -270.0) - ThermocoupleEmf(TcType::E, 1820.0);
    ASSERT_GT(std::fabs(emf), 0.1);
    EXPECT_EQ(ThermocoupleGenerationDecimalCount(TcType::E, -270.0, 1820.0, TcType::B), 5);
}

// ---- Resistance thermometers ----

TEST(ThermistorRatio, CheckValuesAndEverySegment)
{
    const struct {
        int type;
        double celsius;
        double ratio;
        // Half of the last digit for figures taken from tables, and 1e-9 for those worked out from
        // the coefficients. At 0 degC the ratio must be exactly 1.
        double tolerance;
    } cases[] = {
        {RtdType::Pt391, 100.0, 1.3910910, 0.5e-7},
        {RtdType::Pt385, 100.0, 1.3850550, 0.5e-7},
        {RtdType::Cu428, 100.0, 1.4277500, 0.5e-7},
        {RtdType::Cu426, 100.0, 1.4261500, 0.5e-7},
        {RtdType::Ni617, 100.0, 1.6171860, 0.5e-7},
        {RtdType::Pt385, -100.0, 0.6025584, 0.5e-7},
        // The published IEC 60751 Pt100 table: 18.520 and 390.481 ohm.
        {RtdType::Pt385, -200.0, 0.18520, 0.5e-5},
        {RtdType::Pt385, 850.0, 3.90481, 0.5e-5},
        // The other segments, worked out by hand from their coefficients.
        {RtdType::Pt391, -100.0, 0.59638494, 1e-9},    // 1 - 0.39692 - 0.005829 - 2 * 0.00043303
        {RtdType::Pt391, 800.0, 3.8001856, 1e-9},      // 1 + 3.17536 - 0.3751744
        {RtdType::Cu428, -150.0, 0.34206591625, 1e-9}, // third-order segment
        {RtdType::Cu428, -50.0, 0.78450092, 1e-9},     // second-order segment
        {RtdType::Ni617, 150.0, 1.98679645, 1e-9},     // third-order segment above 100
        {RtdType::Ni617, 0.0, 1.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ThermistorRatio(c.type, c.celsius), c.ratio, c.tolerance) << c.type << " at " << c.celsius;
    // Types 5 and 6 can be measured but have no characteristic here, so they give the same answers
    // as numbers that name no type.
    for (int type : {5, 6, 7, -1, INT_MIN, INT_MAX}) {
        EXPECT_TRUE(std::isnan(ThermistorRatio(type, 100.0))) << type;
        EXPECT_EQ(ThermistorCharacteristic(type), nullptr) << type;
    }
    EXPECT_TRUE(std::isnan(ThermistorRatio(RtdType::Pt385, kNaN)));
}

// Measuring and simulating share their limits where both are possible. Types 5 and 6 have a
// measuring range alone, since their resistance cannot be computed.
TEST(ThermistorRanges, MeasureGenerationAndNominals)
{
    const struct {
        int type;
        double min, max;
        bool simulated;
    } cases[] = {
        {0, -200, 1100, true}, {1, -200, 850, true},     {2, -185, 200, true},     {3, -50, 200, true},
        {4, -60, 180, true},   {5, -273.15, 800, false}, {6, -273.15, 800, false},
    };
    for (const auto& c : cases) {
        const std::optional<ClosedRange> measure = ThermistorMeasureRange(c.type);
        ASSERT_TRUE(measure) << c.type;
        EXPECT_EQ(measure->min, c.min) << c.type;
        EXPECT_EQ(measure->max, c.max) << c.type;
        const std::optional<ClosedRange> generation = ThermistorGenerationRange(c.type);
        EXPECT_EQ(generation.has_value(), c.simulated) << c.type;
        // The limits are read just where a range exists; for types 5 and 6 there is nothing to
        // compare.
        if (generation) {
            EXPECT_EQ(generation->min, c.min) << c.type;
            EXPECT_EQ(generation->max, c.max) << c.type;
        }
    }
    for (int type : {7, -1, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(ThermistorMeasureRange(type)) << type;
        EXPECT_FALSE(ThermistorGenerationRange(type)) << type;
        // As with thermocouples, an unknown type is not reported as overload.
        EXPECT_FALSE(IsThermistorMeasureOverload(type, 0.0)) << type;
    }

    // In index order, with one entry for each nominal. If kThermistorNominalCount grew without a
    // new figure here, the loop would read past the array.
    const double nominals[] = {10, 50, 100, 200, 500, 1000, 53};
    for (int i = 0; i < kThermistorNominalCount; ++i)
        EXPECT_EQ(ThermistorNominalOhms(i), nominals[i]) << i;
    for (int i : {7, -1, INT_MIN, INT_MAX})
        EXPECT_FALSE(ThermistorNominalOhms(i)) << i;
}

// Both ends belong to the range, also for types 5 and 6, which are checked although they have no
// table.
TEST(ThermistorRanges, MeasureOverload)
{
    const struct {
        int type;
        double celsius;
        bool overload;
    } cases[] = {
        {5, 800.0, false}, {5, 800.01, true},  {6, -273.15, false}, {6, -273.16, true},
        {1, 850.0, false}, {1, 850.001, true}, {1, -200.0, false},  {1, -200.001, true},
        {1, kNaN, true},   {1, kInf, true},    {5, -kInf, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsThermistorMeasureOverload(c.type, c.celsius), c.overload) << c.type << " at " << c.celsius;
}

// Type and nominal pass through unchanged as bytes, while the wire mode is translated: 0 becomes 2
// and 1 becomes 3.
TEST(ThermistorSetup, MeasureBytes)
{
    const std::optional<ThermistorMeasureSetup> twoWire = PrepareThermistorMeasure(RtdType::Cu426, 6, 0);
    ASSERT_TRUE(twoWire);
    EXPECT_EQ(twoWire->typeByte, 3);
    EXPECT_EQ(twoWire->nominalByte, 6);
    EXPECT_EQ(twoWire->wireModeByte, 2);
    const std::optional<ThermistorMeasureSetup> instrumentType = PrepareThermistorMeasure(RtdType::Instrument6, 0, 1);
    ASSERT_TRUE(instrumentType); // measured by the instrument's own characteristic
    EXPECT_EQ(instrumentType->typeByte, 6);
    EXPECT_EQ(instrumentType->wireModeByte, 3);

    const struct {
        // Apart from the last row, one argument is wrong at a time, so a check that is missing
        // cannot hide behind another one.
        int type, nominal, wireMode;
    } bad[] = {{7, 0, 0}, {-1, 0, 0}, {0, 7, 0}, {0, -1, 0}, {0, 0, 2}, {0, 0, -1}, {INT_MIN, INT_MAX, 0}};
    for (const auto& c : bad)
        EXPECT_FALSE(PrepareThermistorMeasure(c.type, c.nominal, c.wireMode))
            << c.type << " " << c.nominal << " " << c.wireMode;
    EXPECT_FALSE(ThermistorWireModeByte(2));
}

// The temperature is checked against the type's range, and the nominal against its index range,
// before any wire value is produced.
TEST(ThermistorSetup, GenerationAcceptsOnlyTabulatedTypesWithinRange)
{
    const std::optional<ThermistorGenerationSetup> setup = PrepareThermistorGeneration(RtdType::Pt385, 2, 100.5);
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->typeByte, 1);
    EXPECT_EQ(setup->nominalByte, 2);
    EXPECT_EQ(setup->celsius, 100.5f);

    // The double just above 850 would become 850.0f when narrowed and look valid, so it has to be
    // refused first. 100 degC is within the measuring range of types 5 and 6, yet they are refused
    // for want of a table.
    const struct {
        int type, nominal;
        double celsius;
        bool accepted;
    } cases[] = {
        {RtdType::Pt385, 2, -200.0, true},
        {RtdType::Pt385, 2, 850.0, true},
        {RtdType::Pt385, 2, std::nextafter(850.0, kInf), false},
        {RtdType::Cu426, 0, -50.5, false},
        {RtdType::Pt385, 7, 100.0, false},
        {RtdType::Pt385, -1, 100.0, false},
        {RtdType::Pt385, 2, kNaN, false},
        {RtdType::Pt385, 2, -kInf, false},
        {RtdType::Instrument5, 2, 100.0, false},
        {RtdType::Instrument6, 2, 100.0, false},
        {7, 2, 100.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrepareThermistorGeneration(c.type, c.nominal, c.celsius).has_value(), c.accepted)
            << c.type << " " << c.nominal << " " << c.celsius;
}

// Computes ratio times R0, divides by 1000 and narrows to float. It needs a type with a table and
// a valid nominal, as the set-up does, but applies no temperature limit.
TEST(ThermistorSetup, AdjustSendsTheResistanceInKiloohmsAsFloat)
{
    // Type 1, R0 100 ohm, 100 degC: 138.5055 ohm.
    EXPECT_EQ(ThermistorAdjustKiloohms(RtdType::Pt385, 2, 100.0), 0.1385055f);
    // At 0 degC the ratio is 1, so nominal index 5, R0 = 1000 ohm, gives exactly 1 kOhm.
    EXPECT_EQ(ThermistorAdjustKiloohms(RtdType::Pt385, 5, 0.0), 1.0f);
    // Index 6 is 53 ohm: 1.617186 * 53 = 85.710858 ohm, or about 0.0857109 kOhm.
    EXPECT_EQ(ThermistorAdjustKiloohms(RtdType::Ni617, 6, 100.0), static_cast<float>(1.617186 * 53.0 / 1000.0));
    // The temperature is not held to the range: the characteristic is extended.
    const std::optional<float> beyond = ThermistorAdjustKiloohms(RtdType::Cu426, 2, 300.0);
    ASSERT_TRUE(beyond);
    // Cu426 ends at 200 degC. Its line goes on to 1 + 1.27845 = 2.27845 at 300 degC, so 0.227845
    // kOhm is expected.
    EXPECT_FLOAT_EQ(*beyond, static_cast<float>((1.0 + 4.2615e-3 * 300.0) * 100.0 / 1000.0));

    // 1e300 is finite, but the resistance worked out from it is far beyond a float. The result has
    // to be checked as well as the argument.
    for (double bad : {kNaN, kInf, -kInf, 1e300})
        EXPECT_FALSE(ThermistorAdjustKiloohms(RtdType::Pt385, 2, bad)) << bad;
    // Type 5 has no characteristic and nominal index 7 does not exist, so there is no resistance
    // to send in either case.
    EXPECT_FALSE(ThermistorAdjustKiloohms(RtdType::Instrument5, 2, 100.0));
    EXPECT_FALSE(ThermistorAdjustKiloohms(RtdType::Pt385, 7, 100.0));
}

// A simulation is complete when the measured resistance is within 0.0005 ohm of the expected one,
// or within 0.005 ohm once the measured value is above 400 ohm.
TEST(ThermistorSimulation, CompletionToleranceChosenByTheActualResistance)
{
    const double pt100At100 = 138.5055;
    ASSERT_NEAR(ThermistorResistance(RtdType::Pt385, 2, 100.0), pt100At100, 1e-9);
    // Each tolerance is tried slightly inside and slightly outside, above and below the target:
    // 0.0004 and 0.0006 ohm at 138.5 ohm, 0.004 and 0.006 ohm at 1000 ohm.
    const struct {
        int nominal;
        double celsius;
        double actual;
        bool complete;
    } cases[] = {
        {2, 100.0, pt100At100 + 0.0004, true},
        {2, 100.0, pt100At100 - 0.0004, true},
        {2, 100.0, pt100At100 + 0.0006, false},
        {2, 100.0, pt100At100 - 0.0006, false},
        {5, 0.0, 1000.004, true},
        {5, 0.0, 999.996, true}, // above 400 ohm: 0.005
        {5, 0.0, 1000.006, false},
        {5, 0.0, 999.994, false},
        {2, 100.0, kNaN, false},
        {2, 100.0, kInf, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsThermistorGenerationComplete(RtdType::Pt385, c.nominal, c.celsius, c.actual), c.complete)
            << c.nominal << " " << c.celsius << " actual " << c.actual;
    // The tolerance follows the actual value, not the set-point. Cu426 with
    // R0 500 ohm is linear, so the temperature for a given resistance is exact
    // enough to sit either side of 400 ohm.
    const auto celsiusFor = [](double ohms) { return (ohms / 500.0 - 1.0) / 4.2615e-3; };
    // About -46.9 degC, still inside Cu426's range from -50 degC. Outside it the completion check
    // would return false whatever the resistance.
    const double justBelow = celsiusFor(399.999);
    const double justAbove = celsiusFor(400.003);
    // Confirms that the temperatures found by inverting the line really give these resistances;
    // otherwise the two checks below could sit on the wrong side of 400 ohm.
    ASSERT_NEAR(ThermistorResistance(RtdType::Cu426, 4, justBelow), 399.999, 1e-9);
    ASSERT_NEAR(ThermistorResistance(RtdType::Cu426, 4, justAbove), 400.003, 1e-9);
    // The difference is 0.004 ohm, too much for the tight tolerance that the set-point of 399.999
    // would select.
    EXPECT_EQ(IsThermistorGenerationComplete(RtdType::Cu426, 4, justBelow, 400.003), true);   // 0.005 applies
    // The reverse case: a difference of 0.0031 ohm would pass the wide tolerance that the
    // set-point of 400.003 would select, but the actual value is below 400.
    EXPECT_EQ(IsThermistorGenerationComplete(RtdType::Cu426, 4, justAbove, 399.9999), false); // 0.0005 applies
}

// The decimals depend on the expected resistance, not on R0: with 500 ohm there are three at -200
// degC and two at 0 degC.
TEST(ThermistorSimulation, DecimalsAndBadArguments)
{
    EXPECT_EQ(ThermistorGenerationDecimalCount(RtdType::Pt385, 2, 100.0), 3);  // 138.5 ohm
    EXPECT_EQ(ThermistorGenerationDecimalCount(RtdType::Pt385, 3, 0.0), 3);    // 200 ohm
    EXPECT_EQ(ThermistorGenerationDecimalCount(RtdType::Pt385, 3, 850.0), 2);  // 781 ohm
    EXPECT_EQ(ThermistorGenerationDecimalCount(RtdType::Pt385, 4, -200.0), 3); // 92.6 ohm
    EXPECT_EQ(ThermistorGenerationDecimalCount(RtdType::Pt385, 4, 0.0), 2);    // 500 ohm

    // 851 degC is refused here although the adjust value is computed beyond the range. These two
    // functions accept what a simulation can be configured for.
    const struct {
        int type, nominal;
        double celsius;
    } bad[] = {
        {RtdType::Instrument5, 2, 100.0}, {RtdType::Instrument6, 2, 100.0}, {7, 2, 100.0},
        {RtdType::Pt385, 7, 100.0},       {RtdType::Pt385, 2, 851.0},       {RtdType::Pt385, 2, kNaN},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(IsThermistorGenerationComplete(c.type, c.nominal, c.celsius, 100.0))
            << c.type << " " << c.nominal << " " << c.celsius;
        EXPECT_FALSE(ThermistorGenerationDecimalCount(c.type, c.nominal, c.celsius))
            << c.type << " " << c.nominal << " " << c.celsius;
    }
}

// Plausible means from -0.2 to 2200 ohm, both ends included. The small negative margin keeps a
// reading slightly below zero from being flagged.
TEST(ThermistorSimulation, ReadbackFlag)
{
    const struct {
        double ohms;
        bool flag;
    } cases[] = {{2200.0, false}, {2200.5, true}, {-0.2, false}, {-0.21, true},
                 {0.0, false},    {kNaN, true},   {kInf, true},  {-kInf, true}};
    // NaN has to be flagged too, so the test must ask whether the value is inside the limits;
    // asking whether it is outside them would give false for NaN.
    for (const auto& c : cases)
        EXPECT_EQ(ThermistorReadbackImplausible(c.ohms), c.flag) << c.ohms;
}

} // namespace
