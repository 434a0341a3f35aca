// --report and --history-report against a real station history and record files.

#include "fixtures.h"
#include "page.h"
#include "records/history_commands.h"
#include "records/station_history.h"
#include "report/record_check.h"
#include "report/report_command.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace report_test;

namespace {

class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    void Keep(const std::vector<RunRecord>& runs)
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
            history.EndRun(r);
        }
        ASSERT_TRUE(history.Flush(30000)) << historyLog_.join('\n').toStdString();
    }

    int Run(const QStringList& args)
    {
        errText_.clear();
        QTextStream err(&errText_);
        const int rc = report::RunReportCommand(args, dir_.path(), err);
        err.flush();
        return rc;
    }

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
    // The log the record names goes into the page, escaped.
    const QString logPath = Path("run.log");
    {
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QStringLiteral("10:00:01 [!] AI3 <нет сигнала> & обрыв\n").toUtf8());
    }
    failing.logPath = logPath;
    RunRecord verification = VerificationRun();
    verification.started = At(5, 10); // the newest
    Keep({failing, verification});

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
    EXPECT_EQ(one.byId["log"].text, QStringLiteral("10:00:01 [!] AI3 <нет сигнала> & обрыв\n"));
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
    EXPECT_TRUE(file.byId["log"].text.contains(QStringLiteral("не сохранён")));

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
    struct Case {
        QStringList args;
        const char* says;
    };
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
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_TRUE(errText_.contains(QString::fromUtf8(c.says))) << errText_.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Path("a.html")));
    EXPECT_FALSE(QFile::exists(Path("h.html")));

    // Without a history at all.
    QTemporaryDir empty;
    QString text;
    QTextStream err(&text);
    EXPECT_EQ(report::RunReportCommand({"--report", empty.filePath("x.html"), "--last"}, empty.path(), err), 2);
    err.flush();
    EXPECT_TRUE(text.contains(QStringLiteral("истории"))) << text.toStdString();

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

    // A FIFO as the record or the log: nothing waits on it (with no writer, a plain open would block for ever).
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(Run({"--report", Path("f.html"), "--record", fifo}), 2);
    EXPECT_TRUE(errText_.contains(QStringLiteral("не обычный файл"))) << errText_.toStdString();

    struct Case {
        QString logPath;
        const char* says;
    };
    const QString bigLog = Path("big.log");
    {
        QFile f(bigLog);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray line = QStringLiteral("10:00:00 строка журнала\n").toUtf8();
        while (f.size() < report::kMaxLogBytes + 1000)
            f.write(line);
    }
    const Case cases[] = {
        {"/dev/zero", "не обычный файл"},     {fifo, "не обычный файл"},  {dir_.path(), "не обычный файл"},
        {Path("no-such.log"), "не прочитан"}, {bigLog, "Журнал обрезан"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logPath.toStdString());
        RunRecord r = TestRun();
        r.logPath = c.logPath;
        QString error;
        ASSERT_TRUE(records::WriteRecordJson(r, Path("withlog.json"), &error)) << error.toStdString();
        ASSERT_EQ(Run({"--report", Path("withlog.html"), "--record", Path("withlog.json")}), 0)
            << errText_.toStdString();
        QFile page(Path("withlog.html"));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        EXPECT_LT(page.size(), report::kMaxLogBytes + 400 * 1024);
        const Page p = ParsePage(QString::fromUtf8(page.readAll()));
        EXPECT_TRUE(p.byId["log"].text.contains(QString::fromUtf8(c.says)))
            << p.byId["log"].text.left(200).toStdString();
    }
}
