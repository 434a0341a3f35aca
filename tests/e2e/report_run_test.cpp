// Reports of real runs against the simulated rig, written by --report at the
// end of the run (and by --report/--history-report from what was kept), drawn
// and printed by the real headless Chromium, compared with the run's record.

#include "../report/chromium.h"
#include "../report/page.h"
#include "e2e_case.h"
#include "report/report_layout.h"
#include "report/run_report.h"
#include "unfit_verification.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <cmath>

namespace e2e {
namespace {

using report_test::BrowserRun;
using report_test::Chromium;
using report_test::DataNumber;
using report_test::Page;
namespace layout = report::layout;

constexpr double kTestScale = 0.05;
constexpr int kRunLimitMs = 300000;
constexpr int kShotWidth = layout::kSheetWidth + 2 * layout::kSheetPadX + 20;

// Takes in a range of red shades but tests all three channels: (200, 40, 40) is red, while orange
// (255, 140, 0) fails on green.
bool IsRed(QRgb p)
{
    return qRed(p) > 170 && qGreen(p) < 100 && qBlue(p) < 100;
}

// A file that cannot be opened reads as empty, which the tests take to mean that no report was
// written.
QString ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A missing file, broken JSON and a top level that is not an object all give an empty object.
// Check isEmpty() before using a field, because lookups in an empty object quietly give defaults.
QJsonObject ReadJson(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// trimbench without a run (the report commands) against the rig's folder: the exit status.
int Trimbench(const Rig& rig, const QStringList& args, QString* err = nullptr)
{
    // Unlike Rig::Run, this passes no target, port or time scale: the report commands work from
    // the home folder alone.
    QProcess p;
    p.start(Rig::TrimbenchPath(), args + QStringList{QStringLiteral("--home"), rig.Home()});
    p.waitForFinished(60000);
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A JSON number, or NaN for null (a reading that was not a number).
double Number(const QJsonValue& v)
{
    // An absent key gives NaN too, since an undefined QJsonValue is not a double.
    return v.isDouble() ? v.toDouble() : std::nan("");
}

// NaN is unequal even to itself, so two missing readings need their own test. Otherwise equality
// is exact: the page has to carry enough digits for its number to parse back to the record's
// double.
bool Same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Screenshot and PDF of one report: the page asks for nothing beyond itself,
// every PDF page is A4. The screenshot is kept when TRIMBENCH_REPORT_SHOTS names a folder.
QImage Render(Chromium& chromium, const QString& page, const QString& name, int height)
{
    const QString png = page + QStringLiteral(".png");
    const QString pdf = page + QStringLiteral(".pdf");
    const QString self = QUrl::fromLocalFile(page).toString();
    // Judges one browser run by three lists: the page may request only itself, sockets may go only
    // to loopback, and the browser's own requests may be anything but a file. EXPECT lets one bad
    // entry be reported without hiding the next.
    const auto onlyThePage = [&](const BrowserRun& run) {
        EXPECT_TRUE(run.ok) << run.error.toStdString();
        for (const QString& url : run.pageRequests)
            EXPECT_EQ(url, self) << name.toStdString() << " asked for " << url.toStdString();
        for (const QString& address : run.connects)
            EXPECT_TRUE(address.startsWith(QLatin1String("127.")))
                << name.toStdString() << ": a socket to " << address.toStdString();
        for (const QString& url : run.ownRequests)
            EXPECT_FALSE(url.startsWith(QLatin1String("file:"))) << "another file read: " << url.toStdString();
    };
    onlyThePage(chromium.Screenshot(page, png, kShotWidth, height));
    onlyThePage(chromium.PrintPdf(page, pdf));
    // Sizes are in PDF points, 72 to the inch: A4 is 210 x 297 mm, and 210 / 25.4 * 72 = 595.28.
    // One point of slack takes up rounding.
    const report_test::PdfPages pages = report_test::PdfPageSizes(pdf);
    EXPECT_TRUE(pages.error.isEmpty()) << pages.error.toStdString();
    // Without this a PDF in which no pages were found would pass, as the loop below would have
    // nothing to compare.
    EXPECT_FALSE(pages.sizes.empty()) << name.toStdString();
    for (const auto& [w, h] : pages.sizes) {
        EXPECT_NEAR(w, 595.28, 1.0) << name.toStdString();
        EXPECT_NEAR(h, 841.89, 1.0) << name.toStdString();
    }
    const QString keep = qEnvironmentVariable("TRIMBENCH_REPORT_SHOTS");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        for (const QString& ext : {QStringLiteral(".png"), QStringLiteral(".pdf"), QString()}) {
            // QFile::copy does not overwrite, so a file kept by an earlier run has to go first or
            // the old one would stay.
            QFile::remove(keep + "/" + name + (ext.isEmpty() ? QStringLiteral(".html") : ext));
            QFile::copy(page + ext, keep + "/" + name + (ext.isEmpty() ? QStringLiteral(".html") : ext));
        }
    }
    // A screenshot that could not be loaded stays a null image through the conversion, which the
    // caller can detect with isNull().
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// The test report against its record: one bar per check, with the record's name and numbers,
// red (class and pixels) exactly for the failed ones. Returns the names of the failed checks.
QSet<QString> ExpectBarsAsRecorded(const QJsonObject& rec, const QString& html, const QImage& shot)
{
    const Page page = report_test::ParsePage(html);
    EXPECT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    const QJsonArray checks = rec[QStringLiteral("checks")].toArray();
    EXPECT_GT(checks.size(), 0);
    EXPECT_EQ(page.byId.value(QStringLiteral("check-count")).number(QStringLiteral("data-checks")),
              double(checks.size()));
    EXPECT_FALSE(page.byId.contains(QStringLiteral("check-%1").arg(checks.size())));
    const auto record = records::FromJson(rec);
    EXPECT_TRUE(record.has_value());
    const int top = record ? report::SummaryHeight(*record) : 0; // the failures listed above the chart
    EXPECT_GE(shot.height(), layout::BarCentreY(int(checks.size()), top));
    QSet<QString> failed;
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const QJsonObject c = checks[i].toObject();
        const QString name = c[QStringLiteral("name")].toString();
        const auto bar = page.byId.find(QStringLiteral("check-%1").arg(i));
        if (bar == page.byId.end()) {
            ADD_FAILURE() << "no bar for check " << i << " " << name.toStdString();
            continue;
        }
        const bool passed = c[QStringLiteral("passed")].toBool();
        if (!passed)
            failed.insert(name);
        EXPECT_EQ(bar->attrs.value(QStringLiteral("data-name")), name);
        EXPECT_EQ(bar->classes().contains(QStringLiteral("failed")), !passed) << name.toStdString();
        EXPECT_EQ(bar->attrs.value(QStringLiteral("data-unit")), c[QStringLiteral("unit")].toString());
        for (const char* key : {"nominal", "reading", "deviation", "low", "high"})
            EXPECT_TRUE(Same(DataNumber(bar->attrs.value(QStringLiteral("data-") + QLatin1String(key))),
                             Number(c[QLatin1String(key)])))
                << name.toStdString() << " " << key << ": page "
                << bar->attrs.value(QLatin1String("data-") + key).toStdString();
        // The channel the label names is the record's (the bar text starts with it).
        const QString channel = name.section(QLatin1Char(' '), 0, 0);
        if (channel.startsWith(QLatin1String("AI")) || channel.startsWith(QLatin1String("AO"))) {
            EXPECT_TRUE(bar->text.contains(channel)) << bar->text.toStdString();
        }
        if (i < checks.size() && layout::BarCentreY(int(i), top) < shot.height()) {
            const double reading = Number(c[QStringLiteral("reading")]), nominal = Number(c[QStringLiteral("nominal")]);
            const bool below =
                std::isfinite(reading) && std::isfinite(Number(c[QStringLiteral("low")])) && reading < nominal;
            const QRgb p = shot.pixel(layout::BarSampleX(below), layout::BarCentreY(int(i), top));
            EXPECT_EQ(IsRed(p), !passed) << name.toStdString() << " " << QColor(p).name().toStdString();
        }
    }
    // The log of the run at the end, each line in the colour the window gave it: a passed check's line is not
    // red, and a run that failed a check has its failure lines in the program's red.
    EXPECT_TRUE(page.byId.value(QStringLiteral("log")).text.contains(QStringLiteral("<пройден>")));
    int lines = 0, faults = 0;
    for (const auto& e : page.all) {
        if (!e.classes().contains(QStringLiteral("log-line")))
            continue;
        ++lines;
        const QString colour = e.attrs.value(QStringLiteral("data-colour"));
        if (e.text.contains(QStringLiteral("<пройден>"))) {
            EXPECT_NE(colour, QStringLiteral("#ff0000")) << e.text.toStdString();
        }
        if (e.text.contains(QStringLiteral("<неисправен>"))) {
            ++faults;
            EXPECT_EQ(colour, QStringLiteral("#ff0000")) << e.text.toStdString();
        }
    }
    EXPECT_GT(lines, 20);
    EXPECT_EQ(faults > 0, failed.contains(QStringLiteral("AI3 current")));
    return failed;
}

// GoogleTest builds a new fixture for each test, so the browser object is shared by the renders of
// one test but not between tests.
class RunReportE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // browser fails here with the reason instead of later in Render.
        ASSERT_FALSE(Chromium::Path().isEmpty()) << "chromium is not installed; scripts/install-deps.sh installs it";
    }
    Chromium chromium_;
};

// The fields also steer the test: an empty failed set means exit status 0, otherwise 1; a
// non-empty run list turns on the adjustment table checks; and a case with both empty goes on to
// the report commands and the unwritable file.
struct TestCase {
    const char* name;
    QStringList sim;
    QStringList run;
    QSet<QString> failed; // the checks the run must fail, by the names the records carry
};

TEST_F(RunReportE2e, TestReportsShowExactlyTheFailedChecksInRed)
{
    const TestCase cases[] = {
        {"test-passing", {QStringLiteral("--factory-number"), QStringLiteral("7001")}, {}, {}},
        {"test-dead-ai3-broken-do5",
         {QStringLiteral("--factory-number"), QStringLiteral("7002"), QStringLiteral("--dead-ai"), QStringLiteral("3"),
          QStringLiteral("--broken-dodi"), QStringLiteral("5")},
         {},
         {QStringLiteral("DO5->DI"), QStringLiteral("AI3 voltage (direct)"), QStringLiteral("AI3 voltage (inverse)"),
          QStringLiteral("AI3 current")}},
        {"test-adjusting",
         {QStringLiteral("--factory-number"), QStringLiteral("7003"), QStringLiteral("--ai-gain-error"),
          QStringLiteral("2=0.004,7=-0.003")},
         {QStringLiteral("--auto-adjust")},
         {}},
    };
    for (const TestCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rig rig(kTestScale);
        E2E_START_SIM(rig, tc.sim);
        const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
        const QString html = QDir(rig.Home()).filePath(QStringLiteral("run.html"));
        const RunResult r = rig.Run(QStringList{QStringLiteral("--run"), QStringLiteral("test"),
                                                QStringLiteral("--record"), json, QStringLiteral("--report"), html} +
                                        tc.run,
                                    kRunLimitMs);
        ASSERT_TRUE(EndedCleanly(r));
        EXPECT_EQ(r.exitCode, tc.failed.isEmpty() ? 0 : 1) << Dump(r);
        const QJsonObject rec = ReadJson(json);
        ASSERT_FALSE(rec.isEmpty()) << Dump(r);
        const QString page = ReadText(html);
        ASSERT_FALSE(page.isEmpty()) << "no report written\n" << Dump(r);
        const QImage shot = Render(chromium_, html, QString::fromLatin1(tc.name),
                                   layout::BarCentreY(int(rec[QStringLiteral("checks")].toArray().size())) + 1200);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(ExpectBarsAsRecorded(rec, page, shot), tc.failed);
        const Page parsed = report_test::ParsePage(page);
        EXPECT_EQ(
            parsed.byId.value(QStringLiteral("factory-number"))
                .text.contains(
                    rec[QStringLiteral("plc")].toObject()[QStringLiteral("factory_number")].toVariant().toString()),
            true);
        EXPECT_EQ(parsed.byId.value(QStringLiteral("outcome")).attrs.value(QStringLiteral("data-outcome")),
                  rec[QStringLiteral("outcome")].toString());

        if (!tc.run.isEmpty()) {
            // Adjusting: the table before and after, row by row, as recorded.
            ASSERT_TRUE(parsed.byId.contains(QStringLiteral("adjustment")));
            const auto row = [](const QJsonObject& t, int i) {
                if (i < 8)
                    return t[QStringLiteral("current_coef")].toArray()[i].toDouble();
                if (i < 16)
                    return t[QStringLiteral("voltage_coef")].toArray()[i - 8].toDouble();
                return t[i == 16 ? QStringLiteral("ao1_shift") : QStringLiteral("ao2_shift")].toDouble();
            };
            const QJsonObject before = rec[QStringLiteral("table_before")].toObject();
            const QJsonObject after = rec[QStringLiteral("table_after")].toObject();
            ASSERT_FALSE(after.isEmpty());
            int changed = 0;
            for (int i = 0; i < 18; ++i) {
                const report_test::Element e = parsed.byId.value(QStringLiteral("table-row-%1").arg(i));
                EXPECT_EQ(DataNumber(e.attrs.value(QStringLiteral("data-before"))), row(before, i)) << i;
                EXPECT_EQ(DataNumber(e.attrs.value(QStringLiteral("data-after"))), row(after, i)) << i;
                changed += row(before, i) != row(after, i) ? 1 : 0;
            }
            EXPECT_GT(changed, 0); // the gain errors were adjusted away
        }
        if (tc.run.isEmpty() && tc.failed.isEmpty()) {
            // --record without --run reads the record: the same page up to the log.
            const QString again = QDir(rig.Home()).filePath(QStringLiteral("again.html"));
            QString err;
            EXPECT_EQ(Trimbench(rig, {QStringLiteral("--report"), again, QStringLiteral("--record"), json}, &err), 0)
                << err.toStdString();
            EXPECT_EQ(ReadJson(json), rec); // read, not written over
            const QString log = QStringLiteral("<h2>Журнал</h2>");
            EXPECT_EQ(ReadText(again).section(log, 0, 0), page.section(log, 0, 0));
            // A report that cannot be written: a red line, the run's own exit status.
            const RunResult bad = rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--report"),
                                           QDir(rig.Home()).filePath(QStringLiteral("no-such-folder/run.html"))},
                                          kRunLimitMs);
            ASSERT_TRUE(EndedCleanly(bad));
            EXPECT_EQ(bad.exitCode, 0) << Dump(bad);
            EXPECT_TRUE(bad.lines.filter(QStringLiteral("[!] Отчёт о прогоне не сохранён в файл")).size() == 1)
                << Dump(bad);
        }
    }
}

