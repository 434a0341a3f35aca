/*
 * Turns rows of the fleet store into the HTML of the bench floor and the JSON of the API.
 * FloorPage wraps FloorPart in a document with styles and a script link; the script fetches
 * FloorPart again and swaps it into the same main element, so the first load and the refreshes
 * share one markup. FloorPart draws on a single Floor snapshot, whose now is the clock for the
 * running times. The functions keep no state between calls. Row texts pass through Escape on their
 * way into HTML, while the JSON leaves quoting to Qt.
 */
#include "fleet/fleet_pages.h"

#include "report/run_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace fleet {

namespace {

using report::Escape;

// Any state other than running and offline, idle included, reads as free.
QString StateText(const QString& state)
{
    if (state == QLatin1String("running"))
        return QStringLiteral("идёт прогон");
    if (state == QLatin1String("offline"))
        return QStringLiteral("нет связи");
    return QStringLiteral("свободен");
}

QString KindText(const QString& kind)
{
    if (kind == QLatin1String("test"))
        return QStringLiteral("Тест");
    if (kind == QLatin1String("verification"))
        return QStringLiteral("Поверка");
    return QString();
}

// The result may be the server's raw text, so callers escape it before it goes into markup.
QString OutcomeText(const QString& name)
{
    // Outcomes this program does not know yet are shown as the server has them.
    if (const auto o = records::OutcomeFromName(name))
        return records::OutcomeText(*o);
    return name;
}

// Two names count as success. An unknown outcome gives false, so a tile colours it as a failure.
bool Passed(const QString& outcome)
{
    return outcome == QLatin1String("passed") || outcome == QLatin1String("fit");
}

QString Time(const QDateTime& t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("—");
}

// An invalid time becomes an empty string, which BenchesJson then writes as null.
QString Iso(const QDateTime& t)
{
    return t.isValid() ? records::IsoTime(t) : QString();
}

QString Style()
{
    return QStringLiteral(
        "body{font-family:'DejaVu Sans',Arial,sans-serif;margin:16px;background:#f4f4f4;color:#222}"
        "h1{font-size:20px;margin:0 0 12px}h2{font-size:16px;margin:20px 0 8px}"
        ".tiles{display:flex;flex-wrap:wrap;gap:10px}"
        ".tile{width:230px;background:#fff;border:1px solid #bbb;border-left:8px solid #888;padding:8px;"
        "font-size:13px}"
        ".tile h3{font-size:15px;margin:0 0 4px;overflow-wrap:anywhere}"
        ".state-idle{border-left-color:#2e7d32}.state-running{border-left-color:#1565c0}"
        ".state-offline{border-left-color:#e65100;background:#fff3e0}"
        ".state{font-weight:bold}.state-offline .state{color:#e65100}"
        ".bar{height:10px;background:#ddd;margin:4px 0}.bar div{height:10px;background:#1565c0}"
        ".phase{color:#555;overflow-wrap:anywhere}"
        ".ok{color:#008000}.bad{color:#d00000}"
        "table{border-collapse:collapse;background:#fff;font-size:13px}"
        "td,th{border:1px solid #bbb;padding:3px 8px;text-align:left}"
        ".summary{font-size:15px}");
}

// Clamping keeps the progress bar inside its tile whatever value a bench reports. Rounding is to
// the nearest whole number, so 2/3 gives 67 and 299/300 already gives 100.
QString Percent(double share)
{
    return QString::number(std::lround(std::clamp(share, 0.0, 1.0) * 100));
}

QString Tile(const BenchRow& b, const QDateTime& now)
{
    // The arg call with several arguments fills all markers in one pass, so a station name that
    // itself contains "%3" is not taken for a marker. The state is used twice, and in the class
    // name it selects the tile's border colour.
    QString h =
        QStringLiteral("<div class=\"tile state-%1\" data-station=\"%2\" data-state=\"%1\" data-outcome=\"%3\">")
            .arg(Escape(b.state), Escape(b.station), Escape(b.lastOutcome));
    h += QStringLiteral("<h3>") + Escape(b.station) + QStringLiteral("</h3>");
    h += QStringLiteral("<div class=\"state\">") + StateText(b.state) + QStringLiteral("</div>");
    // An offline bench counts as busy too, so its tile still shows the run, progress and phase
    // from its row, and adds the time of the last heartbeat.
    const bool busy = b.state != QLatin1String("idle");
    if (busy) {
        h += QStringLiteral("<div>") + Escape(KindText(b.kind));
        if (b.factoryNumber)
            h += QStringLiteral(", ПЛК ") + QString::number(*b.factoryNumber);
        h += QStringLiteral("</div>");
        h += QStringLiteral("<div class=\"bar\" title=\"%1 %\"><div style=\"width:%1%\"></div></div>")
                 .arg(Percent(b.progress));
        h += QStringLiteral("<div class=\"phase\">") + Escape(b.phase) + QStringLiteral("</div>");
        // A start later than now, which differing clocks can produce, is shown as 0 seconds
        // instead of a negative time.
        if (b.started.isValid())
            h += QStringLiteral("<div>идёт ") + Elapsed(std::max<qint64>(0, b.started.secsTo(now))) +
                 QStringLiteral("</div>");
        if (b.state == QLatin1String("offline"))
            h += QStringLiteral("<div>последний отклик ") + Time(b.heartbeat) + QStringLiteral("</div>");
    }
    if (!b.lastOutcome.isEmpty()) {
        h += QStringLiteral("<div>Последний прогон: <span class=\"%1\">").arg(Passed(b.lastOutcome) ? "ok" : "bad") +
             Escape(OutcomeText(b.lastOutcome)) + QStringLiteral("</span>, ") + Time(b.lastEnded) +
             QStringLiteral("</div>");
    }
    // The share is taken of the day's units, not of the runs printed beside it.
    h += QStringLiteral("<div>Сегодня: прогонов %1, с первого раза %2</div>")
             .arg(b.runsToday)
             .arg(YieldText(b.firstPassedToday, b.unitsToday));
    h += QStringLiteral("<div class=\"host\">") + Escape(b.host) + QStringLiteral(", версия ") +
         Escape(b.programVersion) + QStringLiteral("</div></div>");
    return h;
}

} // namespace

