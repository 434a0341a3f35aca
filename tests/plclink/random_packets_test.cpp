// Random and mutated packets thrown at both dispatchers, with windows and
// sequences coming and going. Each packet is checked against an oracle written
// here from the protocol: which error or how many lines it gives, what it may
// change, and that nothing stays on the socket.

#include "link_fakes.h"
#include "platform/convert.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace plclink_test;

namespace {

// No packet size is negative, so this cannot be mistaken for a required length. Such replies still
// need the four bytes of the head.
constexpr int kAny = -1;

// Reply lengths the target link requires; any = not examined.
const std::map<uint8_t, int> kTargetLengths = {
    {0xFA, kAny}, {0x00, 5}, {0x10, 10}, {0x11, kAny}, {0x20, 14}, {0x21, 5},  {0x30, 12}, {0x40, 12},   {0x41, 5},
    {0x55, 63},   {0x60, 6}, {0x61, 5},  {0x62, 9},    {0x63, 6},  {0x64, 76}, {0x65, 5},  {0x66, kAny}, {0xFF, kAny},
};

struct Rng {
    // A seed gives the same engine output everywhere, but the standard distributions may differ
    // between libraries, so a failing packet number is repeatable with the same standard library.
    std::mt19937 gen;
    explicit Rng(uint32_t seed) : gen(seed) {}
    // Both ends are included, hence the size minus one wherever this picks an index.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(gen); }
    char Byte() { return char(Int(0, 255)); }
    // One draw fills four bytes, lowest first; for n = 6 the second draw gives just two. Zero
    // gives an empty array.
    QByteArray Bytes(int n)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; i += 4) {
            const uint32_t w = gen();
            for (int k = 0; k < 4 && i + k < n; ++k)
                b[i + k] = char(w >> (8 * k));
        }
        return b;
    }
};

// Builds a reply with a right check byte and, where the target table fixes one, the right length.
// Values in the payload may still be nonsense.
QByteArray WellFormed(Rng& r, bool forTarget)
{
    static const std::vector<uint8_t> targetCodes = [] {
        std::vector<uint8_t> v;
        for (const auto& [code, length] : kTargetLengths)
            v.push_back(code);
        return v;
    }();
    // For the service link about three in ten replies may carry any code of the target's table,
    // most of which it has to refuse as foreign; the others use the three codes it knows.
    const uint8_t code = forTarget || r.Chance(0.3) ? targetCodes[r.Int(0, int(targetCodes.size()) - 1)]
                                                    : std::array<uint8_t, 3>{0x00, 0x66, 0xFA}[r.Int(0, 2)];
    int n;
    // The greeting is accepted at any length, so a few fixed sizes are mixed with random ones from
    // 4 to 40.
    if (code == 0xFA)
        n = std::array<int, 5>{8, 12, 13, 14, r.Int(4, 40)}[r.Int(0, 4)];
    else if (kTargetLengths.at(code) == kAny)
        n = r.Int(4, 20);
    else
        n = kTargetLengths.at(code);
    QByteArray p = r.Bytes(n);
    p[0] = char(code);
    p[1] = char(r.Int(0, 254));
    p[2] = char(r.Int(0, 254));
    // char may be signed, so the XOR can run on sign-extended ints; the cast keeps the low eight
    // bits, which are the check byte.
    p[3] = char(p[0] ^ p[1] ^ p[2]);
    // Values that lead down the good paths more often than chance would.
    if (code == 0x00 && r.Chance(0.6))
        p[4] = char(LinkCheckAnswer);
    // Bytes 4 to 9 are day, month, year, hour, minute and second. Days stop at 28 because every
    // month has them, and the year byte stays random since any value from 0 to 255 gives a valid
    // year after 2000 is added.
    if (code == 0x10 && r.Chance(0.6)) {
        p[4] = char(r.Int(1, 28));
        p[5] = char(r.Int(1, 12));
        p[7] = char(r.Int(0, 23));
        p[8] = char(r.Int(0, 59));
        p[9] = char(r.Int(0, 59));
    }
    // 0 to 3 are the indexes the fake panel has a text for. The remaining fifth keeps its random
    // byte, which mostly lies beyond them and makes a visible panel throw.
    if (code == 0x63 && r.Chance(0.8))
        p[5] = char(r.Int(0, 3));
    if ((code == 0x21 && r.Chance(0.5)))
        p[4] = char(ResetConfirmByte);
    if ((code == 0x61 || code == 0x65) && r.Chance(0.5))
        p[4] = char(r.Int(0, 1));
    return p;
}

