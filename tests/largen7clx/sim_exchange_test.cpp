// Every script of the instrument over a real pseudo-terminal against the simulated calibrator,
// its fault switches, and the stand-alone simulator program.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "largen7clx/clx_communicator.h"
#include "sim/calibrator/usb_adapter.h"
#include "tests/largen7clx/sim_fixture.h"

// Handed to posix_spawn below, so the simulator process inherits this process's environment.
extern char** environ;

using namespace largen7clx;
using clxtest::SimMap;

namespace {

class SimExchange : public SimMap {
protected:
    // The simulator starts first because the port has to be in the device map before it can be
    // opened. The check is an EXPECT since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    TCLXCommunicator& Connect(int port, sim::SimCalibratorOptions options = {})
    {
        StartSim(port, options);
        com_.SetPortNumber(port);
        com_.SetDefaultReplyTimeout(300);
        EXPECT_EQ(com_.OpenPort(), 0);
        return com_;
    }
    TCLXCommunicator com_;
};

TEST_F(SimExchange, EveryScriptIsAnswered)
{
    sim::SimCalibratorOptions o;
    o.inputCurrentMa = 4.0;
    o.inputVoltageV = 0.085;
    o.inputResistanceOhm = 1500.0;
    // Without settling time, a read-back right after a set point already gives the final value.
    o.settleMs = 0;
    TCLXCommunicator& com = Connect(31, o);

    TCLXCommand40 current(true);
    ASSERT_EQ(com.Execute(current), ecComplete);
    EXPECT_EQ(current.Value(), 4.0f);
    TCLXCommand41 millivolts(false);
    ASSERT_EQ(com.Execute(millivolts), ecComplete);
    EXPECT_EQ(millivolts.Value(), 0.085f);
    TCLXCommand42 volts(true);
    ASSERT_EQ(com.Execute(volts), ecComplete);
    EXPECT_EQ(volts.Value(), 0.085f);
    TCLXCommand45 kiloohms(true);
    ASSERT_EQ(com.Execute(kiloohms), ecComplete);
    EXPECT_EQ(kiloohms.Value(), 1500.0f);

    TCLXCommand67 source(csDefault);
    TCLXCommand46 setPoint(12.0f);
    TCLXCommand49 readBack;
    ASSERT_EQ(com.Execute(source), ecComplete);
    ASSERT_EQ(com.Execute(setPoint), ecComplete);
    ASSERT_EQ(com.Execute(readBack), ecComplete);
    EXPECT_EQ(readBack.Value(), 12.0f);
    // Looks at the simulator's own state, so a write and a read-back that were wrong in the same
    // way would not pass unnoticed.
    EXPECT_DOUBLE_EQ(sim_->GeneratedValue('I'), 12.0);

    TCLXCommand48 resistance(0.25f);
    TCLXCommand51 resistanceBack;
    ASSERT_EQ(com.Execute(resistance), ecComplete);
    ASSERT_EQ(com.Execute(resistanceBack), ecComplete);
    // The set point goes out in thousands of the unit that is read back: 0.25 written returns as
    // 250.
    EXPECT_EQ(resistanceBack.Value(), 250.0f);

    TCLXCommand52 type(rtPt385);
    TCLXCommand53 nominal(rn100);
    TCLXCommand68 wires(WireModeByte(1));
    TCLXCommand56 thermistor;
    TCLXCommand58 thermistorTemperature(100.0f);
    TCLXCommand64 thermistorOhms(0.1385055f);
    // These commands are checked only for a completed exchange, not for the values they carry.
    for (TRSCommand* c : std::initializer_list<TRSCommand*>{&type, &nominal, &wires, &thermistor,
                                                            &thermistorTemperature, &thermistorOhms})
        EXPECT_EQ(com.Execute(*c), ecComplete);

    TCLXCommand54 tcType(tcK);
    TCLXCommand55 coldJunction(false, 20.0f);
    TCLXCommand71 tcMeasure;
    TCLXCommand77 temperature;
    TCLXCommand78 emf;
    TCLXCommand59 tcGenerate(100.0f);
    TCLXCommand66 tcAdjust(150.0f);
    TCLXCommand60 tcReadBack;
    TCLXCommand62 adjustCurrent(5.0f);
    TCLXCommand63 adjustVoltage(1.0f);
    TCLXCommand47 voltage(2.5f);
    TCLXCommand50 voltageBack;
    // The order matters at the end of the list: voltageBack reads what voltage has just set, which
    // the 2.5 check below relies on.
    for (TRSCommand* c : std::initializer_list<TRSCommand*>{&tcType, &coldJunction, &tcMeasure, &temperature, &emf,
                                                            &tcGenerate, &tcAdjust, &tcReadBack, &adjustCurrent,
                                                            &adjustVoltage, &voltage, &voltageBack})
        EXPECT_EQ(com.Execute(*c), ecComplete);
    EXPECT_EQ(temperature.SecondValue(), 20.0f); // the simulator reports its cold junction there
    EXPECT_EQ(voltageBack.Value(), 2.5f);
}

TEST_F(SimExchange, FaultSwitches)
{
    TCLXCommunicator& com = Connect(32);
    TCLXCommand71 simple;
    TCLXCommand56 read;
    ASSERT_EQ(com.Execute(simple), ecComplete);

    sim::SimCalibratorFaults f;
    f.wrongEcho = true;
    sim_->SetFaults(f);
    // The same wrong echo surfaces in two ways: command 71 returns a result code, while command 56
    // throws.
    EXPECT_EQ(com.Execute(simple), ecEchoMismatch);
    EXPECT_THROW(com.Execute(read), ERSCommandException);

    // Clearing the struct first keeps one fault active at a time, so each result can be traced to
    // a single switch.
    f = {};
    f.wrongSum = true;
    sim_->SetFaults(f);
    EXPECT_EQ(com.Execute(read), ecCheckMismatch);

    f = {};
    f.stopAfterBytes = 3;
    sim_->SetFaults(f);
    EXPECT_EQ(com.Execute(read), ecNoReply);
    TCLXCommand77 selfClocked;
    selfClocked.ReplyTimeout = 300;
    // A full reply is the echo plus two groups of four value bytes and a sum, 1 + 5 + 5 = 11, so
    // stopping after ten loses only the last sum.
    f.stopAfterBytes = 10; // the eleventh byte never comes
    sim_->SetFaults(f);
    EXPECT_EQ(com.Execute(selfClocked), ecNoReply);

    f = {};
    f.silence = true;
    sim_->SetFaults(f);
    EXPECT_EQ(com.Execute(simple), ecNoReply);

    // With the faults off the instrument is back in step at once.
    sim_->SetFaults({});
    EXPECT_EQ(com.Execute(read), ecComplete);
    EXPECT_EQ(com.Execute(selfClocked), ecComplete);
}

// Reads the output back repeatedly while it approaches the set point, and expects intermediate
// readings before the final one.
TEST_F(SimExchange, GeneratedValueSettlesOverSeveralReadBacks)
{
    sim::SimCalibratorOptions o;
    o.settleMs = 200;
    TCLXCommunicator& com = Connect(33, o);
    TCLXCommand47 setPoint(2.5f);
    ASSERT_EQ(com.Execute(setPoint), ecComplete);
    int rounds = 0;
    float last = 0;
    const auto start = std::chrono::steady_clock::now();
    // The three-second limit keeps a value that never settles from hanging the test; the loop then
    // ends with the last reading, and the check against 2.5 fails.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        TCLXCommand50 readBack;
        ASSERT_EQ(com.Execute(readBack), ecComplete);
        ++rounds;
        last = readBack.Value();
        if (std::fabs(last - 2.5f) <= 0.000005)
            break;
        ::usleep(20000);
    }
    EXPECT_EQ(last, 2.5f);
    // With 200 ms of settling and a 20 ms pause between readings, fewer than three rounds would
    // mean the value had jumped to its target.
    EXPECT_GE(rounds, 3);
}