// Below an hour the seconds are shown, so 3599 gives "59 мин 59 с". From 3600 on they are cut off,
// not rounded: 7199 gives "1 ч 59 мин". The second number is padded to two digits so the text
// keeps its width while it counts.
QString Elapsed(qint64 s)
{
    if (s < 3600)
        return QStringLiteral("%1 мин %2 с").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 ч %2 мин").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
}

// Zero units give a dash, which also avoids the division by zero. The cast to double comes before
// the division, because 11 / 12 in integers would be 0 instead of the 92 % shown.
QString YieldText(int firstPassed, int units)
{
    if (units <= 0)
        return QStringLiteral("—");
    return Percent(double(firstPassed) / units) + QStringLiteral(" %");
}

QByteArray FloorPart(const Floor& f)
{
    int running = 0, offline = 0;
    for (const BenchRow& b : f.benches) {
        // Each comparison adds 1 or 0. Idle benches are not counted, so the two numbers need not
        // add up to the total.
        running += b.state == QLatin1String("running");
        offline += b.state == QLatin1String("offline");
    }
    QString h = QStringLiteral("<p class=\"summary\" id=\"summary\">Стендов: %1, идёт прогонов: %2, нет связи: %3. "
                               "Сегодня прогонов: %4, выход годных с первого предъявления: %5 (ПЛК: %6).</p>")
                    .arg(f.benches.size())
                    .arg(running)
                    .arg(offline)
                    .arg(f.today.runs)
                    .arg(YieldText(f.today.firstPassed, f.today.units))
                    .arg(f.today.units);
    h += QStringLiteral("<div class=\"tiles\">");
    for (const BenchRow& b : f.benches)
        h += Tile(b, f.now);
    if (f.benches.empty())
        h += QStringLiteral("<p>Ни один стенд ещё не сообщил о себе.</p>");
    h += QStringLiteral("</div><h2>Последние неудачи</h2>");
    if (f.failures.empty()) {
        h += QStringLiteral("<p>Неудач за последнюю неделю нет.</p>");
    } else {
        h += QStringLiteral("<table id=\"failures\"><tr><th>Начат</th><th>Стенд</th><th>Вид</th><th>ПЛК</th>"
                            "<th>Итог</th><th>Не прошли</th></tr>");
        for (const FailureRow& r : f.failures) {
            // This is finished markup built from a number, so it goes into the row without Escape,
            // which would turn the link into visible text.
            const QString plc = r.factoryNumber ? QStringLiteral("<a href=\"/plc/%1\">%1</a>").arg(*r.factoryNumber)
                                                : QStringLiteral("не прочитан");
            // The start time links to the run's report and the PLC number to that unit's history;
            // both paths must match the patterns in the server's Route.
            h += QStringLiteral("<tr><td><a href=\"/runs/%1\">%2</a></td><td>%3</td><td>%4</td><td>%5</td>"
                                "<td class=\"bad\">%6</td><td>%7</td></tr>")
                     .arg(Escape(r.runId),
                          Escape(r.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))),
                          Escape(r.station), Escape(KindText(r.kind)), plc, Escape(OutcomeText(r.outcome)))
                     .arg(r.failedChecks);
        }
        h += QStringLiteral("</table>");
    }
    // The snapshot time is part of the fetched piece, so it stands still on the page when
    // refreshes fail.
    h += QStringLiteral("<p class=\"host\">Обновлено: ") + Time(f.now) + QStringLiteral("</p>");
    return h.toUtf8();
}

