// The floor view against a real PostgreSQL server: what a bench publishes,
// what the fleet serves from it, and that the fleet's connection cannot write.

#include "fleet/fleet_pages.h"
#include "fleet/fleet_server.h"
#include "fleet/fleet_store.h"
#include "records/bench_status.h"
#include "records/factory_history.h"
#include "records/fixtures.h"
#include "records/history_db.h"
#include "records/pg_server.h"
#include "report/run_report.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace {

using records::RunKind;
using records::RunOutcome;
using records::RunRecord;

constexpr char kAddress[] = "127.0.0.151";

// The host is a directory: libpq takes a host that begins with a slash as the folder of the
// server's Unix socket. The user defaults to the server's owner; the role tests pass a restricted
// login instead.
records::FactorySettings Settings(const PgServer& server, const QString& station,
                                  const QString& user = QLatin1String(PgServer::kUser))
{
    records::FactorySettings s;
    s.host = server.SocketDir();
    s.port = PgServer::kPort;
    s.database = QStringLiteral("postgres");
    s.user = user;
    s.station = station;
    return s;
}

// The test's own connection, as the server's owner.
class Sql {
public:
    // A failed open does not stop the constructor; it is kept for Open and Error, which a test
    // checks before its first statement.
    explicit Sql(const PgServer& server) : c_(QStringLiteral("QPSQL"), QStringLiteral("fleet-test-"))
    {
        QSqlDatabase& db = c_.db();
        db.setHostName(server.SocketDir());
        db.setPort(PgServer::kPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QLatin1String(PgServer::kUser));
        open_ = db.open();
        if (!open_)
            error_ = db.lastError().text();
    }
    bool Open() const { return open_; }
    QString Error() const { return error_; }
    // Runs one statement; args fill its ? placeholders in order. On failure it returns false and
    // Error gives the server's text.
    bool Exec(const QString& sql, const QVariantList& args = {})
    {
        QSqlQuery q(c_.db());
        // Statements like CREATE ROLE cannot be prepared.
        bool ok = false;
        if (args.isEmpty()) {
            ok = q.exec(sql);
        } else {
            q.prepare(sql);
            for (const QVariant& a : args)
                q.addBindValue(a);
            ok = q.exec();
        }
        if (!ok) {
            error_ = q.lastError().text();
            return false;
        }
        return true;
    }
    // Reads the whole result into memory, a list of column values for each row. An empty vector
    // means either no rows or a failed statement; Error tells them apart. Callers that index
    // [0][0] directly ask for count(*), which yields one row whenever the statement succeeds.
    std::vector<QVariantList> Rows(const QString& sql, const QVariantList& args = {})
    {
        QSqlQuery q(c_.db());
        q.prepare(sql);
        for (const QVariant& a : args)
            q.addBindValue(a);
        std::vector<QVariantList> out;
        if (!q.exec()) {
            error_ = q.lastError().text();
            return out;
        }
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out.push_back(row);
        }
        return out;
    }

private:
    records::SqlConnection c_;
    bool open_ = false;
    QString error_;
};

// A finished run of 100 s with a new id and the fixture's full list of checks. A test that needs a
// run in progress clears ended and shortens checks itself.
RunRecord MakeRun(RunKind kind, RunOutcome outcome, quint32 plc, const QDateTime& started)
{
    RunRecord r;
    r.id = RunRecord::NewId();
    r.kind = kind;
    r.outcome = outcome;
    r.started = started;
    r.ended = started.addSecs(100);
    r.programVersion = QStringLiteral("29");
    r.host = QStringLiteral("bench-host");
    r.plc = fixtures::Plc(plc);
    r.checks = fixtures::TestChecks();
    return r;
}

