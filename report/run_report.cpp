#include "report/run_report.h"

#include "records/verification_judge.h"
#include "report/report_layout.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace report {

using namespace layout;
using records::CheckResult;
using records::JudgedBlock;
using records::JudgedChannel;
using records::JudgedPoint;
using records::JudgeVerification;
using records::OutcomeText;
using records::ProtocolBlock;
using records::RunKind;
using records::RunOutcome;
using records::RunRecord;
using records::Verdict;
using records::VerificationJudgement;
using records::WithinRounded;

namespace {

constexpr char kFailColour[] = "#d32f2f";
constexpr char kPassColour[] = "#388e3c";

// Exact, for data-* attributes: reads back as the same double.
QString Exact(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QString::number(v, 'g', 17);
}

// As a person reads it.
QString Shown(double v)
{
    if (std::isnan(v))
        return QStringLiteral("не число");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("∞") : QStringLiteral("−∞");
    return QString::number(v, 'g', 7);
}

QString Px(double v)
{
    return QString::number(v, 'f', 1);
}

QString PercentText(double share)
{
    if (!std::isfinite(share))
        return QStringLiteral("∞");
    return QString::number(share * 100.0, 'f', 1) + QStringLiteral(" %");
}

QString UnitText(const QString& unit)
{
    if (unit == QLatin1String("V"))
        return QStringLiteral("В");
    if (unit == QLatin1String("mA"))
        return QStringLiteral("мА");
    return unit;
}

QString KindText(const RunRecord& r)
{
    if (r.kind == RunKind::Verification)
        return QStringLiteral("поверка");
    return r.options.autoAdjust ? QStringLiteral("тест с автоматической регулировкой") : QStringLiteral("тест");
}

QString TimeText(const QDateTime& t)
{
    if (!t.isValid())
        return QStringLiteral("—");
    const QString iso = records::IsoTime(t); // 2026-12-21T15:04:05.123+03:00
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" (UTC") + iso.mid(23) + QLatin1Char(')');
}

QString OrDash(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("—") : Escape(s);
}

// A pass/fail check (the DO->DI loop, the ports, the SD card) has no numeric limits.
bool WithoutLimits(const CheckResult& c)
{
    return std::isnan(c.LimitShare());
}

bool CheckFailed(const CheckResult& c)
{
    if (WithoutLimits(c))
        return !c.passed;
    // Anything beyond its limit or not a number is shown failed whatever the run wrote.
    return !c.passed || !std::isfinite(c.reading) || !(c.LimitShare() <= 1.0);
}

// A verification's conclusion, for a run that reached its end (a record of the
// first version says "passed" for that); nullopt for a test and for a
// verification that was stopped, refused, failed or cut short.
std::optional<bool> ShownConclusion(const RunRecord& r)
{
    if (r.kind != RunKind::Verification ||
        (r.outcome != RunOutcome::Passed && r.outcome != RunOutcome::Fit && r.outcome != RunOutcome::Unfit))
        return std::nullopt;
    return JudgeVerification(r).fit;
}

// The outcome as the page shows it: a completed verification by its conclusion
// ("Годен" / "Негоден"), anything else by its outcome; good for green.
struct ShownOutcome {
    QString text;
    bool good;
};
ShownOutcome OutcomeShown(const RunRecord& r)
{
    if (const auto fit = ShownConclusion(r))
        return {*fit ? QStringLiteral("Годен") : QStringLiteral("Негоден"), *fit};
    return {OutcomeText(r.outcome), r.outcome == RunOutcome::Passed};
}

