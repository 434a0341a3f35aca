// The simulated PLCs over real loopback sockets, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <random>
#include <thread>

#include "sim_process.h"

using namespace simtest;

namespace {

constexpr int kTargetPort = 6613;
constexpr int kServicePort = 7714;

// Gives an empty string when n is zero or negative, because the loop body never runs.
std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The correction table that changes nothing: 0000803F is 1.0f in little-endian order, so this is
// 16 gains of 1.0 and two values of 0.0, 18 floats or 72 bytes in all.
const std::string kNeutralTable = Repeat("0000803F", 16) + Repeat("00000000", 2);

// Passing the text through bytes gives it the same form that ToHex produces, so expected values
// can be written with spaces between their fields and still compare equal as strings.
std::string Norm(const std::string& hex)
{
    return ToHex(FromHex(hex));
}

// Drops the four head bytes. A reply too short to have a head gives a marker that no hex text can
// equal, so the comparison fails with a readable message instead of reading past the end.
std::string PayloadHex(const Bytes& reply)
{
    return reply.size() < 4 ? "<short>" : ToHex(Bytes(reply.begin() + 4, reply.end()));
}

// One request, one reply: checks the head and the reply code, gives the payload.
Bytes Exchange(RawClient& c, std::uint8_t code, const Bytes& payload, std::uint8_t replyCode)
{
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and do
    // not compile in a function that returns one. After a failure the caller therefore goes on and
    // must check the payload size before indexing into it.
    EXPECT_TRUE(c.Send(Request(code, payload)));
    const Bytes reply = c.Receive();
    EXPECT_TRUE(HeadOk(reply)) << "request " << ToHex(Request(code, payload)) << " reply " << ToHex(reply);
    // With no reply there is no code byte to look at; the failed head check above has already
    // recorded the error, and the caller gets an empty payload.
    if (reply.empty())
        return {};
    EXPECT_EQ(reply[0], replyCode) << "request " << ToHex(Request(code, payload));
    return Bytes(reply.begin() + 4, reply.end());
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A running simulator with one client on each PLC. The members are destroyed in reverse order, so
// both clients go before the process they talk to.
struct SimWithLinks {
    SimProcess sim;
    RawClient target;
    RawClient service;
    std::string address;
    Bytes greeting;
    Bytes serviceGreeting;

    // Returns false as soon as the process or a connection fails, leaving the greetings empty;
    // callers wrap it in ASSERT_TRUE for that reason. The greetings are read here so that the
    // first Receive of a test gets the reply to its own request.
    bool Start(const std::string& addr, std::vector<std::string> args)
    {
        address = addr;
        // The common switches go in front and the test's own follow them. args is a by-value copy,
        // so the caller's list does not change.
        args.insert(args.begin(), {"--address", addr, "--no-calibrator"});
        if (!sim.Start(args))
            return false;
        if (!target.Connect(addr, kTargetPort) || !service.Connect(addr, kServicePort))
            return false;
        greeting = target.Receive();
        serviceGreeting = service.Receive();
        return true;
    }
};

} // namespace

// Every command of both PLCs in one session, with the state each one leaves.
TEST(SimProtocol, ScriptedExchangeOfEveryCommand)
{
    SimWithLinks s;
    ASSERT_TRUE(s.Start("127.0.0.40", {"--time-scale", "0.01", "--seed", "7", "--factory-number", "4321",
                                       "--firmware-version", "1.3.0.12", "--mac", "00:1A:AB:FF:12:34",
                                       "--service-version", "2.0.1.5", "--bench-voltage", "2.5"}));
    EXPECT_EQ(s.sim.ReadyLine(), "READY target=127.0.0.40:6613 service=127.0.0.40:7714 calibrator=none");

    ASSERT_TRUE(HeadOk(s.greeting));
    EXPECT_EQ(s.greeting[0], 0xFA);
    EXPECT_EQ(PayloadHex(s.greeting), Norm("01 03 00 0C  E1 10 00 00  00"));
    ASSERT_TRUE(HeadOk(s.serviceGreeting));
    EXPECT_EQ(s.serviceGreeting[0], 0xFA);
    EXPECT_EQ(PayloadHex(s.serviceGreeting), Norm("02 00 01 05"));

    Bytes testTable;
    // Entries 0 to 15 run from 1.00 to 1.15 and the last two are 0.25 and 0.50. No two are equal,
    // so a table that comes back with entries swapped or shifted cannot pass.
    for (int i = 0; i < 18; ++i)
        PutF32(testTable, i < 16 ? 1.0f + 0.01f * float(i) : 0.25f * float(i - 15));
    const std::string testTableHex = ToHex(testTable);

    // One request and the exact answer to it. Payload and reply exclude the four head bytes, which
    // Exchange checks.
    struct Step {
        int link; // 0 target, 1 service
        std::uint8_t code;
        std::string payload;
        std::uint8_t replyCode;
        std::string reply;
        // Only the 0x55 step sets this: it reads inputs that depend on the outputs, mask, rig code
        // and modes written just before, so it gives them 60 ms to take effect.
        int waitBeforeMs = 0;
    };
    // The order matters, since the steps share one session and later replies depend on earlier
    // writes. DO1 and DO3 switched on give the 05 in the 0x55 reply, and AI3 set to mode 3 gives
    // the 03 in its third record. That reply is DI byte, one more byte, DO byte, eight 6-byte
    // records (float, fault byte, mode) and two output floats: 3 + 48 + 8 = 59 bytes. Code 0x66
    // sets the test mask on the target but the rig code on the service PLC.
    const std::vector<Step> script = {
        {0, 0x00, "37 1C", 0x00, "53"},
        {1, 0x00, "37 1C", 0x00, "53"},
        {0, 0x20, "", 0x20, "E1 10 00 00  00 1A AB FF 12 34"},
        {0, 0x21, "D2 04 00 00  02 1A AB FF 12 35  00", 0x21, "00"},
        {0, 0x20, "", 0x20, "D2 04 00 00  02 1A AB FF 12 35"},
        {0, 0x30, "", 0x30, "03 03 03 03 03 03 03 03"},
        {0, 0x40, "", 0x40, "01 01 01 01  00 00 01 01"},
        {0, 0x41, "", 0x41, "01"},
        {0, 0x60, "00 01", 0x60, "00 01"},
        {0, 0x60, "02 01", 0x60, "02 01"},
        {0, 0x60, "09 01", 0x60, "09 00"}, // no DO10: the PLC reports it off
        {0, 0x62, "00 00 00 80 40", 0x62, "00 00 00 80 40"},
        {0, 0x63, "02 03", 0x63, "02 03"},
        {0, 0x63, "02 07", 0x63, "02 03"}, // no range 7: the mode stays
        {0, 0x66, "01", 0x66, "01"},
        {1, 0x66, "63", 0x66, "63"},
        {0, 0x63, "00 00", 0x63, "00 00"},
        // DI1 and DI3 follow DO1 and DO3; AI1 in -5..5 V carries the rig's 2.5 V; AO1 holds 4 mA.
        {0, 0x55, "", 0x55,
         "05 00  05"
         "  00 00 20 40 00 00  00 00 00 00 00 01  00 00 00 00 00 03  00 00 00 00 00 01"
         "  00 00 00 00 00 01  00 00 00 00 00 01  00 00 00 00 00 01  00 00 00 00 00 01"
         "  00 00 80 40  00 00 00 00",
         60},
        {0, 0x61, "01", 0x61, "01"},
        {0, 0x64, "", 0x64, kNeutralTable},
        {0, 0x65, "00" + testTableHex, 0x65, "00"},
        {0, 0x64, "", 0x64, testTableHex},
        {0, 0x65, "01" + kNeutralTable, 0x65, "01"},
        {0, 0x64, "", 0x64, kNeutralTable},
        {0, 0x11, "05 03 1A 0E 07 09", 0x11, "05 03 1A 0E 07 09"},
        {0, 0x99, "", 0xFF, "99"},
        {1, 0x55, "", 0xFF, "55"},
        {0, 0x61, "00", 0x61, "00"},
    };
    for (const Step& st : script) {
        SCOPED_TRACE("request " + ToHex(Request(st.code, FromHex(st.payload))));
        Sleep(st.waitBeforeMs);
        const Bytes payload = Exchange(st.link ? s.service : s.target, st.code, FromHex(st.payload), st.replyCode);
        // Comparing the whole payload as text also catches a reply with bytes missing or added.
        EXPECT_EQ(ToHex(payload), Norm(st.reply));
    }

    // DI1..DI8 after all on and all off.
    const Bytes io = Exchange(s.target, 0x55, {}, 0x55);
    // Fatal, because the lines below index into the payload, and a failed exchange returns it
    // empty.
    ASSERT_EQ(io.size(), 59u);
    EXPECT_EQ(io[0], 0x00);
    EXPECT_EQ(io[2], 0x00);

    // The next connection greets with the identity written above.
    ASSERT_TRUE(s.target.Connect(s.address, kTargetPort));
    const Bytes g = s.target.Receive();
    EXPECT_EQ(PayloadHex(g), Norm("01 03 00 0C  D2 04 00 00  00"));

    // Stop gives the exit status of the simulator, so this also fails if the process ended badly
    // after answering everything correctly.
    EXPECT_EQ(s.sim.Stop(), 0);
}

TEST(SimProtocol, ClockRunsFromTheTimeItWasSetTo)
{
    SimWithLinks s;
    ASSERT_TRUE(s.Start("127.0.0.41", {}));

    // Turns the six clock bytes (day, month, year since 2000, hour, minute, second) into seconds
    // that can be subtracted. std::tm counts months from 0 and years from 1900, hence the - 1 and
    // the 100 +. If the reply has the wrong size, tm stays zeroed and gives a time before 1970,
    // which also fails the lower bounds below.
    auto readClock = [&] {
        const Bytes p = Exchange(s.target, 0x10, {}, 0x10);
        EXPECT_EQ(p.size(), 6u);
        std::tm tm{};
        if (p.size() == 6) {
            tm.tm_mday = p[0];
            tm.tm_mon = p[1] - 1;
            tm.tm_year = 100 + p[2];
            tm.tm_hour = p[3];
            tm.tm_min = p[4];
            tm.tm_sec = p[5];
        }
        // timegm reads the fields as UTC, so the time zone and daylight saving of the test machine
        // do not shift the result.
        return timegm(&tm);
    };
    // The same moment as the bytes 05 03 1A 0E 07 09 sent below: 5 March 2026, 14:07:09. Change
    // both together.
    std::tm set{};
    set.tm_mday = 5;
    set.tm_mon = 2;
    set.tm_year = 126;
    set.tm_hour = 14;
    set.tm_min = 7;
    set.tm_sec = 9;
    const time_t setAt = timegm(&set);

    // The clock's advance is bounded by the real time that passed (steady clock, whole
    // seconds rounded up, one more for the clock's own second boundary), so a slow
    // machine stretches the bounds instead of failing them.
    using Steady = std::chrono::steady_clock;
    const auto realSeconds = [](Steady::time_point since) {
        // For example, 1.2 s of real time is rounded up to 2 and allows an advance of up to 3
        // seconds.
        return time_t(std::chrono::ceil<std::chrono::seconds>(Steady::now() - since).count()) + 1;
    };
    // Taken before the request goes out, so the measured span covers the whole exchange. Taken
    // afterwards, a slow exchange could push the clock past the upper bound.
    const Steady::time_point setReal = Steady::now();
    EXPECT_EQ(ToHex(Exchange(s.target, 0x11, FromHex("05 03 1A 0E 07 09"), 0x11)), Norm("05 03 1A 0E 07 09"));
    const time_t first = readClock();
    EXPECT_GE(first, setAt);
    EXPECT_LE(first, setAt + realSeconds(setReal));
    // It runs: the next second comes, however long that takes to be seen.
    const Steady::time_point firstReal = Steady::now();
    time_t later = first;
    // The 30 s limit is for a clock that stands still: the loop then ends with later equal to
    // first, and the check for at least one second fails.
    while (later == first && Steady::now() - firstReal < std::chrono::seconds(30)) {
        Sleep(50);
        later = readClock();
    }
    EXPECT_GE(later - first, 1);
    EXPECT_LE(later - first, realSeconds(firstReal));

    // 31 February is refused; the clock keeps running from the time set before.
    const Steady::time_point laterReal = Steady::now();
    // The reply echoes the refused date just like an accepted one, so only reading the clock shows
    // the refusal. Had the date rolled over to 3 March, the reading would lie before the 5 March
    // set earlier and fail the lower bound.
    EXPECT_EQ(ToHex(Exchange(s.target, 0x11, FromHex("1F 02 1A 0E 07 09"), 0x11)), Norm("1F 02 1A 0E 07 09"));
    const time_t after = readClock();
    EXPECT_GE(after, later);
    EXPECT_LE(after, later + realSeconds(laterReal));

    // The first year the byte can carry.
    Exchange(s.target, 0x11, FromHex("01 01 00 00 00 00"), 0x11);
    const Bytes p = Exchange(s.target, 0x10, {}, 0x10);
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(ToHex(Bytes(p.begin(), p.begin() + 5)), Norm("01 01 00 00 00"));
    EXPECT_LE(p[5], 2);
}

// Working memory against ROM, the reset byte, and a power cycle (SIGHUP).
TEST(SimProtocol, TablesLiveInWorkingMemoryAndRom)
{
    SimWithLinks s;
    ASSERT_TRUE(s.Start("127.0.0.42", {"--factory-number", "77"}));
    Bytes t1, t2;
    // t1 holds 1.5 to 18.5 and t2 holds -0.5 to -17.5, so neither can be mistaken for the other or
    // for the neutral table.
    for (int i = 0; i < 18; ++i) {
        PutF32(t1, 1.5f + float(i));
        PutF32(t2, -0.5f - float(i));
    }
    // Flag 0 changes working memory only, flag 1 stores the table in ROM as well. The PLC answers
    // with the flag it was sent.
    auto writeTable = [&](std::uint8_t flag, const Bytes& t) {
        Bytes p{flag};
        p.insert(p.end(), t.begin(), t.end());
        EXPECT_EQ(Exchange(s.target, 0x65, p, 0x65), Bytes{flag});
    };
    auto readTable = [&] { return ToHex(Exchange(s.target, 0x64, {}, 0x64)); };
    // Waits until the old link is seen closed before connecting again, so the new connection
    // belongs to the restarted PLC. Returns the complete greeting, head included, and reopens the
    // target link only.
    auto powerCycle = [&] {
        s.sim.Signal(SIGHUP);
        EXPECT_TRUE(s.target.PeerClosed(3000));
        EXPECT_TRUE(s.target.Connect(s.address, kTargetPort));
        return s.target.Receive();
    };

    writeTable(0, t1);
    EXPECT_EQ(readTable(), ToHex(t1));
    // Switches DO4 on, so that the zero output byte after the power cycle proves a reset and not
    // merely an output that was never set.
    Exchange(s.target, 0x60, FromHex("03 01"), 0x60);
    EXPECT_EQ(PayloadHex(powerCycle()), Norm("01 03 00 0C  4D 00 00 00  00"));
    EXPECT_EQ(readTable(), Norm(kNeutralTable)) << "applied without storing: gone after a restart";
    EXPECT_EQ(Exchange(s.target, 0x55, {}, 0x55).at(2), 0x00) << "outputs start off";

    // The order is the point: t2 goes to ROM first, then t1 to working memory only. Getting t2
    // back after the restart shows that the second write left ROM alone.
    writeTable(1, t2);
    writeTable(0, t1);
    powerCycle();
    EXPECT_EQ(readTable(), ToHex(t2)) << "working memory loads from ROM at start";

    // Identity written without the reset byte keeps the tables; 0xA5 resets both copies.
    EXPECT_EQ(Exchange(s.target, 0x21, FromHex("08 00 00 00 00 1A AB FF 12 34 00"), 0x21), Bytes{0x00});
    EXPECT_EQ(readTable(), ToHex(t2));
    EXPECT_EQ(Exchange(s.target, 0x21, FromHex("09 00 00 00 00 1A AB FF 12 34 5A"), 0x21), Bytes{0x5A});
    EXPECT_EQ(readTable(), ToHex(t2)) << "only the confirm byte resets";
    EXPECT_EQ(Exchange(s.target, 0x21, FromHex("0A 00 00 00 00 1A AB FF 12 34 A5"), 0x21), Bytes{0xA5});
    EXPECT_EQ(readTable(), Norm(kNeutralTable));
    EXPECT_EQ(PayloadHex(powerCycle()), Norm("01 03 00 0C  0A 00 00 00  00")) << "identity survives a restart";
    // Read again after the power cycle because the earlier read saw only working memory; t2 would
    // come back here if ROM had kept it.
    EXPECT_EQ(readTable(), Norm(kNeutralTable));
}

// The test mask picks the channel, the rig code what is on it, the mode how it is read.
TEST(SimProtocol, MaskRigCodeAndModeDecideTheReading)
{
    SimWithLinks s;
    ASSERT_TRUE(s.Start("127.0.0.43", {"--time-scale", "0.01", "--bench-voltage", "2.5", "--bench-current", "12",
                                       "--ai-voltage-gain-error", "3=0.04", "--ai-current-gain-error", "3=-0.02",
                                       "--ai-offset-error", "5=0.01"}));
    Exchange(s.target, 0x00, FromHex("37 1C"), 0x00);

    // Waits for the inputs to settle, then takes the float at the start of each 6-byte record, AI1
    // at offset 3 and AI3 at offset 15. A payload of the wrong size gives an empty vector, which
    // callers must catch before indexing.
    auto aiValues = [&] {
        Sleep(60);
        const Bytes io = Exchange(s.target, 0x55, {}, 0x55);
        std::vector<float> v;
        for (int k = 0; k < 8 && io.size() == 59; ++k)
            v.push_back(F32(io, 3 + 6 * std::size_t(k)));
        return v;
    };
    // Bit n of the mask selects channel n + 1, so 0x04 is AI3 and 0x02 is AI2.
    struct Case {
        std::uint8_t mask;
        std::uint8_t rig;
        std::uint8_t mode; // of AI3
        float ai3;
    };
    // AI3 has a separate gain error for each kind of range: 2.5 V * 1.04 = 2.6 on voltage ranges
    // and 12 mA * 0.98 = 11.76 on current ranges. A source of the wrong kind for the range reads
    // 0.
    const Case cases[] = {
        {0x04, 99, 0, 2.6f},   // 2.5 V with +4 % gain error
        {0x04, 98, 0, -2.6f},  // reversed
        {0x04, 98, 1, -0.25f}, // clipped by the 0..5 V range
        {0x04, 7, 3, 11.76f},  // 12 mA with -2 % gain error
        {0x04, 7, 2, 11.76f},  // 0..20 mA as well
        {0x04, 7, 0, 0.0f},    // a current source on a voltage range
        {0x04, 99, 3, 0.0f},   // a voltage source on a current range
        {0x04, 28, 0, 0.0f},   // the rig wires AO1 to the calibrator instead
        {0x02, 99, 0, 0.0f},   // the mask picks AI2, not AI3
        {0x00, 99, 0, 0.0f},   // nothing picked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask) + " rig " + std::to_string(c.rig) + " mode " +
                     std::to_string(c.mode));
        Exchange(s.target, 0x66, {c.mask}, 0x66);
        Exchange(s.service, 0x66, {c.rig}, 0x66);
        Exchange(s.target, 0x63, {2, c.mode}, 0x63);
        // AI2 gets a range of the same kind as AI3 (0 for voltage, 3 for current). If the signal
        // landed on the wrong channel, AI2 would show it instead of hiding it behind a range that
        // does not fit.
        Exchange(s.target, 0x63, {1, std::uint8_t(c.mode <= 1 ? 0 : 3)}, 0x63);
        const auto v = aiValues();
        ASSERT_EQ(v.size(), 8u);
        EXPECT_NEAR(v[2], c.ai3, 1e-5);
        const bool ai2Wired = c.mask == 0x02 && c.rig == 99;
        // AI2 has no gain error configured, so it shows the plain 2.5 V in the one case that
        // selects it.
        EXPECT_NEAR(v[1], ai2Wired ? 2.5f : 0.0f, 1e-5);
        EXPECT_NEAR(v[4], 0.01f, 1e-6) << "an unwired channel shows only its offset";
        EXPECT_EQ(v[0], 0.0f);
    }

