// The program's own verdicts (the record's, the JUnit file's, the reports')
// against the protocol's: the same readings go into a record and into the
// workbook, LibreOffice Calc computes the template's formulas, and every
// point's verdict, the outputs' verdicts and the conclusion must agree.

#include "records/verification_judge.h"
#include "support/csv_text.h"
#include "verification/workbook.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using csvtext::Cell;
using records::Verdict;
using records::VerificationPoint;

const QDate kDay(2026, 12, 20);
const QLocale kRussian(QLocale::Russian, QLocale::Russia);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Range {
    const char* name;
    const char* unit;
    double points[5];
    double limit;
};
const Range kRanges[4] = {{"4..20 mA", "mA", {4, 8, 12, 16, 20}, 0.016},
                          {"0..20 mA", "mA", {0, 5, 10, 15, 20}, 0.015},
                          {"0..5 V", "V", {0, 1.25, 2.5, 3.75, 5}, 0.003},
                          {"-5..5 V", "V", {-5, -2.5, 0, 2.5, 5}, 0.003}};

double Float32(double v)
{
    return double(float(v));
}

// What one AI channel of a block reads at point i (1..5), reading j (1..4);
// NaN is a reading that was not a number. A channel may leave readings out.
struct AiKind {
    const char* what;
    std::function<double(double x, double limit, int i, int j)> reading;
    std::function<bool(int i, int j)> taken = [](int, int) { return true; };
};

// Eight kinds of readings, one per channel, in every range: inside, exactly on
// each limit (as typed and as float32 delivers it), on both sides of the
// rounding to four decimals, outside, not a number, and a point cut short.
const AiKind kAiKinds[8] = {
    {"inside, both signs", [](double x, double l, int, int j) { return x + (j % 2 ? 0.6 : -0.4) * l; }},
    {"exactly on each limit", [](double x, double l, int, int j) { return x + (j == 1   ? l
                                                                               : j == 2 ? -l
                                                                                        : 0); }},
    {"on each limit as float32",
     [](double x, double l, int, int j) {
         return Float32(x + (j == 1 ? l : j == 2 ? -l : 0.1 * l));
     }},
    {"beyond the limit by less than the shown precision",
     [](double x, double l, int i, int j) { return j == 3 ? x + (i % 2 ? 1 : -1) * (l + 0.000049) : x; }},
    {"beyond the limit by half a step of the shown precision",
     [](double x, double l, int i, int j) { return j == 4 ? x + (i % 2 ? 1 : -1) * (l + 0.00005) : x; }},
    {"float32 noise, outside at the last point",
     [](double x, double l, int i, int j) { return Float32(x + (i == 5 ? 1.3 : 0.3) * l * (j % 2 ? 1 : -1)); }},
    {"outside by a whole step",
     [](double x, double l, int i, int j) { return j == 2 ? x + (i % 2 ? 1 : -1) * (l + 0.0001) : x; }},
    {"not a number at the second point, one point cut short",
     [](double x, double l, int i, int j) { return i == 2 && j == 4 ? kNaN : x - 0.2 * l; },
     [](int i, int j) { return !(i == 4 && j == 4); }},
};

// AO: the five readings of each point of each output (the workbook gets their mean).
std::vector<double> AoReadings(int output, int point)
{
    const double x = 4.0 * point;
    if (output == 1) // every mean exactly on its limit, from float32 readings
        return std::vector<double>(5, Float32(x + (point % 2 ? 0.016 : -0.016)));
    if (point == 3) // a mean beyond the limit by half a step
        return {x + 0.016, x + 0.016, x + 0.01605, x + 0.0161, x + 0.0161};
    return {x, x + 0.001, x - 0.001, x, x};
}

struct Built {
    records::RunRecord record;
    QString workbook;
};