QString Style()
{
    QString css = QStringLiteral(R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
html, body { margin: 0; padding: 0; background: #ffffff; color: #1a1a1a; }
body { font-family: "DejaVu Sans", "Liberation Sans", sans-serif; font-size: 12px; line-height: 16px; }
.sheet { width: %1px; padding: %2px %3px; box-sizing: content-box; }
.head { height: %4px; overflow: hidden; }
h1 { font-size: 18px; line-height: 24px; height: 28px; margin: 0; }
h2 { font-size: 14px; line-height: %5px; height: %5px; margin: 0; }
h3 { font-size: 12px; line-height: 18px; margin: 8px 0 4px 0; }
table.ident { border-collapse: collapse; }
table.ident th { text-align: left; font-weight: normal; color: #555555; padding: 0 12px 0 0; white-space: nowrap; vertical-align: top; }
table.ident td { padding: 0; word-break: break-all; }
.outcome-good { color: %6; font-weight: bold; }
.outcome-bad { color: %7; font-weight: bold; }
svg { display: block; }
svg text { font-family: "DejaVu Sans", "Liberation Sans", sans-serif; }
table.grid { border-collapse: collapse; margin: 4px 0 8px 0; }
table.grid th, table.grid td { border: 1px solid #999999; padding: 1px 6px; text-align: right; }
table.grid th { background: #eeeeee; }
table.grid td.name { text-align: left; }
tr.changed td { font-weight: bold; }
table.cert { width: 100%; font-size: 10px; line-height: 13px; }
table.cert th { font-weight: normal; }
table.cert td.verdict { text-align: center; }
table.cert tr.cert-unfit td { color: %7; font-weight: bold; }
table.cert tr.cert-missing td { color: #777777; }
.charts { display: flex; flex-wrap: wrap; gap: 6px; }
.vchart { width: 170px; }
.block { break-inside: avoid; page-break-inside: avoid; }
.conclusion { font-size: 14px; margin: 10px 0; }
pre.log { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 10px; line-height: 13px; white-space: pre-wrap; word-break: break-all; border-top: 1px solid #999999; padding-top: 4px; }
@media print {
  .sheet { padding: 0; }
  .trend, .vchart, tr { break-inside: avoid; page-break-inside: avoid; }
}
)");
    return css.arg(kSheetWidth)
        .arg(kSheetPadY)
        .arg(kSheetPadX)
        .arg(kHeaderHeight)
        .arg(kHeadingHeight)
        .arg(QLatin1String(kPassColour), QLatin1String(kFailColour));
}

QString PageStart(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\" xml:lang=\"ru\">\n"
                          "<head>\n<meta charset=\"utf-8\"/>\n<title>") +
           Escape(title) + QStringLiteral("</title>\n<style>") + Style() +
           QStringLiteral("</style>\n</head>\n<body>\n<div class=\"sheet\">\n");
}

QString PageEnd()
{
    return QStringLiteral("</div>\n</body>\n</html>\n");
}

QString Row(const QString& label, const QString& valueHtml, const QString& attrs = {})
{
    return QStringLiteral("<tr><th>") + label + QStringLiteral("</th><td") + attrs + QLatin1Char('>') + valueHtml +
           QStringLiteral("</td></tr>\n");
}

QString Header(const RunRecord& r)
{
    QString h = QStringLiteral("<div class=\"head\" id=\"header\">\n<h1>");
    h += r.kind == RunKind::Verification ? QStringLiteral("Отчёт о поверке ПЛК") : QStringLiteral("Отчёт о тесте ПЛК");
    h += QStringLiteral("</h1>\n<table class=\"ident\">\n");
    h += Row(QStringLiteral("Вид"), Escape(KindText(r)),
             QStringLiteral(" id=\"kind\" data-kind=\"%1\"").arg(records::KindName(r.kind)));
    h += Row(QStringLiteral("Заводской номер"),
             r.plc.factoryNumber ? QString::number(*r.plc.factoryNumber) : QStringLiteral("не прочитан"),
             QStringLiteral(" id=\"factory-number\""));
    h += Row(QStringLiteral("Модель ЦП"), OrDash(r.plc.cpuModel));
    h += Row(QStringLiteral("MAC"), OrDash(r.plc.mac));
    h += Row(QStringLiteral("Прошивка"), OrDash(r.plc.firmware));
    h += Row(QStringLiteral("Начало"), TimeText(r.started));
    h += Row(QStringLiteral("Окончание"), TimeText(r.ended));
    const ShownOutcome shown = OutcomeShown(r);
    h += Row(QStringLiteral("Итог"),
             QStringLiteral("<span class=\"%1\">").arg(shown.good ? "outcome-good" : "outcome-bad") + shown.text +
                 QStringLiteral("</span>"),
             QStringLiteral(" id=\"outcome\" data-outcome=\"%1\"").arg(records::OutcomeName(r.outcome)));
    if (r.kind == RunKind::Test) {
        const int failed = std::count_if(r.checks.begin(), r.checks.end(), CheckFailed);
        h += Row(QStringLiteral("Проверки"), QStringLiteral("%1, из них не прошли %2").arg(r.checks.size()).arg(failed),
                 QStringLiteral(" id=\"check-count\" data-checks=\"%1\" data-failed=\"%2\"")
                     .arg(r.checks.size())
                     .arg(failed));
    }
    h += Row(QStringLiteral("Параметры"),
             QStringLiteral("автоматическая регулировка: %1; %2; масштаб времени %3")
                 .arg(r.options.autoAdjust ? QStringLiteral("да") : QStringLiteral("нет"),
                      r.options.interactive ? QStringLiteral("с оператором") : QStringLiteral("без оператора"),
                      Shown(r.options.timeScale)),
             QStringLiteral(" id=\"options\" data-auto-adjust=\"%1\" data-interactive=\"%2\" data-time-scale=\"%3\"")
                 .arg(r.options.autoAdjust ? "true" : "false", r.options.interactive ? "true" : "false",
                      Exact(r.options.timeScale)));
    h += Row(QStringLiteral("Станция"), OrDash(r.host) + QStringLiteral(", версия программы ") +
                                            OrDash(r.programVersion) + QStringLiteral(", калибратор ") +
                                            OrDash(r.calibratorPort));
    h += Row(QStringLiteral("Запись"), OrDash(r.id), QStringLiteral(" id=\"record-id\""));
    h += QStringLiteral("</table>\n</div>\n");
    return h;
}

QString CheckBars(const RunRecord& r)
{
    // One SVG per row, so that a printed page breaks between rows and never inside the chart.
    const int n = int(r.checks.size());
    const double limitX = kBarLeft + kPxPerLimit;
    const double capX = kBarLeft + kShareCap * kPxPerLimit;
    QString s = QStringLiteral("<h2>Отклонения относительно пределов</h2>\n");
    const QString rowStart = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                            "viewBox=\"0 0 %1 %2\"%3>\n");
    s += rowStart.arg(kChartWidth).arg(kAxisHeight).arg(QStringLiteral(" id=\"checks\""));
    s += QStringLiteral("<defs><clipPath id=\"label-clip\"><rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\"/>"
                        "</clipPath></defs>\n")
             .arg(kBarLeft - 6)
             .arg(kRowHeight);
    QString grid; // the scale's lines, drawn again in every row
    for (int pct = 0; pct <= int(kShareCap * 100); pct += 50)
        grid += QStringLiteral("<line x1=\"%1\" y1=\"0\" x2=\"%1\" y2=\"%2\" stroke=\"#dddddd\" stroke-width=\"1\"/>\n")
                    .arg(Px(kBarLeft + pct / 100.0 * kPxPerLimit))
                    .arg(kRowHeight);
    const QString limit = QStringLiteral("<line class=\"limit\" x1=\"%1\" y1=\"0\" x2=\"%1\" y2=\"%2\" "
                                         "stroke=\"#1a1a1a\" stroke-width=\"2\"/>\n")
                              .arg(Px(limitX))
                              .arg(kRowHeight);
    for (int pct = 0; pct <= int(kShareCap * 100); pct += 50) {
        const double x = kBarLeft + pct / 100.0 * kPxPerLimit;
        s += QStringLiteral("<text x=\"%1\" y=\"13\" font-size=\"10\" text-anchor=\"middle\" fill=\"#555555\">%2 "
                            "%</text>\n")
                 .arg(Px(x))
                 .arg(pct);
        s += QStringLiteral("<line x1=\"%1\" y1=\"16\" x2=\"%1\" y2=\"%2\" stroke=\"#dddddd\" stroke-width=\"1\"/>\n")
                 .arg(Px(x))
                 .arg(kAxisHeight);
    }
    s += QStringLiteral("<line id=\"limit-line\" x1=\"%1\" y1=\"16\" x2=\"%1\" y2=\"%2\" stroke=\"#1a1a1a\" "
                        "stroke-width=\"2\"/>\n</svg>\n")
             .arg(Px(limitX))
             .arg(kAxisHeight);
    for (int i = 0; i < n; ++i) {
        const CheckResult& c = r.checks[size_t(i)];
        const double share = c.LimitShare();
        const bool failed = CheckFailed(c);
        const bool noLimits = WithoutLimits(c);
        // Without limits a failed check is drawn full length and a passed one as a short mark.
        const bool capped = noLimits ? failed : !(share <= kShareCap);
        const double w = capped ? kShareCap * kPxPerLimit : noLimits ? kPassMark : share * kPxPerLimit;
        const int top = 0;
        const int barY = top + (kRowHeight - kBarHeight) / 2;
        const CheckLabel label = SplitCheckName(c.name);
        s += rowStart.arg(kChartWidth).arg(kRowHeight).arg(QStringLiteral(" class=\"check-row\""));
        s += grid;
        s += QStringLiteral("<g id=\"check-%1\" class=\"check %2\" data-name=\"%3\" data-nominal=\"%4\" "
                            "data-reading=\"%5\" data-deviation=\"%6\" data-low=\"%7\" data-high=\"%8\" "
                            "data-share=\"%9\" data-unit=\"%10\">\n")
                 .arg(i)
                 .arg(failed ? "failed" : "passed")
                 .arg(Escape(c.name), Exact(c.nominal), Exact(c.reading), Exact(c.deviation), Exact(c.low),
                      Exact(c.high), Exact(share), Escape(c.unit));
        s += QStringLiteral("<title>%1: %2 %3, номинал %4, пределы %5…%6</title>\n")
                 .arg(Escape(c.name), Escape(Shown(c.reading)), Escape(UnitText(c.unit)), Escape(Shown(c.nominal)),
                      Escape(Shown(c.low)), Escape(Shown(c.high)));
        s += QStringLiteral("<g clip-path=\"url(#label-clip)\"><text x=\"0\" y=\"%1\" font-size=\"11\">"
                            "<tspan font-weight=\"bold\">%2</tspan> %3</text>\n")
                 .arg(top + 14)
                 .arg(Escape(label.channel), Escape(label.check));
        if (noLimits)
            s += QStringLiteral("<text x=\"0\" y=\"%1\" font-size=\"10\" fill=\"#444444\" class=\"reading\">"
                                "без числового предела</text></g>\n")
                     .arg(top + 28);
        else
            s += QStringLiteral("<text x=\"0\" y=\"%1\" font-size=\"10\" fill=\"#444444\" class=\"reading\">%2 %3 "
                                "(пределы %4…%5)</text></g>\n")
                     .arg(top + 28)
                     .arg(Escape(Shown(c.reading)), Escape(UnitText(c.unit)), Escape(Shown(c.low)),
                          Escape(Shown(c.high)));
        s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#f0f0f0\"/>\n")
                 .arg(kBarLeft)
                 .arg(barY)
                 .arg(Px(capX - kBarLeft))
                 .arg(kBarHeight);
        s += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
                 .arg(kBarLeft)
                 .arg(barY)
                 .arg(Px(w))
                 .arg(kBarHeight)
                 .arg(QLatin1String(failed ? kFailColour : kPassColour));
        QString shareText = noLimits ? (failed ? QStringLiteral("не пройдена") : QStringLiteral("пройдена"))
                            : std::isnan(c.reading) ? QStringLiteral("не число")
                                                    : PercentText(share);
        if (capped && !noLimits) {
            // The cap: a notch at the end says the bar was cut short.
            s += QStringLiteral("<polygon class=\"cap\" points=\"%1,%2 %3,%4 %1,%5\" fill=\"#1a1a1a\"/>\n")
                     .arg(Px(capX))
                     .arg(barY - 3)
                     .arg(Px(capX + 8))
                     .arg(barY + kBarHeight / 2)
                     .arg(barY + kBarHeight + 3);
        }
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" class=\"share\">%3</text>\n")
                 .arg(Px(kBarLeft + w + (capped ? 12 : 4)))
                 .arg(barY + 11)
                 .arg(Escape(shareText));
        s += QStringLiteral("</g>\n") + limit + QStringLiteral("</svg>\n");
    }
    if (n == 0)
        s += QStringLiteral("<p>Проверок в записи нет.</p>\n");
    return s;
}

QString TableValue(const std::optional<records::AdjustmentTable>& t, int row)
{
    if (!t)
        return QStringLiteral("—");
    if (row < 8)
        return Shown(double(t->currentCoef[size_t(row)]));
    if (row < 16)
        return Shown(double(t->voltageCoef[size_t(row - 8)]));
    return Shown(double(row == 16 ? t->ao1Shift : t->ao2Shift));
}

double TableNumber(const records::AdjustmentTable& t, int row)
{
    if (row < 8)
        return double(t.currentCoef[size_t(row)]);
    if (row < 16)
        return double(t.voltageCoef[size_t(row - 8)]);
    return double(row == 16 ? t.ao1Shift : t.ao2Shift);
}

QString AdjustmentTables(const RunRecord& r)
{
    QString s = QStringLiteral("<div class=\"block\"><h3>Таблица регулировки до и после</h3>\n");
    s += QStringLiteral("<table class=\"grid\" id=\"adjustment\">\n<tr><th>Параметр</th><th>До</th><th>После</th>"
                        "<th>Изменение</th></tr>\n");
    for (int row = 0; row < 18; ++row) {
        QString name;
        if (row < 8)
            name = QStringLiteral("AI%1, коэффициент тока").arg(row + 1);
        else if (row < 16)
            name = QStringLiteral("AI%1, коэффициент напряжения").arg(row - 7);
        else
            name = QStringLiteral("AO%1, сдвиг").arg(row - 15);
        QString attrs;
        QString change = QStringLiteral("—");
        bool changed = false;
        if (r.tableBefore)
            attrs += QStringLiteral(" data-before=\"%1\"").arg(Exact(TableNumber(*r.tableBefore, row)));
        if (r.tableAfter)
            attrs += QStringLiteral(" data-after=\"%1\"").arg(Exact(TableNumber(*r.tableAfter, row)));
        if (r.tableBefore && r.tableAfter) {
            const double d = TableNumber(*r.tableAfter, row) - TableNumber(*r.tableBefore, row);
            changed = d != 0;
            // Six decimals: the tables are float, so more digits would only show its rounding.
            change = changed ? (d > 0 ? QStringLiteral("+") : QString()) + QString::number(d, 'f', 6)
                             : QStringLiteral("без изменений");
        }
        s += QStringLiteral("<tr id=\"table-row-%1\"%2%3><td class=\"name\">%4</td><td>%5</td><td>%6</td><td>%7</td>"
                            "</tr>\n")
                 .arg(row)
                 .arg(changed ? QStringLiteral(" class=\"changed\"") : QString(), attrs, name,
                      TableValue(r.tableBefore, row), TableValue(r.tableAfter, row), change);
    }
    s += QStringLiteral("</table>\n");
    if (!r.tableBefore || !r.tableAfter)
        s += QStringLiteral("<p>%1</p>\n")
                 .arg(!r.tableBefore ? QStringLiteral("Таблица до регулировки не прочитана.")
                                     : QStringLiteral("Таблица после регулировки не записана."));
    s += QStringLiteral("</div>\n");
    return s;
}

QString VerdictText(Verdict v)
{
    switch (v) {
    case Verdict::Fit: return QStringLiteral("Годен");
    case Verdict::Unfit: return QStringLiteral("Негоден");
    case Verdict::None: return QStringLiteral("нет показаний");
    }
    return {};
}

QString ChannelChart(int blockIndex, const JudgedBlock& b, const JudgedChannel& ch)
{
    constexpr int W = 170, H = 118, left = 30, right = 164, top = 20, bottom = 96;
    const ProtocolBlock& def = *b.def;
    const double limit = def.permitted;
    double ymax = 2 * limit;
    if (std::isfinite(ch.largest))
        ymax = std::max(ymax, std::min(ch.largest * 1.15, 6 * limit));
    else
        ymax = 6 * limit;
    const auto yOf = [&](double e) { return (top + bottom) / 2.0 - e / ymax * (bottom - top) / 2.0; };
    const auto xOf = [&](int i) { return left + 10 + i * (right - left - 20) / 4.0; };
    const QString name = (def.output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel);
    const bool bad = ch.verdict != Verdict::Fit;
    QString s = QStringLiteral("<div class=\"vchart\"><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                               "height=\"%2\" viewBox=\"0 0 %1 %2\" id=\"chart-b%3-c%4\" class=\"channel %5\" "
                               "data-verdict=\"%6\" data-largest=\"%7\" data-permitted=\"%8\">\n")
                    .arg(W)
                    .arg(H)
                    .arg(blockIndex)
                    .arg(ch.channel)
                    .arg(ch.verdict == Verdict::Fit     ? "fit"
                         : ch.verdict == Verdict::Unfit ? "unfit"
                                                        : "incomplete",
                         VerdictText(ch.verdict), Exact(ch.largest), Exact(limit));
    s += QStringLiteral("<text x=\"2\" y=\"13\" font-size=\"11\"><tspan font-weight=\"bold\">%1</tspan> "
                        "<tspan fill=\"%2\">%3</tspan></text>\n")
             .arg(name, QLatin1String(bad ? kFailColour : kPassColour), VerdictText(ch.verdict));
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n")
             .arg(left)
             .arg(top)
             .arg(right - left)
             .arg(bottom - top);
    // The permitted error either side of zero.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#e8f5e9\"/>\n")
             .arg(left)
             .arg(Px(yOf(limit)))
             .arg(right - left)
             .arg(Px(yOf(-limit) - yOf(limit)));
    for (double e : {limit, -limit})
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-dasharray=\"3,2\"/>\n")
                 .arg(left)
                 .arg(Px(yOf(e)))
                 .arg(right)
                 .arg(QLatin1String(kFailColour));
    s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#999999\"/>\n")
             .arg(left)
             .arg(Px(yOf(0)))
             .arg(right);
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"end\">±%3</text>\n")
             .arg(left - 2)
             .arg(Px(yOf(limit) + 3))
             .arg(QString::number(limit, 'f', 4));
    for (int i = 0; i < 5; ++i) {
        const JudgedPoint& p = ch.points[size_t(i)];
        const double x = xOf(i);
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"middle\"%3>%4</text>\n")
                 .arg(Px(x))
                 .arg(bottom + 10)
                 .arg(p.complete ? QString() : QStringLiteral(" fill=\"%1\"").arg(QLatin1String(kFailColour)),
                      Shown(p.setPoint));
        if (!p.complete)
            s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"7\" text-anchor=\"middle\" fill=\"%3\" "
                                "class=\"missing\" id=\"missing-b%4-c%5-p%6\">нет</text>\n")
                     .arg(Px(x))
                     .arg(bottom + 19)
                     .arg(QLatin1String(kFailColour))
                     .arg(blockIndex)
                     .arg(ch.channel)
                     .arg(i);
        for (size_t k = 0; k < p.errors.size(); ++k) {
            const double e = p.errors[k];
            const bool out = !WithinRounded(std::isfinite(e) ? std::fabs(e) : e, limit);
            const double clamped = std::isfinite(e) ? std::clamp(e, -ymax, ymax) : ymax;
            const double dx = def.output ? 0 : (double(k) - 1.5) * 3;
            const double reading = def.output ? p.setPoint + e : p.readings[k];
            s += QStringLiteral("<circle id=\"pt-b%1-c%2-p%3-r%4\" class=\"point %5\" cx=\"%6\" cy=\"%7\" r=\"%8\" "
                                "fill=\"%9\" data-set=\"%10\" data-reading=\"%11\" data-error=\"%12\">"
                                "<title>%13</title></circle>\n")
                     .arg(blockIndex)
                     .arg(ch.channel)
                     .arg(i)
                     .arg(k)
                     .arg(out ? "point-out" : "point-in", Px(x + dx), Px(yOf(clamped)), out ? "3.5" : "2.2",
                          QLatin1String(out ? kFailColour : "#1565c0"), Exact(p.setPoint), Exact(reading), Exact(e),
                          QStringLiteral("%1 %2 %3: показание %4, погрешность %5")
                              .arg(name, Shown(p.setPoint), def.unit, Shown(reading), Shown(e)));
        }
    }
    s += QStringLiteral("</svg></div>\n");
    return s;
}

