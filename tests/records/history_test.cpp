// The station history in SQLite: a record's life as the run goes, a program
// killed in the middle, databases that cannot be written, outside texts that
// must stay data, and the reading commands.

#include "fixtures.h"
#include "records/history_commands.h"
#include "records/history_db.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"
#include "support/other_user.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>

using namespace records;

namespace {

// Log lines of the history, as the event log would get them.
using testsupport::Lines;

// Keeps one reading connection open for as long as the object lives, for tests that run several
// queries on it. A failed open neither throws nor asserts: it is left in ok and error, so ok must
// be checked before conn is used.
struct Reader {
    SqlConnection conn{QStringLiteral("QSQLITE"), QStringLiteral("test-reader-")};
    explicit Reader(const QString& path)
    {
        QString why;
        ok = OpenStationDb(conn, path, true, &why);
        error = why;
    }
    bool ok = false;
    QString error;
};

// Opens a fresh connection on every call, so it sees what has reached the file and not what a
// StationHistory still holds in memory. An empty result means either that the database did not
// open or that LoadRun gave no record; a caller that needs the reason uses Reader itself.
std::optional<RunRecord> Load(const QString& path, const QString& id)
{
    Reader r(path);
    if (!r.ok)
        return std::nullopt;
    return LoadRun(r.conn.db(), id, nullptr);
}

// Runs the command inside the test process. Tables and refusals come out through the same stream,
// so a test has to look at both the text and the status to tell them apart.
QString Command(const QStringList& args, const QString& folder, int* status)
{
    QString text;
    QTextStream out(&text);
    *status = RunHistoryCommand(args, folder, out);
    out.flush();
    return text;
}

} // namespace

TEST(StationHistory, ARunIsWrittenAsItGoesAndReadsBackWhole)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    Lines log;
    StationHistory history(path, log.Sink());
    RunRecorder rec(&history, "29", "bench-07");
    rec.RunStarted(RunKind::Test, RunOptions{true, true, 0.1}, "COM3");
    // The recorder hands its work over without waiting for the disk, so each look at the file
    // needs a successful Flush first. Without it, Load could run before the record exists.
    ASSERT_TRUE(history.Flush(10000));
    {
        // Created at the start, open, without checks yet.
        const auto r = Load(path, rec.Record().id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, RunOutcome::Running);
        EXPECT_TRUE(r->checks.empty());
    }
    rec.IdentityRead(fixtures::Plc(1234));
    const auto checks = fixtures::TestChecks();
    for (size_t i = 0; i < checks.size(); ++i) {
        rec.CheckCompleted(checks[i]);
        // Index 3 is the fourth check, so exactly four must be in the file here while the run is
        // still open and the later ones have not been handed over.
        if (i == 3) {
            ASSERT_TRUE(history.Flush(10000));
            const auto r = Load(path, rec.Record().id);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->checks.size(), 4u); // each check lands as it happens
        }
    }
    AdjustmentTable after;
    after.currentCoef[7] = 0.998f;
    rec.TableWritten(after);
    rec.RunEnded(RunOutcome::Failed);
    ASSERT_TRUE(history.Flush(10000));
    const auto r = Load(path, rec.Record().id);
    ASSERT_TRUE(r);
    // Comparing the JSON of both sides covers every field ToJson writes, including the identity,
    // the checks and the written table. A field that ToJson left out would not be noticed here.
    EXPECT_EQ(ToJson(*r), ToJson(rec.Record()));
    // A history that can write stays silent, so even one line here is a failure, and its text is
    // printed.
    EXPECT_TRUE(log.Get().isEmpty()) << log.Get().join("\n").toStdString();

    // The journal mode is asked over a separate connection because WAL is stored in the database
    // file itself: any later connection reports it, not just the one that set it.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "wal-check");
    {
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal");
    }
    // Qt wants no query or handle left on a connection when it is removed. The query has ended
    // with the block above and this drops the last handle, so the order of these steps matters.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("wal-check");
}

