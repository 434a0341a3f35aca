// The factory server never holds a bench: a table another session keeps
// locked, a server whose processes stopped answering, and a long backlog of
// unsent runs. In each, the run's own record is written locally at once, the
// program's exit comes within a bounded time, and what the server did not
// take goes at the next start, once.

#include "backlog.h"
#include "fixtures.h"
#include "pg_freeze.h"
#include "pg_suite.h"
#include "records/factory_history.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>

using namespace records;
using namespace std::chrono_literals;

namespace {

using LogSink = testsupport::Lines;

class FactoryLimitsTest : public PgServerSuite<FactoryLimitsTest> {
protected:
    void SetUp() override
    {
        PgServerSuite::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The tables exist before a test locks them.
        FactoryHistory f(Settings());
        QString why;
        ASSERT_TRUE(f.Connect(&why)) << why.toStdString();
    }

    static FactorySettings Settings()
    {
        return FactorySettings{server_->SocketDir(), PgServer::kPort, QStringLiteral("postgres"),
                               QLatin1String(PgServer::kUser)};
    }

    // A session of the test's own on the server.
    static QSqlDatabase Session(const QString& name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
        db.setHostName(server_->SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName("postgres");
        db.setUserName(PgServer::kUser);
        db.open();
        return db;
    }

    static qint64 Count(const QString& sql, const QString& arg = QString())
    {
        qint64 n = -1;
        {
            QSqlDatabase db = Session("limits-count");
            QSqlQuery q(db);
            q.prepare(sql);
            if (!arg.isEmpty())
                q.addBindValue(arg);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase("limits-count");
        return n;
    }

    static qint64 OnServer(const QString& id)
    {
        return Count("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", id);
    }

    static size_t Unsent(const QString& path)
    {
        SqlConnection c("QSQLITE", "limits-unsent-");
        QString why;
        if (!OpenStationDb(c, path, true, &why))
            return size_t(-1);
        return UnsentRuns(c.db(), &why).size();
    }

    // Polls the history file as a reader would, until the run holds n checks.
    static bool WaitForLocalChecks(const QString& path, const QString& id, size_t n)
    {
        for (int i = 0; i < 300; ++i) {
            {
                SqlConnection c("QSQLITE", "limits-local-");
                QString why;
                if (OpenStationDb(c, path, true, &why))
                    if (auto r = LoadRun(c.db(), id, &why); r && r->checks.size() >= n)
                        return true;
            }
            QThread::msleep(100);
        }
        return false;
    }

    // Destroys the history as the program's exit does; false when that has not
    // returned after a minute (then unblock() lets it finish).
    static bool ExitsInTime(std::unique_ptr<StationHistory>& history, const std::function<void()>& unblock)
    {
        auto done = std::async(std::launch::async, [&history] { history.reset(); });
        const bool inTime = done.wait_for(60s) == std::future_status::ready;
        if (!inTime) {
            unblock();
            done.wait();
        }
        return inTime;
    }
};

std::unique_ptr<RunRecorder> Begin(StationHistory* history, quint32 number)
{
    auto rec = std::make_unique<RunRecorder>(history, "29", "bench-07");
    rec->RunStarted(RunKind::Test, RunOptions{true, false, 0.05}, "COM3");
    rec->IdentityRead(fixtures::Plc(number));
    for (const auto& c : fixtures::TestChecks())
        rec->CheckCompleted(c);
    return rec;
}

} // namespace

TEST_F(FactoryLimitsTest, ATableLockedByAnotherSessionHoldsNeitherTheRecordNorTheExit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    QSqlDatabase locker = Session("limits-locker");
    ASSERT_TRUE(locker.isOpen()) << locker.lastError().text().toStdString();
    ASSERT_TRUE(locker.transaction());
    QSqlQuery lock(locker);
    ASSERT_TRUE(lock.exec("LOCK TABLE runs IN ACCESS EXCLUSIVE MODE")) << lock.lastError().text().toStdString();
    auto unlock = [&] {
        lock = QSqlQuery();
        locker.rollback();
    };

    LogSink log;
    auto history = std::make_unique<StationHistory>(path, log.Sink(), Settings());
    history->ExitWaitMs = 1000;
    auto first = Begin(history.get(), 5101);
    first->RunEnded(RunOutcome::Failed); // its forwarding now waits on the lock
    // The next run is written locally as it goes, the server notwithstanding.
    auto second = Begin(history.get(), 5102);
    EXPECT_TRUE(WaitForLocalChecks(path, second->Record().id, fixtures::TestChecks().size()))
        << "the run's checks waited behind the server";
    second->RunEnded(RunOutcome::Passed);
    EXPECT_TRUE(ExitsInTime(history, unlock)) << "the exit waited on the locked table";
    unlock();
    EXPECT_EQ(Unsent(path), 2u);
    const QStringList lines = log.Get();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].startsWith("[!] История завода: запись не отправлена")) << lines.join("\n").toStdString();