// A number as the protocol prints it: four decimals.
QString Protocol4(double v)
{
    if (std::isnan(v))
        return QStringLiteral("не число");
    if (std::isinf(v))
        return QStringLiteral("не число");
    return QString::number(v, 'f', 4);
}

// The block as a certificate's table: per channel and point the set point, the
// readings (AO: their mean), the largest deviation, the permitted error and the
// verdict, unfit rows marked.
QString CertificateTable(int blockIndex, const JudgedBlock& b)
{
    const ProtocolBlock& def = *b.def;
    const QString unit = def.unit;
    QString s = QStringLiteral("<div class=\"block\"><h3>%1: результаты по точкам</h3>\n"
                               "<table class=\"grid cert\" id=\"cert-b%2\">\n")
                    .arg(def.title)
                    .arg(blockIndex);
    s += QStringLiteral("<tr><th>Канал</th><th>i</th><th>Точка, %1</th>").arg(unit);
    if (def.output)
        s += QStringLiteral("<th colspan=\"4\">Среднее значение выходного сигнала, %1</th>").arg(unit);
    else
        s += QStringLiteral("<th>Y1, %1</th><th>Y2, %1</th><th>Y3, %1</th><th>Y4, %1</th>").arg(unit);
    s += QStringLiteral("<th>Погрешность, %1</th><th>Допуск, %1</th><th>Вывод</th></tr>\n").arg(unit);
    for (const JudgedChannel& ch : b.channels) {
        const QString name = (def.output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel);
        for (int i = 0; i < 5; ++i) {
            const JudgedPoint& p = ch.points[size_t(i)];
            const Verdict v = p.complete ? (p.out ? Verdict::Unfit : Verdict::Fit) : Verdict::None;
            double largest = 0;
            for (double e : p.errors)
                largest = std::max(largest, std::isfinite(e) ? std::fabs(e) : std::numeric_limits<double>::infinity());
            const char* cls = v == Verdict::Unfit ? "cert-unfit" : v == Verdict::Fit ? "cert-fit" : "cert-missing";
            s += QStringLiteral("<tr id=\"cert-b%1-c%2-p%3\" class=\"%4\" data-verdict=\"%5\" data-deviation=\"%6\">")
                     .arg(blockIndex)
                     .arg(ch.channel)
                     .arg(i)
                     .arg(QLatin1String(cls),
                          QLatin1String(v == Verdict::Unfit ? "unfit"
                                        : v == Verdict::Fit ? "fit"
                                                            : ""),
                          p.errors.empty() ? QString() : Exact(largest));
            if (i == 0)
                s += QStringLiteral("<td class=\"name\" rowspan=\"5\">%1</td>").arg(name);
            s += QStringLiteral("<td>%1</td><td>%2</td>").arg(i + 1).arg(QString::number(p.setPoint, 'f', 2));
            if (def.output) {
                const QString mean = p.errors.empty() ? QStringLiteral("—") : Protocol4(p.setPoint + p.errors[0]);
                s += QStringLiteral("<td colspan=\"4\">%1</td>").arg(mean);
            } else {
                for (int k = 0; k < def.readings; ++k)
                    s += QStringLiteral("<td>%1</td>")
                             .arg(size_t(k) < p.readings.size() ? Protocol4(p.readings[size_t(k)])
                                                                : QStringLiteral("—"));
            }
            s += QStringLiteral("<td>%1</td><td>%2</td><td class=\"verdict\">%3</td></tr>\n")
                     .arg(p.errors.empty() ? QStringLiteral("—") : Protocol4(largest), Protocol4(def.permitted),
                          v == Verdict::None ? QStringLiteral("—") : VerdictText(v));
        }
    }
    s += QStringLiteral("</table></div>\n");
    return s;
}

