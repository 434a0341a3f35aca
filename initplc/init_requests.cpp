/*
 * Builds the packets for the dialog's four requests and leaves queuing to the caller. BuildCommand
 * comes first in each; the two writing requests then place their data from body[4] on and set the
 * length to match.
 */
#include "initplc/init_requests.h"

#include "platform/convert.h"

IdentityValues IdentityFromFields(const QString& factoryNumber, const std::array<QString, 6>& mac, bool reset)
{
    IdentityValues v;
    v.FactoryNumber = static_cast<uint32_t>(platform::StrToInt(factoryNumber));
    for (int i = 0; i < 6; ++i)
        v.Mac[i] = static_cast<uint8_t>(platform::StrToInt(mac[i]) & 0xFF);
    v.ResetTables = reset;
    return v;
}

std::array<uint8_t, 6> ClockBytes(const QDateTime& local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    // 2000 + 48 is 2048, a multiple of 256, so the remainder counts years from 2000: 2024 gives
    // 2072 % 256 = 24.
    return {
        static_cast<uint8_t>(d.day()),  static_cast<uint8_t>(d.month()),  static_cast<uint8_t>((d.year() + 48) % 256),
        static_cast<uint8_t>(t.hour()), static_cast<uint8_t>(t.minute()), static_cast<uint8_t>(t.second())};
}

namespace init_requests {

PlcPacket ReadIdentity()
{
    PlcPacket p;
    BuildCommand(p, PlcCode::ReadIdentity);
    return p;
}

PlcPacket WriteIdentity(const IdentityValues& values)
{
    PlcPacket p;
    BuildCommand(p, PlcCode::WriteIdentity);
    PutU32(&p.body[4], values.FactoryNumber);
    for (int i = 0; i < 6; ++i)
        p.body[8 + i] = values.Mac[i];
    p.body[14] = values.ResetTables ? ResetConfirmByte : 0x00;
    // The number fills body[4] to [7], the MAC [8] to [13] and the reset byte [14], hence 15.
    p.length = 15;
    return p;
}

PlcPacket ReadClock()
{
    PlcPacket p;
    BuildCommand(p, PlcCode::ReadClock);
    return p;
}

PlcPacket SetClock(const QDateTime& local)
{
    PlcPacket p;
    BuildCommand(p, PlcCode::SetClock);
    const auto bytes = ClockBytes(local);
    for (int i = 0; i < 6; ++i)
        p.body[4 + i] = bytes[i];
    p.length = 10;
    return p;
}

} // namespace init_requests
