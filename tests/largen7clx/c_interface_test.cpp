// The C interface's contract: handle checks first, then null outputs, then arguments; outputs left
// alone on failure; released and made-up handles refused; the fixed values of the range getters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "largen7clx/largen7clx.h"
#include "tests/largen7clx/sim_fixture.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Sentinel outputs: anything a function writes on failure shows up as a change.
struct Outputs {
    double d1 = -12345.5, d2 = -23456.5;
    int i1 = -777, i2 = -888;
    unsigned char ports[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    bool Untouched() const
    {
        return d1 == -12345.5 && d2 == -23456.5 && i1 == -777 && i2 == -888 && ports[0] == 0xEE && ports[3] == 0xEE;
    }
};

struct Call {
    const char* name;
    std::function<int(CLXHandle, Outputs&)> run;
};

// Every int-returning function of the interface with sensible arguments.
std::vector<Call> AllCalls()
{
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
        // The two port lists also answer an invalid handle with 1.
        {"EnumComPorts1", [](CLXHandle h, Outputs& o) { return CLXEnumComPorts1(h, o.ports, 4, &o.i1); }},
        {"EnumComPorts2", [](CLXHandle h, Outputs& o) { return CLXEnumComPorts2(h, o.ports, 4, &o.i1); }},
    };
}

TEST(CInterface, InvalidHandlesAreRefusedEverywhere)
{
    CLXHandle released = CreateLargen7CLX();
    ASSERT_NE(released, nullptr);
    ASSERT_NE(released, CLX_INVALID_HANDLE);
    ReleaseLargen7CLX(released);
    ReleaseLargen7CLX(released); // a second release does nothing
    int notAHandle[16] = {0};
    const CLXHandle handles[] = {nullptr, CLX_INVALID_HANDLE, released, reinterpret_cast<CLXHandle>(notAHandle)};
    for (CLXHandle h : handles) {
        for (const Call& call : AllCalls()) {
            Outputs o;
            EXPECT_EQ(call.run(h, o), clxBadHandle) << call.name;
            EXPECT_TRUE(o.Untouched()) << call.name;
        }
        ReleaseLargen7CLX(h); // ignored
    }
    EXPECT_TRUE(std::all_of(std::begin(notAHandle), std::end(notAHandle), [](int v) { return v == 0; }));
}

class Handle : public ::testing::Test {
protected:
    void SetUp() override
    {
        h = CreateLargen7CLX();
        ASSERT_NE(h, CLX_INVALID_HANDLE);
    }
    void TearDown() override { ReleaseLargen7CLX(h); }
    CLXHandle h = nullptr;
};

TEST_F(Handle, NullOutputsComeBeforeArgumentsAndArgumentsBeforeTheLine)
{
    // The port is closed: had anything been sent, the result would be 3.
    double d = 1.5;
    int i = 9;
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, nullptr, &i), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, &d, nullptr), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureVoltage(h, 0, 7, &d, &i), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureCurrent(h, 0, 1, &d, &i), clxInvalidArgument);
    EXPECT_EQ(CLXMeasureResistance(h, 0, 2, &d, &i), clxInvalidArgument);
    EXPECT_EQ(CLXGenerateVoltage(h, nullptr, &i), clxInvalidArgument); // null before the state
    EXPECT_EQ(CLXGenerateVoltage(h, &d, &i), clxNotConfigured);        // right after creation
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
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(i, 9);
}

