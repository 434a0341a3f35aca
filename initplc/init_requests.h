#pragma once
// The requests of the initialisation dialog, built with the packet head and
// queued by the dialog. Kept in one place so that they can move to the
// target command set unchanged.

#include "plclink/packet.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>

struct IdentityValues {
    uint32_t FactoryNumber = 0;
    std::array<uint8_t, 6> Mac{};
    bool ResetTables = false; // sent as ResetConfirmByte, else 0x00
};

// The fields as typed: each converts as an integer or throws EConvertError, so
// that nothing is sent for a field that does not convert. The factory number is
// taken as unsigned 32-bit, a MAC field keeps its low 8 bits.
IdentityValues IdentityFromFields(const QString& factoryNumber, const std::array<QString, 6>& mac, bool reset);

// Day, month, year byte, hour, minute, second. The year byte is (year + 48)
// mod 256, which is year - 2000 for 2000..2255.
std::array<uint8_t, 6> ClockBytes(const QDateTime& local);

namespace init_requests {
PlcPacket ReadIdentity();
PlcPacket WriteIdentity(const IdentityValues& values);
PlcPacket ReadClock();
PlcPacket SetClock(const QDateTime& local);
} // namespace init_requests
