// Complete verifications against the simulated rig, judged by LibreOffice
// Calc: it opens the written workbook headless, computes the template's
// verdicts from the readings and exports them as CSV.

#include "e2e_case.h"
#include "protocol_workbook.h"
#include "records/run_record.h"
#include "records/verification_judge.h"
#include "unfit_verification.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>

namespace e2e {
namespace {

// The send gate's fallback opens after 600 nominal ms of waiting summed over the run
// (12 real ms at 0.02), and a request sent by it while a reply is still on its way can
// meet that reply in one read on a loaded machine: at 0.1 that takes a far slower reply.
// Measured from the byte trace of verifications beside 10 busy loops and the end-to-end
// cases at -j6 (load 27..35 on 15 cores): replies came in 1 ms (median), 12 ms (99th
// percentile), 40 ms at most; at 0.02 the fallback sent once while a reply was due,
// the two replies came in one read and the run failed; at 0.05 and 0.1 it never sent
// early in 972 exchanges. 0.1 keeps five times the scale that failed.
constexpr double kVerifyScale = 0.1;
constexpr int kVerifyLimitMs = 300000;

// The one workbook of the rig's program folder, converted by LibreOffice; empty with a reason on failure.
Csv ConvertedWorkbook(const Rig& rig, QString* why)
{
    return ConvertedWorkbookIn(QDir(rig.Home()).filePath(QStringLiteral("Поверки")), why);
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

// The verification of unfit_verification.h (AI5 1 % high, AO2 0.05 mA high), made once
// by its fixture: it completes as unfit (exit status 1), and names its workbook.
TEST(UnfitVerification, CompletesAndNamesItsWorkbook)
{
    E2E_UNFIT_OUTCOME(o);
    const auto has = [&](const QString& text) {
        return std::any_of(o.verifyLines.cbegin(), o.verifyLines.cend(),
                           [&](const QString& l) { return l.contains(text); });
    };
    EXPECT_EQ(o.verifyExit, 1) << o.transcript.toStdString(); // completed, and unfit
    EXPECT_TRUE(has(kVerifyStart + QString::number(unfit::kFactoryNumber))) << o.transcript.toStdString();
    EXPECT_TRUE(has(kVerifyEnd)) << o.transcript.toStdString();
    EXPECT_FALSE(has(kVerifyFailed)) << o.transcript.toStdString();
    // The AO phase reached the last point of both outputs; the path is named on standard error.
    EXPECT_EQ(o.verifyLines.count(QStringLiteral("   Ток 20 мА")), 2) << o.transcript.toStdString();
    // The rig's folder was a temporary one; its copy holds the one workbook named.
    const QStringList books = QDir(unfit::Workbooks()).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    ASSERT_EQ(books.size(), 1) << books.join(QLatin1Char(' ')).toStdString();
    const QRegularExpression named(QStringLiteral("verification workbook: /.*/Поверки/") +
                                   QRegularExpression::escape(books.first()));
    EXPECT_TRUE(o.verifyErrors.contains(named)) << o.transcript.toStdString();
}

// LibreOffice's verdicts from the written readings: "Негоден" exactly at AI5's points whose
// error (1 % of the set point; a gain error leaves the zero points exact) is beyond the
// range's permitted one, and at AO2; the conclusion follows them.
TEST(UnfitVerification, WorkbookIsUnfitExactlyWhereTheErrorIsBeyondThePermittedOne)
{
    E2E_NEED_SOFFICE();
    E2E_UNFIT_OUTCOME(o);
    QString why;
    const Csv csv = ConvertedWorkbookIn(unfit::Workbooks(), &why);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    EXPECT_EQ(Cell(csv, 10, 3), QString::number(unfit::kFactoryNumber));
    ExpectReadingsInPlace(csv, 20 * unfit::kGainError + 1e-4, unfit::kAoError + 1e-4);
    int unfitPoints = 0;
    for (int range = 0; range < 4; ++range)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                const double x = kRanges[range].points[i - 1];
                const bool unfit =
                    c == unfit::kGainChannel && std::fabs(unfit::kGainError * x) > kRanges[range].permitted;
                EXPECT_EQ(Cell(csv, AiRow(range, c, i, 1), 10),
                          unfit ? QStringLiteral("Негоден") : QStringLiteral("Годен"))
                    << "range " << range << ", AI" << c << ", point " << i;
                unfitPoints += unfit;
            }
    EXPECT_EQ(unfitPoints, 5 + 4 + 4 + 4);
    static_assert(unfit::kAoError > kAoPermitted);
    EXPECT_EQ(Cell(csv, kAoFirstRow, 10), QStringLiteral("Годен")) << "AO1";
    EXPECT_EQ(Cell(csv, kAoFirstRow + 5, 10), QStringLiteral("Негоден")) << "AO2";
    EXPECT_EQ(Cell(csv, kConclusionRow, 2), QStringLiteral("Негоден")) << "the conclusion";
}

// The program judges a verification for its report and history (records/verification_judge)
// the way the workbook's formulas do: on the same readings (the record's are the
// workbook's), every point's verdict, each output's and the conclusion are the ones
// LibreOffice computes from the template.
TEST(UnfitVerification, ProgramsVerdictsAreTheWorkbookFormulasOnTheSameReadings)
{
    E2E_NEED_SOFFICE();
    E2E_UNFIT_OUTCOME(o);
    QFile file(unfit::RecordPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << o.transcript.toStdString();
    QString error;
    const std::optional<records::RunRecord> record =
        records::FromJson(QJsonDocument::fromJson(file.readAll()).object(), &error);
    ASSERT_TRUE(record) << error.toStdString();
    const records::VerificationJudgement judged = records::JudgeVerification(*record);
    ASSERT_EQ(judged.blocks.size(), 5u);
    EXPECT_TRUE(judged.unplaced.empty());
    EXPECT_EQ(judged.missing, 0);

    // Numbers in full, not as the cells show them: the readings compare exactly.
    QString why;
    const Csv csv = ConvertedWorkbookIn(unfit::Workbooks(), &why, kCsvFullNumbers);
    ASSERT_FALSE(csv.empty()) << why.toStdString();
    const auto verdictText = [](records::Verdict v) {
        return v == records::Verdict::Fit     ? QStringLiteral("Годен")
               : v == records::Verdict::Unfit ? QStringLiteral("Негоден")
                                              : QString();
    };
    const auto number = [&](int row, int column) {
        double v = std::nan("");
        ParseNumber(Cell(csv, row, column), &v);
        return v;
    };
    int fitInWorkbook = 0;
    for (int range = 0; range < 4; ++range) {
        const records::JudgedBlock& block = judged.blocks[size_t(range)];
        ASSERT_FALSE(block.def->output);
        ASSERT_EQ(block.def->points[0], kRanges[range].points[0]) << block.def->key;
        ASSERT_EQ(block.channels.size(), 8u);
        for (const records::JudgedChannel& ch : block.channels)
            for (int i = 1; i <= 5; ++i) {
                const records::JudgedPoint& p = ch.points[size_t(i - 1)];
                const std::string where =
                    std::string(block.def->key) + " AI" + std::to_string(ch.channel) + " point " + std::to_string(i);
                ASSERT_EQ(p.readings.size(), 4u) << where;
                for (int j = 1; j <= 4; ++j)
                    EXPECT_NEAR(number(AiRow(range, ch.channel, i, j), 6), p.readings[size_t(j - 1)], 1e-9)
                        << where << " reading " << j;
                const QString workbook = Cell(csv, AiRow(range, ch.channel, i, 1), 10);
                fitInWorkbook += workbook == QStringLiteral("Годен");
                EXPECT_EQ(verdictText(p.complete ? (p.out ? records::Verdict::Unfit : records::Verdict::Fit)
                                                 : records::Verdict::None),
                          workbook)
                    << where;
            }
    }
    const records::JudgedBlock& ao = judged.blocks[4];
    ASSERT_TRUE(ao.def->output);
    ASSERT_EQ(ao.channels.size(), 2u);
    for (const records::JudgedChannel& ch : ao.channels) {
        const int first = kAoFirstRow + 5 * (ch.channel - 1);
        for (int i = 1; i <= 5; ++i) {
            const records::JudgedPoint& p = ch.points[size_t(i - 1)];
            ASSERT_EQ(p.errors.size(), 1u);
            EXPECT_NEAR(number(first + i - 1, 5), p.setPoint + p.errors[0], 1e-9) << "AO" << ch.channel << " " << i;
        }
        const QString workbook = Cell(csv, first, 10);
        fitInWorkbook += workbook == QStringLiteral("Годен");
        EXPECT_EQ(verdictText(ch.verdict), workbook) << "AO" << ch.channel;
    }
    EXPECT_EQ(judged.verdicts, 4 * 8 * 5 + 2);
    EXPECT_EQ(judged.fitVerdicts, fitInWorkbook);
    EXPECT_EQ(judged.fit ? QStringLiteral("Годен") : QStringLiteral("Негоден"), Cell(csv, kConclusionRow, 2));
    EXPECT_FALSE(judged.fit);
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
