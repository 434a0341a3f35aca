/*
 * Gathers quality figures from a run history with SQL and renders them as an HTML page with inline
 * SVG charts. The query steps share one Source, that is one query object, one period and one set
 * of SQL fragments, so the same statements serve SQLite and PostgreSQL. They fill a QualityData in
 * a fixed order: the capability step creates the check entries that the daily means step then
 * looks up by name. Rendering works from that structure alone and never touches the database.
 */
#include "report/quality_report.h"

#include "records/factory_history.h"
#include "report/run_report.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

namespace {

constexpr char kFailColour[] = "#d32f2f";

// The same questions to either history: the station's SQLite keeps each check as its JSON, the factory's
// PostgreSQL in columns. A day is the local date the record wrote (the bench's own clock and zone).
struct Dialect {
    // These are SQL fragments spliced into larger statements, which must use the aliases r for
    // runs and c for checks. The initialisers are positional, so a new field has to be added at
    // the same place in both dialects.
    QString day;       // of the run r
    QString startedAt; // orders r's runs in time
    QString passedSum; // of r's runs that passed
    QString name, unit, reading, low, high;
    QString failed;  // the check c failed
    // Unlike failed, this one carries its own leading " AND ", so it can be appended straight
    // after ChecksOfTests.
    QString numeric; // c has a reading and both limits as numbers
};

const Dialect& StationSql()
{
    // SQLite yields 0 or 1 for a comparison, so SUM over it counts the passed runs. The json_type
    // tests keep out values stored as text or null, which would otherwise distort the averages.
    static const Dialect d{
        QStringLiteral("substr(r.started, 1, 10)"),
        QStringLiteral("r.started_ms"),
        QStringLiteral("SUM(r.outcome = 'passed')"),
        QStringLiteral("json_extract(c.body, '$.name')"),
        QStringLiteral("json_extract(c.body, '$.unit')"),
        QStringLiteral("json_extract(c.body, '$.reading')"),
        QStringLiteral("json_extract(c.body, '$.low')"),
        QStringLiteral("json_extract(c.body, '$.high')"),
        QStringLiteral("c.passed = 0"),
        QStringLiteral(" AND json_type(c.body, '$.reading') IN ('real', 'integer') AND "
                       "json_type(c.body, '$.low') IN ('real', 'integer') AND "
                       "json_type(c.body, '$.high') IN ('real', 'integer')"),
    };
    return d;
}

const Dialect& FactorySql()
{
    // A number that was not finite is NULL on the server.
    static const Dialect d{
        QStringLiteral("substr(r.record->>'started', 1, 10)"),
        QStringLiteral("r.started"),
        QStringLiteral("SUM(CASE WHEN r.outcome = 'passed' THEN 1 ELSE 0 END)"),
        QStringLiteral("c.name"),
        QStringLiteral("c.unit"),
        QStringLiteral("c.reading"),
        QStringLiteral("c.low"),
        QStringLiteral("c.high"),
        QStringLiteral("NOT c.passed"),
        QStringLiteral(" AND c.reading IS NOT NULL AND c.low IS NOT NULL AND c.high IS NOT NULL"),
    };
    return d;
}

// One history's connection, the period and the dialect it speaks.
struct Source {
    // The query object is reused by each step, so a step must read all its rows before the next
    // one prepares its statement. The references must stay valid as long as the Source does.
    QSqlQuery& q;
    const QualityPeriod& period;
    const Dialect& sql;
};

// Which runs count: started in the period, by the local date written in the record.
QString PeriodWhere(const Source& s)
{
    // The always true condition lets the period ends, and whatever a caller adds, be appended as "
    // AND ..." without asking whether a WHERE is already there.
    QString w = QStringLiteral(" WHERE 1 = 1");
    // Days are compared as ISO text, year first, so text order is date order. Both ends are
    // inclusive.
    if (s.period.since.isValid())
        w += QStringLiteral(" AND %1 >= :since").arg(s.sql.day);
    if (s.period.until.isValid())
        w += QStringLiteral(" AND %1 <= :until").arg(s.sql.day);
    return w;
}

bool Run(const Source& s, const QString& sql, QString* error)
{
    // On success the query stands before its first row, so callers go on with next(). The error
    // text is written only on failure.
    QSqlQuery& q = s.q;
    if (!q.prepare(sql)) {
        *error = q.lastError().text();
        return false;
    }
    // These conditions must mirror those in PeriodWhere, so that a placeholder is bound exactly
    // when it is in the statement. QueryYield has each placeholder twice, and one bind by name
    // serves both.
    if (s.period.since.isValid())
        q.bindValue(QStringLiteral(":since"), s.period.since.toString(Qt::ISODate));
    if (s.period.until.isValid())
        q.bindValue(QStringLiteral(":until"), s.period.until.toString(Qt::ISODate));
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

QString Exact(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    // 17 significant digits are enough to read back the same double, so the data attributes keep
    // the full value while the visible labels are rounded.
    return QString::number(v, 'g', 17);
}

QString Px(double v)
{
    return QString::number(v, 'f', 1);
}

QString Figure(double v, int digits = 3)
{
    // A figure that cannot be computed, such as Cpk with no spread, prints as a dash.
    return std::isfinite(v) ? QString::number(v, 'f', digits) : QStringLiteral("—");
}

// A control chart's frame and its scale, which holds the limits and mean ± 3σ, whichever is wider.
struct ControlFrame {
    static constexpr int W = 340, H = 150, left = 52, right = 330, top = 24, bottom = 120;
    double lo = 0, hi = 0;
    int n = 0;
    explicit ControlFrame(const CheckCapability& c) : n(int(c.dailyMeans.size()))
    {
        lo = std::min(c.low, c.mean - 3 * c.sigma);
        hi = std::max(c.high, c.mean + 3 * c.sigma);
        // A day's mean can lie outside both the limits and ±3σ, and the scale is widened so that
        // its dot stays inside the frame.
        for (const auto& [day, m] : c.dailyMeans) {
            lo = std::min(lo, m);
            hi = std::max(hi, m);
        }
        // Equal ends would make Y divide by zero. With limits, mean and daily means all 5 and σ 0,
        // the scale becomes 4..6, and 3.9..6.1 after the padding.
        if (!(hi > lo)) {
            lo -= 1;
            hi += 1;
        }
        const double pad = (hi - lo) * 0.05;
        lo -= pad;
        hi += pad;
    }
    // SVG's y axis points down, so lo maps to bottom (120) and hi to top (24); a value halfway
    // between lands at 72.
    double Y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
    // A single day sits in the middle at 191. Several days spread from 58 to 324, 6 units inside
    // the frame at each end, so three days stand at 58, 191 and 324.
    double X(int k) const { return n <= 1 ? (left + right) / 2.0 : left + 6 + k * double(right - left - 12) / (n - 1); }
};

// The limits, the mean and mean ± 3σ as labelled lines across the frame.
QString ControlLines(const ControlFrame& f, const CheckCapability& c)
{
    using F = ControlFrame;
    struct Line {
        double v;
        const char* colour;
        // An empty dash means a solid line; a non-empty one also marks the line as a ±3σ line when
        // the label is placed below.
        const char* dash;
        QString label;
    };
    const Line lines[] = {
        {c.high, kFailColour, "", QStringLiteral("ВГ ") + Figure(c.high, 4)},
        {c.low, kFailColour, "", QStringLiteral("НГ ") + Figure(c.low, 4)},
        {c.mean + 3 * c.sigma, "#1565c0", "4,2", QStringLiteral("+3σ")},
        {c.mean - 3 * c.sigma, "#1565c0", "4,2", QStringLiteral("−3σ")},
        {c.mean, "#1565c0", "", QStringLiteral("x̄ ") + Figure(c.mean, 4)},
    };
    QString s;
    for (const Line& l : lines) {
        // A value that is not finite has no place on the scale and would put a non-number into the
        // coordinates.
        if (!std::isfinite(l.v))
            continue;
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-dasharray=\"%5\"/>\n")
                 .arg(F::left)
                 .arg(Px(f.Y(l.v)))
                 .arg(F::right)
                 .arg(QLatin1String(l.colour), QLatin1String(*l.dash ? l.dash : "none"));
        // The limits and the mean are labelled left of the frame; ±3σ inside it at the right, beside their line
        // on its far side from the mean, so a σ line close to a limit never writes over the limit's label.
        const bool sigma = *l.dash != 0;
        // The +3σ label goes 2 units above its line and the −3σ label 7 below. The other labels
        // are shifted by 2.5 to sit level with their line.
        const double y = sigma ? f.Y(l.v) + (l.v > c.mean ? -2 : 7) : f.Y(l.v) + 2.5;
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"7\" text-anchor=\"end\"%3>%4</text>\n")
                 .arg(sigma ? F::right - 2 : F::left - 2)
                 .arg(Px(y))
                 .arg(sigma ? QStringLiteral(" fill=\"#1565c0\"") : QString(), Escape(l.label));
    }
    return s;
}

