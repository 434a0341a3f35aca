// Windows-1251 in both directions, over the whole code page.
#include "platform/cp1251.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

using platform::DecodeCp1251;
using platform::EncodeCp1251;

namespace {

QByteArray AllBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

TEST(Cp1251Codec, EveryByteDecodesToOneCharacterAndEncodesBack)
{
    const QByteArray bytes = AllBytes();
    const QString text = DecodeCp1251(bytes);
    ASSERT_EQ(text.size(), 256);
    EXPECT_EQ(EncodeCp1251(text).toHex(' '), bytes.toHex(' '));
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(EncodeCp1251(text.mid(b, 1)), bytes.mid(b, 1)) << std::hex << b;

    // Qt's own converter, where the Qt build has one, reads the code page the same way.
    QStringDecoder system("windows-1251");
    if (system.isValid()) {
        EXPECT_EQ(text, system.decode(bytes));
    }
}

TEST(Cp1251Codec, TheCodePageAsPublished)
{
    const std::pair<unsigned char, char16_t> rows[] = {
        {0x00, 0x0000}, {0x41, u'A'},   {0x7F, 0x007F}, {0x80, u'Ђ'}, {0x88, u'€'}, {0x98, 0x0098},
        {0x99, u'™'},   {0xA0, 0x00A0}, {0xA8, u'Ё'},   {0xB8, u'ё'}, {0xB9, u'№'}, {0xBF, u'ї'},
        {0xC0, u'А'},   {0xDF, u'Я'},   {0xE0, u'а'},   {0xFF, u'я'},
    };
    for (auto [byte, ch] : rows) {
        const QByteArray one(1, static_cast<char>(byte));
        EXPECT_EQ(DecodeCp1251(one), QString(QChar(ch))) << std::hex << int(byte);
        EXPECT_EQ(EncodeCp1251(QString(QChar(ch))), one) << std::hex << int(byte);
    }
}

TEST(Cp1251Codec, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // Latin-1 letters, a C1 control, a Greek letter, a check mark, a lone surrogate and a pair.
    const QString text = QStringLiteral("é\u0081Ω✓") + QChar(0xD800) + QString::fromUtf8("😀") + QStringLiteral("Я");
    EXPECT_EQ(EncodeCp1251(text), QByteArray("??????\xDF"));
    EXPECT_TRUE(DecodeCp1251(QByteArray()).isEmpty());
}

} // namespace
