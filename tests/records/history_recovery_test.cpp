// The station history across the ways a program can end: the spool of what
// an exit could not write, killed at each point of its replay; a killed
// writer whose process id now belongs to another process; a history file
// that is damaged.

#include "fixtures.h"
#include "records/history_db.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>

using namespace records;

namespace {

using LogSink = testsupport::Lines;

// Opens a reader connection of its own, so it sees what has been committed to the file and not
// what a StationHistory still holds in its queue. The reason for a failure is dropped: nullopt
// covers both a file that cannot be opened and a run that LoadRun does not return.
std::optional<RunRecord> Load(const QString& path, const QString& id)
{
    SqlConnection c("QSQLITE", "test-load-");
    QString why;
    if (!OpenStationDb(c, path, true, &why))
        return std::nullopt;
    return LoadRun(c.db(), id, &why);
}

// The nullopt passed to ListRuns stands where other callers give a factory number, so runs of
// every number come back. A history that cannot be opened gives an empty list, the same as one
// without runs.
std::vector<RunSummary> List(const QString& path)
{
    SqlConnection c("QSQLITE", "test-list-");
    QString why;
    if (!OpenStationDb(c, path, true, &why))
        return {};
    return ListRuns(c.db(), std::nullopt, &why);
}

// Reads the helper's output until a line starting with what appears (or it exits).
bool WaitForLine(QProcess& p, const QByteArray& what, QByteArray* all)
{
    // Searches everything gathered so far, so text split over two reads is still found, and output
    // left in all by an earlier call counts too. The 30 seconds bound each wait for new output,
    // not the whole call.
    while (!all->contains(what)) {
        if (!p.waitForReadyRead(30000))
            return false;
        *all += p.readAllStandardOutput();
    }
    return true;
}

// An exclusive lock on the history from another connection: nothing can be committed meanwhile.
class DbLock {
public:
    // The connection name is fixed, so only one DbLock may exist at a time: addDatabase with a
    // name already in use replaces the earlier connection. A failure to lock is only remembered,
    // which is why callers check Locked() first.
    explicit DbLock(const QString& path)
    {
        db_ = QSqlDatabase::addDatabase("QSQLITE", "test-db-lock");
        db_.setDatabaseName(path);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first read or
        // write, and another process could commit before that.
        locked_ = db_.open() && QSqlQuery(db_).exec("BEGIN EXCLUSIVE");
    }
    ~DbLock() { Release(); }
    bool Locked() const { return locked_; }
    // May be called twice: the first call leaves db_ invalid, so the destructor does nothing after
    // an explicit release.
    void Release()
    {
        if (!db_.isValid())
            return;
        if (locked_)
            QSqlQuery(db_).exec("ROLLBACK");
        db_.close();
        // The handle has to be dropped before removeDatabase, because Qt requires that no
        // QSqlDatabase object still refers to a connection being removed.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("test-db-lock");
    }

private:
    QSqlDatabase db_;
    bool locked_ = false;
};

void CreateHistory(const QString& path)
{
    // Gives the file its tables before a test locks it or puts spool files beside it. The ASSERT
    // below leaves only this helper on failure, not the test that called it.
    StationHistory create(path, nullptr);
    create.Recover();
    ASSERT_TRUE(create.Flush(10000));
}

// A whole run by the helper while the history is locked: it exits with the run in the spool.
QString SpoolOneRun(const QString& path)
{
    // Held until the function returns, after the helper has exited, so the helper finds no moment
    // at which it could commit.
    DbLock lock(path);
    EXPECT_TRUE(lock.Locked());
    QProcess helper;
    helper.start(QStringLiteral(HISTORY_WRITER_HELPER), {path, "whole"});
    EXPECT_TRUE(helper.waitForFinished(30000));
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    // The helper's own message that events were left unwritten at exit shows that it ended by its
    // normal exit path and did spool them.
    EXPECT_TRUE(out.contains("при выходе не записано событий")) << out.toStdString();
    EXPECT_TRUE(QFile::exists(StationHistory::SpoolPath(path)));
    QFile spool(StationHistory::SpoolPath(path));
    spool.open(QIODevice::ReadOnly);
    const QByteArray first = spool.readLine();
    // Cuts the id out of the text without parsing the JSON: from
    // {"kind":"end","run":"abc","seq":0} the first section leaves abc","seq":0} and the second
    // abc. It relies on there being no space after the colon; without a match the result is empty,
    // which callers check for.
    return QString::fromUtf8(first).section(QStringLiteral("\"run\":\""), 1).section(QLatin1Char('"'), 0, 0);
}

} // namespace

