// The serial port and the port lists on real pseudo-terminals, against the simulated calibrator.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "largen7clx/clx_communicator.h"
#include "tests/largen7clx/sim_fixture.h"

using namespace largen7clx;
using clxtest::SimMap;
using Clock = std::chrono::steady_clock;

namespace {

long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(PortNames, FilterTable)
{
    struct Row {
        std::vector<std::string> names;
        size_t length;
        std::vector<uint8_t> expected;
    };
    const Row rows[] = {
        {{"com7"}, 8, {7}},
        {{"COMx", "COM", "COM12A"}, 8, {12}},
        {{"COM0", "COM9", "COM10", "CoM255"}, 8, {0, 9, 10, 255}},
        {{"COM300", "COM256"}, 8, {44, 0}}, // only the low 8 bits are kept
        {{"COM1:", "LPT1", "COM", "xCOM3"}, 8, {1}},
        {{"COM1", "COM2", "COM3", "COM4", "COM5"}, 2, {1, 2}}, // a full buffer drops the rest
        {{"COM5", "COM5", "COM3"}, 8, {5, 5, 3}},              // order kept, duplicates kept
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer(row.length, 0xEE);
        size_t count = 0;
        CSerialPort::TakePortNames(row.names, buffer.data(), buffer.size(), count);
        ASSERT_EQ(count, row.expected.size()) << row.names[0];
        EXPECT_TRUE(std::equal(row.expected.begin(), row.expected.end(), buffer.begin())) << row.names[0];
    }
}

class SerialPortMap : public SimMap {};

TEST_F(SerialPortMap, DeviceNamesAndTheMapList)
{
    EXPECT_EQ(CSerialPort::DeviceName(0), dir_ + "/COM0");
    EXPECT_EQ(CSerialPort::DeviceName(12), dir_ + "/COM12");
    sim::SimCalibrator& cal = StartSim(21);
    const std::string device = cal.DevicePath();
    namespace fs = std::filesystem;
    fs::create_symlink(device, dir_ + "/COM3");
    fs::create_symlink(device, dir_ + "/COM12");
    for (const char* skipped : {"com7", "COMx", "COM", "COM12A", "COM007", "XCOM4"})
        fs::create_symlink(device, dir_ + "/" + skipped);
    std::ofstream(dir_ + "/COM5") << "a plain file is not a port";
    fs::create_symlink("/nonexistent/tty", dir_ + "/COM6");
    fs::create_symlink(dir_ + "/COM5", dir_ + "/COM8"); // a link to something that is not a device

    std::vector<std::string> names;
    ASSERT_TRUE(CSerialPort::ListDeviceMap(names));
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM12", "COM21"}));

    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    size_t count = 99;
    ASSERT_TRUE(CSerialPort::EnumPortsRegistry(buffer, sizeof buffer, count));
    ASSERT_EQ(count, 3u);
    const uint8_t expected[8] = {3, 12, 21, 0, 0, 0, 0, 0}; // the rest zero-filled
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);

