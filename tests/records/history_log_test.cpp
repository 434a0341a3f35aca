// Each run's log in the station history beside its record: written with the
// record, kept whole across a database that cannot be written and an exit,
// bounded, compressed when large, and an older history upgraded to hold it.

#include "fixtures.h"
#include "records/history_db.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"

#include <QFile>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace records;

namespace {

constexpr quint32 kBlack = 0xff000000, kRed = 0xffff0000, kGreen = 0xff008000;

RunLog SomeLines(int from, int count)
{
    RunLog log;
    for (int i = from; i < from + count; ++i)
        log.Append(QStringLiteral("10:00:%1 строка %2 <неисправен>").arg(i % 60, 2, 10, QLatin1Char('0')).arg(i),
                   i % 3 == 0   ? kRed
                   : i % 3 == 1 ? kBlack
                                : kGreen);
    return log;
}

// The history's log of a run; nullopt with the reason when it has none or it cannot be read.
std::optional<RunLog> StoredLog(const QString& path, const QString& id, QString* why)
{
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-log-reader-"));
    if (!OpenStationDb(c, path, true, why))
        return std::nullopt;
    return LoadRunLog(c.db(), id, why);
}

// A statement straight on the file, as another program (or an older version of this one) would run it.
bool Exec(const QString& path, const QStringList& statements, QString* why = nullptr)
{
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-raw-"));
    c.db().setDatabaseName(path);
    if (!c.db().open())
        return false;
    for (const QString& s : statements) {
        QSqlQuery q(c.db());
        if (!q.exec(s)) {
            if (why)
                *why = q.lastError().text();
            return false;
        }
    }
    return true;
}

RunRecord EndedRun(quint32 factoryNumber)
{
    RunRecord r;
    r.id = RunRecord::NewId();
    r.kind = RunKind::Test;
    r.started = QDateTime::currentDateTime().addSecs(-60);
    r.ended = QDateTime::currentDateTime();
    r.outcome = RunOutcome::Failed;
    r.plc = fixtures::Plc(factoryNumber);
    return r;
}

} // namespace