TEST(HistoryRecovery, ASpoolSurvivesAProgramKilledWhileReplayingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    CreateHistory(path);
    const QString id = SpoolOneRun(path);
    ASSERT_FALSE(id.isEmpty());
    {
        // The next start reads the spool, cannot write it yet, and is killed.
        DbLock lock(path);
        ASSERT_TRUE(lock.Locked());
        QProcess helper;
        helper.start(QStringLiteral(HISTORY_WRITER_HELPER), {path, "recover"});
        QByteArray out;
        ASSERT_TRUE(WaitForLine(helper, "recovered", &out)) << out.constData();
        ::kill(pid_t(helper.processId()), SIGKILL);
        // SIGKILL runs no destructor, so the files stay as they were at that moment. Waiting here,
        // while the lock is still held, makes sure the helper is gone before a commit becomes
        // possible.
        ASSERT_TRUE(helper.waitForFinished(30000));
    }
    {
        StationHistory history(path, nullptr);
        history.Recover();
        ASSERT_TRUE(history.Flush(15000));
    }
    const auto r = Load(path, id);
    ASSERT_TRUE(r) << "the spooled run was lost";
    EXPECT_EQ(r->outcome, RunOutcome::Passed);
    EXPECT_EQ(r->checks.size(), 5u);
    EXPECT_FALSE(QFile::exists(StationHistory::SpoolPath(path)));
    // The replay file is checked as well as the spool: either one left behind would be replayed
    // again at the next start.
    EXPECT_FALSE(QFile::exists(StationHistory::ReplayPath(path)));
}

TEST(HistoryRecovery, EveryPointOfTheSpoolsLifeReplaysToOneWholeRun)
{
    // The files a kill leaves at each point: before the replay, after the
    // rename, with a new spool beside an unfinished replay, and after the
    // replay's commit but before its file went.
    struct Case {
        const char* what;
        // Which files lie beside the history at the start, and whether the same lines were already
        // replayed into it. In the last case the spool is first replayed for real, then its lines
        // are put back as the replay file.
        bool spool, replaying, committed;
    } cases[] = {
        {"killed before the replay", true, false, false},
        {"killed after the rename", false, true, false},
        {"a new spool beside an unfinished replay", true, true, false},
        {"killed after the commit", false, true, true},
    };
    QTemporaryDir source;
    const QString sourcePath = source.filePath("history.sqlite");
    CreateHistory(sourcePath);
    const QString id = SpoolOneRun(sourcePath);
    QFile spooled(StationHistory::SpoolPath(sourcePath));
    ASSERT_TRUE(spooled.open(QIODevice::ReadOnly));
    // The helper runs once and its bytes serve every case, so each history is checked for the same
    // run id.
    const QByteArray lines = spooled.readAll();
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        CreateHistory(path);
        auto put = [&](const QString& file) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(lines);
        };
        if (c.committed) {
            put(StationHistory::SpoolPath(path));
            StationHistory history(path, nullptr);
            history.Recover();
            ASSERT_TRUE(history.Flush(15000)) << c.what;
            // The real replay must have removed its file, so that the one found by the second
            // start is the one put there below.
            ASSERT_FALSE(QFile::exists(StationHistory::ReplayPath(path))) << c.what;
        }
        if (c.spool)
            put(StationHistory::SpoolPath(path));
        if (c.replaying)
            put(StationHistory::ReplayPath(path));
        {
            StationHistory history(path, nullptr);
            history.Recover();
            ASSERT_TRUE(history.Flush(15000)) << c.what;
        }
        const auto r = Load(path, id);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->outcome, RunOutcome::Passed) << c.what;
        EXPECT_EQ(r->checks.size(), 5u) << c.what;
        // Where both files are present, or the lines were committed before, the same events arrive
        // twice. They must still make one run with five checks, so replaying has to be repeatable
        // without adding anything.
        EXPECT_EQ(List(path).size(), 1u) << c.what;
        EXPECT_FALSE(QFile::exists(StationHistory::SpoolPath(path))) << c.what;
        EXPECT_FALSE(QFile::exists(StationHistory::ReplayPath(path))) << c.what;
    }
}

