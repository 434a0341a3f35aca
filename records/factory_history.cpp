/*
 * Stores run records and the bench's live row on a PostgreSQL server. SendBatch and WriteStatus
 * first go through Connect, which opens and limits the session and has EnsureSchema bring the
 * tables to this program's version. A record goes in whole as JSON, and the server then draws its
 * check and point rows from that JSON, for new runs only. On a failure the helpers return a
 * reason, the caller rolls back, and a lost connection is dropped so that the next call connects
 * afresh. Abort may run on another thread and shares only aborted_ and, under socketMutex_,
 * socket_ with the rest.
 */
#include "records/factory_history.h"

#include "factory_schema.h"
#include "records/bench_status.h"

#include <QJsonDocument>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <libpq-fe.h>
#include <sys/socket.h>

namespace records {

namespace {

// The version is the number of entries in kFactorySchema: entry v - 1 leads from version v - 1 to
// v, so a new version is appended and the order of the old ones is kept.
constexpr int kFactorySchemaVersion = int(std::size(kFactorySchema));

QVariant Real(double v)
{
    // NaN and the infinities become a NULL of type double.
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}

QString Why(const QSqlQuery& q)
{
    return q.lastError().text().trimmed();
}

// The schema file split into statements at each ';' outside a dollar-quoted
// body ($tag$ ... $tag$, as a DO block's), its comment lines left out.
QStringList Statements(const QString& sql)
{
    // Only a dollar quote shields a ';', so a schema text has to keep semicolons out of plain
    // string literals and of comments that follow code on a line. For example "DO $x$ a; b; $x$;
    // SELECT 1;" gives two statements, "DO $x$ a; b; $x$" and "SELECT 1".
    QStringList out;
    QString body;
    for (const QString& line : sql.split(QLatin1Char('\n'))) {
        // Whole comment lines go before the split, so that a ';' or a '$' in them cannot disturb
        // it. This holds inside a dollar-quoted body too.
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        body += line + QLatin1Char('\n');
    }
    QString current;
    QString tag; // the open dollar quote, empty outside one
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c == QLatin1Char('$')) {
            // Looks ahead for the '$' that ends a tag; "$$" is a tag with no name. When none
            // follows the name, as in "$1,", the '$' is taken as ordinary text below.
            qsizetype j = i + 1;
            while (j < body.size() && (body[j].isLetterOrNumber() || body[j] == QLatin1Char('_')))
                ++j;
            if (j < body.size() && body[j] == QLatin1Char('$')) {
                const QString quote = body.mid(i, j - i + 1);
                // Only the same tag closes the quote. A different one inside an open body is part
                // of the text, which lets bodies nest.
                if (tag.isEmpty())
                    tag = quote;
                else if (quote == tag)
                    tag.clear();
                current += quote;
                // The whole tag is already copied; the loop's ++i then steps past its closing '$'.
                i = j;
                continue;
            }
        }
        if (c == QLatin1Char(';') && tag.isEmpty()) {
            if (!current.trimmed().isEmpty())
                out << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    // The last statement may come without its ';'.
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

// A run's row, its record kept whole as JSON beside the columns a query wants.
void BindRun(QSqlQuery& q, const RunRecord& r, const QString& station)
{
    // The values are bound by position, so this order has to follow the column list in InsertRuns:
    // twelve columns, twelve values.
    q.addBindValue(r.id);
    q.addBindValue(KindName(r.kind));
    q.addBindValue(OutcomeName(r.outcome));
    q.addBindValue(IsoTime(r.started));
    // A run without a valid end time gets NULL, typed as text because the statement casts it to
    // timestamptz.
    q.addBindValue(r.ended.isValid() ? QVariant(IsoTime(r.ended)) : QVariant(QMetaType::fromType<QString>()));
    // Widened to 64 bits because PostgreSQL has no unsigned integers: 4294967295 would not fit a
    // signed 32-bit value.
    q.addBindValue(r.plc.factoryNumber ? QVariant(qint64(*r.plc.factoryNumber))
                                       : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(r.host);
    q.addBindValue(r.programVersion);
    // A verification's failed items are its unfit points.
    q.addBindValue(r.kind == RunKind::Verification ? r.UnfitPoints() : r.FailedChecks());
    const auto worst = r.WorstShare();
    // NULL both when the run has no worst share and when the share is not finite.
    q.addBindValue(worst ? Real(*worst) : QVariant(QMetaType::fromType<double>()));
    // InsertChecksAndPoints reads its rows from this JSON, so the key names that ToJson writes
    // have to match those in the two statements above it.
    q.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(r)).toJson(QJsonDocument::Compact)));
    q.addBindValue(station);
}

// The runs not there yet; their ids go to inserted. The reason of a failure, else empty.
QString InsertRuns(QSqlDatabase& db, const std::vector<RunRecord>& records, const QString& station,
                   QStringList& inserted)
{
    QSqlQuery q(db);
    // Prepared once for the batch and bound again for each record; Qt starts the positional count
    // over after each exec.
    q.prepare(
        QStringLiteral("INSERT INTO runs (id, kind, outcome, started, ended, factory_number, host, program_version,"
                       " failed_checks, worst_share, record, station)"
                       " VALUES (CAST(? AS uuid), ?, ?, CAST(? AS timestamptz), CAST(? AS timestamptz), ?, ?, ?, ?, ?,"
                       " CAST(? AS jsonb), ?) ON CONFLICT (id) DO NOTHING"));
    for (const RunRecord& r : records) {
        BindRun(q, r, station);
        if (!q.exec())
            return Why(q);
        // ON CONFLICT DO NOTHING reports 0 rows for an id already there and 1 for a new one. The
        // same record twice in a batch is therefore listed once.
        if (q.numRowsAffected() == 1)
            inserted << r.id;
    }
    return QString();
}

// The rows of the checks come from the records just inserted, in one
// statement for the whole batch (a NaN is null in the record, NULL here).
const char* const kChecksFromRecords =
    "INSERT INTO checks (run_id, seq, name, nominal, reading, deviation, low, high, unit, passed, channel, at)"
    " SELECT r.id, e.seq, e.c->>'name', CAST(e.c->>'nominal' AS double precision),"
    " CAST(e.c->>'reading' AS double precision), CAST(e.c->>'deviation' AS double precision),"
    " CAST(e.c->>'low' AS double precision), CAST(e.c->>'high' AS double precision),"
    " coalesce(e.c->>'unit', ''), CAST(e.c->>'passed' AS boolean),"
    " substring(e.c->>'name' FROM '^(A[IO][0-9]+)\\M'), CAST(NULLIF(e.c->>'at', '') AS timestamptz)"
    " FROM runs r CROSS JOIN LATERAL jsonb_array_elements(r.record->'checks') WITH ORDINALITY AS e(c, seq)"
    " WHERE r.id = ANY(CAST(? AS uuid[])) ON CONFLICT DO NOTHING";
// The verification points likewise, with the verdicts the record carries.
const char* const kPointsFromRecords =
    "INSERT INTO verification_points (run_id, seq, channel, range, set_point, unit, readings, deviation,"
    " permitted_error, verdict)"
    " SELECT r.id, e.seq, coalesce(e.p->>'channel', ''), coalesce(e.p->>'range', ''),"
    " CAST(e.p->>'set_point' AS double precision), coalesce(e.p->>'unit', ''),"
    " ARRAY(SELECT CAST(x.v AS double precision) FROM jsonb_array_elements_text(e.p->'readings')"
    " WITH ORDINALITY AS x(v, n) ORDER BY x.n),"
    " CAST(e.p->>'deviation' AS double precision), CAST(e.p->>'permitted_error' AS double precision),"
    " e.p->>'verdict'"
    " FROM runs r CROSS JOIN LATERAL jsonb_array_elements(r.record->'points') WITH ORDINALITY AS e(p, seq)"
    " WHERE r.id = ANY(CAST(? AS uuid[])) ON CONFLICT DO NOTHING";

// The checks and points of the runs inserted. The reason of a failure, else empty.
QString InsertChecksAndPoints(QSqlDatabase& db, const QStringList& inserted)
{
    // Has to run after InsertRuns in the same transaction, as both statements read the rows of
    // runs just added. A record with an empty list simply yields no rows for that table.
    for (const char* sql : {kChecksFromRecords, kPointsFromRecords}) {
        QSqlQuery q(db);
        q.prepare(QString::fromUtf8(sql));
        // The ids travel as one PostgreSQL array literal, "{id1,id2}" for two runs, which the
        // statement casts to uuid[].
        q.addBindValue(QStringLiteral("{%1}").arg(inserted.join(QLatin1Char(','))));
        if (!q.exec())
            return Why(q);
    }
    return QString();
}

} // namespace