QByteArray FloorPage(const Floor& f)
{
    // Browsers without scripts reload the whole page every 5 seconds; with scripts on, the
    // noscript element has no effect.
    QByteArray page = QByteArrayLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"/>"
                                        "<title>Участок: стенды Trimbench</title>"
                                        "<noscript><meta http-equiv=\"refresh\" content=\"5\"/></noscript><style>");
    page += Style().toUtf8();
    // The script is linked and not inline because the Content-Security-Policy the server sends
    // allows scripts only from its own origin. With defer it runs after parsing, when the main
    // element it looks up exists.
    page += QByteArrayLiteral("</style><script src=\"/floor.js\" defer=\"defer\"></script></head><body>"
                              "<h1>Участок: стенды Trimbench</h1><main id=\"floor\">");
    page += FloorPart(f);
    page += QByteArrayLiteral("</main></body></html>\n");
    return page;
}

// The next request is scheduled only after the previous one has ended, so slow answers do not pile
// up. The last then follows the catch and therefore runs after success and failure alike. An error
// status is thrown before the body is used, so an error page never replaces the tiles and the old
// ones stay.
QByteArray FloorScript()
{
    // Fetches the floor again each second and puts it in place, so the page
    // never reloads; the markup is the server's own, escaped as the page is.
    return QByteArrayLiteral(
        "'use strict';\n"
        "(function () {\n"
        "  var floor = document.getElementById('floor');\n"
        "  function tick() {\n"
        "    fetch('/?part=floor', {cache: 'no-store'})\n"
        "      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.text(); })\n"
        "      .then(function (t) { floor.innerHTML = t; document.body.classList.remove('stale'); })\n"
        "      .catch(function () { document.body.classList.add('stale'); })\n"
        "      .then(function () { setTimeout(tick, 1000); });\n"
        "  }\n"
        "  setTimeout(tick, 1000);\n"
        "})();\n");
}

// The status number serves as both title and heading. The text is escaped here, so callers pass it
// plain, including messages from the database.
QByteArray ErrorPage(int status, const QString& text)
{
    return (QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"/><title>%1</title>"
                           "</head><body><h1>%1</h1><p>%2</p><p><a href=\"/\">На участок</a></p></body></html>\n")
                .arg(status)
                .arg(Escape(text)))
        .toUtf8();
}

QByteArray BenchesJson(const std::vector<BenchRow>& benches)
{
    QJsonArray a;
    // A default QJsonValue is null, so an empty text keeps its key in the object and clients see
    // the same set of keys for each bench.
    auto textOrNull = [](const QString& s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); };
    for (const BenchRow& b : benches) {
        QJsonObject o;
        o[QStringLiteral("station")] = b.station;
        o[QStringLiteral("host")] = b.host;
        o[QStringLiteral("program_version")] = b.programVersion;
        o[QStringLiteral("state")] = b.state;
        o[QStringLiteral("kind")] = textOrNull(b.kind);
        // JSON numbers are doubles here. They hold whole numbers exactly up to 2^53, far above
        // 4294967295, the largest number the PLC page accepts.
        o[QStringLiteral("factory_number")] = b.factoryNumber ? QJsonValue(double(*b.factoryNumber)) : QJsonValue();
        o[QStringLiteral("run_id")] = textOrNull(b.runId);
        o[QStringLiteral("started")] = textOrNull(Iso(b.started));
        o[QStringLiteral("progress")] = b.progress;
        o[QStringLiteral("phase")] = b.phase;
        o[QStringLiteral("heartbeat")] = textOrNull(Iso(b.heartbeat));
        o[QStringLiteral("last_outcome")] = textOrNull(b.lastOutcome);
        o[QStringLiteral("last_ended")] = textOrNull(Iso(b.lastEnded));
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

QByteArray YieldJson(const std::vector<YieldRow>& rows)
{
    QJsonArray a;
    for (const YieldRow& r : rows) {
        QJsonObject o;
        o[QStringLiteral("day")] = r.day.toString(Qt::ISODate);
        o[QStringLiteral("station")] = r.station;
        o[QStringLiteral("units")] = r.units;
        o[QStringLiteral("first_passed")] = r.firstPassed;
        // The share is a plain fraction, not the rounded percentage of the page: 11 of 12 gives
        // 0.9166..., and a row without units gives null.
        o[QStringLiteral("yield")] = r.units > 0 ? QJsonValue(double(r.firstPassed) / r.units) : QJsonValue();
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

} // namespace fleet