// The reports of the runs of unfit_verification.h (a test, then a verification with AI5
// 1 % high and AO2 0.05 mA high, of one PLC), made once by their fixture. What a case
// writes goes to a folder of its own; the fixture's stays as the runs left it.
class UnfitVerificationReport : public RunReportE2e {
protected:
    void SetUp() override
    {
        RunReportE2e::SetUp();
        ASSERT_TRUE(out_.isValid());
    }
    // A copy of a fixture file in this case's folder (Render writes beside the page).
    QString Copy(const QString& from, const QString& name)
    {
        const QString to = out_.filePath(name);
        EXPECT_TRUE(QFile::copy(from, to)) << from.toStdString();
        return to;
    }
    QTemporaryDir out_;
};

// The verification report's charts mark AI5's and AO2's points out of limits and nothing
// else, and every dot is a recorded reading.
TEST_F(UnfitVerificationReport, ChartsMarkExactlyThePointsOutOfLimits)
{
    E2E_UNFIT_OUTCOME(o);
    const QJsonObject rec = ReadJson(unfit::RecordPath());
    ASSERT_FALSE(rec.isEmpty()) << o.transcript.toStdString();
    const QString html = Copy(unfit::ReportPath(), QStringLiteral("verify.html"));
    const QString text = ReadText(html);
    ASSERT_FALSE(text.isEmpty()) << o.transcript.toStdString();
    const Page page = report_test::ParsePage(text);
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();

    // Every recorded point has its place: the range names the run writes are the ones the page knows.
    const report_test::Element conclusion = page.byId.value(QStringLiteral("conclusion"));
    EXPECT_EQ(conclusion.attrs.value(QStringLiteral("data-missing")), QStringLiteral("0"));
    EXPECT_EQ(conclusion.attrs.value(QStringLiteral("data-fit")), QStringLiteral("false"));
    EXPECT_FALSE(page.byId.contains(QStringLiteral("unplaced")));
    const QStringList ranges{QStringLiteral("4..20 mA"), QStringLiteral("0..20 mA"), QStringLiteral("0..5 V"),
                             QStringLiteral("-5..5 V")};
    for (int b = 0; b < 5; ++b)
        for (int c = 1; c <= (b < 4 ? 8 : 2); ++c) {
            const QString id = QStringLiteral("chart-b%1-c%2").arg(b).arg(c);
            ASSERT_TRUE(page.byId.contains(id)) << id.toStdString();
            const bool unfit = b < 4 ? c == unfit::kGainChannel : c == unfit::kAoChannel;
            EXPECT_EQ(page.byId.value(id).classes().contains(QStringLiteral("unfit")), unfit) << id.toStdString();
        }
    int dots = 0, out = 0;
    const QJsonArray points = rec[QStringLiteral("points")].toArray();
    for (const report_test::Element& e : page.all) {
        const QString id = e.attrs.value(QStringLiteral("id"));
        if (!id.startsWith(QLatin1String("pt-b")))
            continue;
        const QStringList part = id.mid(4).split(QRegularExpression(QStringLiteral("-[cpr]")));
        ASSERT_EQ(part.size(), 4) << id.toStdString();
        const int b = part[0].toInt(), c = part[1].toInt(), k = part[3].toInt();
        const bool isOut = e.classes().contains(QStringLiteral("point-out"));
        out += isOut ? 1 : 0;
        ++dots;
        if (b == 4) {
            // AO: the mean of its readings, each point of AO2 off by the same.
            EXPECT_EQ(isOut, c == unfit::kAoChannel) << id.toStdString();
            continue;
        }
        EXPECT_EQ(isOut, c == unfit::kGainChannel && DataNumber(e.attrs.value(QStringLiteral("data-set"))) != 0)
            << id.toStdString();
        bool found = false;
        for (const auto& v : points) {
            const QJsonObject p = v.toObject();
            if (p[QStringLiteral("channel")].toString() == QStringLiteral("AI%1").arg(c) &&
                p[QStringLiteral("range")].toString() == ranges[b] &&
                p[QStringLiteral("set_point")].toDouble() == DataNumber(e.attrs.value(QStringLiteral("data-set")))) {
                found = true;
                EXPECT_EQ(DataNumber(e.attrs.value(QStringLiteral("data-reading"))),
                          p[QStringLiteral("readings")].toArray()[k].toDouble())
                    << id.toStdString();
            }
        }
        EXPECT_TRUE(found) << id.toStdString();
    }
    EXPECT_EQ(dots, 4 * 8 * 5 * 4 + 2 * 5);
    EXPECT_EQ(out, (5 + 4 + 4 + 4) * 4 + 5); // AI5's non-zero points, each reading; AO2's five points
    const QImage shot = Render(chromium_, html, QStringLiteral("verification-ai5-ao2-out"), 2400);
    int red = 0;
    for (int y = layout::kChartTop; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            red += IsRed(shot.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(red, 0);
}

// The history of this PLC from the program folder the runs left: the verification,
// then the test; --last reads the newest run, the verification.
TEST_F(UnfitVerificationReport, HistoryListsBothRunsNewestFirst)
{
    E2E_UNFIT_OUTCOME(o);
    const QJsonObject rec = ReadJson(unfit::RecordPath());
    ASSERT_FALSE(rec.isEmpty()) << o.transcript.toStdString();
    // A copy of the program folder: reading the history may touch its files.
    QTemporaryDir home;
    for (const QString& name : QDir(unfit::Home()).entryList(QDir::Files | QDir::Hidden))
        ASSERT_TRUE(QFile::copy(QDir(unfit::Home()).filePath(name), home.filePath(name))) << name.toStdString();
    const auto trimbench = [&](const QStringList& args, QString* err) {
        QProcess p;
        p.start(Rig::TrimbenchPath(), args + QStringList{QStringLiteral("--home"), home.path()});
        p.waitForFinished(120000);
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString history = out_.filePath(QStringLiteral("history.html"));
    QString err;
    ASSERT_EQ(trimbench({QStringLiteral("--history-report"), history, QString::number(unfit::kFactoryNumber)}, &err), 0)
        << err.toStdString();
    const Page h = report_test::ParsePage(ReadText(history));
    ASSERT_TRUE(h.error.isEmpty()) << h.error.toStdString();
    EXPECT_EQ(h.byId.value(QStringLiteral("run-count")).attrs.value(QStringLiteral("data-runs")), QStringLiteral("2"));
    EXPECT_EQ(h.byId.value(QStringLiteral("run-0")).attrs.value(QStringLiteral("data-id")),
              rec[QStringLiteral("id")].toString());
    Render(chromium_, history, QStringLiteral("history"), 1800);
    const QString last = out_.filePath(QStringLiteral("last.html"));
    ASSERT_EQ(trimbench({QStringLiteral("--report"), last, QStringLiteral("--last")}, &err), 0) << err.toStdString();
    EXPECT_EQ(report_test::ParsePage(ReadText(last))
                  .byId.value(QStringLiteral("record-id"))
                  .text.contains(rec[QStringLiteral("id")].toString()),
              true);
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// CODESYS runs on the PLC: the run is refused, yet its record names the PLC from its greeting, its page says
// why and lists every check as never run, and the PLC's history lists it with the runs that followed.
TEST_F(RunReportE2e, ARefusedRunKeepsThePlcAndSaysWhy)
{
    Rig rig(kTestScale);
    E2E_START_SIM(rig, "--factory-number", "7006", "--codesys");
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("refused.json"));
    const QString html = QDir(rig.Home()).filePath(QStringLiteral("refused.html"));
    const RunResult r = rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--record"), json,
                                 QStringLiteral("--report"), html},
                                kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    const QJsonObject rec = ReadJson(json);
    ASSERT_FALSE(rec.isEmpty()) << Dump(r);
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("refused"));
    const QJsonObject plc = rec[QStringLiteral("plc")].toObject();
    EXPECT_EQ(plc[QStringLiteral("factory_number")].toInt(), 7006) << Dump(r);
    EXPECT_FALSE(plc[QStringLiteral("firmware")].toString().isEmpty());
    EXPECT_TRUE(rec[QStringLiteral("reason")].toString().contains(QStringLiteral("CODESYS")));
    const Page page = report_test::ParsePage(ReadText(html));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_EQ(page.byId.value(QStringLiteral("factory-number")).text, QStringLiteral("7006"));
    EXPECT_TRUE(page.byId.value(QStringLiteral("unfinished")).text.contains(QStringLiteral("CODESYS")));
    EXPECT_EQ(page.byId.value(QStringLiteral("never-run")).attrs.value(QStringLiteral("data-count")),
              QStringLiteral("41"));
    Render(chromium_, html, QStringLiteral("test-refused-codesys"), 900);

    const QString history = QDir(rig.Home()).filePath(QStringLiteral("history.html"));
    QString err;
    ASSERT_EQ(Trimbench(rig, {QStringLiteral("--history-report"), history, QStringLiteral("7006")}, &err), 0)
        << err.toStdString();
    const Page h = report_test::ParsePage(ReadText(history));
    ASSERT_TRUE(h.error.isEmpty()) << h.error.toStdString();
    EXPECT_EQ(h.byId.value(QStringLiteral("run-count")).attrs.value(QStringLiteral("data-runs")), QStringLiteral("1"));
    EXPECT_EQ(h.byId.value(QStringLiteral("run-0")).attrs.value(QStringLiteral("data-id")),
              rec[QStringLiteral("id")].toString());
    EXPECT_TRUE(h.byId.value(QStringLiteral("run-0")).text.contains(QStringLiteral("CODESYS")))
        << h.byId.value(QStringLiteral("run-0")).text.toStdString();
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// A run drawn again later, by its id, as the newest run and from its record file, is the page drawn at its end:
// the same log, line for line, in the same colours (the page has nothing of the time of drawing).
TEST_F(RunReportE2e, ARunDrawnAgainIsThePageDrawnAtItsEnd)
{
    Rig rig(kTestScale);
    E2E_START_SIM(rig, "--factory-number", "7008", "--dead-ai", "3");
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    const QString html = QDir(rig.Home()).filePath(QStringLiteral("run.html"));
    const RunResult r = rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--record"), json,
                                 QStringLiteral("--report"), html},
                                kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 1) << Dump(r);
    const QString id = ReadJson(json)[QStringLiteral("id")].toString();
    ASSERT_FALSE(id.isEmpty()) << Dump(r);
    const QString atEnd = ReadText(html);
    const QString log = report_test::ParsePage(atEnd).byId.value(QStringLiteral("log")).text;
    // The run's own lines, first to last, its failures among them.
    EXPECT_TRUE(log.contains(QStringLiteral("Ожидание подключения всех устройств"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("<неисправ"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("АТ-ТРОМ, версия"))) << "the banner is not the run's";

    const struct {
        const char* name;
        QStringList source;
    } drawings[] = {
        {"by id", {QStringLiteral("--run-id"), id}},
        {"by a start of the id", {QStringLiteral("--run-id"), id.left(8)}},
        {"the newest", {QStringLiteral("--last")}},
        {"from the record file", {QStringLiteral("--record"), json}},
    };
    for (const auto& d : drawings) {
        SCOPED_TRACE(d.name);
        const QString again = QDir(rig.Home()).filePath(QStringLiteral("again.html"));
        QFile::remove(again);
        QString err;
        ASSERT_EQ(Trimbench(rig, QStringList{QStringLiteral("--report"), again} + d.source, &err), 0)
            << err.toStdString();
        const QString page = ReadText(again);
        EXPECT_EQ(report_test::ParsePage(page).byId.value(QStringLiteral("log")).text.toStdString(), log.toStdString());
        EXPECT_TRUE(page == atEnd) << "the pages differ";
    }
}

} // namespace
} // namespace e2e
