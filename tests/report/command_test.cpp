// --report and --history-report against a real station history and record files.

#include "fixtures.h"
#include "page.h"
#include "records/history_commands.h"
#include "records/station_history.h"
#include "report/report_command.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace report_test;

namespace {

// Each test gets its own temporary folder, which serves both as the station's data folder and as
// the place for the pages. Keep fills the history there, Run executes a command against it, and
// Read parses the page the command wrote.
class ReportCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Stores runs the way a live station does: first an open run without an end, then its checks
    // and points by index, then the final record. The history object is local, so it is gone
    // before Run reads the same folder.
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
        // A failed ASSERT leaves only this helper, not the test that called it.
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
    // The log the record names goes into the page, escaped.
    const QString logPath = Path("run.log");
    {
        // The file closes at the end of this block, so the text is on disk before the report reads
        // it.
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QStringLiteral("10:00:01 [!] AI3 <нет сигнала> & обрыв\n").toUtf8());
    }
    failing.logPath = logPath;
    RunRecord verification = VerificationRun();
    // 5 December against 1 December for the failing run, so --last has to pick this one.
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
    // The broken DO->DI loop and the three checks of the dead AI3.
    EXPECT_EQ(one.byId["check-count"].attrs.value("data-failed"), QStringLiteral("4"));
    EXPECT_EQ(one.byId["log"].text, QStringLiteral("10:00:01 [!] AI3 <нет сигнала> & обрыв\n"));
    // The dead AI3's current is NaN, which never equals itself, so the readings are compared with
    // SameNumber. This also shows that NaN survives being stored.
    for (size_t i = 0; i < failing.checks.size(); ++i)
        EXPECT_TRUE(SameNumber(DataNumber(one.byId[QStringLiteral("check-%1").arg(i)].attrs.value("data-reading")),
                               failing.checks[i].reading))
            << i;

    QString error;
    // This run was never put into the history, so its page can only come from the file. It names
    // no log, which the page has to say.
    ASSERT_TRUE(records::WriteRecordJson(AdjustingRun(), Path("run.json"), &error)) << error.toStdString();
    ASSERT_EQ(Run({"--report", Path("file.html"), "--record", Path("run.json")}), 0) << errText_.toStdString();
    Page file = Read(Path("file.html"));
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    EXPECT_TRUE(file.byId.contains("adjustment"));
    EXPECT_TRUE(file.byId["log"].text.contains(QStringLiteral("не сохранён")));

    // 1234567 is the factory number Base gives to every fixture run.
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
