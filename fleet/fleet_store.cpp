/*
 * Answers the floor view's questions with SQL over one PostgreSQL connection that is opened on
 * demand and kept between calls. Each reader hands its statement and values to Impl::Query, which
 * calls Open, checks that the tables exist, then binds and runs; the reader copies the rows into
 * plain structs. Missing tables are no failure: they come back as a flag, which a reader has to
 * test before stepping the query, because nothing was executed. Errors met while querying go
 * through Fail, which may drop the connection so that the next call connects anew.
 */
#include "fleet/fleet_store.h"

#include "records/history_db.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace fleet {

namespace {

// A unit's first attempt of a day at a station decides its first pass. Runs
// that never began (refused) and the one going on are no attempt; runs of
// unknown PLCs cannot be told apart and are left out.
constexpr char kFirstAttempts[] =
    "SELECT coalesce(station, host) AS station, factory_number, kind, outcome, started,"
    " CAST(started AS date) AS day,"
    " row_number() OVER (PARTITION BY CAST(started AS date), coalesce(station, host), factory_number, kind"
    "                    ORDER BY started) AS n"
    " FROM runs WHERE started >= CAST(? AS date) AND started < CAST(? AS date) + 1"
    " AND factory_number IS NOT NULL AND outcome NOT IN ('running', 'refused')";

// What passes: a test without a failed check, a verification that concluded fit.
constexpr char kPassed[] = "outcome IN ('passed', 'fit')";

QString Why(const QSqlQuery& q)
{
    return q.lastError().text().trimmed();
}

QString Text(const QVariant& v)
{
    return v.isNull() ? QString() : v.toString();
}

// Keeps a null apart from a real 0, so a row without a factory number does not turn into PLC
// number 0.
std::optional<qint64> Number(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

// A null column becomes an invalid QDateTime, for instance the start time of a bench that has
// none.
QDateTime Time(const QVariant& v)
{
    return v.isNull() ? QDateTime() : v.toDateTime();
}

} // namespace

// Holds the connection and the query steps the readers share. It refers back to its store because
// Query has to call the public Open.
struct FleetStore::Impl {
    explicit Impl(FleetStore& s) : store(s) {}

    records::FactorySettings settings;
    int offlineAfterSec;
    // Null while there is no connection. Open fills it, and both Open and Fail may reset it, so
    // references into it must not be kept across calls.
    std::unique_ptr<records::SqlConnection> conn;

    // False until the first bench has made the tables (then every list is empty).
    std::optional<bool> Ready(QString* error)
    {
        // to_regclass gives NULL for an unknown table instead of raising an error, so absent
        // tables read as a plain false. Both tables have to exist, since the bench list joins
        // them.
        QSqlQuery q(conn->db());
        if (!q.exec(
                QStringLiteral("SELECT to_regclass('bench_status') IS NOT NULL AND to_regclass('runs') IS NOT NULL")) ||
            !q.next()) {
            Fail(error, Why(q));
            return std::nullopt;
        }
        return q.value(0).toBool();
    }

    // The query run with its values once the server is reachable; nullopt
    // with the reason otherwise. *noTables: no bench has made the tables yet
    // (then nothing was run and every list is empty).
    std::optional<QSqlQuery> Query(const QString& sql, const QVariantList& values, QString* error, bool* noTables);

    FleetStore& store;

