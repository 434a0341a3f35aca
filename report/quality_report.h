#pragma once
// The station's quality over a period, from its history: first-pass yield per
// day, a Pareto of the failing checks, and per check with limits a control
// chart of its daily means with the process capability (Cp, Cpk) against its
// limits. Everything is aggregated by the database; the page draws one mark
// per day, never one per run.

#include "records/factory_settings.h"

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

namespace report {

struct QualityPeriod {
    QDate since; // invalid: from the first run
    QDate until; // invalid: to the last; both ends included, by the local date the run started
};

struct DayYield {
    QString day;    // "2026-12-21"
    int plcs = 0;   // PLCs whose first test in the period was on this day
    int passed = 0; // of those, passed at that first test
};

struct FailingCheck {
    QString name;
    int failures = 0;
};

struct CheckCapability {
    QString name;
    QString unit;
    int n = 0;                  // readings
    double mean = 0, sigma = 0; // sample standard deviation
    double low = 0, high = 0;   // the limits (the widest recorded, should they differ)
    bool limitsDiffer = false;
    double cp = 0, cpk = 0; // NaN when sigma is 0 or n < 2
    std::vector<std::pair<QString, double>> dailyMeans;
};

struct QualityData {
    bool factory = false; // every station's runs, from the factory history
    QString source;       // the history it was drawn from, as the page names it
    int runs = 0;         // tests and verifications that started in the period
    std::vector<DayYield> yield;
    std::vector<FailingCheck> pareto; // most failures first
    std::vector<CheckCapability> checks;
};

// Nullopt with the reason when the history cannot be read. db: the station's SQLite history or the factory's
// PostgreSQL server (by its driver).
std::optional<QualityData> QueryQuality(QSqlDatabase& db, const QualityPeriod& period, QString* error);

// The same over the factory history of settings.ini, every station's runs; nullopt with the reason when the
// server cannot be reached or read.
std::optional<QualityData> QueryFactoryQuality(const records::FactorySettings& settings, const QualityPeriod& period,
                                               QString* error);

QString RenderQualityReport(const QualityData& data, const QualityPeriod& period);

} // namespace report
