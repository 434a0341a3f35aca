/*
 * Checks the bytes of requests built for the PLC, then the decoding of its I/O reply and of the
 * calibration table. Build functions fill a PlcPacket in place and run from a table of expected
 * code, length and payload. Enqueue functions go through the send queues of a LinkHarness, which
 * also shows the link each request was put on. A packet starts with a four-byte head, two bytes of
 * which are random, so comparisons take the code and the payload from byte 4 on and leave the head
 * to CheckByteValid. One sample calibration table supplies both the requests and the round trip.
 */
#include "link_fakes.h"
#include "plclink/target_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace plclink_test;

namespace {

// One row of expectations for a build function. The build member has a single PlcPacket parameter,
// so builders that need more arguments are wrapped in lambdas which fix those arguments.
struct BuilderCase {
    const char* name;
    std::function<void(PlcPacket&)> build;
    uint8_t code;
    uint16_t length;
    QByteArray payloadHex; // body[4 .. length)
};

// Gives each of the 18 values its own number: current coefficients 1.0 to 1.875, voltage
// coefficients -2 to -9, shifts 0.5 and -0.25. A swapped field therefore shows up, and since these
// fractions are exact in binary the tests can compare with plain equality.
CalibrationTable SampleTable()
{
    CalibrationTable t;
    for (int i = 0; i < 8; ++i) {
        t.CurrentCoef[i] = 1.0f + 0.125f * i;
        t.VoltageCoef[i] = -2.0f - i;
    }
    t.Ao1Shift = 0.5f;
    t.Ao2Shift = -0.25f;
    return t;
}

// Spells out the wire order without calling ToWire, so it can serve as an independent expectation:
// eight current coefficients, eight voltage coefficients, then the two shifts. That is 18 floats
// of 4 bytes, 72 bytes in all; with 4 head bytes and the leading flag, a table write is 77 long.
QByteArray SampleTableHex()
{
    QByteArray hex;
    const CalibrationTable t = SampleTable();
    for (float f : t.CurrentCoef)
        hex += Float32Hex(f);
    for (float f : t.VoltageCoef)
        hex += Float32Hex(f);
    return hex + Float32Hex(t.Ao1Shift) + Float32Hex(t.Ao2Shift);
}

// Lengths include the four head bytes: SetClock is 10 because 4 + 6. Its payload 15 0c 1a 08 07 3b
// is day 21, month 12, year 26 counted from 2000, then 8, 7 and 59. Numbers go low byte first, so
// identity 4321, which is 0x10E1, is sent as e1 10 00 00.
std::vector<BuilderCase> BuilderCases()
{
    const std::array<uint8_t, 6> mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    // A test mask sets bit n-1 for input n: 1 gives 01, 8 gives 80, and the out-of-range inputs 0
    // and 9 give an empty mask. Rig modes travel under the same code 0x66 with fixed byte values
    // instead of a computed bit.
    return {
        {"CheckLink", BuildCheckLink, 0x00, 6, "371c"},
        {"ReadClock", BuildReadClock, 0x10, 4, ""},
        {"SetClock", [](PlcPacket& p) { BuildSetClock(p, QDate(2026, 12, 21), QTime(8, 7, 59)); }, 0x11, 10,
         "150c1a08073b"},
        {"SetClockYear2255", [](PlcPacket& p) { BuildSetClock(p, QDate(2255, 1, 2), QTime(23, 0, 0)); }, 0x11, 10,
         "0201ff170000"},
        // Past 2255 the one year byte wraps, as the PLC's firmware expects.
        {"SetClockYear2256", [](PlcPacket& p) { BuildSetClock(p, QDate(2256, 1, 2), QTime(0, 0, 1)); }, 0x11, 10,
         "020100000001"},
        {"ReadIdentity", BuildReadIdentity, 0x20, 4, ""},
        {"WriteIdentityReset", [mac](PlcPacket& p) { BuildWriteIdentity(p, 0x04030201u, mac, true); }, 0x21, 15,
         "01020304001a2b3c4dfea5"},
        {"WriteIdentityKeep", [mac](PlcPacket& p) { BuildWriteIdentity(p, 4321, mac, false); }, 0x21, 15,
         "e1100000001a2b3c4dfe00"},
        {"TestDoDi", BuildTestDoDi, 0x30, 4, ""},
        {"TestComPorts", BuildTestComPorts, 0x40, 4, ""},
        {"TestSdCard", BuildTestSdCard, 0x41, 4, ""},
        {"ReadIo", BuildReadIo, 0x55, 4, ""},
        {"SetDoOn", [](PlcPacket& p) { BuildSetDo(p, 7, true); }, 0x60, 6, "0701"},
        {"SetDoOff", [](PlcPacket& p) { BuildSetDo(p, 0, false); }, 0x60, 6, "0000"},
        {"SetAllDoOn", [](PlcPacket& p) { BuildSetAllDo(p, true); }, 0x61, 5, "01"},
        {"SetAllDoOff", [](PlcPacket& p) { BuildSetAllDo(p, false); }, 0x61, 5, "00"},
        {"SetAoAo2", [](PlcPacket& p) { BuildSetAo(p, 1, 20.0f); }, 0x62, 9, "010000a041"},
        {"SetAoAo1", [](PlcPacket& p) { BuildSetAo(p, 0, 4.0f); }, 0x62, 9, "0000008040"},
        {"SetAiMode", [](PlcPacket& p) { BuildSetAiMode(p, 4, 3); }, 0x63, 6, "0403"},
        {"ReadCalibration", BuildReadCalibration, 0x64, 4, ""},
        {"WriteCalibrationRom", [](PlcPacket& p) { BuildWriteCalibration(p, true, SampleTable()); }, 0x65, 77,
         "01" + SampleTableHex()},
        {"WriteCalibrationApply", [](PlcPacket& p) { BuildWriteCalibration(p, false, SampleTable()); }, 0x65, 77,
         "00" + SampleTableHex()},
        {"SetTestMaskAi1", [](PlcPacket& p) { BuildSetTestMask(p, 1); }, 0x66, 5, "01"},
        {"SetTestMaskAi8", [](PlcPacket& p) { BuildSetTestMask(p, 8); }, 0x66, 5, "80"},
        {"SetTestMaskOutside", [](PlcPacket& p) { BuildSetTestMask(p, 9); }, 0x66, 5, "00"},
        {"SetTestMaskZero", [](PlcPacket& p) { BuildSetTestMask(p, 0); }, 0x66, 5, "00"},
        {"RigVoltageDirect", [](PlcPacket& p) { BuildSetRigMode(p, RigModeCode::VoltageDirect); }, 0x66, 5, "63"},
        {"RigVoltageInverse", [](PlcPacket& p) { BuildSetRigMode(p, RigModeCode::VoltageInverse); }, 0x66, 5, "62"},
        {"RigCurrent", [](PlcPacket& p) { BuildSetRigMode(p, RigModeCode::CurrentInputs); }, 0x66, 5, "07"},
        {"RigAo1", [](PlcPacket& p) { BuildSetRigMode(p, RigModeCode::Ao1Output); }, 0x66, 5, "1c"},
        {"RigAo2", [](PlcPacket& p) { BuildSetRigMode(p, RigModeCode::Ao2Output); }, 0x66, 5, "0c"},
    };
}

} // namespace

