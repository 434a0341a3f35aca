// A verification's verdicts in every output the bench leaves: the record and
// its schema, the JUnit file as a real JUnit reader sees it, the station
// history, and the factory history on a real PostgreSQL server.

#include "fixtures.h"
#include "pg_server.h"
#include "python_tool.h"
#include "records/factory_history.h"
#include "records/history_commands.h"
#include "records/history_db.h"
#include "records/run_recorder.h"
#include "records/station_history.h"
#include "records/verification_judge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace records;

namespace {

struct Range {
    const char* name;
    const char* unit;
    double points[5];
};
// The five points sit at 0, 25, 50, 75 and 100 % of the span. Zero is a set point in the last
// three ranges but not in 4..20 mA, which the count of unfit AI5 points relies on. The names come
// back as the range text in the JSON, where the tests look them up.
const Range kRanges[4] = {{"4..20 mA", "mA", {4, 8, 12, 16, 20}},
                          {"0..20 mA", "mA", {0, 5, 10, 15, 20}},
                          {"0..5 V", "V", {0, 1.25, 2.5, 3.75, 5}},
                          {"-5..5 V", "V", {-5, -2.5, 0, 2.5, 5}}};

// A reading of channel ("AI3", "AO1") at set point x, reading k.
using Reader = std::function<double(const QString& channel, double x, int k)>;

// Every point of the protocol in the run's order (AO1, AO2, then the four AI
// blocks), as the sequence reports them; the first `taken` points only.
std::vector<VerificationPoint> ProtocolPoints(const Reader& read, int taken = 170)
{
    // The order fixes the index of a point: 0 to 9 are the outputs, then each range takes 40 (8
    // channels of 5 points), so 10 + 4 * 40 = 170. Index 12 is AI1 at 12 mA in the 4..20 mA block.
    // Tests that pick or cut points by number depend on this.
    std::vector<VerificationPoint> out;
    for (int n = 1; n <= 2; ++n)
        for (int i = 1; i <= 5; ++i) {
            // An output point leaves the range empty and takes five readings; an input point below
            // takes four.
            VerificationPoint p;
            p.channel = QStringLiteral("AO%1").arg(n);
            p.setPoint = 4.0 * i;
            p.unit = QStringLiteral("mA");
            p.name = QStringLiteral("%1 %2 mA").arg(p.channel).arg(p.setPoint);
            for (int k = 0; k < 5; ++k)
                p.readings.push_back(read(p.channel, p.setPoint, k));
            out.push_back(p);
        }
    for (const Range& r : kRanges)
        for (int c = 1; c <= 8; ++c)
            for (double x : r.points) {
                VerificationPoint p;
                p.channel = QStringLiteral("AI%1").arg(c);
                p.range = QString::fromLatin1(r.name);
                p.unit = QString::fromLatin1(r.unit);
                p.setPoint = x;
                p.name = QStringLiteral("%1 %2 %3 %4").arg(p.channel, p.range).arg(x).arg(p.unit);
                for (int k = 0; k < 4; ++k)
                    p.readings.push_back(read(p.channel, x, k));
                out.push_back(p);
            }
    // `taken` must not exceed 170: resize would then append empty points instead of cutting.
    out.resize(size_t(taken));
    return out;
}

// Small errors within every permitted one.
double Good(const QString&, double x, int k)
{
    // The largest error, 0.0004, is well under the smallest permitted one, 0.003. The mean of five
    // readings is off by (3 * -0.0003 + 2 * 0.0004) / 5 = -0.00002, so the error of the mean and
    // the largest error are clearly different numbers, and mixing them up would fail a test.
    return x + (k % 2 ? 0.0004 : -0.0003);
}

// AI5 reads 1 % high: every non-zero point of AI5 is beyond its permitted error.
double Ai5High(const QString& channel, double x, int k)
{
    // One per cent of 1.25 V, the smallest non-zero voltage point, is 0.0125 against a permitted
    // 0.003; one per cent of 4 mA is 0.04 against 0.016. k plays no part for AI5, so its readings
    // at a point are identical.
    return channel == QLatin1String("AI5") ? x * 1.01 : Good(channel, x, k);
}

constexpr int kAi5UnfitPoints = 5 + 4 + 4 + 4; // the zero points stay exact

// Takes the recorder through one verification in calling order and returns the finished record.
// `end` is what the sequence reports; the outcome in the record can differ, since Passed becomes
// Fit or Unfit according to the points. The same recorder may be passed in again, as RunStarted
// begins a new run.
RunRecord Recorded(RunRecorder& rec, const std::vector<VerificationPoint>& points, RunOutcome end)
{
    rec.RunStarted(RunKind::Verification, RunOptions{}, QStringLiteral("COM3"));
    rec.IdentityRead(fixtures::Plc(5555));
    for (const auto& p : points)
        rec.PointCompleted(p);
    rec.WorkbookSaved(QStringLiteral("/srv/trimbench/Поверки/TROM-100 №5555 20.12.2026.xlsx"));
    rec.RunEnded(end);
    return rec.Record();
}

// Exit code 0 means valid and 5 a schema violation. A Python exception gives 1, so a failed script
// is not taken for an invalid record.
PythonResult Validate(const QJsonObject& o, const QString& folder)
{
    static const char kValidate[] = R"py(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))
for e in errors:
    print(list(e.path), e.message)
sys.exit(5 if errors else 0)
)py";
    const QString path = folder + QStringLiteral("/record.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(QJsonDocument(o).toJson());
    f.close();
    return RunPython(QString::fromLatin1(kValidate), {QStringLiteral(RECORDS_SCHEMA), path});
}

} // namespace