// Nothing is opened here: the first Connect, Send, SendBatch or WriteStatus does that, so a server
// that is away does not delay construction.
FactoryHistory::FactoryHistory(FactorySettings settings) : settings_(std::move(settings))
{
}

FactoryHistory::~FactoryHistory()
{
    Disconnect();
}

int FactoryHistory::SchemaVersion()
{
    return kFactorySchemaVersion;
}

// Used by the destructor and after failures; harmless when nothing is open. It does not clear
// aborted_, so an aborted object stays unusable.
void FactoryHistory::Disconnect()
{
    {
        // Forgotten before the connection closes: the system may give a closed descriptor's number
        // to another file or socket, and Abort must not shut that one down.
        std::lock_guard lock(socketMutex_);
        socket_ = -1;
    }
    conn_.reset();
}

// Leaves conn_ alone, as the thread making the calls owns it. While a connect is still in progress
// there may be no socket to shut down; the connect time-out then bounds the wait.
void FactoryHistory::Abort()
{
    // Set before the socket is looked at. Connect stores the socket first and tests the flag
    // after, under the same mutex, so one of the two sees the other and the shutdown is not
    // missed.
    aborted_ = true;
    std::lock_guard lock(socketMutex_);
    // The descriptor stays libpq's: shut down, not closed, so that the call
    // blocked on it wakes with an error and the owner's close finds it valid.
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

// Opens the connection, notes its socket for Abort, sets the session's limits and checks the
// schema, in that order; a failed step leaves no connection behind. By the keepalive options, a
// silent peer on an idle link is given up after about 5 + 3 × 2 = 11 seconds.
bool FactoryHistory::Connect(QString* error)
{
    // Nothing resets aborted_, so this refusal is final for the object.
    if (aborted_) {
        if (error)
            *error = QStringLiteral("отправка прервана при выходе программы");
        return false;
    }
    // Asks only the client side, without a round trip. A server that has gone unnoticed shows up
    // at the next statement, whose failure path drops the connection.
    if (conn_ && conn_->db().isOpen())
        return true;
    conn_ = std::make_unique<SqlConnection>(QStringLiteral("QPSQL"), QStringLiteral("trimbench-factory-"));
    QSqlDatabase& db = conn_->db();
    // Tells a driver that could not be loaded from a server that cannot be reached, since the two
    // need different remedies.
    if (!db.isValid()) {
        if (error)
            *error = QStringLiteral("драйвер PostgreSQL Qt (QPSQL) не установлен");
        conn_.reset();
        return false;
    }
    db.setHostName(settings_.host);
    db.setPort(settings_.port);
    db.setDatabaseName(settings_.database);
    db.setUserName(settings_.user);
    // No password here: libpq reads ~/.pgpass, PGPASSFILE or PGPASSWORD itself.
    // Every wait bounded: the connect, and over TCP a peer that stops
    // answering (keepalives while idle, the user time-out while data is unacknowledged).
    db.setConnectOptions(
        QStringLiteral("connect_timeout=%1;application_name=trimbench;keepalives=1;"
                       "keepalives_idle=5;keepalives_interval=2;keepalives_count=3;"
                       "tcp_user_timeout=10000")
            .arg(kConnectTimeoutS) +
        (settings_.sslMode.isEmpty() ? QString() : QStringLiteral(";sslmode=") + settings_.sslMode) +
        (settings_.sslRootCert.isEmpty() ? QString() : QStringLiteral(";sslrootcert='%1'").arg(settings_.sslRootCert)));
    // The text is copied before conn_ is reset, because db is reached through conn_.
    if (!db.open()) {
        if (error)
            *error = db.lastError().text().trimmed();
        conn_.reset();
        return false;
    }
    {
        // The cast is made only when the type name proves that the handle holds a PGconn pointer.
        // With another type no socket is stored here and Abort can only set its flag.
        const QVariant handle = db.driver()->handle();
        std::lock_guard lock(socketMutex_);
        // Qt names the type as the compiler does: PGconn is a typedef of struct pg_conn.
        if (handle.isValid() &&
            (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
            if (PGconn* pg = *static_cast<PGconn* const*>(handle.constData()))
                socket_ = PQsocket(pg);
        // Abort may have come during open(), before this socket was known. Shutting it down now
        // makes the next statement fail at once instead of waiting on the server.
        if (aborted_ && socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);
    }
    // The server's own limits on each statement and lock wait, and on a
    // transaction this program left open.
    QSqlQuery limits(db);
    // These hold for the session, so they are set once per connection. If one is refused the
    // connection is given up, so that no later statement runs without its limit.
    for (const QString& s : {QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs),
                             QStringLiteral("SET lock_timeout = %1").arg(kLockTimeoutMs),
                             QStringLiteral("SET idle_in_transaction_session_timeout = 60000")})
        if (!limits.exec(s)) {
            if (error)
                *error = Why(limits);
            Disconnect();
            return false;
        }
    // Runs for a new connection only, not for each record sent. After a failure the connection is
    // closed, so the next Connect checks the schema again.
    if (!EnsureSchema(error)) {
        Disconnect();
        return false;
    }
    return true;
}

// Compares the server's version with this program's and applies the missing steps. All of it is
// one transaction, so an upgrade that fails halfway leaves the server at its earlier version.
bool FactoryHistory::EnsureSchema(QString* error)
{
    QSqlDatabase& db = conn_->db();
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text().trimmed();
        return false;
    }
    // The argument is evaluated before the call, so the rollback cannot overwrite the error text
    // it carries.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        db.rollback();
        return false;
    };
    QSqlQuery q(db);
    // Benches starting together take turns; the lock ends with the transaction.
    if (!q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7714661300)")))
        return fail(Why(q));
    // Read only after the lock is held. A bench that waited for another's upgrade then finds the
    // new version, and its loop below runs no step.
    int version = 0;
    // to_regclass gives NULL for a missing table. Selecting from it directly would raise an error,
    // and PostgreSQL refuses further statements in a failed transaction.
    if (!q.exec(QStringLiteral("SELECT to_regclass('trimbench_schema') IS NOT NULL")) || !q.next())
        return fail(Why(q));
    if (q.value(0).toBool()) {
        if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM trimbench_schema")) || !q.next())
            return fail(Why(q));
        version = q.value(0).toInt();
    }
    // A newer schema may differ in ways this program does not know, so nothing is written to it.
    if (version > kFactorySchemaVersion)
        return fail(QStringLiteral("схема сервера (версия %1) новее этой программы").arg(version));
    // Version 0 passes by this test: there may be no table whose owner could be asked. The role
    // then needs the right to create the tables, or the first schema statement fails.
    if (version > 0 && version < kFactorySchemaVersion) {
        // Only the schema's owner upgrades it; a bench's own role may only add records.
        if (!q.exec(QStringLiteral("SELECT pg_has_role(current_user, c.relowner, 'USAGE'), pg_get_userbyid(c.relowner)"
                                   " FROM pg_class c WHERE c.oid = CAST('trimbench_schema' AS regclass)")) ||
            !q.next())
            return fail(Why(q));
        if (!q.value(0).toBool())
            return fail(QStringLiteral("схема сервера (версия %1) старше этой программы (версия %2), а обновить её "
                                       "может только её владелец %3: запустите программу один раз от его имени")
                            .arg(version)
                            .arg(kFactorySchemaVersion)
                            .arg(q.value(1).toString()));
    }
    // With server version 1 and program version 3, v takes 2 and 3 and runs entries 1 and 2 of the
    // array. From version 0, entry 0 has to create trimbench_schema, as the DELETE after it needs
    // the table.
    for (int v = version + 1; v <= kFactorySchemaVersion; ++v) {
        for (const QString& s : Statements(QString::fromUtf8(kFactorySchema[v - 1])))
            if (!q.exec(s))
                return fail(Why(q));
        // Delete and insert leave one row holding the version reached.
        if (!q.exec(QStringLiteral("DELETE FROM trimbench_schema")))
            return fail(Why(q));
        q.prepare(QStringLiteral("INSERT INTO trimbench_schema (version) VALUES (?)"));
        q.addBindValue(v);
        if (!q.exec())
            return fail(Why(q));
    }
    if (!db.commit())
        return fail(db.lastError().text().trimmed());
    return true;
}

