// The real judge of the written workbook: LibreOffice Calc opens it headless,
// computes the template's formulas from the readings and exports the result.

#include "support/csv_text.h"
#include "verification/workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

namespace {

using csvtext::Cell;

// Fills a workbook with 640 input readings and 10 output results, converts it to CSV with soffice
// and compares each verdict with the expected one. The verdicts come from the workbook's formulas,
// so the test covers both the rows written to and the formulas that read them.
TEST(WorkbookInLibreOfficeTest, VerdictsFollowTheWrittenReadings)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";

    // A profile directory of its own keeps this soffice apart from the user's settings and from an
    // instance already running.
    QTemporaryDir home, profile, out;
    ASSERT_TRUE(home.isValid() && profile.isValid() && out.isValid());
    VerificationWorkbook wb(home.path());
    ASSERT_EQ(wb.StartWorkbook(1234, QDate(2026, 12, 20), QLocale(QLocale::Russian, QLocale::Russia)),
              VerificationWorkbook::StartResult::Started);

    // The same limits as the template's formulas give: 0.1 % of 16 mA is 0.016, 0.06 % of 5 V is
    // 0.003.
    const double limits[4] = {0.016, 0.015, 0.003, 0.003};
    const double points[4][5] = {
        {4, 8, 12, 16, 20}, {0, 5, 10, 15, 20}, {0, 1.25, 2.5, 3.75, 5}, {-5, -2.5, 0, 2.5, 5}};
    // Within the permitted error, both signs.
    const double inside[4] = {0.5, -0.3, 0.1, -0.6};
    // (range, channel, point) -> (reading, deviation) beyond or just within the permitted error.
    const std::map<std::tuple<int, int, int>, std::pair<int, double>> special = {
        {{0, 3, 2}, {3, 0.020}},   // over by 0.004 mA
        {{1, 8, 1}, {1, -0.0151}}, // below a zero point: the magnitude counts
        {{2, 1, 5}, {4, 0.0029}},  // just within
        {{3, 5, 1}, {2, -0.004}},  // -5 V point
        {{3, 8, 5}, {4, 0.0031}},  // the very last reading
    };
    // Only four of the five special points are listed, because 0.0029 stays under the 0.003 limit
    // and must still pass.
    const std::map<std::tuple<int, int, int>, QString> failing = {
        {{0, 3, 2}, QStringLiteral("Негоден")},
        {{1, 8, 1}, QStringLiteral("Негоден")},
        {{3, 5, 1}, QStringLiteral("Негоден")},
        {{3, 8, 5}, QStringLiteral("Негоден")},
    };

    for (int r = 0; r < 4; ++r)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 4; ++j) {
                    // The largest factor is 0.6, so an ordinary reading in the first range is off
                    // by at most 0.0096 of the allowed 0.016.
                    double deviation = inside[j - 1] * limits[r];
                    auto s = special.find({r, c, i});
                    // Just one of the point's four readings is replaced, so the verdict has to
                    // follow the worst reading.
                    if (s != special.end() && s->second.first == j)
                        deviation = s->second.second;
                    wb.WriteAiReading(VerificationWorkbook::AiRow(r, c, i, j), points[r][i - 1] + deviation);
                }
    for (int p = 2; p <= 6; ++p) {
        const double nominal = 4.0 * (p - 1);
        wb.WriteAoResult(1, p, nominal + (p == 4 ? 0.017 : 0.005)); // AO1 at 12 mA is off
        // AO2 peaks at 0.0155, inside 0.016, whereas the 0.017 of AO1 exceeds it.
        wb.WriteAoResult(2, p, nominal + (p == 6 ? 0.0155 : -0.01));
    }
    // The workbook has to be closed before soffice opens the file from another process.
    ASSERT_TRUE(wb.CloseWorkbook());

    QProcess lo;
    lo.setProgram(soffice);
    lo.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"),
                     out.path(), wb.WorkbookPath()});
    // Error output joins the log, which the assertions below print.
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start();
    ASSERT_TRUE(lo.waitForFinished(180000)) << "soffice did not finish";
    const QString log = QString::fromUtf8(lo.readAll());
    ASSERT_EQ(lo.exitCode(), 0) << log.toStdString();

    QFile csvFile(QDir(out.path()).filePath(QStringLiteral("TROM-100 №1234 20.12.2026.csv")));
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly)) << log.toStdString();
    const auto csv = csvtext::Parse(QString::fromUtf8(csvFile.readAll()));

    EXPECT_EQ(Cell(csv, 10, 3), QStringLiteral("1234"));
    EXPECT_EQ(Cell(csv, 710, 7), QStringLiteral("20.12.2026"));
    int good = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                // A point's verdict cell is merged over its four rows, and the export carries the
                // text in the top one.
                const int top = VerificationWorkbook::AiRow(r, c, i, 1);
                auto f = failing.find({r, c, i});
                const QString expected = f == failing.end() ? QStringLiteral("Годен") : f->second;
                EXPECT_EQ(Cell(csv, top, 10), expected) << "range " << r << ", AI" << c << ", point " << i;
                good += expected == QStringLiteral("Годен");
            }
    // Proves that all four failing keys were met in the loops; a mistyped key would leave more
    // than 156 good points.
    EXPECT_EQ(good, 160 - 4);
    EXPECT_EQ(Cell(csv, 698, 10), QStringLiteral("Негоден")) << "AO1";
    EXPECT_EQ(Cell(csv, 703, 10), QStringLiteral("Годен")) << "AO2";
}

} // namespace