// The protocol's own header, for a verification made with the station's profile:
// its number, the verifier, the reference instruments and the conditions.
QString ProtocolHeader(const RunRecord& r)
{
    if (r.protocol.isEmpty())
        return {};
    const QJsonObject profile = r.protocol.value("profile").toObject();
    QString s = QStringLiteral("<div class=\"block\" id=\"protocol\"><h3>Протокол поверки № %1</h3>\n"
                               "<table class=\"ident\">\n")
                    .arg(Escape(r.protocol.value("number").toString()));
    s += Row(QStringLiteral("Поверитель"), Escape(profile.value("verifier_name").toString()));
    s += Row(QStringLiteral("Методика"), Escape(profile.value("procedure_title").toString()));
    QStringList instruments;
    for (const auto& v : profile.value("instruments").toArray()) {
        const QJsonObject in = v.toObject();
        const QDate until = QDate::fromString(in.value("valid_until").toString(), Qt::ISODate);
        instruments << Escape(QStringLiteral("%1 %2, зав. № %3, поверен до %4")
                                  .arg(in.value("kind").toString(), in.value("type").toString(),
                                       in.value("serial").toString(), until.toString(QStringLiteral("dd.MM.yyyy"))));
    }
    s += Row(QStringLiteral("Средства поверки"), instruments.join(QStringLiteral("<br/>")),
             QStringLiteral(" id=\"instruments\""));
    static const char* const kNames[4][3] = {{"t", "температура", "°С"},
                                             {"rh", "влажность", "%"},
                                             {"p", "давление", "кПа"},
                                             {"u", "напряжение питания", "В"}};
    const QJsonObject measured = r.protocol.value("conditions").toObject();
    const QJsonObject limits = profile.value("condition_limits").toObject();
    QStringList conditions;
    for (const auto& n : kNames) {
        const QJsonArray l = limits.value(QLatin1String(n[0])).toArray();
        conditions << QStringLiteral("%1 %2 %3 (допускается от %4 до %5)")
                          .arg(QString::fromUtf8(n[1]),
                               measured.contains(QLatin1String(n[0]))
                                   ? Shown(measured.value(QLatin1String(n[0])).toDouble())
                                   : QStringLiteral("—"),
                               QString::fromUtf8(n[2]), Shown(l.at(0).toDouble()), Shown(l.at(1).toDouble()));
    }
    s += Row(QStringLiteral("Условия поверки"), Escape(conditions.join(QStringLiteral("; "))),
             QStringLiteral(" id=\"conditions\""));
    s += QStringLiteral("</table></div>\n");
    return s;
}