bool FactoryHistory::Send(const RunRecord& r, QString* error)
{
    return SendBatch({r}, error);
}

// Succeeds also when some or all of the records were there before. Of three records with one
// already known, inserted holds two ids and only those two get check and point rows. An empty
// batch commits nothing and succeeds.
bool FactoryHistory::SendBatch(const std::vector<RunRecord>& records, QString* error)
{
    if (!Connect(error))
        return false;
    QSqlDatabase& db = conn_->db();
    // A Disconnect here ends the life of what db refers to, so db must not be used after it;
    // callers return the result straight away.
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        db.rollback();
        // A broken connection is opened afresh next time.
        if (!db.isOpen() || db.lastError().type() == QSqlError::ConnectionError || aborted_)
            Disconnect();
        return false;
    };
    if (!db.transaction())
        return fail(db.lastError().text().trimmed());
    // Settings not built by ReadFactorySettings may leave the station empty, so the host name
    // stands in here too.
    const QString station = settings_.station.isEmpty() ? QSysInfo::machineHostName() : settings_.station;
    QStringList inserted;
    if (const QString failed = InsertRuns(db, records, station, inserted); !failed.isEmpty())
        return fail(failed);
    const QString why = inserted.isEmpty() ? QString() : InsertChecksAndPoints(db, inserted);
    if (!why.isEmpty())
        return fail(why);
    // A commit whose answer is lost is reported as a failure although the server may have kept the
    // rows. Sending the batch again is harmless, as known ids are skipped.
    if (!db.commit())
        return fail(db.lastError().text().trimmed());
    return true;
}

