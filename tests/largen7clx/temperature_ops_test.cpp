// Thermocouples and resistance thermometers on the line: what each configure, read and adjust sends,
// how the configuration state moves, and what a failed exchange leaves behind.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "largen7clx/clx_communicator.h"
#include "largen7clx/temperature.h"
#include "tests/largen7clx/line_scripts.h"
#include "tests/largen7clx/scripted_port.h"

using namespace largen7clx;
using namespace clxtest;
using Line = Scripted<TCLXCommunicator>;

namespace {

// NaN makes each ordered comparison false, so a range check written as "below min or above max"
// would let it through. The rows that pass it demand a refusal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Command 55 as it goes for automatic compensation: 0.0 with its sum 00, then mode byte 2.
const char* const kAutoColdJunction = ">37 <37 >00 <00 >00 <00 >00 <00 >00 <00 >37 <00 >02 <02";

// The other tests build most of their expected traffic with these helpers, so a slip in a helper
// would shift both what is expected and what is accepted. Two lines written out by hand pin the
// format: ">" is a byte sent, "<" a byte received.
TEST(TemperatureLines, HelpersMatchHandWrittenLines)
{
    // 25.0f is 41C80000 hex and travels low byte first: 00 00 C8 41. Its sum is C8 + 41 = 109 hex,
    // of which one byte, 09, is kept. One command byte goes out here; the ten bytes after its echo
    // arrive without further prompting.
    EXPECT_EQ(SelfClocked(0x4D, 25.0f, 0.0f), ">4D <4D <00 <00 <C8 <41 <09 <00 <00 <00 <00 <00");
    EXPECT_EQ(ByteWrite(0x44, 3), ">44 <44 >03 <03");
}

// Arguments are checked before the first byte goes out. A refused call therefore costs no traffic
// and leaves the earlier configuration in force, whereas an accepted one sends the type first and
// the cold junction or temperature after it.
TEST(TemperatureConfigure, WhatGoesOnTheLineAndTheStateItSetsUp)
{
    struct Row {
        const char* name;
        // Holds the whole call with its arguments, so configure methods with different parameter
        // lists can share one table.
        std::function<int(TCLXCommunicator&)> configure;
        std::string script; // empty: refused, nothing may be sent
        int result;
        int state; // the state before is 8 (a voltage generation), so a refusal shows as 8
    };
    // Arguments and line bytes differ: wire modes 0 and 1 go out as 2 and 3, cold junction modes 0
    // and 1 as 1 (fixed) and 2 (automatic). The refused values sit next to a limit where there is
    // one: 801 C for type L, which ends at 800, and -51 C for a cold junction whose type S starts
    // at -50. The -1e30 in an accepted row shows that automatic mode ignores the temperature.
    const Row rows[] = {
        {"rtd measure Pt385 100 Ohm 2-wire", [](TCLXCommunicator& c) { return c.ConfigureThermistorMeasure(1, 2, 0); },
         ByteWrite(52, 1) + " " + ByteWrite(53, 2) + " " + ByteWrite(68, 2), 0, 14},
        {"rtd measure wire mode 1 sends 3", [](TCLXCommunicator& c) { return c.ConfigureThermistorMeasure(6, 6, 1); },
         ByteWrite(52, 6) + " " + ByteWrite(53, 6) + " " + ByteWrite(68, 3), 0, 14},
        {"rtd measure type 7", [](TCLXCommunicator& c) { return c.ConfigureThermistorMeasure(7, 2, 0); }, "", 6, 8},
        {"rtd measure nominal -1", [](TCLXCommunicator& c) { return c.ConfigureThermistorMeasure(1, -1, 0); }, "", 6,
         8},
        {"rtd measure wire mode 2", [](TCLXCommunicator& c) { return c.ConfigureThermistorMeasure(1, 2, 2); }, "", 6,
         8},
        {"tc measure K automatic", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(6, 1, -1e30); },
         ByteWrite(54, 6) + " " + kAutoColdJunction + " >47 <47 >47 <47", 0, 13},
        {"tc measure J fixed 25", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(3, 0, 25.0); },
         ByteWrite(54, 3) + " >37 <37 >00 <00 >00 <00 >C8 <C8 >41 <41 >37 <09 >01 <01 >47 <47 >47 <47", 0, 13},
        {"tc measure fixed -60 below type S",
         [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(6, 0, -60); }, "", 6, 8},
        {"tc measure fixed NaN", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(6, 0, kNaN); }, "", 6,
         8},
        {"tc measure type 12", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(12, 1, 0); }, "", 6, 8},
        {"tc measure mode 2", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleMeasure(6, 2, 0); }, "", 6, 8},
        {"rtd simulation Pt385 100 Ohm 100 C",
         [](TCLXCommunicator& c) { return c.ConfigureThermistorGeneration(1, 2, 100.0); },
         ByteWrite(52, 1) + " " + ByteWrite(53, 2) + " " + FloatWrite(58, 100.0f), 0, 16},
        {"rtd simulation type 5 (no table)",
         [](TCLXCommunicator& c) { return c.ConfigureThermistorGeneration(5, 2, 0); }, "", 6, 8},
        {"rtd simulation 851 C beyond Pt385",
         [](TCLXCommunicator& c) { return c.ConfigureThermistorGeneration(1, 2, 851); }, "", 6, 8},
        {"rtd simulation nominal 7", [](TCLXCommunicator& c) { return c.ConfigureThermistorGeneration(1, 7, 0); }, "",
         6, 8},
        {"tc simulation K 500 C automatic",
         [](TCLXCommunicator& c) { return c.ConfigureThermocoupleGeneration(6, 500.0, 1, 0); },
         ByteWrite(54, 6) + " " + kAutoColdJunction + " " + FloatWrite(59, 500.0f), 0, 15},
        {"tc simulation L 800 C fixed 0 C",
         [](TCLXCommunicator& c) { return c.ConfigureThermocoupleGeneration(11, 800.0, 0, 0.0); },
         ByteWrite(54, 11) + " >37 <37 >00 <00 >00 <00 >00 <00 >00 <00 >37 <00 >01 <01 " + FloatWrite(59, 800.0f), 0,
         15},
        {"tc simulation L 801 C", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleGeneration(11, 801, 1, 0); },
         "", 6, 8},
        {"tc simulation fixed -51 C",
         [](TCLXCommunicator& c) { return c.ConfigureThermocoupleGeneration(6, 100, 0, -51); }, "", 6, 8},
        {"tc simulation infinite", [](TCLXCommunicator& c) { return c.ConfigureThermocoupleGeneration(6, kInf, 1, 0); },
         "", 6, 8},
    };
    for (const Row& r : rows) {
        // A new line for each row, so neither state nor leftover script from one row can hide an
        // error in the next.
        Line line;
        // Starts from a state that none of these calls sets up. Success must then change it to 13,
        // 14, 15 or 16, and a refusal must leave it visibly alone.
        line.ConfigState = StVoltageGenLow;
        line.Load(r.script);
        EXPECT_EQ(r.configure(line), r.result) << r.name;
        EXPECT_EQ(line.ConfigState, r.state) << r.name;
        // The result code alone would not show a byte left out at the end of an exchange; the
        // script has to be used up as well.
        EXPECT_TRUE(line.Consumed()) << r.name << "\n" << line.Mismatch();
    }
}

