/*
 * Turns each PLC command into a packet and, through the Enqueue helpers, puts it on the send queue
 * of its link. A builder fills the head first and then writes its payload from byte 4 on, with
 * multi-byte values going through the Put functions. Queue joins the two halves: it runs a builder
 * on a local packet and hands the result to SendQueues. Arguments are not checked for range,
 * except that the AI channel mask falls back to 0.
 */
#include "plclink/target_commands.h"

#include "plclink/send_queues.h"

#include <utility>

namespace {

// For commands with a payload. The length is set after BuildCommand so that it is the value that
// stands; commands without a payload call BuildCommand directly and keep the length it leaves.
void Head(PlcPacket& packet, uint8_t code, uint16_t length)
{
    BuildCommand(packet, code);
    packet.length = length;
}

// The builder runs at once, so later changes to the arguments do not reach the queued bytes. The
// packet ends with this call, so Enqueue must not hold on to a reference to it.
template <class Build, class... Args> void Queue(SendQueues& queues, LinkId link, Build build, Args&&... args)
{
    PlcPacket packet;
    build(packet, std::forward<Args>(args)...);
    queues.Enqueue(packet, link);
}

} // namespace

uint8_t AiChannelMask(int channel)
{
    // The range test comes before the shift because channel 0 would shift by -1, which is
    // undefined. Channel 3 gives 1 << 2 = 4.
    return channel >= 1 && channel <= 8 ? static_cast<uint8_t>(1u << (channel - 1)) : 0;
}

uint8_t ClockYearByte(int year)
{
    // The second "+ 256) % 256" keeps the result in 0..255 for negative sums, where % alone gives
    // a negative remainder. For 2024: 2072 % 256 = 24; 1999 wraps to 255.
    return static_cast<uint8_t>(((year + 48) % 256 + 256) % 256);
}

void BuildCheckLink(PlcPacket& packet)
{
    Head(packet, PlcCode::CheckLink, RequestLength::CheckLink);
    // The PLC's reply carries its answer in byte 4, which both dispatchers compare with
    // LinkCheckAnswer.
    packet.body[4] = LinkCheckChallenge[0];
    packet.body[5] = LinkCheckChallenge[1];
}

void BuildReadClock(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::ReadClock);
}

void BuildSetClock(PlcPacket& packet, const QDate& date, const QTime& time)
{
    Head(packet, PlcCode::SetClock, RequestLength::SetClock);
    // Day, month, year, hour, minute, second: the order in which the ReadClock reply is decoded
    // too. Date and time must be valid, since Qt returns -1 for the parts of an invalid QTime and
    // that would go out as 255.
    packet.body[4] = static_cast<uint8_t>(date.day());
    packet.body[5] = static_cast<uint8_t>(date.month());
    packet.body[6] = ClockYearByte(date.year());
    packet.body[7] = static_cast<uint8_t>(time.hour());
    packet.body[8] = static_cast<uint8_t>(time.minute());
    packet.body[9] = static_cast<uint8_t>(time.second());
}

void BuildReadIdentity(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::ReadIdentity);
}

void BuildWriteIdentity(PlcPacket& packet, uint32_t factoryNumber, const std::array<uint8_t, 6>& mac, bool resetTables)
{
    Head(packet, PlcCode::WriteIdentity, RequestLength::WriteIdentity);
    // Bytes 4..7 hold the number, 8..13 the MAC address and 14 the reset byte, which makes up the
    // length of 15.
    PutU32(&packet.body[4], factoryNumber);
    for (int i = 0; i < 6; ++i)
        packet.body[8 + i] = mac[i];
    packet.body[14] = resetTables ? ResetConfirmByte : 0x00;
}

void BuildTestDoDi(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::TestDoDi);
}

void BuildTestComPorts(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::TestComPorts);
}

void BuildTestSdCard(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::TestSdCard);
}

void BuildReadIo(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::ReadIo);
}

void BuildSetDo(PlcPacket& packet, int index, bool on)
{
    Head(packet, PlcCode::SetDo, RequestLength::SetDo);
    packet.body[4] = static_cast<uint8_t>(index);
    packet.body[5] = on ? 1 : 0;
}

void BuildSetAllDo(PlcPacket& packet, bool on)
{
    Head(packet, PlcCode::SetAllDo, RequestLength::SetAllDo);
    packet.body[4] = on ? 1 : 0;
}