TEST(StationHistory, AKilledProgramLeavesAnInterruptedRecordWithEveryCompletedCheck)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    QProcess helper;
    helper.start(QStringLiteral(HISTORY_WRITER_HELPER), {path, "hang", "7"});
    ASSERT_TRUE(helper.waitForStarted());
    // Shared by both waiting loops, because one chunk from the pipe may hold "written 7" together
    // with the first "added" lines.
    QByteArray out;
    // Output may arrive in pieces that split a line, so it is gathered until the whole line is
    // there. The newline in the pattern keeps "written 7" from matching "written 70". A timeout or
    // the helper's end also leaves the loop, and the assertion after it then shows what was
    // received.
    while (!out.contains("written 7\n") && helper.waitForReadyRead(30000))
        out += helper.readAllStandardOutput();
    ASSERT_TRUE(out.contains("written 7\n")) << out.constData();
    // The program goes on adding checks; the kill comes in the middle of that, once
    // it has added a few more (however slowly the machine lets it).
    while (!out.contains("added 12\n") && helper.waitForReadyRead(30000))
        out += helper.readAllStandardOutput();
    ASSERT_TRUE(out.contains("added 12\n")) << out.constData();
    ::kill(pid_t(helper.processId()), SIGKILL);
    // The helper must be gone before the file is read, so that nothing is still being added. A
    // death by signal is what Qt reports as CrashExit; a helper that returned by itself would fail
    // the next line.
    ASSERT_TRUE(helper.waitForFinished(10000));
    ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit);

    Reader reader(path);
    ASSERT_TRUE(reader.ok) << reader.error.toStdString();
    // The record's id was made in the other process, so the run is found by 4321, the factory
    // number the helper gives its PLC.
    const auto runs = ListRuns(reader.conn.db(), 4321, nullptr);
    ASSERT_EQ(runs.size(), 1u);
    // Recover has not been called yet: opening and reading alone must already report the run as
    // interrupted, not as running.
    EXPECT_EQ(runs[0].outcome, RunOutcome::Interrupted);
    const auto r = LoadRun(reader.conn.db(), runs[0].id, nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, RunOutcome::Interrupted);
    // Seven checks were flushed before "written 7" was printed; those from 8 on were only handed
    // over, so how many of them reached the file depends on the moment of the kill. With ten in
    // the file, for example, the names must run from AI1 to AI10.
    ASSERT_GE(r->checks.size(), 7u);
    for (size_t i = 0; i < r->checks.size(); ++i) // no gap: every check before the last one written is there
        EXPECT_EQ(r->checks[i].name, QStringLiteral("AI%1 current").arg(i + 1));
    // The count in the list and the checks actually loaded must agree, also for a run that never
    // ended.
    EXPECT_EQ(runs[0].checks, int(r->checks.size()));

    // The next start closes it for good, its end being its last check.
    {
        StationHistory history(path, nullptr);
        history.Recover();
        ASSERT_TRUE(history.Flush(10000));
    }
    const auto closed = Load(path, runs[0].id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->outcome, RunOutcome::Interrupted);
    EXPECT_EQ(closed->ended, closed->checks.back().at);
    EXPECT_EQ(closed->checks.size(), r->checks.size());
}

TEST(StationHistory, ALockedDatabaseDelaysTheRecordWithOneLineAndLosesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    {
        // Prepares the database and is destroyed before the lock is taken, so that the history
        // under test meets an existing file it cannot write, not a missing one.
        StationHistory create(path, nullptr);
        create.Recover();
    }
    QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
    locker.setDatabaseName(path);
    ASSERT_TRUE(locker.open());
    QSqlQuery lock(locker);
    // In WAL mode this keeps other connections from writing but not from reading. It holds until
    // the ROLLBACK below.
    ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));

    Lines log;
    StationHistory history(path, log.Sink());
    // Set before any work is handed over. With so short a pause there is room for repeated tries
    // within the 1500 ms below, which gives the demand for a single log line its meaning.
    history.RetryIntervalMs = 50;
    RunRecorder rec(&history, "29");
    rec.RunStarted(RunKind::Test, {}, "COM3");
    rec.IdentityRead(fixtures::Plc(555));
    for (const auto& c : fixtures::TestChecks())
        rec.CheckCompleted(c); // returns at once although nothing can be written
    rec.RunEnded(RunOutcome::Failed);
    EXPECT_FALSE(history.Flush(1500));
    EXPECT_GT(history.Pending(), 0u);
    // An assertion and not an expectation, since the lines after it index the first entry.
    ASSERT_EQ(log.Get().size(), 1) << log.Get().join("\n").toStdString();
    EXPECT_TRUE(log.Get()[0].startsWith("[!] История станции: не удалось записать"));
    EXPECT_TRUE(log.Get()[0].contains("locked")) << log.Get()[0].toStdString();

    // The lock is released first, then the query, the connection and the handle go, in that order,
    // so that removeDatabase finds nothing still using it.
    ASSERT_TRUE(lock.exec("ROLLBACK"));
    lock = QSqlQuery();
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker");
    ASSERT_TRUE(history.Flush(15000));
    // One line for the refusal and one more by the time the waiting work is written: the log tells
    // of the change, not of each try.
    EXPECT_EQ(log.Get().size(), 2);
    const auto r = Load(path, rec.Record().id);
    ASSERT_TRUE(r);
    EXPECT_EQ(ToJson(*r), ToJson(rec.Record()));
}

