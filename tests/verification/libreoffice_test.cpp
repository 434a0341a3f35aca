// The real judge of the written workbook: LibreOffice Calc opens it headless,
// computes the template's formulas from the readings and exports the result.

#include "support/csv_text.h"
#include "support/libreoffice.h"
#include "verification/workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using csvtext::Cell;

// This day appears in the file names and in the date cells as 20.12.2026, and the tests below
// spell that text out, so change them together.
const QDate kDay(2026, 12, 20);
const QLocale kRussian(QLocale::Russian, QLocale::Russia);
const QString kFit = QStringLiteral("Годен");
const QString kUnfit = QStringLiteral("Негоден");

// Permitted absolute error per range, in the unit of that range and in the same order as the rows
// of kPoints: the top of range 0 may read up to 20.016, that of range 2 up to 5.003.
const double kLimits[4] = {0.016, 0.015, 0.003, 0.003};
const double kPoints[4][5] = {{4, 8, 12, 16, 20}, {0, 5, 10, 15, 20}, {0, 1.25, 2.5, 3.75, 5}, {-5, -2.5, 0, 2.5, 5}};
// Within the permitted error, both signs, as fractions of it.
const double kInside[4] = {0.5, -0.3, 0.1, -0.6};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the PLC delivers: a float32 widened to double.
double Float32(double v)
{
    return static_cast<double>(static_cast<float>(v));
}

using PointKey = std::tuple<int, int, int>; // range 0..3, channel 1..8, point 1..5

// Replaces the default value of one reading. The range counts from 0, the other three indices from
// 1.
struct Reading {
    int range, channel, point, reading;
    double value;
};
struct AoMean {
    // The nominal current is 4 * (pointIndex - 1) mA, so index 2 stands for 4 mA and index 6 for
    // 20 mA.
    int output, pointIndex; // the run's advanced point index, 2..6
    double value;
};

// The defaults describe a complete run with every value inside its limit, so a case states only
// where it departs from that. The conclusion has no default and must be set.
struct Case {
    const char* what = "";
    uint32_t factoryNumber = 0; // one file name per case in the shared output folder
    std::vector<Reading> readings;
    std::vector<AoMean> aoMeans;
    // A complete run has 4 ranges * 8 channels * 5 points * 4 readings = 640.
    int aiTaken = 640;                      // readings taken in the run's order; a stop leaves the rest out
    int aoTaken = 10;                       // AO1 points, then AO2
    std::map<PointKey, QString> aiVerdicts; // the points that are not "Годен" (when complete)
    QString ao1 = kFit, ao2 = kFit;
    QString conclusion;
};

// Puts readings 1 and 2 of each point on the upper and the lower limit; readings 3 and 4 keep
// their default values inside. As float32, 20.016 lies slightly above the limit, so the verdict
// has to tolerate that rounding for channels 5 to 8 to pass.
std::vector<Reading> EveryPointOnTheLimit()
{
    // Channels 1-4 with decimal readings, 5-8 as float32 delivers them
    // (20.016 mA is 20.0160007, 5.003 V is 5.0029998, -4.997 V is -4.9970002).
    std::vector<Reading> r;
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                const double x = kPoints[range][i - 1];
                for (int j = 1; j <= 2; ++j) {
                    const double v = x + (j == 1 ? kLimits[range] : -kLimits[range]);
                    r.push_back({range, c, i, j, c <= 4 ? v : Float32(v)});
                }
            }
    return r;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    // Returns a reference into the vector, which the next call may invalidate by reallocating.
    // Finish one case before adding the next.
    auto add = [&cases](const char* what, uint32_t factoryNumber) -> Case& {
        cases.push_back(Case{});
        cases.back().what = what;
        cases.back().factoryNumber = factoryNumber;
        return cases.back();
    };

    add("all inside", 101).conclusion = kFit;

    Case& aiOutside = add("one AI point just outside", 102);
    // Off by 0.0161 where 0.016 is allowed at 8, and by 0.0031 where 0.003 is allowed at 5. One
    // reading of the four is enough to fail its point and the whole protocol.
    aiOutside.readings = {{0, 3, 2, 3, 8.0161}, {3, 8, 5, 4, 5.0031}};
    aiOutside.aiVerdicts = {{{0, 3, 2}, kUnfit}, {{3, 8, 5}, kUnfit}};
    aiOutside.conclusion = kUnfit;

    Case& aoOutside = add("one AO point just outside", 103);
    // Point index 4 is 12 mA, so this mean is off by 0.0161. Only the first output loses its
    // verdict; the second keeps its own.
    aoOutside.aoMeans = {{1, 4, 12.0161}};
    aoOutside.ao1 = kUnfit;
    aoOutside.conclusion = kUnfit;

    Case& onLimit = add("every point exactly on the limit", 104);
    onLimit.readings = EveryPointOnTheLimit();
    for (int p = 2; p <= 6; ++p) {
        onLimit.aoMeans.push_back({1, p, Float32(4.0 * (p - 1) + 0.016)});
        onLimit.aoMeans.push_back({2, p, 4.0 * (p - 1) - 0.016});
    }
    onLimit.conclusion = kFit;

    // Stopped in the 0..5 V range halfway through AI3's second point: the
    // points with all four readings are judged, the rest have no verdict.
    Case& stoppedAi = add("stopped in the AI phase", 105);
    // Two full ranges (320), two channels (40), one point (4) and two readings make 366. The
    // outputs keep their verdicts because they come before the inputs in a run.
    stoppedAi.aiTaken = 2 * 160 + 2 * 20 + 4 + 2;
    // Nothing that was read is outside its limits; an incomplete protocol is unfit all the same.
    stoppedAi.conclusion = kUnfit;

    // Stopped after AO2's second point: the zero points of the AI blocks read
    // their empty cells as 0 unless a missing reading is told apart.
    Case& stoppedAo = add("stopped in the AO phase", 106);
    stoppedAo.aiTaken = 0;
    // All five points of the first output and two of the second, so only the first gets a verdict.
    stoppedAo.aoTaken = 7;
    stoppedAo.ao2 = QString();
    stoppedAo.conclusion = kUnfit;

    Case& notANumber = add("a reading that is not a number", 107);
    // This reading counts as taken, so its point must be judged unfit and not left without a
    // verdict as an incomplete one would be.
    notANumber.readings = {{1, 2, 1, 2, kNaN}};
    notANumber.aoMeans = {{2, 3, kNaN}};
    notANumber.aiVerdicts = {{{1, 2, 1}, kUnfit}};
    notANumber.ao2 = kUnfit;
    notANumber.conclusion = kUnfit;
    return cases;
}