// One HTTP answer. The status stays 0 when no answer came, so a comparison with an expected code
// fails then as well.
struct Response {
    int status = 0;
    QByteArray body;
    std::map<QByteArray, QByteArray> headers;
    // The name must be given in lower case, as Fetch stores the keys; a header that was not sent
    // gives an empty value.
    QByteArray Header(const QByteArray& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// Sends one request and blocks until it is finished or 30 s have passed. The server under test
// listens in this same thread, so the local event loop is also what lets it accept the request and
// answer.
Response Fetch(const QByteArray& method, const QString& url)
{
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    // A custom "HEAD" would wait for the body its length announces.
    QNetworkReply* reply = method == "HEAD" ? nam.head(request) : nam.sendCustomRequest(request, method);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Response r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    for (const auto& [k, v] : reply->rawHeaderPairs())
        r.headers[k.toLower()] = v;
    reply->deleteLater();
    return r;
}

// googletest builds a new fixture object for each test, so each test has a PostgreSQL server of
// its own and sees no rows of another.
class FleetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PgServer::Installed())
            GTEST_SKIP() << "postgresql-15 is not installed";
        QString error;
        ASSERT_TRUE(server_.Init(&error)) << error.toStdString();
        ASSERT_TRUE(server_.Start(&error)) << error.toStdString();
        // The schema, as the first bench to connect makes it.
        records::FactoryHistory bench(Settings(server_, QStringLiteral("init")));
        // Connecting alone must leave no row in bench_status: the later tests count exactly the
        // three stations they write.
        ASSERT_TRUE(bench.Connect(&error)) << error.toStdString();
    }

    // A member of the base class, so it is destroyed after the store and the HTTP server of the
    // derived fixture, which use it.
    PgServer server_;
};

// Follows one station's row through idle, running and idle again. The row is polled over a
// separate connection, because a change handed to the publisher need not be in the table when the
// call returns.
TEST_F(FleetTest, ABenchPublishesItsStateAtItsStartDuringARunAndAtItsEnd)
{
    Sql sql(server_);
    ASSERT_TRUE(sql.Open()) << sql.Error().toStdString();
    const QString station = QStringLiteral("Линия 1 / стенд 7");
    // Columns by index: 0 state, 1 kind, 2 factory number, 3 run id, 4 progress, 5 phase, 6 last
    // outcome, 7 whether an end time is set, 8 host, 9 program version.
    auto row = [&] {
        return sql.Rows(QStringLiteral("SELECT state, kind, factory_number, CAST(run_id AS text), progress, phase,"
                                       " last_outcome, last_ended IS NOT NULL, host, program_version FROM bench_status"
                                       " WHERE station = ?"),
                        {station});
    };
    // Asks for exactly one row, so neither a row not yet written nor a second row for the station
    // can satisfy it. Gives up after 15 s.
    auto waitFor = [&](const std::function<bool(const QVariantList&)>& ok) {
        return QTest::qWaitFor(
            [&] {
                const auto rows = row();
                return rows.size() == 1 && ok(rows[0]);
            },
            15000);
    };
    // No run is reported before the first check: constructing the publisher has to be enough for
    // an idle row.
    records::BenchStatusPublisher publisher(Settings(server_, station), QStringLiteral("29"),
                                            QStringLiteral("bench-07"));
    // There as soon as the program is.
    ASSERT_TRUE(waitFor([](const QVariantList& r) { return r[0].toString() == QLatin1String("idle"); }))
        << publisher.LastError().toStdString();
    EXPECT_EQ(row()[0][8].toString(), QStringLiteral("bench-07"));
    EXPECT_EQ(row()[0][9].toString(), QStringLiteral("29"));

    // A run in progress has no end time, and its checks so far give the progress and the phase:
    // ten checks make 10 / kTestChecks, and the last one's name is the phase.
    RunRecord r = MakeRun(RunKind::Test, RunOutcome::Running, 7006, QDateTime::currentDateTime());
    r.ended = QDateTime();
    r.checks.resize(10);
    publisher.RunChanged(r);
    // Asking for the progress too skips any row written without these ten checks. 10 / kTestChecks
    // exceeds 0.2 only while kTestChecks is below 50.
    ASSERT_TRUE(waitFor(
        [&](const QVariantList& v) { return v[0].toString() == QLatin1String("running") && v[4].toDouble() > 0.2; }));
    auto v = row()[0];
    EXPECT_EQ(v[1].toString(), QStringLiteral("test"));
    EXPECT_EQ(v[2].toLongLong(), 7006);
    EXPECT_EQ(v[3].toString(), r.id);
    EXPECT_DOUBLE_EQ(v[4].toDouble(), 10.0 / records::kTestChecks);
    EXPECT_EQ(v[5].toString(), r.checks.back().name);

    // A burst of news is written at most once a second.
    const int before = publisher.Writes();
    QElapsedTimer clock;
    clock.start();
    // 400 changes at least 2 ms apart last 0.8 s or more, far denser than one write a second.
    for (int i = 0; i < 400; ++i) {
        r.checks.push_back(fixtures::TestChecks()[1]);
        // The list grows from 10 to 40 in the first 30 rounds and then keeps its length; the
        // remaining rounds still report the run.
        if (r.checks.size() > 40)
            r.checks.resize(40);
        publisher.RunChanged(r);
        QTest::qWait(2);
    }
    const double seconds = clock.elapsed() / 1000.0;
    // One write for each full second, plus two for those falling at the edges of the measured
    // time: after 0.9 s two are allowed, after 2.3 s four.
    EXPECT_LE(publisher.Writes() - before, int(seconds) + 2) << seconds << " s";

    // The end is an ordinary change with a final outcome and an end time; the row goes back to
    // idle but keeps both as the station's last result.
    r.outcome = RunOutcome::Passed;
    r.ended = QDateTime::currentDateTime();
    publisher.RunChanged(r);
    ASSERT_TRUE(waitFor([](const QVariantList& v) { return v[0].toString() == QLatin1String("idle"); }));
    v = row()[0];
    EXPECT_EQ(v[6].toString(), QStringLiteral("passed"));
    EXPECT_TRUE(v[7].toBool());
}

