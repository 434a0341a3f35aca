// The records real runs leave: the station history of a run killed half-way,
// the --record and --junit files read by Debian's JSON Schema and JUnit
// readers, and the factory server that is down during a run.

#include "../records/pg_server.h"
#include "../records/python_tool.h"
#include "e2e_case.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cmath>

namespace e2e {
namespace {

constexpr double kScale = 0.05;
constexpr int kRunLimitMs = 120000;

// trimbench's history options against the rig's folder; the standard output.
QByteArray History(const Rig& rig, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(Rig::TrimbenchPath(), args + QStringList{QStringLiteral("--home"), rig.Home()});
    p.waitForFinished(60000);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

QJsonArray HistoryRecords(const Rig& rig)
{
    return QJsonDocument::fromJson(History(rig, {QStringLiteral("--history-json")})).array();
}

// What the event log says of each check, in order: passed or not, and the
// number the line shows (the deviation of a passed check, the reading of a
// failed one; NaN for the self-tests that show none).
struct LoggedCheck {
    bool passed;
    double number;
};

std::vector<LoggedCheck> LoggedChecks(const RunResult& r, int upTo)
{
    std::vector<LoggedCheck> out;
    for (int i = 0; i < upTo && i < r.lines.size(); ++i) {
        const QString& l = r.lines[i];
        const bool pass = l.contains(QStringLiteral("<пройден>"));
        const bool fail = l.contains(QStringLiteral("<неисправ"));
        if (!pass && !fail)
            continue;
        double n = std::nan("");
        const bool analogue = l.contains(QStringLiteral(" - напряжение")) || l.contains(QStringLiteral(" - ток"));
        if (analogue && pass && i + 1 < r.lines.size())
            NumberAfter(r.lines[i + 1], QStringLiteral("  - отклонение: "), &n);
        else if (analogue)
            NumberAfter(l.section(QStringLiteral("показание "), 1).section(QLatin1Char(':'), 1).trimmed(), QString(),
                        &n);
        out.push_back({pass, n});
    }
    return out;
}

// The record's checks equal the log's lines: same count, verdicts and numbers (as the log rounds them).
::testing::AssertionResult ChecksMatchLog(const QJsonArray& checks, const std::vector<LoggedCheck>& logged)
{
    if (checks.size() != qsizetype(logged.size()))
        return ::testing::AssertionFailure() << "record " << checks.size() << " checks, log " << logged.size();
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const QJsonObject c = checks[i].toObject();
        const LoggedCheck& l = logged[size_t(i)];
        if (c[QStringLiteral("passed")].toBool() != l.passed)
            return ::testing::AssertionFailure() << "check " << i << " verdict differs";
        if (std::isnan(l.number))
            continue;
        const double recorded = (l.passed ? c[QStringLiteral("deviation")] : c[QStringLiteral("reading")]).toDouble();
        if (std::fabs(recorded - l.number) > 0.6e-5)
            return ::testing::AssertionFailure() << "check " << i << " (" << c["name"].toString().toStdString()
                                                 << "): record " << recorded << ", log " << l.number;
    }
    return ::testing::AssertionSuccess();
}

TEST(RunRecordE2eTest, ProgramKilledMidRunLeavesAnInterruptedRecordWithEveryCompletedCheck)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "51007");
    // Killed (SIGKILL) as the fourth input's direct check comes in: every check
    // before it was logged at least a 3 s (scaled) pause earlier.
    const QString killLine = QStringLiteral("  - напряжение (прямое):    <пройден>");
    int seen = 0;
    int killAt = -1;
    int index = 0;
    const RunResult r =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test")}, kRunLimitMs, [&](const QString& line, qint64) {
            const int here = index++;
            if (line == killLine && ++seen == 4) {
                killAt = here;
                return LineAction::StopProgram;
            }
            return LineAction::Continue;
        });
    ASSERT_TRUE(r.stoppedByTest) << Dump(r);
    ASSERT_GT(killAt, 0);
    const std::vector<LoggedCheck> before = LoggedChecks(r, killAt);
    ASSERT_EQ(before.size(), 8u + 4u + 1u + 6u) << Dump(r); // DO, COM, SD, AI1..AI3 both ways

    const QJsonArray runs = HistoryRecords(rig);
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject rec = runs[0].toObject();
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(rec[QStringLiteral("kind")].toString(), QStringLiteral("test"));
    EXPECT_EQ(rec[QStringLiteral("plc")].toObject()[QStringLiteral("factory_number")].toInt(), 51007);
    // Every check completed before the kill; the one under way at the kill may or may not have landed.
    QJsonArray checks = rec[QStringLiteral("checks")].toArray();
    ASSERT_GE(checks.size(), qsizetype(before.size()));
    ASSERT_LE(checks.size(), qsizetype(before.size()) + 1);
    while (checks.size() > qsizetype(before.size()))
        checks.removeLast();
    EXPECT_TRUE(ChecksMatchLog(checks, before));
    EXPECT_EQ(checks[18].toObject()[QStringLiteral("name")].toString(), QStringLiteral("AI3 voltage (inverse)"));

    // The next start closes it for good; it is still there, interrupted, once.
    const RunResult next = rig.Run({QStringLiteral("--run"), QStringLiteral("test")}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(next));
    const QJsonArray after = HistoryRecords(rig);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[1].toObject()[QStringLiteral("id")], rec[QStringLiteral("id")]); // newest first
    EXPECT_EQ(after[1].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("interrupted"));
    EXPECT_EQ(after[0].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("passed"));
    // The table for this PLC (a header and both runs; none for another number), and the JSON Lines export.
    int code = -1;
    const QStringList table =
        QString::fromUtf8(History(rig, {QStringLiteral("--history"), QStringLiteral("51007")}, &code))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(table.size(), 3) << table.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(table[1].contains(QStringLiteral("51007")) && table[2].contains(QStringLiteral("51007")));
    EXPECT_EQ(QString::fromUtf8(History(rig, {QStringLiteral("--history"), QStringLiteral("51008")}))
                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                  .size(),
              1);
    const QString jsonl = QDir(rig.Home()).filePath(QStringLiteral("all.jsonl"));
    History(rig, {QStringLiteral("--export-history"), jsonl}, &code);
    EXPECT_EQ(code, 0);
    QFile lines(jsonl);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    EXPECT_EQ(lines.readAll().count('\n'), 2);
}