TEST(VerificationRecord, TheOutcomeIsTheConclusionAndEveryPointCarriesItsVerdict)
{
    QTemporaryDir dir;
    // `end` goes in, and `outcome` is what the record must make of it. unfitChannels decides the
    // verdict expected of a single point, while unfitPoints is the total that both the record and
    // its JSON must reach.
    struct Case {
        const char* what;
        Reader read;
        int taken;
        RunOutcome end; // as the sequence ends it
        RunOutcome outcome;
        const char* conclusion; // nullptr: none
        QSet<QString> unfitChannels;
        int unfitPoints;
    } cases[] = {
        {"fit", Good, 170, RunOutcome::Passed, RunOutcome::Fit, "fit", {}, 0},
        {"AI5 1 % high", Ai5High, 170, RunOutcome::Passed, RunOutcome::Unfit, "unfit", {"AI5"}, kAi5UnfitPoints},
        {"AO2 0.05 mA high",
         [](const QString& c, double x, int k) { return c == QLatin1String("AO2") ? x + 0.05 : Good(c, x, k); },
         170,
         RunOutcome::Passed,
         RunOutcome::Unfit,
         "unfit",
         {"AO2"},
         5},
        // The last reading taken, yet one point short of the protocol: no "Годен" without every verdict.
        {"a point missing", Good, 169, RunOutcome::Passed, RunOutcome::Unfit, "unfit", {}, 0},
        // Stopped in the 4..20 mA block after AI5's points: they are unfit, the run has no conclusion.
        {"stopped", Ai5High, 10 + 25, RunOutcome::Stopped, RunOutcome::Stopped, nullptr, {"AI5"}, 5},
        {"timed out", Good, 12, RunOutcome::TimedOut, RunOutcome::TimedOut, nullptr, {}, 0},
        // The workbook could not be saved: not a completed verification either.
        {"workbook not saved", Good, 170, RunOutcome::Failed, RunOutcome::Failed, nullptr, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunRecorder rec(nullptr, QStringLiteral("29"), QStringLiteral("bench-07"));
        const RunRecord r = Recorded(rec, ProtocolPoints(c.read, c.taken), c.end);
        EXPECT_EQ(r.outcome, c.outcome);
        // Fit and Unfit come with a conclusion. A run that was stopped, timed out or failed has
        // none, even when it holds unfit points.
        EXPECT_EQ(r.Conclusion().has_value(), c.conclusion != nullptr);
        EXPECT_EQ(r.UnfitPoints(), c.unfitPoints);

        const QJsonObject o = ToJson(r);
        EXPECT_EQ(o["schema"].toString(), QStringLiteral("trimbench.run/2"));
        if (c.conclusion)
            EXPECT_EQ(o["conclusion"].toString(), QString::fromLatin1(c.conclusion));
        else
            EXPECT_TRUE(o["conclusion"].isNull());
        int unfit = 0;
        for (const auto& v : o["points"].toArray()) {
            const QJsonObject p = v.toObject();
            const QString channel = p["channel"].toString();
            // A zero point of AI5 reads 0 * 1.01 = 0 and stays fit. AO2 has no zero point, so its
            // five points with 0.05 mA added are expected to be unfit.
            const bool expectUnfit = c.unfitChannels.contains(channel) && p["set_point"].toDouble() != 0;
            EXPECT_EQ(p["verdict"].toString(), expectUnfit ? QStringLiteral("unfit") : QStringLiteral("fit"))
                << p["name"].toString().toStdString();
            unfit += p["verdict"].toString() == QLatin1String("unfit") ? 1 : 0;
            // The deviation compared and the block's permitted error.
            const double x = p["set_point"].toDouble();
            const bool ao = channel.startsWith(QLatin1String("AO"));
            // || binds tighter than ?:, so the outputs take 0.016 together with 4..20 mA although
            // their own range is empty. The two voltage ranges share 0.003.
            const double permitted = ao || p["range"].toString() == QLatin1String("4..20 mA") ? 0.016
                                     : p["range"].toString() == QLatin1String("0..20 mA")     ? 0.015
                                                                                              : 0.003;
            EXPECT_DOUBLE_EQ(p["permitted_error"].toDouble(), permitted);
            // Two rules apply: an input is judged by its largest single error, an output by the
            // error of its mean. With Good at 4 mA the readings alternate between 3.9997 and
            // 4.0004. An output then has a mean of 3.99998 and a deviation of 0.00002, while an
            // input has a deviation of 0.0004.
            double largest = 0, sum = 0;
            const QJsonArray readings = p["readings"].toArray();
            for (const auto& reading : readings) {
                largest = std::max(largest, std::fabs(reading.toDouble() - x));
                sum += reading.toDouble();
            }
            EXPECT_DOUBLE_EQ(p["deviation"].toDouble(), ao ? std::fabs(sum / readings.size() - x) : largest)
                << p["name"].toString().toStdString();
        }
        EXPECT_EQ(unfit, c.unfitPoints);
        const auto v = Validate(o, dir.path());
        EXPECT_EQ(v.exitCode, 0) << v.output.toStdString();
        QString why;
        const auto back = FromJson(o, &why);
        ASSERT_TRUE(back) << why.toStdString();
        EXPECT_EQ(ToJson(*back), o);
    }

    // A point with a reading that is not a number: unfit, no deviation to show; one cut short: no verdict.
    VerificationPoint nan = ProtocolPoints(Good)[20];
    // Index 20 is AI3 at 4 mA and index 21 is AI3 at 8 mA, both in the 4..20 mA block, which is
    // why 0.016 is expected below.
    nan.readings[2] = std::nan("");
    VerificationPoint shortPoint = ProtocolPoints(Good)[21];
    shortPoint.readings.pop_back();
    const QJsonObject n = PointToJson(nan), s = PointToJson(shortPoint);
    // Comparisons with NaN are false, so a plain "deviation > permitted" would call this point
    // fit. The verdict has to be unfit all the same.
    EXPECT_EQ(n["verdict"].toString(), QStringLiteral("unfit"));
    EXPECT_TRUE(n["deviation"].isNull());
    EXPECT_TRUE(s["verdict"].isNull());
    // The permitted error depends on the block and not on the readings, so it is there even for a
    // point with three of its four readings.
    EXPECT_DOUBLE_EQ(s["permitted_error"].toDouble(), 0.016);
}

TEST(VerificationRecord, AVersionOneRecordIsConcludedWhenRead)
{
    // Written by an earlier version: "passed" for every verification that reached its end.
    RunRecorder rec(nullptr, QStringLiteral("28"));
    // A current record is turned back into version 1: renamed, given the outcome "passed", and
    // stripped of its conclusion and of the three judged fields of its points. The readings stay,
    // and FromJson has to derive the verdicts from them.
    QJsonObject old = ToJson(Recorded(rec, ProtocolPoints(Ai5High), RunOutcome::Passed));
    old["schema"] = QStringLiteral("trimbench.run/1");
    old["outcome"] = QStringLiteral("passed");
    old.remove("conclusion");
    QJsonArray points = old["points"].toArray();
    for (qsizetype i = 0; i < points.size(); ++i) {
        QJsonObject p = points[i].toObject();
        p.remove("verdict");
        p.remove("deviation");
        p.remove("permitted_error");
        points[i] = p;
    }
    old["points"] = points;
    auto r = FromJson(old);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, RunOutcome::Unfit);
    EXPECT_EQ(r->UnfitPoints(), kAi5UnfitPoints);
    // A test of version 1 keeps its outcome.
    RunRecorder test(nullptr, QStringLiteral("28"));
    test.RunStarted(RunKind::Test, {}, QStringLiteral("COM3"));
    test.CheckCompleted(fixtures::TestChecks()[0]);
    test.RunEnded(RunOutcome::Passed);
    QJsonObject oldTest = ToJson(test.Record());
    oldTest["schema"] = QStringLiteral("trimbench.run/1");
    ASSERT_TRUE(FromJson(oldTest));
    EXPECT_EQ(FromJson(oldTest)->outcome, RunOutcome::Passed);
}