// Checks that reporting to a missing server returns quickly, records an error, counts no write and
// does not hold up the destructor.
TEST_F(FleetTest, AServerThatIsGoneCostsTheBenchNothing)
{
    records::FactorySettings nowhere = Settings(server_, QStringLiteral("away"));
    // A socket folder that is not there, so a connection attempt has nothing to reach.
    nowhere.host = QDir::temp().filePath(QStringLiteral("no-server-here"));
    QElapsedTimer clock;
    clock.start();
    {
        // Scoped on its own so that the clock, read after the block, also covers the publisher's
        // destructor.
        records::BenchStatusPublisher publisher(nowhere, QStringLiteral("29"), QString());
        RunRecord r = MakeRun(RunKind::Test, RunOutcome::Running, 1, QDateTime::currentDateTime());
        for (int i = 0; i < 1000; ++i)
            publisher.RunChanged(r);
        // Waits until an attempt has really failed; before that, a write count of 0 would prove
        // nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !publisher.LastError().isEmpty(); }, 15000));
        EXPECT_EQ(publisher.Writes(), 0);
        // The run's end is reported just before destruction, so the publisher is destroyed with a
        // final state it has no way to deliver.
        r.outcome = RunOutcome::Passed;
        publisher.RunChanged(r);
    }
    // The program's end does not wait for a server that is not there.
    EXPECT_LT(clock.elapsed(), 10000);
}