// The daily means joined by a line, a mean beyond ±3σ or the limits in red, the first and last day under them.
QString ControlMeans(const ControlFrame& f, const CheckCapability& c)
{
    using F = ControlFrame;
    const int n = f.n;
    QString s;
    QStringList pts;
    for (int k = 0; k < n; ++k)
        pts << Px(f.X(k)) + QLatin1Char(',') + Px(f.Y(c.dailyMeans[size_t(k)].second));
    // One day gives no segment to draw, so it appears only as a dot.
    if (n > 1)
        s += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1\"/>\n")
                 .arg(pts.join(QLatin1Char(' ')));
    for (int k = 0; k < n; ++k) {
        const auto& [day, m] = c.dailyMeans[size_t(k)];
        // The comparisons are strict, so a mean exactly on a limit stays dark. With mean 10 and σ
        // 0.1, a day at 10.4 turns red even when the limits are far wider.
        const bool out = m > c.mean + 3 * c.sigma || m < c.mean - 3 * c.sigma || m > c.high || m < c.low;
        s +=
            QStringLiteral("<circle class=\"day-mean\" cx=\"%1\" cy=\"%2\" r=\"2\" fill=\"%3\" data-day=\"%4\" "
                           "data-mean=\"%5\"><title>%4: %6</title></circle>\n")
                .arg(Px(f.X(k)), Px(f.Y(m)), QLatin1String(out ? kFailColour : "#1a1a1a"), day, Exact(m), Figure(m, 4));
    }
    // Besides leaving out the dates, this keeps front() and back() off an empty list. The means
    // arrive sorted by day, so these two are the earliest and the latest.
    if (n > 0) {
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"7\" text-anchor=\"start\">%3</text>\n"
                            "<text x=\"%4\" y=\"%2\" font-size=\"7\" text-anchor=\"end\">%5</text>\n")
                 .arg(F::left)
                 .arg(F::bottom + 10)
                 .arg(c.dailyMeans.front().first)
                 .arg(F::right)
                 .arg(c.dailyMeans.back().first);
    }
    return s;
}