// The adapter's receive side on a clock of the test's own: bytes wait for the next expiry of a
// free-running latency timer, or go at once when they fill a USB packet, which restarts the timer.
TEST(UsbAdapter, HoldsBytesUntilTheTimerOrAFullPacket)
{
    constexpr int64_t ms = 1000000;
    {
        sim::UsbAdapterModel a(16, 0);
        EXPECT_EQ(a.NextDeliveryNs(), -1);
        a.Add(0x28, 2 * ms);
        a.Add(0x01, 3 * ms);
        EXPECT_EQ(a.NextDeliveryNs(), 16 * ms);
        EXPECT_TRUE(a.TakeDelivered(16 * ms - 1).empty());
        EXPECT_EQ(a.TakeDelivered(16 * ms), (std::vector<uint8_t>{0x28, 0x01}));
        EXPECT_TRUE(a.TakeDelivered(40 * ms).empty());
        // The timer ran on while the chip was empty: a byte at 33 ms goes at 48, not at 49.
        a.Add(0x02, 33 * ms);
        EXPECT_EQ(a.NextDeliveryNs(), 48 * ms);
        // Taken late, held bytes still come in order and once.
        a.Add(0x03, 47 * ms);
        a.Add(0x04, 50 * ms);
        EXPECT_EQ(a.TakeDelivered(70 * ms), (std::vector<uint8_t>{0x02, 0x03, 0x04}));
    }
    {
        // 70 bytes in one go: the first 62 fill a packet and go at once, the other 8 one period later.
        sim::UsbAdapterModel a(16, 0);
        for (int i = 0; i < 70; ++i)
            a.Add(static_cast<uint8_t>(i), 5 * ms);
        EXPECT_EQ(a.NextDeliveryNs(), 5 * ms);
        const std::vector<uint8_t> first = a.TakeDelivered(5 * ms);
        ASSERT_EQ(first.size(), sim::UsbAdapterModel::kPacketData);
        EXPECT_EQ(first.back(), 61);
        EXPECT_EQ(a.NextDeliveryNs(), 21 * ms);
        EXPECT_TRUE(a.TakeDelivered(21 * ms - 1).empty());
        EXPECT_EQ(a.TakeDelivered(21 * ms).size(), 8u);
    }
    {
        // Low latency: the 1 ms timer.
        sim::UsbAdapterModel a(1, 0);
        a.Add(0x28, 2 * ms + ms / 2);
        EXPECT_EQ(a.NextDeliveryNs(), 3 * ms);
    }
}