// Adds known runs and three live rows to the database and serves them over HTTP. The expected
// figures in the tests below follow from these seeds, so a change here has to be carried over to
// them.
class FleetServerTest : public FleetTest {
protected:
    void SetUp() override
    {
        FleetTest::SetUp();
        // A skip or a failed assertion in the base SetUp returns only from that function; without
        // this check the seeding would go on without a server.
        if (IsSkipped() || HasFatalFailure())
            return;
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime yesterday = now.addDays(-1);
        // Station A today: PLC 1 fails then passes (no first pass), PLC 2 passes.
        // Station B today: PLC 3 refused (no attempt) then passes; yesterday PLC 4 passed, PLC 5 stopped.
        const QDateTime early = QDateTime(now.date(), QTime(0, 0, 5));
        // The tests refer to these by index: 0 is PLC 1's failure, 1 its later pass, 6 PLC 5's
        // stopped run. Starting today's runs at 00:00:05 keeps them on today's date at whatever
        // hour the test runs.
        seeds_ = {
            {QStringLiteral("A"), MakeRun(RunKind::Test, RunOutcome::Failed, 1, early)},
            {QStringLiteral("A"), MakeRun(RunKind::Test, RunOutcome::Passed, 1, early.addSecs(200))},
            {QStringLiteral("A"), MakeRun(RunKind::Test, RunOutcome::Passed, 2, early.addSecs(400))},
            {QStringLiteral("B"), MakeRun(RunKind::Verification, RunOutcome::Refused, 3, early.addSecs(10))},
            {QStringLiteral("B"), MakeRun(RunKind::Verification, RunOutcome::Passed, 3, early.addSecs(300))},
            {QStringLiteral("B"),
             MakeRun(RunKind::Test, RunOutcome::Passed, 4, QDateTime(yesterday.date(), QTime(10, 0)))},
            {QStringLiteral("B"),
             MakeRun(RunKind::Test, RunOutcome::Stopped, 5, QDateTime(yesterday.date(), QTime(11, 0)))},
        };
        QString error;
        // MakeRun puts no station into the record, so each run is sent through a history opened
        // with the settings of its own station.
        for (const auto& [station, record] : seeds_) {
            records::FactoryHistory bench(Settings(server_, station));
            ASSERT_TRUE(bench.Send(record, &error)) << error.toStdString();
        }
        // One connection writes all three live rows: the row's station is taken from the status,
        // not from the connection's settings.
        records::FactoryHistory writer(Settings(server_, QStringLiteral("A")));
        records::BenchStatus a;
        a.station = QStringLiteral("A");
        a.host = QStringLiteral("bench-a");
        a.programVersion = QStringLiteral("29");
        a.running = true;
        a.hasKind = true;
        a.factoryNumber = 8;
        a.runId = RunRecord::NewId();
        // 65 s ago, which the floor page has to show as one minute of running.
        a.started = now.addSecs(-65);
        a.progress = 0.5;
        a.phase = QStringLiteral("AI3 current");
        ASSERT_TRUE(writer.WriteStatus(a, &error)) << error.toStdString();
        // The same as A but for the station and the run id, so that only the age of its heartbeat,
        // changed below, makes it appear different.
        records::BenchStatus b = a;
        b.station = QStringLiteral("B");
        b.runId = RunRecord::NewId();
        ASSERT_TRUE(writer.WriteStatus(b, &error)) << error.toStdString();
        // Markup in the station, the host and the phase, each shaped for another place in the
        // page: a tag of its own, a way out of a quoted attribute, and a way out of the enclosing
        // element.
        records::BenchStatus c;
        c.station = QStringLiteral("<img src=x onerror=alert(1)>");
        c.host = QStringLiteral("\"><script>alert(2)</script>");
        c.programVersion = QStringLiteral("29");
        c.running = true;
        c.phase = QStringLiteral("</div><script>alert(3)</script>");
        c.lastOutcome = RunOutcome::Failed;
        c.lastEnded = now;
        ASSERT_TRUE(writer.WriteStatus(c, &error)) << error.toStdString();
        Sql sql(server_);
        ASSERT_TRUE(sql.Open());
        // B stopped answering 20 s ago.
        ASSERT_TRUE(sql.Exec(QStringLiteral("UPDATE bench_status SET heartbeat = now() - interval '20 seconds'"
                                            " WHERE station = 'B'")))
            << sql.Error().toStdString();

        store_ = std::make_unique<fleet::FleetStore>(Settings(server_, QString()));
        http_ = std::make_unique<fleet::FleetServer>(*store_);
        // Owned by the HTTP server through its parent, so it goes when http_ is destroyed.
        auto* tcp = new QTcpServer(http_.get());
        // Port 0 asks the system for a free port, and base_ is built from the one it gave; tests
        // running side by side do not compete for a fixed number.
        ASSERT_TRUE(tcp->listen(QHostAddress(QLatin1String(kAddress)), 0)) << tcp->errorString().toStdString();
        http_->bind(tcp);
        base_ = QStringLiteral("http://%1:%2").arg(QLatin1String(kAddress)).arg(tcp->serverPort());
    }

    // Keeps the station beside the run, for seeding the database one station at a time.
    struct SeedRun {
        QString station;
        RunRecord record;
    };
    std::vector<SeedRun> seeds_;
    // Declared before http_, which is built on it, so that it is destroyed after it.
    std::unique_ptr<fleet::FleetStore> store_;
    std::unique_ptr<fleet::FleetServer> http_;
    QString base_;
};