TEST(VerificationRecord, JUnitFailsExactlyTheUnfitPoints)
{
    // The first line holds the tests, failures and errors the suite declares, then the failures
    // and errors found by walking its cases.
    static const char kRead[] = R"py(
import sys
from junitparser import JUnitXml, Failure, Error
for suite in JUnitXml.fromfile(sys.argv[1]):
    fails = [c for c in suite if any(isinstance(r, Failure) for r in c.result)]
    errors = [c for c in suite if any(isinstance(r, Error) for r in c.result)]
    print(suite.tests, suite.failures, suite.errors, len(fails), len(errors))
    for c in fails:
        print("FAIL", c.name, "|", c.result[0].message)
)py";
    QTemporaryDir dir;
    // For the stopped run, 35 points are the ten outputs and AI1 to AI5 in the first block, so the
    // five AI5 points fail. The stop adds one error case, which makes 36 tests.
    struct Case {
        const char* what;
        Reader read;
        int taken;
        RunOutcome end;
        const char* counts; // tests failures errors, as the reader counts them
    } cases[] = {
        {"fit", Good, 170, RunOutcome::Passed, "170 0 0 0 0"},
        {"AI5 1 % high", Ai5High, 170, RunOutcome::Passed, "170 17 0 17 0"},
        {"stopped", Ai5High, 35, RunOutcome::Stopped, "36 5 1 5 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunRecorder rec(nullptr, QStringLiteral("29"));
        const RunRecord r = Recorded(rec, ProtocolPoints(c.read, c.taken), c.end);
        const QString file = dir.filePath(QString::fromLatin1(c.what) + QStringLiteral(".xml"));
        ASSERT_TRUE(WriteJUnitXml(r, file, nullptr));
        const auto out = RunPython(QString::fromLatin1(kRead), {file});
        ASSERT_EQ(out.exitCode, 0) << out.output.toStdString();
        const QStringList lines = out.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines[0].toStdString(), c.counts);
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("FAIL AI5 "))) << lines[i].toStdString();
    }
    RunRecorder rec(nullptr, QStringLiteral("29"));
    ASSERT_TRUE(
        WriteJUnitXml(Recorded(rec, ProtocolPoints(Ai5High), RunOutcome::Passed), dir.filePath("one.xml"), nullptr));
    // 12 * 1.01 = 12.12, so the deviation is 0.12 mA. The message has to show it rounded, because
    // in binary floating point 12.12 - 12 is not exactly 0.12.
    const auto out = RunPython(QString::fromLatin1(kRead), {dir.filePath("one.xml")});
    // Set point, readings, deviation, permitted error and unit of the point.
    EXPECT_TRUE(out.output.contains(
        QStringLiteral("FAIL AI5 4..20 mA 12 mA | set point 12 mA, readings 12.12, 12.12, 12.12, 12.12, deviation "
                       "0.12 mA, permitted error 0.016 mA, unfit")))
        << out.output.toStdString();
}