QByteArray Packet(Rng& r, bool forTarget)
{
    // Cases 0 to 5 come up once in ten each, and the untouched reply takes the other four tenths.
    switch (r.Int(0, 9)) {
    case 0: return r.Bytes(r.Int(0, 8));
    case 1: return r.Bytes(r.Int(0, 300)); // also past the 128-byte buffer
    case 2: {
        QByteArray p = WellFormed(r, forTarget);
        // The new byte may hit the payload or equal the old one, so a mutated packet can still be
        // valid. The oracle therefore judges the bytes and is not told how they were made.
        p[r.Int(0, int(p.size()) - 1)] = r.Byte();
        return p;
    }
    // Two replies in one read count as one packet of their joint length: two of code 0x41 make 10
    // bytes where 5 are required, which is an error.
    case 3: return WellFormed(r, forTarget) + WellFormed(r, forTarget);
    case 4: {
        QByteArray p = WellFormed(r, forTarget);
        // The cut may fall at 0 or at the full size, so this also yields empty and whole packets.
        return p.left(r.Int(0, int(p.size())));
    }
    case 5: return WellFormed(r, forTarget) + r.Bytes(r.Int(1, 250));
    default: return WellFormed(r, forTarget);
    }
}

struct Pattern {
    QRegularExpression re;
    QColor color;
    bool withTime;
};

// The first pattern that fits the text decides, and its colour and time flag must then agree;
// later patterns are not tried. Two patterns that fit the same text would thus hide the second.
bool Matches(const std::vector<Pattern>& patterns, const LogLine& line)
{
    if (line.plain)
        return line.text.isEmpty();
    for (const Pattern& p : patterns) {
        // A match may begin anywhere in the text, so the patterns need their ^ and $ to cover the
        // whole line.
        if (p.re.match(line.text).hasMatch())
            return line.color == p.color && line.withTime == p.withTime;
    }
    return false;
}

Pattern P(const char* re, const QColor& color, bool withTime)
{
    return {QRegularExpression(QString::fromUtf8(re)), color, withTime};
}

// Built once, as compiling the expressions for every packet would be slow. Passed and failed
// results are separate entries because they differ in colour.
const std::vector<Pattern>& TargetPatterns()
{
    static const std::vector<Pattern> p = {
        P("^\\[!\\] Ошибка \\(Тестируемый ПЛК: (неправильный размер пакета для данной команды|ошибка CRC "
          "команды|поступила неизвестная команда|некорректные данные в буфере)\\)\\.$",
          LogColor::Red, true),
        P("^Заводской номер ПЛК: \\d+$", LogColor::Black, false),
        P("^Версия прошивки регулируемого ПЛК: \\d+\\.\\d+\\.\\d+\\.\\d+$", LogColor::Black, false),
        P("^Адекватность обмена c тестируемым ПЛК подтверждена$", LogColor::Black, true),
        P("^Время целевого ПЛК синхронизировано с этим ПК!$", LogColor::Black, true),
        P("^Заводской номер и MAC-адрес установлены!( \\[!\\] Таблица регулировок сброшена\\.)?$", LogColor::Black,
          true),
        P("^Результаты теста (DO->DI|COMx):$", LogColor::Black, false),
        P("^(DO[1-8]|RS(232|485) \\(COM[1-4]\\)): <пройден>$", LogColor::Black, false),
        P("^(DO[1-8]|RS(232|485) \\(COM[1-4]\\)): <неисправен>$", LogColor::Red, false),
        P("^Результаты теста SD & FATFS: <пройден>$", LogColor::Black, false),
        P("^Результаты теста SD & FATFS: <неисправно>$", LogColor::Red, false),
        P("^\\[!\\] Текущие регулировочные таблицы ПЛК стёрты\\.$", LogColor::Red, false),
        P("^\\[i\\] Новые регулировочные таблицы записаны в ПЛК\\.$", LogColor::Green, false),
        P("^ПЛК не распознал команду, возможно устаревшая прошивка/модуль регулировки!$", LogColor::Red, true),
    };
    return p;
}