// Checks with limits of one channel and kind: the record's key, in Russian on the page.
QString Chart(int index, const CheckCapability& c)
{
    using F = ControlFrame;
    const ControlFrame f(c);
    // QString::arg reads up to two digits after the percent sign, so %10 and %11 are places of
    // their own and not %1 with a digit behind it. Each arg fills the lowest number left, so the
    // chain must follow the numbering.
    QString s =
        QStringLiteral("<div class=\"trend\"><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                       "viewBox=\"0 0 %1 %2\" id=\"control-%3\" class=\"control\" data-name=\"%4\" data-n=\"%5\" "
                       "data-mean=\"%6\" data-sigma=\"%7\" data-low=\"%8\" data-high=\"%9\" data-cp=\"%10\" "
                       "data-cpk=\"%11\">\n")
            .arg(F::W)
            .arg(F::H)
            .arg(index)
            .arg(Escape(c.name))
            .arg(c.n)
            .arg(Exact(c.mean), Exact(c.sigma), Exact(c.low), Exact(c.high), Exact(c.cp), Exact(c.cpk));
    // The capability figures turn red when Cpk is below 1.33. A Cpk that could not be computed
    // stays dark, because the finite test comes first.
    s += QStringLiteral("<text x=\"2\" y=\"12\" font-size=\"10\" font-weight=\"bold\">%1</text>\n"
                        "<text x=\"%2\" y=\"12\" font-size=\"9\" text-anchor=\"end\" fill=\"%3\">Cp %4 · Cpk %5 · "
                        "n %6</text>\n")
             .arg(Escape(CheckTitle(c.name)))
             .arg(F::right)
             .arg(QLatin1String(std::isfinite(c.cpk) && c.cpk < 1.33 ? kFailColour : "#1a1a1a"), Figure(c.cp, 2),
                  Figure(c.cpk, 2))
             .arg(c.n);
    // SVG paints in document order, so the background must be written before the lines and dots or
    // it would cover them.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n")
             .arg(F::left)
             .arg(F::top)
             .arg(F::right - F::left)
             .arg(F::bottom - F::top);
    s += ControlLines(f, c);
    s += ControlMeans(f, c);
    // The recorded units V and mA are shown in Russian and others as they are. The note on changed
    // limits tells the reader that the drawn lines are the outermost values.
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"7\" fill=\"#555555\">среднее за день, %3%4</text>\n")
             .arg(F::left)
             .arg(F::H - 4)
             .arg(Escape(c.unit == QLatin1String("V")    ? QStringLiteral("В")
                         : c.unit == QLatin1String("mA") ? QStringLiteral("мА")
                                                         : c.unit),
                  c.limitsDiffer ? QStringLiteral("; пределы менялись, взяты крайние") : QString());
    s += QStringLiteral("</svg></div>\n");
    return s;
}