    // The working table's gain multiplies what the channel measures, per range kind.
    Exchange(s.target, 0x66, {0x04}, 0x66);
    Exchange(s.service, 0x66, {99}, 0x66);
    Exchange(s.target, 0x63, {2, 0}, 0x63);
    // The leading 0 is the flag byte, so this table goes to working memory only.
    Bytes table{0};
    // Entries 0 to 7 are the gains for current ranges and 8 to 15 those for voltage ranges. For
    // AI3 that makes entry 2 the current gain, 2.0, and entry 10 the voltage gain, 2.5 / 2.6,
    // which brings the measured 2.6 back to 2.5. The two differ so that using the wrong half
    // shows.
    for (int i = 0; i < 18; ++i)
        PutF32(table, i == 8 + 2 ? float(2.5 / 2.6) : i == 2 ? 2.0f : i < 16 ? 1.0f : 0.0f);
    Exchange(s.target, 0x65, table, 0x65);
    EXPECT_NEAR(aiValues().at(2), 2.5f, 1e-5);
    Exchange(s.service, 0x66, {7}, 0x66);
    Exchange(s.target, 0x63, {2, 3}, 0x63);
    EXPECT_NEAR(aiValues().at(2), 2.0f * 11.76f, 1e-4);
}

// Communication faults of the target, one simulator per switch.
TEST(SimProtocol, TargetCommunicationFaults)
{
    const std::string addr = "127.0.0.44";
    // args are added to the common switches. check gets a connected client and whatever greeting
    // arrived, possibly none. envTimeScale is null when the time scale is not to come from the
    // environment.
    struct Case {
        std::vector<std::string> args;
        std::function<void(RawClient&, const Bytes& greeting)> check;
        const char* envTimeScale = nullptr;
    };
    // Makes a check that times one 0x30 request. The delay of 11900 ms at scale 0.02 is 238 ms,
    // just above the lower limit of 230. The upper limit leaves room for a slow machine, yet is
    // far below the unscaled delay.
    auto delayedBy = [](int minMs, int maxMs) {
        return [minMs, maxMs](RawClient& c, const Bytes&) {
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(c.Send(Request(0x30)));
            const Bytes r = c.Receive(3000);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
            EXPECT_EQ(r.size(), 12u);
            EXPECT_GE(ms, minMs);
            EXPECT_LT(ms, maxMs);
            EXPECT_EQ(Exchange(c, 0x41, {}, 0x41), Bytes{0x01}) << "other codes are not delayed";
        };
    };
    const Case cases[] = {
        {{"--no-greeting"},
         [](RawClient& c, const Bytes& g) {
             EXPECT_TRUE(g.empty()) << ToHex(g);
             EXPECT_EQ(Exchange(c, 0x00, FromHex("37 1C"), 0x00), Bytes{0x53}) << "it still answers";
         }},
        {{"--wrong-link-answer"},
         [](RawClient& c, const Bytes&) {
             const Bytes p = Exchange(c, 0x00, FromHex("37 1C"), 0x00);
             ASSERT_EQ(p.size(), 1u);
             EXPECT_NE(p[0], 0x53);
         }},
        {{"--no-reply", "0x30,0x66:0x80"},
         [](RawClient& c, const Bytes&) {
             // The switch silences 0x30 altogether but 0x66 only with payload 0x80, so the same
             // code with 0x40 must still be answered.
             ASSERT_TRUE(c.Send(Request(0x30)));
             EXPECT_TRUE(c.Silent(300));
             ASSERT_TRUE(c.Send(Request(0x66, {0x80})));
             EXPECT_TRUE(c.Silent(300));
             EXPECT_EQ(Exchange(c, 0x66, {0x40}, 0x66), Bytes{0x40});
             EXPECT_EQ(Exchange(c, 0x41, {}, 0x41), Bytes{0x01});
         }},
        // 11.9 s at time scale 0.02, from the option and from the program's variable.
        {{"--delay", "0x30=11900", "--time-scale", "0.02"}, delayedBy(230, 1500)},
        {{"--delay", "0x30=11900"}, delayedBy(230, 1500), "0.02"},
        {{"--bad-check", "0x41"},
         [](RawClient& c, const Bytes&) {
             // Exchange would report the bad head as a failure, so this case sends and receives
             // directly. The fourth head byte should be the XOR of the first three, and here it
             // must not be.
             ASSERT_TRUE(c.Send(Request(0x41)));
             const Bytes r = c.Receive();
             ASSERT_EQ(r.size(), 5u);
             EXPECT_EQ(r[0], 0x41);
             EXPECT_NE(r[3], r[0] ^ r[1] ^ r[2]);
             EXPECT_TRUE(HeadOk([&] {
                 c.Send(Request(0x30));
                 return c.Receive();
             }()));
         }},
        {{"--wrong-length", "0x55,0x00=6,0xFA"},
         [](RawClient& c, const Bytes& g) {
             // A code without a number loses one byte: the greeting goes from 13 to 12 and the
             // 0x55 reply from 63 (4 + 59) to 62. With =6 the whole reply is 6 bytes long, head
             // included, so the one-byte payload 53 gains a trailing 00.
             EXPECT_EQ(g.size(), 12u) << "greeting one byte short";
             c.Send(Request(0x55));
             EXPECT_EQ(c.Receive().size(), 62u);
             c.Send(Request(0x00, FromHex("37 1C")));
             const Bytes r = c.Receive();
             EXPECT_EQ(ToHex(r.size() > 4 ? Bytes(r.begin() + 4, r.end()) : r), Norm("53 00"));
         }},
        {{"--not-recognised", "0x64"},
         [](RawClient& c, const Bytes&) { EXPECT_EQ(Exchange(c, 0x64, {}, 0xFF), Bytes{0x64}); }},
        {{"--silent-after", "1", "--garbage-after", "0"},
         [](RawClient& c, const Bytes& g) {
             // The counts start after the greeting. With garbage after 0 replies the first one is
             // already spoilt, and with silence after 1 the second request gets nothing.
             EXPECT_TRUE(HeadOk(g)) << "the greeting is not a reply";
             c.Send(Request(0x00, FromHex("37 1C")));
             const Bytes r = c.Receive();
             ASSERT_EQ(r.size(), 5u);
             EXPECT_FALSE(HeadOk(r));
             c.Send(Request(0x20));
             EXPECT_TRUE(c.Silent(300));
             EXPECT_FALSE(c.PeerClosed(100)) << "silent, not gone";
         }},
        {{"--disconnect-after", "2"},
         [](RawClient& c, const Bytes&) {
             // Two replies are allowed, so both exchanges succeed and the third request ends the
             // link.
             Exchange(c, 0x00, FromHex("37 1C"), 0x00);
             Exchange(c, 0x20, {}, 0x20);
             ASSERT_TRUE(c.Send(Request(0x30)));
             EXPECT_TRUE(c.PeerClosed(2000));
         }},
        // Framing: a bad head is dropped, a split request is joined, two in one send get two replies,
        // and a fragment that never completes is dropped.
        {{},
         [](RawClient& c, const Bytes&) {
             Bytes bad = Request(0x41);
             // Inverting the check byte guarantees that it is wrong, whatever its right value was.
             bad[3] ^= 0xFF;
             ASSERT_TRUE(c.Send(bad));
             EXPECT_TRUE(c.Silent(300));

             const Bytes setDo = Request(0x60, FromHex("04 01"));
             // Three bytes are less than a head, so the PLC has to hold them without knowing the
             // check byte yet. The 30 ms pause keeps the two parts from arriving as one.
             c.Send(Bytes(setDo.begin(), setDo.begin() + 3));
             Sleep(30);
             c.Send(Bytes(setDo.begin() + 3, setDo.end()));
             const Bytes r = c.Receive();
             EXPECT_EQ(PayloadHex(r), Norm("04 01"));

             Bytes two = Request(0x41);
             const Bytes second = Request(0x62, FromHex("01 00 00 A0 41"));
             two.insert(two.end(), second.begin(), second.end());
             c.Send(two);
             // The replies are 4 + 1 and 4 + 5 bytes and may arrive in separate pieces, so the
             // client waits for the total of 14. The second reply then starts at index 5.
             const Bytes both = c.ReceiveAtLeast(5 + 9);
             ASSERT_EQ(both.size(), 14u) << ToHex(both);
             EXPECT_EQ(both[0], 0x41);
             EXPECT_EQ(both[5], 0x62);

             // A full table write carries 73 payload bytes, the flag and 18 floats. Only the first
             // 20 bytes of the request are sent, and the 500 ms of silence gives the PLC time to
             // give up on them.
             const Bytes cal = Request(0x65, Bytes(73, 0));
             c.Send(Bytes(cal.begin(), cal.begin() + 20));
             EXPECT_TRUE(c.Silent(500));
             EXPECT_EQ(Exchange(c, 0x41, {}, 0x41), Bytes{0x01}) << "the fragment is not joined to this";
         }},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name.empty() ? "framing" : name);
        SimProcess sim;
        std::vector<std::string> args{"--address", addr, "--no-calibrator"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The variable is set in this process for the simulator to inherit, and removed straight
        // after the start, before the ASSERT. A failed start would otherwise leave it set for
        // later tests.
        if (c.envTimeScale)
            setenv("TRIMBENCH_TIME_SCALE", c.envTimeScale, 1);
        const bool started = sim.Start(args);
        unsetenv("TRIMBENCH_TIME_SCALE");
        ASSERT_TRUE(started);
        RawClient client;
        ASSERT_TRUE(client.Connect(addr, kTargetPort));
        // A short wait, since with --no-greeting nothing comes and the whole time is spent.
        const Bytes greeting = client.Receive(300);
        // A fatal assertion inside a check returns only from that lambda, so the simulator is
        // still stopped below and the next case can use the same address.
        c.check(client, greeting);
        client.Close();
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// Self-test results and the CPU model's greeting under the hardware fault switches.
TEST(SimProtocol, HardwareFaultsShowInSelfTestsAndInputs)
{
    SimWithLinks s;
    ASSERT_TRUE(s.Start("127.0.0.45", {"--model", "cpu2", "--codesys", "--dead-ai", "4", "--broken-dodi", "2,7",
                                       "--failed-com", "3", "--no-sd", "--com-kinds", "1,0,1,0", "--stuck-ao", "1=3.5",
                                       "--time-scale", "0.01", "--bench-voltage", "2.5"}));
    // This model's greeting is one byte longer than the 13 bytes of the default one; the CODESYS
    // flag keeps its place at index 12.
    ASSERT_EQ(s.greeting.size(), 14u);
    EXPECT_EQ(s.greeting[12], 1) << "CODESYS running";

    // The first reply has one byte per DO/DI pair, with 02 in places 2 and 7 where the links are
    // broken. In the second, the third byte is 00 for the failed COM3 and the last four repeat
    // --com-kinds. The 0x41 reply is 00 because of --no-sd.
    EXPECT_EQ(ToHex(Exchange(s.target, 0x30, {}, 0x30)), Norm("03 02 03 03 03 03 02 03"));
    EXPECT_EQ(ToHex(Exchange(s.target, 0x40, {}, 0x40)), Norm("01 01 00 01  01 00 01 00"));
    EXPECT_EQ(ToHex(Exchange(s.target, 0x41, {}, 0x41)), Norm("00"));

    // Switches all outputs on, puts the 2.5 V source on AI4 (mask 0x08) and sets AO1 to 20 mA, so
    // each fault configured above has a signal it can suppress.
    Exchange(s.target, 0x61, {1}, 0x61);
    Exchange(s.target, 0x66, {0x08}, 0x66);
    Exchange(s.service, 0x66, {99}, 0x66);
    Exchange(s.target, 0x62, FromHex("00 00 00 A0 41"), 0x62);
    Sleep(60);
    const Bytes io = Exchange(s.target, 0x55, {}, 0x55);
    ASSERT_EQ(io.size(), 59u);
    // 0xBD is 1011 1101 in binary: bits 1 and 6 are clear, which are DI2 and DI7.
    EXPECT_EQ(io[0], 0xBD) << "DI2 and DI7 do not follow their outputs";
    EXPECT_EQ(io[2], 0xFF);
    // AI4 is the record with index 3, starting at 3 + 6 * 3 = 21, and its fault byte lies 4
    // further on. AI3 must show no fault, so the fault is not reported for the neighbouring
    // channel.
    EXPECT_EQ(F32(io, 3 + 6 * 3), 0.0f) << "dead AI4 reads nothing although it is wired";
    EXPECT_NE(io[3 + 6 * 3 + 4], 0) << "and reports a fault";
    EXPECT_EQ(io[3 + 6 * 2 + 4], 0);
    // The output floats follow the eight input records, so AO1 is at 3 + 48 = 51.
    EXPECT_EQ(F32(io, 51), 20.0f) << "the PLC reports its set-point; the stuck output is only seen by the calibrator";
}

TEST(SimProtocol, ServicePlcFaults)
{
    const std::string addr = "127.0.0.46";
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--address", addr, "--no-calibrator", "--service-version", "3.1.4.1",
                               "--service-no-reply", "0x66:7", "--service-wrong-length", "0x00=6"}));
        RawClient c;
        ASSERT_TRUE(c.Connect(addr, kServicePort));
        EXPECT_EQ(PayloadHex(c.Receive()), Norm("03 01 04 01"));
        c.Send(Request(0x00, FromHex("37 1C")));
        const Bytes r = c.Receive();
        // One byte longer than the normal link reply of 5, from --service-wrong-length.
        EXPECT_EQ(r.size(), 6u);
        // Rig codes 99 and 28 are answered before and after the silent 7, which shows that the
        // switch matches the payload and does not stop the PLC.
        EXPECT_EQ(Exchange(c, 0x66, {99}, 0x66), Bytes{99});
        c.Send(Request(0x66, {7}));
        EXPECT_TRUE(c.Silent(300)) << "silent after rig code 7";
        EXPECT_EQ(Exchange(c, 0x66, {28}, 0x66), Bytes{28});
        EXPECT_EQ(sim.Stop(), 0);
    }
    {
        // Uses the same address and ports as the block above, so that simulator has to be stopped
        // first.
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--address", addr, "--no-calibrator", "--service-no-greeting",
                               "--service-wrong-link-answer", "--service-disconnect-after", "1"}));
        RawClient c;
        ASSERT_TRUE(c.Connect(addr, kServicePort));
        EXPECT_TRUE(c.Silent(300));
        const Bytes p = Exchange(c, 0x00, FromHex("37 1C"), 0x00);
        EXPECT_NE(p, Bytes{0x53});
        // The one permitted reply was used up by the link check, so this request closes the
        // connection instead of being answered.
        c.Send(Request(0x66, {99}));
        EXPECT_TRUE(c.PeerClosed(2000));
        // The target is not touched by the service switches.
        RawClient t;
        ASSERT_TRUE(t.Connect(addr, kTargetPort));
        EXPECT_EQ(t.Receive().size(), 13u);
        EXPECT_EQ(Exchange(t, 0x00, FromHex("37 1C"), 0x00), Bytes{0x53});
        EXPECT_EQ(sim.Stop(), 0);
    }
}