// AdjustThermistorGeneration takes nothing but a temperature. The type and nominal it needs for
// the resistance come from the fields that the last successful configure stored.
TEST(TemperatureConfigure, RemembersTheSimulationForItsAdjust)
{
    Line line;
    // Type and nominal travel as plain index bytes. Index 5 stands for R0 = 1000 Ohm, a value that
    // is itself never sent.
    line.Load(ByteWrite(52, 0) + " " + ByteWrite(53, 5) + " " + FloatWrite(58, 20.0f));
    ASSERT_EQ(line.ConfigureThermistorGeneration(0, 5, 20.0), 0);
    EXPECT_EQ(line.ThermistorGenerationType, 0);
    EXPECT_EQ(line.ThermistorGenerationNominal, 5);
    // Pt391 with R0 1000 Ohm at 100 C: W 1.3910910, so 1.391091 kOhm.
    line.Load(FloatWrite(64, static_cast<float>(1391.091 / 1000.0)));
    EXPECT_EQ(line.AdjustThermistorGeneration(100.0), 0);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();

    // A refused configure keeps what the last good one remembered.
    line.Load("");
    // Type 2 and nominal 1 are valid indexes; just the 500 C is refused, as type 2 ends at 200 C.
    // Storing the fields before the temperature check would therefore show up in the next two
    // lines.
    EXPECT_EQ(line.ConfigureThermistorGeneration(2, 1, 500.0), 6);
    EXPECT_EQ(line.ThermistorGenerationType, 0);
    EXPECT_EQ(line.ThermistorGenerationNominal, 5);
}