bool QueryRunCount(const Source& s, QualityData& d, QString* error)
{
    // There is no filter on kind or outcome, so verifications and stopped runs are counted here as
    // well, unlike in the other figures.
    if (!Run(s, QStringLiteral("SELECT COUNT(*) FROM runs r") + PeriodWhere(s), error))
        return false;
    if (s.q.next())
        d.runs = s.q.value(0).toInt();
    return true;
}

// First pass: each PLC's first test in the period that was carried out (a refused, stopped or cut short run
// never judged the PLC), by the day it took place.
bool QueryYield(const Source& s, QualityData& d, QString* error)
{
    const QString tried = QStringLiteral("r.kind = 'test' AND r.factory_number IS NOT NULL AND r.outcome IN "
                                         "('passed', 'failed', 'timed_out')");
    // The same filter goes into both halves of the statement. Inside it picks the first attempt;
    // outside it keeps a run that does not qualify from matching by start time.
    const QString where = PeriodWhere(s) + QStringLiteral(" AND ") + tried;
    // firsts holds the earliest start per PLC, and the join brings back that run's day and
    // outcome. A PLC that failed on Monday and passed on Tuesday adds one tried and none passed to
    // Monday, and nothing to Tuesday.
    if (!Run(s,
             QStringLiteral("WITH firsts AS (SELECT r.factory_number AS plc, MIN(%1) AS t FROM runs r")
                     .arg(s.sql.startedAt) +
                 where +
                 QStringLiteral(" GROUP BY r.factory_number) SELECT %1 AS day, COUNT(*), %2 FROM runs r JOIN firsts f "
                                "ON r.factory_number = f.plc AND %3 = f.t")
                     .arg(s.sql.day, s.sql.passedSum, s.sql.startedAt) +
                 where + QStringLiteral(" GROUP BY day ORDER BY day"),
             error))
        return false;
    while (s.q.next())
        d.yield.push_back({s.q.value(0).toString(), s.q.value(1).toInt(), s.q.value(2).toInt()});
    return true;
}

QString ChecksOfTests(const Source& s)
{
    // The text ends inside the WHERE clause, so callers may append further AND conditions before
    // their GROUP BY. The kind test leaves verifications out.
    return QStringLiteral(" FROM checks c JOIN runs r ON r.id = c.run_id") + PeriodWhere(s) +
           QStringLiteral(" AND r.kind = 'test'");
}

bool QueryPareto(const Source& s, QualityData& d, QString* error)
{
    // This counts failed checks, not failed runs: a run with three failing checks adds three.
    // Sorting by name within equal counts keeps the order stable, and ParetoTable relies on the
    // largest count coming first.
    if (!Run(s,
             QStringLiteral("SELECT %1 AS name, COUNT(*) AS n").arg(s.sql.name) + ChecksOfTests(s) +
                 QStringLiteral(" AND %1 GROUP BY name ORDER BY n DESC, name").arg(s.sql.failed),
             error))
        return false;
    while (s.q.next())
        d.pareto.push_back({s.q.value(0).toString(), s.q.value(1).toInt()});
    return true;
}