// As the program records a run: the log so far goes with the record at the end, the lines after
// the end replace it; small logs are kept as text, large ones compressed, each line with its colour.
TEST(RunLogHistory, TheLogOfARunLandsWithItsRecordAndReadsBackLineForLine)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    testsupport::Lines said;
    StationHistory history(path, said.Sink());
    RunRecorder rec(&history, "29");
    RunLog log = SomeLines(0, 5);
    rec.SetLogSource([&] { return log; });
    rec.RunStarted(RunKind::Test, {}, "COM3");
    for (const auto& c : fixtures::TestChecks())
        rec.CheckCompleted(c);
    rec.RunEnded(RunOutcome::Failed);
    const RunLog atEnd = log;
    log.Append(QStringLiteral(" after the end"), kRed);
    ASSERT_TRUE(history.Flush(10000));
    QString why;
    auto stored = StoredLog(path, rec.Record().id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(*stored, atEnd);
    EXPECT_EQ(stored->Colours(), (QList<quint32>{kRed, kBlack, kGreen, kRed, kBlack}));

    // The lines logged after the end (the reasons, the files written) replace it, and only when there are more.
    rec.KeepLog(log);
    ASSERT_TRUE(history.Flush(10000));
    stored = StoredLog(path, rec.Record().id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(stored->Text(), log.Text());
    EXPECT_EQ(stored->Colours().back(), kRed);

    // A large log takes a fraction of its text; a log of no lines is kept as none.
    const RunLog large = SomeLines(0, 20000);
    const RunRecord other = EndedRun(7);
    history.EndRun(other, large);
    const RunRecord silent = EndedRun(8);
    history.EndRun(silent, RunLog());
    ASSERT_TRUE(history.Flush(10000));
    stored = StoredLog(path, other.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(*stored, large);
    stored = StoredLog(path, silent.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(stored->LineCount(), 0);
    EXPECT_EQ(stored->Text(), QString());
    {
        SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-raw-"));
        ASSERT_TRUE(OpenStationDb(c, path, true, &why)) << why.toStdString();
        QSqlQuery q(c.db());
        q.prepare("SELECT format, length(text) FROM run_logs WHERE run_id = ?");
        q.addBindValue(other.id);
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toString(), "zlib");
        EXPECT_LT(q.value(1).toLongLong(), large.Text().toUtf8().size() / 4);
        q.prepare("SELECT format FROM run_logs WHERE run_id = ?");
        q.addBindValue(rec.Record().id);
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toString(), "utf8");
    }
    EXPECT_TRUE(said.Get().isEmpty()) << said.Get().join('\n').toStdString();
}

// Beyond the bound the log is cut at a whole line, says so in its last line, and is stored and read back so.
TEST(RunLogHistory, ALogBeyondTheBoundIsCutAtAWholeLineWithANote)
{
    RunLog log;
    const QString line = QStringLiteral("10:00:00 строка журнала, которая повторяется");
    const qsizetype lineBytes = line.toUtf8().size() + 1;
    const qsizetype fits = RunLog::kMaxBytes / lineBytes;
    for (qsizetype i = 0; i < fits + 1000; ++i)
        log.Append(line, kBlack);
    EXPECT_EQ(log.LineCount(), fits);
    EXPECT_EQ(log.DroppedLines(), 1000);
    const QStringList text = log.Text().split(u'\n');
    ASSERT_EQ(text.size(), fits + 1);
    EXPECT_EQ(text[fits - 1], line);
    EXPECT_TRUE(text.last().contains(QStringLiteral("Журнал прогона обрезан"))) << text.last().toStdString();
    EXPECT_TRUE(text.last().contains(QStringLiteral("не сохранено строк: 1000"))) << text.last().toStdString();
    EXPECT_LE(log.Text().toUtf8().size(), RunLog::kMaxBytes + 200);

    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    const RunRecord r = EndedRun(9);
    {
        StationHistory history(path, nullptr);
        history.EndRun(r, log);
        ASSERT_TRUE(history.Flush(30000));
    }
    QString why;
    const auto stored = StoredLog(path, r.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(stored->Text(), log.Text());
}

// The record's end and its log are one transaction: when the log cannot be written, neither is, and the
// writer keeps both until it can.
TEST(RunLogHistory, ARecordAndItsLogLandTogetherOrNotAtAll)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    const RunRecord r = EndedRun(10);
    RunRecord open = r;
    open.outcome = RunOutcome::Running;
    open.ended = {};
    {
        StationHistory history(path, nullptr);
        history.SaveRun(open);
        ASSERT_TRUE(history.Flush(10000));
    }
    QString why;
    ASSERT_TRUE(Exec(path,
                     {"CREATE TRIGGER no_logs BEFORE INSERT ON run_logs BEGIN SELECT RAISE(ABORT, 'no room'); "
                      "END"},
                     &why))
        << why.toStdString();
    {
        SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-writer-"));
        ASSERT_TRUE(OpenStationDb(c, path, false, &why)) << why.toStdString();
        EXPECT_FALSE(EndRun(c.db(), r, SomeLines(0, 3), 0, QString(), &why));
        EXPECT_TRUE(why.contains("no room")) << why.toStdString();
        const auto runs = ListRuns(c.db(), 10, &why);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].outcome, RunOutcome::Running); // still open: not ended
    }
    testsupport::Lines said;
    StationHistory history(path, said.Sink());
    history.RetryIntervalMs = 50;
    history.EndRun(r, SomeLines(0, 3));
    EXPECT_FALSE(history.FlushLocal(500));
    EXPECT_EQ(StoredLog(path, r.id, &why), std::nullopt);
    ASSERT_TRUE(Exec(path, {"DROP TRIGGER no_logs"}, &why)) << why.toStdString();
    ASSERT_TRUE(history.FlushLocal(15000));
    const auto stored = StoredLog(path, r.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(*stored, SomeLines(0, 3));
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-reader-"));
    ASSERT_TRUE(OpenStationDb(c, path, true, &why));
    EXPECT_EQ(LoadRun(c.db(), r.id, &why)->outcome, RunOutcome::Failed);
    ASSERT_EQ(said.Get().size(), 2) << said.Get().join('\n').toStdString();
}