QString VerificationSection(const RunRecord& r)
{
    const VerificationJudgement j = JudgeVerification(r);
    QString s = ProtocolHeader(r) + QStringLiteral("<h2>Погрешности относительно допускаемых</h2>\n");
    for (size_t bi = 0; bi < j.blocks.size(); ++bi) {
        const JudgedBlock& b = j.blocks[bi];
        s += QStringLiteral("<div class=\"block\" id=\"block-%1\" data-key=\"%2\" data-permitted=\"%3\">\n<h3>%4, "
                            "допускаемая погрешность ±%5 %6</h3>\n<div class=\"charts\">\n")
                 .arg(bi)
                 .arg(QLatin1String(b.def->key), Exact(b.def->permitted), b.def->title,
                      QString::number(b.def->permitted, 'f', 4), b.def->unit);
        for (const JudgedChannel& ch : b.channels)
            s += ChannelChart(int(bi), b, ch);
        s += QStringLiteral("</div>\n</div>\n");
    }
    // Only a verification that reached its end has a conclusion; the verdicts of what was taken are still shown.
    const bool concluded = ShownConclusion(r).has_value();
    s += QStringLiteral("<p class=\"conclusion\" id=\"conclusion\" data-fit=\"%1\" data-concluded=\"%7\" "
                        "data-verdicts=\"%2\" data-fit-verdicts=\"%3\" data-missing=\"%4\"><b>Заключение: "
                        "<span class=\"%5\">%6</span></b>")
             .arg(concluded && j.fit ? "true" : "false")
             .arg(j.verdicts)
             .arg(j.fitVerdicts)
             .arg(j.missing)
             .arg(concluded && j.fit ? "outcome-good" : "outcome-bad",
                  !concluded ? QStringLiteral("нет, поверка не завершена (%1)").arg(OutcomeText(r.outcome))
                  : j.fit ? QStringLiteral("Годен")
                          : QStringLiteral("Негоден"))
             .arg(concluded ? "true" : "false");
    s += QStringLiteral(" (годных выводов %1 из %2").arg(j.fitVerdicts).arg(j.verdicts);
    if (j.missing > 0)
        s += QStringLiteral("; точек без всех показаний: %1").arg(j.missing);
    s += QStringLiteral(")</p>\n");
    for (size_t bi = 0; bi < j.blocks.size(); ++bi)
        s += CertificateTable(int(bi), j.blocks[bi]);
    if (!j.unplaced.empty()) {
        s += QStringLiteral(
            "<div class=\"block\"><h3>Точки вне протокола</h3>\n<table class=\"grid\" id=\"unplaced\">"
            "<tr><th>Точка</th><th>Канал</th><th>Диапазон</th><th>Уставка</th><th>Показания</th></tr>\n");
        for (const records::VerificationPoint* p : j.unplaced) {
            QStringList readings;
            for (double v : p->readings)
                readings << Shown(v);
            s += QStringLiteral("<tr><td class=\"name\">%1</td><td class=\"name\">%2</td><td class=\"name\">%3</td>"
                                "<td>%4 %5</td><td>%6</td></tr>\n")
                     .arg(Escape(p->name), Escape(p->channel), Escape(p->range), Shown(p->setPoint),
                          Escape(UnitText(p->unit)), Escape(readings.join(QStringLiteral("; "))));
        }
        s += QStringLiteral("</table></div>\n");
    }
    return s;
}

