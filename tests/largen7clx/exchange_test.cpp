// Byte-exact exchanges of the protocol and of the instrument's commands against a scripted line.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <regex>

#include <unistd.h>

#include <gtest/gtest.h>

#include "largen7clx/clx_communicator.h"
#include "tests/largen7clx/scripted_port.h"

using namespace largen7clx;
using clxtest::Scripted;

namespace {

using Line = Scripted<TCLXCommunicator>;

// A write command whose payload comes from the test: the constructor fills the inherited data_,
// which then goes out one byte at a time, with the echo of each checked before the next. With
// sumStep true the exchange closes with the command byte sent once more, answered by the low 8
// bits of the data sum; for 01 02 03 04 that is 0A.
class DataWrite : public TRSWriteBytesCommand {
public:
    DataWrite(uint8_t c, std::vector<uint8_t> data, bool sumStep) : TRSWriteBytesCommand(c, sumStep)
    {
        data_ = std::move(data);
    }
};

struct ExchangeRow {
    // Becomes part of the generated test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // A factory rather than an object, because a command keeps its progress through the exchange;
    // a fresh one lets a test start from the first step.
    std::function<std::unique_ptr<TRSCommand>()> make;
    // The script of the line in hex: ">" is a byte the host must send, "<" a byte the line answers
    // with, in the order they must occur.
    const char* line;
    ExchangeCode expected;
};

std::vector<ExchangeRow> Rows()
{
    auto simple = [] { return std::make_unique<TRSSimpleCommand>(0x47); };
    auto write1234 = [] { return std::make_unique<DataWrite>(0x10, std::vector<uint8_t>{1, 2, 3, 4}, true); };
    auto writeFFFF = [] { return std::make_unique<DataWrite>(0x10, std::vector<uint8_t>{0xFF, 0xFF, 1, 0}, true); };
    // The read command takes the byte count first and the command byte second, the reverse of
    // DataWrite's order.
    auto read4 = [] { return std::make_unique<TRSReadBytesCommand>(4, 0x31, true); };
    // Floats travel low byte first: 12.0 is 0x41400000, sent as 00 00 40 41 with the sum 81. The
    // setup byte of command 40 is not part of the sum: 00 00 C8 41 adds up to 0x109, so 09 ends
    // the script both with 01 and with 00. Command 55 sends its mode byte after the sum, 02 for
    // automatic, where a zero float replaces the 25.0 passed in, and 01 for fixed. A script with a
    // failing result stops where the failure shows, because the host must send nothing more after
    // it.
    return {
        {"simple", simple, ">47 <47 >47 <47", ecComplete},
        {"simple_wrong_first_echo", simple, ">47 <48", ecEchoMismatch},
        {"simple_wrong_second_echo", simple, ">47 <47 >47 <00", ecEchoMismatch},
        {"simple_silent_after_first", simple, ">47 <47 >47", ecNoReply},
        {"write_sum_0A", write1234, ">10 <10 >01 <01 >02 <02 >03 <03 >04 <04 >10 <0A", ecComplete},
        {"write_wrong_sum", write1234, ">10 <10 >01 <01 >02 <02 >03 <03 >04 <04 >10 <0B", ecCheckMismatch},
        {"write_data_echo_wrong", write1234, ">10 <10 >01 <02", ecEchoMismatch},
        // FF + FF + 01 + 00 = 0x1FF: only the low 8 bits, FF, are compared.
        {"write_sum_beyond_255", writeFFFF, ">10 <10 >FF <FF >FF <FF >01 <01 >00 <00 >10 <FF", ecComplete},
        {"write_sum_not_01", writeFFFF, ">10 <10 >FF <FF >FF <FF >01 <01 >00 <00 >10 <01", ecCheckMismatch},
        {"read_sum_beyond_255", read4, ">31 <31 >31 <FF >31 <FF >31 <01 >31 <00 >31 <FF", ecComplete},
        {"read_silent_mid_reply", read4, ">31 <31 >31 <00 >31 <00 >31", ecNoReply},
        {"cmd46_current_12mA", [] { return std::make_unique<TCLXCommand46>(12.0f); },
         ">2E <2E >00 <00 >00 <00 >40 <40 >41 <41 >2E <81", ecComplete},
        {"cmd49_read_back", [] { return std::make_unique<TCLXCommand49>(); },
         ">31 <31 >31 <00 >31 <00 >31 <40 >31 <41 >31 <81", ecComplete},
        {"cmd40_setup", [] { return std::make_unique<TCLXCommand40>(true); },
         ">28 <28 >01 <01 >28 <00 >28 <00 >28 <C8 >28 <41 >28 <09", ecComplete},
        {"cmd40_no_setup", [] { return std::make_unique<TCLXCommand40>(false); },
         ">28 <28 >00 <00 >28 <00 >28 <00 >28 <C8 >28 <41 >28 <09", ecComplete},
        {"cmd40_flag_echo_wrong", [] { return std::make_unique<TCLXCommand40>(true); }, ">28 <28 >01 <00",
         ecEchoMismatch},
        {"cmd40_wrong_sum", [] { return std::make_unique<TCLXCommand40>(true); },
         ">28 <28 >01 <01 >28 <00 >28 <00 >28 <C8 >28 <41 >28 <0A", ecCheckMismatch},
        {"cmd40_silent_mid_value", [] { return std::make_unique<TCLXCommand40>(true); }, ">28 <28 >01 <01 >28 <00 >28",
         ecNoReply},
        {"cmd55_automatic", [] { return std::make_unique<TCLXCommand55>(true, 25.0f); },
         ">37 <37 >00 <00 >00 <00 >00 <00 >00 <00 >37 <00 >02 <02", ecComplete},
        {"cmd55_fixed_25C", [] { return std::make_unique<TCLXCommand55>(false, 25.0f); },
         ">37 <37 >00 <00 >00 <00 >C8 <C8 >41 <41 >37 <09 >01 <01", ecComplete},
        {"cmd55_mode_echo_wrong", [] { return std::make_unique<TCLXCommand55>(true, 0.0f); },
         ">37 <37 >00 <00 >00 <00 >00 <00 >00 <00 >37 <00 >02 <01", ecEchoMismatch},
        {"cmd60_two_floats", [] { return std::make_unique<TCLXCommand60>(); },
         ">3C <3C >3C <00 >3C <00 >3C <AA >3C <42 >3C <EC >3C <3C >3C <00 >3C <00 >3C <20 >3C <40 >3C <60", ecComplete},
        {"cmd60_second_echo_wrong", [] { return std::make_unique<TCLXCommand60>(); },
         ">3C <3C >3C <00 >3C <00 >3C <AA >3C <42 >3C <EC >3C <3D", ecEchoMismatch},
        // One host byte, then eleven reply bytes unasked.
        {"cmd77_eleven_bytes", [] { return std::make_unique<TCLXCommand77>(); },
         ">4D <4D <00 <00 <C8 <41 <09 <00 <00 <20 <40 <60", ecComplete},
        {"cmd77_missing_eleventh", [] { return std::make_unique<TCLXCommand77>(); },
         ">4D <4D <00 <00 <C8 <41 <09 <00 <00 <20 <40", ecNoReply},
        {"cmd77_first_sum_wrong", [] { return std::make_unique<TCLXCommand77>(); }, ">4D <4D <00 <00 <C8 <41 <08",
         ecCheckMismatch},
        {"cmd78_wrong_echo", [] { return std::make_unique<TCLXCommand78>(); }, ">4E <4D", ecEchoMismatch},
        {"cmd68_wire_mode_1", [] { return std::make_unique<TCLXCommand68>(WireModeByte(1)); }, ">44 <44 >03 <03",
         ecComplete},
        {"cmd68_wire_mode_0", [] { return std::make_unique<TCLXCommand68>(WireModeByte(0)); }, ">44 <44 >02 <02",
         ecComplete},
        {"cmd68_echo_wrong", [] { return std::make_unique<TCLXCommand68>(WireModeByte(1)); }, ">44 <44 >03 <02",
         ecEchoMismatch},
        {"cmd54_type_K", [] { return std::make_unique<TCLXCommand54>(tcK); }, ">36 <36 >06 <06", ecComplete},
        {"cmd67_source", [] { return std::make_unique<TCLXCommand67>(static_cast<TCLX7CurrentSource>(0)); },
         ">43 <43 >00 <00", ecComplete},
        {"cmd71", [] { return std::make_unique<TCLXCommand71>(); }, ">47 <47 >47 <47", ecComplete},
    };
}

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// ExchangeRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const ExchangeRow& row, std::ostream* os)
{
    *os << row.name << ": " << row.line;
}

class ExchangeTable : public ::testing::TestWithParam<ExchangeRow> {};

// Checks two independent things: the code Execute returns, and that the script was used up to its
// last byte. The code alone would not reveal an exchange that reached the right result but skipped
// part of the line.
TEST_P(ExchangeTable, LineAndResultAreExact)
{
    const ExchangeRow& row = GetParam();
    Line line;
    line.Load(row.line);
    auto command = row.make();
    EXPECT_EQ(line.Execute(*command), row.expected);
    EXPECT_TRUE(line.Consumed()) << line.Mismatch();
}

// ValuesIn copies the rows, so the temporary vector from Rows() need not outlive this statement.
// The generator names a test after its row instead of its index, which keeps test filters valid
// when rows are inserted.
INSTANTIATE_TEST_SUITE_P(Scripts, ExchangeTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// In commands 49, 46 and 52 a wrong echo of the command byte itself raises an exception, while a
// wrong echo of a later byte gives ecEchoMismatch, as in the row write_data_echo_wrong. The simple
// command and command 78 return the code even for the first echo. Callers of Execute therefore
// have to handle both ways of failing.
TEST(Exchange, WrongFirstEchoOfByteCommandsThrows)
{
    Line line;
    line.Load(">31 <30");
    TCLXCommand49 read;
    EXPECT_THROW(line.Execute(read), ERSCommandException);
    // The same line is loaded again after an exception, so a failed exchange must not leave
    // anything behind that disturbs the next script.
    line.Load(">2E <2F");
    TCLXCommand46 write(1.0f);
    EXPECT_THROW(line.Execute(write), ERSCommandException);
    line.Load(">34 <00");
    TCLXCommand52 byteWrite(rtPt385);
    EXPECT_THROW(line.Execute(byteWrite), ERSCommandException);
}

// Drives the commands by hand, without a line, to pin down what happens when a caller asks for a
// step after the last one.
TEST(Exchange, StepsOutsideTheScriptThrow)
{
    std::vector<uint8_t> buf;
    bool expect = true;
    TCLXCommand77 self;
    self.Reset();
    self.AppendRequest(buf, expect);
    // Command 77 has a single host byte, which the first call already supplied, so a second
    // request is an error.
    EXPECT_THROW(self.AppendRequest(buf, expect), ERSCommandException);

    TRSSimpleCommand simple(0x47);
    simple.Reset();
    // The simple command expects its byte back twice: the first echo asks for the next send, the
    // second completes it. After that both accepting a byte and asking for a request throw until
    // the command is reset.
    EXPECT_EQ(simple.AcceptByte(0x47), ecSendNext);
    EXPECT_EQ(simple.AcceptByte(0x47), ecComplete);
    EXPECT_THROW(simple.AcceptByte(0x47), ERSCommandException);
    EXPECT_THROW(simple.AppendRequest(buf, expect), ERSCommandException);
}

// The wire carries millivolts and kiloohms, while Value() gives volts and ohms as a float. The
// comparisons are exact on purpose: a tolerance would hide a scaling done with different rounding.
TEST(Exchange, ValuesAreScaledThenRoundedToFloat)
{
    Line line;
    line.Load(">29 <29 >01 <01 >29 <00 >29 <00 >29 <AA >29 <42 >29 <EC"); // 85.0 mV
    TCLXCommand41 volts(true);
    ASSERT_EQ(line.Execute(volts), ecComplete);
    EXPECT_EQ(volts.Value(), 0.085f);
    // Widening to double keeps the float's rounding error, so the expected value is 0.085f widened
    // and not the double 0.085.
    EXPECT_EQ(static_cast<double>(volts.Value()), static_cast<double>(0.085f));

    line.Load(">2D <2D >00 <00 >2D <00 >2D <00 >2D <C0 >2D <3F >2D <FF"); // 1.5 kOhm
    TCLXCommand45 ohms(false);
    ASSERT_EQ(line.Execute(ohms), ecComplete);
    EXPECT_EQ(ohms.Value(), 1500.0f);

    line.Load(">4E <4E <00 <00 <AA <42 <EC <00 <00 <20 <40 <60"); // 85.0 mV, second 2.5 unscaled
    TCLXCommand78 emf;
    ASSERT_EQ(line.Execute(emf), ecComplete);
    EXPECT_EQ(emf.Value(), 0.085f);
    EXPECT_EQ(emf.SecondValue(), 2.5f);

    line.Load(">33 <33 >33 <00 >33 <00 >33 <C0 >33 <3F >33 <FF"); // read-back 1.5 kOhm
    TCLXCommand51 readBack;
    ASSERT_EQ(line.Execute(readBack), ecComplete);
    EXPECT_EQ(readBack.Value(), 1500.0f);
}

// The recorded time-outs pile up over the three exchanges. Exactly three entries means they are
// set once per Execute, not again for each byte of a longer script.
TEST(Exchange, ReplyTimeoutPerByteAndDefault)
{
    Line line;
    line.Load(">47 <47 >47 <47");
    TCLXCommand71 uses_default;
    ASSERT_EQ(line.Execute(uses_default), ecComplete);
    line.Load(">28 <28 >01 <01 >28 <00 >28 <00 >28 <C8 >28 <41 >28 <09");
    TCLXCommand40 own(true);
    ASSERT_EQ(line.Execute(own), ecComplete);
    line.SetDefaultReplyTimeout(1234);
    line.Load(">47 <47 >47 <47");
    // This command object was built before the default changed and has already completed once. It
    // must pick up 1234 now, so the default is read when Execute runs, and Execute must also start
    // a finished command afresh.
    ASSERT_EQ(line.Execute(uses_default), ecComplete);
    ASSERT_EQ(line.timeouts.size(), 3u);
    // In order of execution: the initial default, command 40's own value, then the new default.
    // Only this constant differs between exchanges.
    const uint32_t expected[] = {6000, 3000, 1234};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(line.timeouts[i].ReadIntervalTimeout, kMaxTimeout);
        EXPECT_EQ(line.timeouts[i].ReadTotalTimeoutMultiplier, kMaxTimeout);
        EXPECT_EQ(line.timeouts[i].ReadTotalTimeoutConstant, expected[i]);
        EXPECT_EQ(line.timeouts[i].WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(line.timeouts[i].WriteTotalTimeoutConstant, 0u);
    }
}

TEST(Exchange, PortFailuresGiveTheirCodes)
{
    // Overrides nothing, so it has no request byte to offer and Execute reports ecNothingSent.
    class Silent : public TRSMTCommand {
    public:
        Silent() : TRSMTCommand(0x99) {}
    };
    Line line;
    line.Load("");
    Silent nothing;
    EXPECT_EQ(line.Execute(nothing), ecNothingSent);

    line.Load(">2E <2E");
    line.LimitWrites(1); // the command byte goes out, the first value byte does not
    TCLXCommand46 write(0.0f);
    EXPECT_EQ(line.Execute(write), ecShortWrite);

    // A port that cannot take its time-outs gives the same code as a command without a request;
    // from the code alone the two cannot be told apart.
    line.SetOpen(false); // setting the time-outs fails
    TCLXCommand71 simple;
    EXPECT_EQ(line.Execute(simple), ecNothingSent);
}

// The order matters here: purging after the pause discards whatever arrived while the control
// lines settled, so the first exchange does not read it as an echo.
TEST(Exchange, OpenPortSequence)
{
    Line line;
    line.SetPortNumber(12);
    EXPECT_EQ(line.OpenPort(), 0);
    const std::vector<std::string> expected = {
        "Open 12 9600 2 8 0 0", "SetRTS", "ClearDTR", "Pause 100", "PurgeTx", "PurgeRx"};
    EXPECT_EQ(line.calls, expected);
    // Time-outs are recorded apart from calls, so this checks that opening sets them exactly once,
    // with the default of 6000.
    ASSERT_EQ(line.timeouts.size(), 1u);
    EXPECT_EQ(line.timeouts[0].ReadTotalTimeoutConstant, 6000u);
}

} // namespace

namespace {

// A line that answers every byte with noise, now and then with the byte a script would expect, and
// now and then not at all.
class NoisyLine : public TCLXCommunicator {
public:
    // std::mt19937 yields the same sequence for a seed on every platform, so a failing seed can be
    // replayed.
    explicit NoisyLine(uint32_t seed) : rng_(seed) {}
    // Remembers the last byte sent, the likeliest echo, and reports the full count as written,
    // which rules out ecShortWrite on this line.
    size_t Write(const uint8_t* bytes, size_t count) override
    {
        // With a count of zero the index count - 1 would wrap around and read outside the buffer.
        if (count > 0)
            last_ = bytes[count - 1];
        return count;
    }
    // Delivers at most one byte per call, even when more are asked for.
    size_t Read(uint8_t* buffer, size_t count) override
    {
        ++reads;
        // About one read in sixteen stays silent, which the exchange sees as a missing reply. The
        // call has been counted by then, so silent reads also weigh against the limit of twelve.
        if (count == 0 || rng_() % 16 == 0)
            return 0;
        // Half the answers repeat the last byte sent. With purely random bytes an echo would match
        // only once in 256 tries and hardly any exchange would get past its first steps.
        buffer[0] = (rng_() % 2 == 0) ? last_ : static_cast<uint8_t>(rng_());
        return 1;
    }
    // There is no port behind this line, so the time-outs are simply dropped.
    void SetTimeouts(const SerialTimeouts&) override {}
    int reads = 0;

private:
    std::mt19937 rng_;
    uint8_t last_ = 0;
};

// The longest script here is command 60's: an echo, four value bytes and a sum, twice over, which
// makes the twelve reads allowed below.
TEST(Exchange, NoiseOnTheLineEndsEveryExchangeWithACodeOrAnException)
{
    const std::vector<std::function<std::unique_ptr<TRSCommand>()>> commands = {
        [] { return std::make_unique<TCLXCommand40>(true); },
        [] { return std::make_unique<TCLXCommand46>(1.5f); },
        [] { return std::make_unique<TCLXCommand51>(); },
        [] { return std::make_unique<TCLXCommand54>(tcK); },
        [] { return std::make_unique<TCLXCommand55>(false, 20.0f); },
        [] { return std::make_unique<TCLXCommand60>(); },
        [] { return std::make_unique<TCLXCommand71>(); },
        [] { return std::make_unique<TCLXCommand77>(); },
        [] { return std::make_unique<TCLXCommand78>(); },
    };
    int completed = 0;
    // The seed also picks the command, so each of the nine gets 333 or 334 different noise
    // sequences.
    for (uint32_t seed = 1; seed <= 3000; ++seed) {
        NoisyLine line(seed);
        auto command = commands[seed % commands.size()]();
        try {
            const ExchangeCode r = line.Execute(*command);
            // The line accepts every write, so the codes for nothing sent and for a short write
            // would be wrong here.
            EXPECT_TRUE(r == ecComplete || r == ecNoReply || r == ecEchoMismatch || r == ecCheckMismatch) << r;
            completed += r == ecComplete;
        } catch (const ERSCommandException&) {
        }
        // Every script is finite: at most twelve reply bytes, whatever arrives.
        EXPECT_LE(line.reads, 12);
    }
    EXPECT_GT(completed, 0); // the echoes of the noise do let some exchanges through
}

TEST(Exchange, ByteTraceWhenAsked)
{
    // mkstemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/clx-trace-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::setenv("LARGEN7CLX_TRACE", path, 1);
    {
        // The variable is set before the line is created and the line is destroyed before the file
        // is read, so the whole life of the object falls within the traced period.
        Line line;
        line.SetPortNumber(5);
        line.Load(">47 <47 >47 <47");
        TCLXCommand71 simple;
        EXPECT_EQ(line.Execute(simple), ecComplete);
    }
    ::unsetenv("LARGEN7CLX_TRACE");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    // One line per direction of the exchange, with the wall-clock time of day
    // and milliseconds the program's PLC traces use, so they read side by side.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // Bytes are grouped by direction, not listed as they alternated: 47 out, 47 in, 47 out, 47 in
    // becomes two sent and two received. COM5 comes from SetPortNumber(5).
    const std::regex lines("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d COM5 > 47 47\n"
                           "\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d COM5 < 47 47\n");
    // regex_match must cover the entire text, so anything before, between or after the two lines
    // fails the test.
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

} // namespace
