// A factory server that stops answering while the program holds a connection
// to it: the run ends as it would, the program exits a few seconds after the
// run's end, and the record reaches the server at a later start, once.

#include "../records/pg_freeze.h"
#include "../records/pg_server.h"
#include "e2e_case.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace e2e {
namespace {

constexpr double kScale = 0.05;
constexpr int kRunLimitMs = 120000;

QJsonArray Records(const Rig& rig)
{
    QProcess p;
    p.start(Rig::TrimbenchPath(), {QStringLiteral("--history-json"), QStringLiteral("--home"), rig.Home()});
    p.waitForFinished(60000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

qint64 OnServer(const PgServer& server, const QString& id)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("e2e-stall"));
        db.setHostName(server.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QLatin1String(PgServer::kUser));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT count(*) FROM runs WHERE id = CAST(? AS uuid)"));
            q.addBindValue(id);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-stall"));
    return n;
}

TEST(FactoryStallE2eTest, AServerThatStopsAnsweringNeverHoldsTheProgramsExit)
{
    if (!PgServer::Installed())
        GTEST_SKIP() << "postgresql-15 is not installed";
    PgServer server;
    QString error;
    ASSERT_TRUE(server.Init(&error)) << error.toStdString();
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40718");
    ASSERT_TRUE(rig.AppendSettings(server.FactorySection()));
    const QStringList test{QStringLiteral("--run"), QStringLiteral("test")};

    // A first run while the server is down leaves a record for the next start to send.
    const RunResult first = rig.Run(test, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(first));
    QJsonArray runs = Records(rig);
    ASSERT_EQ(runs.size(), 1);
    const QString firstId = runs[0].toObject()[QStringLiteral("id")].toString();

    // The next start sends it, so the program holds a connection; then the server freezes.
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    std::unique_ptr<Frozen> frozen;
    const RunResult second = rig.Run(test, kRunLimitMs, [&](const QString& line, qint64) {
        if (!frozen && line.contains(QStringLiteral("Тестирование AI в режиме измерения тока")) &&
            OnServer(server, firstId) == 1)
            frozen = std::make_unique<Frozen>(server);
        return LineAction::Continue;
    });
    ASSERT_TRUE(frozen) << "the first record never reached the server\n" << Dump(second);
    ASSERT_TRUE(EndedCleanly(second)) << Dump(second);
    EXPECT_EQ(second.exitCode, 0) << Dump(second);
    // A few seconds after the run's last line, whatever the server does.
    ASSERT_FALSE(second.lineMs.empty());
    EXPECT_LT(second.elapsedMs - second.lineMs.back(), 20000) << Dump(second);
    runs = Records(rig);
    ASSERT_EQ(runs.size(), 2);
    const QString secondId = runs[0].toObject()[QStringLiteral("id")].toString();
    EXPECT_EQ(runs[0].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("passed"));
    // Neither the server that was down nor the one that froze cost either run its log at the station.
    for (const QString& id : {firstId, secondId}) {
        const QString page = QDir(rig.Home()).filePath(QStringLiteral("again.html"));
        QProcess p;
        p.start(Rig::TrimbenchPath(), {QStringLiteral("--report"), page, QStringLiteral("--run-id"), id,
                                       QStringLiteral("--home"), rig.Home()});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        QFile f(page);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(f.readAll()).section(QStringLiteral("<h2>Журнал</h2>"), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Ожидание подключения всех устройств"))) << id.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("&lt;пройден&gt;"))) << id.toStdString();
    }

    frozen.reset();
    const RunResult third = rig.Run(test, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(third));
    for (const QString& id : {firstId, secondId})
        EXPECT_EQ(OnServer(server, id), 1) << Dump(third);
}

} // namespace
} // namespace e2e