// Channels in the order a person counts them: AI1..AI8, AO1, AO2, then the rest.
bool ChannelLess(const QString& a, const QString& b)
{
    static const QRegularExpression re(QStringLiteral("^([^0-9]*)([0-9]+)$"));
    const auto ma = re.match(a), mb = re.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toInt() < mb.captured(2).toInt();
    return a < b;
}

} // namespace

QString Escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        switch (u) {
        case '&': out += QStringLiteral("&amp;"); continue;
        case '<': out += QStringLiteral("&lt;"); continue;
        case '>': out += QStringLiteral("&gt;"); continue;
        case '"': out += QStringLiteral("&quot;"); continue;
        case '\'': out += QStringLiteral("&#39;"); continue;
        default: break;
        }
        const bool xmlChar =
            u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u < 0xD800) || (u >= 0xE000 && u <= 0xFFFD);
        out += xmlChar ? c : QChar(0xFFFD);
    }
    return out;
}

CheckLabel SplitCheckName(const QString& name)
{
    // The first word when it reads as a channel or a line: "AI3", "AO1", "DO->DI", "COM2".
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Z][A-Z0-9>\\-]{0,9})(?:\\s+(.*))?$"));
    const auto m = re.match(name);
    if (m.hasMatch() && !m.captured(2).trimmed().isEmpty())
        return {m.captured(1), m.captured(2).trimmed()};
    // A loop check is one word, "DO5->DI": its channel is the output.
    static const QRegularExpression loop(QStringLiteral("^\\s*([A-Z]+[0-9]+)(->.+)$"));
    if (const auto l = loop.match(name.trimmed()); l.hasMatch())
        return {l.captured(1), l.captured(2)};
    return {QStringLiteral("—"), name.trimmed()};
}