    // Once the lock is gone, the next start sends both, once.
    {
        StationHistory again(path, log.Sink(), Settings());
        again.Recover();
        ASSERT_TRUE(again.Flush(60000));
    }
    EXPECT_EQ(OnServer(first->Record().id), 1);
    EXPECT_EQ(OnServer(second->Record().id), 1);
    EXPECT_EQ(Unsent(path), 0u);
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase("limits-locker");
}

TEST_F(FactoryLimitsTest, AServerThatStoppedAnsweringNeverHoldsTheExit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    LogSink log;
    auto history = std::make_unique<StationHistory>(path, log.Sink(), Settings());
    history->ExitWaitMs = 1000;
    auto first = Begin(history.get(), 5201);
    first->RunEnded(RunOutcome::Passed);
    ASSERT_TRUE(history->Flush(60000));
    ASSERT_EQ(OnServer(first->Record().id), 1); // the connection is open now

    Frozen frozen(*server_);
    ASSERT_GT(frozen.Count(), 1u);
    auto second = Begin(history.get(), 5202);
    second->RunEnded(RunOutcome::Failed);
    EXPECT_TRUE(WaitForLocalChecks(path, second->Record().id, fixtures::TestChecks().size()));
    EXPECT_TRUE(ExitsInTime(history, [&] { frozen.Thaw(); })) << "the exit waited on a stopped server";
    frozen.Thaw();
    EXPECT_EQ(Unsent(path), 1u);

    {
        StationHistory again(path, log.Sink(), Settings());
        again.Recover();
        ASSERT_TRUE(again.Flush(60000));
    }
    EXPECT_EQ(OnServer(second->Record().id), 1);
    EXPECT_EQ(Unsent(path), 0u);
}

TEST_F(FactoryLimitsTest, ALongBacklogGoesInTheBackgroundAndTheRunsOwnRecordFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    constexpr int kBacklog = 10000;
    QString why;
    ASSERT_TRUE(backlog::Make(path, kBacklog, &why)) << why.toStdString();
    const qint64 runsBefore = Count("SELECT count(*) FROM runs");
    const qint64 checksBefore = Count("SELECT count(*) FROM checks");

    LogSink log;
    auto history = std::make_unique<StationHistory>(path, log.Sink(), Settings());
    history->ExitWaitMs = 1000;
    // Room for a busy machine: the exit waits for the run's own record only, not for this.
    history->ForwardExitWaitMs = 20000;
    history->Recover(); // the backlog starts going
    auto run = Begin(history.get(), 5301);
    run->RunEnded(RunOutcome::Passed);
    // A bounded exit: a minute is far above what it needs and far below the backlog sent one by one.
    EXPECT_TRUE(ExitsInTime(history, [] {})) << "the exit waited for the backlog";
    EXPECT_EQ(OnServer(run->Record().id), 1) << "the run's own record waited behind the backlog";
    // What is left is said once, calmly: nothing failed.
    for (const QString& line : log.Get())
        EXPECT_FALSE(line.startsWith("[!]")) << line.toStdString();

    // Later starts send the rest; every record arrives once with its checks.
    {
        StationHistory again(path, log.Sink(), Settings());
        again.Recover();
        ASSERT_TRUE(again.Flush(600000));
    }
    EXPECT_EQ(Unsent(path), 0u);
    EXPECT_EQ(Count("SELECT count(*) FROM runs") - runsBefore, kBacklog + 1);
    EXPECT_EQ(Count("SELECT count(*) FROM checks") - checksBefore,
              qint64(kBacklog + 1) * qint64(fixtures::TestChecks().size()));
}