TEST(VerificationRecord, TheStationHistoryShowsTheConclusionAndCountsTheUnfitPoints)
{
    QTemporaryDir dir;
    const QString path = StationHistory::DefaultPath(dir.path());
    RunRecord fit, unfit;
    {
        // The block ends the life of this history before the command and the later connection open
        // the same file. Flush has to succeed first, so that both runs are written.
        StationHistory history(path, nullptr);
        RunRecorder rec(&history, QStringLiteral("29"));
        fit = Recorded(rec, ProtocolPoints(Good), RunOutcome::Passed);
        QThread::msleep(5); // distinct start times for the order
        unfit = Recorded(rec, ProtocolPoints(Ai5High), RunOutcome::Passed);
        ASSERT_TRUE(history.Flush(10000));
    }
    QString out;
    {
        QTextStream s(&out);
        EXPECT_EQ(RunHistoryCommand({QStringLiteral("--history")}, dir.path(), s), 0);
    }
    const QStringList rows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One heading row and two runs. The newest run comes first, so rows[1] is the unfit one.
    ASSERT_EQ(rows.size(), 3) << out.toStdString();
    EXPECT_TRUE(rows[1].contains(QStringLiteral("Негоден (17)"))) << rows[1].toStdString();
    // contains() is case-sensitive, so "Годен" with its capital letter is not found inside
    // "Негоден", and an unfit row cannot satisfy this.
    EXPECT_TRUE(rows[2].contains(QStringLiteral("Годен"))) << rows[2].toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("пройден"))) << out.toStdString();

    // A verification an earlier version kept as "passed" reads with its conclusion.
    {
        SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("test-old-"));
        QString why;
        ASSERT_TRUE(OpenStationDb(c, path, false, &why)) << why.toStdString();
        QSqlQuery q(c.db());
        // Just the outcome column is set back. LoadRun must still return Unfit, in a record whose
        // JSON equals that of the recorded run.
        q.prepare(QStringLiteral("UPDATE runs SET outcome = 'passed' WHERE id = ?"));
        q.addBindValue(unfit.id);
        ASSERT_TRUE(q.exec());
        const auto back = LoadRun(c.db(), unfit.id, &why);
        ASSERT_TRUE(back) << why.toStdString();
        EXPECT_EQ(back->outcome, RunOutcome::Unfit);
        EXPECT_EQ(ToJson(*back), ToJson(unfit));
    }
}