// The version line carries the time here, unlike the target's.
const std::vector<Pattern>& ServicePatterns()
{
    static const std::vector<Pattern> p = {
        P("^\\[!\\] Ошибка \\(Сервисный ПЛК: (неправильный размер пакета для данной команды|ошибка CRC "
          "команды|поступила неизвестная команда|некорректные данные в буфере)\\)\\.$",
          LogColor::Red, true),
        P("^Версия ПО сервисного ПЛК: \\d+\\.\\d+\\.\\d+\\.\\d+$", LogColor::Black, true),
        P("^Адекватность обмена c сервисным ПЛК подтверждена$", LogColor::Black, true),
    };
    return p;
}

// What the oracle expects of one packet.
struct Expectation {
    // Says nothing about the content: a packet with an unknown code or a wrong length is valid in
    // this sense, opens the gate and still gives an error line.
    bool valid = false; // passes the length-4 and check-byte tests: the gate opens
    int lines = 0;      // main-log lines
    int plainLines = 0; // empty separator lines
    bool queuesCheck = false;
    bool closes = false;
    bool throwsConvert = false;
    bool throwsMode = false;
};

// An index past the packet or past the body size gives 0, so callers need no bounds check of their
// own.
uint8_t B(const QByteArray& p, int i)
{
    return i < p.size() && i < PlcPacket::kBodySize ? uint8_t(p[i]) : 0;
}

// Has to be asked before the packet is fed, because it looks at the run, the panel and the table
// purpose as the dispatcher will find them.
Expectation TargetOracle(const QByteArray& p, const LinkHarness& h)
{
    Expectation e;
    const int n = int(p.size());
    // The length is tested first, so a packet of up to three bytes is refused before its check
    // byte is looked at. Both faults cost one line and leave the gate shut.
    if (n <= 3 || B(p, 3) != (B(p, 0) ^ B(p, 1) ^ B(p, 2))) {
        e.lines = 1;
        return e;
    }
    e.valid = true;
    const uint8_t code = B(p, 0);
    const auto it = kTargetLengths.find(code);
    if (it == kTargetLengths.end() || (it->second != kAny && it->second != n)) {
        e.lines = 1;
        return e;
    }
    // Used as a number below: a running test adds one empty separator line after its results.
    const bool tester = h.state.TesterTakesReplies();
    switch (code) {
    case 0xFA: e.lines = 2, e.queuesCheck = true; break;
    // One line either way, the confirmation or the error; a wrong answer also closes the
    // connection.
    case 0x00: e.lines = 1, e.closes = B(p, 4) != LinkCheckAnswer; break;
    case 0x10:
        // An impossible date or time throws instead of logging. With 01 0d 18 in bytes 4 to 6 the
        // date is day 1, month 13 of 2024, which is not valid.
        e.throwsConvert =
            !QDate(2000 + B(p, 6), B(p, 5), B(p, 4)).isValid() || !QTime(B(p, 7), B(p, 8), B(p, 9)).isValid();
        break;
    case 0x11:
    case 0x21:
    case 0xFF: e.lines = 1; break;
    // Nine lines are the heading and DO1 to DO8; the five of the next case are the heading and
    // four COM ports.
    case 0x30: e.lines = 9, e.plainLines = tester; break;
    case 0x40: e.lines = 5, e.plainLines = tester; break;
    case 0x41: e.lines = 1, e.plainLines = tester; break;
    // The range text is fetched only for a visible panel, so with a hidden one even a bad index
    // goes unnoticed.
    case 0x63: e.throwsMode = h.panel.showing && B(p, 5) >= 4; break;
    case 0x65:
        // The same reply is silent for any other purpose; the comparison adds 0 or 1 line.
        e.lines = h.state.TableWritePurpose == TableWrite::ResetBeforeAdjustment ||
                  h.state.TableWritePurpose == TableWrite::AdjustedTableWritten;
        break;
    default: break;
    }
    return e;
}

