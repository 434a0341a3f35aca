// Complete verifications against the simulated rig, judged by LibreOffice
// Calc: it opens the written workbook headless, computes the template's
// verdicts from the readings and exports them as CSV.

#include "e2e_case.h"
#include "support/csv_text.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace e2e {
namespace {

// The send gate's fallback opens after 600 nominal ms of waiting summed over the run
// (12 real ms at 0.02), and a request sent by it while a reply is still on its way can
// meet that reply in one read on a loaded machine: at 0.1 that takes a far slower reply.
constexpr double kVerifyScale = 0.1;
constexpr int kVerifyLimitMs = 300000;

struct Range {
    int firstRow;
    double points[5];
    double permitted;
};

// 4..20 mA, 0..20 mA, 0..5 V, -5..5 V.
const Range kRanges[4] = {{42, {4, 8, 12, 16, 20}, 0.016},
                          {205, {0, 5, 10, 15, 20}, 0.015},
                          {370, {0, 1.25, 2.5, 3.75, 5}, 0.003},
                          {533, {-5, -2.5, 0, 2.5, 5}, 0.003}};
constexpr double kAoPermitted = 0.016;
constexpr int kConclusionRow = 709; // in column B

int AiRow(int range, int channel, int point, int reading)
{
    return kRanges[range].firstRow + 20 * (channel - 1) + 4 * (point - 1) + (reading - 1);
}

using Csv = csvtext::Rows;
using csvtext::Cell;

// The one workbook of the program folder, converted by LibreOffice; empty with a reason on failure.
Csv ConvertedWorkbook(const Rig& rig, QString* why)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    const QDir folder(QDir(rig.Home()).filePath(QStringLiteral("Поверки")));
    const QStringList books = folder.entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    if (books.size() != 1) {
        *why = QStringLiteral("workbooks in %1: %2").arg(folder.path(), books.join(QLatin1Char(' ')));
        return {};
    }
    QTemporaryDir profile, out;
    QProcess lo;
    lo.setProgram(soffice);
    lo.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"),
                     out.path(), folder.filePath(books.first())});
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start();
    if (!lo.waitForFinished(180000) || lo.exitCode() != 0) {
        *why = QStringLiteral("soffice: ") + QString::fromUtf8(lo.readAll());
        return {};
    }
    QFile csv(QDir(out.path()).filePath(QFileInfo(books.first()).completeBaseName() + QStringLiteral(".csv")));
    if (!csv.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("no CSV: ") + QString::fromUtf8(lo.readAll());
        return {};
    }
    return csvtext::Parse(QString::fromUtf8(csv.readAll()));
}

const QStringList kVerify{QStringLiteral("--run"), QStringLiteral("verify")};

// A completed verification whose workbook path the program named; it exits 0 when fit, 1 when unfit.
void ExpectCompleted(const RunResult& r, const Rig& rig, int factoryNumber, int exitCode = 0)
{
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, exitCode) << Dump(r) << "\n--- simulator ---\n"
                                    << rig.SimErrors().toStdString()
                                    << (rig.SimRunning() ? "" : "(the simulator has ended)");
    EXPECT_GE(r.FindContaining(kVerifyStart + QString::number(factoryNumber)), 0) << Dump(r);
    EXPECT_GE(r.FindContaining(kVerifyEnd), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kVerifyFailed), -1) << Dump(r);
    // The AO phase reached the last point of both outputs; the path is named on standard error.
    EXPECT_EQ(r.Count(QStringLiteral("   Ток 20 мА")), 2) << Dump(r);
    EXPECT_TRUE(r.errors.contains(QStringLiteral("verification workbook: ") + rig.Home())) << Dump(r);
}

// Every reading where the cell map puts it: each within maxError of its point.
void ExpectReadingsInPlace(const Csv& csv, double maxAiError, double maxAoError)
{
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                for (int j = 1; j <= 4; ++j) {
                    double v = 0;
                    const int row = AiRow(range, c, i, j);
                    ASSERT_TRUE(ParseNumber(Cell(csv, row, 6), &v))
                        << "F" << row << ": " << Cell(csv, row, 6).toStdString();
                    EXPECT_NEAR(v, kRanges[range].points[i - 1], maxAiError) << "F" << row;
                }
    for (int row = 698; row <= 707; ++row) {
        double v = 0;
        ASSERT_TRUE(ParseNumber(Cell(csv, row, 5), &v)) << "E" << row;
        EXPECT_NEAR(v, 4.0 * ((row - 698) % 5 + 1), maxAoError) << "E" << row;
    }
}

#define E2E_NEED_SOFFICE()                                                                                             \
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())                                           \
    GTEST_SKIP() << "LibreOffice (soffice) is not installed"