TEST(HistoryRecovery, AWriterIsAliveOnlyWhileItHoldsTheFolderLock)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    CreateHistory(path);

    // A run left open by a killed program whose process id now belongs to another process.
    QProcess other;
    // Any live process that is not a history writer will do; its id is the one stored with the
    // orphaned run.
    other.start("sleep", {"60"});
    ASSERT_TRUE(other.waitForStarted());
    // Without a history the recorder only builds the record in memory; UpsertRun then stores it
    // with the foreign process id and this machine's name.
    RunRecorder rec(nullptr, "29");
    rec.RunStarted(RunKind::Test, {}, "COM3");
    {
        SqlConnection c("QSQLITE", "test-orphan-");
        QString why;
        ASSERT_TRUE(OpenStationDb(c, path, false, &why)) << why.toStdString();
        ASSERT_TRUE(UpsertRun(c.db(), rec.Record(), other.processId(), QSysInfo::machineHostName(), &why))
            << why.toStdString();
    }
    ASSERT_EQ(List(path).size(), 1u);
    // The stored process is alive on this very machine, yet the run reads as interrupted, because
    // nobody holds the folder's lock. A check of the process id alone would call it running.
    EXPECT_EQ(List(path)[0].outcome, RunOutcome::Interrupted);

    // A live program holding the folder's lock: its run goes on, until it is killed.
    QProcess helper;
    helper.start(QStringLiteral(HISTORY_WRITER_HELPER), {path, "hang", "3"});
    QByteArray out;
    ASSERT_TRUE(WaitForLine(helper, "written 3", &out)) << out.constData();
    QLockFile lock(dir.filePath("trimbench.lock"));
    // A wait of 0 makes tryLock give its answer at once instead of waiting for the helper to let
    // go.
    EXPECT_FALSE(lock.tryLock(0));
    EXPECT_EQ(LockHolder(dir.filePath("trimbench.lock")), helper.processId());
    int running = 0;
    for (const RunSummary& s : List(path))
        running += s.outcome == RunOutcome::Running ? 1 : 0;
    // The lock now has a holder, but that must not revive the orphan, whose stored process id is
    // not the holder's: one run is running, not two.
    EXPECT_EQ(running, 1);
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(30000));
    // Nothing has written to the history since the kill, so the changed outcome is worked out on
    // reading, not taken from the stored row.
    for (const RunSummary& s : List(path))
        EXPECT_EQ(s.outcome, RunOutcome::Interrupted);

    // The next start closes both for good.
    {
        StationHistory history(path, nullptr);
        history.Recover();
        ASSERT_TRUE(history.Flush(15000));
    }
    // Ended only after the recovery, so that the orphan's process id still belonged to a live
    // process when its run was closed.
    other.kill();
    other.waitForFinished();
    for (const RunSummary& s : List(path))
        EXPECT_EQ(s.outcome, RunOutcome::Interrupted);
    const auto orphan = Load(path, rec.Record().id);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->outcome, RunOutcome::Interrupted);
}