    ASSERT_TRUE(CSerialPort::EnumPortsRegistry(buffer, 2, count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[1], 12);

    count = 77;
    EXPECT_FALSE(CSerialPort::EnumPortsRegistry(nullptr, 8, count));
    EXPECT_FALSE(CSerialPort::EnumPortsRegistry(buffer, 0, count));
    EXPECT_EQ(count, 77u);
}

TEST_F(SerialPortMap, WithoutAMapTheSystemNumberingIsUsed)
{
    ::setenv("SERIALCOMM_DIR", (dir_ + "/missing").c_str(), 1);
    EXPECT_EQ(CSerialPort::DeviceName(1), "/dev/ttyS0");
    EXPECT_EQ(CSerialPort::DeviceName(32), "/dev/ttyS31");
    EXPECT_EQ(CSerialPort::DeviceName(33), "/dev/ttyUSB0");
    EXPECT_EQ(CSerialPort::DeviceName(65), "/dev/ttyACM0");
    EXPECT_EQ(CSerialPort::DeviceName(70), "/dev/ttyACM5");
    std::vector<std::string> map, system;
    ASSERT_TRUE(CSerialPort::ListDeviceMap(map));
    ASSERT_TRUE(CSerialPort::ListSystemPorts(system));
    EXPECT_EQ(map, system);
    for (const std::string& name : system) {
        const int n = std::stoi(name.substr(3));
        struct stat st {};
        EXPECT_EQ(::stat(CSerialPort::DeviceName(n).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
    }
}

// The driver's low-latency flag against a driver of flags: what it reports, what it takes, and
// what is left once the port is closed.
TEST(LowLatency, AskedAtOpenGivenBackOnlyWhenItWasOurs)
{
    constexpr unsigned kLow = 0x2000; // ASYNC_LOW_LATENCY
    constexpr unsigned kOther = 0x0040;
    struct Row {
        const char* what;
        bool hasFlags;   // the driver answers TIOCGSERIAL
        bool takesFlags; // and TIOCSSERIAL
        unsigned before; // its flags when the port opens
        lowlatency::Outcome outcome;
        unsigned whileOpen;  // its flags while the port is open
        unsigned afterClose; // and after the close
        int sets;            // TIOCSSERIAL calls over open and close
    };
    using O = lowlatency::Outcome;
    const Row rows[] = {
        {"pseudo-terminal: no flags", false, false, 0, O::NotSupported, 0, 0, 0},
        {"FTDI, off: on while open, off after", true, true, kOther, O::Set, kOther | kLow, kOther, 2},
        {"already on: left alone", true, true, kLow | kOther, O::AlreadyOn, kLow | kOther, kLow | kOther, 0},
        {"driver refuses: as before", true, false, kOther, O::Refused, kOther, kOther, 1},
    };
    for (const Row& row : rows) {
        unsigned flags = row.before;
        int sets = 0;
        auto get = [&](unsigned& out) {
            out = flags;
            return row.hasFlags;
        };
        auto set = [&](unsigned in) {
            ++sets;
            if (row.takesFlags)
                flags = in;
            return row.takesFlags;
        };
        const O outcome = lowlatency::Request(get, set, kLow);
        EXPECT_EQ(outcome, row.outcome) << row.what;
        EXPECT_EQ(flags, row.whileOpen) << row.what;
        lowlatency::Release(outcome, get, set, kLow);
        EXPECT_EQ(flags, row.afterClose) << row.what;
        EXPECT_EQ(sets, row.sets) << row.what;
    }

    // Someone else turned it off meanwhile: nothing to give back; another flag changed meanwhile stays.
    unsigned flags = 0;
    int sets = 0;
    auto get = [&](unsigned& out) {
        out = flags;
        return true;
    };
    auto set = [&](unsigned in) {
        ++sets;
        flags = in;
        return true;
    };
    O outcome = lowlatency::Request(get, set, kLow);
    flags &= ~kLow;
    lowlatency::Release(outcome, get, set, kLow);
    EXPECT_EQ(sets, 1);
    outcome = lowlatency::Request(get, set, kLow);
    flags |= kOther;
    lowlatency::Release(outcome, get, set, kLow);
    EXPECT_EQ(flags, kOther);
}

// A pseudo-terminal has no serial flags: it opens and talks as before.
TEST_F(SerialPortMap, PseudoTerminalWithoutLowLatencyOpensAsBefore)
{
    StartSim(29);
    TCLXCommunicator com;
    com.SetPortNumber(29);
    ASSERT_EQ(com.OpenPort(), 0);
    EXPECT_EQ(com.LowLatency(), lowlatency::Outcome::NotSupported);
    EXPECT_EQ(com.CheckConnection(), 0);
    com.ClosePort();
    EXPECT_EQ(com.LowLatency(), lowlatency::Outcome::NotSupported);
}

TEST_F(SerialPortMap, OpenIsExclusiveAndReopensWhenOpen)
{
    StartSim(22);
    TCLXCommunicator first;
    first.SetPortNumber(22);
    ASSERT_EQ(first.OpenPort(), 0);
    EXPECT_TRUE(first.IsOpen());
    // A second open of an open port closes it first; otherwise its own lock would refuse it.
    ASSERT_EQ(first.OpenPort(), 0);
    EXPECT_EQ(first.CheckConnection(), 0);

    TCLXCommunicator second;
    second.SetPortNumber(22);
    EXPECT_EQ(second.OpenPort(), 10); // no sharing
    try {
        second.Open(22, 9600, ParityNone, 8, StopOne, FlowNone, false);
        ADD_FAILURE() << "a held port opened twice";
    } catch (const TSerialException& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(EBUSY));
    }
    first.ClosePort();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.OpenPort(), 0);
    EXPECT_EQ(second.CheckConnection(), 0);
}

TEST_F(SerialPortMap, MissingPortAndBadSettingsThrowWithTheErrorNumber)
{
    CSerialPort port;
    try {
        port.Open(23, 9600, ParityNone, 8, StopOne, FlowNone, false);
        ADD_FAILURE() << "opened a port that is not in the map";
    } catch (const TSerialException& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(ENOENT));
    }
    EXPECT_FALSE(port.IsOpen());
    TCLXCommunicator com;
    com.SetPortNumber(23);
    EXPECT_EQ(com.OpenPort(), 10);