TEST(StationHistory, ADamagedOrUnwritableDatabaseNeverStopsTheRun)
{
    QTemporaryDir dir;
    struct Case {
        const char* what;
        // The lambdas hold the temporary folder by reference, so they may be called only while dir
        // lives, as the loop below does.
        std::function<QString()> make; // the history path, prepared to fail
        const char* reason;
    } cases[] = {
        {"folder missing", [&] { return dir.filePath("no-such-folder/history.sqlite"); }, "open"},
    };
    for (const auto& c : cases) {
        const QString path = c.make();
        Lines log;
        // Declared outside the block because the recorder dies with it, while the log is judged
        // only after the history is destroyed.
        RunRecord kept;
        {
            StationHistory history(path, log.Sink());
            // Shortens the wait on destruction, since this database will never accept the work.
            history.ExitWaitMs = 300;
            history.RetryIntervalMs = 50;
            RunRecorder rec(&history, "29");
            rec.RunStarted(RunKind::Test, {}, "COM3");
            for (const auto& k : fixtures::TestChecks())
                rec.CheckCompleted(k);
            rec.RunEnded(RunOutcome::Failed);
            EXPECT_FALSE(history.Flush(500)) << c.what;
            kept = rec.Record();
        }
        // The record is whole in memory (for --record and --junit) even though the disk refused it.
        EXPECT_EQ(kept.checks.size(), fixtures::TestChecks().size()) << c.what;
        const QStringList lines = log.Get();
        // The first line reports the failed write and the second comes from the destructor, which
        // is why the log is read after the block. The second must also name the spool path.
        ASSERT_EQ(lines.size(), 2) << c.what << ": " << lines.join("\n").toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(c.reason), Qt::CaseInsensitive))
            << c.what << ": " << lines[0].toStdString();
        EXPECT_TRUE(lines[1].startsWith("[!] История станции: при выходе не записано")) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(StationHistory::SpoolPath(path))) << lines[1].toStdString();
    }
}

TEST(StationHistory, AReadOnlyDatabaseNeverFailsTheProgram)
{
    // Root writes anywhere, so the writer runs as an ordinary user against a file it may only read.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the writer as another user";
    testsupport::OtherUserFolder dir;
    if (!dir.Ok())
        GTEST_SKIP() << dir.Why().toStdString();
    // The writer is copied because the other user may be unable to enter the folder it was built
    // in.
    const QString writer = dir.CopyProgram(QStringLiteral(HISTORY_WRITER_HELPER));
    ASSERT_FALSE(writer.isEmpty()) << dir.Why().toStdString();
    const QString path = dir.FilePath("history.sqlite");
    {
        StationHistory create(path, nullptr);
        create.Recover();
    }
    // The owner keeps writing rights and others may only read. The -wal and -shm files belong to a
    // WAL database and get the same modes; if one does not exist, setPermissions just returns
    // false.
    for (const QString& f : {path, path + "-wal", path + "-shm"})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QProcess helper;
    helper.setProcessEnvironment(dir.Environment());
    const QStringList nobody = testsupport::OtherUserFolder::AsNobody();
    // The first entry is the program that switches the user and the rest are its arguments,
    // followed by the writer's own command line.
    helper.start(nobody[0], nobody.mid(1) + QStringList{writer, path, "whole"});
    ASSERT_TRUE(helper.waitForFinished(30000));
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0) << out.toStdString() << helper.readAllStandardError().constData();
    // The helper prints 0 when its Flush fails, so this shows that nothing was written for certain
    // and that it still ran to its end with exit code 0.
    EXPECT_TRUE(out.contains("flushed 0\ndone\n")) << out.toStdString();
    EXPECT_EQ(out.count("log [!] История станции: не удалось записать"), 1) << out.toStdString();
}

