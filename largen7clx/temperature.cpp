/*
 * Computes thermocouple EMFs and resistance-thermometer values from piecewise polynomials, and
 * checks the arguments of measurements and simulations built on them. A type number is first
 * looked up as a table; a missing table becomes NaN in the plain evaluators and an empty optional
 * in the range and check functions. Two helpers, SimulatedEmf and SimulatedResistance, hold the
 * argument checks and expected value for the simulation tests, so completion and decimal count
 * accept the same arguments. The Prepare functions narrow numbers to bytes and floats only after
 * the checks have passed. No state is kept between calls, so the caller passes type, mode and cold
 * junction each time.
 */
#include "largen7clx/temperature.h"

#include "largen7clx/temperature_tables.h"

#include <cfloat>
#include <cmath>

namespace largen7clx {
namespace {

// Type K's correction term above 0 degC (mV).
constexpr double kTypeKA0 = 0.1185976;
constexpr double kTypeKA1 = -0.0001183432;
// Centre of the bell-shaped term in degC: there the exponent is 0 and the term peaks at kTypeKA0.
// Just above 0 degC it is still about 0.0176 mV, so it cannot be dropped near zero.
constexpr double kTypeKA2 = 126.9686;

// The instrument's measuring range for its own characteristics 5 and 6.
constexpr ClosedRange kInstrumentThermistorRange = {-273.15, 800.0};

// Indexed by the nominal number, which also goes out as the nominal byte, so the order is fixed:
// 53 ohms stays last although it is out of sequence.
constexpr double kNominalOhms[kThermistorNominalCount] = {10.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 53.0};

// A double that converts to float without overflowing: the wire carries floats
// and a value beyond their range would reach the instrument as infinity.
bool FitsFloat(double x)
{
    // NaN and infinities fail the first test. The limit is compared in double, before any
    // narrowing takes place.
    return std::isfinite(x) && std::fabs(x) <= static_cast<double>(FLT_MAX);
}

ClosedRange RangeOf(const PolynomialTable& table)
{
    return {table.LowerBound(), table.UpperBound()};
}

// Completion tolerances of the simulations, chosen by the magnitude of the
// actual value; the literal figures of the instrument's voltage and
// resistance generation ranges.
double VoltageTolerance(double actualVolts)
{
    const double magnitude = std::fabs(actualVolts);
    // Limits are inclusive, so exactly 0.1 V still gets the tightest tolerance. NaN falls through
    // to the last return, which does no harm because the caller's comparison with NaN is false
    // anyway.
    if (magnitude <= 0.1)
        return 0.0000004;
    if (magnitude <= 1.0)
        return 0.000003;
    return 0.000005;
}

double ResistanceTolerance(double actualOhms)
{
    return std::fabs(actualOhms) <= 400.0 ? 0.0005 : 0.005;
}

// Expected EMF of a simulation after all of its argument checks.
std::optional<double> SimulatedEmf(int type, double celsius, double coldJunctionCelsius, int externalThermistorType)
{
    // The cold junction is checked against the external type's range, but its EMF below comes from
    // the simulated type's function. A value outside the simulated type's own range is therefore
    // evaluated on an extended end segment.
    const std::optional<ClosedRange> range = ThermocoupleTemperatureRange(type);
    if (!range || !range->Contains(celsius) ||
        !ColdJunctionTemperatureValid(externalThermistorType, coldJunctionCelsius))
        return std::nullopt;
    return ThermocoupleEmf(type, celsius) - ThermocoupleEmf(type, coldJunctionCelsius);
}

// Expected resistance of a simulation after all of its argument checks.
std::optional<double> SimulatedResistance(int type, int nominal, double celsius)
{
    // Types that can be measured but have no table stop here, because the generation range is
    // empty for them. For type 1, nominal index 2 (100 ohms) and 100 degC the result is 138.5055
    // ohms.
    const std::optional<ClosedRange> range = ThermistorGenerationRange(type);
    const std::optional<double> r0 = ThermistorNominalOhms(nominal);
    if (!range || !r0 || !range->Contains(celsius))
        return std::nullopt;
    return ThermistorRatio(type, celsius) * *r0;
}

} // namespace

// Needs a well-formed table: the segment count and degree are used as array indexes without a
// test.
double PolynomialTable::Evaluate(double x) const
{
    if (std::isnan(x))
        return x; // a constant segment would otherwise turn it into a number
    int i = 0;
    // Stopping at the last segment keeps the index in bounds and makes that segment serve
    // everything above the range. The strict comparison leaves a boundary point in the lower
    // segment.
    while (i < segmentCount - 1 && x > segments[i].upperBound)
        ++i;
    const PolynomialSegment& segment = segments[i];
    // Horner's scheme, from the highest coefficient down. With coefficients 1, 2, 3 and x = 2 the
    // value goes 3, then 3*2+2 = 8, then 8*2+1 = 17.
    double value = segment.coefficients[segment.degree];
    for (int k = segment.degree - 1; k >= 0; --k)
        value = value * x + segment.coefficients[k];
    return value;
}

// ---- Thermocouples ----

bool IsThermocoupleType(int type)
{
    return type >= 0 && type < TcType::Count;
}

double ThermocoupleEmfMillivolts(int type, double celsius)
{
    const PolynomialTable* table = ThermocoupleReferenceTable(type);
    if (!table)
        return NAN;
    double emf = table->Evaluate(celsius);
    // The exponential is not part of the table, so code that evaluates the type K table directly
    // gets a different EMF above 0 degC. A NaN temperature fails this comparison and stays NaN
    // from Evaluate.
    if (type == TcType::K && celsius > 0.0) {
        const double d = celsius - kTypeKA2;
        emf += kTypeKA0 * std::exp(kTypeKA1 * d * d);
    }
    return emf;
}

double ThermocoupleEmf(int type, double celsius)
{
    return ThermocoupleEmfMillivolts(type, celsius) / 1000.0;
}

std::optional<ClosedRange> ThermocoupleTemperatureRange(int type)
{
    const PolynomialTable* table = ThermocoupleReferenceTable(type);
    if (!table)
        return std::nullopt;
    return RangeOf(*table);
}

std::optional<ClosedRange> ThermocoupleEmfRange(int type)
{
    const ClosedRange* millivolts = ThermocoupleEmfRangeMillivolts(type);
    if (!millivolts)
        return std::nullopt;
    return ClosedRange{millivolts->min / 1000.0, millivolts->max / 1000.0};
}

// Inverts ThermocoupleEmf numerically, so the result follows the same tables and type K term as
// the forward direction. A type with an EMF range must also have a temperature range, as the
// latter is dereferenced directly.
std::optional<double> ThermocoupleTemperature(int type, double volts)
{
    const std::optional<ClosedRange> emfRange = ThermocoupleEmfRange(type);
    if (!emfRange || !emfRange->Contains(volts))
        return std::nullopt;
    // Every reference function rises over the part of its temperature range
    // that the EMF range covers. The bracket reaches one degree beyond the
    // temperature range, for ends of the EMF range that lie a hair beyond E
    // at the end of the temperature range (A-1 starts at 0.7 uV, not 0).
    const ClosedRange range = *ThermocoupleTemperatureRange(type);
    double low = range.min - 1.0;
    double high = range.max + 1.0;
    // Bisection needs the wanted EMF between the values at both ends; without that it would just
    // converge on one end and return it as a result.
    if (ThermocoupleEmf(type, low) > volts || ThermocoupleEmf(type, high) < volts)
        return std::nullopt;
    // Each pass halves the bracket while keeping E(low) <= volts <= E(high). It normally ends when
    // low and high are neighbouring doubles and the middle equals one of them. Close to 0 degC
    // doubles are so dense that the cap can end it instead; 200 halvings shrink a 2000 degree
    // bracket to about 1e-57.
    for (int i = 0; i < 200; ++i) {
        const double middle = 0.5 * (low + high);
        if (middle <= low || middle >= high)
            break;
        if (ThermocoupleEmf(type, middle) < volts)
            low = middle;
        else
            high = middle;
    }
    return 0.5 * (low + high);
}

bool ColdJunctionTemperatureValid(int externalThermistorType, double celsius)
{
    const std::optional<ClosedRange> range = ThermocoupleTemperatureRange(externalThermistorType);
    return range && range->Contains(celsius);
}

// The optional carries two answers: empty means a bad type, while the contained bool is the
// overload. Testing the optional itself in a condition only tells whether the type was valid.
std::optional<bool> IsThermocoupleMeasureOverloadT(int type, double celsius)
{
    const std::optional<ClosedRange> range = ThermocoupleTemperatureRange(type);
    if (!range)
        return std::nullopt;
    return !range->Contains(celsius);
}

std::optional<bool> IsThermocoupleMeasureOverloadV(int type, double volts)
{
    const std::optional<ClosedRange> range = ThermocoupleEmfRange(type);
    if (!range)
        return std::nullopt;
    return !range->Contains(volts);
}

std::optional<ColdJunctionSetting> ColdJunctionSettingFor(int mode, double celsius, int externalThermistorType)
{
    // Automatic mode is settled before the check, so neither a NaN temperature nor an invalid
    // external type can make it fail.
    if (mode == 1)
        return ColdJunctionSetting{0.0f, 2};
    if (mode == 0 && ColdJunctionTemperatureValid(externalThermistorType, celsius))
        return ColdJunctionSetting{static_cast<float>(celsius), 1};
    return std::nullopt;
}

std::optional<ThermocoupleMeasureSetup>
PrepareThermocoupleMeasure(int type, int coldJunctionMode, double coldJunctionCelsius, int externalThermistorType)
{
    // Tested before the cast to a byte, which would otherwise wrap: type 256 would go out as type
    // 0.
    if (!IsThermocoupleType(type))
        return std::nullopt;
    const std::optional<ColdJunctionSetting> coldJunction =
        ColdJunctionSettingFor(coldJunctionMode, coldJunctionCelsius, externalThermistorType);
    if (!coldJunction)
        return std::nullopt;
    return ThermocoupleMeasureSetup{static_cast<uint8_t>(type), *coldJunction};
}

std::optional<ThermocoupleGenerationSetup> PrepareThermocoupleGeneration(int type, double celsius, int coldJunctionMode,
                                                                         double coldJunctionCelsius,
                                                                         int externalThermistorType)
{
    // The range lookup doubles as the type check, since it is empty for an unknown type.
    const std::optional<ClosedRange> range = ThermocoupleTemperatureRange(type);
    if (!range || !range->Contains(celsius))
        return std::nullopt;
    const std::optional<ColdJunctionSetting> coldJunction =
        ColdJunctionSettingFor(coldJunctionMode, coldJunctionCelsius, externalThermistorType);
    if (!coldJunction)
        return std::nullopt;
    return ThermocoupleGenerationSetup{static_cast<uint8_t>(type), *coldJunction, static_cast<float>(celsius)};
}

std::optional<float> ThermocoupleAdjustValue(double value)
{
    // Only the fit into a float is tested here; the value is not held to any temperature range.
    if (!FitsFloat(value))
        return std::nullopt;
    return static_cast<float>(value);
}

std::optional<bool> IsThermocoupleGenerationComplete(int type, double celsius, double coldJunctionCelsius,
                                                     double actualVolts, int externalThermistorType)
{
    const std::optional<double> expected = SimulatedEmf(type, celsius, coldJunctionCelsius, externalThermistorType);
    if (!expected)
        return std::nullopt;
    // The tolerance follows the reading, not the expected value. With 0.1000010 V expected, a
    // reading of 0.1000005 V is complete (off by 0.0000005, tolerance 0.000003), but 0.0999995 V
    // is not (off by 0.0000015, tolerance 0.0000004).
    return std::fabs(*expected - actualVolts) <= VoltageTolerance(actualVolts);
}

std::optional<int> ThermocoupleGenerationDecimalCount(int type, double celsius, double coldJunctionCelsius,
                                                      int externalThermistorType)
{
    const std::optional<double> expected = SimulatedEmf(type, celsius, coldJunctionCelsius, externalThermistorType);
    if (!expected)
        return std::nullopt;
    // Decided by the expected EMF, so the number of decimals does not change as readings wander
    // across 0.1 V.
    return std::fabs(*expected) <= 0.1 ? 6 : 5;
}

// ---- Resistance thermometers ----

bool IsThermistorType(int type)
{
    return type >= 0 && type < RtdType::Count;
}

double ThermistorRatio(int type, double celsius)
{
    const PolynomialTable* table = ThermistorCharacteristic(type);
    return table ? table->Evaluate(celsius) : NAN;
}

std::optional<double> ThermistorNominalOhms(int nominal)
{
    if (nominal < 0 || nominal >= kThermistorNominalCount)
        return std::nullopt;
    return kNominalOhms[nominal];
}

double ThermistorResistance(int type, int nominal, double celsius)
{
    const std::optional<double> r0 = ThermistorNominalOhms(nominal);
    // The temperature is not range-checked here, and a NaN ratio carries through the product.
    // Callers needing the checks use SimulatedResistance.
    return r0 ? ThermistorRatio(type, celsius) * *r0 : NAN;
}

std::optional<ClosedRange> ThermistorMeasureRange(int type)
{
    // The table is asked first; a valid type without one then falls back to the instrument's own
    // range. Reversing the two tests would give every type that fallback.
    if (const PolynomialTable* table = ThermistorCharacteristic(type))
        return RangeOf(*table);
    if (IsThermistorType(type))
        return kInstrumentThermistorRange;
    return std::nullopt;
}

std::optional<ClosedRange> ThermistorGenerationRange(int type)
{
    if (const PolynomialTable* table = ThermistorCharacteristic(type))
        return RangeOf(*table);
    return std::nullopt;
}

std::optional<bool> IsThermistorMeasureOverload(int type, double celsius)
{
    const std::optional<ClosedRange> range = ThermistorMeasureRange(type);
    if (!range)
        return std::nullopt;
    return !range->Contains(celsius);
}

std::optional<uint8_t> ThermistorWireModeByte(int wireMode)
{
    if (wireMode == 0)
        return uint8_t{2};
    if (wireMode == 1)
        return uint8_t{3};
    return std::nullopt;
}

std::optional<ThermistorMeasureSetup> PrepareThermistorMeasure(int type, int nominal, int wireMode)
{
    const std::optional<uint8_t> wireByte = ThermistorWireModeByte(wireMode);
    // All three arguments are checked before any is narrowed, so a refusal never yields a partly
    // filled setup.
    if (!IsThermistorType(type) || !ThermistorNominalOhms(nominal) || !wireByte)
        return std::nullopt;
    return ThermistorMeasureSetup{static_cast<uint8_t>(type), static_cast<uint8_t>(nominal), *wireByte};
}

std::optional<ThermistorGenerationSetup> PrepareThermistorGeneration(int type, int nominal, double celsius)
{
    // Called for its checks alone; the resistance is discarded. The negation tests for an empty
    // optional, so an expected value of 0 ohms would still be accepted.
    if (!SimulatedResistance(type, nominal, celsius))
        return std::nullopt;
    return ThermistorGenerationSetup{static_cast<uint8_t>(type), static_cast<uint8_t>(nominal),
                                     static_cast<float>(celsius)};
}

std::optional<float> ThermistorAdjustKiloohms(int type, int nominal, double celsius)
{
    const double kiloohms = ThermistorResistance(type, nominal, celsius) / 1000.0;
    // This one test also catches an unknown type or nominal, because ThermistorResistance returns
    // NaN for those.
    if (!FitsFloat(kiloohms))
        return std::nullopt;
    return static_cast<float>(kiloohms);
}

std::optional<bool> IsThermistorGenerationComplete(int type, int nominal, double celsius, double actualOhms)
{
    const std::optional<double> expected = SimulatedResistance(type, nominal, celsius);
    if (!expected)
        return std::nullopt;
    // With 138.5055 ohms expected the tolerance is 0.0005: a reading of 138.5059 is complete,
    // 138.5061 is not.
    return std::fabs(*expected - actualOhms) <= ResistanceTolerance(actualOhms);
}

std::optional<int> ThermistorGenerationDecimalCount(int type, int nominal, double celsius)
{
    const std::optional<double> expected = SimulatedResistance(type, nominal, celsius);
    if (!expected)
        return std::nullopt;
    return std::fabs(*expected) <= 400.0 ? 3 : 2;
}

bool ThermistorReadbackImplausible(double ohms)
{
    // Written as a negated "within limits" so that NaN sets the flag; the form "below or above"
    // would be false for NaN. Both limits themselves count as plausible.
    return !(ohms >= -0.2 && ohms <= 2200.0);
}

} // namespace largen7clx