    StartSim(23);
    try {
        port.Open(23, 12345, ParityNone, 8, StopOne, FlowNone, false);
        ADD_FAILURE() << "an unknown baud rate was taken";
    } catch (const TSerialException& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(EINVAL));
    }
    EXPECT_TRUE(port.IsOpen()); // a failure after the device opened leaves it open
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    // A pseudo-terminal has no parity or character size of its own, but takes every stop-bit and
    // flow setting, and values outside the lists leave the terminal's settings alone.
    for (int parity : {int{ParityNone}, 5})
        for (int stop = 0; stop <= 3; ++stop)
            for (int flow = 0; flow <= 6; ++flow)
                EXPECT_NO_THROW(port.Open(23, 9600, parity, 8, stop, flow, false)) << parity << stop << flow;
}

TEST_F(SerialPortMap, ReadTimesOutWithZeroAndReturnsOnTheFirstByte)
{
    StartSim(24, [] {
        sim::SimCalibratorOptions o;
        o.faultSilence = true;
        return o;
    }());
    CSerialPort port;
    port.Open(24, 9600, ParityNone, 8, StopOne, FlowNone, false);
    port.SetRTS(); // a pseudo-terminal has no modem lines: taken as done
    port.ClearDTR();
    port.SetTimeouts(SerialTimeouts{kMaxTimeout, kMaxTimeout, 80, 0, 0});
    uint8_t byte = 0;
    auto start = Clock::now();
    EXPECT_EQ(port.Read(&byte, 1), 0u);
    const long waited = ElapsedMs(start);
    EXPECT_GE(waited, 75);
    EXPECT_LT(waited, 1000);

    port.Close();
    // The silent instrument makes a whole exchange end with 7 after one reply time-out.
    TCLXCommunicator com;
    com.SetPortNumber(24);
    com.SetDefaultReplyTimeout(100);
    ASSERT_EQ(com.OpenPort(), 0);
    TCLXCommand56 read;
    start = Clock::now();
    EXPECT_EQ(com.Execute(read), ecNoReply);
    EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(SerialPortMap, RawLineCarriesControlBytesUnchanged)
{
    sim::SimCalibratorOptions settled;
    settled.settleMs = 0;
    StartSim(25, settled);
    TCLXCommunicator com;
    com.SetPortNumber(25);
    ASSERT_EQ(com.OpenPort(), 0);
    // CR, XON, XOFF and LF would be translated or swallowed by a cooked terminal.
    const uint8_t bytes[4] = {0x0D, 0x11, 0x13, 0x0A};
    float value = 0;
    std::memcpy(&value, bytes, 4);
    TCLXCommand47 write(value);
    EXPECT_EQ(com.Execute(write), ecComplete);
    TCLXCommand50 readBack;
    ASSERT_EQ(com.Execute(readBack), ecComplete);
    uint8_t back[4];
    const float got = readBack.Value();
    std::memcpy(back, &got, 4);
    EXPECT_EQ(std::memcmp(back, bytes, 4), 0);
}

TEST_F(SerialPortMap, DeviceThatVanishesEndsTheExchangeWithoutHanging)
{
    const int before = clxtest::OpenFdCount();
    {
        StartSim(26);
        TCLXCommunicator com;
        com.SetPortNumber(26);
        ASSERT_EQ(com.OpenPort(), 0);
        EXPECT_EQ(com.CheckConnection(), 0);
        sim_->Stop();
        TCLXCommand56 read;
        const auto start = Clock::now();
        EXPECT_FALSE(com.Exchange(read));
        EXPECT_LT(ElapsedMs(start), 1000);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/COM26"));
        sim_.reset();
    }
    EXPECT_EQ(clxtest::OpenFdCount(), before);
}

} // namespace

