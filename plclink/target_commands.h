#pragma once
// Requests of both PLC links, one builder per command. Every packet the program
// sends is made here; the layouts are the PLC firmware's. Each Build* starts
// with BuildCommand (fresh random bytes, payload zeroed) and sets the length.
// The Enqueue* helpers build into a packet of their own and queue it on the
// link the command belongs to.

#include "plclink/packet.h"
#include "plclink/session_state.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <array>
#include <cstdint>

class SendQueues;

// Configurations of the test rig, the payload of SetTestMask on the service link.
// What each one switches is the service PLC's business.
enum class RigModeCode : uint8_t {
    CurrentInputs = 0x07,  // AI channels wired for current
    Ao2Output = 0x0C,      // before each AO2 point
    Ao1Output = 0x1C,      // before each AO1 point
    VoltageInverse = 0x62, // before each inverse voltage check
    VoltageDirect = 0x63,  // before each direct voltage check
};

// Request lengths (whole packet).
namespace RequestLength {
constexpr uint16_t CheckLink = 6;
constexpr uint16_t SetClock = 10;
constexpr uint16_t WriteIdentity = 15;
constexpr uint16_t SetDo = 6;
constexpr uint16_t SetAllDo = 5;
constexpr uint16_t SetAo = 9;
constexpr uint16_t SetAiMode = 6;
constexpr uint16_t WriteCalibration = 77;
constexpr uint16_t SetTestMask = 5;
} // namespace RequestLength

// The AI channel mask of the target's SetTestMask: 1 << (channel - 1) for 1..8, else 0.
uint8_t AiChannelMask(int channel);
// Year byte of SetClock: (year + 48) mod 256, i.e. year - 2000 for 2000..2255.
uint8_t ClockYearByte(int year);

// Both links.
void BuildCheckLink(PlcPacket& packet);

// Target link.
void BuildReadClock(PlcPacket& packet);
void BuildSetClock(PlcPacket& packet, const QDate& date, const QTime& time);
void BuildReadIdentity(PlcPacket& packet);
// resetTables sends ResetConfirmByte (the PLC resets its adjustment tables), else 0x00.
void BuildWriteIdentity(PlcPacket& packet, uint32_t factoryNumber, const std::array<uint8_t, 6>& mac, bool resetTables);
void BuildTestDoDi(PlcPacket& packet);
void BuildTestComPorts(PlcPacket& packet);
void BuildTestSdCard(PlcPacket& packet);
void BuildReadIo(PlcPacket& packet);
// index = DO number - 1.
void BuildSetDo(PlcPacket& packet, int index, bool on);
void BuildSetAllDo(PlcPacket& packet, bool on);
// index 0 = AO1, 1 = AO2; the value is not limited here, the PLC decides what it takes.
void BuildSetAo(PlcPacket& packet, int index, float mA);
// index = AI number - 1; mode = item of the panel's range list (0, 1 voltage; 2, 3 current).
void BuildSetAiMode(PlcPacket& packet, int index, int mode);
void BuildReadCalibration(PlcPacket& packet);
// storeInRom false: apply only; true: apply and keep in ROM.
void BuildWriteCalibration(PlcPacket& packet, bool storeInRom, const CalibrationTable& table);
// SetTestMask on the target: selects AI channel 1..8 for the test (mask 0 for any other).
void BuildSetTestMask(PlcPacket& packet, int aiChannel);

// Service link: SetTestMask with a rig configuration.
void BuildSetRigMode(PlcPacket& packet, RigModeCode mode);

// Build and queue in one call; target link unless the name says otherwise.
void EnqueueReadClock(SendQueues& queues);
void EnqueueSetClock(SendQueues& queues, const QDate& date, const QTime& time);
void EnqueueReadIdentity(SendQueues& queues);
void EnqueueWriteIdentity(SendQueues& queues, uint32_t factoryNumber, const std::array<uint8_t, 6>& mac,
                          bool resetTables);
void EnqueueTestDoDi(SendQueues& queues);
void EnqueueTestComPorts(SendQueues& queues);
void EnqueueTestSdCard(SendQueues& queues);
void EnqueueReadIo(SendQueues& queues);
void EnqueueSetDo(SendQueues& queues, int index, bool on);
void EnqueueSetAllDo(SendQueues& queues, bool on);
void EnqueueSetAo(SendQueues& queues, int index, float mA);
void EnqueueSetAiMode(SendQueues& queues, int index, int mode);
void EnqueueReadCalibration(SendQueues& queues);
void EnqueueWriteCalibration(SendQueues& queues, bool storeInRom, const CalibrationTable& table);
void EnqueueSetTestMask(SendQueues& queues, int aiChannel);
void EnqueueSetRigMode(SendQueues& queues, RigModeCode mode); // service link

// "a.b.c.d" in decimal.
QString FormatVersionBytes(const std::array<uint8_t, 4>& version);
// The target's firmware version as the main log and the initialisation dialog show it.
QString FormatFirmwareVersion(const TargetIdentityData& identity);