namespace {

// Gives a test its own PostgreSQL server: GoogleTest builds a new fixture object per test, so runs
// and schema changes made by one do not reach another. Tests write through the history classes
// with Settings() and read back with Rows(), which uses a connection of its own.
class FactoryVerificationPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp also keeps the test body from running, so the tests
        // never start against a server that is not there.
        if (!PgServer::Installed())
            GTEST_SKIP() << "postgresql-15 is not installed";
        QString why;
        ASSERT_TRUE(server_.Init(&why) && server_.Start(&why)) << why.toStdString();
    }

    // The host is the socket directory: libpq takes a host that begins with a slash as the place
    // of a Unix socket.
    FactorySettings Settings() const
    {
        return FactorySettings{server_.SocketDir(), PgServer::kPort, QStringLiteral("postgres"),
                               QLatin1String(PgServer::kUser)};
    }

    // Every row of a query as text, columns joined by '|', rows by ';'.
    std::string Rows(const QString& sql, const QVariantList& args = {}) const
    {
        QStringList rows;
        {
            // The connection and its query live in this inner block because removeDatabase below
            // needs them gone; otherwise Qt warns that the connection is still in use. Once it is
            // removed, the next call can add the same name again.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("factory-rows"));
            db.setHostName(server_.SocketDir());
            db.setPort(PgServer::kPort);
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(QLatin1String(PgServer::kUser));
            // Errors come back as text in the result, so a failing EXPECT_EQ prints the database's
            // own message.
            if (!db.open()) {
                rows << QStringLiteral("open failed: ") + db.lastError().text();
            } else {
                QSqlQuery q(db);
                bool ok = false;
                if (args.isEmpty()) {
                    ok = q.exec(sql); // DDL cannot be prepared
                } else {
                    q.prepare(sql);
                    for (const QVariant& a : args)
                        q.addBindValue(a);
                    ok = q.exec();
                }
                if (!ok)
                    rows << QStringLiteral("query failed: ") + q.lastError().text();
                // After a failed query next() returns false, so the error stays the one row. A
                // statement without a result set gives an empty string, which the upgrade test
                // expects from DROP and UPDATE.
                while (q.next()) {
                    QStringList cols;
                    // NULL is spelled out, because toString() would make it look like an empty
                    // text.
                    for (int i = 0; i < q.record().count(); ++i)
                        cols << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
                    rows << cols.join(QLatin1Char('|'));
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("factory-rows"));
        return rows.join(QLatin1Char(';')).toStdString();
    }

    PgServer server_;
};

} // namespace

