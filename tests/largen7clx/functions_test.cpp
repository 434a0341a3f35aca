// Measuring and generating current, voltage and resistance: what goes on the line, the range rules
// and how the configuration state moves.
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "largen7clx/clx_communicator.h"
#include "tests/largen7clx/line_scripts.h"
#include "tests/largen7clx/scripted_port.h"

using namespace largen7clx;
using clxtest::FloatRead;
using clxtest::FloatWrite;
using clxtest::Scripted;
using clxtest::SetupMeasure;
using Line = Scripted<TCLXCommunicator>;
using Q = TCLXQuantity;

namespace {

// Comparisons with this value are false, so a range test must be written such that a false
// comparison means refusal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The other tests build their scripts with these helpers, so they are checked first against
// literal bytes. The arguments are the command byte, for SetupMeasure also the setup byte, and the
// value as it travels on the wire, before any scaling.
TEST(FloatLines, HelpersMatchAHandWrittenLine)
{
    EXPECT_EQ(FloatWrite(0x2E, 12.0f), ">2E <2E >00 <00 >00 <00 >40 <40 >41 <41 >2E <81");
    EXPECT_EQ(SetupMeasure(0x28, 1, 25.0f), ">28 <28 >01 <01 >28 <00 >28 <00 >28 <C8 >28 <41 >28 <09");
}

// The limit lies ten percent above the nominal end of a subrange, and a value on it still counts
// as within range: 0.11 passes for voltage subrange 0 and 0.1101 does not. Only the upper side is
// tested, which is why even minus infinity is no overload.
TEST(Ranges, OverloadLimits)
{
    struct Row {
        Q q;
        int subrange;
        double value;
        bool overload;
    };
    const Row rows[] = {
        {Q::Current, 0, 24.2, false}, // the double 24.2 is just below 1.1 x 22 in double
        {Q::Current, 0, 24.21, true},
        {Q::Current, 0, static_cast<float>(24.2), true}, // the float on the wire is above it
        {Q::Voltage, 2, -5.0, false},                    // no lower limit
        {Q::Voltage, 2, 12.1, false},
        {Q::Voltage, 2, 12.11, true},
        {Q::Voltage, 0, 0.11, false},
        {Q::Voltage, 0, 0.1101, true},
        {Q::Resistance, 0, 440.0, false},
        {Q::Resistance, 1, 2200.01, true},
        {Q::Resistance, 1, kNaN, true}, // a reading that is not a number is never within range
        {Q::Current, 0, kInf, true},
        {Q::Current, 0, -kInf, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TCLXCommunicator::IsOverloadRow(r.value, TCLXCommunicator::MeasureRow(r.q, r.subrange)), r.overload)
            << static_cast<int>(r.q) << "/" << r.subrange << " " << r.value;
}

// Going up takes 105 % of the boundary and going down 95 %, so a reading close to it does not flip
// back and forth: around 0.1 V the change up comes at 0.105 and the change down at 0.095. Voltage
// is judged by magnitude. One call moves by one subrange at most, so 7.0 V from subrange 0 gives
// 1. Not-a-number and an unknown starting subrange leave the index as it was.
TEST(Ranges, BestSubrangeHysteresis)
{
    struct Row {
        Q q;
        double value;
        int from;
        int to;
    };
    const Row rows[] = {
        {Q::Voltage, 0.1, 0, 0},       {Q::Voltage, 0.105, 0, 1},  {Q::Voltage, -0.105, 0, 1},
        {Q::Voltage, 0.095, 1, 0},     {Q::Voltage, 0.096, 1, 1},  {Q::Voltage, 1.05, 1, 2},
        {Q::Voltage, 1.0499, 1, 1},    {Q::Voltage, 0.95, 2, 1},   {Q::Voltage, 0.9501, 2, 2},
        {Q::Voltage, 7.0, 0, 1},       {Q::Voltage, kNaN, 1, 1},   {Q::Resistance, 420, 0, 1},
        {Q::Resistance, 419.99, 0, 0}, {Q::Resistance, 380, 1, 0}, {Q::Resistance, 380.01, 1, 1},
        {Q::Current, 30.0, 0, 0},      {Q::Voltage, 5.0, 7, 7},    {Q::Resistance, 1.0, -1, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TCLXCommunicator::BestSubrange(r.q, r.value, r.from), r.to)
            << static_cast<int>(r.q) << " " << r.value << " from " << r.from;
}

TEST(Ranges, CompletionTolerances)
{
    struct Row {
        Q q;
        double setPoint;
        double actual;
        bool complete;
    };
    const Row rows[] = {
        {Q::Voltage, 2.5, 2.500004, true},     {Q::Voltage, 2.5, 2.500006, false},
        {Q::Voltage, 0.05, 0.0500003, true},   {Q::Voltage, 0.05, 0.0500005, false},
        {Q::Voltage, 0.5, 0.5000029, true},    {Q::Voltage, 0.5, 0.5000031, false},
        {Q::Current, 5.0, 5.00001, true},      {Q::Current, 5.0, 5.000011, false},
        {Q::Current, 20.0, 19.99996, true},    {Q::Current, 20.0, 19.99994, false},
        {Q::Resistance, 400, 400.0004, true},  {Q::Resistance, 400, 400.0006, false},
        {Q::Resistance, 2000, 2000.004, true}, {Q::Resistance, 2200.5, 2200.5, false}, // set-point outside 0..2200
        {Q::Resistance, -1, -1, false},        {Q::Voltage, kNaN, 2.5, false},
        {Q::Voltage, 2.5, kNaN, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TCLXCommunicator::IsComplete(r.q, r.setPoint, r.actual), r.complete)
            << static_cast<int>(r.q) << " " << r.setPoint << " " << r.actual;
}

// Upper bounds belong to the lower row: 5.0 mA gives state 6 and 5.0001 gives 7. Voltage may go
// slightly negative, down to -0.011. A refused set-point returns 6 and leaves state 17.
TEST(Generation, ConfigureChoosesTheRowByMagnitudeAndSendsTheFloat)
{
    struct Row {
        Q q;
        double setPoint;
        int result;
        int state;
    };
    const Row rows[] = {
        {Q::Current, 5.0, 0, 6},       {Q::Current, 5.0001, 0, 7},   {Q::Current, 22.0, 0, 7},
        {Q::Current, 0.0, 0, 6},       {Q::Current, 22.01, 6, 17},   {Q::Current, -0.001, 6, 17},
        {Q::Voltage, 0.1, 0, 8},       {Q::Voltage, -0.011, 0, 8},   {Q::Voltage, -0.0111, 6, 17},
        {Q::Voltage, 1.0, 0, 9},       {Q::Voltage, 1.0001, 0, 10},  {Q::Voltage, 5.5, 0, 10},
        {Q::Voltage, 5.5001, 6, 17},   {Q::Voltage, kNaN, 6, 17},    {Q::Resistance, 400, 0, 11},
        {Q::Resistance, 400.5, 0, 12}, {Q::Resistance, 2200, 0, 12}, {Q::Resistance, 2200.01, 6, 17},
        {Q::Resistance, kInf, 6, 17},
    };
    for (const Row& r : rows) {
        Line line;
        std::string script;
        // For a refused value the script stays empty, so Consumed() below also proves that the
        // range is tested before anything is sent, including command 67.
        if (r.result == 0) {
            if (r.q == Q::Current)
                script = ">43 <43 >07 <07 " + FloatWrite(46, static_cast<float>(r.setPoint));
            else if (r.q == Q::Voltage)
                script = FloatWrite(47, static_cast<float>(r.setPoint));
            else // resistance goes as kOhm: the float of the ohms, divided, rounded to float again
                script = FloatWrite(48, static_cast<float>(static_cast<float>(r.setPoint) / 1000.0));
        }
        line.Load(script);
        int result = 0;
        if (r.q == Q::Current)
            result = line.ConfigureCurrent(7, r.setPoint);
        else if (r.q == Q::Voltage)
            result = line.ConfigureVoltage(r.setPoint);
        else
            result = line.ConfigureResistance(r.setPoint);
        EXPECT_EQ(result, r.result) << r.setPoint;
        EXPECT_EQ(line.ConfigState, r.state) << r.setPoint;
        EXPECT_TRUE(line.Consumed()) << r.setPoint << "\n" << line.Mismatch();
    }
}

TEST(Generation, ResistanceIsSentAsKiloohms)
{
    // 1234.5678 Ohm: float 1234.5677490234375, / 1000 -> float 1.2345677614212036 (bytes 51 06 9E 3F).
    Line line;
    // Written out by hand instead of through FloatWrite, so the conversion is checked against
    // fixed bytes. The sum 51 + 06 + 9E + 3F is 0x134, of which 34 is compared.
    line.Load(">30 <30 >51 <51 >06 <06 >9E <9E >3F <3F >30 <34");
    EXPECT_EQ(line.ConfigureResistance(1234.5678), 0);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    EXPECT_EQ(line.ConfigState, StResistanceGenHigh);
}

// Reading back does not change the configuration. An implausible resistance is still a successful
// call: the result is 0, the value is delivered and only the flag is raised. The rows place the
// limits at about -0.2 and 2200 Ohm.
TEST(Generation, ReadBackKeepsTheStateAndFlagsImplausibleResistance)
{
    struct Row {
        float wireKiloohms;
        double ohms;
        int flag;
    };
    const Row rows[] = {{2.2005f, 2200.5, 1}, {2.2f, 2200.0, 0}, {-0.0002f, -0.2, 0}, {-0.00021f, -0.21, 1}};
    for (const Row& r : rows) {
        Line line;
        // The state is set directly, which spares the script a configuration exchange.
        line.ConfigState = StResistanceGenLow;
        line.Load(FloatRead(51, r.wireKiloohms));
        double value = 0;
        bool flag = false;
        ASSERT_EQ(line.Generate(Q::Resistance, value, flag), 0);
        EXPECT_NEAR(value, r.ohms, 1e-4);
        // The exact expectation: the wire float is multiplied by 1000 in double and rounded to
        // float once. The looser check above only confirms the magnitude, as 2.2005 has no exact
        // float.
        EXPECT_EQ(value, static_cast<double>(static_cast<float>(static_cast<double>(r.wireKiloohms) * 1000.0)));
        EXPECT_EQ(flag, r.flag != 0) << r.ohms;
        EXPECT_EQ(line.ConfigState, StResistanceGenLow);
        EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    }
    Line line;
    line.ConfigState = StVoltageGenMid;
    line.Load(FloatRead(50, 0.75f));
    double volts = 0;
    // Starts as true so that the check below shows the call clears it.
    bool flag = true;
    ASSERT_EQ(line.Generate(Q::Voltage, volts, flag), 0);
    EXPECT_EQ(volts, 0.75);
    EXPECT_FALSE(flag);
    EXPECT_EQ(line.ConfigState, StVoltageGenMid);
}

// Result 5 means that the requested function is not the one configured, result 6 that the value is
// out of range. Neither sends anything or touches the caller's value.
TEST(Generation, AdjustAndReadBackNeedTheirFunction)
{
    Line line;
    line.Load("");
    double value = 1.25;
    bool flag = false;
    EXPECT_EQ(line.Generate(Q::Voltage, value, flag), 5); // right after creation
    EXPECT_EQ(line.Adjust(Q::Voltage, 1.0), 5);
    EXPECT_EQ(value, 1.25);
    line.ConfigState = StCurrentGenLow;
    EXPECT_EQ(line.Adjust(Q::Voltage, kNaN), 5); // the state is tested before the value
    EXPECT_EQ(line.Generate(Q::Resistance, value, flag), 5);
    EXPECT_EQ(line.Adjust(Q::Current, 22.5), 6);
    // Unlike a refused configuration, a refused adjustment keeps the state, because the previous
    // set-point is still in force.
    EXPECT_EQ(line.ConfigState, StCurrentGenLow);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();

    // Adjusting moves the row with the magnitude, by command 62.
    line.Load(FloatWrite(62, 10.0f));
    // The state was the low row; 10 mA lies above its bound of 5, so the state moves to the high
    // row without command 67 being sent again.
    EXPECT_EQ(line.Adjust(Q::Current, 10.0), 0);
    EXPECT_EQ(line.ConfigState, StCurrentGenHigh);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    line.ConfigState = StResistanceGenHigh;
    // 100 Ohm goes out as 0.1 kOhm, rounded the same way as when configuring, but by command 64 in
    // place of 48.
    line.Load(FloatWrite(64, static_cast<float>(static_cast<float>(100.0) / 1000.0)));
    EXPECT_EQ(line.Adjust(Q::Resistance, 100.0), 0);
    EXPECT_EQ(line.ConfigState, StResistanceGenLow);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    line.ConfigState = StVoltageGenHigh;
    line.Load(FloatWrite(63, 0.05f));
    EXPECT_EQ(line.Adjust(Q::Voltage, 0.05), 0);
    EXPECT_EQ(line.ConfigState, StVoltageGenLow);
}

// Result 3 stands for a failed exchange of whatever kind. The instrument may then hold only part
// of a command, so the state drops to unconfigured and adjusting is refused until the function is
// configured again.
TEST(Generation, FailedExchangeLeavesItUnconfigured)
{
    Line line;
    // Command 67 goes through, the set-point's echo is wrong: half configured, state 17.
    line.Load(">43 <43 >00 <00 >2E <2E >00 <01");
    EXPECT_EQ(line.ConfigureCurrent(0, 1.0), 3);
    EXPECT_EQ(line.ConfigState, StUnconfigured);
    EXPECT_EQ(line.Adjust(Q::Current, 1.0), 5);

    line.ConfigState = StVoltageGenHigh;
    line.Load(">32 <32 >32 <00"); // the read-back stops mid-value
    double value = 7;
    bool flag = false;
    EXPECT_EQ(line.Generate(Q::Voltage, value, flag), 3);
    // A failed read-back leaves the caller's variable at 7, so callers must look at the result
    // before using the value.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(line.ConfigState, StUnconfigured);

    line.ConfigState = StVoltageGenHigh;
    line.Load(">2F <2E"); // a wrong first echo of a byte command is an exception inside, 3 outside
    EXPECT_EQ(line.ConfigureVoltage(2.0), 3);
    EXPECT_EQ(line.ConfigState, StUnconfigured);
}

// The setup byte is 1 when the requested function and subrange differ from the current state or
// when the caller forces it, and 0 otherwise.
TEST(Measurement, SetupByteOnlyWhenTheInputMustBeSetUp)
{
    Line line;
    double value = 0;
    // Starts as true, so the first reading has to clear it.
    bool overload = true;
    // Five readings in one script with the setup bytes 1, 0, 1, 1, 1. The order has to match the
    // calls below, and the values are wire units: 1.5 is 1500 Ohm, 85.0 is 0.085 V.
    line.Load(SetupMeasure(45, 1, 1.5f) + " " + SetupMeasure(45, 0, 1.25f) + " " + SetupMeasure(45, 1, 1.0f) + " " +
              SetupMeasure(41, 1, 85.0f) + " " + SetupMeasure(45, 1, 2.5f));
    ASSERT_EQ(line.Measure(Q::Resistance, false, 1, value, overload), 0); // first reading: set up
    EXPECT_EQ(value, 1500.0);
    EXPECT_FALSE(overload);
    EXPECT_EQ(line.ConfigState, StResistanceMeasure1);
    ASSERT_EQ(line.Measure(Q::Resistance, false, 1, value, overload), 0); // same subrange: 0
    EXPECT_EQ(value, 1250.0);
    ASSERT_EQ(line.Measure(Q::Resistance, true, 1, value, overload), 0); // forced
    ASSERT_EQ(line.Measure(Q::Voltage, false, 0, value, overload), 0);
    EXPECT_EQ(value, static_cast<double>(0.085f));
    EXPECT_EQ(line.ConfigState, StVoltageMeasure0);
    ASSERT_EQ(line.Measure(Q::Resistance, false, 1, value, overload), 0); // after another: set up again
    EXPECT_TRUE(overload);                                                // 2500 Ohm > 2200
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
}

// The overload test uses the float that came over the wire: 24.2f widens to slightly more than
// 24.2 and crosses the limit, though the double 24.2 would not.
TEST(Measurement, WireFloatOverloadAndBadSubrange)
{
    Line line;
    double value = 3;
    bool overload = false;
    line.Load(SetupMeasure(40, 1, 24.2f));
    ASSERT_EQ(line.Measure(Q::Current, false, 0, value, overload), 0);
    EXPECT_EQ(value, static_cast<double>(24.2f));
    EXPECT_TRUE(overload);
    EXPECT_EQ(line.ConfigState, StCurrentMeasure);

    line.Load("");
    value = 3;
    // Current has subrange 0 only, voltage goes up to 2, and negative numbers are refused as well.
    // The value 3 set above must survive all three calls.
    EXPECT_EQ(line.Measure(Q::Current, false, 1, value, overload), 6);
    EXPECT_EQ(line.Measure(Q::Voltage, false, 3, value, overload), 6);
    EXPECT_EQ(line.Measure(Q::Resistance, false, -1, value, overload), 6);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(line.ConfigState, StCurrentMeasure); // nothing sent, state unchanged
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();

    line.Load(">2B <2B >01 <01 >2B <00 >2B"); // voltage subrange 2, silent mid-value
    EXPECT_EQ(line.Measure(Q::Voltage, false, 2, value, overload), 3);
    EXPECT_EQ(line.ConfigState, StUnconfigured);
}

// The probe is a read-back by command 49, whatever function is configured; here voltage generation
// stays in force. Both buffers are purged beforehand, so leftover bytes cannot be taken for the
// echo.
TEST(Connection, CheckPurgesPausesAndKeepsTheState)
{
    Line line;
    line.ConfigState = StVoltageGenMid;
    line.Load(FloatRead(49, 0.0f));
    EXPECT_EQ(line.CheckConnection(), 0);
    EXPECT_EQ(line.calls, (std::vector<std::string>{"PurgeTx", "PurgeRx", "Pause 10"}));
    EXPECT_EQ(line.ConfigState, StVoltageGenMid);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();

    // The command byte gets no answer: the check reports 3 and gives up the configuration that the
    // successful check had kept.
    line.Load(">31");
    EXPECT_EQ(line.CheckConnection(), 3);
    EXPECT_EQ(line.ConfigState, StUnconfigured);
}

} // namespace
