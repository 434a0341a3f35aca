/*
 * Drives CalibratorDevice against a scripted instrument, so its connect, close, generation and
 * measurement rules are checked without hardware. The device gets a table of fake library
 * functions; these note most calls in a Script and answer with the results it holds. The table
 * reaches the Script through a global pointer, which the fixture sets before each test and which
 * must be valid whenever a device calls the table, its destructor included. Tests set the Script
 * first, then act on the device and compare the noted calls.
 */
#include "calibrator/calibrator_device.h"
#include "platform/time_scale.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A scripted instrument behind the library's function table.
struct Script {
    std::vector<std::string> calls;
    int openResult = 0;
    std::vector<int> checkResults; // consumed in order; 0 when exhausted
    double generated = 0;          // what a read-back returns
    bool reach = true;             // the read-back reaches the set-point
    std::vector<int> setupFlags;
    double reading = 7.5;
    int measureResult = 0;
};
// The fakes capture nothing, so they find the current script through this pointer.
Script* g = nullptr;
// Its address serves as a non-null handle; the value is not used.
int g_handle = 0;

// Fills the table with fakes. Create, the read-backs and the completion queries leave no entry in
// calls, so the expected lists in the tests do not contain them.
Largen7Api FakeApi()
{
    Largen7Api a{};
    a.Create = [] { return static_cast<Largen7Api::Handle>(&g_handle); };
    a.Release = [](Largen7Api::Handle) { g->calls.push_back("Release"); };
    a.SetComPortNo = [](Largen7Api::Handle, int n) {
        g->calls.push_back("SetComPortNo " + std::to_string(n));
        return 0;
    };
    a.OpenPort = [](Largen7Api::Handle) {
        g->calls.push_back("OpenPort");
        return g->openResult;
    };
    a.CheckConnection = [](Largen7Api::Handle) {
        g->calls.push_back("CheckConnection");
        if (g->checkResults.empty())
            return 0;
        // Takes the answers from the front, one per check, so {3, 0} fails the first check and
        // passes the second.
        const int r = g->checkResults.front();
        g->checkResults.erase(g->checkResults.begin());
        return r;
    };
    a.ClosePort = [](Largen7Api::Handle) {
        g->calls.push_back("ClosePort");
        return 0;
    };
    a.ConfigureVoltageGeneration = [](Largen7Api::Handle, double) {
        g->calls.push_back("ConfigureVoltage");
        return 0;
    };
    a.GenerateVoltage = [](Largen7Api::Handle, double* v, int* flag) {
        *v = g->generated;
        *flag = 0;
        return 0;
    };
    // Set-point and read-back are ignored: reach alone decides whether generation counts as
    // complete.
    a.IsVoltageGenerationComplete = [](Largen7Api::Handle, double, double, int* c) {
        *c = g->reach ? 1 : 0;
        return 0;
    };
    a.ConfigureCurrentGeneration = [](Largen7Api::Handle, int source, double) {
        g->calls.push_back("ConfigureCurrent " + std::to_string(source));
        return 0;
    };
    a.GenerateCurrent = [](Largen7Api::Handle, double* v, int* flag) {
        *v = g->generated;
        *flag = 0;
        return 0;
    };
    a.IsCurrentGenerationComplete = [](Largen7Api::Handle, double, double, int* c) {
        *c = g->reach ? 1 : 0;
        return 0;
    };
    a.MeasureCurrent = [](Largen7Api::Handle, int setup, int subrange, double* v, int* overload) {
        g->setupFlags.push_back(setup);
        EXPECT_EQ(subrange, 0);
        if (g->measureResult != 0)
            return g->measureResult; // outputs untouched, as the library does on failure
        *v = g->reading;
        *overload = 0;
        return 0;
    };
    return a;
}

class CalibratorDeviceTest : public ::testing::Test {
protected:
    Script script;
    Largen7Api api = FakeApi();
    // Tests reset the script by assigning to it, which keeps its address and therefore this
    // pointer valid.
    void SetUp() override { g = &script; }
};