// Keeps one row per station, overwritten in full. The heartbeat is the server's own now(), so rows
// of different benches compare without regard to their clocks.
bool FactoryHistory::WriteStatus(const BenchStatus& st, QString* error)
{
    if (!Connect(error))
        return false;
    QSqlDatabase& db = conn_->db();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        db.rollback();
        if (!db.isOpen() || db.lastError().type() == QSqlError::ConnectionError)
            Disconnect();
        return false;
    };
    if (!db.transaction())
        return fail(db.lastError().text().trimmed());
    QSqlQuery q(db);
    // LOCAL ends with this transaction, so these tighter limits do not carry over to SendBatch on
    // the same connection.
    if (!q.exec(QStringLiteral("SET LOCAL statement_timeout = 3000")) ||
        !q.exec(QStringLiteral("SET LOCAL lock_timeout = 2000")))
        return fail(Why(q));
    // Twelve placeholders, bound below in this order; the heartbeat takes none.
    q.prepare(QStringLiteral(
        "INSERT INTO bench_status (station, host, program_version, state, kind, factory_number, run_id, started,"
        " progress, phase, last_outcome, last_ended, heartbeat)"
        " VALUES (?, ?, ?, ?, ?, ?, CAST(? AS uuid), CAST(? AS timestamptz), ?, coalesce(?, ''), ?,"
        " CAST(? AS timestamptz), now())"
        " ON CONFLICT (station) DO UPDATE SET host = EXCLUDED.host, program_version = EXCLUDED.program_version,"
        " state = EXCLUDED.state, kind = EXCLUDED.kind, factory_number = EXCLUDED.factory_number,"
        " run_id = EXCLUDED.run_id, started = EXCLUDED.started, progress = EXCLUDED.progress,"
        " phase = EXCLUDED.phase, last_outcome = EXCLUDED.last_outcome, last_ended = EXCLUDED.last_ended,"
        " heartbeat = now()"));
    // A typed NULL, also for the uuid and timestamp columns, whose placeholders are cast in the
    // statement.
    const QVariant noText(QMetaType::fromType<QString>());
    q.addBindValue(st.station);
    q.addBindValue(st.host);
    q.addBindValue(st.programVersion);
    q.addBindValue(st.running ? QStringLiteral("running") : QStringLiteral("idle"));
    // kind has a default value of Test, so hasKind is what tells a real test from no run at all.
    q.addBindValue(st.hasKind ? QVariant(KindName(st.kind)) : noText);
    q.addBindValue(st.factoryNumber ? QVariant(qint64(*st.factoryNumber)) : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(st.runId.isEmpty() ? noText : QVariant(st.runId));
    q.addBindValue(st.started.isValid() ? QVariant(IsoTime(st.started)) : noText);
    // Keeps the stored share in range: 1.02 is written as 1.
    q.addBindValue(std::clamp(st.progress, 0.0, 1.0));
    // A QString that was never set is bound as NULL; the coalesce in the statement turns it into
    // an empty text.
    q.addBindValue(st.phase);
    q.addBindValue(st.lastOutcome ? QVariant(OutcomeName(*st.lastOutcome)) : noText);
    q.addBindValue(st.lastEnded.isValid() ? QVariant(IsoTime(st.lastEnded)) : noText);
    if (!q.exec())
        return fail(Why(q));
    if (!db.commit())
        return fail(db.lastError().text().trimmed());
    return true;
}

} // namespace records