TEST_F(FleetServerTest, BenchesApiGivesEveryStationWithItsStateAndTellsTheSilentOne)
{
    const Response r = Fetch("GET", base_ + QStringLiteral("/api/benches"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_TRUE(r.Header("content-type").startsWith("application/json"));
    const QJsonArray benches = QJsonDocument::fromJson(r.body).array();
    ASSERT_EQ(benches.size(), 3);
    // Keyed by station, so the checks do not depend on the order in which the benches are listed.
    std::map<QString, QJsonObject> by;
    for (const QJsonValue& b : benches)
        by[b.toObject()[QStringLiteral("station")].toString()] = b.toObject();
    const QJsonObject a = by[QStringLiteral("A")];
    // The keys have to be there even where A has nothing to report, as with last_ended: no end
    // time was set for it.
    for (const char* key : {"station", "host", "state", "kind", "factory_number", "run_id", "progress", "phase",
                            "heartbeat", "last_outcome", "last_ended"})
        EXPECT_TRUE(a.contains(QLatin1String(key))) << key;
    EXPECT_EQ(a[QStringLiteral("state")].toString(), QStringLiteral("running"));
    EXPECT_EQ(a[QStringLiteral("kind")].toString(), QStringLiteral("test"));
    EXPECT_EQ(a[QStringLiteral("factory_number")].toInt(), 8);
    EXPECT_DOUBLE_EQ(a[QStringLiteral("progress")].toDouble(), 0.5);
    EXPECT_EQ(a[QStringLiteral("phase")].toString(), QStringLiteral("AI3 current"));
    // B's row still says running; the answer turns it into offline because its heartbeat is 20 s
    // old.
    EXPECT_EQ(by[QStringLiteral("B")][QStringLiteral("state")].toString(), QStringLiteral("offline"));
    // JSON carries the station's name as it was stored; escaping it for HTML is left to the page.
    EXPECT_EQ(by[QStringLiteral("<img src=x onerror=alert(1)>")][QStringLiteral("last_outcome")].toString(),
              QStringLiteral("failed"));
}

TEST_F(FleetServerTest, YieldApiEqualsTheFirstPassYieldComputedFromTheRuns)
{
    const QString from = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
    const QString to = QDate::currentDate().toString(Qt::ISODate);
    const Response r = Fetch("GET", base_ + QStringLiteral("/api/yield?from=%1&to=%2").arg(from, to));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // Day and station lead to a pair: the units tried, and those of them that passed at their
    // first attempt.
    std::map<std::pair<QString, QString>, std::pair<int, int>> got;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.body).array()) {
        const QJsonObject o = v.toObject();
        got[{o[QStringLiteral("day")].toString(), o[QStringLiteral("station")].toString()}] = {
            o[QStringLiteral("units")].toInt(), o[QStringLiteral("first_passed")].toInt()};
    }
    // The same figure another way: each unit's earliest real attempt of the day, by DISTINCT ON.
    Sql sql(server_);
    ASSERT_TRUE(sql.Open());
    std::map<std::pair<QString, QString>, std::pair<int, int>> want;
    // Refused runs are filtered out first; DISTINCT ON then keeps the earliest run of each day,
    // station, PLC and kind. PLC 1 failed at 00:00:05 and passed at 00:03:25, so its failure
    // counts. PLC 3 was refused at 00:00:15 and passed at 00:05:05, so its pass counts as the
    // first attempt.
    const auto rows = sql.Rows(
        QStringLiteral(
            "SELECT to_char(day, 'YYYY-MM-DD'), station, count(*), sum(CASE WHEN outcome = 'passed' THEN 1 ELSE 0 END)"
            " FROM (SELECT DISTINCT ON (started::date, station, factory_number, kind) started::date AS day, station,"
            "       outcome FROM runs WHERE outcome <> 'refused' AND started::date BETWEEN ?::date AND ?::date"
            "       ORDER BY started::date, station, factory_number, kind, started) f GROUP BY 1, 2"),
        {from, to});
    // A failed statement also returns no rows, and two empty maps would compare equal below.
    ASSERT_FALSE(rows.empty()) << sql.Error().toStdString();
    for (const QVariantList& row : rows)
        want[{row[0].toString(), row[1].toString()}] = {row[2].toInt(), row[3].toInt()};
    // Comparing whole maps also catches a day or a station that only one side has.
    EXPECT_EQ(got, want);
    // And what the seeds mean: A today 1 of 2 (PLC 1 failed first), B today 1 of 1, B yesterday 1 of 2.
    EXPECT_EQ((got[{to, QStringLiteral("A")}]), std::make_pair(2, 1));
    EXPECT_EQ((got[{to, QStringLiteral("B")}]), std::make_pair(1, 1));
    EXPECT_EQ((got[{from, QStringLiteral("B")}]), std::make_pair(2, 1));

    // A date that cannot be parsed, and then a range whose start lies after its end, are the
    // caller's mistakes and must be answered as such, not with an empty list.
    EXPECT_EQ(Fetch("GET", base_ + QStringLiteral("/api/yield?from=yesterday")).status, 400);
    EXPECT_EQ(Fetch("GET", base_ + QStringLiteral("/api/yield?from=%1&to=%2").arg(to, from)).status, 400);
}