    // Takes the reason as a finished string, so it survives the reset below. The constant false
    // lets a bool function report and return in one statement; callers that return an optional
    // ignore it.
    bool Fail(QString* error, const QString& why)
    {
        if (error)
            *error = why;
        // Only a closed or broken connection is dropped. After an ordinary SQL error it stays, and
        // the next query reuses it.
        if (conn && (!conn->db().isOpen() || conn->db().lastError().type() == QSqlError::ConnectionError))
            conn.reset();
        return false;
    }
};

// Values are bound by position, so their order has to follow the question marks in the SQL text,
// including those inside kFirstAttempts. On nullopt the reason has already been stored by Open or
// Fail.
std::optional<QSqlQuery> FleetStore::Impl::Query(const QString& sql, const QVariantList& values, QString* error,
                                                 bool* noTables)
{
    *noTables = false;
    if (!store.Open(error))
        return std::nullopt;
    // Asked again before each query, so tables created while the server is running are noticed
    // without a restart.
    const auto ready = Ready(error);
    if (!ready)
        return std::nullopt;
    QSqlQuery q(conn->db());
    if (!*ready) {
        *noTables = true;
        // This query was never executed; it only fills the optional, and *noTables tells the
        // caller not to step it.
        return q;
    }
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        Fail(error, Why(q));
        return std::nullopt;
    }
    return q;
}

FleetStore::FleetStore(records::FactorySettings settings, int offlineAfterSec) : d_(std::make_unique<Impl>(*this))
{
    d_->settings = std::move(settings);
    d_->offlineAfterSec = offlineAfterSec;
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
FleetStore::~FleetStore() = default;

// The pointer is null when not connected and dangles once the connection is reset, so fetch it
// anew for each use.
QSqlDatabase* FleetStore::Database()
{
    return d_->conn ? &d_->conn->db() : nullptr;
}

bool FleetStore::Open(QString* error)
{
    if (d_->conn && d_->conn->db().isOpen())
        return true;
    // Also replaces a connection object that exists but is no longer open.
    d_->conn = std::make_unique<records::SqlConnection>(QStringLiteral("QPSQL"), QStringLiteral("trimbench-fleet-"));
    QSqlDatabase& db = d_->conn->db();
    // Invalid here means that Qt could not load the driver, which is told apart from a server that
    // does not answer.
    if (!db.isValid()) {
        d_->conn.reset();
        if (error)
            *error = QStringLiteral("драйвер PostgreSQL Qt (QPSQL) не установлен");
        return false;
    }
    db.setHostName(d_->settings.host);
    db.setPort(d_->settings.port);
    db.setDatabaseName(d_->settings.database);
    db.setUserName(d_->settings.user);
    // No password here: libpq reads ~/.pgpass, PGPASSFILE or PGPASSWORD.
    db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=trimbench-fleet;keepalives=1;"
                                        "keepalives_idle=5;keepalives_interval=2;keepalives_count=2"));
    if (!db.open()) {
        // Copied before the reset, because db refers into the connection object that the reset
        // destroys.
        const QString why = db.lastError().text().trimmed();
        d_->conn.reset();
        if (error)
            *error = why;
        return false;
    }
    // These are session settings, so each new connection has to make them again. The time-outs are
    // in milliseconds: 5 s for a statement, 2 s for waiting on a lock.
    QSqlQuery q(db);
    // The view never writes; a page that is slow to build gives up rather than hold the server.
    for (const char* s : {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", "SET statement_timeout = 5000",
                          "SET lock_timeout = 2000"})
        if (!q.exec(QString::fromLatin1(s)))
            return d_->Fail(error, Why(q));
    return true;
}