TEST_F(CalibratorDeviceTest, OpenRunsTheConnectSequenceAndReportsItsOutcome)
{
    // A failed OpenPort, here 10, is reported as 1 with the port closed, while a failed check
    // comes back as its own code and leaves the port open.
    struct Case {
        int openResult;
        std::vector<int> checks;
        int expected;
        bool connected, portOpen;
    } cases[] = {
        {0, {0, 0}, 0, true, true},  {10, {}, 1, false, false},
        {0, {3, 3}, 3, false, true}, {0, {3, 0}, 0, true, true}, // only the second check decides
        {0, {0, 3}, 3, false, true},
    };
    for (const Case& c : cases) {
        script = Script{};
        script.openResult = c.openResult;
        script.checkResults = c.checks;
        CalibratorDevice device(api);
        EXPECT_EQ(device.Open(12), c.expected);
        EXPECT_EQ(device.IsConnected(), c.connected);
        EXPECT_EQ(device.IsPortOpen(), c.portOpen);
        EXPECT_EQ(device.PortNumber(), 12);
        EXPECT_EQ(script.calls[0], "SetComPortNo 12");
    }
}

TEST_F(CalibratorDeviceTest, CloseAndDestructionFollowTheConnectionFlags)
{
    {
        script.checkResults = {3, 3};
        CalibratorDevice device(api);
        EXPECT_EQ(device.Open(3), 3);
        script.calls.clear();
        device.Close(); // not connected: nothing, though the port is open
        EXPECT_TRUE(script.calls.empty());
    }
    // Destruction closes the port left open by a result 3, then releases the handle.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"ClosePort", "Release"}));

    // Clears the calls noted by the first device, so the second starts from an empty list.
    script = Script{};
    CalibratorDevice device(api);
    ASSERT_EQ(device.Open(4), 0);
    script.calls.clear();
    ASSERT_EQ(device.Open(5), 0); // already connected: closes first
    EXPECT_EQ(script.calls.front(), "ClosePort");
    device.Close();
    EXPECT_FALSE(device.IsConnected());
    // Close drops the connected flag but not the port flag, so the two have to be read separately.
    EXPECT_TRUE(device.IsPortOpen());
}

TEST_F(CalibratorDeviceTest, GenerationNeedsAConnectionAndGivesUpAfterTheLimit)
{
    CalibratorDevice device(api);
    EXPECT_FALSE(device.GenerateVoltage(2.5));
    EXPECT_FALSE(device.GenerateCurrent(12));
    // Without a connection the library is not called at all.
    EXPECT_TRUE(script.calls.empty());

    ASSERT_EQ(device.Open(1), 0);
    script.calls.clear();
    EXPECT_TRUE(device.GenerateVoltage(2.5));
    EXPECT_TRUE(device.GenerateCurrent(12));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"ConfigureVoltage", "ConfigureCurrent 0"}));

    // Never reached: false once more than ten whole (scaled) seconds have passed.
    script.reach = false;
    script.generated = 1.0;
    // Shortens the wait a hundredfold. More than ten whole seconds means at least 11 s, which at
    // 0.01 gives the 110 ms checked below.
    platform::TimeScale::SetFactor(0.01);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(device.GenerateVoltage(2.5));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The factor is shared by the whole process, so it is put back before the checks.
    platform::TimeScale::SetFactor(1.0);
    EXPECT_GE(ms, 110.0);
    EXPECT_LT(ms, 1000.0);
}

TEST_F(CalibratorDeviceTest, MeasurementAsksForSetUpEvery1024thCall)
{
    CalibratorDevice device(api);
    double v = -1;
    EXPECT_FALSE(device.MeasureCurrent(v)); // not connected: nothing sent
    // A refused call does not count, so the first real measurement is still number 0 and asks for
    // set-up.
    EXPECT_EQ(device.MeasurementCount(), 0);
    ASSERT_EQ(device.Open(1), 0);
    // 2050 calls are numbered 0 to 2049, enough to pass the set-up at 1024 and the next one at
    // 2048.
    for (int i = 0; i < 2050; ++i)
        device.MeasureCurrent(v);
    ASSERT_EQ(script.setupFlags.size(), 2050u);
    for (int i = 0; i < 2050; ++i)
        EXPECT_EQ(script.setupFlags[i], (i == 0 || i == 1024 || i == 2048) ? 1 : 0) << i;
    EXPECT_DOUBLE_EQ(v, 7.5);

    // An undelivered reading leaves the value alone and counts as overload.
    script.measureResult = 3;
    // Differs from the scripted 7.5, so a value written by mistake would show.
    double kept = 42;
    EXPECT_TRUE(device.MeasureCurrent(kept));
    EXPECT_DOUBLE_EQ(kept, 42);
}

} // namespace
