// --report and --history-report against a real station history and record files.

#include "fixtures.h"
#include "page.h"
#include "quality_checks.h"
#include "records/history_commands.h"
#include "records/station_history.h"
#include "records/verification_judge.h"
#include "report/record_check.h"
#include "report/report_command.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace report_test;

namespace {

class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The runs as the program keeps them, each with its log when logs names one.
    void Keep(const std::vector<RunRecord>& runs, const std::map<QString, records::RunLog>& logs = {})
    {
        records::StationHistory history(records::StationHistory::DefaultPath(dir_.path()),
                                        [this](const QString& line) { historyLog_ << line; });
        for (const RunRecord& r : runs) {
            RunRecord open = r;
            open.outcome = RunOutcome::Running;
            open.ended = {};
            history.SaveRun(open);
            for (size_t i = 0; i < r.checks.size(); ++i)
                history.AddCheck(r.id, int(i), r.checks[i]);
            for (size_t i = 0; i < r.points.size(); ++i)
                history.AddPoint(r.id, int(i), r.points[i]);
            const auto log = logs.find(r.id);
            history.EndRun(r, log == logs.end() ? std::nullopt : std::optional(log->second));
        }
        ASSERT_TRUE(history.Flush(30000)) << historyLog_.join('\n').toStdString();
    }

    // Returns the command's exit code and leaves its messages in errText_, cleared first so that
    // they belong to this call alone.
    int Run(const QStringList& args)
    {
        errText_.clear();
        QTextStream err(&errText_);
        const int rc = report::RunReportCommand(args, dir_.path(), err);
        // QTextStream buffers; without the flush errText_ could still be empty when the test reads
        // it.
        err.flush();
        return rc;
    }

    // A file that does not open is reported, and parsing then goes on with empty text, so the
    // page's error is set too.
    Page Read(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return ParsePage(QString::fromUtf8(f.readAll()));
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
    QString errText_;
    QStringList historyLog_;
};

} // namespace

TEST_F(ReportCommand, FromTheHistoryAndFromARecordFile)
{
    RunRecord failing = TestRun(3, true, QStringLiteral("22222222-aaaa-4bbb-8ccc-000000000001"));
    // The log the history keeps with the run goes into the page, escaped.
    records::RunLog log;
    log.Append(QStringLiteral("10:00:00 Ожидание подключения всех устройств..."), 0xff000000);
    log.Append(QStringLiteral("10:00:01 [!] AI3 <нет сигнала> & обрыв"), 0xffff0000);
    RunRecord verification = VerificationRun();
    verification.started = At(5, 10); // the newest
    Keep({failing, verification}, {{failing.id, log}});

    ASSERT_EQ(Run({"--report", Path("last.html"), "--last"}), 0) << errText_.toStdString();
    Page last = Read(Path("last.html"));
    ASSERT_TRUE(last.error.isEmpty()) << last.error.toStdString();
    EXPECT_EQ(last.byId["record-id"].text, verification.id);
    EXPECT_EQ(last.byId["conclusion"].attrs.value("data-fit"), QStringLiteral("false"));

    // By a start of the id, as the history table shows it.
    ASSERT_EQ(Run({"--report", Path("one.html"), "--run-id", "22222222"}), 0) << errText_.toStdString();
    Page one = Read(Path("one.html"));
    ASSERT_TRUE(one.error.isEmpty()) << one.error.toStdString();
    EXPECT_EQ(one.byId["record-id"].text, failing.id);
    EXPECT_EQ(one.byId["check-count"].attrs.value("data-failed"), QStringLiteral("4"));
    EXPECT_EQ(one.byId["log"].text, log.Text());
    EXPECT_TRUE(log.Text().endsWith(QStringLiteral("<нет сигнала> & обрыв")));
    // A run kept without a log (as by an earlier version) says so.
    EXPECT_EQ(last.byId["log"].text, QStringLiteral("Журнал прогона не сохранён в истории станции."));
    for (size_t i = 0; i < failing.checks.size(); ++i)
        EXPECT_TRUE(SameNumber(DataNumber(one.byId[QStringLiteral("check-%1").arg(i)].attrs.value("data-reading")),
                               failing.checks[i].reading))
            << i;

    QString error;
    ASSERT_TRUE(records::WriteRecordJson(AdjustingRun(), Path("run.json"), &error)) << error.toStdString();
    ASSERT_EQ(Run({"--report", Path("file.html"), "--record", Path("run.json")}), 0) << errText_.toStdString();
    Page file = Read(Path("file.html"));
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    EXPECT_TRUE(file.byId.contains("adjustment"));
    EXPECT_EQ(file.byId["log"].text, QStringLiteral("Журнал прогона не сохранён в истории станции."));
    // A record file of a run the history has: its log from there, not from the file it names.
    failing.logPath = QStringLiteral("/etc/passwd");
    ASSERT_TRUE(records::WriteRecordJson(failing, Path("failing.json"), &error)) << error.toStdString();
    ASSERT_EQ(Run({"--report", Path("failing.html"), "--record", Path("failing.json")}), 0) << errText_.toStdString();
    EXPECT_EQ(Read(Path("failing.html")).byId["log"].text, log.Text());

    ASSERT_EQ(Run({"--history-report", Path("history.html"), "1234567"}), 0) << errText_.toStdString();
    Page history = Read(Path("history.html"));
    ASSERT_TRUE(history.error.isEmpty()) << history.error.toStdString();
    EXPECT_EQ(history.byId["run-count"].attrs.value("data-runs"), QStringLiteral("2"));
    EXPECT_EQ(history.byId["run-0"].attrs.value("data-id"), verification.id);
    EXPECT_EQ(history.byId["run-1"].attrs.value("data-id"), failing.id);

    // Another PLC has no runs: an empty history page, not an error.
    ASSERT_EQ(Run({"--history-report", Path("other.html"), "7"}), 0) << errText_.toStdString();
    EXPECT_EQ(Read(Path("other.html")).byId["run-count"].attrs.value("data-runs"), QStringLiteral("0"));
}