// The range for a fixed cold junction comes from ExternalThermistorType, not from the thermocouple
// being measured or simulated. It is a plain member that the caller may change between calls.
TEST(TemperatureConfigure, ExternalTypeDecidesTheFixedColdJunction)
{
    Line line;
    line.Load("");
    line.ExternalThermistorType = TcType::T; // -270..400 C
    // Type S would accept 401 C and so would the measured type K, which ends at 1372 C. The
    // refusal can therefore come from type T alone.
    EXPECT_EQ(line.ConfigureThermocoupleMeasure(6, 0, 401.0), 6);
    line.ExternalThermistorType = 12; // names no range: every fixed cold junction is refused
    EXPECT_EQ(line.ConfigureThermocoupleMeasure(6, 0, 25.0), 6);
    EXPECT_EQ(line.ConfigureThermocoupleGeneration(6, 100.0, 0, 25.0), 6);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    line.Load(ByteWrite(54, 6) + " " + kAutoColdJunction + " >47 <47 >47 <47");
    // Automatic mode sends 0.0 whatever the temperature argument is, so it has no need of a range
    // and the unusable external type does not matter.
    EXPECT_EQ(line.ConfigureThermocoupleMeasure(6, 1, 25.0), 0); // automatic compensation still works
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    line.ExternalThermistorType = TcType::T;
    // 400.0f is 43C80000 hex, sent as 00 00 C8 43. The sum C8 + 43 = 10B hex is cut to the byte
    // 0B, which the instrument returns when the command is repeated.
    line.Load(ByteWrite(54, 6) + " >37 <37 >00 <00 >00 <00 >C8 <C8 >43 <43 >37 <0B >01 <01 >47 <47 >47 <47");
    // 400 C is the end of type T's range and is accepted: the limits belong to the range.
    EXPECT_EQ(line.ConfigureThermocoupleMeasure(6, 0, 400.0), 0);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
}

