// The quality report over the factory history: a real PostgreSQL server of the test's own, fed by the stations'
// histories as the program feeds it, and the figures on the page against a count made here from the same runs.

#include "../records/pg_suite.h"
#include "fixtures.h"
#include "page.h"
#include "quality_checks.h"
#include "records/station_history.h"
#include "report/report_command.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace report_test;

namespace {

// gtest builds a new fixture object for each test, so dir_ starts empty every time, while server_
// comes from the suite base. Settings points at that server and KeepAndSend fills it.
class FactoryQuality : public PgServerSuite<FactoryQuality> {
protected:
    // The values go in by position. Just the station differs between callers, so both benches and
    // the reader meet in the same database.
    static records::FactorySettings Settings(const QString& station)
    {
        return records::FactorySettings{server_->SocketDir(), PgServer::kPort, QStringLiteral("postgres"),
                                        QLatin1String(PgServer::kUser), station};
    }

    // Each station keeps its runs and sends them on, as the program does at the end of every run.
    void KeepAndSend(const QString& station, const std::vector<RunRecord>& runs)
    {
        QStringList log;
        // A local file per station name keeps the two benches' stores apart. The callback holds a
        // reference to log, which is declared first so that it outlives the history.
        records::StationHistory history(
            dir_.filePath(station + ".sqlite"), [&](const QString& l) { log << l; }, Settings(station));
        for (const RunRecord& r : runs) {
            // The run goes in as it looks at its start: a copy marked Running with no end time.
            // Its checks follow by index, then EndRun brings the final outcome. A refused run has
            // no checks and passes straight from SaveRun to EndRun.
            RunRecord open = r;
            open.outcome = RunOutcome::Running;
            open.ended = {};
            history.SaveRun(open);
            for (size_t i = 0; i < r.checks.size(); ++i)
                history.AddCheck(r.id, int(i), r.checks[i]);
            history.EndRun(r);
        }
        ASSERT_TRUE(history.Flush(120000)) << log.join('\n').toStdString();
        for (const QString& l : log)
            EXPECT_FALSE(l.contains("[!]")) << l.toStdString();
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(FactoryQuality, YieldParetoAndCapabilityOverEveryStationAgreeWithAnIndependentCount)
{
    constexpr int kRuns = 2000;
    // The fixed seed repeats the engine's sequence, but the standard leaves the distributions'
    // algorithms to the library. The expected figures are therefore counted from the runs and not
    // typed in.
    std::mt19937 rng(31);
    // Against 3..5 mA the current's upper limit is two sigmas from its mean, (5 - 4.1) / 0.45, so
    // failures are common. The voltage has about four sigmas on either side of 1.5..3.5 V and
    // rarely fails.
    std::normal_distribution<double> voltage(2.45, 0.25), current(4.1, 0.45);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<RunRecord> bench1, bench2;
    // Points into bench1 and bench2, so it is filled after both have stopped growing; a later
    // push_back could move the runs.
    std::vector<const RunRecord*> all;
    // Started at every hour of the local day (+03:00): a run at 01:00 local is the day before in UTC, and counts
    // on the day the bench wrote.
    const QDateTime t0(QDate(2026, 10, 1), QTime(0, 20), QTimeZone(3 * 3600));
    for (int i = 0; i < kRuns; ++i) {
        // 20 days over 2000 runs is one run every 864 s, plus 0 to 6 minutes that vary with i.
        RunRecord r = Base(RunKind::Test, QStringLiteral("55555555-aaaa-4bbb-8ccc-%1").arg(i, 12, 10, QLatin1Char('0')),
                           t0.addSecs(qint64(i) * 20 * 86400 / kRuns + (i % 7) * 60));
        // 7919 and 800 share no factor, so 800 runs in a row meet 800 different PLCs. Runs 1, 801
        // and 1601 all give 9719.
        r.plc.factoryNumber = quint32(9000 + (i * 7919) % 800); // 2.5 runs of each PLC, across both stations
        const double roll = u(rng);
        const double none = std::numeric_limits<double>::quiet_NaN();
        if (roll < 0.03) {
            r.outcome = RunOutcome::Refused; // never judged the PLC
        } else {
            // Without a finite reading Check returns a failed result, so passed has to be set by
            // hand; about 4 % of the loops fail.
            CheckResult loop = Check(QStringLiteral("DO1->DI"), none, none, none, none, QString());
            loop.passed = u(rng) > 0.04;
            r.checks = {loop, Check(QStringLiteral("AI1 voltage (direct)"), 2.5, voltage(rng), 1.5, 3.5, "V"),
                        Check(QStringLiteral("AO1 current 4 mA"), 4, current(rng), 3, 5, "mA")};
            // Check fails a reading that is not a number, so this one counts among the failures
            // but not among the readings.
            if (i % 97 == 0)
                r.checks[1] = Check(QStringLiteral("AI1 voltage (direct)"), 2.5, none, 1.5, 3.5, "V"); // no reading
            // Rolls from 0.03 to 0.05 make a stopped run that keeps its checks, failed ones
            // included.
            r.outcome = roll < 0.05 ? RunOutcome::Stopped
                        : std::all_of(r.checks.begin(), r.checks.end(), [](const CheckResult& c) { return c.passed; })
                            ? RunOutcome::Passed
                            : RunOutcome::Failed;
        }
        r.ended = r.started.addSecs(200);
        (i % 3 == 0 ? bench2 : bench1).push_back(r);
    }
    KeepAndSend(QStringLiteral("bench-1"), bench1);
    KeepAndSend(QStringLiteral("bench-2"), bench2);
    for (const auto* v : {&bench1, &bench2})
        for (const RunRecord& r : *v)
            all.push_back(&r);

    // Independently: the runs that started from 5 to 16 October by the bench's local date.
    const QDate since(2026, 10, 5), until(2026, 10, 16);
    std::map<quint32, const RunRecord*> first;
    std::map<QString, int> failures;
    std::map<QString, std::vector<double>> readings;
    int inPeriod = 0;
    for (const RunRecord* r : all) {
        const QDate day = r->started.date();
        if (day < since || day > until)
            continue;
        ++inPeriod;
        // Counted before the outcome is looked at: a stopped run adds its failures and readings
        // here, yet takes no part in the yield below.
        for (const CheckResult& c : r->checks) {
            if (!c.passed)
                ++failures[c.name];
            if (std::isfinite(c.low) && std::isfinite(c.reading))
                readings[c.name].push_back(c.reading);
        }
        if (r->outcome != RunOutcome::Passed && r->outcome != RunOutcome::Failed)
            continue;
        // A PLC met for the first time gets a null pointer. The start times must be compared
        // because all lists bench1 before bench2, not by time.
        auto& f = first[*r->plc.factoryNumber];
        if (!f || r->started < f->started)
            f = r;
    }
    int plcs = 0, passedFirst = 0;
    for (const auto& [plc, r] : first) {
        ++plcs;
        passedFirst += r->outcome == RunOutcome::Passed ? 1 : 0;
    }
    // Guards the comparison itself: agreement over a handful of PLCs would prove little, and zero
    // would break the division below.
    ASSERT_GT(plcs, 300);

    records::FactorySettingsResult factory;
    factory.settings = Settings(QStringLiteral("reader"));
    const QString out = dir_.filePath("quality.html");
    QString errText;
    QTextStream err(&errText);
    ASSERT_EQ(report::RunReportCommand({"--quality-report", out, "--since", "2026-10-05", "--until", "2026-10-16"},
                                       dir_.path(), err, factory),
              0)
        << (err.flush(), errText.toStdString());
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Page page = ParsePage(QString::fromUtf8(f.readAll()));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_TRUE(page.byId["source"].text.contains("заводская история")) << page.byId["source"].text.toStdString();
    EXPECT_EQ(page.byId["run-count"].attrs.value("data-runs").toInt(), inPeriod);
    EXPECT_EQ(page.byId["fpy"].attrs.value("data-plcs").toInt(), plcs);
    EXPECT_EQ(page.byId["fpy"].attrs.value("data-passed").toInt(), passedFirst);
    EXPECT_NEAR(DataNumber(page.byId["fpy"].attrs.value("data-fpy")), double(passedFirst) / plcs, 1e-12);
    int days = 0;
    for (const Element& e : page.all)
        days += e.classes().contains("day-yield") ? 1 : 0;
    // Both ends belong to the period: from 5 to 16 October daysTo gives 11, so 12 days are
    // expected.
    EXPECT_EQ(days, since.daysTo(until) + 1);

    ExpectParetoAsCounted(page, failures);
    // Two charts, voltage and current; the loop check has no limits and gets none.
    EXPECT_EQ(ExpectCapabilityAsComputed(page, readings), 2);
}

TEST_F(FactoryQuality, AServerItCannotReachOrAMalformedSectionIsRefusedAndNothingIsWritten)
{
    const QString out = dir_.filePath("quality.html");
    struct Case {
        const char* name;
        records::FactorySettingsResult factory;
        const char* says;
    };
    records::FactorySettings gone = Settings(QStringLiteral("reader"));
    gone.host = dir_.filePath("no-server-here");
    // The second case's own error text does not mention settings.ini, so the command has to add
    // that name to its message.
    const Case cases[] = {
        {"no server", {gone, {}}, "Отчёт о качестве не построен"},
        {"malformed", {std::nullopt, QStringLiteral("нет ключа Database")}, "settings.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString errText;
        QTextStream err(&errText);
        EXPECT_EQ(report::RunReportCommand({"--quality-report", out}, dir_.path(), err, c.factory), 2);
        // The stream buffers, so errText is complete only after the flush.
        err.flush();
        EXPECT_TRUE(errText.contains(QString::fromUtf8(c.says))) << errText.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}