TEST(VerificationE2eTest, PlcAdjustedByATestRunIsFitAtEveryChannelAndPoint)
{
    E2E_NEED_SOFFICE();
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "5521", "--noise", "0.0002", "--seed", "3", "--ai-gain-error",
                  "1=0.03,2=-0.025,3=0.04,4=-0.035,5=0.02,6=-0.03,7=0.045,8=-0.04", "--ao-error", "1=0.3,2=-0.25");
    const RunResult adjust =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--auto-adjust")}, 120000);
    ASSERT_TRUE(EndedCleanly(adjust));
    ASSERT_EQ(adjust.exitCode, 0) << Dump(adjust);
    ASSERT_GE(adjust.FindContaining(QStringLiteral("[i] Новые регулировочные таблицы записаны в ПЛК.")), 0)
        << Dump(adjust);

    // The same simulator, whose ROM keeps the adjusted table.
    const RunResult r = rig.Run(kVerify, kVerifyLimitMs);
    ExpectCompleted(r, rig, 5521);

    QString why;
    const Csv csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    EXPECT_EQ(Cell(csv, 10, 3), QStringLiteral("5521"));
    EXPECT_FALSE(Cell(csv, 710, 7).isEmpty());
    // The printed date line holds the same date as the hidden cell.
    EXPECT_EQ(Cell(csv, 711, 7), Cell(csv, 710, 7));
    ExpectReadingsInPlace(csv, 0.003, 0.016);
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i)
                EXPECT_EQ(Cell(csv, AiRow(range, c, i, 1), 10), QStringLiteral("Годен"))
                    << "range " << range << ", AI" << c << ", point " << i;
    EXPECT_EQ(Cell(csv, 698, 10), QStringLiteral("Годен")) << "AO1";
    EXPECT_EQ(Cell(csv, 703, 10), QStringLiteral("Годен")) << "AO2";
    EXPECT_EQ(Cell(csv, kConclusionRow, 2), QStringLiteral("Годен")) << "the conclusion";
}

TEST(VerificationE2eTest, ChannelWithAnErrorBeyondThePermittedOneIsUnfit)
{
    E2E_NEED_SOFFICE();
    // AI5 reads 1 % high in every range and AO2 drives 0.05 mA high; the table stays neutral.
    constexpr double kGainError = 0.01;
    constexpr double kAo2Error = 0.05;
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "1234", "--ai-gain-error", "5=0.01", "--ao-error", "2=0.05");
    const RunResult r = rig.Run(kVerify, kVerifyLimitMs);
    ExpectCompleted(r, rig, 1234, 1);

    QString why;
    const Csv csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    ExpectReadingsInPlace(csv, 20 * kGainError + 1e-4, kAo2Error + 1e-4);
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                const double x = kRanges[range].points[i - 1];
                // A gain error leaves the zero points exact.
                const bool unfit = c == 5 && std::fabs(kGainError * x) > kRanges[range].permitted;
                EXPECT_EQ(Cell(csv, AiRow(range, c, i, 1), 10),
                          unfit ? QStringLiteral("Негоден") : QStringLiteral("Годен"))
                    << "range " << range << ", AI" << c << ", point " << i;
            }
    static_assert(kAo2Error > kAoPermitted);
    EXPECT_EQ(Cell(csv, 698, 10), QStringLiteral("Годен")) << "AO1";
    EXPECT_EQ(Cell(csv, 703, 10), QStringLiteral("Негоден")) << "AO2";
    EXPECT_EQ(Cell(csv, kConclusionRow, 2), QStringLiteral("Негоден")) << "the conclusion";
}

// Only AI5's gain is off: the protocol's conclusion follows its verdicts alone.
TEST(VerificationE2eTest, OneUnfitInputMakesTheConclusionUnfit)
{
    E2E_NEED_SOFFICE();
    constexpr double kGainError = 0.01;
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "4321", "--ai-gain-error", "5=0.01");
    const RunResult r = rig.Run(kVerify, kVerifyLimitMs);
    ExpectCompleted(r, rig, 4321, 1);

    QString why;
    const Csv csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    int unfit = 0;
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                const bool expectUnfit =
                    c == 5 && std::fabs(kGainError * kRanges[range].points[i - 1]) > kRanges[range].permitted;
                EXPECT_EQ(Cell(csv, AiRow(range, c, i, 1), 10),
                          expectUnfit ? QStringLiteral("Негоден") : QStringLiteral("Годен"))
                    << "range " << range << ", AI" << c << ", point " << i;
                unfit += expectUnfit;
            }
    EXPECT_GT(unfit, 0);
    EXPECT_EQ(Cell(csv, 698, 10), QStringLiteral("Годен")) << "AO1";
    EXPECT_EQ(Cell(csv, 703, 10), QStringLiteral("Годен")) << "AO2";
    EXPECT_EQ(Cell(csv, kConclusionRow, 2), QStringLiteral("Негоден")) << "the conclusion";
}

// The rows from firstRow on whose reading cell holds a number, without a gap.
std::pair<int, int> FilledRun(const Csv& csv, int firstRow, int lastRow)
{
    int row = firstRow;
    double v = 0;
    while (row <= lastRow && ParseNumber(Cell(csv, row, 6), &v))
        ++row;
    return {firstRow, row - 1};
}

