#pragma once
// A station history holding many finished runs never sent to the factory
// server, written straight into its tables in one transaction (as a bench
// with years of runs would hold them), for the forwarding's tests and benchmark.

#include "fixtures.h"
#include "records/history_db.h"

#include <QJsonDocument>
#include <QSqlQuery>

namespace backlog {

// Adds count finished test runs of 12 checks each; their ids in *ids when given.
inline bool Make(const QString& path, int count, QString* error, std::vector<QString>* ids = nullptr)
{
    records::SqlConnection c(QStringLiteral("QSQLITE"), QStringLiteral("backlog-"));
    if (!records::OpenStationDb(c, path, false, error))
        return false;
    QSqlDatabase& db = c.db();
    if (!db.transaction()) {
        *error = QStringLiteral("no transaction");
        return false;
    }
    const auto checks = fixtures::TestChecks();
    QByteArray bodies[32];
    for (size_t i = 0; i < checks.size(); ++i)
        bodies[i] = QJsonDocument(records::CheckToJson(checks[i])).toJson(QJsonDocument::Compact);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO checks (run_id, seq, passed, share, at_ms, body) VALUES (?, ?, ?, ?, ?, ?)"));
    const QDateTime start = QDateTime::currentDateTime().addDays(-400);
    for (int n = 0; n < count; ++n) {
        records::RunRecord r;
        r.id = records::RunRecord::NewId();
        r.kind = records::RunKind::Test;
        r.outcome = records::RunOutcome::Failed;
        r.started = start.addSecs(n * 60);
        r.ended = r.started.addSecs(50);
        r.programVersion = QStringLiteral("29");
        r.host = QStringLiteral("bench-07");
        r.plc = fixtures::Plc(100000 + quint32(n));
        if (!records::UpsertRun(db, r, 0, QString(), error))
            return false;
        for (size_t i = 0; i < checks.size(); ++i) {
            q.addBindValue(r.id);
            q.addBindValue(int(i + 1));
            q.addBindValue(checks[i].passed ? 1 : 0);
            q.addBindValue(QVariant(QMetaType::fromType<double>()));
            q.addBindValue(checks[i].at.toMSecsSinceEpoch());
            q.addBindValue(QString::fromUtf8(bodies[i]));
            if (!q.exec()) {
                *error = QStringLiteral("check insert failed");
                return false;
            }
        }
        if (ids)
            ids->push_back(r.id);
    }
    if (!db.commit()) {
        *error = QStringLiteral("commit failed");
        return false;
    }
    return true;
}

} // namespace backlog