namespace {

// The other time-out forms of Read, on a pseudo-terminal whose far end the test drives itself.
class RawPty : public SimMap {
protected:
    void SetUp() override
    {
        SimMap::SetUp();
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        std::filesystem::create_symlink(::ptsname(master_), dir_ + "/COM27");
        port_.Open(27, 9600, ParityNone, 8, StopOne, FlowNone, false);
    }
    void TearDown() override
    {
        port_.Close();
        ::close(master_);
        SimMap::TearDown();
    }
    void Feed(const char* bytes)
    {
        ASSERT_EQ(::write(master_, bytes, std::strlen(bytes)), static_cast<ssize_t>(std::strlen(bytes)));
        ::usleep(20000); // let the line discipline take them
    }
    int master_ = -1;
    CSerialPort port_;
};

TEST_F(RawPty, TotalIntervalAndImmediateTimeouts)
{
    uint8_t buf[8];
    // Multiplier and constant: 3 of 5 bytes, then the total time-out of 5 * 10 + 50 ms.
    port_.SetTimeouts(SerialTimeouts{0, 10, 50, 0, 0});
    Feed("abc");
    auto start = Clock::now();
    EXPECT_EQ(port_.Read(buf, 5), 3u);
    EXPECT_GE(ElapsedMs(start), 95);
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
    // Interval only: returns once the line has been quiet that long after a byte.
    port_.SetTimeouts(SerialTimeouts{30, 0, 0, 0, 0});
    Feed("de");
    start = Clock::now();
    EXPECT_EQ(port_.Read(buf, 8), 2u);
    EXPECT_LT(ElapsedMs(start), 1000);
    // Immediate: what is there, now.
    port_.SetTimeouts(SerialTimeouts{kMaxTimeout, 0, 0, 0, 0});
    start = Clock::now();
    EXPECT_EQ(port_.Read(buf, 8), 0u);
    Feed("f");
    EXPECT_EQ(port_.Read(buf, 8), 1u);
    EXPECT_LT(ElapsedMs(start), 500);
    // A full count returns at once, whatever the time-outs.
    port_.SetTimeouts(SerialTimeouts{0, 0, 5000, 0, 0});
    Feed("ghij");
    start = Clock::now();
    EXPECT_EQ(port_.Read(buf, 4), 4u);
    EXPECT_LT(ElapsedMs(start), 1000);
    // Writes reach the far end unchanged, and purging drops what has not been read.
    const uint8_t out[3] = {0x0A, 0x0D, 0xFF};
    EXPECT_EQ(port_.Write(out, 3), 3u);
    uint8_t in[3] = {0, 0, 0};
    ::usleep(20000);
    EXPECT_EQ(::read(master_, in, 3), 3);
    EXPECT_EQ(std::memcmp(in, out, 3), 0);
    Feed("zz");
    port_.PurgeRx();
    port_.SetTimeouts(SerialTimeouts{kMaxTimeout, 0, 0, 0, 0});
    EXPECT_EQ(port_.Read(buf, 8), 0u);
}

} // namespace

// The line settings each open asks for, read back through the pseudo-terminal's
// master (which sees the settings of its terminal); a pseudo-terminal keeps
// neither parity nor character size, so those rows show only what it keeps.
TEST_F(RawPty, EachOpenSetsTheLineAsAsked)
{
    constexpr tcflag_t kInput = IXON | IXOFF | IXANY;
    const struct {
        uint32_t baud;
        int stop, flow;
        speed_t speed;
        bool twoStops, rtsCts;
        tcflag_t input; // of kInput
    } rows[] = {
        {9600, StopOne, FlowNone, B9600, false, false, 0},
        {115200, StopTwo, FlowNone, B115200, true, false, 0},
        {19200, StopOneAndHalf, FlowCtsRts, B19200, true, true, 0},
        {9600, StopOne, FlowCtsDtr, B9600, false, true, 0},
        {9600, StopOne, FlowDsrRts, B9600, false, true, 0},
        {9600, StopOne, FlowDsrDtr, B9600, false, false, 0},
        {57600, StopOne, FlowXonXoff, B57600, false, false, IXON | IXOFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.baud << " stop " << row.stop << " flow " << row.flow);
        port_.Open(27, row.baud, ParityNone, 8, row.stop, row.flow, false);
        termios tio{};
        ASSERT_EQ(::tcgetattr(master_, &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), row.speed);
        EXPECT_EQ(::cfgetispeed(&tio), row.speed);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, row.twoStops);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, row.rtsCts);
        EXPECT_EQ(tio.c_iflag & kInput, row.input);
        EXPECT_TRUE(tio.c_cflag & CLOCAL);
        EXPECT_TRUE(tio.c_cflag & CREAD);
        EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG)); // raw
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        if (row.flow == FlowXonXoff) {
            EXPECT_EQ(tio.c_cc[VSTART], 17);
            EXPECT_EQ(tio.c_cc[VSTOP], 19);
        }
    }
    // A character size outside 5..8 is refused after the device opened.
    for (int bits : {4, 9}) {
        try {
            port_.Open(27, 9600, ParityNone, bits, StopOne, FlowNone, false);
            ADD_FAILURE() << bits << " data bits taken";
        } catch (const TSerialException& e) {
            EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(EINVAL));
        }
    }
}