// Reads leave the configuration state alone, so a caller can repeat them without configuring
// again. Resistance and EMF are converted from the line's kOhm and mV to Ohm and V.
TEST(TemperatureReads, ValuesScaledAndStateKept)
{
    struct Row {
        const char* name;
        int state;
        std::string script;
        std::function<int(TCLXCommunicator&, double&, double&)> read;
        double first;
        // Stays at -1 in the row whose operation has a single output; elsewhere it is the second
        // value, or the read-back flag as 0 or 1.
        double second;
        // The reply time allowed depends on the operation: 2000 ms for the self-clocked pairs,
        // 3000 ms for the resistance read-back and 6000 ms for the others here.
        uint32_t replyTimeoutMs;
    };
    // The outputs are compared exactly. Expected values are therefore scaled in double and then
    // narrowed to float, the rounding the results carry; a plain 0.004096 would differ in the last
    // digits.
    const Row rows[] = {
        {"rtd reading", StThermistorMeasure, FloatRead(56, 21.5f),
         [](TCLXCommunicator& c, double& a, double&) { return c.MeasureThermistor(a); }, 21.5, -1, 6000},
        {"tc temperature", StThermocoupleMeasure, SelfClocked(77, 123.25f, 23.5f),
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleT(a, b); }, 123.25, 23.5, 2000},
        {"tc EMF, mV on the line", StThermocoupleMeasure, SelfClocked(78, 4.096f, -1.5f),
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleV(a, b); },
         static_cast<float>(static_cast<double>(4.096f) / 1000.0), -1.5, 2000},
        {"tc simulation EMF", StThermocoupleGen, Float2Read(60, 20.644f, 0.5f),
         [](TCLXCommunicator& c, double& a, double& b) { return c.GenerateThermocouple(a, b); },
         static_cast<float>(static_cast<double>(20.644f) / 1000.0), 0.5, 6000},
        {"rtd simulation resistance, kOhm on the line", StThermistorGen, FloatRead(51, 0.1385055f),
         [](TCLXCommunicator& c, double& a, double& b) {
             // Starts as true, so the call has to clear it. A method that left the flag alone for
             // a plausible 138.5 Ohm would fail the row.
             bool flag = true;
             const int r = c.GenerateThermistor(a, flag);
             b = flag ? 1 : 0;
             return r;
         },
         static_cast<float>(static_cast<double>(0.1385055f) * 1000.0), 0, 3000},
        {"rtd simulation implausible read-back", StThermistorGen, FloatRead(51, 2.2005f),
         [](TCLXCommunicator& c, double& a, double& b) {
             // Starts as false, so the call has to set it: 2200.5 Ohm is above the plausible limit
             // of 2200. The reading is still returned with result 0, so a caller must look at the
             // flag.
             bool flag = false;
             const int r = c.GenerateThermistor(a, flag);
             b = flag ? 1 : 0;
             return r;
         },
         static_cast<float>(static_cast<double>(2.2005f) * 1000.0), 1, 3000},
    };
    for (const Row& r : rows) {
        Line line;
        line.ConfigState = r.state;
        line.Load(r.script);
        double a = 0, b = -1;
        // Stops the test on a failure, because after a failed read the state is unconfigured and
        // the checks below would add nothing but noise.
        ASSERT_EQ(r.read(line, a, b), 0) << r.name << "\n" << line.Mismatch();
        EXPECT_EQ(a, r.first) << r.name;
        EXPECT_EQ(b, r.second) << r.name;
        EXPECT_EQ(line.ConfigState, r.state) << r.name;
        EXPECT_TRUE(line.Consumed()) << r.name << "\n" << line.Mismatch();
        // One entry means the timeout was set once for the whole exchange, not again for each
        // byte.
        ASSERT_EQ(line.timeouts.size(), 1u) << r.name;
        EXPECT_EQ(line.timeouts[0].ReadTotalTimeoutConstant, r.replyTimeoutMs) << r.name;
    }
}

// The caller passes a temperature, but the wire carries a resistance: ratio at that temperature
// times R0, divided by 1000. For 100 C this is 1.385055 * 100 / 1000 = 0.1385055.
TEST(TemperatureAdjust, ResistanceThermometerSendsItsResistanceInKiloohms)
{
    Line line;
    line.ConfigState = StThermistorGen;
    // Set by hand in place of a configure call, which keeps the script down to the adjust itself.
    // Type 1 is Pt385 and nominal 2 is 100 Ohm.
    line.ThermistorGenerationType = 1;
    line.ThermistorGenerationNominal = 2;
    // Pt385, R0 100 Ohm, 100 C: 138.5055 Ohm, sent as the float 0.1385055 kOhm (63 D4 0D 3E, sum 82).
    line.Load(">40 <40 >63 <63 >D4 <D4 >0D <0D >3E <3E >40 <82");
    EXPECT_EQ(line.AdjustThermistorGeneration(100.0), 0);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    EXPECT_EQ(line.ConfigState, StThermistorGen);
    ASSERT_EQ(line.timeouts.size(), 1u);
    EXPECT_EQ(line.timeouts[0].ReadTotalTimeoutConstant, 2000u);

    // Not held to the range: the characteristic is extended (Pt385 at 900 C, beyond 850).
    line.Load(FloatWrite(64, static_cast<float>(100.0 * (1 + 3.9083e-3 * 900 - 5.775e-7 * 900 * 900) / 1000.0)));
    // The ratio is 1 + 3.51747 - 0.467775 = 4.049695, so 0.4049695 kOhm goes out.
    // ConfigureThermistorGeneration would refuse the same temperature.
    EXPECT_EQ(line.AdjustThermistorGeneration(900.0), 0);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();

    line.Load("");
    EXPECT_EQ(line.AdjustThermistorGeneration(kNaN), 6);
    EXPECT_EQ(line.AdjustThermistorGeneration(kInf), 6);
    // A refused value is not a failed exchange: nothing reached the instrument, so the simulation
    // stays configured and can be adjusted again.
    EXPECT_EQ(line.ConfigState, StThermistorGen);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
}

