// The factory history against a real PostgreSQL server of the test's own:
// the schema made on first use, a server that goes away and comes back, and
// records that must arrive exactly once whatever is sent twice.

#include "fixtures.h"
#include "pg_suite.h"
#include "records/factory_history.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "support/log_lines.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

using namespace records;

namespace {

// The tests share one server and its tables, so row counts are taken for a run's own id and not
// for the whole table.
class FactoryHistoryTest : public PgServerSuite<FactoryHistoryTest> {
protected:
    static FactorySettings Settings()
    {
        return FactorySettings{server_->SocketDir(), PgServer::kPort, QStringLiteral("postgres"),
                               QLatin1String(PgServer::kUser), QStringLiteral("bench")};
    }

    // The server as a factory engineer queries it.
    static QVariant Scalar(const QString& sql, const QVariant& arg = QVariant())
    {
        // Declared outside the inner block so that the connection and its query are gone before
        // removeDatabase(). A failed open or query comes back as text, which a failed comparison
        // then prints.
        QVariant v;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "factory-query");
            db.setHostName(server_->SocketDir());
            db.setPort(PgServer::kPort);
            db.setDatabaseName("postgres");
            db.setUserName(PgServer::kUser);
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(sql);
                if (arg.isValid())
                    q.addBindValue(arg);
                if (q.exec() && q.next())
                    v = q.value(0);
                else
                    v = QStringLiteral("query failed: ") + q.lastError().text();
            } else {
                v = QStringLiteral("open failed: ") + db.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase("factory-query");
        return v;
    }

    // Plays one failed run through a recorder and returns its record. The record still has to
    // travel to the server, so callers Flush the history before they query.
    static RunRecord Run(StationHistory& history, quint32 number)
    {
        RunRecorder rec(&history, "29", "bench-07");
        rec.RunStarted(RunKind::Test, RunOptions{true, false, 0.05}, "COM3");
        rec.IdentityRead(fixtures::Plc(number));
        for (const auto& c : fixtures::TestChecks())
            rec.CheckCompleted(c);
        rec.RunEnded(RunOutcome::Failed);
        return rec.Record();
    }
};

// Log lines of the history, as the event log would get them.
using testsupport::Lines;

} // namespace

