/*
 * Checks how a MAC text becomes six integers. Split cuts a text at blanks and at a given delimiter
 * while respecting quotes; ParseMacText wants at least six parts, all of them hex, and gives the
 * first six or nothing; IsMacText has to agree with it. Tables cover accepted and refused forms,
 * and a last test tries odd and huge texts under a limit on processor time.
 */
#include "initplc/mac_text.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using Mac = std::array<int, 6>;

struct MacCase {
    const char* name;
    QString text;
    std::optional<Mac> expected; // nothing: refused
};

// Parts are kept as full integers, so 1FF gives 511 and is not cut to a byte. Parts after the
// sixth are dropped but still have to be hex, which is why a trailing colon, giving an empty
// seventh part, refuses the text.
const MacCase kMacCases[] = {
    {"colons", QStringLiteral("00:1A:AB:FF:12:34"), Mac{0, 26, 171, 255, 18, 52}},
    {"lower case", QStringLiteral("00:1a:ab:ff:12:34"), Mac{0, 26, 171, 255, 18, 52}},
    {"dashes are one part", QStringLiteral("00-1A-AB-FF-12-34"), std::nullopt},
    {"five parts", QStringLiteral("00:1A:AB:FF:12"), std::nullopt},
    {"above a byte", QStringLiteral("1FF:0:0:0:0:0"), Mac{511, 0, 0, 0, 0, 0}},
    {"largest integer", QStringLiteral("7FFFFFFF:0:0:0:0:0"), Mac{0x7FFFFFFF, 0, 0, 0, 0, 0}},
    {"beyond integer range", QStringLiteral("80000000:0:0:0:0:0"), std::nullopt},
    {"extra parts ignored", QStringLiteral("01:02:03:04:05:06:07:08"), Mac{1, 2, 3, 4, 5, 6}},
    {"a bad extra part", QStringLiteral("01:02:03:04:05:06:zz"), std::nullopt},
    {"empty", QString(), std::nullopt},
    {"blanks separate", QStringLiteral("00 1A AB FF 12 34"), Mac{0, 26, 171, 255, 18, 52}},
    {"blanks around", QStringLiteral("  00 : 1A :AB:\tFF:12:34\r\n"), Mac{0, 26, 171, 255, 18, 52}},
    {"quoted parts", QStringLiteral("\"00\":\"1A\":AB:FF:12:34"), Mac{0, 26, 171, 255, 18, 52}},
    {"quotes group colons", QStringLiteral("\"00:1A\":AB:FF:12:34:56"), std::nullopt},
    {"quoted blank", QStringLiteral("\" 0\":1A:AB:FF:12:34"), std::nullopt},
    {"unterminated quote", QStringLiteral("00:1A:AB:FF:12:\"34"), Mac{0, 26, 171, 255, 18, 52}},
    {"empty part", QStringLiteral("00::1A:AB:FF:12:34"), std::nullopt},
    {"trailing colon", QStringLiteral("00:1A:AB:FF:12:34:"), std::nullopt},
    {"leading colon", QStringLiteral(":00:1A:AB:FF:12:34"), std::nullopt},
    {"sign", QStringLiteral("-1:0:0:0:0:0"), std::nullopt},
    {"C prefix", QStringLiteral("0x1A:0:0:0:0:0"), std::nullopt},
    {"Pascal prefix", QStringLiteral("$1A:0:0:0:0:0"), std::nullopt},
    {"Cyrillic", QStringLiteral("АБ:0:0:0:0:0"), std::nullopt},
    {"ends at NUL", QStringLiteral("00:1A:AB:FF:12:34") + QChar(u'\0') + QStringLiteral("zz"),
     Mac{0, 26, 171, 255, 18, 52}},
    {"NUL inside", QStringLiteral("00:1A") + QChar(u'\0') + QStringLiteral(":AB:FF:12:34"), std::nullopt},
};

TEST(InitPlcMacText, AcceptsOnlySixOrMoreHexParts)
{
    for (const MacCase& c : kMacCases) {
        EXPECT_EQ(mac_text::ParseMacText(c.text), c.expected) << c.name;
        EXPECT_EQ(mac_text::IsMacText(c.text), c.expected.has_value()) << c.name;
    }
}

TEST(InitPlcMacText, SplitFollowsTheDelimitedTextRules)
{
    // A doubled quote inside quotes stands for one quote. A closing quote ends its part even with
    // no delimiter behind it, so "ab"cd gives ab and cd.
    const struct {
        QString text;
        QStringList parts;
    } cases[] = {
        {QStringLiteral("a b:c"), {"a", "b", "c"}},
        {QStringLiteral("a : b"), {"a", "b"}},
        {QStringLiteral("\"a\"\"b\":c"), {"a\"b", "c"}},
        {QStringLiteral("\"ab\"cd"), {"ab", "cd"}},
        {QStringLiteral("a:"), {"a", ""}},
        {QStringLiteral(":a"), {"", "a"}},
        {QStringLiteral("\"abc"), {"abc"}},
        {QStringLiteral("   "), {}},
        {QString(), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mac_text::Split(c.text, u':'), c.parts) << c.text.toStdString();
}

// Whole milliseconds of processor time: 2 s and 345678901 ns give 2345.
qint64 ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(InitPlcMacText, AnyTextIsJudgedWithoutFailing)
{
    // Every 16-bit code unit, control characters and lone surrogates included.
    QString all;
    for (int u = 0; u < 0x10000; ++u)
        all += QChar(static_cast<char16_t>(u));
    // The NUL at the front ends the text at once, so this call judges an empty text; the next one
    // reaches the other code units.
    EXPECT_FALSE(mac_text::IsMacText(all));
    EXPECT_FALSE(mac_text::IsMacText(all.mid(1))); // without the leading NUL

    QString raw;
    // Counting down puts NUL last, where it cannot hide the other characters.
    for (int b = 255; b >= 0; --b)
        raw += QChar(static_cast<char16_t>(b));
    EXPECT_FALSE(mac_text::IsMacText(raw));

    // Huge texts: an endless hex digit run fails at once, a long valid list is
    // accepted, an unterminated quote runs to the end. Judged by the processor
    // time this thread spent, which a loaded machine does not stretch the way it
    // stretches the wall clock.
    const qint64 cpuStart = ThreadCpuMs();
    EXPECT_FALSE(mac_text::IsMacText(QString(8 * 1024 * 1024, u'F')));
    // 2^20 zeros and a final 1 make 1048577 parts, of which the first six are returned and the
    // rest are still checked.
    QString many = QStringLiteral("0:").repeated(1 << 20) + QStringLiteral("1");
    EXPECT_EQ(mac_text::ParseMacText(many), (Mac{0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(mac_text::IsMacText(QStringLiteral("\"") + QString(4 * 1024 * 1024, u':')));
    // Every part of this text is empty, and one empty part already refuses it.
    EXPECT_FALSE(mac_text::IsMacText(QString(4 * 1024 * 1024, u':')));
    EXPECT_LT(ThreadCpuMs() - cpuStart, 20000);
}

} // namespace