std::vector<std::pair<QString, double>> ChannelShares(const RunRecord& record)
{
    QMap<QString, double> worst;
    const auto keep = [&](const QString& channel, double share) {
        auto it = worst.find(channel);
        if (it == worst.end())
            worst.insert(channel, share);
        else if (!(*it >= share)) // NaN and infinity stay the worst
            *it = share;
    };
    if (record.kind == RunKind::Test) {
        for (const CheckResult& c : record.checks)
            if (!WithoutLimits(c)) // a pass/fail check has no share to follow
                keep(SplitCheckName(c.name).channel, c.LimitShare());
    } else {
        const VerificationJudgement j = JudgeVerification(record);
        for (const JudgedBlock& b : j.blocks)
            for (const JudgedChannel& ch : b.channels) {
                bool any = false;
                for (const JudgedPoint& p : ch.points)
                    any = any || !p.errors.empty();
                if (!any)
                    continue;
                double share =
                    std::isfinite(ch.largest) ? ch.largest / b.def->permitted : std::numeric_limits<double>::infinity();
                // Judged at four decimals as the protocol does: an error that prints as the limit is on it, not over.
                if (WithinRounded(ch.largest, b.def->permitted))
                    share = std::min(share, 1.0);
                keep((b.def->output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel), share);
            }
    }
    std::vector<std::pair<QString, double>> out;
    for (auto it = worst.begin(); it != worst.end(); ++it)
        out.emplace_back(it.key(), it.value());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return ChannelLess(a.first, b.first); });
    return out;
}

QString RenderRunReport(const RunRecord& record, const QString& logText)
{
    QString title = record.kind == RunKind::Verification ? QStringLiteral("Поверка") : QStringLiteral("Тест");
    if (record.plc.factoryNumber)
        title += QStringLiteral(" ПЛК № %1").arg(*record.plc.factoryNumber);
    QString s = PageStart(title);
    s += Header(record);
    if (record.kind == RunKind::Test) {
        s += CheckBars(record);
        if (record.options.autoAdjust || record.tableBefore || record.tableAfter)
            s += AdjustmentTables(record);
    } else {
        s += VerificationSection(record);
    }
    s += QStringLiteral("<h2>Журнал</h2>\n<pre class=\"log\" id=\"log\">") + Escape(logText) +
         QStringLiteral("</pre>\n");
    s += PageEnd();
    return s;
}