// A history that cannot be written until the program exits: the record and its log go to the spool and
// land together at the next start.
TEST(RunLogHistory, ALogNotYetWrittenAtExitIsKeptInTheSpoolAndWrittenAtTheNextStart)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    {
        StationHistory create(path, nullptr);
        create.Recover();
        ASSERT_TRUE(create.Flush(10000));
    }
    const RunRecord r = EndedRun(11);
    const RunLog log = SomeLines(0, 3000); // compressed in the spool too
    {
        SqlConnection locker(QStringLiteral("QSQLITE"), QStringLiteral("test-locker-"));
        locker.db().setDatabaseName(path);
        ASSERT_TRUE(locker.db().open());
        QSqlQuery lock(locker.db());
        ASSERT_TRUE(lock.exec("BEGIN EXCLUSIVE"));
        testsupport::Lines said;
        StationHistory history(path, said.Sink());
        history.ExitWaitMs = 300;
        history.EndRun(r, log);
        history.SaveLog(r.id, SomeLines(0, 3001));
        EXPECT_FALSE(history.FlushLocal(300));
    }
    ASSERT_TRUE(QFile::exists(StationHistory::SpoolPath(path)));
    {
        StationHistory history(path, nullptr);
        history.Recover();
        ASSERT_TRUE(history.Flush(15000));
    }
    QString why;
    const auto stored = StoredLog(path, r.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(*stored, SomeLines(0, 3001));
    EXPECT_FALSE(QFile::exists(StationHistory::SpoolPath(path)));
}

// A history of the version before logs were kept: read as it is by a reader, upgraded in place by the
// writer, every run of it kept (without a log), and the new runs with theirs.
TEST(RunLogHistory, AnOlderHistoryIsUpgradedInPlaceWithoutLoss)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    // The tables as the earlier version made them.
    ASSERT_TRUE(
        Exec(path, {"CREATE TABLE runs (id TEXT PRIMARY KEY, kind TEXT NOT NULL, outcome TEXT, started TEXT NOT NULL,"
                    " started_ms INTEGER NOT NULL, ended TEXT, factory_number INTEGER, worst_share REAL,"
                    " failed_checks INTEGER NOT NULL DEFAULT 0, check_count INTEGER NOT NULL DEFAULT 0,"
                    " header TEXT NOT NULL, writer_pid INTEGER, writer_host TEXT, sent INTEGER NOT NULL DEFAULT 0)",
                    "CREATE TABLE checks (run_id TEXT NOT NULL, seq INTEGER NOT NULL, passed INTEGER NOT NULL,"
                    " share REAL, at_ms INTEGER, body TEXT NOT NULL, PRIMARY KEY (run_id, seq)) WITHOUT ROWID",
                    "CREATE TABLE points (run_id TEXT NOT NULL, seq INTEGER NOT NULL, at_ms INTEGER,"
                    " body TEXT NOT NULL, PRIMARY KEY (run_id, seq)) WITHOUT ROWID",
                    "CREATE INDEX runs_by_factory ON runs (factory_number, started_ms DESC)",
                    "CREATE INDEX runs_by_time ON runs (started_ms DESC)",
                    "CREATE INDEX runs_unsent ON runs (sent) WHERE sent = 0", "PRAGMA user_version = 1"}));
    RunRecord old = EndedRun(12);
    old.checks = fixtures::TestChecks();
    QString why;
    {
        SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-old-writer-"));
        c.db().setDatabaseName(path);
        ASSERT_TRUE(c.db().open());
        ASSERT_TRUE(UpsertRun(c.db(), old, 0, QString(), &why)) << why.toStdString();
        for (size_t i = 0; i < old.checks.size(); ++i)
            ASSERT_TRUE(InsertCheck(c.db(), old.id, int(i), old.checks[i], &why)) << why.toStdString();
    }
    const auto loadOld = [&] {
        SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-reader-"));
        EXPECT_TRUE(OpenStationDb(c, path, true, &why)) << why.toStdString();
        const auto r = LoadRun(c.db(), old.id, &why);
        return r ? ToJson(*r) : QJsonObject();
    };
    const QJsonObject before = loadOld();
    ASSERT_FALSE(before.isEmpty()) << why.toStdString();
    why.clear();
    EXPECT_EQ(StoredLog(path, old.id, &why), std::nullopt);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString(); // none kept, not an error

    const RunRecord fresh = EndedRun(12);
    {
        StationHistory history(path, nullptr);
        history.Recover();
        history.EndRun(fresh, SomeLines(0, 4));
        ASSERT_TRUE(history.Flush(10000));
    }
    EXPECT_EQ(loadOld(), before);
    why.clear();
    EXPECT_EQ(StoredLog(path, old.id, &why), std::nullopt);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    const auto stored = StoredLog(path, fresh.id, &why);
    ASSERT_TRUE(stored) << why.toStdString();
    EXPECT_EQ(*stored, SomeLines(0, 4));
    SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-reader-"));
    ASSERT_TRUE(OpenStationDb(c, path, true, &why));
    QSqlQuery q(c.db());
    ASSERT_TRUE(q.exec("PRAGMA user_version") && q.next());
    EXPECT_EQ(q.value(0).toInt(), StationSchemaVersion());
    EXPECT_EQ(ListRuns(c.db(), 12, &why).size(), 2u);
}

