#pragma once
// The identity fields of the initialisation dialog as the values WriteIdentity sends.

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