void BuildSetAo(PlcPacket& packet, int index, float mA)
{
    Head(packet, PlcCode::SetAo, RequestLength::SetAo);
    packet.body[4] = static_cast<uint8_t>(index);
    // The float takes bytes 5..8, right after the index, for a length of 9.
    PutF32(&packet.body[5], mA);
}

void BuildSetAiMode(PlcPacket& packet, int index, int mode)
{
    Head(packet, PlcCode::SetAiMode, RequestLength::SetAiMode);
    packet.body[4] = static_cast<uint8_t>(index);
    packet.body[5] = static_cast<uint8_t>(mode);
}

void BuildReadCalibration(PlcPacket& packet)
{
    BuildCommand(packet, PlcCode::ReadCalibration);
}

void BuildWriteCalibration(PlcPacket& packet, bool storeInRom, const CalibrationTable& table)
{
    Head(packet, PlcCode::WriteCalibration, RequestLength::WriteCalibration);
    packet.body[4] = storeInRom ? 1 : 0;
    // The store flag at byte 4 pushes the table to 5..76, so the length is 5 + 72 = 77. In the
    // ReadCalibration reply the table starts one byte earlier.
    table.ToWire(&packet.body[5]);
}

void BuildSetTestMask(PlcPacket& packet, int aiChannel)
{
    Head(packet, PlcCode::SetTestMask, RequestLength::SetTestMask);
    packet.body[4] = AiChannelMask(aiChannel);
}

// Shares its code and length with BuildSetTestMask; only the link it is queued on tells a rig mode
// from a channel mask, so this packet must go to the service link.
void BuildSetRigMode(PlcPacket& packet, RigModeCode mode)
{
    Head(packet, PlcCode::SetTestMask, RequestLength::SetTestMask);
    packet.body[4] = static_cast<uint8_t>(mode);
}

void EnqueueReadClock(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildReadClock);
}

void EnqueueSetClock(SendQueues& queues, const QDate& date, const QTime& time)
{
    Queue(queues, LinkId::Target, BuildSetClock, date, time);
}

void EnqueueReadIdentity(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildReadIdentity);
}

void EnqueueWriteIdentity(SendQueues& queues, uint32_t factoryNumber, const std::array<uint8_t, 6>& mac,
                          bool resetTables)
{
    Queue(queues, LinkId::Target, BuildWriteIdentity, factoryNumber, mac, resetTables);
}

void EnqueueTestDoDi(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildTestDoDi);
}

void EnqueueTestComPorts(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildTestComPorts);
}

void EnqueueTestSdCard(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildTestSdCard);
}

void EnqueueReadIo(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildReadIo);
}

void EnqueueSetDo(SendQueues& queues, int index, bool on)
{
    Queue(queues, LinkId::Target, BuildSetDo, index, on);
}

void EnqueueSetAllDo(SendQueues& queues, bool on)
{
    Queue(queues, LinkId::Target, BuildSetAllDo, on);
}

void EnqueueSetAo(SendQueues& queues, int index, float mA)
{
    Queue(queues, LinkId::Target, BuildSetAo, index, mA);
}

void EnqueueSetAiMode(SendQueues& queues, int index, int mode)
{
    Queue(queues, LinkId::Target, BuildSetAiMode, index, mode);
}

void EnqueueReadCalibration(SendQueues& queues)
{
    Queue(queues, LinkId::Target, BuildReadCalibration);
}

// TableWritePurpose is not touched here. A caller that wants the reply treated as a reset or as
// the adjusted table has to set it in SessionState before the reply arrives.
void EnqueueWriteCalibration(SendQueues& queues, bool storeInRom, const CalibrationTable& table)
{
    Queue(queues, LinkId::Target, BuildWriteCalibration, storeInRom, table);
}

void EnqueueSetTestMask(SendQueues& queues, int aiChannel)
{
    Queue(queues, LinkId::Target, BuildSetTestMask, aiChannel);
}

void EnqueueSetRigMode(SendQueues& queues, RigModeCode mode)
{
    // The one helper here that queues on the service link.
    Queue(queues, LinkId::Service, BuildSetRigMode, mode);
}

QString FormatVersionBytes(const std::array<uint8_t, 4>& version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(int(version[0]))
        .arg(int(version[1]))
        .arg(int(version[2]))
        .arg(int(version[3]));
}

QString FormatFirmwareVersion(const TargetIdentityData& identity)
{
    return FormatVersionBytes(identity.FirmwareVersion);
}
