// The pages as a real headless Chromium draws and prints them.

#include "chromium.h"
#include "fixtures.h"
#include "page.h"
#include "platform/event_log.h"
#include "report/quality_report.h"
#include "report/report_layout.h"
#include "report/run_report.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using namespace report_test;
namespace layout = report::layout;

namespace {

// Wide enough for the sheet with its padding on both sides, and 20 px to spare. Chromium::Run sets
// the device scale factor to 1, so one CSS pixel is one image pixel and layout coordinates can be
// used to sample the shot directly.
constexpr int kShotWidth = layout::kSheetWidth + 2 * layout::kSheetPadX + 20;

// Ranges rather than exact colours, so a shade or a blended edge still counts. White fails on
// green and blue, and no pixel can be both red and green: IsRed needs more than 170 of red,
// IsGreen less than 110.
bool IsRed(QRgb p)
{
    return qRed(p) > 170 && qGreen(p) < 100 && qBlue(p) < 100;
}
bool IsGreen(QRgb p)
{
    return qGreen(p) > 110 && qRed(p) < 110 && qBlue(p) < 110;
}

// gtest builds a new fixture for each test, so each one starts with an empty folder and its own
// Chromium object.
class BrowserReport : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a machine without the browser or
    // pdfinfo gets a failed test with the reason, not a skipped one.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_FALSE(Chromium::Path().isEmpty()) << "chromium is not installed; scripts/install-deps.sh installs it";
        ASSERT_FALSE(QStandardPaths::findExecutable("pdfinfo").isEmpty()) << "pdfinfo (poppler-utils) is missing";
    }

    // Returns the path even when the file could not be opened; the failed EXPECT has then marked
    // the test. The file is closed, and so flushed, when f goes out of scope, before the caller
    // starts a browser on it.
    QString Write(const QString& name, const QString& html)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(html.toUtf8());
        return path;
    }

    // The page asks for nothing beyond itself, and no socket is opened anywhere. (The browser's own
    // update and dictionary requests are made to resolve nowhere; they are not counted against
    // the page, but no socket may go anywhere but loopback.)
    static void ExpectOnlyThePage(const BrowserRun& run, const QString& page)
    {
        // The assertion leaves only this helper, so the caller carries on after a failed run. The
        // lists below are filled only by a run that got through its whole network log, so they
        // mean nothing without this check.
        ASSERT_TRUE(run.ok) << run.error.toStdString();
        // The same conversion that Chromium::Run uses to build the command line, so the page's own
        // load compares equal as a string.
        const QString self = QUrl::fromLocalFile(page).toString();
        for (const QString& url : run.pageRequests)
            EXPECT_EQ(url, self) << "the page asked for " << url.toStdString();
        for (const QString& address : run.connects)
            EXPECT_TRUE(address.startsWith("127.")) << "a socket was opened to " << address.toStdString();
        for (const QString& url : run.ownRequests)
            EXPECT_FALSE(url.startsWith("file:")) << "the browser read another file: " << url.toStdString();
    }

    // Screenshot and PDF of one page; the screenshot is kept for a person to look at when
    // TRIMBENCH_REPORT_SHOTS names a folder.
    QImage Render(const QString& name, const QString& html, int height)
    {
        const QString page = Write(name + ".html", html);
        const QString png = dir_.filePath(name + ".png");
        const QString pdf = dir_.filePath(name + ".pdf");
        // Screen and paper are two separate browser runs, each with its own network log, so each
        // is checked by itself: print styles could ask for something the screen does not.
        const BrowserRun shot = chromium_.Screenshot(page, png, kShotWidth, height);
        ExpectOnlyThePage(shot, page);
        const BrowserRun print = chromium_.PrintPdf(page, pdf);
        ExpectOnlyThePage(print, page);
        const PdfPages pages = PdfPageSizes(pdf);
        EXPECT_TRUE(pages.error.isEmpty()) << pages.error.toStdString();
        EXPECT_FALSE(pages.sizes.empty());
        for (const auto& [w, h] : pages.sizes) {
            // A4 in points: 210 mm / 25.4 * 72 = 595.28 and 297 mm / 25.4 * 72 = 841.89. One point
            // of slack allows for rounding; a Letter page, 612 x 792, would fail on both sides.
            EXPECT_NEAR(w, 595.28, 1.0) << name.toStdString();
            EXPECT_NEAR(h, 841.89, 1.0) << name.toStdString();
        }
        const QString keep = qEnvironmentVariable("TRIMBENCH_REPORT_SHOTS");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            // QFile::copy never overwrites, so without the removal a second run would leave the
            // old pictures in the folder.
            QFile::remove(keep + "/" + name + ".png");
            QFile::remove(keep + "/" + name + ".pdf");
            QFile::copy(png, keep + "/" + name + ".png");
            QFile::copy(pdf, keep + "/" + name + ".pdf");
        }
        QImage image(png);
        EXPECT_FALSE(image.isNull()) << png.toStdString();
        // A null image stays null through the conversion, so callers can still test for it before
        // they read pixels.
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Deleted with everything in it when the fixture goes, which is why Render copies out the
    // files that are to be kept.
    QTemporaryDir dir_;
    Chromium chromium_;
};

} // namespace