// What does not make a log (a damaged row, a spool line edited by hand) is refused as a whole, and a
// packed text that claims to be larger than any log is never unpacked.
TEST(RunLogHistory, StoredFormsThatAreNotALogAreRefused)
{
    const RunLog::Stored good = SomeLines(0, 400).Store();
    ASSERT_EQ(good.format, "zlib");
    ASSERT_TRUE(RunLog::FromStored(good));
    QByteArray huge = good.text;
    qToBigEndian<quint32>(0x40000000, huge.data()); // "1 GB once unpacked"
    QByteArray notZlib = good.text;
    notZlib.replace(4, 8, "notzlib!");
    const struct {
        const char* name;
        RunLog::Stored stored;
    } cases[] = {
        {"an unknown format", {"lzma", good.text, good.colours, 0, 0}},
        {"a text claiming 1 GB", {"zlib", huge, good.colours, 0, 0}},
        {"a text that is not zlib", {"zlib", notZlib, good.colours, 0, 0}},
        {"colours claiming 1 GB", {"zlib", good.text, huge, 0, 0}},
        {"fewer colours than lines", {"zlib", good.text, qCompress(QByteArray(4 * 399, '\0')), 0, 0}},
        {"a colour cut short", {"zlib", good.text, qCompress(QByteArray(4 * 400 - 1, '\0')), 0, 0}},
        {"a negative count left out", {"zlib", good.text, good.colours, -1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(RunLog::FromStored(c.stored)) << c.name;

    // Read from the history: the reason, not a page of nonsense.
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    const RunRecord r = EndedRun(13);
    {
        StationHistory history(path, nullptr);
        history.EndRun(r, SomeLines(0, 400));
        ASSERT_TRUE(history.Flush(10000));
    }
    ASSERT_TRUE(Exec(path, {QStringLiteral("UPDATE run_logs SET text = x'40000000' || substr(text, 5)")}));
    QString why;
    EXPECT_FALSE(StoredLog(path, r.id, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("повреждён"))) << why.toStdString();
}