// Per check with limits: count, sums and limits in one pass; the daily means in another.
bool QueryCapability(const Source& s, QualityData& d, QString* error)
{
    const Dialect& x = s.sql;
    // Count, average and sum of squares are enough to derive σ afterwards, so the readings need
    // not be fetched one by one. Grouping is by name alone, so limits that changed within the
    // period fall into one row.
    if (!Run(s,
             QStringLiteral("SELECT %1 AS name, MAX(%2), COUNT(*), AVG(%3), SUM(%3 * %3), MIN(%4), MAX(%4), MIN(%5), "
                            "MAX(%5)")
                     .arg(x.name, x.unit, x.reading, x.low, x.high) +
                 ChecksOfTests(s) + x.numeric + QStringLiteral(" GROUP BY name ORDER BY name"),
             error))
        return false;
    QSqlQuery& q = s.q;
    while (q.next()) {
        CheckCapability c;
        c.name = q.value(0).toString();
        c.unit = q.value(1).toString();
        c.n = q.value(2).toInt();
        c.mean = q.value(3).toDouble();
        const double sumSq = q.value(4).toDouble();
        // Columns 5 to 8 are the lowest and highest low limit, then the lowest and highest high
        // limit. The widest pair is kept, and limitsDiffer is set when either limit was not
        // constant.
        c.low = q.value(5).toDouble();
        c.high = q.value(8).toDouble();
        c.limitsDiffer = q.value(5).toDouble() != q.value(6).toDouble() || q.value(7).toDouble() != c.high;
        // This is the sample variance: readings 1, 2, 3 give (14 - 3 * 2 * 2) / 2 = 1. For nearly
        // equal readings rounding can make the difference slightly negative, and the clamp keeps
        // the square root from turning into NaN. One reading counts as no spread.
        const double var = c.n > 1 ? std::max(0.0, (sumSq - c.n * c.mean * c.mean) / (c.n - 1)) : 0;
        c.sigma = std::sqrt(var);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // With limits 9..11, mean 10.5 and σ 0.25, Cp is 2 / 1.5 = 1.33, while Cpk is 0.5 / 0.75 =
        // 0.67 because the mean sits nearer the upper limit. No spread would mean dividing by
        // zero, hence NaN.
        c.cp = c.sigma > 0 ? (c.high - c.low) / (6 * c.sigma) : nan;
        c.cpk = c.sigma > 0 ? std::min(c.high - c.mean, c.mean - c.low) / (3 * c.sigma) : nan;
        d.checks.push_back(c);
    }
    return true;
}

bool QueryDailyMeans(const Source& s, QualityData& d, QString* error)
{
    // Ordering by day within a name matters: the chart joins the means in the order they are
    // appended here.
    if (!Run(s,
             QStringLiteral("SELECT %1 AS name, %2 AS day, AVG(%3)").arg(s.sql.name, s.sql.day, s.sql.reading) +
                 ChecksOfTests(s) + s.sql.numeric + QStringLiteral(" GROUP BY name, day ORDER BY name, day"),
             error))
        return false;
    while (s.q.next()) {
        const QString name = s.q.value(0).toString();
        // Entries come from QueryCapability, which uses the same filter, so it has to run first; a
        // name without an entry is skipped.
        const auto it = std::find_if(d.checks.begin(), d.checks.end(), [&](const auto& c) { return c.name == name; });
        if (it != d.checks.end())
            it->dailyMeans.emplace_back(s.q.value(1).toString(), s.q.value(2).toDouble());
    }
    return true;
}

QString PeriodText(const QualityPeriod& period)
{
    // An open end is put into words. They are in the genitive because QualityHeader writes «с»
    // before the text.
    return (period.since.isValid() ? period.since.toString(QStringLiteral("dd.MM.yyyy"))
                                   : QStringLiteral("начала истории")) +
           QStringLiteral(" — ") +
           (period.until.isValid() ? period.until.toString(QStringLiteral("dd.MM.yyyy"))
                                   : QStringLiteral("последнего прогона"));
}

QString Title(const QualityData& d)
{
    return d.factory ? QStringLiteral("Качество производства") : QStringLiteral("Качество станции");
}