// Unlike the resistance thermometer's adjust, this one does no table lookup or unit conversion:
// 1.5 in, 1.5f on the line. The limit is what a float can hold.
TEST(TemperatureAdjust, ThermocoupleSendsTheCallersValue)
{
    Line line;
    line.ConfigState = StThermocoupleGen;
    line.Load(FloatWrite(66, 1.5f));
    EXPECT_EQ(line.AdjustThermocoupleGeneration(1.5), 0);
    EXPECT_EQ(line.ConfigState, StThermocoupleGen);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
    line.Load("");
    EXPECT_EQ(line.AdjustThermocoupleGeneration(1e39), 6); // beyond the largest float
    EXPECT_EQ(line.AdjustThermocoupleGeneration(kNaN), 6);
    EXPECT_EQ(line.ConfigState, StThermocoupleGen);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
}

// The state check comes first in each operation, before the arguments are looked at and before the
// line is touched.
TEST(TemperatureState, ReadsAndAdjustsNeedTheirOwnConfiguration)
{
    // Each operation is tried in every state but its own: 5, nothing sent, state and outputs kept.
    struct Op {
        const char* name;
        // The one state in which the operation may run. The thermocouple measuring state serves
        // two reads, temperature and EMF.
        int needs;
        std::function<int(TCLXCommunicator&, double&, double&)> run;
    };
    // The two NaN rows fix the order of the checks. If the value were examined before the state,
    // they would return 6 instead of 5.
    const Op ops[] = {
        {"measure rtd", StThermistorMeasure,
         [](TCLXCommunicator& c, double& a, double&) { return c.MeasureThermistor(a); }},
        {"measure tc T", StThermocoupleMeasure,
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleT(a, b); }},
        {"measure tc V", StThermocoupleMeasure,
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleV(a, b); }},
        {"adjust rtd (NaN: state first)", StThermistorGen,
         [](TCLXCommunicator& c, double&, double&) { return c.AdjustThermistorGeneration(kNaN); }},
        {"generate rtd", StThermistorGen,
         [](TCLXCommunicator& c, double& a, double&) {
             bool flag = false;
             return c.GenerateThermistor(a, flag);
         }},
        {"adjust tc (NaN: state first)", StThermocoupleGen,
         [](TCLXCommunicator& c, double&, double&) { return c.AdjustThermocoupleGeneration(kNaN); }},
        {"generate tc", StThermocoupleGen,
         [](TCLXCommunicator& c, double& a, double& b) { return c.GenerateThermocouple(a, b); }},
    };
    for (const Op& op : ops) {
        for (int state = 0; state <= StUnconfigured; ++state) {
            // In its own state the operation would go to the line, where this test has scripted no
            // answer.
            if (state == op.needs)
                continue;
            Line line;
            line.Load("");
            line.ConfigState = state;
            // Marker values that no operation here would produce by accident. Finding them
            // afterwards shows that the outputs were not even cleared.
            double a = 7, b = 8;
            EXPECT_EQ(op.run(line, a, b), 5) << op.name << " in " << state;
            EXPECT_EQ(line.ConfigState, state) << op.name;
            EXPECT_EQ(a, 7);
            EXPECT_EQ(b, 8);
            EXPECT_TRUE(line.Consumed()) << op.name << "\n" << line.Mismatch();
        }
    }
}