TEST(HistoryRecovery, ADamagedHistoryIsMovedAsideAndANewOneStarted)
{
    // A real history of 40 runs, folded into the file itself so that damage hits the database and not its journal.
    auto history40 = [](const QString& path) {
        {
            StationHistory history(path, nullptr);
            for (int i = 0; i < 40; ++i) {
                // Factory numbers run from 9000 to 9039, and each run's log line carries the same
                // number, so a salvaged log can later be matched to its run.
                RunRecorder rec(&history, "29");
                rec.SetLogSource([i] {
                    RunLog log;
                    log.Append(QStringLiteral("строка прогона %1").arg(9000 + i), 0xffff0000);
                    return log;
                });
                rec.RunStarted(RunKind::Test, {}, "COM3");
                rec.IdentityRead(fixtures::Plc(9000 + i));
                for (const auto& c : fixtures::TestChecks())
                    rec.CheckCompleted(c);
                rec.RunEnded(RunOutcome::Failed);
            }
            ASSERT_TRUE(history.Flush(30000));
        }
        SqlConnection c("QSQLITE", "test-checkpoint-");
        QString why;
        ASSERT_TRUE(OpenStationDb(c, path, false, &why));
        // Moves the pages still in the write-ahead log into the main file and empties the log;
        // leaving WAL mode then removes it. Otherwise intact copies of damaged pages could still
        // be read from the log.
        QSqlQuery(c.db()).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        QSqlQuery(c.db()).exec("PRAGMA journal_mode=DELETE");
    };
    struct Case {
        const char* what;
        std::function<void(const QString& path)> damage;
        int salvaged; // runs SQLite can still read of the damaged file
    } cases[] = {
        {"random bytes",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             QByteArray junk(64 * 1024, '\0');
             for (char& b : junk)
                 b = char(QRandomGenerator::global()->bounded(256));
             f.write(junk);
         },
         0},
        {"truncated", // pages the schema points to are gone: SQLite reads nothing of it
         [&](const QString& path) {
             history40(path);
             QFile f(path);
             ASSERT_TRUE(f.resize(f.size() / 3));
         },
         0},
        {"an index page overwritten", // the next write meets it; the runs and their checks are still read
         [&](const QString& path) {
             history40(path);
             qint64 page = 0, size = 0;
             {
                 SqlConnection c("QSQLITE", "test-page-");
                 QString why;
                 ASSERT_TRUE(OpenStationDb(c, path, true, &why));
                 QSqlQuery q(c.db());
                 ASSERT_TRUE(q.exec("SELECT rootpage FROM sqlite_schema WHERE name = 'runs_by_time'") && q.next());
                 page = q.value(0).toLongLong();
                 ASSERT_TRUE(q.exec("PRAGMA page_size") && q.next());
                 size = q.value(0).toLongLong();
             }
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // SQLite counts pages from 1, so page 5 of 4096 bytes starts at 16384. The file is
             // opened ReadWrite because WriteOnly alone would empty it, and exactly one page of
             // junk leaves the neighbouring pages intact.
             ASSERT_TRUE(f.seek((page - 1) * size));
             QByteArray junk(int(size), '\0');
             for (char& b : junk)
                 b = char(QRandomGenerator::global()->bounded(256));
             f.write(junk);
         },
         40},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = StationHistory::DefaultPath(dir.path());
        c.damage(path);
        // What the last program could not write waits in the spool.
        {
            QFile spool(StationHistory::SpoolPath(path));
            ASSERT_TRUE(spool.open(QIODevice::WriteOnly));
            RunRecorder earlier(nullptr, "29");
            earlier.RunStarted(RunKind::Test, {}, "COM3");
            earlier.RunEnded(RunOutcome::Stopped);
            // One hand-made spool line: an end event carrying the record as its body, closed by a
            // newline.
            spool.write(QByteArray("{\"kind\":\"end\",\"run\":\"") + earlier.Record().id.toLatin1() +
                        "\",\"seq\":0,\"body\":" +
                        QJsonDocument(ToJson(earlier.Record(), false)).toJson(QJsonDocument::Compact) + "}\n");
        }
        LogSink log;
        RunRecord r;
        {
            StationHistory history(path, log.Sink());
            history.Recover();
            RunRecorder rec(&history, "29");
            rec.RunStarted(RunKind::Test, {}, "COM3");
            for (const auto& k : fixtures::TestChecks())
                rec.CheckCompleted(k);
            rec.RunEnded(RunOutcome::Failed);
            ASSERT_TRUE(history.Flush(30000)) << c.what;
            // Copied out so that the record outlives the recorder, and the checks below run after
            // the history has been closed.
            r = rec.Record();
        }
        const QStringList lines = log.Get();
        ASSERT_EQ(lines.size(), 1) << c.what << ": " << lines.join("\n").toStdString();
        const QStringList aside = QDir(dir.path()).entryList({"history.sqlite.damaged-*"}, QDir::Files);
        ASSERT_FALSE(aside.isEmpty()) << c.what;
        EXPECT_TRUE(lines[0].startsWith("[!] История станции повреждена")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(dir.filePath(aside.first()))) << lines[0].toStdString();
        // This is the promise to write once the database becomes available, which suits a passing
        // fault and not a damaged file.
        EXPECT_FALSE(lines[0].contains("как только база станет доступна")) << lines[0].toStdString();
        // SQLite's own error texts for such files are in English and contain this word, so it
        // would show that one had been passed through.
        EXPECT_FALSE(lines[0].contains("database", Qt::CaseInsensitive)) << "one language: " << lines[0].toStdString();
        const auto back = Load(path, r.id);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->checks.size(), r.checks.size()) << c.what;
        EXPECT_GE(List(path).size(), 2u) << c.what << ": the spooled run is replayed into the new history";
        EXPECT_FALSE(QFile::exists(StationHistory::SpoolPath(path)));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("перенесено: %1.").arg(c.salvaged))) << lines[0].toStdString();
        // The two extra runs are the spooled one and the one recorded above: 0 + 2 for a file that
        // cannot be read, 40 + 2 for the damaged index.
        EXPECT_EQ(int(List(path).size()), c.salvaged + 2) << c.what;
        SqlConnection reader("QSQLITE", "test-salvaged-");
        QString why;
        ASSERT_TRUE(OpenStationDb(reader, path, true, &why)) << why.toStdString();
        for (const RunSummary& run : List(path)) {
            // Picks out the salvaged runs: the two others never had an identity read, so they
            // carry no number from 9000 up.
            if (run.factoryNumber && *run.factoryNumber >= 9000) {
                EXPECT_EQ(run.checks, int(fixtures::TestChecks().size())) << c.what << ": a salvaged run's checks";
                const auto log = LoadRunLog(reader.db(), run.id, &why);
                ASSERT_TRUE(log) << c.what << ": a salvaged run's log " << why.toStdString();
                EXPECT_EQ(log->Text(), QStringLiteral("строка прогона %1").arg(*run.factoryNumber));
            }
        }
    }
}
