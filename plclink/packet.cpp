/*
 * Starts a command frame, ready for the caller's payload.
 */
#include "plclink/packet.h"

#include <QRandomGenerator>

void BuildCommand(PlcPacket& packet, uint8_t code)
{
    packet.body.fill(0);
    const auto r1 = static_cast<uint8_t>(QRandomGenerator::global()->bounded(255));
    const auto r2 = static_cast<uint8_t>(QRandomGenerator::global()->bounded(255));
    packet.body[0] = code;
    packet.body[1] = r1;
    packet.body[2] = r2;
    // Code 0x10 with r1 0x01 and r2 0x02 gives 0x13.
    packet.body[3] = static_cast<uint8_t>(r1 ^ code ^ r2);
    packet.length = 4;
}