QString RenderHistoryReport(const std::vector<RunRecord>& runs, quint32 factoryNumber)
{
    std::vector<const RunRecord*> newest;
    for (const RunRecord& r : runs)
        newest.push_back(&r);
    std::stable_sort(newest.begin(), newest.end(),
                     [](const RunRecord* a, const RunRecord* b) { return a->started > b->started; });

    QString s = PageStart(QStringLiteral("История ПЛК № %1").arg(factoryNumber));
    s += QStringLiteral("<div class=\"head\" id=\"header\">\n<h1>История ПЛК № %1</h1>\n<table class=\"ident\">\n")
             .arg(factoryNumber);
    s += Row(QStringLiteral("Заводской номер"), QString::number(factoryNumber),
             QStringLiteral(" id=\"factory-number\""));
    s += Row(QStringLiteral("Прогонов"), QString::number(runs.size()),
             QStringLiteral(" id=\"run-count\" data-runs=\"%1\"").arg(runs.size()));
    if (!newest.empty()) {
        const RunRecord& last = *newest.front();
        s += Row(QStringLiteral("Модель ЦП"), OrDash(last.plc.cpuModel));
        s += Row(QStringLiteral("MAC"), OrDash(last.plc.mac));
        s += Row(QStringLiteral("Прошивка"), OrDash(last.plc.firmware));
        s += Row(QStringLiteral("Первый прогон"), TimeText(newest.back()->started));
        s += Row(QStringLiteral("Последний прогон"), TimeText(last.started));
    }
    s += QStringLiteral("</table>\n</div>\n");

    s += QStringLiteral("<h2>Прогоны, новые сверху</h2>\n<table class=\"grid\" id=\"runs\">\n<tr><th>Время</th>"
                        "<th>Вид</th><th>Итог</th><th>Не прошли</th><th>Худшее отклонение</th><th>Запись</th></tr>\n");
    for (size_t k = 0; k < newest.size(); ++k) {
        const RunRecord& r = *newest[k];
        std::optional<double> worst;
        for (const auto& [channel, share] : ChannelShares(r))
            if (!worst || !(*worst >= share))
                worst = share;
        const int failed = int(std::count_if(r.checks.begin(), r.checks.end(), CheckFailed));
        // A verification's failed items are its unfit points.
        const int failedItems = r.kind == RunKind::Verification ? r.UnfitPoints() : failed;
        const ShownOutcome shown = OutcomeShown(r);
        s += QStringLiteral("<tr id=\"run-%1\" data-id=\"%2\" data-started=\"%3\" data-worst=\"%4\"><td "
                            "class=\"name\">%5</td><td class=\"name\">%6</td><td class=\"name outcome\" "
                            "data-outcome=\"%11\"><span class=\"%12\">%7</span></td><td class=\"failed\">%8</td>"
                            "<td>%9</td><td class=\"name\">%10</td></tr>\n")
                 .arg(k)
                 .arg(Escape(r.id), Escape(records::IsoTime(r.started)), worst ? Exact(*worst) : QString(),
                      TimeText(r.started), Escape(KindText(r)), shown.text, QString::number(failedItems),
                      worst ? Escape(PercentText(*worst)) : QStringLiteral("—"), Escape(r.id.left(8)))
                 .arg(records::OutcomeName(r.outcome),
                      shown.good ? QStringLiteral("outcome-good") : QStringLiteral("outcome-bad"));
    }
    s += QStringLiteral("</table>\n");

    // Trends run oldest to newest, left to right, one column per run for every channel alike.
    std::vector<const RunRecord*> oldest(newest.rbegin(), newest.rend());
    QMap<QString, std::vector<std::pair<int, double>>> trends;
    for (size_t k = 0; k < oldest.size(); ++k)
        for (const auto& [channel, share] : ChannelShares(*oldest[k]))
            trends[channel].emplace_back(int(k), share);
    QStringList channels = trends.keys();
    std::sort(channels.begin(), channels.end(), ChannelLess);

    s += QStringLiteral("<h2>Худшее отклонение канала по прогонам, доля предела</h2>\n<div class=\"charts\">\n");
    constexpr int W = 340, H = 130, left = 40, right = 330, top = 20, bottom = 110;
    constexpr double cap = kShareCap;
    const int columns = std::max<int>(1, int(oldest.size()));
    const auto xOf = [&](int k) {
        return columns == 1 ? (left + right) / 2.0 : left + 10 + k * double(right - left - 20) / (columns - 1);
    };
    const auto yOf = [&](double share) {
        const double v = std::isfinite(share) ? std::clamp(share, 0.0, cap) : cap;
        return bottom - v / cap * (bottom - top);
    };
    int index = 0;
    for (const QString& channel : channels) {
        const auto& pts = trends[channel];
        const QString id = QStringLiteral("trend-%1").arg(index++);
        s += QStringLiteral("<div class=\"trend\" style=\"width: %1px;\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
                            "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" id=\"%3\" data-channel=\"%4\">\n")
                 .arg(W)
                 .arg(H)
                 .arg(id, Escape(channel));
        s += QStringLiteral("<text x=\"2\" y=\"13\" font-size=\"11\" font-weight=\"bold\">%1</text>\n")
                 .arg(Escape(channel));
        s +=
            QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n")
                .arg(left)
                .arg(top)
                .arg(right - left)
                .arg(bottom - top);
        for (int pct : {0, 100, 200}) {
            const double y = yOf(pct / 100.0);
            s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"end\">%3 %</text>\n")
                     .arg(left - 3)
                     .arg(Px(y + 3))
                     .arg(pct);
        }
        s += QStringLiteral("<line class=\"limit\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" "
                            "stroke-width=\"1.5\"/>\n")
                 .arg(left)
                 .arg(Px(yOf(1.0)))
                 .arg(right)
                 .arg(QLatin1String(kFailColour));
        QStringList line;
        for (const auto& [k, share] : pts)
            line << Px(xOf(k)) + QLatin1Char(',') + Px(yOf(share));
        s += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"1.5\"/>\n")
                 .arg(line.join(QLatin1Char(' ')));
        for (const auto& [k, share] : pts) {
            const bool over = !(share <= 1.0);
            const RunRecord& r = *oldest[size_t(k)];
            s += QStringLiteral("<circle class=\"trend-point %1\" cx=\"%2\" cy=\"%3\" r=\"3\" fill=\"%4\" "
                                "data-run=\"%5\" data-share=\"%6\"><title>%7</title></circle>\n")
                     .arg(over ? "over" : "within", Px(xOf(k)), Px(yOf(share)),
                          QLatin1String(over ? kFailColour : "#1565c0"), Escape(r.id), Exact(share),
                          Escape(TimeText(r.started) + QStringLiteral(", ") + KindText(r) + QStringLiteral(": ") +
                                 PercentText(share)));
        }
        s += QStringLiteral("</svg></div>\n");
    }
    s += QStringLiteral("</div>\n");
    if (channels.isEmpty())
        s += QStringLiteral("<p>Прогонов этого ПЛК в истории нет.</p>\n");
    s += PageEnd();
    return s;
}

} // namespace report
