/*
 * Checks the packets built by init_requests byte by byte: the head with its code and check byte,
 * the identity payload and the clock payload. Identity texts first go through IdentityFromFields,
 * whose result WriteIdentity packs. Expected payloads are lower-case hex, the form that toHex
 * gives.
 */
#include "initplc/init_requests.h"

#include "platform/convert.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

QByteArray Wire(const PlcPacket& p)
{
    return QByteArray(reinterpret_cast<const char*>(p.body.data()), p.length);
}

// Skips the 4-byte head; a packet that is all head, such as ReadClock, gives an empty result.
QByteArray Payload(const PlcPacket& p)
{
    return Wire(p).mid(4);
}

TEST(InitPlcRequests, HeadsCarryTheCodeAndAValidCheckByte)
{
    // Lengths include the head: 4 + 11 = 15 for the identity and 4 + 6 = 10 for the clock.
    const struct {
        PlcPacket packet;
        uint8_t code;
        int length;
    } cases[] = {
        {init_requests::ReadIdentity(), 0x20, 4},
        {init_requests::ReadClock(), 0x10, 4},
        {init_requests::WriteIdentity({}), 0x21, 15},
        {init_requests::SetClock(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9))), 0x11, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.packet.body[0], c.code);
        EXPECT_EQ(c.packet.length, c.length);
        EXPECT_TRUE(CheckByteValid(c.packet.body.data()));
        EXPECT_LT(c.packet.body[1], 255);
        EXPECT_LT(c.packet.body[2], 255);
        // Bytes past the length have to be zero, so that nothing stale sits in the fixed-size
        // body.
        for (int i = c.length; i < PlcPacket::kBodySize; ++i)
            ASSERT_EQ(c.packet.body[i], 0) << "byte " << i << " of code " << int(c.code);
    }
}

TEST(InitPlcRequests, IdentityFieldsToBytes)
{
    // 1234 is 0x04D2 and goes out low byte first as d2 04 00 00. The six MAC bytes follow in field
    // order, and the last byte is a5 with the reset or 00 without it.
    const struct {
        QString factory;
        std::array<QString, 6> mac;
        bool reset;
        QByteArray payload; // hex of the 11 payload bytes
    } cases[] = {
        {"1234", {"0", "26", "171", "255", "18", "52"}, false, "d2040000001aabff123400"},
        {"1234", {"0", "26", "171", "255", "18", "52"}, true, "d2040000001aabff1234a5"},
        // Values above their field: factory number as 32 bits, MAC bytes low 8 bits.
        {"123456", {"511", "256", "999", "0", "1", "2"}, false, "40e20100ff00e700010200"},
        {"-1", {"000", "0", "0", "0", "0", "0"}, false, "ffffffff00000000000000"},
        {" 0042 ",
         {"1", "2", "3", "4", "5", "6"},
         false,
         "2a000000010203040506"
         "00"},
    };
    for (const auto& c : cases) {
        const PlcPacket p = init_requests::WriteIdentity(IdentityFromFields(c.factory, c.mac, c.reset));
        EXPECT_EQ(Payload(p).toHex(), c.payload) << c.factory.toStdString();
    }
}

TEST(InitPlcRequests, FieldsThatDoNotConvertThrow)
{
    const std::array<QString, 6> goodMac{"0", "26", "171", "255", "18", "52"};
    for (const QString& factory :
         {QString(), QStringLiteral("12a"), QStringLiteral("99999999999"), QStringLiteral("1 2")})
        EXPECT_THROW(IdentityFromFields(factory, goodMac, false), platform::EConvertError) << factory.toStdString();
    // One empty MAC field is enough to refuse the whole identity, whichever of the six it is.
    for (int i = 0; i < 6; ++i) {
        std::array<QString, 6> mac = goodMac;
        mac[i] = QString();
        EXPECT_THROW(IdentityFromFields("1234", mac, false), platform::EConvertError) << "MAC " << i + 1;
    }
}

TEST(InitPlcRequests, ClockBytesAndTheYearByte)
{
    // The order is day, month, year, hour, minute, second. The year byte is (year + 48) mod 256:
    // 2026 gives 2074 mod 256 = 26, which is 1a, and 2000 gives 0.
    const struct {
        QDateTime when;
        QByteArray bytes;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)), "05031a0e0709"},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), "010100000000"},
        {QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59)), "1f0cff173b3b"},
        // Past 2255 the byte wraps; before 2000 it is (year + 48) mod 256 as well.
        {QDateTime(QDate(2256, 1, 1), QTime(0, 0, 0)), "010100000000"},
        {QDateTime(QDate(1999, 12, 31), QTime(12, 0, 0)), "1f0cff0c0000"},
    };
    for (const auto& c : cases) {
        const PlcPacket p = init_requests::SetClock(c.when);
        EXPECT_EQ(Payload(p).toHex(), c.bytes) << c.when.toString(Qt::ISODate).toStdString();
    }
}

} // namespace
