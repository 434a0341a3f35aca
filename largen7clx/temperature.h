#pragma once
// Temperature characteristics of the calibrator: thermocouple reference
// functions, resistance-thermometer characteristics, their ranges, and the
// checks and conversions that the thermocouple and resistance-thermometer
// operations make before they talk to the instrument. Nothing here does I/O.
//
// Conventions of this header:
// - Temperatures are in degrees Celsius, EMF in volts unless the name says
//   millivolts, resistance in ohms unless the name says kiloohms.
// - A type, nominal or mode number outside its enumeration is an invalid
//   argument: the functions that can say so return an empty optional (the
//   C interface answers that with its "invalid argument" result).
// - Ranges are closed: both ends belong to them. NaN is never within a range,
//   so every check that asks "within range" rejects NaN, and every overload
//   test reports NaN as an overload. Infinities are outside every range.
// - Evaluating a characteristic outside its range extends the first or last
//   segment; NaN in gives NaN out.
//
// Decisions where the instrument's documentation leaves us free:
// - Resistance-thermometer types 5 and 6 are instrument characteristics that
//   the library holds no table for. They can be measured (range -273.15 to
//   800 degC), but every simulation check rejects them as invalid arguments:
//   configure, adjust, completion, decimal count and the generation range.
//   Without a table the library could not compute the adjust resistance or
//   the completion test, and accepting a configure that could never be
//   adjusted or completed would only move the failure later.
// - An external thermistor type outside 0..11 names no thermocouple range, so
//   the cold-junction check fails for every temperature: a fixed cold-junction
//   temperature is then refused (invalid argument) until a valid type is set.
//   Configuring with automatic compensation does not consult the check and
//   keeps working; the completion and decimal-count tests of thermocouple
//   simulation apply it whatever the mode, so they refuse too.
//
// Nothing here keeps state and the tables are constants: any thread may call.

#include <array>
#include <cstdint>
#include <optional>

namespace largen7clx {

// Thermocouple type numbers; the number is also the byte the instrument takes.
namespace TcType {
constexpr int R = 0;
constexpr int S = 1;
constexpr int B = 2;
constexpr int J = 3;
constexpr int T = 4;
constexpr int E = 5;
constexpr int K = 6;
constexpr int N = 7;
constexpr int A1 = 8;
constexpr int A2 = 9;
constexpr int A3 = 10;
constexpr int L = 11;
constexpr int Count = 12;
} // namespace TcType

// Resistance-thermometer characteristics, numbered as the instrument numbers them.
namespace RtdType {
constexpr int Pt391 = 0;       // platinum, alpha 0.00391
constexpr int Pt385 = 1;       // platinum, alpha 0.00385 (IEC 60751)
constexpr int Cu428 = 2;       // copper, alpha 0.00428
constexpr int Cu426 = 3;       // copper, alpha 0.00426
constexpr int Ni617 = 4;       // nickel, alpha 0.00617
constexpr int Instrument5 = 5; // the instrument's own, no table here
constexpr int Instrument6 = 6; // the instrument's own, no table here
constexpr int Count = 7;
} // namespace RtdType

// Nominal resistances R0 are indexed 0..6 (10, 50, 100, 200, 500, 1000, 53 ohms).
constexpr int kThermistorNominalCount = 7;

// The external thermistor type of a fresh handle: thermocouple type S.
constexpr int kDefaultExternalThermistorType = TcType::S;

struct PolynomialSegment {
    double upperBound = 0.0;
    int degree = 0;                        // 0..14
    std::array<double, 15> coefficients{}; // c0..c(degree)
};

// A piecewise polynomial over one input range. Evaluation picks the first
// segment whose upper bound is not below x (the last one for anything above),
// so a point on a boundary belongs to the lower segment and values outside the
// range extend the first or last segment. The lower bound is only the lower
// end of the range; evaluation does not consult it.
struct PolynomialTable {
    static constexpr int kMaxSegments = 4;
    static constexpr int kMaxDegree = 14;

    int segmentCount = 1; // 1..4
    double lowerBound = 0.0;
    std::array<PolynomialSegment, kMaxSegments> segments{};

    double LowerBound() const { return lowerBound; }
    double UpperBound() const { return segments[segmentCount - 1].upperBound; }
    double Evaluate(double x) const;