QString QualityHeader(const QualityData& d, const QString& span)
{
    QString b = QStringLiteral("<h1>%1</h1>\n<table class=\"ident\">\n").arg(Title(d));
    int plcs = 0, passed = 0;
    for (const DayYield& y : d.yield) {
        plcs += y.plcs;
        passed += y.passed;
    }
    // The share is taken over the summed counts, not averaged over days: 9 of 10 and 1 of 2 give
    // 10 / 12 = 83.3 %, where the mean of the daily shares would be 70 %. With no PLCs it is NaN
    // and prints as a dash.
    const double fpy = plcs > 0 ? double(passed) / plcs : std::numeric_limits<double>::quiet_NaN();
    b += QStringLiteral("<tr><th>Период</th><td>с %1</td></tr>\n").arg(Escape(span));
    if (!d.source.isEmpty())
        b += QStringLiteral("<tr><th>Источник</th><td id=\"source\">%1</td></tr>\n").arg(Escape(d.source));
    b += QStringLiteral("<tr><th>Прогонов</th><td id=\"run-count\" data-runs=\"%1\">%1</td></tr>\n").arg(d.runs);
    b += QStringLiteral("<tr><th>Выход с первого предъявления</th><td id=\"fpy\" data-plcs=\"%1\" data-passed=\"%2\" "
                        "data-fpy=\"%3\">%4 (%2 из %1 ПЛК)</td></tr>\n")
             .arg(plcs)
             .arg(passed)
             .arg(Exact(fpy),
                  std::isfinite(fpy) ? QString::number(fpy * 100, 'f', 1) + QStringLiteral(" %") : QStringLiteral("—"));
    b += QStringLiteral("</table>\n");
    return b;
}

// First-pass yield per day: one bar a day, its height the share passed.
QString YieldChart(const std::vector<DayYield>& yield)
{
    QString b = QStringLiteral("<h2>Выход с первого предъявления по дням</h2>\n");
    // Returning here also keeps the step below from dividing by zero days.
    if (yield.empty())
        return b + QStringLiteral("<p>Тестов за период нет.</p>\n");
    const int n = int(yield.size());
    constexpr int W = 700, H = 140, left = 40, right = 690, top = 10, bottom = 110;
    // Each day gets an equal slot and its bar the middle 80 %: ten days make slots of 65 with bars
    // 52 wide.
    const double step = double(right - left) / n;
    b += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                        "id=\"fpy-chart\">\n<rect x=\"%3\" y=\"%4\" width=\"%5\" height=\"%6\" fill=\"#fafafa\" "
                        "stroke=\"#bbbbbb\"/>\n")
             .arg(W)
             .arg(H)
             .arg(left)
             .arg(top)
             .arg(right - left)
             .arg(bottom - top);
    for (int pct : {0, 50, 100})
        b += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"end\">%3 %</text>\n")
                 .arg(left - 3)
                 .arg(Px(bottom - pct / 100.0 * (bottom - top) + 3))
                 .arg(pct);
    for (int k = 0; k < n; ++k) {
        const DayYield& y = yield[size_t(k)];
        const double share = y.plcs > 0 ? double(y.passed) / y.plcs : 0;
        const double h = share * (bottom - top);
        // Bars stand on the bottom edge, so a share of 0.8 is 80 high and starts at y 30. The
        // width never drops below 1, which keeps bars visible over long periods, and a share under
        // 0.9 is red.
        b += QStringLiteral("<rect class=\"day-yield\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\" "
                            "data-day=\"%6\" data-plcs=\"%7\" data-passed=\"%8\"><title>%6: %8 из %7</title></rect>\n")
                 .arg(Px(left + k * step + step * 0.1), Px(bottom - h), Px(std::max(1.0, step * 0.8)), Px(h),
                      QLatin1String(share < 0.9 ? kFailColour : "#388e3c"), y.day)
                 .arg(y.plcs)
                 .arg(y.passed);
    }
    // Up to eight days are all dated. Beyond that only five labels are spread out so that they do
    // not overlap: for 20 days these are 0, 5, 10, 15 and 19.
    const QList<int> dated = n <= 8 ? QList<int>{} : QList<int>{0, n / 4, n / 2, 3 * n / 4, n - 1};
    for (int k = 0; k < n; ++k)
        if (n <= 8 || dated.contains(k))
            b += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"7\" text-anchor=\"middle\">%3</text>\n")
                     .arg(Px(left + (k + 0.5) * step))
                     .arg(bottom + 10)
                     .arg(yield[size_t(k)].day);
    b += QStringLiteral("</svg>\n");
    return b;
}