TEST(SimProtocol, CommandLineAndSignals)
{
    // Refused before anything listens.
    const std::vector<std::vector<std::string>> refused = {
        {"--address", "10.0.0.1"},
        {"--address", "0.0.0.0"},
        {"--address", "localhost"},
        {"--time-scale", "0"},
        {"--time-scale", "1.5"},
        {"--mac", "00:1A:AB:FF:12"},
        {"--delay", "0x30"},
        {"--ai-gain-error", "9=0.1"},
        {"--model", "trom200"},
        {"--no-such-switch"},
        {"--no-calibrator", "--calibrator-only"},
        {"--adapter-latency", "0"},
        {"--adapter-latency", "256"},
        {"--adapter-low-latency"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        SimProcess sim;
        EXPECT_FALSE(sim.Start(args));
        // Status 2 means the command line was refused; a port that is already taken gives 1, as
        // checked further down.
        EXPECT_EQ(sim.Wait(), 2);
        EXPECT_EQ(sim.Output().find("READY"), std::string::npos);
    }

    const std::string addr = "127.0.0.47";
    // Both signals must end the simulator with status 0 even while a client is connected. The
    // second round also shows that the ports can be taken again right after the first one.
    for (int sig : {SIGTERM, SIGINT}) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--address", addr, "--no-calibrator"}));
        RawClient c;
        ASSERT_TRUE(c.Connect(addr, kTargetPort));
        // A second instance cannot take the same ports.
        SimProcess second;
        EXPECT_FALSE(second.Start({"--address", addr, "--no-calibrator"}));
        EXPECT_EQ(second.Wait(), 1);
        sim.Signal(sig);
        EXPECT_EQ(sim.Wait(3000), 0);
        EXPECT_TRUE(c.PeerClosed(1000));
    }
}