Expectation ServiceOracle(const QByteArray& p)
{
    Expectation e;
    const int n = int(p.size());
    if (n <= 3 || B(p, 3) != (B(p, 0) ^ B(p, 1) ^ B(p, 2))) {
        e.lines = 1;
        return e;
    }
    e.valid = true;
    // The service link examines the length for code 0x00 alone.
    switch (B(p, 0)) {
    case 0x66: break;
    // The greeting logs nothing by itself. Its version line comes together with the confirmation,
    // which is why a good link check below counts two lines.
    case 0xFA: e.queuesCheck = true; break;
    case 0x00:
        if (n != 5)
            e.lines = 1;
        else if (B(p, 4) == LinkCheckAnswer)
            e.lines = 2;
        else
            e.lines = 1, e.closes = true;
        break;
    default: e.lines = 1; break;
    }
    return e;
}

// Changes the surroundings between packets, with chances low enough for a state to last: at 0.03 a
// timer keeps its state for some 33 packets on average.
void Shake(Rng& r, LinkHarness& h)
{
    // What counts is whether the timer is active. It cannot fire, as this test runs no event loop.
    auto toggle = [&](QTimer& t) {
        if (t.isActive())
            t.stop();
        else
            t.start();
    };
    if (r.Chance(0.03))
        toggle(h.tester);
    if (r.Chance(0.03))
        toggle(h.verifier);
    if (r.Chance(0.05))
        h.panel.showing = !h.panel.showing;
    if (r.Chance(0.05))
        h.dialog.showing = !h.dialog.showing;
    if (r.Chance(0.05))
        h.panel.recorder = {r.Chance(0.5), r.Int(0, 2), uint32_t(r.Int(1, 1000))};
    if (r.Chance(0.1))
        h.state.TableWritePurpose = std::array<int, 3>{0, 5, 10}[r.Int(0, 2)];
}

} // namespace