TEST_F(Handle, RangeGetters)
{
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
        EXPECT_EQ(v, r.expected) << r.name;
    }
    struct Decimals {
        const char* name;
        std::function<int(int*)> get;
        int expected;
    };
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
        int v = -1;
        ASSERT_EQ(r.get(&v), clxOk) << r.name;
        EXPECT_EQ(v, r.expected) << r.name;
    }
    int flag = -1;
    ASSERT_EQ(CLXIsCurrentMeasureOverload(h, 24.2, 0, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(CLXIsCurrentMeasureOverload(h, 24.21, 0, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(CLXIsVoltageMeasureOverload(h, kNaN, 1, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(CLXIsVoltageGenerationComplete(h, 2.5, 2.500004, &flag), clxOk);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(CLXIsResistanceGenerationComplete(h, 2200.5, 2200.5, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(CLXGetVoltageBestSubrange(h, 0.095, 1, &flag), clxOk);
    EXPECT_EQ(flag, 0);
}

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
    EXPECT_EQ(CLXClosePort(h), clxOk);

    unsigned char ports[4] = {9, 9, 9, 9};
    int count = 42;
    EXPECT_EQ(CLXEnumComPorts2(h, nullptr, 4, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, 0, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, -3, &count), 0);
    EXPECT_EQ(CLXEnumComPorts2(h, ports, 4, nullptr), 0);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(ports[0], 9);
}

class HandleOnSim : public clxtest::SimMap {};

TEST_F(HandleOnSim, PortsAndStateThroughTheInterface)
{
    sim::SimCalibratorOptions o;
    o.settleMs = 0;
    StartSim(52, o);
    CLXHandle h = CreateLargen7CLX();
    unsigned char ports[4] = {9, 9, 9, 9};
    int count = -1;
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
    EXPECT_EQ(CLXMeasureCurrent(h, 1, 1, &mA, &over), clxInvalidArgument);
    EXPECT_EQ(CLXConfigureVoltageGeneration(h, 5.6), clxInvalidArgument);
    EXPECT_EQ(CLXGenerateCurrent(h, &mA, &over), clxNotConfigured);
    EXPECT_EQ(sim_->ExchangeCount(), exchanges);
    ASSERT_EQ(CLXConfigureResistanceGeneration(h, 2200.0), clxOk);
    double ohms = 0;
    int flag = -1;
    ASSERT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxOk);
    EXPECT_EQ(flag, 0);
    EXPECT_NEAR(ohms, 2200.0, 0.001);
    // The configuration survives closing and reopening the port.
    ASSERT_EQ(CLXClosePort(h), clxOk);
    ASSERT_EQ(CLXOpenPort(h), clxOk);
    EXPECT_EQ(CLXAdjustResistanceGeneration(h, 300.0), clxOk);
    ASSERT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxOk);
    EXPECT_NEAR(ohms, 300.0, 0.0005);

    // An instrument that answers wrongly: 3, outputs kept, and the function must be configured again.
    sim::SimCalibratorFaults wrong;
    wrong.wrongEcho = true;
    sim_->SetFaults(wrong);
    ohms = -1;
    flag = -1;
    EXPECT_EQ(CLXGenerateResistance(h, &ohms, &flag), clxExchangeFailed);
    EXPECT_EQ(ohms, -1);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(CLXCheckConnection(h), clxExchangeFailed);
    sim_->SetFaults({});
    EXPECT_EQ(CLXCheckConnection(h), clxOk);
    EXPECT_EQ(CLXAdjustResistanceGeneration(h, 300.0), clxNotConfigured);
    ReleaseLargen7CLX(h);
}

// Any arguments at all, on every function: only the specified results, no crash, no hang.
TEST(CInterface, RandomisedArguments)
{
    std::mt19937 rng(20261221);
    const double doubles[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1e308, -1e308, 5e-324, 22.0, 22.01, -0.011, 2200.5};
    const int ints[] = {0, 1, 2, 3, -1, 7, 255, 256, INT32_MIN, INT32_MAX};
    auto anyDouble = [&] {
        return (rng() % 3 == 0) ? std::uniform_real_distribution<double>(-3000, 3000)(rng) : doubles[rng() % 12];
    };
    auto anyInt = [&] { return (rng() % 3 == 0) ? static_cast<int>(rng()) : ints[rng() % 10]; };

    CLXHandle live = CreateLargen7CLX();
    CLXHandle released = CreateLargen7CLX();
    ReleaseLargen7CLX(released);
    int junk = 0;
    const CLXHandle handles[] = {
        live, live, live, nullptr, CLX_INVALID_HANDLE, released, reinterpret_cast<CLXHandle>(&junk)};
    const int allowed[] = {0, 1, 3, 5, 6, 10};
    for (int i = 0; i < 100000; ++i) {
        const CLXHandle h = handles[rng() % 7];
        double d = 0, d2 = 0;
        int v = 0;
        double* dp = (rng() % 8 == 0) ? nullptr : &d;
        int* ip = (rng() % 8 == 0) ? nullptr : &v;
        const double x = anyDouble(), y = anyDouble();
        const int a = anyInt(), b = anyInt();
        int r = 0;
        switch (rng() % 30) {
        case 0: r = CLXMeasureCurrent(h, a, b, dp, ip); break;
        case 1: r = CLXMeasureVoltage(h, a, b, dp, ip); break;
        case 2: r = CLXMeasureResistance(h, a, b, dp, ip); break;
        case 3: r = CLXGetVoltageMeasureMinValue(h, a, dp); break;
        case 4: r = CLXGetResistanceMeasureMaxValue(h, a, dp); break;
        case 5: r = CLXGetCurrentMeasureDecimalCount(h, a, ip); break;
        case 6: r = CLXGetVoltageBestSubrange(h, x, a, ip); break;
        case 7: r = CLXGetResistanceBestSubrange(h, x, a, ip); break;
        case 8: r = CLXIsVoltageMeasureOverload(h, x, a, ip); break;
        case 9: r = CLXIsCurrentMeasureOverload(h, x, a, ip); break;
        case 10: r = CLXConfigureCurrentGeneration(h, a, x); break;
        case 11: r = CLXConfigureVoltageGeneration(h, x); break;
        case 12: r = CLXConfigureResistanceGeneration(h, x); break;
        case 13: r = CLXAdjustCurrentGeneration(h, x); break;
        case 14: r = CLXAdjustVoltageGeneration(h, x); break;
        case 15: r = CLXAdjustResistanceGeneration(h, x); break;
        case 16: r = CLXGenerateCurrent(h, dp, ip); break;
        case 17: r = CLXGenerateVoltage(h, dp, ip); break;
        case 18: r = CLXGenerateResistance(h, (rng() % 8 == 0) ? nullptr : &d2, ip); break;
        case 19: r = CLXIsCurrentGenerationComplete(h, x, y, ip); break;
        case 20: r = CLXIsVoltageGenerationComplete(h, x, y, ip); break;
        case 21: r = CLXIsResistanceGenerationComplete(h, x, y, ip); break;
        case 22: r = CLXGetCurrentGenerationDecimalCount(h, x, ip); break;
        case 23: r = CLXGetVoltageGenerationDecimalCount(h, x, ip); break;
        case 24: r = CLXGetResistanceGenerationDecimalCount(h, x, ip); break;
        case 25: r = CLXSetComPortNo(h, a); break;
        case 26: r = CLXGetComPortNo(h, ip); break;
        case 27: r = CLXGetIsPortOpen(h, ip); break;
        case 28: r = CLXCheckConnection(h); break;
        default: {
            unsigned char buf[8];
            r = CLXEnumComPorts2(h, (rng() % 4 == 0) ? nullptr : buf, a % 9, ip);
            ASSERT_TRUE(r == 0 || r == 1);
            continue;
        }
        }
        ASSERT_NE(std::find(std::begin(allowed), std::end(allowed), r), std::end(allowed)) << r;
        if (h != live) {
            ASSERT_EQ(r, clxBadHandle);
        }
    }
    ReleaseLargen7CLX(live);
}

} // namespace