TEST_F(ReportCommand, RefusesWhatItCannotDo)
{
    Keep({TestRun(), AdjustingRun()}); // both ids start with 1111
    {
        QFile bad(Path("bad.json"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("{\"schema\": \"something/9\"}");
    }
    // says is a piece of the expected message, in UTF-8; the rest of the wording is free to
    // change.
    struct Case {
        QStringList args;
        const char* says;
    };
    // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold, and 12x is not a
    // number at all.
    const Case cases[] = {
        {{"--report", Path("a.html"), "--run-id", "ffffffff"}, "в истории нет"},
        {{"--report", Path("a.html"), "--run-id", "1111"}, "несколько прогонов"},
        {{"--report", Path("a.html"), "--record", Path("missing.json")}, "не удалось открыть"},
        {{"--report", Path("a.html"), "--record", Path("bad.json")}, "не является записью прогона"},
        {{"--report", Path("a.html")}, "ровно одно"},
        {{"--report", Path("a.html"), "--last", "--run-id", "1111"}, "ровно одно"},
        {{"--report"}, "не указано значение"},
        {{"--report", Path("no/such/folder/a.html"), "--last"}, "Не удалось записать"},
        {{"--history-report", Path("h.html"), "12x"}, "Заводской номер"},
        {{"--history-report", Path("h.html"), "4294967296"}, "Заводской номер"},
        {{"--history-report", Path("h.html")}, "не указан заводской номер"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A refusal returns 2, where a written page returns 0.
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_TRUE(errText_.contains(QString::fromUtf8(c.says))) << errText_.toStdString();
    }
    // Only refused commands used these two names, so neither file may exist, not even empty or
    // half written.
    EXPECT_FALSE(QFile::exists(Path("a.html")));
    EXPECT_FALSE(QFile::exists(Path("h.html")));

    // Without a history at all.
    QTemporaryDir empty;
    // Run is tied to dir_, which has a history by now, so the command is called directly with
    // another folder.
    QString text;
    QTextStream err(&text);
    EXPECT_EQ(report::RunReportCommand({"--report", empty.filePath("x.html"), "--last"}, empty.path(), err), 2);
    err.flush();
    EXPECT_TRUE(text.contains(QStringLiteral("истории"))) << text.toStdString();

    // Only the arguments are looked at here; no page is written. --report mixed with --test is not
    // a report command, and the history commands must not claim --history-report, or two handlers
    // would want the same line.
    EXPECT_TRUE(report::IsReportCommand({"--report", "a.html", "--last"}));
    EXPECT_TRUE(report::IsReportCommand({"--history-report", "a.html", "1"}));
    EXPECT_FALSE(report::IsReportCommand({"--report", "a.html", "--test"}));
    EXPECT_FALSE(records::IsHistoryCommand({"--history-report", "a.html", "1"}));
}

TEST_F(ReportCommand, RecordsOfTheWrongShapeAreRefusedNamingTheField)
{
    const QJsonObject good = records::ToJson(TestRun(3));
    using Change = std::function<void(QJsonObject&)>;
    const auto inPlc = [](const char* key, QJsonValue v) {
        return Change([=](QJsonObject& o) {
            QJsonObject plc = o["plc"].toObject();
            plc[key] = v;
            o["plc"] = plc;
        });
    };
    const auto inCheck = [](int i, const char* key, QJsonValue v) {
        return Change([=](QJsonObject& o) {
            QJsonArray checks = o["checks"].toArray();
            QJsonObject c = checks[i].toObject();
            c[key] = v;
            checks[i] = c;
            o["checks"] = checks;
        });
    };
    struct Case {
        const char* what;
        Change change;
        const char* field; // the start of the [!] line's reason
    };
    const Case cases[] = {
        {"checks not a list", [](QJsonObject& o) { o["checks"] = "x"; }, "checks: "},
        {"factory number as text", inPlc("factory_number", "7002"), "plc.factory_number: "},
        {"factory number negative", inPlc("factory_number", -1), "plc.factory_number: "},
        {"reading as text", inCheck(2, "reading", "2.5"), "checks[2].reading: "},
        {"plc a list", [](QJsonObject& o) { o["plc"] = QJsonArray(); }, "plc: "},
        {"half an adjustment table",
         [](QJsonObject& o) {
             QJsonObject table{{"current_coef", QJsonArray{1, 1, 1, 1}},
                               {"voltage_coef", QJsonArray{1, 1, 1, 1, 1, 1, 1, 1}},
                               {"ao1_shift", 0},
                               {"ao2_shift", 0}};
             o["table_before"] = table;
         },
         "table_before.current_coef: "},
        {"ended yesterday", [](QJsonObject& o) { o["ended"] = "yesterday"; }, "ended: "},
        {"time scale fast",
         [](QJsonObject& o) {
             QJsonObject opt = o["options"].toObject();
             opt["time_scale"] = "fast";
             o["options"] = opt;
         },
         "options.time_scale: "},
        {"inverted limits",
         [&](QJsonObject& o) {
             inCheck(4, "low", 3.5)(o);
             inCheck(4, "high", 1.5)(o);
         },
         "checks[4].low: "},
        {"a field missing", [](QJsonObject& o) { o.remove("host"); }, "host: "},
        {"unknown kind", [](QJsonObject& o) { o["kind"] = "calibration"; }, "kind: "},
        {"check without a name", inCheck(0, "name", ""), "checks[0].name: "},
        {"a list, not a record",
         [](QJsonObject& o) {
             o = QJsonObject{{"schema", QJsonArray{}}};
         },
         "schema: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject o = good;
        c.change(o);
        QFile f(Path("wrong.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
        f.close();
        EXPECT_EQ(Run({"--report", Path("wrong.html"), "--record", Path("wrong.json")}), 2);
        EXPECT_EQ(errText_.count("[!]"), 1) << errText_.toStdString();
        EXPECT_EQ(errText_.count('\n'), 1) << errText_.toStdString();
        EXPECT_TRUE(errText_.contains(QStringLiteral("не является записью прогона: ") + QString::fromUtf8(c.field)))
            << errText_.toStdString();
        EXPECT_FALSE(QFile::exists(Path("wrong.html")));
    }
    // The record as written is drawn, and a deviation far beyond anything is still a figure.
    QJsonObject huge = good;
    {
        QJsonArray checks = huge["checks"].toArray();
        QJsonObject c = checks[1].toObject();
        c["reading"] = 1e308;
        c["deviation"] = -1e308;
        c["passed"] = false;
        checks[1] = c;
        huge["checks"] = checks;
    }
    QFile f(Path("huge.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(huge).toJson());
    f.close();
    ASSERT_EQ(Run({"--report", Path("huge.html"), "--record", Path("huge.json")}), 0) << errText_.toStdString();
    EXPECT_FALSE(Read(Path("huge.html")).byId["check-1"].text.contains("inf"));
}

TEST_F(ReportCommand, OversizedRecordsAndFilesThatAreNotFilesAreNeverRead)
{
    // A record file beyond the bound: refused from its size, the page never written.
    {
        QJsonObject o = records::ToJson(TestRun());
        o["host"] = QString(int(report::kMaxRecordBytes), QLatin1Char('h'));
        QFile f(Path("big.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(o).toJson());
    }
    EXPECT_EQ(Run({"--report", Path("big.html"), "--record", Path("big.json")}), 2);
    EXPECT_TRUE(errText_.contains(QStringLiteral("больше предела"))) << errText_.toStdString();
    EXPECT_FALSE(QFile::exists(Path("big.html")));

    // A FIFO as the record: nothing waits on it (with no writer, a plain open would block for ever).
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(Run({"--report", Path("f.html"), "--record", fifo}), 2);
    EXPECT_TRUE(errText_.contains(QStringLiteral("не обычный файл"))) << errText_.toStdString();
}

// A record names the file its log was saved to; the page never takes anything from it (a file passed on with
// a report may name any file of the station). Without the run in the station history the log is not there.
TEST_F(ReportCommand, ALogPathIsNeverFollowed)
{
    const QString fifo = Path("log-fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString own = Path("secret.log");
    {
        QFile f(own);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("10:00:00 secret-line-of-another-run\n");
    }
    // Every open of the files of this folder is seen; /etc/passwd and /dev/zero are opened by others too.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const QString& f : {fifo, own})
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(f).constData(), IN_OPEN | IN_ACCESS), 0);
    QFile passwd(QStringLiteral("/etc/passwd"));
    ASSERT_TRUE(passwd.open(QIODevice::ReadOnly));
    const QByteArray passwdLine = passwd.readLine().trimmed();
    ASSERT_FALSE(passwdLine.isEmpty());

    for (const QString& logPath : {QStringLiteral("/etc/passwd"), QStringLiteral("/dev/zero"), fifo, own}) {
        SCOPED_TRACE(logPath.toStdString());
        RunRecord r = TestRun();
        r.logPath = logPath;
        QString error;
        ASSERT_TRUE(records::WriteRecordJson(r, Path("withlog.json"), &error)) << error.toStdString();
        ASSERT_EQ(Run({"--report", Path("withlog.html"), "--record", Path("withlog.json")}), 0)
            << errText_.toStdString();
        QFile page(Path("withlog.html"));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QByteArray bytes = page.readAll();
        EXPECT_LT(bytes.size(), 512 * 1024);
        EXPECT_FALSE(bytes.contains(passwdLine));
        EXPECT_FALSE(bytes.contains("secret-line"));
        const Page p = ParsePage(QString::fromUtf8(bytes));
        EXPECT_EQ(p.byId["log"].text, QStringLiteral("Журнал прогона не сохранён в истории станции."));
    }
    char events[4096];
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "a log file named by the record was opened";
    ::close(watch);
}

// Ten thousand runs written through the station history as the program writes them; the quality page over a
// part of them gives the yield, the Pareto and the capability computed here from the same runs.
TEST_F(ReportCommand, QualityReportOverTenThousandRunsAgreesWithAnIndependentCount)
{
    constexpr int kRuns = 10000;
    std::mt19937 rng(29);
    std::normal_distribution<double> voltage(2.5, 0.2), current(4.05, 0.5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<RunRecord> runs;
    runs.reserve(kRuns);
    const QDateTime t0(QDate(2026, 11, 1), QTime(8, 0), QTimeZone(3 * 3600));
    for (int i = 0; i < kRuns; ++i) {
        RunRecord r = Base(RunKind::Test, QStringLiteral("33333333-aaaa-4bbb-8ccc-%1").arg(i, 12, 10, QLatin1Char('0')),
                           t0.addSecs(qint64(i) * 30 * 86400 / kRuns));
        r.plc.factoryNumber = quint32(5000 + (i * 7919) % 4000); // about 2.5 runs of each PLC, interleaved
        if (u(rng) < 0.02) {
            r.outcome = RunOutcome::Refused; // never judged the PLC
            runs.push_back(r);
            continue;
        }
        const double none = std::numeric_limits<double>::quiet_NaN();
        CheckResult loop = Check(QStringLiteral("DO1->DI"), none, none, none, none, QString());
        loop.passed = u(rng) > 0.03;
        r.checks = {loop, Check(QStringLiteral("AI1 voltage (direct)"), 2.5, voltage(rng), 1.5, 3.5, "V"),
                    Check(QStringLiteral("AO1 current 4 mA"), 4, current(rng), 3, 5, "mA")};
        r.outcome = std::all_of(r.checks.begin(), r.checks.end(), [](const CheckResult& c) { return c.passed; })
                        ? RunOutcome::Passed
                        : RunOutcome::Failed;
        runs.push_back(r);
    }
    Keep(runs);

    // Independently: the runs that started from 5 to 24 November, by their local date.
    const QDate since(2026, 11, 5), until(2026, 11, 24);
    std::map<quint32, const RunRecord*> first;
    std::map<QString, int> failures;
    std::map<QString, std::vector<double>> readings;
    int inPeriod = 0;
    for (const RunRecord& r : runs) {
        const QDate day = r.started.date();
        if (day < since || day > until)
            continue;
        ++inPeriod;
        for (const CheckResult& c : r.checks) {
            if (!c.passed)
                ++failures[c.name];
            if (std::isfinite(c.low))
                readings[c.name].push_back(c.reading);
        }
        if (r.outcome == RunOutcome::Refused)
            continue;
        auto& f = first[*r.plc.factoryNumber];
        if (!f || r.started < f->started)
            f = &r;
    }
    int plcs = 0, passedFirst = 0;
    for (const auto& [plc, r] : first) {
        ++plcs;
        passedFirst += r->outcome == RunOutcome::Passed ? 1 : 0;
    }
    ASSERT_GT(plcs, 1000);

    const QString out = Path("quality.html");
    ASSERT_EQ(Run({"--quality-report", out, "--since", "2026-11-05", "--until", "2026-11-24"}), 0)
        << errText_.toStdString();
    EXPECT_LT(QFileInfo(out).size(), 5 << 20);
    const Page page = Read(out);
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_EQ(page.byId["run-count"].attrs.value("data-runs").toInt(), inPeriod);
    EXPECT_EQ(page.byId["fpy"].attrs.value("data-plcs").toInt(), plcs);
    EXPECT_EQ(page.byId["fpy"].attrs.value("data-passed").toInt(), passedFirst);
    EXPECT_NEAR(DataNumber(page.byId["fpy"].attrs.value("data-fpy")), double(passedFirst) / plcs, 1e-12);
    // Per day: the bars add up to the whole, one per day of the period.
    int days = 0, dayPlcs = 0;
    for (const Element& e : page.all)
        if (e.classes().contains("day-yield")) {
            ++days;
            dayPlcs += e.attrs.value("data-plcs").toInt();
        }
    EXPECT_EQ(days, since.daysTo(until) + 1);
    EXPECT_EQ(dayPlcs, plcs);

    // The Pareto, most failures first, with the counts made here.
    ExpectParetoAsCounted(page, failures);
    // Cp and Cpk of each check with limits against its limits.
    EXPECT_EQ(ExpectCapabilityAsComputed(page, readings), 2);
    // One mark a day on each chart, never one a run.
    for (const Element& e : page.all) {
        if (!e.classes().contains("control"))
            continue;
        int marks = 0;
        bool inside = false;
        for (const Element& x : page.all) {
            if (x.name == "svg")
                inside = x.attrs.value("id") == e.attrs.value("id");
            else if (inside && x.classes().contains("day-mean"))
                ++marks;
        }
        EXPECT_EQ(marks, since.daysTo(until) + 1);
    }

    // Dates it cannot read, or in the wrong order: refused, nothing written.
    EXPECT_EQ(Run({"--quality-report", Path("q2.html"), "--since", "5.11.2026"}), 2);
    EXPECT_TRUE(errText_.contains("--since")) << errText_.toStdString();
    EXPECT_EQ(Run({"--quality-report", Path("q2.html"), "--since", "2026-11-06", "--until", "2026-11-05"}), 2);
    EXPECT_FALSE(QFile::exists(Path("q2.html")));
}

namespace {

RunRecord WithId(RunRecord r, const QString& id, const QDateTime& started, quint32 plc = 1234567)
{
    r.id = id;
    r.started = started;
    r.ended = started.addSecs(600);
    r.plc.factoryNumber = plc;
    for (auto& c : r.checks)
        c.at = started.addSecs(60);
    for (auto& p : r.points)
        p.at = started.addSecs(60);
    return r;
}

} // namespace

// An adjusting test beside the verification that followed it: the next one of the same PLC with readings, before
// another test. Written through the station history and drawn by --history-report.
TEST_F(ReportCommand, AnAdjustingTestIsShownBesideTheVerificationThatFollowedIt)
{
    const auto id = [](int n) { return QStringLiteral("44444444-aaaa-4bbb-8ccc-%1").arg(n, 12, 10, QLatin1Char('0')); };
    RunRecord adjusting = AdjustingRun();
    adjusting.checks[1].reading = 2.5 + 0.8; // AI1 direct as found: 80 % of its limit above
    adjusting.checks[4].reading = 2.5 - 0.3; // AI2 direct: 30 % below
    RunRecord refused = Base(RunKind::Verification, id(0), At(1, 0));
    refused.outcome = RunOutcome::Refused;
    RunRecord plain = TestRun();
    RunRecord refusedTest = Base(RunKind::Test, id(0), At(1, 0));
    refusedTest.outcome = RunOutcome::Refused;
    RunRecord refusedAdjusting = refusedTest;
    refusedAdjusting.options.autoAdjust = true;
    RunRecord otherPlc = VerificationRun(false);
    const std::vector<RunRecord> runs = {
        WithId(adjusting, id(1), At(10, 9)),
        WithId(refused, id(2), At(10, 10)),           // took no readings: not the one that followed
        WithId(VerificationRun(), id(3), At(10, 11)), // AI5 unfit in 0..5 V
        WithId(VerificationRun(false), id(4), At(10, 15)),
        WithId(adjusting, id(5), At(12, 9)),
        WithId(otherPlc, id(6), At(12, 10), 7654321), // another PLC's: never paired with this one's test
        WithId(plain, id(7), At(12, 11)),             // a test between: the next verification follows it instead
        WithId(VerificationRun(false), id(8), At(12, 12)),
        WithId(adjusting, id(9), At(14, 9)),         // nothing after it
        WithId(refusedAdjusting, id(11), At(15, 9)), // never adjusted anything: no pair
        // Between the first test and the verification after it, a test that ran no check changed nothing.
        WithId(refusedTest, id(10), At(10, 10).addSecs(1200)),
    };
    Keep(runs);
    const QString out = Path("history.html");
    ASSERT_EQ(Run({"--history-report", out, "1234567"}), 0) << errText_.toStdString();
    const Page page = Read(out);
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    ASSERT_EQ(page.byId["pairs"].attrs.value("data-count").toInt(), 3);
    // Newest first.
    struct Want {
        QString test, verification;
    };
    const Want want[] = {{id(9), QString()}, {id(5), QString()}, {id(1), id(3)}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Element& t = page.byId[QStringLiteral("pair-%1").arg(i)];
        EXPECT_EQ(t.attrs.value("data-test"), want[i].test);
        EXPECT_EQ(t.attrs.value("data-verification"), want[i].verification);
    }

    // As found, per channel: the worst of the test's checks of that channel, signed, against its own limits.
    std::map<QString, double> found;
    for (const CheckResult& c : adjusting.checks) {
        const QString ch = c.name.section(' ', 0, 0);
        if (!std::isfinite(c.low) || !ch.startsWith('A'))
            continue;
        const double room = c.reading >= c.nominal ? c.high - c.nominal : c.nominal - c.low;
        const double share = (c.reading - c.nominal) / room;
        if (!found.count(ch) || std::fabs(share) > std::fabs(found[ch]))
            found[ch] = share;
    }
    ASSERT_EQ(found.size(), 10u);
    EXPECT_NEAR(found["AI1"], 0.8, 1e-12);
    EXPECT_NEAR(found["AI2"], -0.3, 1e-12);
    // As left: the largest error of the channel over the blocks, against that block's permitted error.
    const records::VerificationJudgement j = records::JudgeVerification(runs[2]);
    std::map<QString, double> left;
    for (const auto& b : j.blocks)
        for (const auto& ch : b.channels) {
            const QString name = QStringLiteral("%1%2").arg(b.def->output ? "AO" : "AI").arg(ch.channel);
            left[name] = std::max(left[name], ch.largest / b.def->permitted);
        }
    for (const auto& [ch, share] : found) {
        SCOPED_TRACE(ch.toStdString());
        const Element& row = page.byId[QStringLiteral("pair-2-%1").arg(ch)];
        ASSERT_FALSE(row.attrs.isEmpty());
        EXPECT_NEAR(DataNumber(row.attrs.value("data-found-share")), share, 1e-12);
        EXPECT_NEAR(DataNumber(row.attrs.value("data-left-share")), left[ch], 1e-12);
        EXPECT_EQ(row.attrs.value("data-left-verdict"), ch == "AI5" ? "unfit" : "fit");
    }
    EXPECT_NEAR(DataNumber(page.byId["pair-2-AI5"].attrs.value("data-left-share")), 0.005 / 0.003, 1e-9);
    // A test with nothing after it says so and still shows what it found.
    EXPECT_TRUE(page.byId["pair-0"].text.contains(QStringLiteral("не поверялся")));
    EXPECT_NEAR(DataNumber(page.byId["pair-0-AI1"].attrs.value("data-found-share")), 0.8, 1e-12);
}