// Compares three views of each check: the record's passed flag, the "failed" class in the markup
// and the colour of the pixel where its bar should be. Agreement of the first two alone would not
// show that the style reaches the drawn bar.
TEST_F(BrowserReport, ExactlyTheFailedChecksAreRed)
{
    struct Case {
        const char* name;
        RunRecord record;
    };
    const Case cases[] = {
        {"test-passing", TestRun()},
        {"test-dead-ai3-broken-dodi", TestRun(3, true)},
        {"test-adjusting", AdjustingRun()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunRecord& r = c.record;
        const QString html =
            report::RenderRunReport(r, QStringLiteral("10:00:00 Ожидание подключения всех устройств..."));
        const Page page = ParsePage(html);
        ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
        const int top = report::SummaryHeight(r); // the failures listed above the chart
        // Rows count from 0, so the centre of row size() lies one row below the last bar. The
        // screenshot is only as tall as the window, so the height has to be worked out from the
        // record for the lowest bar to be in it.
        const int height = layout::BarCentreY(int(r.checks.size()), top) + 900;
        const QImage image = Render(c.name, html, height);
        ASSERT_FALSE(image.isNull());
        ASSERT_GE(image.height(), layout::BarCentreY(int(r.checks.size()), top));
        int red = 0;
        for (int i = 0; i < int(r.checks.size()); ++i) {
            const CheckResult& check = r.checks[size_t(i)];
            const bool failed = page.byId[QStringLiteral("check-%1").arg(i)].classes().contains("failed");
            EXPECT_EQ(failed, !check.passed) << i;
            // Bars grow from the centre line: left for a reading below its nominal.
            const bool below =
                std::isfinite(check.reading) && !std::isnan(check.LimitShare()) && check.reading < check.nominal;
            const QRgb p = image.pixel(layout::BarSampleX(below), layout::BarCentreY(i, top));
            // A failed bar must lie on one side only, so a point 6 px out on the opposite side
            // must not be red. Checks whose limit share is NaN are left out, as they have no side
            // to compare.
            if (failed && !std::isnan(check.LimitShare())) {
                const QRgb other = image.pixel(layout::BarSampleX(!below, 6), layout::BarCentreY(i, top));
                EXPECT_FALSE(IsRed(other)) << check.name.toStdString() << ": drawn on both sides";
            }
            // Holds in both directions, and for a failed check with a NaN limit share too: below
            // is then false, so the sample to the right of the centre line has to be red.
            EXPECT_EQ(IsRed(p), failed) << check.name.toStdString() << " " << QColor(p).name().toStdString();
            red += IsRed(p) ? 1 : 0;
            // A passing bar long enough to sample is green; and past its end the track is not.
            const double length = check.LimitShare() * layout::kPxPerLimit;
            // A bar of 8 px or less may end before the sample point, so its colour is not asked
            // for. A NaN length also fails this comparison and is skipped.
            if (!failed && length > 8) {
                EXPECT_TRUE(IsGreen(p)) << check.name.toStdString() << " " << QColor(p).name().toStdString();
            }
            // Looks 20 px past the bar's end, and only where that point stays more than 4 px short
            // of the limit, so that the limit line is not sampled by mistake. A bar at or over its
            // limit never gets here, nor does a NaN or infinite length.
            if (std::isfinite(length) && length + 20 < layout::kPxPerLimit - 4) {
                const QRgb beyond = image.pixel(layout::BarSampleX(below, length + 20), layout::BarCentreY(i, top));
                EXPECT_FALSE(IsRed(beyond) || IsGreen(beyond)) << check.name.toStdString();
            }
        }
        // Ties the picture to the record's own count, so the page cannot show more or fewer red
        // bars than FailedChecks reports.
        EXPECT_EQ(red, r.FailedChecks());
        // Between the rows nothing is red: the samples hit bars, not neighbours.
        for (int i = 0; i < int(r.checks.size()); ++i)
            EXPECT_FALSE(
                IsRed(image.pixel(layout::BarSampleX(false), layout::BarCentreY(i, top) + layout::kRowHeight / 2)));
    }
}

TEST_F(BrowserReport, VerificationAndHistoryPagesRenderAndPrintOnA4)
{
    const RunRecord v = VerificationRun();
    const QImage vi = Render("verification-ai5-out", report::RenderRunReport(v, QStringLiteral("поверка")), 2400);
    ASSERT_FALSE(vi.isNull());
    // The page drew red marks for the one point out (and its verdict); a fully fit run draws none in the charts.
    const auto redPixels = [](const QImage& img) {
        // Counting starts at the top of the chart area, so red in the heading above it does not
        // add to the result.
        int n = 0;
        for (int y = layout::kChartTop; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += IsRed(img.pixel(x, y)) ? 1 : 0;
        return n;
    };
    const QImage fit = Render("verification-fit", report::RenderRunReport(VerificationRun(false), {}), 2400);
    // Only the difference between the two pages counts, so red that both of them share does not
    // matter. Both are shot at the same height, which makes the counts comparable.
    EXPECT_GT(redPixels(vi), redPixels(fit));

    std::vector<RunRecord> runs{TestRun(), AdjustingRun(), v, TestRun(3, true)};
    // The fourth record comes from TestRun like the first, so it is given an id and a start time
    // of its own to stand as a separate run in the history.
    runs[3].id = QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000005");
    runs[3].started = At(4, 8);
    const QImage hi = Render("history", report::RenderHistoryReport(runs, 1234567), 1800);
    ASSERT_FALSE(hi.isNull());
    EXPECT_GT(redPixels(hi), 0); // the limit lines and the points over them
}

TEST_F(BrowserReport, TheNetworkLogCatchesARequest)
{
    // The check above only means something if a page that does ask for something shows in the log.
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><body><img src=\"http://127.0.0.1:9/x.png\"/></body></html>");
    // The address is loopback because the resolver rules in Chromium::Run send every other host to
    // nowhere. Nothing needs to answer on the port: the request is logged when it starts, and the
    // page is drawn without the picture.
    const QString page = Write("fetching.html", html);
    const BrowserRun run = chromium_.Screenshot(page, dir_.filePath("fetching.png"), 200, 200);
    ASSERT_TRUE(run.ok) << run.error.toStdString();
    EXPECT_TRUE(run.pageRequests.contains(QStringLiteral("http://127.0.0.1:9/x.png")))
        << run.pageRequests.join(' ').toStdString();
}

TEST_F(BrowserReport, LabelsAndOffScaleValuesSitWholeInsideTheirCharts)
{
    RunRecord r = VerificationRun(false);
    // Zeroes the readings of AI3 in one range only. The points of that range whose nominal is not
    // zero then lie far outside their limits and have to be drawn as off-scale values, while the
    // rest of the run stays fit.
    for (auto& p : r.points)
        if (p.channel == "AI3" && p.range == "-5..5 V")
            for (double& v : p.readings)
                v = 0;
    QString html = report::RenderRunReport(r, {});
    // Only this test's copy measures itself: every label's box against its chart's, written into the document.
    const QString probe =
        QStringLiteral("<script>window.addEventListener('load', function () {"
                       "document.querySelectorAll('.axis-label, .off-value').forEach(function (t) {"
                       "var b = t.getBBox(); var svg = t.ownerSVGElement;"
                       "t.setAttribute('data-box', [b.x, b.y, b.x + b.width, b.y + b.height, svg.width.baseVal.value,"
                       " svg.height.baseVal.value].join(' '));});"
                       "document.body.setAttribute('data-measured', 'yes');});</script>");
    // Put just before the closing tag of the body, and run on the load event, so the labels exist
    // and are laid out when they are measured.
    html.replace(QStringLiteral("</body>"), probe + QStringLiteral("</body>"));
    const QString page = Write("measured.html", html);
    QString error;
    const QString dom = chromium_.DumpDom(page, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The script sets this mark last, so its presence shows that every label was measured before
    // the DOM was written out.
    ASSERT_TRUE(dom.contains("data-measured=\"yes\""));
    // The id must stand before data-box in the tag, which holds because the script adds its
    // attribute to an element that already has an id. An id of the form off-b0-c2-p1-up matches
    // with its ending, axis-b0-c2 without one.
    static const QRegularExpression box(
        QStringLiteral("<text[^>]* id=\"([a-z-]+-b\\d+-c\\d+(?:-p\\d-(?:up|down))?)\"[^>]*data-box=\"([^\"]+)\""));
    int labels = 0, offValues = 0;
    for (auto it = box.globalMatch(dom); it.hasNext();) {
        const auto m = it.next();
        const QStringList v = m.captured(2).split(' ');
        // The six numbers are left, top, right, bottom, chart width and chart height. With "2 10
        // 40 22 200 120" the label runs from 2 to 40 across a chart 200 wide and from 10 to 22
        // down one 120 high, so it fits.
        ASSERT_EQ(v.size(), 6);
        SCOPED_TRACE(m.captured(1).toStdString() + " " + m.captured(2).toStdString());
        EXPECT_GE(v[0].toDouble(), 0.0);
        EXPECT_GE(v[1].toDouble(), 0.0);
        EXPECT_LE(v[2].toDouble(), v[4].toDouble());
        EXPECT_LE(v[3].toDouble(), v[5].toDouble());
        EXPECT_GT(v[2].toDouble() - v[0].toDouble(), 3.0); // drawn, not empty
        (m.captured(1).startsWith("off-") ? offValues : labels)++;
    }
    // The totals guard the loop above, which would pass without checking anything if the pattern
    // matched nothing. Here 3 * (32 + 2) gives 102 labels.
    EXPECT_EQ(labels, 3 * (4 * 8 + 2)); // both limits and the unit on every chart
    EXPECT_EQ(offValues, 4);            // AI3's four points off zero in -5..5 V
}

namespace {

// The text of one page of a PDF, as pdftotext reads it.
QString PdfPageText(const QString& pdf, int page)
{
    // The same number for -f and -l limits the output to one page, and the last "-" sends it to
    // standard output. On a failure the text is empty, so the caller's searches fail rather than
    // pass unnoticed.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(page),
                                          QStringLiteral("-l"), QString::number(page), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Checks the printed text rather than pixels: each page of the PDF must carry the device number,
// the kind of run, the run id and its own place in the page count.
TEST_F(BrowserReport, EveryPrintedPageSaysWhoseItIsAndWhereItIs)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("pdftotext").isEmpty()) << "pdftotext (poppler-utils) is missing";
    RunRecord test = TestRun(3, true);
    // Long enough for the bars to run over a page: every check twice.
    const auto checks = test.checks;
    // Inserted from a copy, because a vector must not be given a range of its own elements:
    // growing it could move them while they are being read.
    test.checks.insert(test.checks.end(), checks.begin(), checks.end());
    QString log;
    for (int i = 0; i < 150; ++i)
        log += QStringLiteral("10:%1:00 строка журнала %2\n").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i);
    struct Case {
        const char* name;
        QString html;
        QStringList onEveryPage;
        QString onChartPages; // the scale, on every page the chart reaches
        // Counted from the first page: 2 means the scale must be on pages 1 and 2. With 0 the
        // scale is not looked for at all, so the empty onChartPages is never used.
        int chartPages;
    };
    // The verification id comes from a second call of VerificationRun, so that fixture has to give
    // the same id each time.
    const Case cases[] = {
        {"print-test",
         report::RenderRunReport(test, log),
         {QStringLiteral("ПЛК № 1234567"), QStringLiteral("тест"), test.id},
         QStringLiteral("+100 %"),
         2},
        {"print-verification",
         report::RenderRunReport(VerificationRun(), log),
         {QStringLiteral("ПЛК № 1234567"), QStringLiteral("поверка"), VerificationRun().id},
         QString(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString page = Write(QString::fromLatin1(c.name) + ".html", c.html);
        const QString pdf = dir_.filePath(QString::fromLatin1(c.name) + ".pdf");
        const BrowserRun print = chromium_.PrintPdf(page, pdf);
        ExpectOnlyThePage(print, page);
        const PdfPages pages = PdfPageSizes(pdf);
        ASSERT_TRUE(pages.error.isEmpty()) << pages.error.toStdString();
        const int n = int(pages.sizes.size());
        // With a single page the test would say nothing about repeated headers and footers.
        ASSERT_GE(n, 2);
        for (int i = 1; i <= n; ++i) {
            const QString text = PdfPageText(pdf, i);
            SCOPED_TRACE(i);
            // The total is compared with the count from pdfinfo, so on page 2 of 3 the text must
            // read "стр. 2 из 3". A total that the page got wrong fails on every page.
            EXPECT_TRUE(text.contains(QStringLiteral("стр. %1 из %2").arg(i).arg(n))) << text.right(300).toStdString();
            for (const QString& want : c.onEveryPage)
                EXPECT_TRUE(text.contains(want)) << want.toStdString() << "\n" << text.right(300).toStdString();
            if (i <= c.chartPages) {
                EXPECT_TRUE(text.contains(c.onChartPages)) << text.left(300).toStdString();
            }
        }
    }
}

TEST_F(BrowserReport, QualityPageRendersAndPrintsOnA4)
{
    report::QualityData d;
    d.runs = 120;
    // Twelve days of 10 runs make up the 120 above. Odd days get 10, even days 9, and day 7 gets
    // 6, so it alone falls below 90 %.
    for (int day = 1; day <= 12; ++day)
        d.yield.push_back(
            {QStringLiteral("2026-11-%1").arg(day, 2, 10, QLatin1Char('0')), 10, day == 7 ? 6 : 9 + day % 2});
    d.pareto = {
        {QStringLiteral("AO1 current 4 mA"), 14}, {QStringLiteral("DO1->DI"), 5}, {QStringLiteral("SD card"), 1}};
    report::CheckCapability c;
    c.name = QStringLiteral("AI1 voltage (direct)");
    c.unit = QStringLiteral("V");
    c.n = 120;
    c.mean = 2.52;
    c.sigma = 0.15;
    c.low = 1.5;
    c.high = 3.5;
    // Worked out from the fields above so that they agree: cp = 2.0 / 0.9, about 2.22. The mean of
    // 2.52 lies nearer the upper limit, so cpk takes that side: 0.98 / 0.45, about 2.18, against
    // 2.27 for the lower one.
    c.cp = (c.high - c.low) / (6 * c.sigma);
    c.cpk = (c.high - c.mean) / (3 * c.sigma);
    for (int day = 1; day <= 12; ++day)
        c.dailyMeans.emplace_back(QStringLiteral("2026-11-%1").arg(day, 2, 10, QLatin1Char('0')),
                                  2.5 + 0.03 * std::sin(day));
    d.checks = {c};
    const QString html = report::RenderQualityReport(d, {QDate(2026, 11, 1), QDate(2026, 11, 12)});
    const Page page = ParsePage(html);
    // The markup is parsed before a browser is started, so a malformed page fails with the
    // parser's message rather than as an odd picture.
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    const QImage shot = Render("quality", html, 1100);
    ASSERT_FALSE(shot.isNull());
    int red = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            red += IsRed(shot.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(red, 0); // the day below 90 %, the Pareto bars, the limits
}

// Follows the log through both stages: the parsed markup must give back each line's exact text,
// and the browser must compute the colour that was passed in for it.
TEST_F(BrowserReport, TheLogShowsEachLineInTheColourTheProgramGaveIt)
{
    const QString hostile = QStringLiteral(" - ток: <b id=\"injected\">не пройден</b> & \"всё\"");
    // QRgb carries alpha in its top byte and the mask drops it: opaque 0xffff0000 becomes
    // 0xff0000.
    const std::vector<report::LogLine> log = {
        {QStringLiteral("10:00:00 Ожидание подключения всех устройств..."), LogColor::Black.rgb() & 0xffffff},
        {QStringLiteral("AI3 - напряжение (прямое): <не пройден>"), LogColor::Red.rgb() & 0xffffff},
        {QStringLiteral("10:00:05 [!] Тест остановлен оператором."), LogColor::Purple.rgb() & 0xffffff},
        {QStringLiteral("10:00:06 Запрос подключения к сервисному ПЛК..."), LogColor::Olive.rgb() & 0xffffff},
        {QStringLiteral("10:00:07 Успешное подключение к сервисному ПЛК..."), LogColor::Green.rgb() & 0xffffff},
        {hostile, LogColor::Red.rgb() & 0xffffff},
    };
    QString html = report::RenderRunReportWithLog(TestRun(3), log);
    const Page parsed = ParsePage(html);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
    // If the line's markup were not escaped, its tag would become a real element with this id. The
    // next check asks for the opposite proof, that the same characters come back as plain text.
    EXPECT_FALSE(parsed.byId.contains(QStringLiteral("injected")));
    EXPECT_EQ(parsed.byId.value(QStringLiteral("log-5")).text, hostile);
    // The lines, and only they, make up the log: its text is the lines one under another.
    QStringList texts;
    for (const auto& l : log)
        texts << l.text;
    EXPECT_EQ(parsed.byId.value(QStringLiteral("log")).text, texts.join('\n'));

    // What the browser itself makes of each line's colour, written into the document by this test's copy.
    const QString probe = QStringLiteral("<script>window.addEventListener('load', function () {"
                                         "document.querySelectorAll('.log-line').forEach(function (l) {"
                                         "l.setAttribute('data-computed', getComputedStyle(l).color);});"
                                         "document.body.setAttribute('data-measured', 'yes');});</script>");
    html.replace(QStringLiteral("</body>"), probe + QStringLiteral("</body>"));
    const QString page = Write("coloured-log.html", html);
    QString error;
    const QString dom = chromium_.DumpDom(page, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(dom.contains("data-measured=\"yes\""));
    // Matches only the opaque form "rgb(r, g, b)". A line with a translucent colour, or without
    // the attribute, is not collected and shows up in the size check below.
    static const QRegularExpression line(
        QStringLiteral("<span[^>]* id=\"log-(\\d+)\"[^>]*data-computed=\"rgb\\((\\d+), (\\d+), (\\d+)\\)\""));
    QMap<int, QColor> computed;
    for (auto it = line.globalMatch(dom); it.hasNext();) {
        const auto m = it.next();
        computed.insert(m.captured(1).toInt(),
                        QColor(m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()));
    }
    // Must come before the lookups, since operator[] on a QMap quietly adds an invalid colour for
    // a missing line. Two lines with the same id would share one entry and fail here too.
    ASSERT_EQ(computed.size(), int(log.size())) << dom.right(2000).toStdString();
    EXPECT_EQ(computed[1], LogColor::Red);
    EXPECT_EQ(computed[5], LogColor::Red);
    EXPECT_EQ(computed[2], LogColor::Purple);
    EXPECT_EQ(computed[3], LogColor::Olive);
    EXPECT_EQ(computed[4], LogColor::Green);
    EXPECT_EQ(computed[0], LogColor::Black);
    EXPECT_FALSE(IsRed(computed[0].rgb()));
}