// Through a real pseudo-terminal: the library still gets every value, and each reply byte waits
// for the timer, so a measurement of 7 reply bytes takes at least 6 periods.
TEST_F(SimExchange, AdapterLatencyHoldsEveryReplyByte)
{
    sim::SimCalibratorOptions o;
    o.inputCurrentMa = 4.0;
    o.adapterLatencyMs = 16;
    TCLXCommunicator& com = Connect(35, o);
    TCLXCommand40 current(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(com.Execute(current), ecComplete);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6 * 16));
    EXPECT_EQ(current.Value(), 4.0f);
    // Eleven reply bytes to one host byte arrive together and complete the exchange.
    TCLXCommand77 selfClocked;
    ASSERT_EQ(com.Execute(selfClocked), ecComplete);
    EXPECT_EQ(selfClocked.SecondValue(), 23.0f);
}

TEST_F(SimExchange, AdapterInLowLatencyModeAnswersAsWell)
{
    sim::SimCalibratorOptions o;
    o.inputCurrentMa = 4.0;
    o.adapterLatencyMs = 16;
    o.adapterLowLatency = true;
    TCLXCommunicator& com = Connect(36, o);
    for (int i = 0; i < 5; ++i) {
        TCLXCommand40 current(i == 0);
        ASSERT_EQ(com.Execute(current), ecComplete);
        EXPECT_EQ(current.Value(), 4.0f);
    }
}

// Runs the simulator as a child process, waits for its ready line on a pipe, talks to it through
// the device map, then ends it with SIGTERM and checks that its link is gone.
TEST(SimProgram, ServesAsItsOwnProcessAndCleansUp)
{
    const std::string dir = clxtest::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ::setenv("SERIALCOMM_DIR", dir.c_str(), 1);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end. The parent closes its own copy
    // after the spawn, or a child that died early would never show up as end of file.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* exe = CLX_SIM_EXE;
    std::vector<std::string> args = {exe, "--port", "34", "--serialcomm-dir", dir, "--time-scale", "0.5"};
    // The pointers refer into the strings of args, which must stay unchanged until the spawn; the
    // closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    // Reads byte by byte up to the newline. The five seconds apply to each byte, not to the whole
    // line, and end of file also ends the loop.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1)
        line += c;
    ::close(out[0]);
    ASSERT_EQ(line.rfind("READY COM34 /dev/pts/", 0), 0u) << line;
    // The prefix is 12 characters and the newline one more, hence 13: "READY COM34 /dev/pts/5"
    // with its newline is 23 long, leaving the 10 characters of the device path.
    const std::string device = line.substr(std::strlen("READY COM34 "), line.size() - 13);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/COM34").string(), device);

    {
        // The inner block destroys the communicator before the simulator is told to stop.
        TCLXCommunicator com;
        com.SetPortNumber(34);
        ASSERT_EQ(com.OpenPort(), 0);
        EXPECT_EQ(com.CheckConnection(), 0);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A process killed by the signal itself would fail WIFEXITED, so this demands that the program
    // handles SIGTERM and exits with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // symlink_status does not follow the link. A plain exists on the path would also be false for
    // a leftover link whose terminal is gone, hiding a missed cleanup.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/COM34")));
    ::unsetenv("SERIALCOMM_DIR");
    std::filesystem::remove_all(dir);
}

} // namespace