TEST(StationHistory, OutsideTextsStayDataInEveryQuery)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    // Holds a quote that would end an SQL literal, a comment mark, double quotes and three forms
    // of placeholder. It goes into every text the recorder is given here, so a query that pasted
    // any of them in would break or change the data.
    const QString evil = QStringLiteral("x'); DROP TABLE runs; -- \"ТРОМ\" ? ?1 :name");
    RunRecord rec;
    {
        StationHistory history(path, nullptr);
        RunRecorder r(&history, evil, evil);
        r.RunStarted(RunKind::Test, {}, evil);
        // The largest unsigned 32-bit number: kept as a signed 32-bit value it would come back as
        // -1.
        r.IdentityRead(PlcIdentity{4294967295u, evil, evil, evil});
        r.CheckCompleted(fixtures::Check(evil, 12, 12.1, 7, 17, evil));
        r.RunEnded(RunOutcome::Passed);
        ASSERT_TRUE(history.Flush(10000));
        rec = r.Record();
    }
    const auto back = Load(path, rec.id);
    ASSERT_TRUE(back);
    EXPECT_EQ(ToJson(*back), ToJson(rec));
    int status = -1;
    const QString table = Command({"--history", "4294967295"}, dir.path(), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(table.contains("4294967295")) << table.toStdString();
    // A factory number that is not a number never reaches a query.
    const QString bad = Command({"--history", "1 OR 1=1"}, dir.path(), &status);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(bad.startsWith("[!] ")) << bad.toStdString();
}

TEST(HistoryCommands, TableJsonAndExportAgreeWithTheHistory)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    int status = -1;
    // With no history file in the folder the command still succeeds and prints an empty array.
    EXPECT_EQ(Command({"--history-json"}, dir.path(), &status), "[]\n"); // nothing recorded yet
    EXPECT_EQ(status, 0);
    std::vector<RunRecord> made;
    {
        StationHistory history(path, nullptr);
        RunRecorder rec(&history, "29");
        // One recorder serves all the runs, each RunStarted beginning a new record. The copies in
        // made are oldest first: 0 and 2 are tests of 1234, 1 is the stopped test of 99, and 3 is
        // the verification added after the loop.
        for (quint32 number : {1234u, 99u, 1234u}) {
            rec.RunStarted(RunKind::Test, {}, "COM3");
            rec.IdentityRead(fixtures::Plc(number));
            for (const auto& c : fixtures::TestChecks())
                rec.CheckCompleted(c);
            rec.RunEnded(number == 99 ? RunOutcome::Stopped : RunOutcome::Failed);
            made.push_back(rec.Record());
            QThread::msleep(5); // distinct start times for the order
        }
        rec.RunStarted(RunKind::Verification, {}, "COM3");
        rec.IdentityRead(fixtures::Plc(1234));
        rec.PointCompleted(fixtures::Point(2, 12));
        rec.RunEnded(RunOutcome::Passed);
        made.push_back(rec.Record());
        ASSERT_TRUE(history.Flush(10000));
    }
    const QString table = Command({"--history", "1234"}, dir.path(), &status);
    EXPECT_EQ(status, 0);
    const QStringList rows = table.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 4) << table.toStdString(); // heading and the three runs of 1234, newest first
    // The verification reached its end with one point, whose NaN reading is unfit: "Негоден", one unfit point.
    EXPECT_TRUE(rows[1].contains("поверка") && rows[1].contains("Негоден (1)") && rows[1].endsWith(" -"))
        << rows[1].toStdString();
    EXPECT_TRUE(rows[2].contains("тест") && rows[2].contains("не пройден (1)") && rows[2].endsWith("270.0%"))
        << rows[2].toStdString();
    // Row 2 is made[2], the later of the two tests; the row opens with the first ten characters of
    // its start time, the date.
    EXPECT_TRUE(rows[2].startsWith(IsoTime(made[2].started).left(10))) << rows[2].toStdString();
    // Only the run of 99 was stopped, so this word in the table would mean that the filter by
    // number let it through.
    EXPECT_FALSE(table.contains("остановлен"));

    const QString json = Command({"--history-json"}, dir.path(), &status);
    const QJsonArray all = QJsonDocument::fromJson(json.toUtf8()).array();
    ASSERT_EQ(all.size(), 4);
    // The output is newest first and made is oldest first, so entry 0 is made[3] and entry 3 is
    // made[0].
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(all[i].toObject(), ToJson(made[3 - i])) << i;

    ASSERT_EQ(Command({"--export-history", dir.filePath("all.jsonl")}, dir.path(), &status), "");
    EXPECT_EQ(status, 0);
    QFile f(dir.filePath("all.jsonl"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5); // four lines and the empty text after the last newline
    // The fourth line is the oldest run, so the export keeps the same newest-first order.
    EXPECT_EQ(QJsonDocument::fromJson(lines[3]).object(), ToJson(made[0]));
    EXPECT_TRUE(IsHistoryCommand({"trimbench", "--export-history", "x"}));
    EXPECT_FALSE(IsHistoryCommand({"trimbench", "--run", "test"}));
}

