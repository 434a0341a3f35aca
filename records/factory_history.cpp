#include "records/factory_history.h"

#include "factory_schema.h"
#include "records/verification_judge.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cmath>
#include <iterator>

namespace records {

namespace {

constexpr int kFactorySchemaVersion = int(std::size(kFactorySchema));

QVariant Real(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}

// A PostgreSQL array literal; a reading that was not a number is a NULL element.
QString ArrayLiteral(const std::vector<double>& values)
{
    QStringList items;
    for (double v : values)
        items << (std::isfinite(v) ? QString::number(v, 'g', 17) : QStringLiteral("NULL"));
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Qt binds a null QString as SQL NULL; a text that is empty is still a text.
QString NotNull(const QString& s)
{
    return s.isNull() ? QStringLiteral("") : s;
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
                       " failed_checks, worst_share, record)"
                       " VALUES (CAST(? AS uuid), ?, ?, CAST(? AS timestamptz), CAST(? AS timestamptz), ?, ?, ?, ?, ?,"
                       " CAST(? AS jsonb)) ON CONFLICT (id) DO NOTHING"));
    q.addBindValue(r.id);
    q.addBindValue(KindName(r.kind));
    q.addBindValue(OutcomeName(r.outcome));
    q.addBindValue(IsoTime(r.started));
    q.addBindValue(r.ended.isValid() ? QVariant(IsoTime(r.ended)) : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(r.plc.factoryNumber ? QVariant(qint64(*r.plc.factoryNumber))
                                       : QVariant(QMetaType::fromType<qint64>()));
    q.addBindValue(r.host);
    q.addBindValue(r.programVersion);
    // A verification's failed items are its unfit points.
    q.addBindValue(r.kind == RunKind::Verification ? r.UnfitPoints() : r.FailedChecks());
    const auto worst = r.WorstShare();
    q.addBindValue(worst ? Real(*worst) : QVariant(QMetaType::fromType<double>()));
    q.addBindValue(QString::fromUtf8(QJsonDocument(ToJson(r)).toJson(QJsonDocument::Compact)));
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
        QSqlQuery v(db);
        v.prepare(QStringLiteral("INSERT INTO verification_points (run_id, seq, channel, range, set_point, unit,"
                                 " readings, deviation, permitted_error, verdict) VALUES (CAST(? AS uuid), ?, ?, ?, ?,"
                                 " ?, CAST(? AS double precision[]), ?, ?, ?) ON CONFLICT DO NOTHING"));
        for (size_t i = 0; i < r.points.size(); ++i) {
            const VerificationPoint& p = r.points[i];
            const PointJudgement j = JudgePoint(p);
            v.addBindValue(r.id);
            v.addBindValue(int(i + 1));
            v.addBindValue(NotNull(p.channel));
            v.addBindValue(NotNull(p.range));
            v.addBindValue(Real(p.setPoint));
            v.addBindValue(NotNull(p.unit));
            v.addBindValue(ArrayLiteral(p.readings));
            // An infinite deviation (a reading that was not a number) is NULL, as in the record.
            v.addBindValue(Real(j.deviation));
            v.addBindValue(Real(j.permitted));
            v.addBindValue(j.verdict == Verdict::None  ? QVariant(QMetaType::fromType<QString>())
                           : j.verdict == Verdict::Fit ? QVariant(QStringLiteral("fit"))
                                                       : QVariant(QStringLiteral("unfit")));
            if (!v.exec())
                return fail(Why(v));
        }
    }
    if (!db.commit())
        return fail(db.lastError().text().trimmed());
    return true;
}

} // namespace records
