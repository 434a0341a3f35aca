/*
 * Converts the factory number first and then the MAC texts in order, so the first bad one throws
 * before anything is returned.
 */
#include "initplc/identity_fields.h"

#include "platform/convert.h"

IdentityValues IdentityFromFields(const QString& factoryNumber, const std::array<QString, 6>& mac, bool reset)
{
    IdentityValues v;
    v.FactoryNumber = platform::StrToUInt32(factoryNumber);
    for (int i = 0; i < 6; ++i)
        v.Mac[i] = static_cast<uint8_t>(platform::StrToInt(mac[i]) & 0xFF);
    v.ResetTables = reset;
    return v;
}