// Whatever arrives, the PLCs keep serving: random bytes, random heads with valid
// check bytes, and every known code with random payloads.
TEST(SimProtocol, GarbageNeverStopsThePlcs)
{
    const std::string addr = "127.0.0.48";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--address", addr, "--no-calibrator", "--time-scale", "0.01", "--seed", "3"}));
    // A fixed seed makes the packets the same on each run with the same standard library, so the
    // packet number in a failure message can be reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::uint8_t known[] = {0x00, 0x10, 0x11, 0x20, 0x21, 0x30, 0x40, 0x41,
                                  0x55, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66};
    for (int port : {kTargetPort, kServicePort}) {
        RawClient c;
        ASSERT_TRUE(c.Connect(addr, port));
        c.Receive();
        for (int i = 0; i < 3000; ++i) {
            // Between 1 and 100 bytes, so some packets are shorter than a head.
            Bytes b(std::size_t(1 + byte(rng) % 100));
            for (auto& x : b)
                x = std::uint8_t(byte(rng));
            // Odd packets stay purely random. Even ones of at least 4 bytes get a valid check
            // byte, and every second one of those a known code as well, so that they get past the
            // head check. Bytes 1 and 2 remain random.
            if (i % 2 == 0 && b.size() >= 4) {
                if (i % 4 == 0)
                    b[0] = known[byte(rng) % std::size(known)];
                // Has to come after b[0] is replaced, because the check byte covers it.
                b[3] = b[0] ^ b[1] ^ b[2];
            }
            ASSERT_TRUE(c.Send(b)) << "the PLC dropped the link at packet " << i;
            // Takes whatever replies are already there without waiting, so they do not pile up
            // unread over 3000 packets. An empty Receive also ends the loop.
            while (!c.Silent(0) && !c.Receive(0).empty()) {
            }
        }
        // Let a trailing fragment time out, then the link still works.
        Sleep(300);
        // Clears late replies first; otherwise Exchange would take one of them for the answer to
        // its own request.
        while (!c.Receive(50).empty()) {
        }
        EXPECT_EQ(Exchange(c, 0x00, FromHex("37 1C"), 0x00), Bytes{0x53});
    }
    EXPECT_EQ(sim.Stop(), 0) << "a sanitizer report ends the simulator with another status";
}