// After a broken exchange it is not known what the instrument has taken over. The state is
// therefore dropped even when a mere read failed, and the caller must configure again before the
// next read or adjust gets past its state check.
TEST(TemperatureFailures, AFailedExchangeGivesThreeAndLeavesItUnconfigured)
{
    struct Row {
        const char* name;
        int state;
        // Ends at the failure. A last ">" without "<" is silence, and a wrong "<" byte must stop
        // the exchange there: after the bad sum of command 55, for example, the mode byte may not
        // follow.
        std::string script;
        std::function<int(TCLXCommunicator&, double&, double&)> run;
    };
    // The failures fall on different kinds of byte: a command's echo, a value's echo, a sum and a
    // data byte. The row without the eleventh byte has received both floats in full and lacks just
    // the sum of the second, which is enough to discard them.
    const Row rows[] = {
        {"tc measure, 71 answers wrongly", StVoltageGenLow, ByteWrite(54, 6) + " " + kAutoColdJunction + " >47 <48",
         [](TCLXCommunicator& c, double&, double&) { return c.ConfigureThermocoupleMeasure(6, 1, 0); }},
        {"tc measure, 55 with a wrong sum", StVoltageGenLow,
         ByteWrite(54, 6) + " >37 <37 >00 <00 >00 <00 >00 <00 >00 <00 >37 <01",
         [](TCLXCommunicator& c, double&, double&) { return c.ConfigureThermocoupleMeasure(6, 1, 0); }},
        {"rtd measure, 68 silent", StThermistorMeasure, ByteWrite(52, 1) + " " + ByteWrite(53, 2) + " >44 <44 >02",
         [](TCLXCommunicator& c, double&, double&) { return c.ConfigureThermistorMeasure(1, 2, 0); }},
        {"rtd simulation, 58 silent", StThermistorGen, ByteWrite(52, 1) + " " + ByteWrite(53, 2) + " >3A",
         [](TCLXCommunicator& c, double&, double&) { return c.ConfigureThermistorGeneration(1, 2, 10); }},
        {"tc simulation, 59 with a wrong echo", StThermocoupleGen,
         ByteWrite(54, 6) + " " + kAutoColdJunction + " >3B <3C",
         [](TCLXCommunicator& c, double&, double&) { return c.ConfigureThermocoupleGeneration(6, 10, 1, 0); }},
        {"tc T, the eleventh byte missing", StThermocoupleMeasure, ">4D <4D <00 <00 <C8 <41 <09 <00 <00 <00 <00",
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleT(a, b); }},
        {"tc V, a wrong first sum", StThermocoupleMeasure, ">4E <4E <00 <00 <C8 <41 <0A",
         [](TCLXCommunicator& c, double& a, double& b) { return c.MeasureThermocoupleV(a, b); }},
        {"rtd reading silent", StThermistorMeasure, ">38",
         [](TCLXCommunicator& c, double& a, double&) { return c.MeasureThermistor(a); }},
        {"rtd adjust, wrong sum", StThermistorGen, ">40 <40 >63 <63 >D4 <D4 >0D <0D >3E <3E >40 <83",
         [](TCLXCommunicator& c, double&, double&) { return c.AdjustThermistorGeneration(100.0); }},
        {"rtd read-back stops", StThermistorGen, ">33 <33 >33 <00 >33",
         [](TCLXCommunicator& c, double& a, double&) {
             bool flag = false;
             return c.GenerateThermistor(a, flag);
         }},
        {"tc adjust silent", StThermocoupleGen, ">42",
         [](TCLXCommunicator& c, double&, double&) { return c.AdjustThermocoupleGeneration(1.0); }},
        {"tc read-back, second float's sum wrong", StThermocoupleGen,
         FloatRead(60, 1.0f) + " >3C <3C >3C <00 >3C <00 >3C <00 >3C <00 >3C <01",
         [](TCLXCommunicator& c, double& a, double& b) { return c.GenerateThermocouple(a, b); }},
    };
    for (const Row& r : rows) {
        Line line;
        // The adjust row needs a valid type and nominal to work out its resistance; without them
        // it would be refused with 6 before reaching the scripted wrong sum.
        line.ThermistorGenerationType = 1;
        line.ThermistorGenerationNominal = 2;
        line.ConfigState = r.state;
        line.Load(r.script);
        double a = 7, b = 8;
        EXPECT_EQ(r.run(line, a, b), 3) << r.name;
        EXPECT_EQ(line.ConfigState, StUnconfigured) << r.name;
        // Outputs are written after the last check has passed. In the thermocouple read-back the
        // first float, 1.0, arrives with a good sum, yet it must not appear here once the second
        // one fails.
        EXPECT_EQ(a, 7) << r.name;
        EXPECT_EQ(b, 8) << r.name;
        EXPECT_TRUE(line.Consumed()) << r.name << "\n" << line.Mismatch();
    }
}

} // namespace
