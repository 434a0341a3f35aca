// The quality report at a station's size: N runs (10^4 by default), each a full test of 49 checks with readings
// spread about their nominals, written through the station history as the program writes them; then
//   - the report command is timed as it runs (query and page),
//   - the page's size,
//   - headless Chromium's time from navigation start to the load event (the page's own Navigation Timing,
//     written into the document by a copy of the page that measures itself), the median of a few opens.
// Figures only.
//
// Usage: quality_report_bench [--runs N] [--opens K] [--keep DIR]

#include "chromium.h"
#include "records/station_history.h"
#include "report/report_command.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace records;

namespace {

// Both limits count as passing. The deviation is nominal minus reading, so 13.5 against a nominal
// of 12 gives -1.5. Comparisons with NaN are false, so a check without a reading comes out as
// failed and its caller has to set the verdict.
CheckResult Check(const QString& name, double nominal, double reading, double low, double high, const QString& unit,
                  const QDateTime& at)
{
    CheckResult c;
    c.name = name;
    c.nominal = nominal;
    c.reading = reading;
    c.deviation = nominal - reading;
    c.low = low;
    c.high = high;
    c.unit = unit;
    c.passed = reading >= low && reading <= high;
    c.at = at;
    return c;
}

// Draws one run from rng, so its values depend on i and on all the draws before it; changing the
// order or number of draws changes every later run.
RunRecord FullTest(int i, const QDateTime& started, std::mt19937& rng)
{
    std::normal_distribution<double> spread(0, 1);
    std::uniform_real_distribution<double> u(0, 1);
    RunRecord r;
    // Pads the run's number to twelve digits, so run 42 ends in 000000000042 and each run of a
    // history has its own id.
    r.id = QStringLiteral("66666666-aaaa-4bbb-8ccc-%1").arg(i, 12, 10, QLatin1Char('0'));
    r.kind = RunKind::Test;
    r.started = started;
    r.ended = started.addSecs(240);
    r.programVersion = QStringLiteral("29");
    r.host = QStringLiteral("bench-1");
    // 7919 shares no factor with 4000, so 4000 runs in a row get 4000 different numbers before
    // they repeat. At 10000 runs, each number therefore has two or three runs.
    r.plc.factoryNumber = quint32(100000 + (i * 7919) % 4000);
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (int d = 1; d <= 8; ++d) {
        CheckResult loop = Check(QStringLiteral("DO%1->DI").arg(d), none, none, none, none, QString(), started);
        // Overrides the false that Check gives for NaN; about one loop in 500 fails.
        loop.passed = u(rng) > 0.002;
        r.checks.push_back(loop);
    }
    // The limits lie about 3.3 standard deviations from the nominal (1 V over 0.3 V, 5 mA over 1.5
    // mA), so failures are rare but do turn up over thousands of runs.
    for (int ch = 1; ch <= 8; ++ch) {
        r.checks.push_back(Check(QStringLiteral("AI%1 voltage (direct)").arg(ch), 2.5, 2.5 + 0.3 * spread(rng), 1.5,
                                 3.5, QStringLiteral("V"), started));
        r.checks.push_back(Check(QStringLiteral("AI%1 voltage (inverse)").arg(ch), -2.5, -2.5 + 0.3 * spread(rng), -3.5,
                                 -1.5, QStringLiteral("V"), started));
        r.checks.push_back(Check(QStringLiteral("AI%1 current").arg(ch), 12, 12 + 1.5 * spread(rng), 7, 17,
                                 QStringLiteral("mA"), started));
    }
    // Tighter than the inputs: both limits are 2.5 standard deviations away (1 over 0.4, 2 over
    // 0.8), so roughly one reading in 80 falls outside.
    for (int ao = 1; ao <= 2; ++ao) {
        r.checks.push_back(Check(QStringLiteral("AO%1 current 4 mA").arg(ao), 4, 4 + 0.4 * spread(rng), 3, 5,
                                 QStringLiteral("mA"), started));
        r.checks.push_back(Check(QStringLiteral("AO%1 current 20 mA").arg(ao), 20, 20 + 0.8 * spread(rng), 18, 22,
                                 QStringLiteral("mA"), started));
    }
    r.outcome = std::all_of(r.checks.begin(), r.checks.end(), [](const CheckResult& c) { return c.passed; })
                    ? RunOutcome::Passed
                    : RunOutcome::Failed;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to come
    // first; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 10000, opens = 5;
    QString keep;
    const QStringList args = app.arguments();
    // An option counts only when a value follows it. Opens is held to at least 1, since the
    // median, minimum and maximum at the end need one element.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--opens"))
            opens = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--keep"))
            keep = args[++i];
    }
    QTemporaryDir tmp;
    // With --keep the history and both pages outlive the program; otherwise they go with tmp at
    // the end of main.
    const QString folder = keep.isEmpty() ? tmp.path() : keep;