TEST_F(FleetServerTest, FloorPageShowsEveryBenchEscapedAndWorksWithoutItsScript)
{
    const Response r = Fetch("GET", base_ + QStringLiteral("/"));
    ASSERT_EQ(r.status, 200);
    const QString page = QString::fromUtf8(r.body);
    // One tile for each station, the silent one and the one with markup in its name included.
    EXPECT_EQ(page.count(QStringLiteral("class=\"tile ")), 3);
    // The browser's own reload every 5 s keeps the page current when scripts are off.
    EXPECT_TRUE(page.contains(QStringLiteral("<meta http-equiv=\"refresh\" content=\"5\"/>")));
    EXPECT_TRUE(page.contains(QStringLiteral("src=\"/floor.js\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("data-station=\"B\" data-state=\"offline\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("нет связи")));
    // Follows from A's start 65 s before the seeding; the text keeps its value until 120 s have
    // passed.
    EXPECT_TRUE(page.contains(QStringLiteral("идёт 1 мин")));
    // Nothing of the hostile texts gets out of its text.
    EXPECT_FALSE(page.contains(QStringLiteral("<script>alert")));
    EXPECT_FALSE(page.contains(QStringLiteral("<img src=x")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;/div&gt;&lt;script&gt;alert(3)&lt;/script&gt;")));
    // The failures of the week, linked to their reports: PLC 1's failed test and PLC 5's stop.
    EXPECT_TRUE(page.contains(QStringLiteral("/runs/") + seeds_[0].record.id));
    EXPECT_TRUE(page.contains(QStringLiteral("/runs/") + seeds_[6].record.id));
    // PLC 1's second run passed, so it must not be listed among the failures.
    EXPECT_FALSE(page.contains(QStringLiteral("/runs/") + seeds_[1].record.id));
    // The floor's figure: PLCs 1, 2, 3 today, two of them passed at once.
    EXPECT_TRUE(page.contains(QStringLiteral("выход годных с первого предъявления: 67 % (ПЛК: 3)")))
        << page.toStdString();
    // With scripts allowed from the page's own origin only, an inline script would not be run by
    // the browser even if one got into the markup.
    EXPECT_NE(r.Header("content-security-policy").indexOf("script-src 'self'"), -1);

    // The same three tiles without the surrounding document, so that they can be put into a page
    // already loaded.
    const Response part = Fetch("GET", base_ + QStringLiteral("/?part=floor"));
    ASSERT_EQ(part.status, 200);
    EXPECT_FALSE(part.body.contains("<html"));
    EXPECT_EQ(QString::fromUtf8(part.body).count(QStringLiteral("class=\"tile ")), 3);
    const Response script = Fetch("GET", base_ + QStringLiteral("/floor.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.Header("content-type").startsWith("text/javascript"));
}

TEST_F(FleetServerTest, RunAndPlcPagesAreTheReportLibrarysPagesOfTheServersRecords)
{
    const RunRecord& first = seeds_[0].record;
    const Response run = Fetch("GET", base_ + QStringLiteral("/runs/") + first.id);
    ASSERT_EQ(run.status, 200) << run.body.toStdString();
    // Compared character for character with a report made from the record in memory, so every
    // field the report shows has to survive the way into the database and back.
    EXPECT_EQ(QString::fromUtf8(run.body), report::RenderRunReport(first, QString()));

    // Newest first, the order the history page must use: the pass started 200 s after the failure.
    std::vector<RunRecord> plc1{seeds_[1].record, seeds_[0].record};
    const Response plc = Fetch("GET", base_ + QStringLiteral("/plc/1"));
    ASSERT_EQ(plc.status, 200);
    EXPECT_EQ(QString::fromUtf8(plc.body), report::RenderHistoryReport(plc1, 1));

    // An id no run has, text that is no id, a PLC without runs, a number above the 32-bit limit of
    // 4294967295, and paths that are not served: each must end in 404, not in a server error.
    for (const QString& path :
         {QStringLiteral("/runs/") + RunRecord::NewId(), QStringLiteral("/runs/x'; DROP"), QStringLiteral("/plc/99"),
          QStringLiteral("/plc/99999999999"), QStringLiteral("/etc/passwd"), QStringLiteral("/api/")})
        EXPECT_EQ(Fetch("GET", base_ + path).status, 404) << path.toStdString();
}

TEST_F(FleetServerTest, OnlyGetAndHeadAreServed)
{
    for (const QByteArray method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const Response r = Fetch(method, base_ + QStringLiteral("/api/benches"));
        EXPECT_EQ(r.status, 405) << method.constData();
        // The refusal also has to name the methods that are allowed.
        EXPECT_EQ(r.Header("allow"), "GET, HEAD") << method.constData();
    }
    const Response head = Fetch("HEAD", base_ + QStringLiteral("/"));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    // HEAD announces the length the page would have while its body stays empty; more than 1000
    // bytes shows that it is the real page's length.
    EXPECT_GT(head.Header("content-length").toInt(), 1000);
    // Nothing was changed by the attempts.
    Sql sql(server_);
    ASSERT_TRUE(sql.Open());
    // Still the three seeded stations, counted over the test's own connection.
    EXPECT_EQ(sql.Rows(QStringLiteral("SELECT count(*) FROM bench_status"))[0][0].toInt(), 3);
}

// Tries to write through the store's own database handle, once as a login with SELECT only and
// once as the owner. The owner has every right on the tables, so in that case the refusal must
// come from how the store sets up its connection.
TEST_F(FleetServerTest, TheFleetsConnectionCannotWriteNeitherAsReadOnlyRoleNorAsOwner)
{
    Sql sql(server_);
    ASSERT_TRUE(sql.Open());
    ASSERT_TRUE(sql.Exec(QStringLiteral("CREATE ROLE floor_view LOGIN PASSWORD 'view-secret'")))
        << sql.Error().toStdString();
    // Reading rights on these four tables are all the role gets, and they must be enough for the
    // store to open and to list the benches.
    ASSERT_TRUE(sql.Exec(QStringLiteral("GRANT SELECT ON runs, checks, bench_status, trimbench_schema TO floor_view")));
    {
        // Settings carries no password, so the login's goes into a file in libpq's format,
        // host:port:database:user:password, with the socket folder as the host. Appending keeps
        // the lines already there.
        QFile pass(server_.Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        pass.write(
            QStringLiteral("%1:%2:*:floor_view:view-secret\n").arg(server_.SocketDir()).arg(PgServer::kPort).toUtf8());
    }
    const QString insert = QStringLiteral(
        "INSERT INTO bench_status (station, host, program_version, state) VALUES ('intruder', 'h', '1', 'idle')");
    for (const QString& user : {QStringLiteral("floor_view"), QString::fromLatin1(PgServer::kUser)}) {
        fleet::FleetStore store(Settings(server_, QString(), user));
        QString error;
        ASSERT_TRUE(store.Open(&error)) << user.toStdString() << ": " << error.toStdString();
        // A successful read first, so that the failures below show refused writes and not a dead
        // connection.
        ASSERT_TRUE(store.Benches(&error).has_value()) << error.toStdString();
        QSqlQuery q(*store.Database());
        EXPECT_FALSE(q.exec(insert)) << user.toStdString();
        EXPECT_FALSE(q.exec(QStringLiteral("UPDATE runs SET outcome = 'passed'"))) << user.toStdString();
    }
    // Checked over the separate connection, which sees what was really committed.
    EXPECT_EQ(sql.Rows(QStringLiteral("SELECT count(*) FROM bench_status WHERE station = 'intruder'"))[0][0].toInt(),
              0);
}

// The roles of the factory's set-up: a bench's login may insert and then
// overwrite its own live row, a reader's login may only read it.
TEST(FleetRolesTest, ABenchMayWriteItsLiveRowAndAReaderOnlyRead)
{
    if (!PgServer::Installed())
        GTEST_SKIP() << "postgresql-15 is not installed";
    // A bare server in place of the fixture's, whose SetUp would already have made the schema: the
    // grants go to the roles that exist at that moment, so the roles have to come first.
    PgServer server;
    QString error;
    ASSERT_TRUE(server.Init(&error)) << error.toStdString();
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    {
        Sql sql(server);
        ASSERT_TRUE(sql.Open()) << sql.Error().toStdString();
        // The two group roles come first because the logins are created as their members; the
        // rights are granted to the groups and reach the logins through membership.
        for (const char* s : {"CREATE ROLE trimbench_bench NOLOGIN", "CREATE ROLE trimbench_reader NOLOGIN",
                              "CREATE ROLE bench07 LOGIN PASSWORD 'b7' IN ROLE trimbench_bench",
                              "CREATE ROLE floorview LOGIN PASSWORD 'fv' IN ROLE trimbench_reader"})
            ASSERT_TRUE(sql.Exec(QString::fromLatin1(s))) << s << ": " << sql.Error().toStdString();
        QFile pass(server.Path("pgpass"));
        ASSERT_TRUE(pass.open(QIODevice::Append));
        // Each string supplies the last two fields of a password line, the user and the password.
        for (const char* login : {"bench07:b7", "floorview:fv"})
            pass.write(QStringLiteral("%1:%2:*:%3\n")
                           .arg(server.SocketDir())
                           .arg(PgServer::kPort)
                           .arg(QLatin1String(login))
                           .toUtf8());
    }
    // The owner makes the schema, with the grants of the roles that exist.
    records::FactoryHistory owner(Settings(server, QStringLiteral("owner")));
    // Makes the tables and the grants, so it has to come after the roles and before the first use
    // of either login.
    ASSERT_TRUE(owner.Connect(&error)) << error.toStdString();

    records::FactoryHistory bench(Settings(server, QStringLiteral("bench-07"), QStringLiteral("bench07")));
    records::BenchStatus st;
    st.station = QStringLiteral("bench-07");
    st.host = QStringLiteral("h7");
    st.programVersion = QStringLiteral("29");
    ASSERT_TRUE(bench.WriteStatus(st, &error)) << error.toStdString();
    st.running = true;
    st.progress = 0.25;
    // The station's row exists by now, so this write needs the right to change a row and not only
    // to insert one.
    ASSERT_TRUE(bench.WriteStatus(st, &error)) << "overwrite: " << error.toStdString();

    fleet::FleetStore reader(Settings(server, QString(), QStringLiteral("floorview")));
    const auto rows = reader.Benches(&error);
    ASSERT_TRUE(rows.has_value()) << error.toStdString();
    // One row shows that the second write replaced the first; its state and progress below are the
    // second write's values.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().state, QStringLiteral("running"));
    EXPECT_DOUBLE_EQ(rows->front().progress, 0.25);
    // The reader's login is used with the class that writes, so only the rights in the database
    // can stop it.
    records::FactoryHistory asReader(Settings(server, QStringLiteral("intruder"), QStringLiteral("floorview")));
    EXPECT_FALSE(asReader.WriteStatus(st, &error));
}

// From one hour on the seconds are dropped: 3725 s is 1 h 2 min 5 s and shows as hours and
// minutes. Without units there is no ratio, so a dash stands in its place; 2 of 3 is 66.7 and is
// rounded to 67.
TEST(FleetPagesTest, ElapsedAndYieldTexts)
{
    EXPECT_EQ(fleet::Elapsed(0), QStringLiteral("0 мин 00 с"));
    EXPECT_EQ(fleet::Elapsed(65), QStringLiteral("1 мин 05 с"));
    EXPECT_EQ(fleet::Elapsed(3725), QStringLiteral("1 ч 02 мин"));
    EXPECT_EQ(fleet::YieldText(0, 0), QStringLiteral("—"));
    EXPECT_EQ(fleet::YieldText(2, 3), QStringLiteral("67 %"));
    EXPECT_EQ(fleet::YieldText(3, 3), QStringLiteral("100 %"));
}

} // namespace