// Feeds the two links in turn from one random stream while they share one session state. For each
// packet the order is fixed: shake the surroundings, ask the oracle, shut the gate, feed, compare,
// then restore the socket and empty the queue for the next round.
TEST(RandomPackets, BothDispatchersKeepTheirInvariants)
{
    constexpr int kPacketsPerLink = 100000;
    const uint32_t seed = 20261221;
    Rng r(seed);
    LinkHarness h;
    quint64 fed[2] = {0, 0};
    int throwsSeen = 0;
    int testAdvances = 0, verificationAdvances = 0;
    for (int i = 0; i < 2 * kPacketsPerLink; ++i) {
        const bool toTarget = i % 2 == 0;
        const LinkId link = toTarget ? LinkId::Target : LinkId::Service;
        FakeSocket& socket = h.Socket(link);
        Shake(r, h);
        // Keep both runs between their start checks and their last step.
        if (h.state.TestStep == 0 || h.state.TestStep >= 38)
            h.state.TestStep = 1;
        if (h.state.VerificationStep == 0 || h.state.VerificationStep >= 998)
            h.state.VerificationStep = 1;
        const QByteArray p = Packet(r, toTarget);
        const Expectation e = toTarget ? TargetOracle(p, h) : ServiceOracle(p);
        // Taken after Shake and the step resets, so any later difference comes from this packet.
        const int testStep = h.state.TestStep, verificationStep = h.state.VerificationStep;
        const int progress = h.progress.steps;
        // With the gate shut beforehand, an open one after the feed proves that this packet opened
        // it. The helper needs an empty queue, which the end of the previous round leaves.
        h.CloseGate(link);
        h.log.lines.clear();
        const int closes = socket.closes;

        bool convertThrown = false, modeThrown = false;
        // These two exceptions are expected outcomes; any other type leaves the loop and fails the
        // test.
        try {
            if (toTarget)
                h.FeedTarget(p);
            else
                h.FeedService(p);
        } catch (const platform::EConvertError&) {
            convertThrown = true;
        } catch (const std::out_of_range&) {
            modeThrown = true;
        }
        throwsSeen += convertThrown || modeThrown;
        // Every byte fed counts, refused and oversized packets included, so the totals below would
        // reveal a surplus that was not drained. The link's number is the index: 0 for the target,
        // 1 for the service link.
        fed[int(link)] += quint64(p.size());

        // Runs only when a check fails, so the hex text is not built for packets that pass.
        const auto where = [&] {
            return testing::Message() << "packet " << i << " seed " << seed << " link " << int(link) << " bytes "
                                      << p.toHex().toStdString();
        };
        ASSERT_EQ(convertThrown, e.throwsConvert) << where();
        ASSERT_EQ(modeThrown, e.throwsMode) << where();
        ASSERT_TRUE(socket.pending.isEmpty()) << where();
        ASSERT_EQ(h.queues.BytesRead(LinkId::Target), fed[0]) << where();
        ASSERT_EQ(h.queues.BytesRead(LinkId::Service), fed[1]) << where();
        // This holds for throwing packets too: the gate has to open before the payload is decoded,
        // or one bad clock would block the link.
        ASSERT_EQ(h.queues.SendReady(link), e.valid) << where();
        ASSERT_EQ(socket.closes - closes, e.closes ? 1 : 0) << where();
        // The fake stays closed after a failed link check; the next packet needs a connected
        // socket.
        socket.active = true;

        int lines = 0, plainLines = 0;
        for (const LogLine& l : h.log.lines) {
            ASSERT_TRUE(Matches(toTarget ? TargetPatterns() : ServicePatterns(), l)) << where() << " " << l;
            lines += !l.plain;
            plainLines += l.plain;
        }
        ASSERT_EQ(lines, e.lines) << where();
        ASSERT_EQ(plainLines, e.plainLines) << where();

        ASSERT_EQ(h.QueueSize(link), e.queuesCheck ? 1u : 0u) << where();
        if (e.queuesCheck) {
            // Reading the queue also empties it, as the next CloseGate requires.
            const auto queued = h.TakeQueued(link);
            ASSERT_EQ(queued.size(), 1u);
            // The first four bytes are the head, so this compares the payload alone.
            ASSERT_EQ(queued[0].mid(4).toHex(), "371c") << where();
        }
        // A reply on one link must not queue anything on the other, although both use the same
        // queues object.
        ASSERT_EQ(h.QueueSize(toTarget ? LinkId::Service : LinkId::Target), 0u) << where();

        // Steps move by at most one per reply, and only for a valid one.
        const int dt = h.state.TestStep - testStep, dv = h.state.VerificationStep - verificationStep;
        ASSERT_TRUE(dt == 0 || (dt == 1 && e.valid)) << where();
        ASSERT_TRUE(dv == 0 || (dv == 1 && e.valid)) << where();
        testAdvances += dt;
        verificationAdvances += dv;
        // One packet may report progress twice at most, and a refused one not at all.
        ASSERT_TRUE(h.progress.steps - progress <= 2 && (e.valid || h.progress.steps == progress)) << where();
    }
    // The run went down the interesting paths, not only the error ones.
    EXPECT_GT(throwsSeen, 100);
    // Guards the generator itself: if changed odds stopped the sequences from advancing, the
    // checks above would still pass while proving little.
    EXPECT_GT(testAdvances, 1000);
    EXPECT_GT(verificationAdvances, 1000);
}