TEST_F(FactoryHistoryTest, ARecordArrivesOnceWithTheSchemaMadeOnFirstUse)
{
    QTemporaryDir dir;
    Lines log;
    RunRecord r;
    {
        StationHistory history(dir.filePath("history.sqlite"), log.Sink(), Settings());
        r = Run(history, 1001);
        ASSERT_TRUE(history.Flush(30000));
    }
    EXPECT_TRUE(log.Get().isEmpty()) << log.Get().join("\n").toStdString();
    EXPECT_EQ(Scalar("SELECT max(version) FROM trimbench_schema").toInt(), FactoryHistory::SchemaVersion());
    EXPECT_EQ(Scalar("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt(), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM checks WHERE run_id = CAST(? AS uuid)", r.id).toInt(), int(r.checks.size()));
    EXPECT_EQ(Scalar("SELECT record->'plc'->>'factory_number' FROM runs WHERE id = CAST(? AS uuid)", r.id).toString(),
              "1001");
    // The fixture's checks include one that did not pass.
    EXPECT_EQ(Scalar("SELECT failed_checks FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt(), 1);

    // Sent again by hand, and once more with the local "sent" mark lost: still one row.
    FactoryHistory direct(Settings());
    QString why;
    // Sending a record the server already has must count as success, not as a duplicate key error;
    // otherwise a record whose local mark was lost would stay unsent.
    ASSERT_TRUE(direct.Send(r, &why)) << why.toStdString();
    {
        // Opened for writing, and closed at the end of the block before the next history opens the
        // same file.
        SqlConnection c("QSQLITE", "test-unmark-");
        ASSERT_TRUE(OpenStationDb(c, dir.filePath("history.sqlite"), false, &why));
        QSqlQuery q(c.db());
        ASSERT_TRUE(q.exec("UPDATE runs SET sent = 0"));
    }
    {
        StationHistory history(dir.filePath("history.sqlite"), log.Sink(), Settings());
        // Recover picks up the runs marked unsent, so this one goes to the server a third time.
        history.Recover();
        ASSERT_TRUE(history.Flush(30000));
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt(), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM checks WHERE run_id = CAST(? AS uuid)", r.id).toInt(), int(r.checks.size()));
}

TEST_F(FactoryHistoryTest, AServerThatIsDownGetsTheRecordOnceItIsBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    Lines log;
    QString why;
    ASSERT_TRUE(server_->Stop(&why)) << why.toStdString();
    RunRecord r;
    {
        StationHistory history(path, log.Sink(), Settings());
        r = Run(history, 2002);
        // True although the server is down: Flush tells that the waiting work was tried, not that
        // it was delivered.
        ASSERT_TRUE(history.Flush(30000));
    }
    const QStringList lines = log.Get();
    ASSERT_EQ(lines.size(), 1) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines[0].startsWith("[!] История завода: запись не отправлена")) << lines[0].toStdString();
    ASSERT_TRUE(server_->Start(&why)) << why.toStdString();
    // Nothing arrived while the server was down. Without tables yet, the query's failure text also
    // becomes 0 in toInt(), so this holds whether or not an earlier test made the schema.
    EXPECT_EQ(Scalar("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt(), 0);

    // The next start-up sends what was left; the one after that finds nothing more to send.
    for (int start = 0; start < 2; ++start) {
        StationHistory history(path, log.Sink(), Settings());
        history.Recover();
        ASSERT_TRUE(history.Flush(30000));
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)", r.id).toInt(), 1);
    // Still the one line from the outage: neither start had anything to complain of.
    EXPECT_EQ(log.Get().size(), 1) << log.Get().join("\n").toStdString();
}

TEST_F(FactoryHistoryTest, OutsideTextsReachTheServerAsData)
{
    // Holds a quote that would end an SQL string, a whole statement, letters outside ASCII, and
    // the placeholder marks of both PostgreSQL and Qt. It must come back unchanged from the
    // columns read below.
    const QString evil = QStringLiteral("'); DROP TABLE runs; -- \"ТРОМ\" $1 ?");
    RunRecorder rec(nullptr, evil, evil);
    rec.RunStarted(RunKind::Test, {}, evil);
    // 4294967295 is the largest quint32 and does not fit a signed 32-bit integer, so the column
    // must be wider and the value is read back with toLongLong().
    rec.IdentityRead(PlcIdentity{4294967295u, evil, evil, evil});
    rec.CheckCompleted(fixtures::Check(evil, 12, 12.1, 7, 17, evil));
    rec.RunEnded(RunOutcome::Passed);
    FactoryHistory f(Settings());
    QString why;
    ASSERT_TRUE(f.Send(rec.Record(), &why)) << why.toStdString();
    EXPECT_EQ(Scalar("SELECT host FROM runs WHERE id = CAST(? AS uuid)", rec.Record().id).toString(), evil);
    EXPECT_EQ(Scalar("SELECT factory_number FROM runs WHERE id = CAST(? AS uuid)", rec.Record().id).toLongLong(),
              4294967295LL);
    EXPECT_EQ(Scalar("SELECT name FROM checks WHERE run_id = CAST(? AS uuid)", rec.Record().id).toString(), evil);
}

TEST_F(FactoryHistoryTest, AWrongLoginIsReportedAndTheRecordStaysLocal)
{
    QTemporaryDir dir;
    Lines log;
    FactorySettings s = Settings();
    // This user has neither a role on the server nor a password line of its own. Either may be
    // named as the reason, so the check below accepts the user's name or the word password.
    s.user = "nobody_here";
    {
        StationHistory history(dir.filePath("history.sqlite"), log.Sink(), s);
        Run(history, 3003);
        ASSERT_TRUE(history.Flush(30000));
    }
    ASSERT_EQ(log.Get().size(), 1);
    EXPECT_TRUE(log.Get()[0].contains("nobody_here") || log.Get()[0].contains("password"))
        << log.Get()[0].toStdString();
    SqlConnection c("QSQLITE", "test-unsent-");
    QString why;
    ASSERT_TRUE(OpenStationDb(c, dir.filePath("history.sqlite"), true, &why));
    // The refused run must still be marked unsent in the local file, so that a later start with a
    // right login can send it.
    EXPECT_EQ(UnsentRuns(c.db(), &why).size(), 1u);
}