// A run with one dead input: --record validates against the schema and equals
// the log and the history; --junit is read by junitparser with the run's counts.
TEST(RunRecordE2eTest, RecordAndJUnitFilesOfAFailedRunAgreeWithItsLog)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40714", "--dead-ai", "3", "--noise", "0.002", "--seed", "3");
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    const QString junit = QDir(rig.Home()).filePath(QStringLiteral("run.xml"));
    const RunResult r = rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--auto-adjust"),
                                 QStringLiteral("--record"), json, QStringLiteral("--junit"), junit},
                                kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 1) << Dump(r);

    const PythonResult valid =
        RunPython(QStringLiteral("import json, sys, jsonschema\n"
                                 "schema = json.load(open(sys.argv[1]))\n"
                                 "jsonschema.validate(json.load(open(sys.argv[2])), schema)\n"
                                 "print('valid')\n"),
                  {QStringLiteral(TRIMBENCH_SOURCE_DIR "/records/trimbench.run-2.schema.json"), json});
    EXPECT_EQ(valid.exitCode, 0) << valid.output.toStdString();

    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rec = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(rec[QStringLiteral("schema")].toString(), QStringLiteral("trimbench.run/2"));
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("failed"));
    EXPECT_EQ(rec[QStringLiteral("calibrator_port")].toString(), rig.PortName());
    EXPECT_TRUE(rec[QStringLiteral("options")].toObject()[QStringLiteral("auto_adjust")].toBool());
    EXPECT_EQ(rec[QStringLiteral("options")].toObject()[QStringLiteral("time_scale")].toDouble(), kScale);
    const QJsonObject plc = rec[QStringLiteral("plc")].toObject();
    EXPECT_EQ(plc[QStringLiteral("factory_number")].toInt(), 40714);
    EXPECT_FALSE(plc[QStringLiteral("firmware")].toString().isEmpty());
    EXPECT_EQ(plc[QStringLiteral("mac")].toString().size(), 17);
    // Adjusting: the table the program knew before, and the one written after.
    EXPECT_TRUE(rec[QStringLiteral("table_before")].isObject());
    EXPECT_TRUE(rec[QStringLiteral("table_after")].isObject());
    EXPECT_NE(rec[QStringLiteral("table_before")], rec[QStringLiteral("table_after")]);
    const QJsonArray checks = rec[QStringLiteral("checks")].toArray();
    ASSERT_EQ(checks.size(), 41);
    // With " А.Р." a passed check shows its coefficient instead of the deviation: compare verdicts and readings.
    int failed = 0;
    for (const auto& c : checks)
        failed += c.toObject()[QStringLiteral("passed")].toBool() ? 0 : 1;
    EXPECT_EQ(failed, r.CountContaining(QStringLiteral("<неисправ")));
    EXPECT_EQ(failed, 3) << Dump(r); // AI3 direct, inverse and current
    for (const auto& c : checks) {
        const QJsonObject o = c.toObject();
        if (o[QStringLiteral("name")].toString().startsWith(QStringLiteral("AI3 "))) {
            EXPECT_FALSE(o[QStringLiteral("passed")].toBool()) << o["name"].toString().toStdString();
        }
    }
    // The history holds the same record.
    const QJsonArray runs = HistoryRecords(rig);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].toObject(), rec);

    const PythonResult read = RunPython(QStringLiteral("import sys, junitparser\n"
                                                       "x = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
                                                       "for s in x:\n"
                                                       "    print(s.tests, s.failures, s.errors, len(list(s)))\n"),
                                        {junit});
    ASSERT_EQ(read.exitCode, 0) << read.output.toStdString();
    EXPECT_EQ(read.output.trimmed(), QStringLiteral("41 3 0 41"));
}