TEST_F(FactoryVerificationPoints, EveryPointIsARowWithItsVerdict)
{
    QTemporaryDir dir;
    RunRecord fit, unfit, stopped;
    {
        // With Settings() as an argument the runs also go to the server, not just to the local
        // file. Flush has to succeed before Rows() looks for them there.
        StationHistory history(dir.filePath("history.sqlite"), nullptr, Settings());
        RunRecorder rec(&history, QStringLiteral("29"), QStringLiteral("bench-07"));
        fit = Recorded(rec, ProtocolPoints(Good), RunOutcome::Passed);
        std::vector<VerificationPoint> points = ProtocolPoints(Ai5High);
        points[12].readings[1] = std::nan(""); // AI1 4..20 mA 12 mA: a reading that was not a number
        unfit = Recorded(rec, points, RunOutcome::Passed);
        std::vector<VerificationPoint> cut = ProtocolPoints(Good, 11);
        cut.back().readings.pop_back(); // a point cut short by the stop
        stopped = Recorded(rec, cut, RunOutcome::Stopped);
        ASSERT_TRUE(history.Flush(30000));
    }
    EXPECT_EQ(Rows(QStringLiteral("SELECT max(version) FROM trimbench_schema")),
              std::to_string(FactoryHistory::SchemaVersion()));
    const auto byRun = [&](const RunRecord& r, const QString& sql) { return Rows(sql, {r.id}); };
    EXPECT_EQ(byRun(fit, "SELECT outcome, failed_checks FROM runs WHERE id = CAST(? AS uuid)"), "fit|0");
    // For a verification failed_checks holds the number of unfit points: 17 of AI5 and the one
    // with the NaN reading make 18. In the stopped run below, the point cut short has no verdict
    // and is not counted.
    EXPECT_EQ(byRun(unfit, "SELECT outcome, failed_checks FROM runs WHERE id = CAST(? AS uuid)"), "unfit|18");
    EXPECT_EQ(byRun(stopped, "SELECT outcome, failed_checks FROM runs WHERE id = CAST(? AS uuid)"), "stopped|0");
    EXPECT_EQ(byRun(fit, "SELECT count(*), count(*) FILTER (WHERE verdict = 'fit') FROM verification_points"
                         " WHERE run_id = CAST(? AS uuid)"),
              "170|170");
    // The unfit points by channel: AI5's non-zero points and the point with a reading that was not a number.
    EXPECT_EQ(byRun(unfit, "SELECT channel, count(*) FROM verification_points WHERE run_id = CAST(? AS uuid)"
                           " AND verdict = 'unfit' GROUP BY channel ORDER BY channel"),
              "AI1|1;AI5|17");
    // PostgreSQL arrays start at 1, so readings[1] is the first reading: 2.5 * 1.01 = 2.525, which
    // is 0.025 from the set point. Rounding removes binary noise, and the cast is needed because
    // round() with a number of places takes numeric, not double precision.
    EXPECT_EQ(byRun(unfit,
                    "SELECT range, set_point, unit, round(readings[1]::numeric, 6), round(deviation::numeric, 6),"
                    " round(permitted_error::numeric, 6)"
                    " FROM verification_points WHERE run_id = CAST(? AS uuid) AND channel = 'AI5'"
                    " AND range = '0..5 V' AND set_point = 2.5"),
              "0..5 V|2.5|V|2.525|0.025|0.003");
    // seq counts from 1 as well, so seq 13 is points[12], and readings[2] here is readings[1] in
    // the C++ code. The NaN arrives as NULL.
    EXPECT_EQ(byRun(unfit, "SELECT readings[2] IS NULL, deviation IS NULL, verdict FROM verification_points"
                           " WHERE run_id = CAST(? AS uuid) AND seq = 13"),
              "true|true|unfit");
    EXPECT_EQ(byRun(stopped, "SELECT seq, verdict FROM verification_points WHERE run_id = CAST(? AS uuid)"
                             " AND (verdict IS NULL OR seq = 1) ORDER BY seq"),
              "1|fit;11|NULL");
    // The factory's own question: which PLCs were found unfit, and on which channel.
    EXPECT_EQ(Rows("SELECT DISTINCT r.factory_number, p.channel FROM runs r JOIN verification_points p"
                   " ON p.run_id = r.id WHERE r.outcome = 'unfit' AND p.verdict = 'unfit' AND p.channel = 'AI5'"),
              "5555|AI5");
}