    QElapsedTimer t;
    t.start();
    {
        // A fixed seed, so that repeated benchmark runs with the same library build the same
        // history.
        std::mt19937 rng(10000);
        // Lives only in this block, so the history is closed before the report command opens the
        // folder, and the time printed below includes closing it.
        StationHistory history(StationHistory::DefaultPath(folder),
                               [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
        // A month of runs at the bench's own offset.
        const QDateTime t0(QDate(2026, 11, 1), QTime(8, 0), QTimeZone(3 * 3600));
        for (int i = 0; i < runs; ++i) {
            // Spreads the starts evenly over 30 days: 10000 runs begin about 259 s apart, just
            // over the 240 s each one lasts. The product needs 64 bits, as i * 2592000 passes the
            // 32-bit range from i = 829.
            const RunRecord r = FullTest(i, t0.addSecs(qint64(i) * 30 * 86400 / runs), rng);
            // The run is first saved as still running and without an end, then its checks are
            // added by position, and EndRun brings the outcome and end time.
            RunRecord open = r;
            open.outcome = RunOutcome::Running;
            open.ended = {};
            history.SaveRun(open);
            for (size_t k = 0; k < r.checks.size(); ++k)
                history.AddCheck(r.id, int(k), r.checks[k]);
            history.EndRun(r);
        }
        // Waits up to ten minutes. Going on without success would time the report over an
        // incomplete history.
        if (!history.Flush(600000)) {
            std::fprintf(stderr, "the history did not take every run in time\n");
            return 1;
        }
    }
    std::printf("history: %d runs of 49 checks written in %.1f s\n", runs, t.elapsed() / 1000.0);

    const QString page = folder + QStringLiteral("/quality.html");
    QString errText;
    QTextStream err(&errText);
    t.restart();
    // The list starts with a program name, as a full argument vector does; the command finds the
    // history through the folder.
    const int rc =
        report::RunReportCommand({QStringLiteral("trimbench"), QStringLiteral("--quality-report"), page}, folder, err);
    err.flush();
    const double makeMs = double(t.nsecsElapsed()) / 1e6;
    if (rc != 0) {
        std::fprintf(stderr, "--quality-report failed: %s\n", qPrintable(errText));
        return 1;
    }
    const qint64 bytes = QFileInfo(page).size();
    // A megabyte here is 2^20 bytes, so the 5 MB target is 5242880 bytes.
    std::printf("--quality-report: %.0f ms; page %lld bytes (%.2f MB; target < 5 MB)\n", makeMs, bytes,
                double(bytes) / (1 << 20));

    // A copy that writes its own Navigation Timing into the document at its load event.
    QFile in(page);
    in.open(QIODevice::ReadOnly);
    QString html = QString::fromUtf8(in.readAll());
    // loadEventStart is already set when load handlers run, whereas loadEventEnd would still be 0.
    // Storing the result as an attribute of the body puts it in the DOM that Chromium dumps.
    html.replace(QStringLiteral("</body>"),
                 QStringLiteral("<script>window.addEventListener('load', function () {"
                                "var n = performance.getEntriesByType('navigation')[0];"
                                "document.body.setAttribute('data-load-ms', String(n.loadEventStart - n.startTime));"
                                "});</script></body>"));
    const QString measured = folder + QStringLiteral("/quality-measured.html");
    QFile out(measured);
    out.open(QIODevice::WriteOnly);
    out.write(html.toUtf8());
    // Pushes the buffered bytes out to the file, so Chromium does not open a truncated page.
    out.close();
    report_test::Chromium chromium;
    std::vector<double> loads;
    for (int k = 0; k < opens; ++k) {
        QString why;
        const QString dom = chromium.DumpDom(measured, &why);
        // Matches only the attribute with a number in it; the added script also names
        // data-load-ms, but without ="digits" after it.
        const auto m = QRegularExpression(QStringLiteral("data-load-ms=\"([0-9.]+)\"")).match(dom);
        if (!m.hasMatch()) {
            std::fprintf(stderr, "no load time from chromium: %s\n", qPrintable(why));
            return 1;
        }
        loads.push_back(m.captured(1).toDouble());
    }
    // Sorted for the picks below: index size / 2 is the third of five values, and for an even
    // count the upper of the middle two.
    std::sort(loads.begin(), loads.end());
    std::printf("chromium, navigation start to load event: median %.0f ms, min %.0f, max %.0f over %d opens "
                "(target < 2000 ms)\n",
                loads[loads.size() / 2], loads.front(), loads.back(), opens);
    return 0;
}