TEST(RunRecordE2eTest, RecordMatchesTheLogNumbersOfAPlainRun)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40715", "--noise", "0.002", "--seed", "11", "--stuck-ao", "1=10");
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    const RunResult r =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--record"), json}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rec = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_TRUE(ChecksMatchLog(rec[QStringLiteral("checks")].toArray(), LoggedChecks(r, int(r.lines.size()))));
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("failed"));
    EXPECT_FALSE(rec.contains(QStringLiteral("table_before")) && rec[QStringLiteral("table_before")].isObject());
}

TEST(RunRecordE2eTest, FileThatCannotBeWrittenIsOneRedLineAndKeepsTheExitStatus)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40716");
    const QString bad = QStringLiteral("/nonexistent-folder/run.json");
    const RunResult r =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--record"), bad}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 0) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral("[!] Запись прогона не сохранена в файл ") + bad), 1) << Dump(r);
}

// A history that cannot be written (here: its path is a folder) costs one line
// and nothing else: the run passes, and --record still has the whole record.
TEST(RunRecordE2eTest, UnwritableHistoryIsOneLineAndTheRunGoesOn)
{
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40718");
    ASSERT_TRUE(QDir(rig.Home()).mkdir(QStringLiteral("history.sqlite")));
    const QString json = QDir(rig.Home()).filePath(QStringLiteral("run.json"));
    const RunResult r =
        rig.Run({QStringLiteral("--run"), QStringLiteral("test"), QStringLiteral("--record"), json}, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(r));
    EXPECT_EQ(r.exitCode, 0) << Dump(r);
    EXPECT_GE(r.FindContaining(QStringLiteral("Тестирование окончено...")), 0) << Dump(r);
    EXPECT_EQ(r.CountContaining(QStringLiteral("[!] История станции: не удалось записать")), 1) << Dump(r);
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rec = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(rec[QStringLiteral("outcome")].toString(), QStringLiteral("passed"));
    EXPECT_EQ(rec[QStringLiteral("checks")].toArray().size(), 41);
}