// Each request carries exactly its catalogue layout, even when built into a
// packet that held a longer one before.
TEST(TargetCommands, EveryBuilderWritesItsLayoutIntoAReusedPacket)
{
    for (const BuilderCase& c : BuilderCases()) {
        SCOPED_TRACE(c.name);
        PlcPacket p;
        // Dirties the whole buffer and claims 128 bytes, so a builder that fails to set the length
        // or to clear the tail is caught by the checks below.
        p.body.fill(0xEE);
        p.length = 128;
        c.build(p);
        EXPECT_EQ(p.body[0], c.code);
        EXPECT_EQ(p.length, c.length);
        EXPECT_LE(p.body[1], 254);
        EXPECT_LE(p.body[2], 254);
        EXPECT_TRUE(CheckByteValid(p.body.data()));
        // The payload starts behind the four head bytes. For a request of length 4, such as
        // ReadClock, this gives an empty array, which matches the empty hex text.
        const QByteArray payload(reinterpret_cast<const char*>(p.body.data()) + 4, p.length - 4);
        EXPECT_EQ(payload.toHex(), c.payloadHex);
        EXPECT_TRUE(std::all_of(p.body.begin() + p.length, p.body.end(), [](uint8_t b) { return b == 0; }))
            << "bytes past the length must be zero";
    }
}