    // Segment count and degrees within their limits, bounds strictly rising.
    constexpr bool IsWellFormed() const
    {
        if (segmentCount < 1 || segmentCount > kMaxSegments)
            return false;
        double below = lowerBound;
        for (int i = 0; i < segmentCount; ++i) {
            if (segments[i].degree < 0 || segments[i].degree > kMaxDegree || !(segments[i].upperBound > below))
                return false;
            below = segments[i].upperBound;
        }
        return true;
    }
};

// A closed interval; NaN is never contained.
struct ClosedRange {
    double min = 0.0;
    double max = 0.0;
    bool Contains(double x) const { return x >= min && x <= max; }
};

// ---- Thermocouples ----

bool IsThermocoupleType(int type);

// The reference function E(t) in mV over degC, without type K's exponential
// term (ThermocoupleEmfMillivolts adds it). Null for a type outside 0..11.
const PolynomialTable* ThermocoupleReferenceTable(int type);

// E(t) in mV, with type K's term a0*exp(a1*(t - a2)^2) added above 0 degC.
// Outside the temperature range the end segments are extended. NaN for a type
// outside 0..11 or a NaN temperature.
double ThermocoupleEmfMillivolts(int type, double celsius);

// E(t) / 1000, in volts; NaN as above.
double ThermocoupleEmf(int type, double celsius);

// The temperature range of the type (degC); empty outside 0..11. It is also
// the range of thermocouple simulation.
std::optional<ClosedRange> ThermocoupleTemperatureRange(int type);

// The EMF range of the type's inverse function, converted to volts (the mV
// figure divided by 1000); empty outside 0..11.
std::optional<ClosedRange> ThermocoupleEmfRange(int type);

// The temperature whose reference EMF is `volts`, found by bisection of
// E(t) (no inverse polynomial), to about 1e-12 degC. Defined only for EMF
// within the type's EMF range; empty otherwise, for NaN, and for a type
// outside 0..11. The ends of the EMF range are rounded figures that can lie a
// little beyond E at the ends of the temperature range, so the result there
// can lie up to a fraction of a degree outside the temperature range (type R
// at 21.103 mV gives 1768.12 degC, A-1 at 0 mV gives -0.06 degC).
std::optional<double> ThermocoupleTemperature(int type, double volts);

// A fixed cold-junction temperature must lie within the temperature range of
// the thermocouple type that the external thermistor type names. False for an
// external type outside 0..11, NaN or an infinity.
bool ColdJunctionTemperatureValid(int externalThermistorType, double celsius);

// Overload tests of thermocouple measurement: true outside the type's
// temperature range (degC) or EMF range (V), and for NaN. Empty for a type
// outside 0..11.
std::optional<bool> IsThermocoupleMeasureOverloadT(int type, double celsius);
std::optional<bool> IsThermocoupleMeasureOverloadV(int type, double volts);

// What command 55 carries: the value and the mode byte.
struct ColdJunctionSetting {
    float celsius = 0.0f;
    uint8_t modeByte = 0;
    bool operator==(const ColdJunctionSetting&) const = default;
};

// The caller's cold-junction mode: 1 automatic compensation (0.0 with mode
// byte 2; the temperature is not examined), 0 a fixed temperature (the
// temperature with mode byte 1, after the cold-junction check). Empty for a
// mode outside 0..1 or a fixed temperature that fails the check.
std::optional<ColdJunctionSetting> ColdJunctionSettingFor(int mode, double celsius, int externalThermistorType);

// Configure thermocouple measurement: command 54 with the type byte, command
// 55 with the cold-junction setting, then command 71. Empty (invalid argument)
// for a type outside 0..11 or a cold junction ColdJunctionSettingFor refuses.
struct ThermocoupleMeasureSetup {
    uint8_t typeByte = 0;
    ColdJunctionSetting coldJunction;
};
std::optional<ThermocoupleMeasureSetup>
PrepareThermocoupleMeasure(int type, int coldJunctionMode, double coldJunctionCelsius, int externalThermistorType);

// Configure thermocouple simulation: commands 54 and 55 as for measurement,
// then command 59 with the temperature as float. Empty for a type outside
// 0..11, a temperature outside its range, or a refused cold junction.
struct ThermocoupleGenerationSetup {
    uint8_t typeByte = 0;
    ColdJunctionSetting coldJunction;
    float celsius = 0.0f;
};
std::optional<ThermocoupleGenerationSetup> PrepareThermocoupleGeneration(int type, double celsius, int coldJunctionMode,
                                                                         double coldJunctionCelsius,
                                                                         int externalThermistorType);

// The float command 66 carries for an adjust of thermocouple simulation: the
// caller's value as single precision. Empty for NaN, an infinity, or a
// magnitude beyond the largest float (the instrument could only get garbage).
// Test the configuration state before this, as the wrong state wins.
std::optional<float> ThermocoupleAdjustValue(double value);

// Completion of thermocouple simulation: the expected EMF is
// E(t) - E(coldJunction) of the same type; complete when it differs from
// actualVolts by no more than 0.0000004 V (|actualVolts| up to 0.1 V),
// 0.000003 V (up to 1 V) or 0.000005 V (above). Empty for a type outside
// 0..11, t outside the type's range, or a cold-junction temperature that fails
// the check (applied whatever the mode). A NaN actualVolts is never complete.
std::optional<bool> IsThermocoupleGenerationComplete(int type, double celsius, double coldJunctionCelsius,
                                                     double actualVolts, int externalThermistorType);

// Decimals to show for thermocouple simulation: 6 when |E(t) - E(cj)| <= 0.1 V,
// else 5. Empty under the same conditions as the completion test.
std::optional<int> ThermocoupleGenerationDecimalCount(int type, double celsius, double coldJunctionCelsius,
                                                      int externalThermistorType);

// ---- Resistance thermometers ----

bool IsThermistorType(int type);

// The characteristic W(t) = R(t)/R0 over degC. Null for types 5 and 6 and
// outside 0..6.
const PolynomialTable* ThermistorCharacteristic(int type);

// W(t); NaN for a type without a characteristic or a NaN temperature.
double ThermistorRatio(int type, double celsius);

// R0 in ohms for a nominal index 0..6; empty otherwise.
std::optional<double> ThermistorNominalOhms(int nominal);

// ThermistorRatio(type, t) * R0(nominal); NaN when either has no value.
double ThermistorResistance(int type, int nominal, double celsius);

// The measuring range: the characteristic's range for types 0..4,
// -273.15 to 800 degC for types 5 and 6; empty otherwise.
std::optional<ClosedRange> ThermistorMeasureRange(int type);

// The simulation range: the characteristic's range for types 0..4; empty for
// types 5 and 6 (see the decision above) and outside 0..6.
std::optional<ClosedRange> ThermistorGenerationRange(int type);

// Overload test of resistance-thermometer measurement: true outside the
// measuring range and for NaN; empty for a type outside 0..6.
std::optional<bool> IsThermistorMeasureOverload(int type, double celsius);

// The byte command 68 carries for the caller's wire mode: 2 for 0, 3 for 1;
// empty for anything else.
std::optional<uint8_t> ThermistorWireModeByte(int wireMode);

// Configure resistance-thermometer measurement: command 52 with the type
// byte, 53 with the nominal byte, 68 with the wire-mode byte. Empty for type
// or nominal outside 0..6 or wire mode outside 0..1.
struct ThermistorMeasureSetup {
    uint8_t typeByte = 0;
    uint8_t nominalByte = 0;
    uint8_t wireModeByte = 0;
};
std::optional<ThermistorMeasureSetup> PrepareThermistorMeasure(int type, int nominal, int wireMode);

// Configure resistance-thermometer simulation: commands 52 and 53, then 58
// with the temperature as float. Empty for a type without a simulation range
// (5, 6, outside 0..6), a nominal outside 0..6, or t outside the type's range.
struct ThermistorGenerationSetup {
    uint8_t typeByte = 0;
    uint8_t nominalByte = 0;
    float celsius = 0.0f;
};
std::optional<ThermistorGenerationSetup> PrepareThermistorGeneration(int type, int nominal, double celsius);

// The float command 64 carries for an adjust of resistance-thermometer
// simulation with the remembered type and nominal: float(R / 1000) in kOhm,
// R = ThermistorRatio(type, t) * R0 computed in double (type 1, R0 100 ohm,
// 100 degC: 0.1385055 kOhm). The temperature is not held to the type's range
// (the characteristic is extended), but it must be finite and the result must
// fit a float; empty otherwise and for a type without a characteristic.
// Test the configuration state before this, as the wrong state wins.
std::optional<float> ThermistorAdjustKiloohms(int type, int nominal, double celsius);

// Completion of resistance-thermometer simulation: complete when the expected
// resistance differs from actualOhms by no more than 0.0005 ohm (|actualOhms|
// up to 400 ohm) or 0.005 ohm (above). Empty for a type without a simulation
// range, a nominal outside 0..6 or t outside the range. A NaN actualOhms is
// never complete.
std::optional<bool> IsThermistorGenerationComplete(int type, int nominal, double celsius, double actualOhms);

// Decimals to show for resistance-thermometer simulation: 3 when the expected
// resistance is at most 400 ohm in magnitude, else 2. Empty as above.
std::optional<int> ThermistorGenerationDecimalCount(int type, int nominal, double celsius);

// The flag of a resistance-thermometer read-back: set when the resistance is
// below -0.2 ohm or above 2200 ohm, or is NaN.
bool ThermistorReadbackImplausible(double ohms);

} // namespace largen7clx