int FirstFilledRow(const Csv& csv, int firstRow, int lastRow)
{
    double v = 0;
    for (int row = firstRow; row <= lastRow; ++row)
        if (ParseNumber(Cell(csv, row, 6), &v))
            return row;
    return -1;
}

// Target requests of a verification: 1 link check, 2 ReadIdentity, 3-12 the
// AO points, then per AI point SetTestMask, SetAiMode and four ReadIo. The
// link drops at request 51, the first reading of AI2's second point.
TEST(VerificationE2eTest, TimeOutSavesTheReadingsTakenSoFar)
{
    E2E_NEED_SOFFICE();
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--disconnect-after", "50");
    const RunResult r = rig.Run(kVerify, kVerifyLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    EXPECT_GE(r.FindContaining(kVerifyFailed), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(kVerifyEnd), -1) << Dump(r);

    QString why;
    const Csv csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    EXPECT_EQ(Cell(csv, 10, 3), QStringLiteral("1234"));
    for (int row = 698; row <= 707; ++row) {
        double v = 0;
        EXPECT_TRUE(ParseNumber(Cell(csv, row, 5), &v)) << "E" << row;
    }
    // AI1 and AI2's first point, nothing after them.
    EXPECT_EQ(FilledRun(csv, 42, 692).second, AiRow(0, 2, 1, 4));
    EXPECT_EQ(FirstFilledRow(csv, AiRow(0, 2, 2, 1), 692), -1);
    // The points measured are judged; the others have no verdict, and the protocol is not a pass.
    EXPECT_EQ(Cell(csv, AiRow(0, 2, 1, 1), 10), QStringLiteral("Годен"));
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                if (AiRow(range, c, i, 1) > AiRow(0, 2, 1, 1)) {
                    EXPECT_EQ(Cell(csv, AiRow(range, c, i, 1), 10), QString())
                        << "range " << range << ", AI" << c << ", point " << i;
                }
            }
    EXPECT_EQ(Cell(csv, kConclusionRow, 2), QStringLiteral("Негоден")) << "the conclusion";
}

// A protocol the metrologist has open in LibreOffice (its lock file beside it)
// is not replaced by the next verification of the same PLC on the same day.
TEST(VerificationE2eTest, ProtocolOpenInLibreOfficeEndsTheNextVerification)
{
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig, "--factory-number", "1234");
    // A first verification, ended once its protocol exists.
    const RunResult first = rig.Run(kVerify, kVerifyLimitMs, [](const QString& line, qint64) {
        return line.endsWith(QStringLiteral("Поверка AO1:")) ? LineAction::StopProgram : LineAction::Continue;
    });
    ASSERT_TRUE(first.stoppedByTest) << Dump(first);
    const QDir folder(QDir(rig.Home()).filePath(QStringLiteral("Поверки")));
    const QStringList books = folder.entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    ASSERT_EQ(books.size(), 1) << books.join(QLatin1Char(' ')).toStdString();
    const QString path = folder.filePath(books.first());
    QFile lock(folder.filePath(QStringLiteral(".~lock.") + books.first() + QLatin1Char('#')));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(",metrolog,bench-pc,20.12.2026 10:15,file:///home/metrolog/.config/libreoffice/4;");
    lock.close();
    QFile book(path);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    const QByteArray before = book.readAll();
    book.close();

    const RunResult r = rig.Run(kVerify, kVerifyLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 2) << Dump(r);
    EXPECT_GE(r.FindContaining(QStringLiteral("Не удалось создать файл Excel.")), 0) << Dump(r);
    EXPECT_EQ(r.FindContaining(QStringLiteral("Поверка AO")), -1) << Dump(r);
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    EXPECT_EQ(book.readAll(), before) << "the open protocol was replaced";
}

// The file on disk holds every completed point: a program killed in the
// middle of the AI phase loses at most the point it was measuring.
TEST(VerificationE2eTest, KilledProgramKeepsEveryCompletedPoint)
{
    E2E_NEED_SOFFICE();
    Rig rig(kVerifyScale);
    E2E_START_SIM(rig);
    const RunResult r = rig.Run(kVerify, kVerifyLimitMs, [](const QString& line, qint64) {
        return line == QStringLiteral(" Поверка AI3:") ? LineAction::StopProgram : LineAction::Continue;
    });
    ASSERT_TRUE(r.stoppedByTest) << Dump(r);

    QString why;
    const Csv csv = ConvertedWorkbook(rig, &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    EXPECT_EQ(Cell(csv, 10, 3), QStringLiteral("1234"));
    for (int row = 698; row <= 707; ++row) {
        double v = 0;
        EXPECT_TRUE(ParseNumber(Cell(csv, row, 5), &v)) << "E" << row;
    }
    // AI1 and AI2 complete; the kill lands within a few points of AI3's start.
    const int lastKept = FilledRun(csv, 42, 692).second;
    EXPECT_GE(lastKept, AiRow(0, 2, 5, 4));
    EXPECT_EQ(FirstFilledRow(csv, AiRow(0, 5, 1, 1), 692), -1);
}

} // namespace
} // namespace e2e