TEST(TargetCommands, RandomHeadBytesVaryAndStayBelow255)
{
    std::set<int> r1, r2;
    PlcPacket p;
    // With 255 equally likely values, one given value is missed by all 4000 draws with a chance of
    // about 1.5 in ten million. Over both bytes and all values that is below one in ten thousand,
    // so the test does not fail by bad luck in practice.
    for (int i = 0; i < 4000; ++i) {
        BuildReadIo(p);
        ASSERT_LE(p.body[1], 254);
        ASSERT_LE(p.body[2], 254);
        ASSERT_TRUE(CheckByteValid(p.body.data()));
        r1.insert(p.body[1]);
        r2.insert(p.body[2]);
    }
    // 4000 draws from 255 values leave none out except by a broken generator.
    EXPECT_EQ(r1.size(), 255u);
    EXPECT_EQ(r2.size(), 255u);
}

TEST(TargetCommands, EnqueueHelpersQueueOnTheRightLink)
{
    // The expected text leaves out bytes 1 to 3 of the packet, since the random ones differ from
    // run to run and cannot be written down beforehand.
    struct Case {
        const char* name;
        std::function<void(SendQueues&)> enqueue;
        LinkId link;
        QByteArray expected; // code byte and payload, hex
    };
    const std::array<uint8_t, 6> mac{1, 2, 3, 4, 5, 6};
    // SetTestMask and SetRigMode share code 0x66 and differ in the link: the mask goes to Target,
    // the rig mode to Service. Sending one over the other's link would still produce a well-formed
    // packet, so the link has to be checked on its own.
    const std::vector<Case> cases = {
        {"ReadClock", EnqueueReadClock, LinkId::Target, "10"},
        {"SetClock", [](SendQueues& q) { EnqueueSetClock(q, QDate(2030, 2, 3), QTime(4, 5, 6)); }, LinkId::Target,
         "1103021e040506"},
        {"ReadIdentity", EnqueueReadIdentity, LinkId::Target, "20"},
        {"WriteIdentity", [&](SendQueues& q) { EnqueueWriteIdentity(q, 7, mac, false); }, LinkId::Target,
         "2107000000010203040506"
         "00"},
        {"TestDoDi", EnqueueTestDoDi, LinkId::Target, "30"},
        {"TestComPorts", EnqueueTestComPorts, LinkId::Target, "40"},
        {"TestSdCard", EnqueueTestSdCard, LinkId::Target, "41"},
        {"ReadIo", EnqueueReadIo, LinkId::Target, "55"},
        {"SetDo", [](SendQueues& q) { EnqueueSetDo(q, 2, true); }, LinkId::Target, "600201"},
        {"SetAllDo", [](SendQueues& q) { EnqueueSetAllDo(q, true); }, LinkId::Target, "6101"},
        {"SetAo", [](SendQueues& q) { EnqueueSetAo(q, 1, 4.0f); }, LinkId::Target, "620100008040"},
        {"SetAiMode", [](SendQueues& q) { EnqueueSetAiMode(q, 7, 2); }, LinkId::Target, "630702"},
        {"ReadCalibration", EnqueueReadCalibration, LinkId::Target, "64"},
        {"WriteCalibration", [](SendQueues& q) { EnqueueWriteCalibration(q, true, SampleTable()); }, LinkId::Target,
         "6501" + SampleTableHex()},
        {"SetTestMask", [](SendQueues& q) { EnqueueSetTestMask(q, 3); }, LinkId::Target, "6604"},
        {"SetRigMode", [](SendQueues& q) { EnqueueSetRigMode(q, RigModeCode::Ao2Output); }, LinkId::Service, "660c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row starts with empty queues, so the single packet counted below
        // can come from this row's call alone.
        LinkHarness h;
        c.enqueue(h.queues);
        const LinkId other = c.link == LinkId::Target ? LinkId::Service : LinkId::Target;
        EXPECT_EQ(h.QueueSize(other), 0u);
        const auto sent = h.TakeQueued(c.link);
        ASSERT_EQ(sent.size(), 1u);
        const QByteArray& p = sent[0];
        ASSERT_GE(p.size(), 4);
        // Joins the code byte with the payload. For SetTestMask with input 3 the mask is bit 2,
        // hence 66 followed by 04.
        EXPECT_EQ((p.left(1) + p.mid(4)).toHex(), c.expected);
        EXPECT_TRUE(CheckByteValid(reinterpret_cast<const uint8_t*>(p.constData())));
    }
}

TEST(TargetCommands, FirmwareVersionText)
{
    TargetIdentityData id;
    EXPECT_EQ(FormatFirmwareVersion(id), "0.0.0.0");
    id.FirmwareVersion = {1, 3, 0, 12};
    EXPECT_EQ(FormatFirmwareVersion(id), "1.3.0.12");
    // Version bytes are printed as unsigned numbers, so 255 and 254 must not come out as negative
    // values.
    EXPECT_EQ(FormatVersionBytes({255, 254, 100, 9}), "255.254.100.9");
}

// The layout of the ReadIo reply, each field at a distinct value.
TEST(TargetCommands, IoStatusDecodesEveryField)
{
    QByteArray payload;
    payload += QByteArray::fromHex("3412"); // DI bits, little-endian
    payload += QByteArray::fromHex("a5");   // DO bits
    // Each input takes 6 bytes: a float, a diagnostic and a mode. The payload is 2 + 1 + 8 * 6 + 4
    // + 4 = 59 bytes, or 63 with the head. Input 3 alone has a diagnostic, which exposes an offset
    // that slips between inputs.
    for (int k = 0; k < 8; ++k) {
        payload += QByteArray::fromHex(Float32Hex(1.5f + k));
        payload += char(k == 3 ? 7 : 0); // diagnostic
        payload += char(k % 4);          // mode
    }
    payload += QByteArray::fromHex(Float32Hex(4.25f));
    payload += QByteArray::fromHex(Float32Hex(19.75f));
    const QByteArray reply = Reply(0x55, payload.toHex().constData());
    // FromReply gets a bare pointer and no length, so the size must be confirmed before decoding
    // or it could read past the array.
    ASSERT_EQ(reply.size(), IoStatus::kReplyLength);
    const IoStatus s = IoStatus::FromReply(reinterpret_cast<const uint8_t*>(reply.constData()));
    EXPECT_EQ(s.DiBits, 0x1234);
    EXPECT_EQ(s.DoBits, 0xA5);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(s.Ai[k].Value, 1.5f + k);
        EXPECT_EQ(s.Ai[k].Diagnostic, k == 3 ? 7 : 0);
        EXPECT_EQ(s.Ai[k].Mode, k % 4);
    }
    EXPECT_FLOAT_EQ(s.Ao1, 4.25f);
    EXPECT_FLOAT_EQ(s.Ao2, 19.75f);
}

TEST(TargetCommands, CalibrationTableWireRoundTrip)
{
    uint8_t wire[CalibrationTable::kWireSize];
    SampleTable().ToWire(wire);
    // The bytes are compared before they are read back. A mistake made alike in ToWire and
    // FromWire would survive the round trip but not this comparison.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(wire), sizeof wire).toHex(), SampleTableHex());
    CalibrationTable back;
    back.FromWire(wire);
    EXPECT_EQ(back.CurrentCoef, SampleTable().CurrentCoef);
    EXPECT_EQ(back.VoltageCoef, SampleTable().VoltageCoef);
    EXPECT_EQ(back.Ao1Shift, 0.5f);
    EXPECT_EQ(back.Ao2Shift, -0.25f);
}
