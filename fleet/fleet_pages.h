#pragma once
// What trimbench-fleet serves, as text: the floor page (also with its script
// off), the part of it the script fetches again, its script, and the JSON of
// the API. Every text that comes from the server's rows is escaped.

#include "fleet/fleet_store.h"

#include <QByteArray>
#include <QDateTime>
#include <vector>

namespace fleet {

struct Floor {
    std::vector<BenchRow> benches;
    FloorToday today;
    std::vector<FailureRow> failures;
    QDateTime now;
};

// The whole page; its <main id="floor"> holds FloorPart.
QByteArray FloorPage(const Floor& floor);
QByteArray FloorPart(const Floor& floor);
QByteArray FloorScript();
QByteArray ErrorPage(int status, const QString& text);

QByteArray BenchesJson(const std::vector<BenchRow>& benches);
QByteArray YieldJson(const std::vector<YieldRow>& rows);

// "3 мин 05 с", "1 ч 02 мин"; the time since a run started.
QString Elapsed(qint64 seconds);
// Share of first passes as the page prints it: "92 %", "—" without units.
QString YieldText(int firstPassed, int units);

} // namespace fleet