std::optional<std::vector<BenchRow>> FleetStore::Benches(QString* error)
{
    bool none = false;
    // The left joins keep benches without a run today, with coalesce turning their counts into 0.
    // A PLC that fails and then passes the same kind of check at one station gives runs 2, units
    // 1, passed 0, as only its row with n = 1 counts. runs_today also includes refused and
    // unfinished runs. Only a running bench can turn offline; one with a null heartbeat keeps its
    // state, since the comparison is then not true.
    auto q = d_->Query(
        QStringLiteral("WITH first AS (") + QLatin1String(kFirstAttempts) +
            QStringLiteral("),"
                           " today AS (SELECT station, count(*) FILTER (WHERE n = 1) AS units,"
                           "           count(*) FILTER (WHERE n = 1 AND ") +
            QLatin1String(kPassed) +
            QStringLiteral(
                ") AS passed"
                "           FROM first GROUP BY station),"
                " runs_today AS (SELECT coalesce(station, host) AS station, count(*) AS runs FROM runs"
                "                WHERE started >= CAST(current_date AS timestamptz) GROUP BY 1)"
                " SELECT b.station, b.host, b.program_version,"
                " CASE WHEN b.state = 'running' AND b.heartbeat < now() - make_interval(secs => ?) THEN 'offline'"
                "      ELSE b.state END,"
                " b.kind, b.factory_number, CAST(b.run_id AS text), b.started, b.progress, b.phase, b.heartbeat,"
                " b.last_outcome, b.last_ended, coalesce(r.runs, 0), coalesce(t.units, 0), coalesce(t.passed, 0)"
                " FROM bench_status b LEFT JOIN runs_today r ON r.station = b.station"
                " LEFT JOIN today t ON t.station = b.station ORDER BY b.station"),
        // The server's own day, as every other "today" of the page.
        {QVariant(QStringLiteral("today")), QVariant(QStringLiteral("today")), QVariant(d_->offlineAfterSec)}, error,
        &none);
    if (!q)
        return std::nullopt;
    std::vector<BenchRow> out;
    while (!none && q->next()) {
        // Columns are read by position, so a change to the SELECT list has to be mirrored in these
        // indices.
        BenchRow b;
        b.station = Text(q->value(0));
        b.host = Text(q->value(1));
        b.programVersion = Text(q->value(2));
        b.state = Text(q->value(3));
        b.kind = Text(q->value(4));
        b.factoryNumber = Number(q->value(5));
        b.runId = Text(q->value(6));
        b.started = Time(q->value(7));
        b.progress = q->value(8).toDouble();
        b.phase = Text(q->value(9));
        b.heartbeat = Time(q->value(10));
        b.lastOutcome = Text(q->value(11));
        b.lastEnded = Time(q->value(12));
        b.runsToday = q->value(13).toInt();
        b.unitsToday = q->value(14).toInt();
        b.firstPassedToday = q->value(15).toInt();
        out.push_back(std::move(b));
    }
    return out;
}

// The partition leaves out the station, so these figures need not equal the sum over the benches.
// A unit that fails at one station and then passes at another counts here as 1 unit, 0 passed,
// while the second station shows it as a first pass.
std::optional<FloorToday> FleetStore::Today(QString* error)
{
    // Across the floor a unit's first attempt is its first at any station.
    bool none = false;
    auto q = d_->Query(
        QStringLiteral("WITH attempts AS (SELECT outcome, row_number() OVER (PARTITION BY factory_number, kind "
                       "ORDER BY started) AS n"
                       "   FROM runs WHERE started >= CAST(current_date AS timestamptz)"
                       "   AND factory_number IS NOT NULL AND outcome NOT IN ('running', 'refused'))"
                       " SELECT (SELECT count(*) FROM runs WHERE started >= CAST(current_date AS timestamptz)),"
                       " count(*) FILTER (WHERE n = 1), count(*) FILTER (WHERE n = 1 AND ") +
            QLatin1String(kPassed) + QStringLiteral(") FROM attempts"),
        {}, error, &none);
    if (!q)
        return std::nullopt;
    if (none)
        return FloorToday{};
    // An aggregate without GROUP BY yields one row even over no runs, so a missing row is an error
    // and not an empty day.
    if (!q->next()) {
        d_->Fail(error, Why(*q));
        return std::nullopt;
    }
    FloorToday t;
    t.runs = q->value(0).toInt();
    t.units = q->value(1).toInt();
    t.firstPassed = q->value(2).toInt();
    return t;
}

