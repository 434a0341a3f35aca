// The texts the event log is made of, under the locale the test runs in.
#include "platform/formats.h"

#include <QLocale>
#include <cmath>
#include <gtest/gtest.h>

namespace {

bool Russian()
{
    // QLocale's name leaves out the encoding, so ru_RU.UTF-8 in the environment still compares
    // equal to ru_RU here.
    return QLocale::system().name() == QLatin1String("ru_RU");
}

TEST(Formats, TimeOfDayHasSecondsAndNoZone)
{
    EXPECT_EQ(platform::TimeText(QTime(14, 5, 9)), "14:05:09");
    EXPECT_EQ(platform::TimeText(QTime(0, 0, 0)), "00:00:00");
}

TEST(Formats, FloatUsesTheSystemSeparator)
{
    // Guards against a run that asked for ru_RU but fell back to C.
    if (qgetenv("LC_ALL").startsWith("ru_RU")) {
        ASSERT_TRUE(Russian()) << "the ru_RU.UTF-8 locale is not installed";
    }
    // The separator is asked of the running locale, so one set of checks serves both kinds of run:
    // 0.5 must give 0,50000 under ru_RU and 0.50000 under any other name.
    const QString sep = Russian() ? QStringLiteral(",") : QStringLiteral(".");
    EXPECT_EQ(platform::FormatFloat(0.5), "0" + sep + "50000");
    EXPECT_EQ(platform::FormatFloat(-2.5), "-2" + sep + "50000");
    EXPECT_EQ(platform::FormatFloat(12345.678), "12345" + sep + "67800") << "no group separator";
}

TEST(Formats, NotANumberAndInfinitiesPrintAsTheNumberPatternWritesThem)
{
    EXPECT_EQ(platform::FormatFloat(std::nan("")), "NAN");
    // A NaN loses its sign, while the infinities below keep theirs.
    EXPECT_EQ(platform::FormatFloat(-std::nan("")), "NAN");
    EXPECT_EQ(platform::FormatFloat(HUGE_VAL), "INF");
    EXPECT_EQ(platform::FormatFloat(-HUGE_VAL), "-INF");
}

} // namespace

#include "platform/byte_trace.h"

namespace {

TEST(ByteTrace, OneLinePerTransfer)
{
    const uint8_t sent[] = {0x20, 0x5a, 0x11, 0x6b};
    const uint8_t got[] = {0xfa};
    using D = platform::ByteTrace::Direction;
    // The time arrives as ready text, so the expected line is fixed. Sent bytes are marked > and
    // received ones <, in two-digit lower-case hex with no space at the end.
    EXPECT_EQ(platform::ByteTrace::Line("14:05:09.123", "target", D::Sent, sent, 4),
              "14:05:09.123 target > 20 5a 11 6b");
    EXPECT_EQ(platform::ByteTrace::Line("14:05:09.124", "service", D::Received, got, 1), "14:05:09.124 service < fa");
}

} // namespace