// The record and the workbook of one verification with the same readings.
Built Build(const QString& home, uint32_t factoryNumber, bool allFit)
{
    Built b;
    b.record.kind = records::RunKind::Verification;
    VerificationWorkbook wb(home);
    EXPECT_EQ(wb.StartWorkbook(factoryNumber, kDay, kRussian), VerificationWorkbook::StartResult::Started);
    for (int n = 1; n <= 2; ++n)
        for (int p = 1; p <= 5; ++p) {
            VerificationPoint vp;
            vp.channel = QStringLiteral("AO%1").arg(n);
            vp.setPoint = 4.0 * p;
            vp.unit = QStringLiteral("mA");
            vp.name = QStringLiteral("AO%1 %2 mA").arg(n).arg(vp.setPoint);
            vp.readings = allFit ? std::vector<double>(5, vp.setPoint + 0.002) : AoReadings(n, p);
            double sum = 0; // as the run averages them
            for (double r : vp.readings)
                sum += r;
            wb.WriteAoResult(n, p + 1, sum / 5);
            b.record.points.push_back(vp);
        }
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                const AiKind& kind = allFit ? kAiKinds[2] : kAiKinds[c - 1];
                VerificationPoint vp;
                vp.channel = QStringLiteral("AI%1").arg(c);
                vp.range = QString::fromLatin1(kRanges[r].name);
                vp.unit = QString::fromLatin1(kRanges[r].unit);
                vp.setPoint = kRanges[r].points[i - 1];
                vp.name = QStringLiteral("%1 %2 %3 %4").arg(vp.channel, vp.range).arg(vp.setPoint).arg(vp.unit);
                for (int j = 1; j <= 4; ++j) {
                    if (!kind.taken(i, j))
                        continue;
                    const double v = kind.reading(vp.setPoint, kRanges[r].limit, i, j);
                    vp.readings.push_back(v);
                    wb.WriteAiReading(VerificationWorkbook::AiRow(r, c, i, j), v);
                }
                b.record.points.push_back(vp);
            }
    EXPECT_TRUE(wb.CloseWorkbook());
    b.workbook = wb.WorkbookPath();
    return b;
}

QString Shown(Verdict v)
{
    return v == Verdict::Fit ? QStringLiteral("Годен") : v == Verdict::Unfit ? QStringLiteral("Негоден") : QString();
}