// What the history commands say and exit with for arguments they refuse, and
// for files they cannot read or write; with no history yet, an empty one.
TEST(HistoryCommands, RefusalsAndEmptyHistoriesRowByRow)
{
    // The first folder holds no history at all; the second gets a file of 4096 "x" bytes, which
    // SQLite does not accept as a database. The block closes that file, and so writes it out,
    // before a command reads it.
    QTemporaryDir none, damaged;
    {
        QFile f(StationHistory::DefaultPath(damaged.path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString unwritable = none.filePath("no-such-folder/all.jsonl");
    // The folder is a reference because a QTemporaryDir cannot be copied. Among the rows,
    // 4294967296 is one above the largest allowed number, and "-x" after --history is not taken
    // for a number: it gives the table of an empty history with status 0.
    const struct {
        QStringList args;
        const QTemporaryDir& folder;
        int status;
        QString said; // the whole output, or its start when it ends with "…"
    } rows[] = {
        {{"--history", "x"}, none, 2, "[!] Заводской номер должен быть числом от 0 до 4294967295: x\n"},
        {{"--history-json", "4294967296"},
         none,
         2,
         "[!] Заводской номер должен быть числом от 0 до 4294967295: 4294967296\n"},
        {{"--export-history"}, none, 2, "[!] --export-history: не указан файл.\n"},
        {{"--run", "test"}, none, 2, "[!] Нет команды истории.\n"},
        {{"--history", "-x"}, none, 0, FormatHistoryTable({})},
        {{"--history-json", "12"}, none, 0, "[]\n"},
        {{"--export-history", unwritable}, none, 2, QStringLiteral("[!] Не удалось записать %1.\n").arg(unwritable)},
        {{"--history"},
         damaged,
         2,
         QStringLiteral("[!] Не удалось прочитать историю %1: …").arg(StationHistory::DefaultPath(damaged.path()))},
        {{"--history-json"},
         damaged,
         2,
         QStringLiteral("[!] Не удалось прочитать историю %1: …").arg(StationHistory::DefaultPath(damaged.path()))},
    };
    for (const auto& row : rows) {
        // No row expects -1, so a command that left the status unset would be caught.
        int status = -1;
        const QString said = Command(row.args, row.folder.path(), &status);
        const std::string which = row.args.join(' ').toStdString();
        EXPECT_EQ(status, row.status) << which << "\n" << said.toStdString();
        // The text after the colon is the database's own reason, so only the part before the "…"
        // is compared; chopped(1) removes that one character.
        if (row.said.endsWith(u'…'))
            EXPECT_TRUE(said.startsWith(row.said.chopped(1))) << which << "\n" << said.toStdString();
        else
            EXPECT_EQ(said, row.said) << which;
    }
    // An empty history exports as an empty file.
    int status = -1;
    EXPECT_EQ(Command({"--export-history", none.filePath("all.jsonl")}, none.path(), &status), QString());
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFileInfo::exists(none.filePath("all.jsonl")));
    // The file is created even without runs and holds no bytes, unlike --history-json, which
    // prints "[]".
    EXPECT_EQ(QFileInfo(none.filePath("all.jsonl")).size(), 0);
}