// The run's order of AI readings: range, channel, point, reading.
int RunIndex(int range, int channel, int point, int reading)
{
    // Counts from 0: the last reading (3, 8, 5, 4) gives 480 + 140 + 16 + 3 = 639. A reading was
    // taken if its index is below aiTaken.
    return range * 160 + (channel - 1) * 20 + (point - 1) * 4 + (reading - 1);
}

QString WriteCase(const Case& k, const QString& home)
{
    VerificationWorkbook wb(home);
    // The fatal assertions of GoogleTest need a function returning void, so this one can only
    // record a failure and go on.
    EXPECT_EQ(wb.StartWorkbook(k.factoryNumber, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    std::map<std::tuple<int, int, int, int>, double> special;
    for (const Reading& r : k.readings)
        special[{r.range, r.channel, r.point, r.reading}] = r.value;
    std::map<std::pair<int, int>, double> aoSpecial;
    for (const AoMean& m : k.aoMeans)
        aoSpecial[{m.output, m.pointIndex}] = m.value;

    int ao = 0;
    for (int n = 1; n <= 2; ++n)
        for (int p = 2; p <= 6; ++p) {
            // The counter also advances for the points left out, so the first aoTaken points are
            // written and the cells of the rest stay untouched.
            if (ao++ >= k.aoTaken)
                continue;
            auto s = aoSpecial.find({n, p});
            const double nominal = 4.0 * (p - 1);
            // The default deviations of 0.005 and -0.01 mA both lie within 0.016.
            wb.WriteAoResult(n, p, s != aoSpecial.end() ? s->second : nominal + (n == 1 ? 0.005 : -0.01));
        }
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 4; ++j) {
                    if (RunIndex(r, c, i, j) >= k.aiTaken)
                        continue;
                    auto s = special.find({r, c, i, j});
                    const double v = s != special.end() ? s->second : kPoints[r][i - 1] + kInside[j - 1] * kLimits[r];
                    wb.WriteAiReading(VerificationWorkbook::AiRow(r, c, i, j), v);
                }
    EXPECT_TRUE(wb.CloseWorkbook()) << k.what;
    return wb.WorkbookPath();
}

// Converts the files with soffice into out (filter as --convert-to takes it); the log on failure.
QString Convert(const QStringList& files, const QString& filter, const QString& out)
{
    const testsupport::LibreOfficeRun run = testsupport::ConvertWithLibreOffice(files, filter, out);
    return run.ok ? QString() : run.log;
}

class WorkbookInLibreOfficeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testsupport::Soffice().isEmpty())
            GTEST_SKIP() << "LibreOffice (soffice) is not installed";
        ASSERT_TRUE(root.isValid() && out.isValid());
    }
    QTemporaryDir root, out;
};

