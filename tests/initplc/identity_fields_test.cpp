/*
 * Checks how the text fields of the dialog become the values sent to the PLC: one factory number
 * text and six MAC byte texts turn into a 32-bit number, six bytes and a reset flag. The first
 * test walks a table of accepted texts with their values, the second feeds texts that must raise
 * EConvertError.
 */
#include "initplc/identity_fields.h"

#include "platform/convert.h"

#include <gtest/gtest.h>

namespace {

TEST(InitPlcIdentityFields, ConvertAsTheyAreSent)
{
    using Mac = std::array<uint8_t, 6>;
    const struct {
        QString factory;
        std::array<QString, 6> mac;
        uint32_t number;
        Mac bytes;
    } cases[] = {
        {"1234", {"0", "26", "171", "255", "18", "52"}, 1234, {0x00, 0x1A, 0xAB, 0xFF, 0x12, 0x34}},
        // Values above their field: the factory number as 32 bits, MAC bytes low 8 bits.
        {"123456", {"511", "256", "999", "0", "1", "2"}, 123456, {0xFF, 0x00, 0xE7, 0x00, 0x01, 0x02}},
        // Factory numbers are unsigned: all 32 bits, never a negative text.
        {"3000000000", {"000", "0", "0", "0", "0", "0"}, 3000000000u, {}},
        {"4294967295", {"0", "0", "0", "0", "0", "0"}, 0xFFFFFFFFu, {}},
        {" 0042 ", {"1", "2", "3", "4", "5", "6"}, 42, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        // The flag has to pass through unchanged and leave number and bytes alone, so each row
        // runs with both settings.
        for (const bool reset : {false, true}) {
            const IdentityValues v = IdentityFromFields(c.factory, c.mac, reset);
            EXPECT_EQ(v.FactoryNumber, c.number) << c.factory.toStdString();
            EXPECT_EQ(v.Mac, c.bytes) << c.factory.toStdString();
            EXPECT_EQ(v.ResetTables, reset);
        }
    }
}

TEST(InitPlcIdentityFields, FieldsThatDoNotConvertThrow)
{
    // Good on its own, so in every call below one field alone can cause the exception.
    const std::array<QString, 6> goodMac{"0", "26", "171", "255", "18", "52"};
    for (const QString& factory :
         {QString(), QStringLiteral("12a"), QStringLiteral("99999999999"), QStringLiteral("1 2"), QStringLiteral("-1"),
          QStringLiteral("4294967296"), QStringLiteral("+5")})
        EXPECT_THROW(IdentityFromFields(factory, goodMac, false), platform::EConvertError) << factory.toStdString();
    // Empties one MAC field at a time; an empty text does not count as zero.
    for (int i = 0; i < 6; ++i) {
        std::array<QString, 6> mac = goodMac;
        mac[i] = QString();
        EXPECT_THROW(IdentityFromFields("1234", mac, false), platform::EConvertError) << "MAC " << i + 1;
    }
}

} // namespace