// The upper bound is the day after to, exclusive, so from equal to to covers one whole day. A day
// and station without a first attempt get no row, not a zero row.
std::optional<std::vector<YieldRow>> FleetStore::Yield(const QDate& from, const QDate& to, QString* error)
{
    bool none = false;
    auto q = d_->Query(QStringLiteral("WITH first AS (") + QLatin1String(kFirstAttempts) +
                           QStringLiteral(") SELECT day, station, count(*), count(*) FILTER (WHERE ") +
                           QLatin1String(kPassed) +
                           QStringLiteral(") FROM first WHERE n = 1 GROUP BY day, station ORDER BY day, station"),
                       {QVariant(from.toString(Qt::ISODate)), QVariant(to.toString(Qt::ISODate))}, error, &none);
    if (!q)
        return std::nullopt;
    std::vector<YieldRow> out;
    while (!none && q->next())
        out.push_back({q->value(0).toDate(), Text(q->value(1)), q->value(2).toInt(), q->value(3).toInt()});
    return out;
}

// Refused runs are listed too, as are runs without a factory number, and repeated failures of one
// unit appear separately. The window starts at midnight seven days back, so it spans today and the
// seven days before it.
std::optional<std::vector<FailureRow>> FleetStore::LatestFailures(int count, QString* error)
{
    bool none = false;
    auto q = d_->Query(
        QStringLiteral(
            "SELECT CAST(id AS text), coalesce(station, host), kind, factory_number, outcome, failed_checks, started"
            " FROM runs WHERE outcome NOT IN ('passed', 'fit', 'running')"
            " AND started >= CAST(current_date AS timestamptz) - interval '7 days'"
            " ORDER BY started DESC LIMIT ?"),
        {QVariant(count)}, error, &none);
    if (!q)
        return std::nullopt;
    std::vector<FailureRow> out;
    while (!none && q->next())
        out.push_back({Text(q->value(0)), Text(q->value(1)), Text(q->value(2)), Number(q->value(3)), Text(q->value(4)),
                       q->value(5).toInt(), Time(q->value(6))});
    return out;
}

namespace {

// Rejects text that is not a JSON object before records::FromJson builds the record from it.
std::optional<records::RunRecord> RecordOf(const QVariant& json, QString* error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toString().toUtf8(), &pe);
    if (!doc.isObject()) {
        if (error)
            *error = pe.errorString();
        return std::nullopt;
    }
    return records::FromJson(doc.object(), error);
}

} // namespace

// The error is cleared first, so that an unknown id can be told from a failed query by its empty
// text.
std::optional<records::RunRecord> FleetStore::Run(const QString& id, QString* error)
{
    if (error)
        error->clear();
    // An id that is no uuid is no run (rather than a server error).
    const QUuid uuid = QUuid::fromString(id);
    // fromString also accepts the braced form, 38 characters long; the length test admits only the
    // plain form of 32 digits and 4 hyphens.
    if (uuid.isNull() || id.size() != 36)
        return std::nullopt;
    bool none = false;
    auto q = d_->Query(QStringLiteral("SELECT CAST(record AS text) FROM runs WHERE id = CAST(? AS uuid)"),
                       {QVariant(uuid.toString(QUuid::WithoutBraces))}, error, &none);
    // A failed query has already set the error; missing tables or no matching row leave it empty.
    if (!q || none || !q->next())
        return std::nullopt;
    return RecordOf(q->value(0), error);
}

// Returns the unit's runs of every outcome and kind, newest first.
std::optional<std::vector<records::RunRecord>> FleetStore::PlcRuns(qint64 factoryNumber, QString* error)
{
    bool none = false;
    auto q = d_->Query(
        QStringLiteral("SELECT CAST(record AS text) FROM runs WHERE factory_number = ? ORDER BY started DESC"),
        {QVariant(factoryNumber)}, error, &none);
    if (!q)
        return std::nullopt;
    std::vector<records::RunRecord> out;
    while (!none && q->next()) {
        // The reason is kept local and dropped: a record that cannot be read is skipped, and the
        // others are still returned.
        QString why;
        if (auto r = RecordOf(q->value(0), &why))
            out.push_back(std::move(*r));
    }
    return out;
}

} // namespace fleet
