#include "records/factory_history.h"

#include "factory_schema.h"
#include "records/bench_status.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <iterator>

namespace records {

namespace {

constexpr int kFactorySchemaVersion = int(std::size(kFactorySchema));

QVariant Real(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}

QString Why(const QSqlQuery& q)
{
    return q.lastError().text().trimmed();
}

// The schema file split into statements (no statement of ours holds a ';' inside).
QStringList Statements(const QString& sql)
{
    QStringList out;
    QString body;
    for (const QString& line : sql.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("--")))
            continue;
        body += line + QLatin1Char('\n');
    }
    for (const QString& s : body.split(QLatin1Char(';')))
        if (!s.trimmed().isEmpty())
            out << s.trimmed();
    return out;
}

} // namespace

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

void FactoryHistory::Disconnect()
{
    conn_.reset();
}

bool FactoryHistory::Connect(QString* error)
{
    if (conn_ && conn_->db().isOpen())
        return true;
    conn_ = std::make_unique<SqlConnection>(QStringLiteral("QPSQL"), QStringLiteral("trimbench-factory-"));
    QSqlDatabase& db = conn_->db();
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
    // A short connect limit, so that a lost server costs the writer thread seconds, not minutes.
    db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=trimbench"));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text().trimmed();
        conn_.reset();
        return false;
    }
    if (!EnsureSchema(error)) {
        conn_.reset();
        return false;
    }
    return true;
}

bool FactoryHistory::EnsureSchema(QString* error)
{
    QSqlDatabase& db = conn_->db();
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text().trimmed();
        return false;
    }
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
    int version = 0;
    if (!q.exec(QStringLiteral("SELECT to_regclass('trimbench_schema') IS NOT NULL")) || !q.next())
        return fail(Why(q));
    if (q.value(0).toBool()) {
        if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM trimbench_schema")) || !q.next())
            return fail(Why(q));
        version = q.value(0).toInt();
    }
    if (version > kFactorySchemaVersion)
        return fail(QStringLiteral("схема сервера (версия %1) новее этой программы").arg(version));
    for (int v = version + 1; v <= kFactorySchemaVersion; ++v) {
        for (const QString& s : Statements(QString::fromUtf8(kFactorySchema[v - 1])))
            if (!q.exec(s))
                return fail(Why(q));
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
    if (!Connect(error))
        return false;
    QSqlDatabase& db = conn_->db();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        db.rollback();
        // A broken connection is opened afresh next time.
        if (!db.isOpen() || db.lastError().type() == QSqlError::ConnectionError)
            Disconnect();
        return false;
    };
    if (!db.transaction())
        return fail(db.lastError().text().trimmed());
    QSqlQuery q(db);
    q.prepare(
        QStringLiteral("INSERT INTO runs (id, kind, outcome, started, ended, factory_number, host, program_version,"
                       " failed_checks, worst_share, record, station)"
                       " VALUES (CAST(? AS uuid), ?, ?, CAST(? AS timestamptz), CAST(? AS timestamptz), ?, ?, ?, ?, ?,"
                       " CAST(? AS jsonb), ?) ON CONFLICT (id) DO NOTHING"));
    q.addBindValue(r.id);
    q.addBindValue(KindName(r.kind));
    q.addBindValue(OutcomeName(r.outcome));
    q.addBindValue(IsoTime(r.started));
    q.addBindValue(r.ended.isValid() ? QVariant(IsoTime(r.ended)) : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(r.plc.factoryNumber ? QVariant(qint64(*r.plc.factoryNumber))
                                       : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(r.host);
    q.addBindValue(r.programVersion);
    q.addBindValue(r.FailedChecks());
    const auto worst = r.WorstShare();
    q.addBindValue(worst ? Real(*worst) : QVariant(QMetaType::fromType<double>()));
    q.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(r)).toJson(QJsonDocument::Compact)));
    q.addBindValue(settings_.station);
    if (!q.exec())
        return fail(Why(q));
    const bool inserted = q.numRowsAffected() == 1;
    if (inserted) {
        QSqlQuery c(db);
        c.prepare(QStringLiteral("INSERT INTO checks (run_id, seq, name, nominal, reading, deviation, low, high,"
                                 " unit, passed) VALUES (CAST(? AS uuid), ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                                 " ON CONFLICT DO NOTHING"));
        for (size_t i = 0; i < r.checks.size(); ++i) {
            const CheckResult& k = r.checks[i];
            c.addBindValue(r.id);
            c.addBindValue(int(i + 1));
            c.addBindValue(k.name);
            c.addBindValue(Real(k.nominal));
            c.addBindValue(Real(k.reading));
            c.addBindValue(Real(k.deviation));
            c.addBindValue(Real(k.low));
            c.addBindValue(Real(k.high));
            c.addBindValue(k.unit);
            c.addBindValue(k.passed);
            if (!c.exec())
                return fail(Why(c));
        }
    }
    if (!db.commit())
        return fail(db.lastError().text().trimmed());
    return true;
}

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
    if (!q.exec(QStringLiteral("SET LOCAL statement_timeout = 3000")) ||
        !q.exec(QStringLiteral("SET LOCAL lock_timeout = 2000")))
        return fail(Why(q));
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
    const QVariant noText(QMetaType::fromType<QString>());
    q.addBindValue(st.station);
    q.addBindValue(st.host);
    q.addBindValue(st.programVersion);
    q.addBindValue(st.running ? QStringLiteral("running") : QStringLiteral("idle"));
    q.addBindValue(st.hasKind ? QVariant(KindName(st.kind)) : noText);
    q.addBindValue(st.factoryNumber ? QVariant(qint64(*st.factoryNumber)) : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(st.runId.isEmpty() ? noText : QVariant(st.runId));
    q.addBindValue(st.started.isValid() ? QVariant(IsoTime(st.started)) : noText);
    q.addBindValue(std::clamp(st.progress, 0.0, 1.0));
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