// Pareto: the failing checks, most failures first, with the running share of all failures.
QString ParetoTable(const std::vector<FailingCheck>& pareto)
{
    QString b = QStringLiteral("<h2>Парето отказавших проверок</h2>\n");
    int total = 0;
    for (const FailingCheck& f : pareto)
        total += f.failures;
    // Past this point there is a first row to scale the bars by and a total to divide by.
    if (pareto.empty())
        return b + QStringLiteral("<p>Отказов за период нет.</p>\n");
    b += QStringLiteral("<table class=\"grid\" id=\"pareto\">\n<thead><tr><th>Проверка</th><th>Отказов</th>"
                        "<th></th><th>Накопленно</th></tr></thead>\n<tbody>\n");
    int running = 0;
    for (size_t i = 0; i < pareto.size(); ++i) {
        const FailingCheck& f = pareto[i];
        running += f.failures;
        // Bars are relative to the first row, the largest. Failures of 6, 3 and 1 give widths of
        // 200, 100 and 33.3 and running shares of 60, 90 and 100 %.
        const double w = 200.0 * f.failures / pareto.front().failures;
        b += QStringLiteral("<tr id=\"pareto-%1\" data-name=\"%2\" data-failures=\"%3\"><td class=\"name\">%4</td>"
                            "<td>%3</td><td class=\"name\"><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" "
                            "height=\"10\"><rect width=\"%5\" height=\"10\" fill=\"%6\"/></svg></td>"
                            "<td>%7 %</td></tr>\n")
                 .arg(i)
                 .arg(Escape(f.name))
                 .arg(f.failures)
                 .arg(Escape(CheckTitle(f.name)), Px(std::max(1.0, w)), QLatin1String(kFailColour),
                      QString::number(100.0 * running / total, 'f', 1));
    }
    b += QStringLiteral("</tbody>\n</table>\n");
    return b;
}

} // namespace

std::optional<QualityData> QueryQuality(QSqlDatabase& db, const QualityPeriod& period, QString* error)
{
    QualityData d;
    QSqlQuery q(db);
    // Rows are read once from first to last, so the driver need not keep them for moving back.
    q.setForwardOnly(true);
    // Any driver other than QPSQL is addressed in the SQLite dialect.
    const bool factory = db.driverName() == QLatin1String("QPSQL");
    const Source s{q, period, factory ? FactorySql() : StationSql()};
    // The first step to fail stops the chain and leaves its message in error, and the partly
    // filled data is dropped. QueryCapability must stay ahead of QueryDailyMeans.
    if (!QueryRunCount(s, d, error) || !QueryYield(s, d, error) || !QueryPareto(s, d, error) ||
        !QueryCapability(s, d, error) || !QueryDailyMeans(s, d, error))
        return std::nullopt;
    return d;
}

std::optional<QualityData> QueryFactoryQuality(const records::FactorySettings& settings, const QualityPeriod& period,
                                               QString* error)
{
    // This object provides the connection, so it has to live until QueryQuality has read its last
    // row.
    records::FactoryHistory factory(settings);
    if (!factory.Connect(error) || !factory.Database()) {
        *error = QStringLiteral("заводская история: ") + error->simplified(); // libpq's lines as one
        return std::nullopt;
    }
    auto d = QueryQuality(*factory.Database(), period, error);
    if (d) {
        // QueryQuality leaves these two fields alone; they switch the title to the factory's and
        // add the source row to the header.
        d->factory = true;
        d->source = QStringLiteral("заводская история %1@%2:%3/%4")
                        .arg(settings.user, settings.host)
                        .arg(settings.port)
                        .arg(settings.database);
    }
    return d;
}

QString RenderQualityReport(const QualityData& d, const QualityPeriod& period)
{
    const QString span = PeriodText(period);
    QString b = QualityHeader(d, span);
    b += YieldChart(d.yield);
    b += ParetoTable(d.pareto);
    b += QStringLiteral("<h2>Контрольные карты и воспроизводимость (Cp, Cpk)</h2>\n"
                        "<p>Среднее за день; линии: среднее, ±3σ по всем показаниям периода, пределы проверки.</p>\n"
                        "<div class=\"charts\">\n");
    // The position in the list becomes the chart's id, from control-0 upwards, so ids follow the
    // order of check names and can shift between periods.
    for (size_t i = 0; i < d.checks.size(); ++i)
        b += Chart(int(i), d.checks[i]);
    b += QStringLiteral("</div>\n");
    if (d.checks.empty())
        b += QStringLiteral("<p>Проверок с числовыми пределами за период нет.</p>\n");
    return WrapPage(Title(d), Title(d) + QStringLiteral(" · ") + span, b);
}

} // namespace report