TEST_F(FactoryVerificationPoints, AServerOfTheVersionBeforeIsUpgradedInPlace)
{
    // A server one version back, with a verification already on it: its points come from its record.
    FactoryHistory first(Settings());
    QString why;
    RunRecorder rec(nullptr, QStringLiteral("29"));
    const RunRecord before = Recorded(rec, ProtocolPoints(Ai5High), RunOutcome::Passed);
    ASSERT_TRUE(first.Send(before, &why)) << why.toStdString();
    first.Disconnect();
    // Dropping the table and lowering the version number puts the server one version back, while
    // the run's own row stays in place.
    ASSERT_EQ(Rows("DROP TABLE verification_points"), "");
    ASSERT_EQ(Rows(QStringLiteral("UPDATE trimbench_schema SET version = %1").arg(FactoryHistory::SchemaVersion() - 1)),
              "");
    ASSERT_EQ(Rows("SELECT to_regclass('verification_points') IS NULL"), "true");

    const RunRecord after = Recorded(rec, ProtocolPoints(Good), RunOutcome::Passed);
    // A new FactoryHistory is used because the tables and the version changed after the first one
    // had connected. The upgrade has to happen within its Send.
    FactoryHistory bench(Settings());
    ASSERT_TRUE(bench.Send(after, &why)) << why.toStdString();
    EXPECT_EQ(Rows("SELECT max(version) FROM trimbench_schema"), std::to_string(FactoryHistory::SchemaVersion()));
    EXPECT_EQ(Rows("SELECT count(*), count(*) FILTER (WHERE verdict = 'unfit') FROM verification_points"
                   " WHERE run_id = CAST(? AS uuid)",
                   {before.id}),
              "170|17");
    EXPECT_EQ(Rows("SELECT count(*), count(*) FILTER (WHERE verdict = 'fit') FROM verification_points"
                   " WHERE run_id = CAST(? AS uuid)",
                   {after.id}),
              "170|170");
}

// Which reference instruments verified which PLC is one query on the server.
TEST_F(FactoryVerificationPoints, ThePlcsVerifiedWithOneCalibratorAreOneSelect)
{
    FactoryHistory bench(Settings());
    QString why;
    const auto send = [&](quint32 number, const char* serial) {
        RunRecorder rec(nullptr, QStringLiteral("29"));
        rec.RunStarted(RunKind::Verification, RunOptions{}, QStringLiteral("COM3"));
        rec.IdentityRead(fixtures::Plc(number));
        rec.ProtocolFilled(QJsonObject{
            {"number", QStringLiteral("%1/п/ИИИ").arg(number)},
            {"profile", QJsonObject{{"instruments", QJsonArray{QJsonObject{{"kind", "калибратор"},
                                                                           {"type", "Ларген-7"},
                                                                           {"serial", QLatin1String(serial)},
                                                                           {"valid_until", "2027-06-30"}}}}}},
            {"conditions", QJsonValue()},
            {"cells", QJsonArray{}}});
        for (const auto& p : ProtocolPoints(Good))
            rec.PointCompleted(p);
        rec.RunEnded(RunOutcome::Passed);
        // ASSERT_TRUE works here because the lambda returns void, but it leaves just the lambda:
        // after a failure the next send still runs.
        ASSERT_TRUE(bench.Send(rec.Record(), &why)) << why.toStdString();
    };
    send(7001, "C-0042");
    send(7002, "C-0099");
    send(7003, "C-0042");
    // @> is JSONB containment: an element of the array matches if it has the given serial, so its
    // other fields need not be named, and further instruments in the list would not prevent a
    // match.
    EXPECT_EQ(Rows("SELECT factory_number FROM runs WHERE record->'protocol'->'profile'->'instruments'"
                   " @> '[{\"serial\": \"C-0042\"}]' AND started BETWEEN now() - interval '1 hour' AND now()"
                   " ORDER BY factory_number"),
              "7001;7003");
}