TEST(JudgeAgainstLibreOffice, EveryVerdictAndTheConclusionAgreePointByPoint)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir root, out, profile;
    ASSERT_TRUE(root.isValid() && out.isValid() && profile.isValid());
    QDir().mkpath(root.filePath(QStringLiteral("mixed")));
    QDir().mkpath(root.filePath(QStringLiteral("fit")));
    const Built cases[] = {Build(root.filePath(QStringLiteral("mixed")), 201, false),
                           Build(root.filePath(QStringLiteral("fit")), 202, true)};

    QProcess lo;
    lo.setProgram(soffice);
    lo.setArguments({QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"),
                     out.path(), cases[0].workbook, cases[1].workbook});
    lo.setProcessChannelMode(QProcess::MergedChannels);
    lo.start();
    ASSERT_TRUE(lo.waitForFinished(300000));
    ASSERT_EQ(lo.exitCode(), 0) << lo.readAll().toStdString();

    int counted[3] = {}; // None, Fit, Unfit over the mixed case's points
    for (const Built& b : cases) {
        const bool mixed = &b == &cases[0];
        SCOPED_TRACE(mixed ? "mixed readings" : "every point on its limit as float32");
        QFile csvFile(QDir(out.path()).filePath(QFileInfo(b.workbook).completeBaseName() + QStringLiteral(".csv")));
        ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
        const auto csv = csvtext::Parse(QString::fromUtf8(csvFile.readAll()));
        const records::VerificationJudgement j = records::JudgeVerification(b.record);
        ASSERT_TRUE(j.unplaced.empty());

        for (const VerificationPoint& vp : b.record.points) {
            if (!vp.channel.startsWith(QLatin1String("AI")))
                continue;
            const int c = vp.channel.mid(2).toInt();
            int r = 0;
            while (QLatin1String(kRanges[r].name) != vp.range)
                ++r;
            int i = 1;
            while (kRanges[r].points[i - 1] != vp.setPoint)
                ++i;
            const int top = VerificationWorkbook::AiRow(r, c, i, 1);
            const records::PointJudgement pj = records::JudgePoint(vp);
            const std::string where = vp.name.toStdString() + " (" + kAiKinds[c - 1].what + ")";
            EXPECT_EQ(Shown(pj.verdict).toStdString(), Cell(csv, top, 10).toStdString()) << where;
            // The block-wise judgement the reports draw says the same.
            const records::JudgedPoint& jp = j.blocks[size_t(r)].channels[size_t(c - 1)].points[size_t(i - 1)];
            EXPECT_EQ(jp.complete ? (jp.out ? Verdict::Unfit : Verdict::Fit) : Verdict::None, pj.verdict) << where;
            EXPECT_DOUBLE_EQ(pj.permitted, kRanges[r].limit) << where;
            // The largest deviation as the protocol shows it (four decimals); none for a point cut short.
            const QString h = Cell(csv, top, 8);
            if (pj.verdict == Verdict::None) {
                EXPECT_EQ(h.toStdString(), "") << where;
            } else if (std::isfinite(pj.deviation)) {
                bool ok = false;
                const double shown = QString(h).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
                EXPECT_TRUE(ok) << where << ": H" << top << " " << h.toStdString();
                EXPECT_NEAR(shown, pj.deviation, 0.00005 + 1e-12) << where;
            }
            if (mixed)
                ++counted[int(pj.verdict)];
        }
        for (int n = 1; n <= 2; ++n) {
            const records::JudgedChannel& ao = j.blocks[4].channels[size_t(n - 1)];
            EXPECT_EQ(Shown(ao.verdict).toStdString(), Cell(csv, VerificationWorkbook::AoRow(n, 2), 10).toStdString())
                << "AO" << n;
            // The output is unfit exactly when one of its points is, as the record says per point.
            bool anyUnfit = false;
            for (const VerificationPoint& vp : b.record.points)
                if (vp.channel == QStringLiteral("AO%1").arg(n))
                    anyUnfit = anyUnfit || records::JudgePoint(vp).verdict == Verdict::Unfit;
            EXPECT_EQ(anyUnfit, ao.verdict == Verdict::Unfit) << "AO" << n;
        }
        EXPECT_EQ(Shown(j.fit ? Verdict::Fit : Verdict::Unfit).toStdString(), Cell(csv, 709, 2).toStdString())
            << "the conclusion";
        EXPECT_EQ(j.fit, !mixed);
        if (!mixed) {
            EXPECT_EQ(j.fitVerdicts, 162);
        }
    }
    // The mixed case holds every kind of verdict, so the agreement above means something.
    EXPECT_EQ(counted[int(Verdict::None)], 4 * 1);
    EXPECT_GT(counted[int(Verdict::Fit)], 40);
    EXPECT_GT(counted[int(Verdict::Unfit)], 40);
    // The kinds whose verdict is plain from their readings.
    const records::VerificationJudgement j = records::JudgeVerification(cases[0].record);
    for (int r = 0; r < 4; ++r) {
        const auto& channels = j.blocks[size_t(r)].channels;
        EXPECT_EQ(channels[0].verdict, Verdict::Fit) << "inside, range " << r;
        EXPECT_EQ(channels[1].verdict, Verdict::Fit) << "on the limit, range " << r;
        EXPECT_EQ(channels[2].verdict, Verdict::Fit) << "on the limit as float32, range " << r;
        EXPECT_EQ(channels[3].verdict, Verdict::Fit) << "within the shown precision, range " << r;
        EXPECT_EQ(channels[6].verdict, Verdict::Unfit) << "a whole step out, range " << r;
        EXPECT_EQ(channels[7].verdict, Verdict::Unfit) << "not a number, range " << r;
        EXPECT_EQ(channels[7].points[3].complete, false) << "cut short, range " << r;
    }
    EXPECT_EQ(j.blocks[4].channels[0].verdict, Verdict::Fit) << "AO1 on its limits";
}

} // namespace