// The server as a factory engineer queries it: one number, or -1 with the reason.
qint64 ServerCount(const PgServer& server, const QString& sql, const QString& arg, QString* why)
{
    qint64 n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("e2e-factory"));
        db.setHostName(server.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QLatin1String(PgServer::kUser));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(sql);
            if (!arg.isEmpty())
                q.addBindValue(arg);
            if (q.exec() && q.next())
                n = q.value(0).toLongLong();
            else
                *why = q.lastError().text();
        } else {
            *why = db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-factory"));
    return n;
}

// The server goes down during a run: the run ends as it would, the record waits
// in the station history and reaches the server at the next start, once.
TEST(FactoryHistoryE2eTest, RecordOfARunWhileTheServerIsDownArrivesOnceAtTheNextStart)
{
    if (!PgServer::Installed())
        GTEST_SKIP() << "postgresql-15 is not installed";
    PgServer server;
    QString error;
    ASSERT_TRUE(server.Init(&error)) << error.toStdString();
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    Rig rig(kScale);
    E2E_START_SIM(rig, "--factory-number", "40717");
    ASSERT_TRUE(rig.AppendSettings(server.FactorySection()));
    const QStringList test{QStringLiteral("--run"), QStringLiteral("test")};
    const QString byId = QStringLiteral("SELECT count(*) FROM runs WHERE id = ?::uuid");

    // Up: the record is there when the program has exited.
    const RunResult first = rig.Run(test, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(first));
    QJsonArray runs = HistoryRecords(rig);
    ASSERT_EQ(runs.size(), 1);
    const QString firstId = runs[0].toObject()[QStringLiteral("id")].toString();
    EXPECT_EQ(ServerCount(server, byId, firstId, &error), 1) << error.toStdString() << Dump(first);

    // Down from the first current check on, so the end of the run finds no server.
    bool stopped = false;
    const RunResult second = rig.Run(test, kRunLimitMs, [&](const QString& line, qint64) {
        if (!stopped && line.contains(QStringLiteral("Тестирование AI в режиме измерения тока"))) {
            stopped = server.Stop(&error);
        }
        return LineAction::Continue;
    });
    ASSERT_TRUE(stopped) << error.toStdString();
    ASSERT_TRUE(EndedCleanly(second));
    EXPECT_EQ(second.exitCode, 0) << Dump(second);
    runs = HistoryRecords(rig);
    ASSERT_EQ(runs.size(), 2);
    const QString secondId = runs[0].toObject()[QStringLiteral("id")].toString();
    EXPECT_EQ(runs[0].toObject()[QStringLiteral("outcome")].toString(), QStringLiteral("passed"));

    // Back up: the next start sends it (and its run's end sends that run), each once.
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    EXPECT_EQ(ServerCount(server, byId, secondId, &error), 0) << error.toStdString();
    const RunResult third = rig.Run(test, kRunLimitMs);
    ASSERT_TRUE(EndedCleanly(third));
    for (const QString& id : {firstId, secondId})
        EXPECT_EQ(ServerCount(server, byId, id, &error), 1) << error.toStdString() << Dump(third);
    EXPECT_EQ(ServerCount(server, QStringLiteral("SELECT count(*) FROM runs"), QString(), &error), 3)
        << error.toStdString();
    EXPECT_EQ(
        ServerCount(server, QStringLiteral("SELECT count(*) FROM checks WHERE run_id = ?::uuid"), secondId, &error), 41)
        << error.toStdString();
}

} // namespace
} // namespace e2e
