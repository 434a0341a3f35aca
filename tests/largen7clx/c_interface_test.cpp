// The C interface's contract: handle checks first, then null outputs, then arguments; outputs left
// alone on failure; released and made-up handles refused; the fixed values of the range getters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "largen7clx/largen7clx.h"
#include "largen7clx/temperature.h"
#include "tests/largen7clx/sim_fixture.h"

namespace {

// Every ordered comparison with NaN is false, so a check such as v > max lets it pass. The tests
// below expect it to be refused as a setpoint and flagged as an overload.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Sentinel outputs: anything a function writes on failure shows up as a change.
struct Outputs {
    // Both values are exact in binary, so comparing them with == in Untouched is reliable.
    double d1 = -12345.5, d2 = -23456.5;
    int i1 = -777, i2 = -888;
    unsigned char ports[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Of the port bytes it looks at the first and the last; a function that filled the list from
    // the front would change the first.
    bool Untouched() const
    {
        return d1 == -12345.5 && d2 == -23456.5 && i1 == -777 && i2 == -888 && ports[0] == 0xEE && ports[3] == 0xEE;
    }
};

// One row of the handle test: run calls the function with the given handle and lets it write into
// the given Outputs, and name goes into the failure message.
struct Call {
    const char* name;
    std::function<int(CLXHandle, Outputs&)> run;
};

// Every int-returning function of the interface with sensible arguments.
std::vector<Call> AllCalls()
{
    // Each row passes real output pointers and plausible arguments, so with a bad handle the
    // handle is what has to refuse the call. A new export needs a row here and another in
    // EveryExport, or its handle check goes untested.
    return {
        {"OpenPort", [](CLXHandle h, Outputs&) { return CLXOpenPort(h); }},
        {"OpenPortNo", [](CLXHandle h, Outputs&) { return CLXOpenPortNo(h, 3); }},
        {"ClosePort", [](CLXHandle h, Outputs&) { return CLXClosePort(h); }},
        {"CheckConnection", [](CLXHandle h, Outputs&) { return CLXCheckConnection(h); }},
        {"GetComPortNo", [](CLXHandle h, Outputs& o) { return CLXGetComPortNo(h, &o.i1); }},
        {"SetComPortNo", [](CLXHandle h, Outputs&) { return CLXSetComPortNo(h, 4); }},
        {"GetIsPortOpen", [](CLXHandle h, Outputs& o) { return CLXGetIsPortOpen(h, &o.i1); }},
        {"MeasureCurrent", [](CLXHandle h, Outputs& o) { return CLXMeasureCurrent(h, 1, 0, &o.d1, &o.i1); }},
        {"MeasureVoltage", [](CLXHandle h, Outputs& o) { return CLXMeasureVoltage(h, 1, 1, &o.d1, &o.i1); }},
        {"MeasureResistance", [](CLXHandle h, Outputs& o) { return CLXMeasureResistance(h, 1, 1, &o.d1, &o.i1); }},
        {"CurrentMeasureMin", [](CLXHandle h, Outputs& o) { return CLXGetCurrentMeasureMinValue(h, 0, &o.d1); }},
        {"CurrentMeasureMax", [](CLXHandle h, Outputs& o) { return CLXGetCurrentMeasureMaxValue(h, 0, &o.d1); }},
        {"VoltageMeasureMin", [](CLXHandle h, Outputs& o) { return CLXGetVoltageMeasureMinValue(h, 0, &o.d1); }},
        {"VoltageMeasureMax", [](CLXHandle h, Outputs& o) { return CLXGetVoltageMeasureMaxValue(h, 0, &o.d1); }},
        {"ResistanceMeasureMin", [](CLXHandle h, Outputs& o) { return CLXGetResistanceMeasureMinValue(h, 0, &o.d1); }},
        {"ResistanceMeasureMax", [](CLXHandle h, Outputs& o) { return CLXGetResistanceMeasureMaxValue(h, 0, &o.d1); }},
        {"CurrentMeasureDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetCurrentMeasureDecimalCount(h, 0, &o.i1); }},
        {"VoltageMeasureDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetVoltageMeasureDecimalCount(h, 0, &o.i1); }},
        {"ResistanceMeasureDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetResistanceMeasureDecimalCount(h, 0, &o.i1); }},
        {"CurrentBest", [](CLXHandle h, Outputs& o) { return CLXGetCurrentBestSubrange(h, 1.0, 0, &o.i1); }},
        {"VoltageBest", [](CLXHandle h, Outputs& o) { return CLXGetVoltageBestSubrange(h, 1.0, 0, &o.i1); }},
        {"ResistanceBest", [](CLXHandle h, Outputs& o) { return CLXGetResistanceBestSubrange(h, 1.0, 0, &o.i1); }},
        {"CurrentOverload", [](CLXHandle h, Outputs& o) { return CLXIsCurrentMeasureOverload(h, 1.0, 0, &o.i1); }},
        {"VoltageOverload", [](CLXHandle h, Outputs& o) { return CLXIsVoltageMeasureOverload(h, 1.0, 0, &o.i1); }},
        {"ResistanceOverload",
         [](CLXHandle h, Outputs& o) { return CLXIsResistanceMeasureOverload(h, 1.0, 0, &o.i1); }},
        {"CurrentGenMin", [](CLXHandle h, Outputs& o) { return CLXGetCurrentGenerationMinValue(h, &o.d1); }},
        {"CurrentGenMax", [](CLXHandle h, Outputs& o) { return CLXGetCurrentGenerationMaxValue(h, &o.d1); }},
        {"CurrentGenDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetCurrentGenerationDecimalCount(h, 1.0, &o.i1); }},
        {"ConfigureCurrent", [](CLXHandle h, Outputs&) { return CLXConfigureCurrentGeneration(h, 0, 4.0); }},
        {"AdjustCurrent", [](CLXHandle h, Outputs&) { return CLXAdjustCurrentGeneration(h, 4.0); }},
        {"GenerateCurrent", [](CLXHandle h, Outputs& o) { return CLXGenerateCurrent(h, &o.d1, &o.i1); }},
        {"CurrentComplete", [](CLXHandle h, Outputs& o) { return CLXIsCurrentGenerationComplete(h, 4.0, 4.0, &o.i1); }},
        {"VoltageGenMin", [](CLXHandle h, Outputs& o) { return CLXGetVoltageGenerationMinValue(h, &o.d1); }},
        {"VoltageGenMax", [](CLXHandle h, Outputs& o) { return CLXGetVoltageGenerationMaxValue(h, &o.d1); }},
        {"VoltageGenDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetVoltageGenerationDecimalCount(h, 1.0, &o.i1); }},
        {"ConfigureVoltage", [](CLXHandle h, Outputs&) { return CLXConfigureVoltageGeneration(h, 1.0); }},
        {"AdjustVoltage", [](CLXHandle h, Outputs&) { return CLXAdjustVoltageGeneration(h, 1.0); }},
        {"GenerateVoltage", [](CLXHandle h, Outputs& o) { return CLXGenerateVoltage(h, &o.d1, &o.i1); }},
        {"VoltageComplete", [](CLXHandle h, Outputs& o) { return CLXIsVoltageGenerationComplete(h, 1.0, 1.0, &o.i1); }},
        {"ResistanceGenMin", [](CLXHandle h, Outputs& o) { return CLXGetResistanceGenerationMinValue(h, &o.d1); }},
        {"ResistanceGenMax", [](CLXHandle h, Outputs& o) { return CLXGetResistanceGenerationMaxValue(h, &o.d1); }},
        {"ResistanceGenDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetResistanceGenerationDecimalCount(h, 1.0, &o.i1); }},
        {"ConfigureResistance", [](CLXHandle h, Outputs&) { return CLXConfigureResistanceGeneration(h, 100.0); }},
        {"AdjustResistance", [](CLXHandle h, Outputs&) { return CLXAdjustResistanceGeneration(h, 100.0); }},
        {"GenerateResistance", [](CLXHandle h, Outputs& o) { return CLXGenerateResistance(h, &o.d1, &o.i1); }},
        {"ResistanceComplete",
         [](CLXHandle h, Outputs& o) { return CLXIsResistanceGenerationComplete(h, 1.0, 1.0, &o.i1); }},
        {"GetExternalThermistorType", [](CLXHandle h, Outputs& o) { return CLXGetExternalThermistorType(h, &o.i1); }},
        {"SetExternalThermistorType", [](CLXHandle h, Outputs&) { return CLXSetExternalThermistorType(h, 3); }},
        {"ThermistorNominal", [](CLXHandle h, Outputs& o) { return CLXGetThermistorNominalValue(h, 2, &o.d1); }},
        {"ThermistorMeasureMin", [](CLXHandle h, Outputs& o) { return CLXGetThermistorMeasureMinValue(h, 1, &o.d1); }},
        {"ThermistorMeasureMax", [](CLXHandle h, Outputs& o) { return CLXGetThermistorMeasureMaxValue(h, 1, &o.d1); }},
        {"ThermistorOverload",
         [](CLXHandle h, Outputs& o) { return CLXIsThermistorMeasureOverload(h, 1, 20.0, &o.i1); }},
        {"ConfigureThermistorMeasure", [](CLXHandle h, Outputs&) { return CLXConfigureThermistorMeasure(h, 1, 2, 0); }},
        {"MeasureThermistor", [](CLXHandle h, Outputs& o) { return CLXMeasureThermistor(h, &o.d1); }},
        {"ThermocoupleMinT", [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleMeasureMinValueT(h, 6, &o.d1); }},
        {"ThermocoupleMaxT", [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleMeasureMaxValueT(h, 6, &o.d1); }},
        {"ThermocoupleMinV", [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleMeasureMinValueV(h, 6, &o.d1); }},
        {"ThermocoupleMaxV", [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleMeasureMaxValueV(h, 6, &o.d1); }},
        {"ThermocoupleOverloadT",
         [](CLXHandle h, Outputs& o) { return CLXIsThermocoupleMeasureOverloadT(h, 6, 20.0, &o.i1); }},
        {"ThermocoupleOverloadV",
         [](CLXHandle h, Outputs& o) { return CLXIsThermocoupleMeasureOverloadV(h, 6, 0.01, &o.i1); }},
        {"ConfigureThermocoupleMeasure",
         [](CLXHandle h, Outputs&) { return CLXConfigureThermocoupleMeasure(h, 6, 1, 0.0); }},
        {"MeasureThermocoupleT", [](CLXHandle h, Outputs& o) { return CLXMeasureThermocoupleT(h, &o.d1, &o.d2); }},
        {"MeasureThermocoupleV", [](CLXHandle h, Outputs& o) { return CLXMeasureThermocoupleV(h, &o.d1, &o.d2); }},
        {"ThermistorGenMin", [](CLXHandle h, Outputs& o) { return CLXGetThermistorGenerationMinValue(h, 1, &o.d1); }},
        {"ThermistorGenMax", [](CLXHandle h, Outputs& o) { return CLXGetThermistorGenerationMaxValue(h, 1, &o.d1); }},
        {"ThermistorGenDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetThermistorGenerationDecimalCount(h, 1, 2, 20.0, &o.i1); }},
        {"ConfigureThermistorGen",
         [](CLXHandle h, Outputs&) { return CLXConfigureThermistorGeneration(h, 1, 2, 20.0); }},
        {"AdjustThermistorGen", [](CLXHandle h, Outputs&) { return CLXAdjustThermistorGeneration(h, 20.0); }},
        {"GenerateThermistor", [](CLXHandle h, Outputs& o) { return CLXGenerateThermistor(h, &o.d1, &o.i1); }},
        {"ThermistorComplete",
         [](CLXHandle h, Outputs& o) { return CLXIsThermistorGenerationComplete(h, 1, 2, 20.0, 107.79, &o.i1); }},
        {"ThermocoupleGenMin",
         [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleGenerationMinValue(h, 6, &o.d1); }},
        {"ThermocoupleGenMax",
         [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleGenerationMaxValue(h, 6, &o.d1); }},
        {"ThermocoupleGenDecimals",
         [](CLXHandle h, Outputs& o) { return CLXGetThermocoupleGenerationDecimalCount(h, 6, 100.0, 0.0, &o.i1); }},
        {"ConfigureThermocoupleGen",
         [](CLXHandle h, Outputs&) { return CLXConfigureThermocoupleGeneration(h, 6, 100.0, 1, 0.0); }},
        {"AdjustThermocoupleGen", [](CLXHandle h, Outputs&) { return CLXAdjustThermocoupleGeneration(h, 1.0); }},
        {"GenerateThermocouple", [](CLXHandle h, Outputs& o) { return CLXGenerateThermocouple(h, &o.d1, &o.d2); }},
        {"ThermocoupleComplete",
         [](CLXHandle h, Outputs& o) { return CLXIsThermocoupleGenerationComplete(h, 6, 100.0, 0.0, 0.0041, &o.i1); }},
        // The two port lists also answer an invalid handle with 1.
        {"EnumComPorts1", [](CLXHandle h, Outputs& o) { return CLXEnumComPorts1(h, o.ports, 4, &o.i1); }},
        {"EnumComPorts2", [](CLXHandle h, Outputs& o) { return CLXEnumComPorts2(h, o.ports, 4, &o.i1); }},
    };
}

// Runs all calls with four kinds of bad handle: null, the invalid constant, one already released
// and the address of ordinary memory. Each call has to give clxBadHandle and leave its sentinels
// alone.
TEST(CInterface, InvalidHandlesAreRefusedEverywhere)
{
    CLXHandle released = CreateLargen7CLX();
    ASSERT_NE(released, nullptr);
    ASSERT_NE(released, CLX_INVALID_HANDLE);
    ReleaseLargen7CLX(released);
    ReleaseLargen7CLX(released); // a second release does nothing
    // Zeroed memory of the test's own. At the end it must still be all zero, which shows that the
    // library did not write through an address it had not handed out.
    int notAHandle[16] = {0};
    const CLXHandle handles[] = {nullptr, CLX_INVALID_HANDLE, released, reinterpret_cast<CLXHandle>(notAHandle)};
    for (CLXHandle h : handles) {
        for (const Call& call : AllCalls()) {
            // Fresh sentinels for each call, so a write is blamed on the call that made it.
            Outputs o;
            EXPECT_EQ(call.run(h, o), clxBadHandle) << call.name;
            EXPECT_TRUE(o.Untouched()) << call.name;
        }
        ReleaseLargen7CLX(h); // ignored
    }
    EXPECT_TRUE(std::all_of(std::begin(notAHandle), std::end(notAHandle), [](int v) { return v == 0; }));
}

// Gives each test a new handle with its port closed, so a configure call that passes its checks
// ends in clxExchangeFailed and no instrument is needed.
class Handle : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = CreateLargen7CLX();
        // A fatal failure in SetUp keeps the test body from running on a bad handle.
        ASSERT_NE(h, CLX_INVALID_HANDLE);
    }
    void TearDown() override { ReleaseLargen7CLX(h); }
    CLXHandle h = nullptr;
};

// The result code tells how far a call got: clxInvalidArgument and clxNotConfigured are given
// before the line is tried, clxExchangeFailed only when the arguments were accepted and the
// exchange could not take place.
TEST_F(Handle, NullOutputsComeBeforeArgumentsAndArgumentsBeforeTheLine)
{
    // The port is closed: had anything been sent, the result would be 3.
    double d = 1.5;
    int i = 9;
    // Subrange 7 is invalid as well, so the first two calls combine a null output with a bad
    // argument. The third has good outputs and fails on the subrange alone.
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, nullptr, &i), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, &d, nullptr), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, &d, &i), clxInvalidArgument);
    // Current accepts subrange 0 and refuses 1, resistance accepts 1 and refuses 2, and voltage
    // accepts 2 and refuses 3.
    EXPECT_EQ(CLXMeasureCurrent(h, 0, 1, &d, &i), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureResistance(h, 0, 2, &d, &i), clxInvalidArgument);
    EXPECT_EQ(CLXGenerateVoltage(h, nullptr, &i), clxInvalidArgument); // null before the state
    EXPECT_EQ(CLXGenerateVoltage(h, &d, &i), clxNotConfigured);        // right after creation
    // A current setpoint may go up to and including 22, although the generation range getter
    // reports 20 as its maximum; 22.01 is already refused.
    EXPECT_EQ(CLXConfigureCurrentGeneration(h, 0, 22.01), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureCurrentGeneration(h, 0, kNaN), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureCurrentGeneration(h, 0, 22.0), clxExchangeFailed); // accepted, no port
    EXPECT_EQ(CLXConfigureVoltageGeneration(h, 1.0), clxExchangeFailed);
    EXPECT_EQ(CLXAdjustVoltageGeneration(h, 1.0), clxNotConfigured); // a failed configure configures nothing
    EXPECT_EQ(CLXGetVoltageBestSubrange(h, 0.5, 3, &i), clxInvalidArgument);
    EXPECT_EQ(CLXGetCurrentBestSubrange(h, 0.5, 1, &i), clxInvalidArgument);
    EXPECT_EQ(CLXGetResistanceMeasureMaxValue(h, 2, &d), clxInvalidArgument);
    EXPECT_EQ(CLXGetVoltageGenerationDecimalCount(h, kNaN, &i), clxInvalidArgument);
    EXPECT_EQ(CLXGetComPortNo(h, nullptr), clxInvalidArgument);
    // The refused calls above were given these variables as outputs and must not have written to
    // them.
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(i, 9);
}

// Pins the limits and decimal counts of the instrument. Every call here has to succeed on a handle
// whose port was not opened.
TEST_F(Handle, RangeGetters)
{
    // The lambdas reach the fixture's handle through their capture, so the rows must not outlive
    // the test.
    struct Row {
        const char* name;
        std::function<int(double*)> get;
        double expected;
    };
    const Row rows[] = {
        {"current max", [&](double* v) { return CLXGetCurrentMeasureMaxValue(h, 0, v); }, 22},
        {"voltage 0 min", [&](double* v) { return CLXGetVoltageMeasureMinValue(h, 0, v); }, -0.01},
        {"voltage 0 max", [&](double* v) { return CLXGetVoltageMeasureMaxValue(h, 0, v); }, 0.1},
        {"voltage 2 max", [&](double* v) { return CLXGetVoltageMeasureMaxValue(h, 2, v); }, 11},
        {"resistance 1 max", [&](double* v) { return CLXGetResistanceMeasureMaxValue(h, 1, v); }, 2000},
        {"current gen max", [&](double* v) { return CLXGetCurrentGenerationMaxValue(h, v); }, 20},
        {"voltage gen min", [&](double* v) { return CLXGetVoltageGenerationMinValue(h, v); }, -0.01},
        {"voltage gen max", [&](double* v) { return CLXGetVoltageGenerationMaxValue(h, v); }, 5},
        {"resistance gen max", [&](double* v) { return CLXGetResistanceGenerationMaxValue(h, v); }, 2000},
    };
    for (const Row& r : rows) {
        double v = 0;
        ASSERT_EQ(r.get(&v), clxOk) << r.name;
        // Compares exactly, as the getters are expected to hand out these very constants and not
        // computed approximations.
        EXPECT_EQ(v, r.expected) << r.name;
    }
    struct Decimals {
        const char* name;
        std::function<int(int*)> get;
        int expected;
    };
    // The count for generation follows the size of the value and not its sign: -5.0 gives 5
    // decimals and 5.0001 gives 4. A bound belongs to the finer side, so 0.1 V still has 6
    // decimals and 400 Ohm still has 3.
    const Decimals decimals[] = {
        {"current measure", [&](int* v) { return CLXGetCurrentMeasureDecimalCount(h, 0, v); }, 4},
        {"voltage measure 0", [&](int* v) { return CLXGetVoltageMeasureDecimalCount(h, 0, v); }, 6},
        {"voltage measure 2", [&](int* v) { return CLXGetVoltageMeasureDecimalCount(h, 2, v); }, 4},
        {"resistance measure 0", [&](int* v) { return CLXGetResistanceMeasureDecimalCount(h, 0, v); }, 3},
        {"current gen 5", [&](int* v) { return CLXGetCurrentGenerationDecimalCount(h, -5.0, v); }, 5},
        {"current gen 5.0001", [&](int* v) { return CLXGetCurrentGenerationDecimalCount(h, 5.0001, v); }, 4},
        {"voltage gen 0.1", [&](int* v) { return CLXGetVoltageGenerationDecimalCount(h, 0.1, v); }, 6},
        {"voltage gen 0.5", [&](int* v) { return CLXGetVoltageGenerationDecimalCount(h, 0.5, v); }, 5},
        {"resistance gen 400", [&](int* v) { return CLXGetResistanceGenerationDecimalCount(h, 400, v); }, 3},
        {"resistance gen 401", [&](int* v) { return CLXGetResistanceGenerationDecimalCount(h, 401, v); }, 2},
    };
    for (const Decimals& r : decimals) {
        // -1 is no possible count, so an output left unwritten is noticed.
        int v = -1;
        ASSERT_EQ(r.get(&v), clxOk) << r.name;
        EXPECT_EQ(v, r.expected) << r.name;
    }
    int flag = -1;
    // An overload begins above the reported maximum of 22, not at it: 24.2 is not one yet, 24.21
    // is.
    ASSERT_EQ(CLXIsCurrentMeasureOverload(h, 24.2, 0, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(CLXIsCurrentMeasureOverload(h, 24.21, 0, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    // A NaN reading has to come out as an overload, not as a value in range.
    ASSERT_EQ(CLXIsVoltageMeasureOverload(h, kNaN, 1, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    // The read-back is 0.000004 V off the target of 2.5 V, which is still within the tolerance.
    ASSERT_EQ(CLXIsVoltageGenerationComplete(h, 2.5, 2.500004, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    // Target and read-back are equal, yet the flag is 0, and the call itself succeeds. The target
    // lies above 2200.0, a setpoint another test gets accepted. The thermistor counterpart refuses
    // a target out of range with clxInvalidArgument instead.
    ASSERT_EQ(CLXIsResistanceGenerationComplete(h, 2200.5, 2200.5, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    // 0.095 fits subrange 0, whose maximum is 0.1, so 0 is the answer although 1 was passed in.
    ASSERT_EQ(CLXGetVoltageBestSubrange(h, 0.095, 1, &flag), clxOk);
    EXPECT_EQ(flag, 0);
}

// Walks the order of checks in the temperature functions: null output, configured state, argument
// values, exchange. The later calls depend on the earlier ones through the external thermistor
// type, which starts as 1 and is set to 12 halfway through.
TEST_F(Handle, TemperatureChecksInTheirOrder)
{
    // The port is closed: an accepted configure gives 3, a refused one 6 before anything is sent.
    double d = 1.5, d2 = 2.5;
    int i = 9;
    EXPECT_EQ(CLXMeasureThermistor(h, nullptr), clxInvalidArgument); // null before the state
    EXPECT_EQ(CLXMeasureThermistor(h, &d), clxNotConfigured);
    // One null among the two outputs is enough for a refusal.
    EXPECT_EQ(CLXMeasureThermocoupleT(h, &d, nullptr), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureThermocoupleV(h, &d, &d2), clxNotConfigured);
    EXPECT_EQ(CLXGenerateThermistor(h, &d, nullptr), clxInvalidArgument);
    EXPECT_EQ(CLXGenerateThermocouple(h, &d, &d2), clxNotConfigured);
    // Neither NaN nor infinity is looked at while nothing is configured; a value check placed
    // first would give clxInvalidArgument here.
    EXPECT_EQ(CLXAdjustThermistorGeneration(h, kNaN), clxNotConfigured); // the state before the value
    EXPECT_EQ(CLXAdjustThermocoupleGeneration(h, kInf), clxNotConfigured);
    // Type 7 is one past the last type that can be measured, so it is refused with and without a
    // good output.
    EXPECT_EQ(CLXGetThermistorMeasureMinValue(h, 7, nullptr), clxInvalidArgument);
    EXPECT_EQ(CLXGetThermistorMeasureMinValue(h, 7, &d), clxInvalidArgument);

    // The last argument is the cold-junction temperature. Mode 0 uses and checks it, with -50
    // accepted and -60 refused; mode 1 leaves the temperature to the instrument, so the same -60
    // passes.
    EXPECT_EQ(CLXConfigureThermocoupleMeasure(h, 6, 0, -60.0), clxInvalidArgument); // below type S
    EXPECT_EQ(CLXConfigureThermocoupleMeasure(h, 6, 1, -60.0), clxExchangeFailed);  // not examined
    EXPECT_EQ(CLXConfigureThermocoupleMeasure(h, 6, 0, -50.0), clxExchangeFailed);
    EXPECT_EQ(CLXMeasureThermocoupleT(h, &d, &d2), clxNotConfigured); // a failed configure configures nothing
    // Type 5 can be measured but not simulated, which is why it is refused here and accepted by
    // the measure function two calls later.
    EXPECT_EQ(CLXConfigureThermistorGeneration(h, 5, 2, 0.0), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureThermistorGeneration(h, 1, 2, 0.0), clxExchangeFailed);
    EXPECT_EQ(CLXConfigureThermistorMeasure(h, 5, 2, 1), clxExchangeFailed); // types 5 and 6 can be measured

    ASSERT_EQ(CLXGetExternalThermistorType(h, &i), clxOk);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(CLXSetExternalThermistorType(h, 12), clxOk); // stored without checks
    ASSERT_EQ(CLXGetExternalThermistorType(h, &i), clxOk);
    EXPECT_EQ(i, 12);
    // The stored 12 takes effect only now: a fixed cold junction of 25 is refused in mode 0, while
    // mode 1, which does not use that temperature, still gets as far as the exchange.
    EXPECT_EQ(CLXConfigureThermocoupleMeasure(h, 6, 0, 25.0), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureThermocoupleGeneration(h, 6, 100.0, 0, 25.0), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureThermocoupleGeneration(h, 6, 100.0, 1, 25.0), clxExchangeFailed);
    EXPECT_EQ(CLXGetThermocoupleGenerationDecimalCount(h, 6, 100.0, 25.0, &i), clxInvalidArgument);
    // The getter above wrote 12, so the sentinel is put back before the next refused call.
    i = 9;
    EXPECT_EQ(CLXIsThermocoupleGenerationComplete(h, 6, 100.0, 25.0, 0.003, &i), clxInvalidArgument);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(d2, 2.5);
    EXPECT_EQ(i, 9);
}

// Asks for limits, overloads and completion per sensor type, all without an open port. Refused
// types are mixed in among the rows to show that a refusal leaves the output alone.
TEST_F(Handle, TemperatureQueries)
{
    struct Row {
        const char* name;
        std::function<int(double*)> get;
        // The expected code as a number: 0 for success, 6 for a refused type.
        int result;
        double expected;
    };
    // Measuring covers more types than simulating: type 5 has a measuring maximum of 800 but is
    // refused for simulation. Voltage limits are in volts, so 54.886 mV is written as 54.886 /
    // 1000.
    const Row rows[] = {
        {"rtd measure max type 5", [&](double* v) { return CLXGetThermistorMeasureMaxValue(h, 5, v); }, 0, 800},
        {"rtd measure min type 6", [&](double* v) { return CLXGetThermistorMeasureMinValue(h, 6, v); }, 0, -273.15},
        {"rtd measure min type 7", [&](double* v) { return CLXGetThermistorMeasureMinValue(h, 7, v); }, 6, 0},
        {"rtd measure min Cu428", [&](double* v) { return CLXGetThermistorMeasureMinValue(h, 2, v); }, 0, -185},
        {"rtd simulation max Pt385", [&](double* v) { return CLXGetThermistorGenerationMaxValue(h, 1, v); }, 0, 850},
        {"rtd simulation min type 5", [&](double* v) { return CLXGetThermistorGenerationMinValue(h, 5, v); }, 6, 0},
        {"nominal 6", [&](double* v) { return CLXGetThermistorNominalValue(h, 6, v); }, 0, 53},
        {"nominal 7", [&](double* v) { return CLXGetThermistorNominalValue(h, 7, v); }, 6, 0},
        {"tc K max T", [&](double* v) { return CLXGetThermocoupleMeasureMaxValueT(h, 6, v); }, 0, 1372},
        {"tc K max V", [&](double* v) { return CLXGetThermocoupleMeasureMaxValueV(h, 6, v); }, 0, 54.886 / 1000},
        {"tc T min V", [&](double* v) { return CLXGetThermocoupleMeasureMinValueV(h, 4, v); }, 0, -5.603 / 1000},
        {"tc B min T", [&](double* v) { return CLXGetThermocoupleGenerationMinValue(h, 2, v); }, 0, 0},
        {"tc A-1 max T", [&](double* v) { return CLXGetThermocoupleGenerationMaxValue(h, 8, v); }, 0, 2500},
        {"tc type 12", [&](double* v) { return CLXGetThermocoupleMeasureMinValueT(h, 12, v); }, 6, 0},
        {"tc type -1", [&](double* v) { return CLXGetThermocoupleGenerationMaxValue(h, -1, v); }, 6, 0},
    };
    for (const Row& r : rows) {
        double v = -999;
        ASSERT_EQ(r.get(&v), r.result) << r.name;
        if (r.result == clxOk) {
            // Allows a few units in the last place, as the expected voltage limits are the result
            // of a division.
            EXPECT_DOUBLE_EQ(v, r.expected) << r.name;
        } else {
            EXPECT_EQ(v, -999) << r.name;
        }
    }
    struct Flag {
        const char* name;
        std::function<int(int*)> get;
        int expected; // -1: refused with 6
    };
    // The completion rows bracket the tolerances. A 100 Ohm sensor at 100 degC gives 138.5055 Ohm:
    // 138.5059 is 0.0004 off and complete, 138.5061 is 0.0006 off and not. With 1000 Ohm, 0.004
    // off still passes. Type K at 100 degC gives 0.00409623 V: 0.0040966 is 0.37 microvolts off
    // and complete, 0.00409673 is 0.5 off and not.
    const Flag flags[] = {
        {"K 0.0549 V overload", [&](int* v) { return CLXIsThermocoupleMeasureOverloadV(h, 6, 0.0549, v); }, 1},
        {"K 0.0548 V", [&](int* v) { return CLXIsThermocoupleMeasureOverloadV(h, 6, 0.0548, v); }, 0},
        {"K NaN V", [&](int* v) { return CLXIsThermocoupleMeasureOverloadV(h, 6, kNaN, v); }, 1},
        {"K 1372 C", [&](int* v) { return CLXIsThermocoupleMeasureOverloadT(h, 6, 1372.0, v); }, 0},
        {"K 1372.01 C", [&](int* v) { return CLXIsThermocoupleMeasureOverloadT(h, 6, 1372.01, v); }, 1},
        {"type 12 overload", [&](int* v) { return CLXIsThermocoupleMeasureOverloadT(h, 12, 0, v); }, -1},
        {"rtd type 5 at 800", [&](int* v) { return CLXIsThermistorMeasureOverload(h, 5, 800.0, v); }, 0},
        {"rtd Pt385 at -200.1", [&](int* v) { return CLXIsThermistorMeasureOverload(h, 1, -200.1, v); }, 1},
        {"rtd Pt385 100 Ohm 100 C complete",
         [&](int* v) { return CLXIsThermistorGenerationComplete(h, 1, 2, 100.0, 138.5059, v); }, 1},
        {"rtd Pt385 100 Ohm 100 C off by 0.0006",
         [&](int* v) { return CLXIsThermistorGenerationComplete(h, 1, 2, 100.0, 138.5061, v); }, 0},
        {"rtd Pt385 1000 Ohm 100 C within 0.005",
         [&](int* v) { return CLXIsThermistorGenerationComplete(h, 1, 5, 100.0, 1385.059, v); }, 1},
        {"rtd complete NaN", [&](int* v) { return CLXIsThermistorGenerationComplete(h, 1, 2, 100.0, kNaN, v); }, 0},
        {"rtd complete type 6", [&](int* v) { return CLXIsThermistorGenerationComplete(h, 6, 2, 100.0, 1, v); }, -1},
        {"rtd complete beyond range", [&](int* v) { return CLXIsThermistorGenerationComplete(h, 1, 2, 850.5, 390, v); },
         -1},
        {"rtd decimals 100 Ohm", [&](int* v) { return CLXGetThermistorGenerationDecimalCount(h, 1, 2, 100.0, v); }, 3},
        {"rtd decimals 1000 Ohm", [&](int* v) { return CLXGetThermistorGenerationDecimalCount(h, 1, 5, 0.0, v); }, 2},
        {"tc K 100 C complete",
         [&](int* v) { return CLXIsThermocoupleGenerationComplete(h, 6, 100.0, 0.0, 0.0040966, v); }, 1},
        {"tc K 100 C off by 0.0000005",
         [&](int* v) { return CLXIsThermocoupleGenerationComplete(h, 6, 100.0, 0.0, 0.00409673, v); }, 0},
        {"tc K against a 25 C cold junction",
         [&](int* v) { return CLXIsThermocoupleGenerationComplete(h, 6, 100.0, 25.0, 0.004096230 - 0.001000, v); }, 1},
        {"tc cold junction -51 C",
         [&](int* v) { return CLXIsThermocoupleGenerationComplete(h, 6, 100.0, -51.0, 0.0, v); }, -1},
        {"tc decimals", [&](int* v) { return CLXGetThermocoupleGenerationDecimalCount(h, 6, 1372.0, 0.0, v); }, 6},
    };
    for (const Flag& f : flags) {
        // -5 is neither a flag nor a decimal count, so it shows whether the output was written.
        int v = -5;
        const int r = f.get(&v);
        // A negative expectation marks a row that must be refused and leave v alone. The other
        // rows have to succeed first, because v means nothing after an error.
        if (f.expected < 0) {
            EXPECT_EQ(r, clxInvalidArgument) << f.name;
            EXPECT_EQ(v, -5) << f.name;
        } else {
            ASSERT_EQ(r, clxOk) << f.name;
            EXPECT_EQ(v, f.expected) << f.name;
        }
    }
}

// Covers the port number kept in the handle and the refusals of the port list. The number is
// judged only when the port is opened, so -5 can be stored and read back and then fails in
// CLXOpenPort.
TEST_F(Handle, PortNumberAndLists)
{
    int n = 0;
    ASSERT_EQ(CLXGetComPortNo(h, &n), clxOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(CLXSetComPortNo(h, -5), clxOk); // stored without checks
    ASSERT_EQ(CLXGetComPortNo(h, &n), clxOk);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(CLXOpenPort(h), clxPortError);
    int open = -1;
    ASSERT_EQ(CLXGetIsPortOpen(h, &open), clxOk);
    EXPECT_EQ(open, 0);
    // Closing a port that is not open counts as a success, so a caller need not ask first.
    EXPECT_EQ(CLXClosePort(h), clxOk);

    unsigned char ports[4] = {9, 9, 9, 9};
    int count = 42;
    // The list functions answer 0 for failure, unlike the other functions, where 0 is success. A
    // null list, a length of zero or less and a null count each give it, and the remaining outputs
    // keep their values.
    EXPECT_EQ(CLXEnumComPorts2(h, nullptr, 4, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, 0, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, -3, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, 4, nullptr), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(ports[0], 9);
}

// The base class supplies StartSim and sim_; the tests create and release their handles
// themselves.
class HandleOnSim : public clxtest::SimMap {};

TEST_F(HandleOnSim, PortsAndStateThroughTheInterface)
{
    sim::SimCalibratorOptions o;
    // With no settling time the first read-back after a configure or adjust is already at the
    // setpoint.
    o.settleMs = 0;
    StartSim(52, o);
    CLXHandle h = CreateLargen7CLX();
    unsigned char ports[4] = {9, 9, 9, 9};
    int count = -1;
    // Here 1 means success. One simulated port is found; its number goes first, and the unused
    // second entry becomes 0 in place of the 9.
    ASSERT_EQ(CLXEnumComPorts2(h, ports, 4, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ports[0], 52);
    EXPECT_EQ(ports[1], 0);

    ASSERT_EQ(CLXOpenPortNo(h, 52), clxOk);
    int open = 0;
    ASSERT_EQ(CLXGetIsPortOpen(h, &open), clxOk);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(CLXCheckConnection(h), clxOk);
    // Refused arguments send nothing at all.
    const long exchanges = sim_->ExchangeCount();
    double mA = 0;
    int over = 0;
    // Three different reasons for a refusal: a subrange that current does not have, a voltage
    // setpoint that is too high, and a read-back of current that was not configured. An exchange
    // started by one of them would raise the counter.
    EXPECT_EQ(CLXMeasureCurrent(h, 1, 1, &mA, &over), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureVoltageGeneration(h, 5.6), clxInvalidArgument);
    EXPECT_EQ(CLXGenerateCurrent(h, &mA, &over), clxNotConfigured);
    EXPECT_EQ(sim_->ExchangeCount(), exchanges);
    // 2200 lies above the 2000 that the range getter reports and is still accepted as a setpoint.
    ASSERT_EQ(CLXConfigureResistanceGeneration(h, 2200.0), clxOk);
    double ohms = 0;
    int flag = -1;
    ASSERT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(ohms, 2200.0, 0.001);
    // The configuration survives closing and reopening the port.
    ASSERT_EQ(CLXClosePort(h), clxOk);
    ASSERT_EQ(CLXOpenPort(h), clxOk);
    // No new configure is needed, since the handle and not the open port holds the generation
    // state.
    EXPECT_EQ(CLXAdjustResistanceGeneration(h, 300.0), clxOk);
    ASSERT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxOk);
    EXPECT_NEAR(ohms, 300.0, 0.0005);

    // An instrument that answers wrongly: 3, outputs kept, and the function must be configured again.
    sim::SimCalibratorFaults wrong;
    wrong.wrongEcho = true;
    sim_->SetFaults(wrong);
    // Moved away from the last good readings, so that kept outputs can be told from rewritten
    // ones.
    ohms = -1;
    flag = -1;
    EXPECT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxExchangeFailed);
    EXPECT_EQ(ohms, -1);
    EXPECT_EQ(flag, -1);
    // The fault concerns the link as a whole, so the plain connection check fails too; it recovers
    // as soon as the faults are cleared.
    EXPECT_EQ(CLXCheckConnection(h), clxExchangeFailed);
    sim_->SetFaults({});
    EXPECT_EQ(CLXCheckConnection(h), clxOk);
    // The link works again, but the resistance configuration was dropped when the exchange failed,
    // so adjusting needs a new configure first.
    EXPECT_EQ(CLXAdjustResistanceGeneration(h, 300.0), clxNotConfigured);
    ReleaseLargen7CLX(h);
}

// Measures and simulates both kinds of temperature sensor on one simulated instrument. The order
// matters, as a later configure replaces the earlier function, which the final check shows. Some
// expected values come from the library's own conversion functions, others are fixed numbers.
TEST_F(HandleOnSim, TemperatureAgainstTheSimulatedInstrument)
{
    namespace t = largen7clx;
    sim::SimCalibratorOptions o;
    o.settleMs = 150;
    o.thermocoupleC = 150.0;
    // Kept apart from the 150 degC of the hot end, so a result that ignored the cold junction
    // would miss the tolerance.
    o.terminalC = 23.0;
    o.thermistorC = 36.6;
    StartSim(53, o);
    CLXHandle h = CreateLargen7CLX();
    ASSERT_EQ(CLXOpenPortNo(h, 53), clxOk);
    double a = 0, b = 0;
    int flag = -1;

    // A type K thermocouple at 150 degC, its cold junction at the 23 degC terminals.
    ASSERT_EQ(CLXConfigureThermocoupleMeasure(h, t::TcType::K, 1, 0.0), clxOk);
    ASSERT_EQ(CLXMeasureThermocoupleT(h, &a, &b), clxOk);
    EXPECT_NEAR(a, 150.0, 1e-4);
    EXPECT_EQ(b, 23.0); // the instrument's cold-junction temperature
    ASSERT_EQ(CLXMeasureThermocoupleV(h, &a, &b), clxOk);
    // A thermocouple gives the difference between its two ends: the EMF for 150 degC less the EMF
    // for 23 degC.
    const double emf = t::ThermocoupleEmf(t::TcType::K, 150.0) - t::ThermocoupleEmf(t::TcType::K, 23.0);
    EXPECT_NEAR(a, emf, 1e-9);
    // Told the cold junction sits at 0 degC, the instrument reads the EMF as a lower temperature.
    ASSERT_EQ(CLXConfigureThermocoupleMeasure(h, t::TcType::K, 0, 0.0), clxOk);
    ASSERT_EQ(CLXMeasureThermocoupleT(h, &a, &b), clxOk);
    // The same input voltage is now turned into a temperature without adding the part for 23 degC,
    // so the expected value is the inverse of emf. The dereference relies on emf lying within the
    // range of type K.
    EXPECT_NEAR(a, *t::ThermocoupleTemperature(t::TcType::K, emf), 1e-3);
    // In mode 0 the second output repeats the cold junction that was configured.
    EXPECT_EQ(b, 0.0);

    // A Pt100 (IEC 60751) at the input, three-wire.
    ASSERT_EQ(CLXConfigureThermistorMeasure(h, t::RtdType::Pt385, 2, 1), clxOk);
    ASSERT_EQ(CLXMeasureThermistor(h, &a), clxOk);
    EXPECT_NEAR(a, 36.6, 1e-5);

    // Resistance-thermometer simulation: configured by temperature, read back until complete,
    // then moved by the resistance the library computes.
    auto settle = [&](int type, int nominal, double celsius) {
        // Read back until settled, at most 3 s (the settling takes 150 ms).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int complete = 0;
        while (complete == 0 && std::chrono::steady_clock::now() < until) {
            // EXPECT and not ASSERT, because an ASSERT returns without a value, which does not
            // compile in a lambda that returns int.
            EXPECT_EQ(CLXGenerateThermistor(h, &a, &flag), clxOk);
            EXPECT_EQ(CLXIsThermistorGenerationComplete(h, type, nominal, celsius, a, &complete), clxOk);
        }
        return complete;
    };
    ASSERT_EQ(CLXConfigureThermistorGeneration(h, t::RtdType::Pt385, 2, 100.0), clxOk);
    EXPECT_EQ(settle(t::RtdType::Pt385, 2, 100.0), 1);
    EXPECT_NEAR(a, 138.5055, 1e-4);
    EXPECT_EQ(flag, 0);
    // Adjusting passes the temperature alone; sensor type and nominal stay as configured, so 0
    // degC gives the nominal 100 Ohm.
    ASSERT_EQ(CLXAdjustThermistorGeneration(h, 0.0), clxOk);
    EXPECT_EQ(settle(t::RtdType::Pt385, 2, 0.0), 1);
    EXPECT_NEAR(a, 100.0, 1e-4);
    // Another sensor type and nominal need a new configure. The larger nominal also costs a
    // decimal place: 2 for 1000 Ohm against 3 for 100 Ohm.
    ASSERT_EQ(CLXConfigureThermistorGeneration(h, t::RtdType::Pt391, 5, 200.0), clxOk);
    EXPECT_EQ(settle(t::RtdType::Pt391, 5, 200.0), 1);
    EXPECT_NEAR(a, 1770.524, 1e-3);
    int decimals = 0;
    ASSERT_EQ(CLXGetThermistorGenerationDecimalCount(h, t::RtdType::Pt391, 5, 200.0, &decimals), clxOk);
    EXPECT_EQ(decimals, 2);

    // Thermocouple simulation against a fixed and an automatic cold junction.
    struct Case {
        int mode;
        double coldJunction; // what the completion test is given
    };
    // The configure call gets 20.0 in both cases. Mode 0 uses it; mode 1 takes the 23 degC at the
    // terminals, so the completion test has to be given 23, or its expected voltage would not
    // match the output.
    for (const Case& c : {Case{0, 20.0}, Case{1, 23.0}}) {
        ASSERT_EQ(CLXConfigureThermocoupleGeneration(h, t::TcType::J, 500.0, c.mode, 20.0), clxOk);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int complete = 0;
        while (complete == 0 && std::chrono::steady_clock::now() < until) {
            // The test body returns void, so ASSERT can be used here, and it stops the loop at the
            // first failed exchange.
            ASSERT_EQ(CLXGenerateThermocouple(h, &a, &b), clxOk);
            ASSERT_EQ(CLXIsThermocoupleGenerationComplete(h, t::TcType::J, 500.0, c.coldJunction, a, &complete), clxOk);
        }
        EXPECT_EQ(complete, 1) << c.mode;
        // The second output reports the cold junction in use, which has to be the one the
        // completion test was given.
        EXPECT_EQ(b, c.coldJunction);
    }
    // The measurement after a simulation needs its own configuration again.
    EXPECT_EQ(CLXMeasureThermocoupleT(h, &a, &b), clxNotConfigured);
    ReleaseLargen7CLX(h);
}

// Any arguments at all, on every export: only the results each function may give, outputs left
// alone when it fails, no crash, no hang. Dangling output pointers go only with invalid handles:
// with a valid handle the library may write the outputs, and must not look at them otherwise.
class RandomisedArguments : public clxtest::SimMap {}; // an empty serial device map: no port opens

// One draw of arguments, wide enough for any export; each row of EveryExport picks the fields it
// needs. An output pointer may be null, and with an invalid handle it may also dangle.
struct RandomArgs {
    CLXHandle h;
    bool validHandle;
    int a, b, c;
    double x, y, z, w;
    double *d1, *d2;
    int *i1, *i2;
    unsigned char* ports;
    // The room claimed for ports. With a valid handle it must not exceed the bytes really there.
    int length;
};

// Bit n set means that result n is allowed: 0 is success, 1 a bad handle, 3 a failed exchange, 5
// not configured, 6 an invalid argument and 10 a port error. For the port lists 0 is failure, and
// 1 is both their success and their answer to a bad handle.
enum Allowed : unsigned {
    kQuery = (1u << 0) | (1u << 1) | (1u << 6),                            // no exchange
    kExchange = (1u << 0) | (1u << 1) | (1u << 3) | (1u << 5) | (1u << 6), // talks to the instrument
    kOpen = (1u << 0) | (1u << 1) | (1u << 10),
    // Has the same value as kEnum, so the comparisons with kEnum further down match these calls
    // too; they take no output pointers, so nothing is lost by that.
    kSet = (1u << 0) | (1u << 1),
    kEnum = (1u << 0) | (1u << 1),
};

// Pairs an export with the mask of results it may give. run hands the drawn arguments on
// unchanged, so that no odd value is filtered out before the library sees it.
struct RandomCall {
    const char* name;
    unsigned allowed;
    std::function<int(const RandomArgs&)> run;
};

std::vector<RandomCall> EveryExport()
{
    using A = const RandomArgs&;
    // The rows share the drawn fields, so the same integer may serve as port number, subrange,
    // sensor type or mode. The test checks the number of rows, so a new export needs a row here
    // and a new count there.
    return {
        {"OpenPort", kOpen, [](A r) { return CLXOpenPort(r.h); }},
        {"OpenPortNo", kOpen, [](A r) { return CLXOpenPortNo(r.h, r.a); }},
        {"ClosePort", kSet, [](A r) { return CLXClosePort(r.h); }},
        {"CheckConnection", kExchange, [](A r) { return CLXCheckConnection(r.h); }},
        {"GetComPortNo", kQuery, [](A r) { return CLXGetComPortNo(r.h, r.i1); }},
        {"SetComPortNo", kSet, [](A r) { return CLXSetComPortNo(r.h, r.a); }},
        {"GetIsPortOpen", kQuery, [](A r) { return CLXGetIsPortOpen(r.h, r.i1); }},
        {"EnumComPorts1", kEnum, [](A r) { return CLXEnumComPorts1(r.h, r.ports, r.length, r.i1); }},
        {"EnumComPorts2", kEnum, [](A r) { return CLXEnumComPorts2(r.h, r.ports, r.length, r.i1); }},
        {"MeasureCurrent", kExchange, [](A r) { return CLXMeasureCurrent(r.h, r.a, r.b, r.d1, r.i1); }},
        {"MeasureVoltage", kExchange, [](A r) { return CLXMeasureVoltage(r.h, r.a, r.b, r.d1, r.i1); }},
        {"MeasureResistance", kExchange, [](A r) { return CLXMeasureResistance(r.h, r.a, r.b, r.d1, r.i1); }},
        {"CurrentMeasureMin", kQuery, [](A r) { return CLXGetCurrentMeasureMinValue(r.h, r.a, r.d1); }},
        {"CurrentMeasureMax", kQuery, [](A r) { return CLXGetCurrentMeasureMaxValue(r.h, r.a, r.d1); }},
        {"VoltageMeasureMin", kQuery, [](A r) { return CLXGetVoltageMeasureMinValue(r.h, r.a, r.d1); }},
        {"VoltageMeasureMax", kQuery, [](A r) { return CLXGetVoltageMeasureMaxValue(r.h, r.a, r.d1); }},
        {"ResistanceMeasureMin", kQuery, [](A r) { return CLXGetResistanceMeasureMinValue(r.h, r.a, r.d1); }},
        {"ResistanceMeasureMax", kQuery, [](A r) { return CLXGetResistanceMeasureMaxValue(r.h, r.a, r.d1); }},
        {"CurrentMeasureDecimals", kQuery, [](A r) { return CLXGetCurrentMeasureDecimalCount(r.h, r.a, r.i1); }},
        {"VoltageMeasureDecimals", kQuery, [](A r) { return CLXGetVoltageMeasureDecimalCount(r.h, r.a, r.i1); }},
        {"ResistanceMeasureDecimals", kQuery, [](A r) { return CLXGetResistanceMeasureDecimalCount(r.h, r.a, r.i1); }},
        {"CurrentBest", kQuery, [](A r) { return CLXGetCurrentBestSubrange(r.h, r.x, r.a, r.i1); }},
        {"VoltageBest", kQuery, [](A r) { return CLXGetVoltageBestSubrange(r.h, r.x, r.a, r.i1); }},
        {"ResistanceBest", kQuery, [](A r) { return CLXGetResistanceBestSubrange(r.h, r.x, r.a, r.i1); }},
        {"CurrentOverload", kQuery, [](A r) { return CLXIsCurrentMeasureOverload(r.h, r.x, r.a, r.i1); }},
        {"VoltageOverload", kQuery, [](A r) { return CLXIsVoltageMeasureOverload(r.h, r.x, r.a, r.i1); }},
        {"ResistanceOverload", kQuery, [](A r) { return CLXIsResistanceMeasureOverload(r.h, r.x, r.a, r.i1); }},
        {"CurrentGenMin", kQuery, [](A r) { return CLXGetCurrentGenerationMinValue(r.h, r.d1); }},
        {"CurrentGenMax", kQuery, [](A r) { return CLXGetCurrentGenerationMaxValue(r.h, r.d1); }},
        {"CurrentGenDecimals", kQuery, [](A r) { return CLXGetCurrentGenerationDecimalCount(r.h, r.x, r.i1); }},
        {"ConfigureCurrent", kExchange, [](A r) { return CLXConfigureCurrentGeneration(r.h, r.a, r.x); }},
        {"AdjustCurrent", kExchange, [](A r) { return CLXAdjustCurrentGeneration(r.h, r.x); }},
        {"GenerateCurrent", kExchange, [](A r) { return CLXGenerateCurrent(r.h, r.d1, r.i1); }},
        {"CurrentComplete", kQuery, [](A r) { return CLXIsCurrentGenerationComplete(r.h, r.x, r.y, r.i1); }},
        {"VoltageGenMin", kQuery, [](A r) { return CLXGetVoltageGenerationMinValue(r.h, r.d1); }},
        {"VoltageGenMax", kQuery, [](A r) { return CLXGetVoltageGenerationMaxValue(r.h, r.d1); }},
        {"VoltageGenDecimals", kQuery, [](A r) { return CLXGetVoltageGenerationDecimalCount(r.h, r.x, r.i1); }},
        {"ConfigureVoltage", kExchange, [](A r) { return CLXConfigureVoltageGeneration(r.h, r.x); }},
        {"AdjustVoltage", kExchange, [](A r) { return CLXAdjustVoltageGeneration(r.h, r.x); }},
        {"GenerateVoltage", kExchange, [](A r) { return CLXGenerateVoltage(r.h, r.d1, r.i1); }},
        {"VoltageComplete", kQuery, [](A r) { return CLXIsVoltageGenerationComplete(r.h, r.x, r.y, r.i1); }},
        {"ResistanceGenMin", kQuery, [](A r) { return CLXGetResistanceGenerationMinValue(r.h, r.d1); }},
        {"ResistanceGenMax", kQuery, [](A r) { return CLXGetResistanceGenerationMaxValue(r.h, r.d1); }},
        {"ResistanceGenDecimals", kQuery, [](A r) { return CLXGetResistanceGenerationDecimalCount(r.h, r.x, r.i1); }},
        {"ConfigureResistance", kExchange, [](A r) { return CLXConfigureResistanceGeneration(r.h, r.x); }},
        {"AdjustResistance", kExchange, [](A r) { return CLXAdjustResistanceGeneration(r.h, r.x); }},
        {"GenerateResistance", kExchange, [](A r) { return CLXGenerateResistance(r.h, r.d1, r.i1); }},
        {"ResistanceComplete", kQuery, [](A r) { return CLXIsResistanceGenerationComplete(r.h, r.x, r.y, r.i1); }},
        {"GetExternalThermistorType", kQuery, [](A r) { return CLXGetExternalThermistorType(r.h, r.i1); }},
        {"SetExternalThermistorType", kSet, [](A r) { return CLXSetExternalThermistorType(r.h, r.a); }},
        {"ThermistorNominal", kQuery, [](A r) { return CLXGetThermistorNominalValue(r.h, r.a, r.d1); }},
        {"ThermistorMeasureMin", kQuery, [](A r) { return CLXGetThermistorMeasureMinValue(r.h, r.a, r.d1); }},
        {"ThermistorMeasureMax", kQuery, [](A r) { return CLXGetThermistorMeasureMaxValue(r.h, r.a, r.d1); }},
        {"ThermistorOverload", kQuery, [](A r) { return CLXIsThermistorMeasureOverload(r.h, r.a, r.x, r.i1); }},
        {"ConfigureThermistorMeasure", kExchange,
         [](A r) { return CLXConfigureThermistorMeasure(r.h, r.a, r.b, r.c); }},
        {"MeasureThermistor", kExchange, [](A r) { return CLXMeasureThermistor(r.h, r.d1); }},
        {"ThermocoupleMinT", kQuery, [](A r) { return CLXGetThermocoupleMeasureMinValueT(r.h, r.a, r.d1); }},
        {"ThermocoupleMaxT", kQuery, [](A r) { return CLXGetThermocoupleMeasureMaxValueT(r.h, r.a, r.d1); }},
        {"ThermocoupleMinV", kQuery, [](A r) { return CLXGetThermocoupleMeasureMinValueV(r.h, r.a, r.d1); }},
        {"ThermocoupleMaxV", kQuery, [](A r) { return CLXGetThermocoupleMeasureMaxValueV(r.h, r.a, r.d1); }},
        {"ThermocoupleOverloadT", kQuery, [](A r) { return CLXIsThermocoupleMeasureOverloadT(r.h, r.a, r.x, r.i1); }},
        {"ThermocoupleOverloadV", kQuery, [](A r) { return CLXIsThermocoupleMeasureOverloadV(r.h, r.a, r.x, r.i1); }},
        {"ConfigureThermocoupleMeasure", kExchange,
         [](A r) { return CLXConfigureThermocoupleMeasure(r.h, r.a, r.b, r.x); }},
        {"MeasureThermocoupleT", kExchange, [](A r) { return CLXMeasureThermocoupleT(r.h, r.d1, r.d2); }},
        {"MeasureThermocoupleV", kExchange, [](A r) { return CLXMeasureThermocoupleV(r.h, r.d1, r.d2); }},
        {"ThermistorGenMin", kQuery, [](A r) { return CLXGetThermistorGenerationMinValue(r.h, r.a, r.d1); }},
        {"ThermistorGenMax", kQuery, [](A r) { return CLXGetThermistorGenerationMaxValue(r.h, r.a, r.d1); }},
        {"ThermistorGenDecimals", kQuery,
         [](A r) { return CLXGetThermistorGenerationDecimalCount(r.h, r.a, r.b, r.x, r.i1); }},
        {"ConfigureThermistorGen", kExchange, [](A r) { return CLXConfigureThermistorGeneration(r.h, r.a, r.b, r.x); }},
        {"AdjustThermistorGen", kExchange, [](A r) { return CLXAdjustThermistorGeneration(r.h, r.x); }},
        {"GenerateThermistor", kExchange, [](A r) { return CLXGenerateThermistor(r.h, r.d1, r.i1); }},
        {"ThermistorComplete", kQuery,
         [](A r) { return CLXIsThermistorGenerationComplete(r.h, r.a, r.b, r.x, r.y, r.i1); }},
        {"ThermocoupleGenMin", kQuery, [](A r) { return CLXGetThermocoupleGenerationMinValue(r.h, r.a, r.d1); }},
        {"ThermocoupleGenMax", kQuery, [](A r) { return CLXGetThermocoupleGenerationMaxValue(r.h, r.a, r.d1); }},
        {"ThermocoupleGenDecimals", kQuery,
         [](A r) { return CLXGetThermocoupleGenerationDecimalCount(r.h, r.a, r.x, r.y, r.i1); }},
        {"ConfigureThermocoupleGen", kExchange,
         [](A r) { return CLXConfigureThermocoupleGeneration(r.h, r.a, r.x, r.b, r.y); }},
        {"AdjustThermocoupleGen", kExchange, [](A r) { return CLXAdjustThermocoupleGeneration(r.h, r.x); }},
        {"GenerateThermocouple", kExchange, [](A r) { return CLXGenerateThermocouple(r.h, r.d1, r.d2); }},
        {"ThermocoupleComplete", kQuery,
         [](A r) { return CLXIsThermocoupleGenerationComplete(r.h, r.a, r.x, r.y, r.z, r.i1); }},
    };
}

// Makes 110000 random choices. After each table call it checks that the result is allowed for that
// export, that failed calls left the outputs alone and that invalid handles were refused. The
// valid calls share one live handle, so its stored port number and external type change during the
// run.
TEST_F(RandomisedArguments, EveryExportWithAnyArguments)
{
    // The fixed seed makes a failure repeatable; adding or moving a draw changes the calls that
    // follow it.
    std::mt19937 rng(20261221);
    // Holds NaN, infinities, signed zeros, the smallest denormal, values beyond the range of float
    // such as 1e39, and numbers at or just past limits tested above, such as 22 and 22.01.
    const double doubles[] = {kNaN, -kNaN, kInf,   -kInf,  0.0, -0.0,   1e308, -1e308, 5e-324, 3.5e38, 1e39,
                              22.0, 22.01, -0.011, 2200.5, 100, 1768.1, -50.0, -60.0,  850.0,  -273.15};
    const int ints[] = {0, 1, 2, 3, 5, 6, 7, 11, 12, -1, 255, 256, INT32_MIN, INT32_MAX};
    // Takes the table by reference, since std::size needs the array itself and not a pointer to
    // it.
    auto pick = [&](auto& table) { return table[rng() % std::size(table)]; };
    // About one draw in three is a free value between -3000 and 3000. The others come from the
    // table, as random values alone would hardly ever hit a limit exactly.
    auto anyDouble = [&] {
        return (rng() % 3 == 0) ? std::uniform_real_distribution<double>(-3000, 3000)(rng) : pick(doubles);
    };
    // The cast uses all 32 random bits, so negative and very large integers turn up as well.
    auto anyInt = [&] { return (rng() % 3 == 0) ? static_cast<int>(rng()) : pick(ints); };

    CLXHandle live = CreateLargen7CLX();
    ASSERT_NE(live, CLX_INVALID_HANDLE);
    CLXHandle released = CreateLargen7CLX();
    ReleaseLargen7CLX(released);
    int junk[16] = {0};
    // Freed memory: the address sanitizer reports any read or write through these.
    double* danglingDouble = new double[2];
    delete[] danglingDouble;
    int* danglingInt = new int[2];
    delete[] danglingInt;
    unsigned char* danglingPorts = new unsigned char[8];
    delete[] danglingPorts;
    const CLXHandle invalid[] = {nullptr, CLX_INVALID_HANDLE, released, reinterpret_cast<CLXHandle>(junk)};

    const std::vector<RandomCall> calls = EveryExport();
    // A row lost or doubled in the table stops the test here.
    ASSERT_EQ(calls.size(), 79u); // with CreateLargen7CLX and ReleaseLargen7CLX below: all 81
    // The two extra slots count the create and the release branch.
    std::vector<long> callsPerExport(calls.size() + 2, 0);
    long total = 0;
    for (int i = 0; i < 110000; ++i) {
        // Values 0 to 78 choose a table row, 79 the create branch and 80 the release branch.
        const size_t which = rng() % (calls.size() + 2);
        const bool validHandle = rng() % 2 == 0;
        // About half of the calls use the live handle; the rest are spread over the four invalid
        // ones.
        const CLXHandle h = validHandle ? live : pick(invalid);
        ++callsPerExport[which];
        ++total;
        if (which == calls.size()) { // a fresh handle works on its own and goes again
            CLXHandle fresh = CreateLargen7CLX();
            ASSERT_NE(fresh, CLX_INVALID_HANDLE);
            ASSERT_NE(fresh, live);
            int port = 0;
            ASSERT_EQ(CLXGetComPortNo(fresh, &port), clxOk);
            // A new handle starts with port 1, even though CLXSetComPortNo has probably changed
            // the number in the live one by then.
            EXPECT_EQ(port, 1);
            ReleaseLargen7CLX(fresh);
            continue;
        }
        if (which == calls.size() + 1) { // releasing anything but a live handle does nothing
            // The live handle must not be among the choices, or every later call with it would be
            // refused.
            ReleaseLargen7CLX(pick(invalid));
            continue;
        }
        double d1 = -12345.5, d2 = -23456.5;
        int i1 = -777, i2 = -888;
        unsigned char ports[8];
        std::memset(ports, 0xEE, sizeof ports);
        // Gives null in 1 of 8 draws. Another 1 of 8 gives the dangling pointer, but only with an
        // invalid handle; with a valid one that draw falls through to the real variable.
        auto pointer = [&](auto* valid, auto* dangling) -> decltype(valid) {
            const unsigned k = rng() % 8;
            if (k == 0)
                return nullptr;
            if (k == 1 && !validHandle)
                return dangling;
            return valid;
        };
        // Braces fix the order of the draws from left to right, which function arguments would
        // not, so the seed leads to the same calls. For a valid handle % 9 cuts the length to
        // between -8 and 8, no more than the 8 bytes of ports; for an invalid one it may be
        // anything.
        RandomArgs args{h,
                        validHandle,
                        anyInt(),
                        anyInt(),
                        anyInt(),
                        anyDouble(),
                        anyDouble(),
                        anyDouble(),
                        anyDouble(),
                        pointer(&d1, danglingDouble),
                        pointer(&d2, danglingDouble),
                        pointer(&i1, danglingInt),
                        pointer(&i2, danglingInt),
                        pointer(ports, danglingPorts),
                        validHandle ? anyInt() % 9 : anyInt()};
        const RandomCall& call = calls[which];
        const int r = call.run(args);
        // The range test comes first because a shift by a negative amount or by 32 and more is
        // undefined. As an example, result 5 from a kQuery call fails, since that mask has bits 0,
        // 1 and 6.
        ASSERT_TRUE(r >= 0 && r < 32 && (call.allowed & (1u << r)) != 0) << call.name << " gave " << r;
        if (!validHandle) {
            // Both branches expect the number 1, written out for the port lists and as
            // clxBadHandle for the others.
            ASSERT_EQ(r, call.allowed == kEnum ? 1 : int{clxBadHandle}) << call.name;
        }
        // A pointer drawn as null or dangling leaves its variable at the sentinel, so the
        // comparison holds for those draws as well.
        const bool untouched = d1 == -12345.5 && d2 == -23456.5 && i1 == -777 && i2 == -888 && ports[0] == 0xEE;
        // The port lists are left out because their success is 1, which is not clxOk, and they may
        // then have filled their outputs.
        if (call.allowed != kEnum && r != clxOk) {
            ASSERT_TRUE(untouched) << call.name << " wrote its outputs and gave " << r;
        }
        // With an invalid handle the port lists have to leave their outputs alone too.
        if (!validHandle) {
            ASSERT_TRUE(untouched) << call.name;
        }
    }
    EXPECT_GE(total, 100000);
    // 110000 draws over 81 choices give about 1358 each, so more than 500 apiece shows that no
    // export was passed over by chance.
    for (size_t k = 0; k < callsPerExport.size(); ++k)
        EXPECT_GT(callsPerExport[k], 500) << (k < calls.size() ? calls[k].name : "Create/Release");
    // This memory was offered as a handle again and again, and the library must not have written
    // to it.
    EXPECT_TRUE(std::all_of(std::begin(junk), std::end(junk), [](int v) { return v == 0; }));
    ReleaseLargen7CLX(live);
}

} // namespace