TEST_F(WorkbookInLibreOfficeTest, VerdictsAndConclusionFollowTheWrittenReadings)
{
    const std::vector<Case> cases = Cases();
    QStringList files;
    for (const Case& k : cases) {
        // Each case gets a home directory of its own, while the converted files share one folder
        // and are told apart by the factory number in their names.
        const QString home = root.filePath(QString::number(k.factoryNumber));
        ASSERT_TRUE(QDir().mkpath(home));
        files << WriteCase(k, home);
    }
    // One soffice run converts all the workbooks, which saves starting the program once per case.
    const QString failure = Convert(files, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), out.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QFile csvFile(QDir(out.path()).filePath(QStringLiteral("TROM-100 №%1 20.12.2026.csv").arg(k.factoryNumber)));
        ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
        const auto csv = csvtext::Parse(QString::fromUtf8(csvFile.readAll()));

        // Cell takes the row and then the column, both counted from 1: column 7 is G and column 8
        // is H.
        EXPECT_EQ(Cell(csv, 10, 3), QString::number(k.factoryNumber));
        EXPECT_EQ(Cell(csv, 710, 7), QStringLiteral("20.12.2026"));
        EXPECT_EQ(Cell(csv, 711, 7), QStringLiteral("20.12.2026"));
        EXPECT_EQ(Cell(csv, 709, 2), k.conclusion) << "the conclusion";
        for (int r = 0; r < 4; ++r)
            for (int c = 1; c <= 8; ++c)
                for (int i = 1; i <= 5; ++i) {
                    const int top = VerificationWorkbook::AiRow(r, c, i, 1);
                    // Readings are taken in order, so a point is complete exactly when its fourth
                    // reading was taken.
                    const bool complete = RunIndex(r, c, i, 4) < k.aiTaken;
                    auto v = k.aiVerdicts.find({r, c, i});
                    const QString expected = !complete ? QString() : v == k.aiVerdicts.end() ? kFit : v->second;
                    // The verdict stands once per point, in the row of its first reading; the
                    // other three readings follow in the next rows.
                    EXPECT_EQ(Cell(csv, top, 10), expected) << "range " << r << ", AI" << c << ", point " << i;
                    if (complete)
                        continue;
                    // A reading not taken shows no deviation and the point no largest one.
                    for (int j = 1; j <= 4; ++j) {
                        if (RunIndex(r, c, i, j) >= k.aiTaken) {
                            EXPECT_EQ(Cell(csv, top + j - 1, 7), QString()) << "G" << top + j - 1;
                        }
                    }
                    EXPECT_EQ(Cell(csv, top, 8), QString()) << "H" << top;
                }
        EXPECT_EQ(Cell(csv, 698, 10), k.ao1) << "AO1";
        EXPECT_EQ(Cell(csv, 703, 10), k.ao2) << "AO2";
        // The outputs occupy rows 698 to 707, one per point. With 7 points taken, rows 705 to 707
        // must be blank; with 10 the loop checks nothing.
        for (int row = 698 + k.aoTaken; row <= 707; ++row)
            EXPECT_EQ(Cell(csv, row, 7), QString()) << "G" << row;
    }
}

// The protocol as it is printed: the date on its line, and every page
// identified by the protocol's name, its date and its page number.
TEST_F(WorkbookInLibreOfficeTest, PrintedProtocolShowsTheDateAndNamesEveryPage)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString file = WriteCase(Cases().front(), root.path());
    const QString failure = Convert({file}, QStringLiteral("pdf"), out.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

    QProcess text;
    // The layout option keeps text that is printed side by side on one line, which the pattern
    // below relies on. The final dash sends the text to standard output.
    text.start(pdftotext,
               {QStringLiteral("-layout"), QDir(out.path()).filePath(QStringLiteral("TROM-100 №101 20.12.2026.pdf")),
                QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    ASSERT_EQ(text.exitCode(), 0) << text.readAllStandardError().toStdString();
    const QString all = QString::fromUtf8(text.readAllStandardOutput());

    // The dot does not match a line break, so the verifier and the date have to stand on the same
    // printed line.
    const QRegularExpression dateLine(QStringLiteral("Поверитель:.*Дата поверки:\\s+20\\.12\\.2026"));
    EXPECT_TRUE(dateLine.match(all).hasMatch()) << all.right(2000).toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("__.__.____"))) << "a date placeholder is printed";

    QStringList pages = all.split(QLatin1Char('\f'));
    // Each page ends with a form feed, so the split leaves an empty tail that would otherwise
    // count as a page and falsify the total.
    while (!pages.isEmpty() && pages.back().trimmed().isEmpty())
        pages.removeLast();
    ASSERT_GE(pages.size(), 2);
    const int m = pages.size();
    for (int n = 1; n <= m; ++n) {
        const QString& page = pages[n - 1];
        // Checks the page number and the total at once: the total printed must equal the number of
        // pages found.
        EXPECT_TRUE(page.contains(QStringLiteral("стр. %1 из %2").arg(n).arg(m))) << "page " << n;
        EXPECT_TRUE(page.contains(QStringLiteral("TROM-100 №101"))) << "page " << n;
        EXPECT_TRUE(page.contains(QStringLiteral("Дата поверки: 20.12.2026"))) << "page " << n;
    }
}

} // namespace
