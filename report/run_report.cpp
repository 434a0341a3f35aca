/*
 * Builds self-contained HTML pages from run records: a report of one run, with a plain or coloured
 * log, and a history of one PLC over many runs. Helpers return HTML or SVG fragments as strings,
 * and the page functions join them between PageStart and PageEnd. Verification verdicts come from
 * JudgeVerification, called anew by each helper that needs them. On a test page the header and
 * summary have fixed heights, so the check bars below them land where report_layout.h computes
 * them. Text taken from records has to be escaped exactly once before it joins the markup.
 */
#include "report/run_report.h"

#include "records/verification_judge.h"
#include "report/report_layout.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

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
// Row height in the summary block. The style sheet and SummaryHeight both take it from here, so
// the drawn rows and the reserved height change together.
constexpr int kSummaryLine = 18;
constexpr int kSummaryShown = 10; // failures listed before "и ещё N"

// Exact, for data-* attributes: reads back as the same double.
QString Exact(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Seventeen significant digits tell any two doubles apart: 0.1 is written as
    // 0.10000000000000001.
    return QString::number(v, 'g', 17);
}

// As a person reads it.
QString Shown(double v)
{
    if (std::isnan(v))
        return QStringLiteral("не число");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("∞") : QStringLiteral("−∞");
    // Seven significant digits, about what a float holds: 1.2345678 becomes 1.234568. Use Exact
    // where a program reads the value back.
    return QString::number(v, 'g', 7);
}

// One decimal is enough for SVG coordinates and keeps the page small. QString::number writes a dot
// whatever the locale, which SVG attributes require.
QString Px(double v)
{
    return QString::number(v, 'f', 1);
}

// Takes a share of the limit, 1.0 being the limit itself, so 0.5 gives "50.0 %". Callers that know
// the side pass the absolute value and put their own sign before it.
QString PercentText(double share)
{
    if (!std::isfinite(share))
        return QStringLiteral("∞");
    // Far beyond any limit the figure keeps its order, not a fixed point that would overflow or run on.
    if (std::fabs(share) >= 1e4) {
        // The exponent is taken from the share and raised by 2 for the percent. For 25000 the
        // exponent is 4, the mantissa 2.50, and the text "2.50e6 %".
        const int e = int(std::floor(std::log10(std::fabs(share))));
        return QStringLiteral("%1e%2 %").arg(share / std::pow(10.0, e), 0, 'f', 2).arg(e + 2);
    }
    return QString::number(share * 100.0, 'f', 1) + QStringLiteral(" %");
}

// Units not listed here go through unchanged and unescaped, so the caller has to escape the
// result.
QString UnitText(const QString& unit)
{
    if (unit == QLatin1String("V"))
        return QStringLiteral("В");
    if (unit == QLatin1String("mA"))
        return QStringLiteral("мА");
    return unit;
}

// Automatic adjustment is looked at for a test only; a verification is named the same whatever its
// options say.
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
    // Character 23 of the ISO text is the sign of the zone offset, right after the milliseconds.
    // The time in the comment above is shown as "21.12.2026 15:04:05 (UTC+03:00)". If IsoTime
    // dropped the milliseconds, this offset would have to move.
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" (UTC") + iso.mid(23) + QLatin1Char(')');
}

// Returns finished HTML, already escaped. Escaping it again would show "&amp;" on the page where
// the record has an ampersand.
QString OrDash(const QString& s)
{
    return s.isEmpty() ? QStringLiteral("—") : Escape(s);
}

// A pass/fail check (the DO->DI loop, the ports, the SD card) has no numeric limits.
bool WithoutLimits(const CheckResult& c)
{
    // LimitShare being NaN is the mark of a check without limits. A missing reading of a check
    // with limits must therefore give infinity, not NaN, or it would be treated as a plain pass or
    // fail.
    return std::isnan(c.LimitShare());
}

// The single test of failure for the header's count, the summary, the colour of a bar and the
// history table, so these figures agree. A check recorded as passed with a share of 1.2 counts as
// failed in all of them.
bool CheckFailed(const CheckResult& c)
{
    // Decided first because the share is NaN here, and the comparison at the end would report each
    // such check as failed.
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
    // Passed, Fit and Unfit alike mean only that the run reached its end. The conclusion is then
    // judged afresh from the readings.
    if (r.kind != RunKind::Verification ||
        (r.outcome != RunOutcome::Passed && r.outcome != RunOutcome::Fit && r.outcome != RunOutcome::Unfit))
        return std::nullopt;
    // The stored outcome is not used for the conclusion, so a verification recorded as Passed can
    // still be shown as "Негоден".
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
    // Reached by tests and by verifications without a conclusion. Only Passed is green here; a
    // stopped or refused run is drawn like a failed one.
    return {OutcomeText(r.outcome), r.outcome == RunOutcome::Passed};
}

QString Style()
{
    // Numbered markers take the sizes from report_layout.h. The head and h2 heights are fixed
    // because kChartTop adds them up. The sheet uses content-box, so its padding lies outside the
    // 700 px and a chart starts at x = kSheetPadX on screen. In print the padding goes and the
    // @page margins take over.
    QString css = QStringLiteral(R"(
@page { size: A4; margin: 12mm 12mm 15mm 12mm; }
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
.reason { color: #555555; font-size: 10px; }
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
table.cert td.share { white-space: nowrap; }
table.cert td.over { color: %7; font-weight: bold; }
.charts { display: flex; flex-wrap: wrap; gap: 6px; }
.vchart { width: 170px; }
.block { break-inside: avoid; page-break-inside: avoid; }
.conclusion { font-size: 14px; margin: 10px 0; }
table.bars { border-collapse: collapse; border-spacing: 0; }
table.bars td { padding: 0; }
.summary { overflow: hidden; }
.summary p.line { margin: 0; height: %8px; line-height: %8px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
table.failures { border-collapse: collapse; }
table.failures th, table.failures td { height: %8px; line-height: %8px; padding: 0 8px 0 0; white-space: nowrap; text-align: left; }
table.failures th { color: #555555; font-weight: normal; }
table.failures tr.failure td { color: %7; }
pre.log { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 10px; line-height: 13px; white-space: pre-wrap; word-break: break-all; border-top: 1px solid #999999; padding-top: 4px; }
@media print {
  .sheet { padding: 0; }
  .trend, .vchart, tr { break-inside: avoid; page-break-inside: avoid; }
}
)");
    // arg() replaces the lowest numbered marker that is left, so this chain must follow the
    // numbers: width %1, vertical padding %2, horizontal padding %3 and so on to the row height
    // %8. A plain "100%" in the sheet is untouched because no digit follows the sign.
    return css.arg(kSheetWidth)
        .arg(kSheetPadY)
        .arg(kSheetPadX)
        .arg(kHeaderHeight)
        .arg(kHeadingHeight)
        .arg(QLatin1String(kPassColour), QLatin1String(kFailColour))
        .arg(kSummaryLine);
}

// A CSS string's content: anything but letters, digits and plain punctuation as a hex escape, so no text of a
// record can end the string, the rule or the style element.
QString CssText(const QString& text)
{
    // Cyrillic letters pass as they are, while a double quote becomes "\22 ". The space after the
    // hex digits ends the escape; without it a following letter such as "a" would be read as one
    // more digit.
    QString out;
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char(',') ||
            c == QLatin1Char(':') || c == QLatin1Char('-') || c == QChar(0x2116) || c == QChar(0x00B7))
            out += c;
        else
            out += QStringLiteral("\\%1 ").arg(c.unicode(), 0, 16);
    }
    return out;
}

// Every printed page names what it belongs to and where it is among the others.
QString PrintedFooter(const QString& identity)
{
    // These rules are appended to Style(), whose 15 mm bottom margin leaves the room for them. The
    // browser or print engine counts the pages, so the program needs no page total.
    return QStringLiteral("@page { @bottom-left { content: \"%1\"; font-family: \"DejaVu Sans\", sans-serif; "
                          "font-size: 8pt; color: #555555; } @bottom-right { content: \"стр. \" counter(page) "
                          "\" из \" counter(pages); font-family: \"DejaVu Sans\", sans-serif; font-size: 8pt; "
                          "color: #555555; } }\n")
        .arg(CssText(identity));
}

// Opens html, body and the sheet div, which PageEnd closes. The markup is written as XHTML, so
// tags added between the two must be closed and characters not allowed in XML kept out; Escape
// takes care of the characters.
QString PageStart(const QString& title, const QString& footer)
{
    return QStringLiteral("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ru\" xml:lang=\"ru\">\n"
                          "<head>\n<meta charset=\"utf-8\"/>\n<title>") +
           Escape(title) + QStringLiteral("</title>\n<style>") + Style() + PrintedFooter(footer) +
           QStringLiteral("</style>\n</head>\n<body>\n<div class=\"sheet\">\n");
}

QString PageEnd()
{
    return QStringLiteral("</div>\n</body>\n</html>\n");
}

// Neither the label, the value nor attrs is escaped here. The value may hold markup such as a
// span, so the caller escapes the text inside it. attrs must begin with a space because it follows
// "<td" directly.
QString Row(const QString& label, const QString& valueHtml, const QString& attrs = {})
{
    return QStringLiteral("<tr><th>") + label + QStringLiteral("</th><td") + attrs + QLatin1Char('>') + valueHtml +
           QStringLiteral("</td></tr>\n");
}

// For a test the 28 px title and twelve rows of 16 px take 220 of the 250 px. The block is clipped
// at its fixed height, so further rows or long wrapped values would be cut off, and raising the
// height moves the charts below.
QString Header(const RunRecord& r)
{
    QString h = QStringLiteral("<div class=\"head\" id=\"header\">\n<h1>");
    h += r.kind == RunKind::Verification ? QStringLiteral("Отчёт о поверке ПЛК") : QStringLiteral("Отчёт о тесте ПЛК");
    h += QStringLiteral("</h1>\n<table class=\"ident\">\n");
    h += Row(QStringLiteral("Вид"), Escape(KindText(r)),
             QStringLiteral(" id=\"kind\" data-kind=\"%1\"").arg(records::KindName(r.kind)));
    // The number is optional: a run may end before the PLC's number was read. The page then says
    // so instead of printing zero.
    h += Row(QStringLiteral("Заводской номер"),
             r.plc.factoryNumber ? QString::number(*r.plc.factoryNumber) : QStringLiteral("не прочитан"),
             QStringLiteral(" id=\"factory-number\""));
    h += Row(QStringLiteral("Модель ЦП"), OrDash(r.plc.cpuModel));
    h += Row(QStringLiteral("MAC"), OrDash(r.plc.mac));
    h += Row(QStringLiteral("Прошивка"), OrDash(r.plc.firmware));
    h += Row(QStringLiteral("Начало"), TimeText(r.started));
    h += Row(QStringLiteral("Окончание"), TimeText(r.ended));
    const ShownOutcome shown = OutcomeShown(r);
    // The text shows the judged conclusion, while data-outcome keeps the outcome as recorded. For
    // a completed verification the two may differ, so a program reading the page must choose which
    // one it wants.
    h += Row(QStringLiteral("Итог"),
             QStringLiteral("<span class=\"%1\">").arg(shown.good ? "outcome-good" : "outcome-bad") + shown.text +
                 QStringLiteral("</span>"),
             QStringLiteral(" id=\"outcome\" data-outcome=\"%1\"").arg(records::OutcomeName(r.outcome)));
    if (r.kind == RunKind::Test) {
        // Counted with CheckFailed rather than with the recorded flag, so the figure matches the
        // red bars and the rows of the summary.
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

// A cross: the mark of a reading that is not there or not a number, never mistaken for a dot on the scale.
QString CrossMark(double x, double y, const QString& attrs, const QString& title)
{
    // The path starts 3 px up and left of the point, so the 6 px cross is centred on x, y. attrs
    // is put in as it stands and begins with a space; the title is escaped here, so callers pass
    // plain text.
    return QStringLiteral("<path%1 d=\"M%2,%3 l6,6 m0,-6 l-6,6\" stroke=\"%4\" stroke-width=\"1.6\" fill=\"none\">"
                          "<title>%5</title></path>\n")
        .arg(attrs, Px(x - 3), Px(y - 3), QLatin1String(kFailColour), Escape(title));
}

// A notch on the frame where a value beyond the scale was stopped: it points the way the value went.
QString Notch(double x, double edgeY, bool up)
{
    // SVG y grows downwards, so a notch pointing up has its tip 5 px less than the edge and one
    // pointing down 5 px more.
    const double d = up ? -5 : 5;
    return QStringLiteral("<polygon class=\"notch\" points=\"%1,%2 %3,%2 %4,%5\" fill=\"#1a1a1a\"/>\n")
        .arg(Px(x - 4), Px(edgeY), Px(x + 4), Px(x), Px(edgeY + d));
}

QString LimitText(double v)
{
    // A sign is written for both directions, with a real minus sign rather than a hyphen: 0.016
    // gives "+0.0160".
    return (v < 0 ? QStringLiteral("−") : QStringLiteral("+")) + QString::number(std::fabs(v), 'f', 4);
}

// The checks a full test makes, by the names its record gives them (a COM port's name goes on with its kind).
QStringList FullTestChecks()
{
    // Forty-one names in all: 8 loops, 4 ports, the card, 24 analogue input checks and 4 output
    // checks. NeverRun compares them with the recorded names, so a check renamed in the run must
    // be renamed here, or it would be listed as not done although it ran.
    QStringList names;
    for (int i = 1; i <= 8; ++i)
        names << QStringLiteral("DO%1->DI").arg(i);
    // The space at the end tells NeverRun to compare by prefix, and it also ends the port number,
    // so "COM1 " does not match a name starting with "COM10".
    for (int i = 1; i <= 4; ++i)
        names << QStringLiteral("COM%1 ").arg(i);
    names << QStringLiteral("SD card");
    for (int i = 1; i <= 8; ++i)
        names << QStringLiteral("AI%1 voltage (direct)").arg(i) << QStringLiteral("AI%1 voltage (inverse)").arg(i)
              << QStringLiteral("AI%1 current").arg(i);
    for (int i = 1; i <= 2; ++i)
        names << QStringLiteral("AO%1 current 4 mA").arg(i) << QStringLiteral("AO%1 current 20 mA").arg(i);
    return names;
}

// Finished says the run reached a result, good or bad. Any outcome not named here gets the two
// extra lines in the summary and a reason in the history table.
bool Finished(const RunRecord& r)
{
    return r.outcome == RunOutcome::Passed || r.outcome == RunOutcome::Failed || r.outcome == RunOutcome::Fit ||
           r.outcome == RunOutcome::Unfit;
}

QString OutcomeReason(const RunRecord& r)
{
    // A reason stored with the run is more exact than the general text for its outcome, so it goes
    // first.
    if (!r.reason.isEmpty())
        return r.reason;
    switch (r.outcome) {
    case RunOutcome::Refused: return QStringLiteral("прогон не начат: отказ перед первой проверкой");
    case RunOutcome::Stopped: return QStringLiteral("остановлен оператором (или закрыто окно программы)");
    case RunOutcome::TimedOut:
        return QStringLiteral("нет ответа ПЛК или калибратора в отведённое время (связь потеряна)");
    case RunOutcome::Interrupted: return QStringLiteral("программа завершилась во время прогона");
    case RunOutcome::Running: return QStringLiteral("прогон ещё идёт");
    // The remaining outcomes belong to finished runs and need no explanation; the caller gets an
    // empty string.
    default: return {};
    }
}

// What never ran: the checks of a full test the record lacks, or the verification's points without readings.
QStringList NeverRun(const RunRecord& r)
{
    // Meant for runs that did not finish; Summary asks for it only then. The order is that of
    // FullTestChecks or of the protocol's blocks, not the order in which the checks ran.
    QStringList out;
    if (r.kind == RunKind::Test) {
        for (const QString& want : FullTestChecks()) {
            const bool prefix = want.endsWith(QLatin1Char(' '));
            const bool done = std::any_of(r.checks.begin(), r.checks.end(), [&](const CheckResult& c) {
                return prefix ? c.name.startsWith(want) : c.name == want;
            });
            // A port is listed without its trailing space, as "COM1", because its full name is
            // known only once the check has run. Other names go through CheckTitle to read as they
            // do on the charts.
            if (!done)
                out << (prefix ? want.trimmed() : CheckTitle(want));
        }
    } else {
        const VerificationJudgement j = JudgeVerification(r);
        // Points are summed per block to keep this to one line. A point with some of its readings
        // still counts, since complete asks for all of them.
        for (const JudgedBlock& b : j.blocks) {
            int missing = 0;
            for (const JudgedChannel& ch : b.channels)
                for (const JudgedPoint& p : ch.points)
                    missing += p.complete ? 0 : 1;
            if (missing > 0)
                out << QStringLiteral("%1: точек без показаний %2").arg(b.def->title).arg(missing);
        }
    }
    return out;
}

// One row of the summary's failures table, as plain text. Summary escapes each field when it
// writes the row.
struct Failure {
    QString what, reading, limit, deviation;
};

// Collects the items to list as failed, in record or protocol order, without a limit on their
// number. SummaryLines and Summary both call it, so the reserved height and the rows written come
// from the same list.
std::vector<Failure> Failures(const RunRecord& r)
{
    std::vector<Failure> out;
    if (r.kind == RunKind::Test) {
        for (const CheckResult& c : r.checks) {
            if (!CheckFailed(c))
                continue;
            if (WithoutLimits(c)) {
                out.push_back(
                    {CheckTitle(c.name), QStringLiteral("не пройдена"), QStringLiteral("—"), QStringLiteral("—")});
                continue;
            }
            const double share = c.LimitShare();
            // Without a finite reading there is no side and no figure to print, so the reading
            // says it is missing and the deviation becomes a dash.
            const bool noReading = !std::isfinite(c.reading);
            // The share itself has no direction. Its sign is taken from which side of the nominal
            // the reading lies: 9.7 against a nominal of 10 is shown with a minus.
            const double signedShare = c.reading < c.nominal ? -share : share;
            out.push_back(
                {CheckTitle(c.name),
                 noReading ? QStringLiteral("нет показания") : Shown(c.reading) + QLatin1Char(' ') + UnitText(c.unit),
                 Shown(c.low) + QStringLiteral("…") + Shown(c.high) + QLatin1Char(' ') + UnitText(c.unit),
                 noReading ? QStringLiteral("—")
                           : (signedShare > 0 ? QStringLiteral("+") : QStringLiteral("−")) +
                                 PercentText(std::fabs(signedShare))});
        }
    } else {
        const VerificationJudgement j = JudgeVerification(r);
        for (const JudgedBlock& b : j.blocks)
            for (const JudgedChannel& ch : b.channels)
                for (const JudgedPoint& p : ch.points) {
                    // An incomplete point is listed even when the readings it has are within the
                    // limit, because the verification cannot accept it.
                    if (!p.out && p.complete)
                        continue;
                    double worst = 0;
                    size_t at = 0;
                    bool nan = false;
                    // Finds the error furthest from zero and remembers its index. With errors
                    // 0.01, −0.03, 0.02 and 0.03 the result is 0.03 at index 3: equal sizes go to
                    // the later one, and >= also lets an error of exactly zero be taken.
                    for (size_t k = 0; k < p.errors.size(); ++k) {
                        if (!std::isfinite(p.errors[k]))
                            nan = true;
                        else if (std::fabs(p.errors[k]) >= std::fabs(worst)) {
                            worst = p.errors[k];
                            at = k;
                        }
                    }
                    const QString name =
                        (b.def->output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel);
                    // An output's error belongs to the mean of its readings, so the mean is
                    // rebuilt as set point plus error. An input has one error for each reading,
                    // and the same index finds the reading that caused it.
                    const double reading = b.def->output            ? p.setPoint + worst
                                           : at < p.readings.size() ? p.readings[at]
                                                                    : std::nan("");
                    out.push_back(
                        {QStringLiteral("%1, %2, %3 %4").arg(name, b.def->title, Shown(p.setPoint), b.def->unit),
                         !p.complete || nan ? QStringLiteral("нет показания")
                                            : Shown(reading) + QLatin1Char(' ') + b.def->unit,
                         QStringLiteral("±") + QString::number(b.def->permitted, 'f', 4) + QLatin1Char(' ') +
                             b.def->unit,
                         !p.complete || nan
                             ? QStringLiteral("—")
                             : (worst > 0 ? QStringLiteral("+") : QStringLiteral("−")) +
                                   QString::number(std::fabs(worst), 'f', 4) + QLatin1Char(' ') + b.def->unit});
                }
    }
    return out;
}

int SummaryLines(const RunRecord& r, int* failuresShown = nullptr)
{
    const int failures = int(Failures(r).size());
    // Up to ten failures take a row each; beyond that one more row gives the number left out.
    // Thirteen failures therefore take 11 rows.
    const int shown = std::min(failures, kSummaryShown) + (failures > kSummaryShown ? 1 : 0);
    if (failuresShown)
        *failuresShown = shown;
    // An unfinished run has two lines, its reason and what never ran, and the failures table has a
    // heading row over its rows. This count must match what Summary writes, because the block is
    // clipped to the height worked out from it.
    return (Finished(r) ? 0 : 2) + (failures > 0 ? 1 + shown : 0);
}

// Returns nothing when the run finished without failures, and SummaryHeight is then 0, so the
// chart moves up to its place right after the header.
QString Summary(const RunRecord& r)
{
    int shown = 0;
    const int lines = SummaryLines(r, &shown);
    if (lines == 0)
        return {};
    QString s = QStringLiteral("<div class=\"summary\" id=\"summary\" style=\"height: %1px;\">\n"
                               "<h2>Что не так</h2>\n")
                    .arg(SummaryHeight(r));
    if (!Finished(r)) {
        const QStringList never = NeverRun(r);
        s += QStringLiteral("<p class=\"line outcome-bad\" id=\"unfinished\" data-outcome=\"%1\">Прогон не завершён "
                            "(%2): %3</p>\n")
                 .arg(records::OutcomeName(r.outcome), OutcomeText(r.outcome), Escape(OutcomeReason(r)));
        // Written even when nothing was missed, because SummaryLines reserves two lines for each
        // unfinished run.
        s += QStringLiteral("<p class=\"line\" id=\"never-run\" data-count=\"%1\">%2</p>\n")
                 .arg(never.size())
                 .arg(never.isEmpty() ? QStringLiteral("Невыполненных проверок нет.")
                                      : QStringLiteral("Не выполнены (%1): ").arg(never.size()) +
                                            Escape(never.join(QStringLiteral(", "))));
    }
    const std::vector<Failure> failures = Failures(r);
    if (!failures.empty()) {
        s += QStringLiteral("<table class=\"failures\" id=\"failures\" data-count=\"%1\">\n<tr><th>%2</th>"
                            "<th>Показание</th><th>Предел</th><th>Отклонение</th></tr>\n")
                 .arg(failures.size())
                 .arg(r.kind == RunKind::Test ? QStringLiteral("Не прошли") : QStringLiteral("Вне допуска"));
        for (size_t i = 0; i < failures.size() && int(i) < kSummaryShown; ++i)
            s += QStringLiteral("<tr class=\"failure\" id=\"failure-%1\"><td>%2</td><td>%3</td><td>%4</td>"
                                "<td>%5</td></tr>\n")
                     .arg(i)
                     .arg(Escape(failures[i].what), Escape(failures[i].reading), Escape(failures[i].limit),
                          Escape(failures[i].deviation));
        // The rows left out are only counted. For 13 failures it says that 3 more can be found on
        // the chart below.
        if (int(failures.size()) > kSummaryShown)
            s += QStringLiteral("<tr><td colspan=\"4\">и ещё %1 — ниже на графике</td></tr>\n")
                     .arg(failures.size() - kSummaryShown);
        s += QStringLiteral("</table>\n");
    }
    s += QStringLiteral("</div>\n");
    return s;
}

// Every row of the check bars is an SVG of its own on the same frame.
QString BarSvgStart(int height, const QString& attrs)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\"%3>\n")
        .arg(kChartWidth)
        .arg(height)
        .arg(attrs);
}

// The last grid line within the cap, rounded down to a step of 50: a cap of 220 % gives 200.
constexpr int kBarCapPct = int(kShareCap * 100) / 50 * 50;
// With the centre at 460 and 68 px per limit, the limits stand at x = 392 and 528.
constexpr double kLimitX = kBarCentre + kPxPerLimit, kLimitLowX = kBarCentre - kPxPerLimit;
// The bars end at 2.2 × 68 = 149.6 px either side of the centre, at x = 310.4 and 609.6.
constexpr double kCapX = kBarCentre + kShareCap * kPxPerLimit, kCapLowX = kBarCentre - kShareCap * kPxPerLimit;

// The scale above the rows: the table's head, so a printed page that breaks between the rows repeats it.
QString CheckBarsScale()
{
    // Leaves the table and its tbody open. CheckBars adds the rows and closes both, so neither
    // function gives valid markup without the other.
    QString s = QStringLiteral("<table class=\"bars\">\n<thead><tr><td>\n");
    s += BarSvgStart(kAxisHeight, QStringLiteral(" id=\"checks\""));
    // The clip area is defined once, here, and each row's label refers to it by id. It ends 6 px
    // before kBarLeft, so a long name is cut instead of running into the bars.
    s += QStringLiteral("<defs><clipPath id=\"label-clip\"><rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\"/>"
                        "</clipPath></defs>\n")
             .arg(kBarLeft - 6)
             .arg(kRowHeight);
    // Grid lines stand every 50 % but only whole hundreds are labelled. At 50 % the line is at 460
    // + 34 = 494. The x formula must stay the same as in CheckRowGrid, or the head and the rows
    // would not line up.
    for (int pct = -kBarCapPct; pct <= kBarCapPct; pct += 50) {
        const double x = kBarCentre + pct / 100.0 * kPxPerLimit;
        if (pct % 100 == 0)
            s += QStringLiteral("<text x=\"%1\" y=\"13\" font-size=\"10\" text-anchor=\"middle\" "
                                "fill=\"#555555\">%2</text>\n")
                     .arg(Px(x))
                     .arg(pct == 0  ? QStringLiteral("0")
                          : pct > 0 ? QStringLiteral("+%1 %").arg(pct)
                                    : QStringLiteral("−%1 %").arg(-pct));
        s += QStringLiteral("<line x1=\"%1\" y1=\"16\" x2=\"%1\" y2=\"%2\" stroke=\"#dddddd\" stroke-width=\"1\"/>\n")
                 .arg(Px(x))
                 .arg(kAxisHeight);
    }
    s += QStringLiteral("<line id=\"limit-line-low\" x1=\"%1\" y1=\"16\" x2=\"%1\" y2=\"%3\" stroke=\"#1a1a1a\" "
                        "stroke-width=\"2\"/>\n<line id=\"limit-line\" x1=\"%2\" y1=\"16\" x2=\"%2\" y2=\"%3\" "
                        "stroke=\"#1a1a1a\" stroke-width=\"2\"/>\n</svg>\n</td></tr></thead>\n<tbody>\n")
             .arg(Px(kLimitLowX), Px(kLimitX))
             .arg(kAxisHeight);
    return s;
}

// The scale's lines under a row, and the limits over it.
QString CheckRowGrid()
{
    // Drawn before the bar, so the bar covers it. The zero line is darker because bars grow from
    // it in both directions.
    QString grid;
    for (int pct = -kBarCapPct; pct <= kBarCapPct; pct += 50)
        grid += QStringLiteral("<line x1=\"%1\" y1=\"0\" x2=\"%1\" y2=\"%2\" stroke=\"%3\" stroke-width=\"1\"/>\n")
                    .arg(Px(kBarCentre + pct / 100.0 * kPxPerLimit))
                    .arg(kRowHeight)
                    .arg(QLatin1String(pct == 0 ? "#888888" : "#dddddd"));
    return grid;
}

QString CheckRowLimits()
{
    // Drawn last in the row, so the limit stays visible across a bar that passes it.
    QString limit;
    for (double x : {kLimitLowX, kLimitX})
        limit += QStringLiteral("<line class=\"limit\" x1=\"%1\" y1=\"0\" x2=\"%1\" y2=\"%2\" "
                                "stroke=\"#1a1a1a\" stroke-width=\"2\"/>\n")
                     .arg(Px(x))
                     .arg(kRowHeight);
    return limit;
}

// The check's name and reading, left of the bars.
QString CheckRowLabel(const CheckResult& c, bool noLimits, int top)
{
    // The name is translated before it is split, so the channel is taken from the text the reader
    // sees. A dash as the channel means the name has none, and only the check's text is then
    // printed.
    const CheckLabel label = SplitCheckName(CheckTitle(c.name));
    QString s =
        QStringLiteral("<g clip-path=\"url(#label-clip)\"><text x=\"0\" y=\"%1\" font-size=\"11\">"
                       "<tspan font-weight=\"bold\">%2</tspan>%3</text>\n")
            .arg(top + 14)
            .arg(label.channel == QStringLiteral("—") ? QString() : Escape(label.channel),
                 (label.channel == QStringLiteral("—") ? QString() : QStringLiteral(" ")) + Escape(label.check));
    // Both branches close the clip group opened with the name. The two text lines have their
    // baselines at 14 and 28 px of the 34 px row.
    if (noLimits)
        s += QStringLiteral("<text x=\"0\" y=\"%1\" font-size=\"10\" fill=\"#444444\" class=\"reading\">"
                            "без числового предела</text></g>\n")
                 .arg(top + 28);
    else
        s += QStringLiteral("<text x=\"0\" y=\"%1\" font-size=\"10\" fill=\"#444444\" class=\"reading\">%2 "
                            "(пределы %3…%4 %5)</text></g>\n")
                 .arg(top + 28)
                 .arg(Escape(std::isfinite(c.reading) ? Shown(c.reading) + QLatin1Char(' ') + UnitText(c.unit)
                                                      : QStringLiteral("нет показания")),
                      Escape(Shown(c.low)), Escape(Shown(c.high)), Escape(UnitText(c.unit)));
    return s;
}

// Draws one check as a table row with its own SVG. The data attributes keep the exact figures,
// while the bar and its text may be capped or rounded. The order of drawing matters: grid, label,
// grey track, bar, marks, then the limit lines on top.
QString CheckRow(int i, const CheckResult& c)
{
    const double share = c.LimitShare();
    const bool failed = CheckFailed(c);
    // The share is NaN for such a check, so each use of it below is preceded by a test of this
    // flag.
    const bool noLimits = WithoutLimits(c);
    // Without limits a failed check is drawn full length and a passed one as a short mark.
    const bool capped = noLimits ? failed : !(share <= kShareCap);
    // A share of 0.5 gives 34 px and 1.5 gives 102 px. Above 2.2, or when it is infinite, the bar
    // stops at 149.6 px.
    const double w = capped ? kShareCap * kPxPerLimit : noLimits ? kPassMark : share * kPxPerLimit;
    // Signed: a reading below its nominal grows left of the centre line, one above it right.
    const bool negative = !noLimits && std::isfinite(c.reading) && c.reading < c.nominal;
    const int top = 0;
    // The bar starts 10 px down and is 14 px high, so its middle is at 17, half the row.
    // BarCentreY relies on this.
    const int barY = top + (kRowHeight - kBarHeight) / 2;
    QString s = QStringLiteral("<tr><td>") + BarSvgStart(kRowHeight, QStringLiteral(" class=\"check-row\""));
    s += CheckRowGrid();
    s += QStringLiteral("<g id=\"check-%1\" class=\"check %2\" data-name=\"%3\" data-nominal=\"%4\" "
                        "data-reading=\"%5\" data-deviation=\"%6\" data-low=\"%7\" data-high=\"%8\" "
                        "data-share=\"%9\" data-unit=\"%10\" data-side=\"%11\">\n")
             .arg(i)
             .arg(failed ? "failed" : "passed")
             .arg(Escape(c.name), Exact(c.nominal), Exact(c.reading), Exact(c.deviation), Exact(c.low), Exact(c.high),
                  Exact(share), Escape(c.unit))
             .arg(negative ? "below" : "above");
    s += QStringLiteral("<title>%1: %2 %3, номинал %4, пределы %5…%6</title>\n")
             .arg(Escape(CheckTitle(c.name)), Escape(Shown(c.reading)), Escape(UnitText(c.unit)),
                  Escape(Shown(c.nominal)), Escape(Shown(c.low)), Escape(Shown(c.high)));
    s += CheckRowLabel(c, noLimits, top);
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#f0f0f0\"/>\n")
             .arg(Px(kCapLowX))
             .arg(barY)
             .arg(Px(kCapX - kCapLowX))
             .arg(kBarHeight);
    // A rect cannot have a negative width, so a bar below the nominal starts at the centre minus
    // its length and runs back to it. For a share of 1.5 it covers 358 to 460.
    s += QStringLiteral("<rect class=\"bar\" x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>\n")
             .arg(Px(negative ? kBarCentre - w : kBarCentre))
             .arg(barY)
             .arg(Px(w))
             .arg(kBarHeight)
             .arg(QLatin1String(failed ? kFailColour : kPassColour));
    const bool noReading = !noLimits && !std::isfinite(c.reading);
    QString shareText = noLimits ? (failed ? QStringLiteral("не пройдена") : QStringLiteral("пройдена"))
                        : noReading ? QStringLiteral("нет показания")
                        : negative  ? QStringLiteral("−") + PercentText(share)
                                    : PercentText(share);
    if (noReading) {
        // The bar is already at full length here, because a missing reading's share is above the
        // cap. The cross takes the place of the notch, so it is not read as a very large measured
        // value.
        s += CrossMark(kCapX + 4, barY + kBarHeight / 2.0, QStringLiteral(" class=\"no-reading\""),
                       QStringLiteral("нет показания"));
    } else if (capped && !noLimits) {
        // The cap: a notch at the end says the bar was cut short.
        s += QStringLiteral("<polygon class=\"cap\" points=\"%1,%2 %3,%4 %1,%5\" fill=\"#1a1a1a\"/>\n")
                 .arg(Px(negative ? kCapLowX : kCapX))
                 .arg(barY - 3)
                 .arg(Px(negative ? kCapLowX - 8 : kCapX + 8))
                 .arg(barY + kBarHeight / 2)
                 .arg(barY + kBarHeight + 3);
    }
    // A capped bar has its text 12 px away instead of 4, to clear the 8 px notch or the cross.
    // Below the nominal the text is anchored at its end, so it grows away from the bar.
    s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"10\" class=\"share\" text-anchor=\"%3\">%4</text>\n")
             .arg(Px(negative ? kBarCentre - w - (capped ? 12 : 4) : kBarCentre + w + (capped ? 12 : 4)))
             .arg(barY + 11)
             .arg(negative ? "end" : "start", Escape(shareText));
    s += QStringLiteral("</g>\n") + CheckRowLimits() + QStringLiteral("</svg></td></tr>\n");
    return s;
}

QString CheckBars(const RunRecord& r)
{
    // One SVG per row, so that a printed page breaks between rows and never inside the chart.
    QString s = QStringLiteral("<h2>Отклонения относительно пределов</h2>\n");
    // The scale comes first because it opens the table and defines the clip area. With no padding
    // in the cells, row i starts at i × kRowHeight below the scale.
    s += CheckBarsScale();
    for (size_t i = 0; i < r.checks.size(); ++i)
        s += CheckRow(int(i), r.checks[i]);
    s += QStringLiteral("</tbody>\n</table>\n");
    if (r.checks.empty())
        s += QStringLiteral("<p>Проверок в записи нет.</p>\n");
    return s;
}

// Rows follow one fixed order: 0 to 7 are the current coefficients, 8 to 15 the voltage
// coefficients, 16 and 17 the shifts of AO1 and AO2. TableNumber and the names in AdjustmentTables
// use the same order, so all three change together.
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

// Needs a table that is present; AdjustmentTables checks that before each call. The values widen
// from float to double without loss.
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
    s += QStringLiteral("<table class=\"grid\" id=\"adjustment\">\n<thead><tr><th>Параметр</th><th>До</th>"
                        "<th>После</th><th>Изменение</th></tr></thead>\n<tbody>\n");
    // The channel number comes from the row: row 8 is AI1 voltage (8 − 7), and row 16 is AO1 (16 −
    // 15).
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
            // Compared exactly, before any rounding, so a difference too small for the printed
            // digits still marks the row as changed.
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
    s += QStringLiteral("</tbody>\n</table>\n");
    // One message only: when both tables are missing, the one from before the adjustment is named.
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
    // Reached only by a value outside the enum; the switch has no default, so the compiler can
    // point out a verdict added later.
    return {};
}

// A verification channel's chart: its frame and scale, and what it names its marks by.
struct ChannelFrame {
    // The left margin holds "+0.0160" whole at 8 px; values beyond the scale are written above and below the frame.
    static constexpr int W = 170, H = 142, left = 46, right = 164, top = 28, bottom = 100;
    // A reference, so the protocol block has to outlive the frame. ChannelChart makes the frame on
    // its stack and uses it only there.
    const ProtocolBlock& def;
    double limit;
    double ymax;
    QString name; // "AI3"
    QString ids;  // "b0-c3"
    // Zero lies at y = 64, midway between top and bottom. An error of +ymax lands on the top edge
    // at 28 and −ymax on the bottom edge at 100. ymax must not be zero.
    double Y(double e) const { return (top + bottom) / 2.0 - e / ymax * (bottom - top) / 2.0; }
    // Five points spread between 10 px margins: 56, 80.5, 105, 129.5 and 154. Dividing by 4.0
    // keeps the halves.
    static double X(int i) { return left + 10 + i * (right - left - 20) / 4.0; }
};

// The frame, the permitted band either side of zero, and the labelled limits.
QString ChannelAxes(const ChannelFrame& f)
{
    using F = ChannelFrame;
    QString s =
        QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n")
            .arg(F::left)
            .arg(F::top)
            .arg(F::right - F::left)
            .arg(F::bottom - F::top);
    // The band runs from +limit down to −limit. With a scale of twice the limit it covers y = 46
    // to 82, half of the frame's height.
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#e8f5e9\"/>\n")
             .arg(F::left)
             .arg(Px(f.Y(f.limit)))
             .arg(F::right - F::left)
             .arg(Px(f.Y(-f.limit) - f.Y(f.limit)));
    for (double e : {f.limit, -f.limit})
        s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" stroke-dasharray=\"3,2\"/>\n")
                 .arg(F::left)
                 .arg(Px(f.Y(e)))
                 .arg(F::right)
                 .arg(QLatin1String(kFailColour));
    s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#999999\"/>\n")
             .arg(F::left)
             .arg(Px(f.Y(0)))
             .arg(F::right);
    // Both limits and the zero line with the unit, right-aligned against the frame.
    const QString axisLabel = QStringLiteral("<text id=\"%1-%2\" class=\"axis-label\" x=\"%3\" y=\"%4\" "
                                             "font-size=\"8\" text-anchor=\"end\">%5</text>\n");
    s += axisLabel.arg(QStringLiteral("lim-hi"), f.ids)
             .arg(F::left - 3)
             .arg(Px(f.Y(f.limit) + 3))
             .arg(LimitText(f.limit));
    s += axisLabel.arg(QStringLiteral("lim-lo"), f.ids)
             .arg(F::left - 3)
             .arg(Px(f.Y(-f.limit) + 3))
             .arg(LimitText(-f.limit));
    s += axisLabel.arg(QStringLiteral("unit"), f.ids)
             .arg(F::left - 3)
             .arg(Px(f.Y(0) + 3))
             .arg(QStringLiteral("0 ") + f.def.unit);
    return s;
}

// A point's set value under the frame, its readings' errors (a cross for one that is not a number), and beyond
// the scale, each way, a notch with the largest error written out in full. *noReadings counts the crosses.
QString ChannelPoint(const ChannelFrame& f, int i, const JudgedPoint& p, int* noReadings)
{
    using F = ChannelFrame;
    const double x = F::X(i);
    const QString missing = QStringLiteral("%1 %2 %3: нет показания").arg(f.name, Shown(p.setPoint), f.def.unit);
    // The set value is written even when nothing was read, in red then, so the column still says
    // which point is missing.
    QString s = QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"middle\"%3>%4</text>\n")
                    .arg(Px(x))
                    .arg(F::bottom + 20)
                    .arg(p.complete ? QString() : QStringLiteral(" fill=\"%1\"").arg(QLatin1String(kFailColour)),
                         Shown(p.setPoint));
    if (!p.complete) {
        ++*noReadings;
        s += CrossMark(x, F::bottom + 29, QStringLiteral(" class=\"missing\" id=\"missing-%1-p%2\"").arg(f.ids).arg(i),
                       missing);
    }
    // The largest error beyond the scale in each direction. Zero means there was none, which is
    // unambiguous because a value off the scale cannot be zero.
    double over = 0, under = 0;
    for (size_t k = 0; k < p.errors.size(); ++k) {
        const double e = p.errors[k];
        // The readings of an input are spread by 3 px so that equal errors do not hide each other:
        // offsets −4.5, −1.5, 1.5 and 4.5 for four readings. An output has one error, of its mean,
        // and stays centred.
        const double dx = f.def.output ? 0 : (double(k) - 1.5) * 3;
        // For an input the errors and readings must run in parallel, index by index.
        const double reading = f.def.output ? p.setPoint + e : p.readings[k];
        const QString attrs = QStringLiteral(" id=\"pt-%1-p%2-r%3\" class=\"point %4\" data-set=\"%5\" "
                                             "data-reading=\"%6\" data-error=\"%7\"");
        // Checked before the comparisons below, because clamping or ordering a NaN gives no usable
        // position. The cross is put on the zero line.
        if (!std::isfinite(e)) {
            ++*noReadings;
            s += CrossMark(x + dx, f.Y(0),
                           attrs.arg(f.ids).arg(i).arg(k).arg(QStringLiteral("point-out no-reading"), Exact(p.setPoint),
                                                              Exact(reading), Exact(e)),
                           missing);
            continue;
        }
        // Uses the protocol's rounding, so the colour of a dot agrees with the verdict on an error
        // that lies just at the limit.
        const bool out = !WithinRounded(std::fabs(e), f.limit);
        const bool offScale = std::fabs(e) > f.ymax;
        if (offScale)
            (e > 0 ? over : under) = e > 0 ? std::max(over, e) : std::min(under, e);
        // The height is clamped to the scale, so a dot beyond it sits on the frame's edge. The
        // exact error stays in data-error and the title.
        s += QStringLiteral("<circle%1 cx=\"%2\" cy=\"%3\" r=\"%4\" fill=\"%5\"><title>%6</title></circle>\n")
                 .arg(attrs.arg(f.ids).arg(i).arg(k).arg(
                          QStringLiteral("%1%2").arg(out ? "point-out" : "point-in", offScale ? " off-scale" : ""),
                          Exact(p.setPoint), Exact(reading), Exact(e)),
                      Px(x + dx), Px(f.Y(std::clamp(e, -f.ymax, f.ymax))), out ? "3.5" : "2.2",
                      QLatin1String(out ? kFailColour : "#1565c0"),
                      Escape(QStringLiteral("%1 %2 %3: показание %4, погрешность %5")
                                 .arg(f.name, Shown(p.setPoint), f.def.unit, Shown(reading), Shown(e))));
    }
    // One notch and one figure per direction, even when several readings are beyond the scale.
    // With a scale of 0.096 and errors of 0.2 and 0.3 both dots are on the top edge and "0.3" is
    // written above it.
    for (double e : {over, under}) {
        if (e == 0)
            continue;
        const bool up = e > 0;
        s += Notch(x, up ? F::top : F::bottom, up);
        s += QStringLiteral("<text class=\"off-value\" id=\"off-%1-p%2-%3\" x=\"%4\" y=\"%5\" font-size=\"7\" "
                            "text-anchor=\"middle\" fill=\"%6\" data-error=\"%7\">%8</text>\n")
                 .arg(f.ids)
                 .arg(i)
                 .arg(up ? "up" : "down", Px(x), Px(up ? F::top - 7 : F::bottom + 11), QLatin1String(kFailColour),
                      Exact(e), QString::number(e, 'g', 3).replace(QLatin1Char('-'), QStringLiteral("−")));
    }
    return s;
}

QString ChannelChart(int blockIndex, const JudgedBlock& b, const JudgedChannel& ch)
{
    using F = ChannelFrame;
    const ProtocolBlock& def = *b.def;
    const double limit = def.permitted;
    // The scale is at least twice and at most six times the permitted error, with 15 % to spare
    // above the largest. For a limit of 0.016 and a largest error of 0.05 it is 0.0575; for 0.2 it
    // stops at 0.096, and the dots beyond are marked by notches.
    double ymax = 2 * limit;
    if (std::isfinite(ch.largest))
        ymax = std::max(ymax, std::min(ch.largest * 1.15, 6 * limit));
    else
        ymax = 6 * limit;
    // The id part joins block and channel number because the same channel can occur in several
    // blocks and ids must be unique on a page.
    const F f{def, limit, ymax, (def.output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel),
              QStringLiteral("b%1-c%2").arg(blockIndex).arg(ch.channel)};
    // A channel without a verdict is coloured red as well: not being judged is not a pass.
    const bool bad = ch.verdict != Verdict::Fit;
    QString s = QStringLiteral("<div class=\"vchart\"><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                               "height=\"%2\" viewBox=\"0 0 %1 %2\" id=\"chart-%3\" class=\"channel %4\" "
                               "data-verdict=\"%5\" data-largest=\"%6\" data-permitted=\"%7\" data-scale=\"%8\">\n")
                    .arg(F::W)
                    .arg(F::H)
                    .arg(f.ids,
                         ch.verdict == Verdict::Fit     ? QStringLiteral("fit")
                         : ch.verdict == Verdict::Unfit ? QStringLiteral("unfit")
                                                        : QStringLiteral("incomplete"),
                         VerdictText(ch.verdict), Exact(ch.largest), Exact(limit), Exact(ymax));
    s += QStringLiteral("<text x=\"2\" y=\"13\" font-size=\"11\"><tspan font-weight=\"bold\">%1</tspan> "
                        "<tspan fill=\"%2\">%3</tspan></text>\n")
             .arg(f.name, QLatin1String(bad ? kFailColour : kPassColour), VerdictText(ch.verdict));
    s += ChannelAxes(f);
    // Adds up over the points: one for an incomplete point and one for each reading that is not a
    // number. The caption at the bottom appears only when the sum is above zero.
    int noReadings = 0;
    // Each channel has to carry five points, whether or not they have readings; the certificate
    // table relies on the same number.
    for (int i = 0; i < 5; ++i)
        s += ChannelPoint(f, i, ch.points[size_t(i)], &noReadings);
    if (noReadings > 0) {
        s += CrossMark(F::left + 3, F::H - 6, QString(), QStringLiteral("нет показания"));
        s += QStringLiteral("<text class=\"no-reading-label\" id=\"no-reading-%1\" x=\"%2\" y=\"%3\" font-size=\"8\" "
                            "fill=\"%4\">нет показания (%5)</text>\n")
                 .arg(f.ids)
                 .arg(F::left + 9)
                 .arg(F::H - 3)
                 .arg(QLatin1String(kFailColour))
                 .arg(noReadings);
    }
    s += QStringLiteral("</svg></div>\n");
    return s;
}

// A number as the protocol prints it: four decimals.
QString Protocol4(double v)
{
    if (std::isnan(v))
        return QStringLiteral("не число");
    // An infinity is printed like NaN, since neither can stand in a protocol as a measured figure.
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
    // An output's mean takes the width of four reading columns, so both kinds of table have the
    // same columns after it.
    if (def.output)
        s += QStringLiteral("<th colspan=\"4\">Среднее значение выходного сигнала, %1</th>").arg(unit);
    else
        s += QStringLiteral("<th>Y1, %1</th><th>Y2, %1</th><th>Y3, %1</th><th>Y4, %1</th>").arg(unit);
    s += QStringLiteral("<th>Погрешность, %1</th><th>Допуск, %1</th><th>Вывод</th></tr>\n").arg(unit);
    for (const JudgedChannel& ch : b.channels) {
        const QString name = (def.output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel);
        for (int i = 0; i < 5; ++i) {
            const JudgedPoint& p = ch.points[size_t(i)];
            // The completeness is looked at first: a point lacking readings gets no verdict even
            // if those it has are out of the limit.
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
            // The channel's name spans its five rows, so it is written with the first one only;
            // the span must equal the number of rows in this loop.
            if (i == 0)
                s += QStringLiteral("<td class=\"name\" rowspan=\"5\">%1</td>").arg(name);
            s += QStringLiteral("<td>%1</td><td>%2</td>").arg(i + 1).arg(QString::number(p.setPoint, 'f', 2));
            if (def.output) {
                // The mean is rebuilt from the error: a set point of 5 with an error of 0.0123
                // prints as 5.0123.
                const QString mean = p.errors.empty() ? QStringLiteral("—") : Protocol4(p.setPoint + p.errors[0]);
                s += QStringLiteral("<td colspan=\"4\">%1</td>").arg(mean);
            } else {
                // Readings that were not taken are filled with dashes, so the cells after them
                // stay in their columns.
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
    // A run made without the station's profile has no protocol, and the page then goes straight to
    // the charts.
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
        // The stored ISO date is turned round for reading: 2026-12-21 becomes 21.12.2026. A text
        // that is not a date gives an empty string.
        const QDate until = QDate::fromString(in.value("valid_until").toString(), Qt::ISODate);
        // Each instrument is escaped on its own, because the list is joined with a line break tag
        // that must stay markup. The conditions below are joined with plain text and so are
        // escaped as a whole.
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
    // The first column is the key in the JSON for both the measured value and its limits. A
    // condition that was not measured shows a dash but still shows its limits.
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
    // The order on the page is protocol, charts, conclusion, tables by point, then the points that
    // fit no block.
    QString s = ProtocolHeader(r) + QStringLiteral("<h2>Погрешности относительно допускаемых</h2>\n");
    for (size_t bi = 0; bi < j.blocks.size(); ++bi) {
        const JudgedBlock& b = j.blocks[bi];
        // The index in block-N is the same one used in the chart and certificate ids, so a chart
        // can be matched with its table.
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
    // Marker %7 stands early in the text but is filled last, since arg() goes by number. data-fit
    // is true only for a concluded run; data-concluded tells an unfit result from one that was not
    // reached.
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
    // Points the judgement could not match to the protocol are listed with their readings but have
    // no part in the verdicts. Their texts come straight from the record and are escaped here.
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
    // Splits a name into letters and a number. With the same letters the numbers decide, so AI2
    // comes before AI10, which plain text order would reverse. Otherwise text order applies and
    // puts AI before AO.
    static const QRegularExpression re(QStringLiteral("^([^0-9]*)([0-9]+)$"));
    const auto ma = re.match(a), mb = re.match(b);
    if (ma.hasMatch() && mb.hasMatch() && ma.captured(1) == mb.captured(1))
        return ma.captured(2).toInt() < mb.captured(2).toInt();
    return a < b;
}

} // namespace

// Makes text fit for element content and for attributes in either kind of quotes. "a<b" becomes
// "a&lt;b". Line breaks and tabs are kept, which the log needs.
QString Escape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        // A whole surrogate pair is one valid character and is copied as such. A lone half falls
        // through to the check below and is replaced.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
            continue;
        }
        // continue inside the switch goes on with the next character of the loop, so an escaped
        // one is not added a second time below.
        switch (u) {
        case '&': out += QStringLiteral("&amp;"); continue;
        case '<': out += QStringLiteral("&lt;"); continue;
        case '>': out += QStringLiteral("&gt;"); continue;
        case '"': out += QStringLiteral("&quot;"); continue;
        case '\'': out += QStringLiteral("&#39;"); continue;
        default: break;
        }
        // The characters XML 1.0 allows in this range. Others, such as control codes from a log,
        // become the replacement character, since even one of them would make the page unreadable
        // to an XML parser.
        const bool xmlChar =
            u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u < 0xD800) || (u >= 0xE000 && u <= 0xFFFD);
        out += xmlChar ? c : QChar(0xFFFD);
    }
    return out;
}

QString CheckTitle(const QString& name)
{
    // The record keeps the stable English key; the page speaks as the log does.
    struct Word {
        const char* en;
        const char* ru;
    };
    // Replaced in this order wherever they occur: "AO1 current 4 mA" becomes "AO1 ток 4 мА". Names
    // that match nothing stay as they are.
    static const Word words[] = {
        {" voltage (direct)", " напряжение (прямое)"},
        {" voltage (inverse)", " напряжение (обратное)"},
        {" current ", " ток "},
        {" mA", " мА"},
    };
    // "AI3 current" ends with the word, so the table's " current " with spaces on both sides would
    // miss it.
    static const QRegularExpression current(QStringLiteral("^(AI\\d+) current$"));
    static const QRegularExpression loop(QStringLiteral("^(DO\\d+)->DI$"));
    if (name == QLatin1String("SD card"))
        return QStringLiteral("SD-карта");
    if (const auto m = current.match(name); m.hasMatch())
        return m.captured(1) + QStringLiteral(" ток");
    if (const auto m = loop.match(name); m.hasMatch())
        return m.captured(1) + QStringLiteral(" → DI");
    QString out = name;
    out.replace(QStringLiteral("->"), QStringLiteral(" → "));
    for (const Word& w : words)
        out.replace(QString::fromUtf8(w.en), QString::fromUtf8(w.ru));
    return out;
}

// Works on recorded names and on translated ones. A dash as the channel means that none was found,
// and Pair leaves such entries out of its table.
CheckLabel SplitCheckName(const QString& name)
{
    // The first word when it reads as a channel or a line: "AI3", "AO1", "DO->DI", "COM2".
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Z][A-Z0-9>\\-]{0,9})(?:\\s+(.*))?$"));
    const auto m = re.match(name);
    // "AI3 current" gives "AI3" and "current". A name of a single word also matches the pattern
    // but has no second part, so it goes on to the loop pattern.
    if (m.hasMatch() && !m.captured(2).trimmed().isEmpty())
        return {m.captured(1), m.captured(2).trimmed()};
    // A loop check is one word, "DO5->DI": its channel is the output.
    static const QRegularExpression loop(QStringLiteral("^\\s*([A-Z]+[0-9]+)(->.+)$"));
    // "DO5->DI" gives "DO5" and "->DI".
    if (const auto l = loop.match(name.trimmed()); l.hasMatch())
        return {l.captured(1), l.captured(2)};
    return {QStringLiteral("—"), name.trimmed()};
}

// A channel's largest error over a block as a share of the block's permitted error. Judged at four decimals
// as the protocol does: an error that prints as the limit is on it, not over.
double BlockShare(const records::JudgedChannel& ch, const records::ProtocolBlock& block)
{
    const double share =
        std::isfinite(ch.largest) ? ch.largest / block.permitted : std::numeric_limits<double>::infinity();
    // With a limit of 0.016 an error of 0.01604 is a share of 1.0025, but it prints as 0.0160 and
    // is held at 1.0. Without this the trend would colour it red while the verdict says fit.
    return WithinRounded(ch.largest, block.permitted) ? std::min(share, 1.0) : share;
}

// One figure per channel: the worst share over its checks, or over its blocks in a verification.
// The trends and the history table's worst deviation both come from here, so they agree.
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
                // A channel of which nothing was read is left out. Its share would otherwise look
                // like a failed measurement in runs that never came to it.
                bool any = false;
                for (const JudgedPoint& p : ch.points)
                    any = any || !p.errors.empty();
                if (!any)
                    continue;
                keep((b.def->output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel),
                     BlockShare(ch, *b.def));
            }
    }
    std::vector<std::pair<QString, double>> out;
    for (auto it = worst.begin(); it != worst.end(); ++it)
        out.emplace_back(it.key(), it.value());
    // The map orders its keys as text; this puts the channels in counting order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return ChannelLess(a.first, b.first); });
    return out;
}

// For other pages in the same style. The title is escaped and the footer made fit for CSS, but the
// body is taken as finished HTML.
QString WrapPage(const QString& title, const QString& footer, const QString& body)
{
    return PageStart(title, footer) + body + PageEnd();
}

int SummaryHeight(const RunRecord& record)
{
    const int lines = SummaryLines(record);
    // A heading, the lines and 6 px of space. A finished run with 13 failures has 12 lines: 30 +
    // 216 + 6 = 252 px. The page uses this for the block's height and BarCentreY takes it as
    // summary, which puts the first bar at y = 585.
    return lines == 0 ? 0 : kHeadingHeight + lines * kSummaryLine + 6;
}

namespace {

// Common to both forms of the log. logHtml is inserted as it stands, so the caller must have
// escaped the log's text. Nothing may be put between header, summary and the check bars without
// changing the computed bar positions.
QString RunPage(const RunRecord& record, const QString& logHtml)
{
    QString title = record.kind == RunKind::Verification ? QStringLiteral("Поверка") : QStringLiteral("Тест");
    if (record.plc.factoryNumber)
        title += QStringLiteral(" ПЛК № %1").arg(*record.plc.factoryNumber);
    const QString plc = record.plc.factoryNumber ? QStringLiteral("ПЛК № %1").arg(*record.plc.factoryNumber)
                                                 : QStringLiteral("ПЛК № не прочитан");
    QString s =
        PageStart(title, plc + QStringLiteral(" · ") + KindText(record) + QStringLiteral(" · запись ") + record.id);
    s += Header(record);
    s += Summary(record);
    if (record.kind == RunKind::Test) {
        s += CheckBars(record);
        // The tables are shown if adjustment was asked for, even when neither was read, because
        // the section then says what is missing.
        if (record.options.autoAdjust || record.tableBefore || record.tableAfter)
            s += AdjustmentTables(record);
    } else {
        s += VerificationSection(record);
    }
    s += QStringLiteral("<h2>Журнал</h2>\n<pre class=\"log\" id=\"log\">") + logHtml + QStringLiteral("</pre>\n");
    s += PageEnd();
    return s;
}

} // namespace

QString RenderRunReport(const RunRecord& record, const QString& logText)
{
    return RunPage(record, Escape(logText));
}

QString RenderRunReportWithLog(const RunRecord& record, const std::vector<LogLine>& log)
{
    QString html;
    // Spans are joined by line breaks inside the pre element, with none after the last. Copying
    // the block therefore gives the log's text again.
    for (size_t i = 0; i < log.size(); ++i) {
        // The colour exactly as the window drew it, on the line and in data-colour for whoever checks the page.
        const QString colour = QStringLiteral("#%1").arg(log[i].rgb & 0xffffffu, 6, 16, QLatin1Char('0'));
        // The log's text is appended after arg() has run, so a percent sign followed by a digit in
        // a line is not taken for a marker.
        html += QStringLiteral("<span class=\"log-line\" id=\"log-%1\" data-colour=\"%2\" style=\"color: %2;\">")
                    .arg(i)
                    .arg(colour) +
                Escape(log[i].text) + QStringLiteral("</span>");
        // Lines apart as in the plain log: the block's text is the log's text.
        if (i + 1 < log.size())
            html += u'\n';
    }
    return RunPage(record, html);
}

namespace {

// Takes the runs newest first. What is known of the PLC comes from the newest run, so a replaced
// firmware shows its current version, and the last element gives the first run.
QString HistoryHeader(const std::vector<const RunRecord*>& newest, quint32 factoryNumber)
{
    QString s =
        QStringLiteral("<div class=\"head\" id=\"header\">\n<h1>История ПЛК № %1</h1>\n<table class=\"ident\">\n")
            .arg(factoryNumber);
    s += Row(QStringLiteral("Заводской номер"), QString::number(factoryNumber),
             QStringLiteral(" id=\"factory-number\""));
    s += Row(QStringLiteral("Прогонов"), QString::number(newest.size()),
             QStringLiteral(" id=\"run-count\" data-runs=\"%1\"").arg(newest.size()));
    if (!newest.empty()) {
        const RunRecord& last = *newest.front();
        s += Row(QStringLiteral("Модель ЦП"), OrDash(last.plc.cpuModel));
        s += Row(QStringLiteral("MAC"), OrDash(last.plc.mac));
        s += Row(QStringLiteral("Прошивка"), OrDash(last.plc.firmware));
        s += Row(QStringLiteral("Первый прогон"), TimeText(newest.back()->started));
        s += Row(QStringLiteral("Последний прогон"), TimeText(last.started));
    }
    s += QStringLiteral("</table>\n</div>\n");
    return s;
}

QString RunRow(size_t k, const RunRecord& r)
{
    // Stays empty when the run measured nothing with limits; the cell is then a dash, which
    // differs from a deviation of 0.
    std::optional<double> worst;
    for (const auto& [channel, share] : ChannelShares(r))
        if (!worst || !(*worst >= share))
            worst = share;
    // A missing reading is the worst there is, but it has no deviation to print.
    const bool missing =
        worst && std::isinf(*worst) &&
        (std::any_of(r.checks.begin(), r.checks.end(),
                     [](const CheckResult& c) { return !WithoutLimits(c) && !std::isfinite(c.reading); }) ||
         std::any_of(r.points.begin(), r.points.end(), [](const records::VerificationPoint& p) {
             return p.readings.empty() ||
                    std::any_of(p.readings.begin(), p.readings.end(), [](double v) { return !std::isfinite(v); });
         }));
    const QString worstText = !worst    ? QStringLiteral("—")
                              : missing ? QStringLiteral("нет показания")
                                        : Escape(PercentText(*worst));
    const int failed = int(std::count_if(r.checks.begin(), r.checks.end(), CheckFailed));
    // A verification's failed items are its unfit points.
    const int failedItems = r.kind == RunKind::Verification ? r.UnfitPoints() : failed;
    const ShownOutcome shown = OutcomeShown(r);
    // The outcome coloured as on the run's own page; a run that did not finish says why.
    QString outcome = QStringLiteral("<span class=\"%1\">%2</span>")
                          .arg(shown.good ? QStringLiteral("outcome-good") : QStringLiteral("outcome-bad"), shown.text);
    if (!Finished(r))
        outcome +=
            QStringLiteral("<br/><span class=\"reason\">") + Escape(OutcomeReason(r)) + QStringLiteral("</span>");
    // data-worst keeps the exact share, or is empty when there is none. The record's id is shown
    // by its first 8 characters, with the whole in data-id.
    return QStringLiteral("<tr id=\"run-%1\" data-id=\"%2\" data-started=\"%3\" data-worst=\"%4\"><td "
                          "class=\"name\">%5</td><td class=\"name\">%6</td><td class=\"name outcome\" "
                          "data-outcome=\"%11\">%7</td><td class=\"failed\">%8</td>"
                          "<td>%9</td><td class=\"name\">%10</td></tr>\n")
        .arg(k)
        .arg(Escape(r.id), Escape(records::IsoTime(r.started)), worst ? Exact(*worst) : QString(), TimeText(r.started),
             Escape(KindText(r)), outcome, QString::number(failedItems), worstText, Escape(r.id.left(8)))
        .arg(records::OutcomeName(r.outcome));
}

QString RunsTable(const std::vector<const RunRecord*>& newest)
{
    QString s =
        QStringLiteral("<h2>Прогоны, новые сверху</h2>\n<table class=\"grid\" id=\"runs\">\n<thead><tr><th>Время</th>"
                       "<th>Вид</th><th>Итог</th><th>Не прошли</th><th>Худшее отклонение</th><th>Запись</th></tr>"
                       "</thead>\n<tbody>\n");
    for (size_t k = 0; k < newest.size(); ++k)
        s += RunRow(k, *newest[k]);
    s += QStringLiteral("</tbody>\n</table>\n");
    return s;
}

// One trend's frame, in the SVG's own pixels.
struct TrendFrame {
    static constexpr int W = 340, H = 150, left = 40, right = 330, top = 30, bottom = 120;
    // Set to the number of runs of the kind, not to those the channel was measured in, so one run
    // stands at the same x in each chart.
    int columns = 1;
    double X(int k) const
    {
        // A single run is centred at 185, which also avoids a division by zero. Four runs stand at
        // 50, 140, 230 and 320.
        return columns == 1 ? (left + right) / 2.0 : left + 10 + k * double(right - left - 20) / (columns - 1);
    }
    static double Y(double share)
    {
        // A share that is not finite takes the cap's place. A share of 1.0 lies at y = 79.1 and
        // anything from 2.2 up on the top edge at 30.
        const double v = std::isfinite(share) ? std::clamp(share, 0.0, kShareCap) : kShareCap;
        return bottom - v / kShareCap * (bottom - top);
    }
};

// The frame, its dates, its scale and the limit line.
QString TrendAxes(const TrendFrame& f, const std::vector<const RunRecord*>& oldest, const QString& channel)
{
    using F = TrendFrame;
    QString s;
    // Dated columns: every run when they are few, else five spread over the span.
    const int n = int(oldest.size());
    // With 20 runs the dates are at columns 0, 5, 10, 15 and 19, so the first and last run are
    // dated and the labels do not overlap. Up to six runs fit with a date each.
    QList<int> dated;
    if (n <= 6)
        for (int k = 0; k < n; ++k)
            dated << k;
    else
        dated = {0, n / 4, n / 2, 3 * n / 4, n - 1};
    for (int k : dated)
        s += QStringLiteral("<text class=\"date-label\" x=\"%1\" y=\"%2\" font-size=\"7\" "
                            "text-anchor=\"middle\" fill=\"#555555\" data-run=\"%3\">%4</text>\n")
                 .arg(Px(f.X(k)))
                 .arg(F::bottom + 10)
                 .arg(Escape(oldest[size_t(k)]->id), oldest[size_t(k)]->started.toString(QStringLiteral("dd.MM.yy")));
    s +=
        QStringLiteral("<text x=\"2\" y=\"13\" font-size=\"11\" font-weight=\"bold\">%1</text>\n").arg(Escape(channel));
    s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#fafafa\" stroke=\"#bbbbbb\"/>\n")
             .arg(F::left)
             .arg(F::top)
             .arg(F::right - F::left)
             .arg(F::bottom - F::top);
    // These are heights on the capped scale, which ends at 220 %, so 200 % is the last round
    // figure that fits.
    for (int pct : {0, 100, 200}) {
        const double y = F::Y(pct / 100.0);
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" font-size=\"8\" text-anchor=\"end\">%3 %</text>\n")
                 .arg(F::left - 3)
                 .arg(Px(y + 3))
                 .arg(pct);
    }
    s += QStringLiteral("<line class=\"limit\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\" "
                        "stroke-width=\"1.5\"/>\n")
             .arg(F::left)
             .arg(Px(F::Y(1.0)))
             .arg(F::right)
             .arg(QLatin1String(kFailColour));
    return s;
}

// The line joins the runs that have a share; a run without a reading breaks it.
QString TrendLine(const TrendFrame& f, const std::vector<std::pair<int, double>>& pts)
{
    QStringList line;
    QString lines;
    // Ends the current piece of line. A single point makes no line and is left to its dot, but it
    // is still cleared so that it does not join the next piece.
    const auto flush = [&] {
        if (line.size() > 1)
            lines += QStringLiteral("<polyline points=\"%1\" fill=\"none\" stroke=\"#1565c0\" "
                                    "stroke-width=\"1.5\"/>\n")
                         .arg(line.join(QLatin1Char(' ')));
        line.clear();
    };
    // Shares of 0.4, 0.5, infinity and 0.7 give one line through the first two; the last has only
    // its dot. A run with no entry for the channel causes no break, since it is not in pts.
    for (const auto& [k, share] : pts) {
        if (std::isfinite(share))
            line << Px(f.X(k)) + QLatin1Char(',') + Px(TrendFrame::Y(share));
        else
            flush();
    }
    // The last piece has no missing reading after it to end it.
    flush();
    return lines;
}

// A mark per run: a dot, on the frame with a notch and its value beyond the scale, a cross without a reading.
QString TrendPoints(const TrendFrame& f, const std::vector<std::pair<int, double>>& pts,
                    const std::vector<const RunRecord*>& oldest)
{
    using F = TrendFrame;
    QString s;
    int noReadings = 0;
    for (const auto& [k, share] : pts) {
        // Written as a negation so that an infinite share counts as over the limit as well.
        const bool over = !(share <= 1.0);
        const RunRecord& r = *oldest[size_t(k)];
        const QString attrs = QStringLiteral(" class=\"trend-point %1\" data-run=\"%2\" data-share=\"%3\"");
        if (!std::isfinite(share)) {
            ++noReadings;
            // Placed 5 px above the frame, apart from the dots that lie on its top edge.
            s +=
                CrossMark(f.X(k), F::top - 5, attrs.arg(QStringLiteral("over no-reading"), Escape(r.id), Exact(share)),
                          TimeText(r.started) + QStringLiteral(", ") + KindText(r) + QStringLiteral(": нет показания"));
            continue;
        }
        // From here on the dot's height is capped, so the notch and the written figure are what
        // tells 230 % from 900 %.
        const bool offScale = share > kShareCap;
        s += QStringLiteral("<circle%1 cx=\"%2\" cy=\"%3\" r=\"3\" fill=\"%4\"><title>%5</title></circle>\n")
                 .arg(attrs.arg(QStringLiteral("%1%2").arg(over ? "over" : "within", offScale ? " off-scale" : ""),
                                Escape(r.id), Exact(share)),
                      Px(f.X(k)), Px(F::Y(share)), QLatin1String(over ? kFailColour : "#1565c0"),
                      Escape(TimeText(r.started) + QStringLiteral(", ") + KindText(r) + QStringLiteral(": ") +
                             PercentText(share)));
        if (offScale) {
            s += Notch(f.X(k), F::top, true);
            s += QStringLiteral("<text class=\"off-value\" x=\"%1\" y=\"%2\" font-size=\"7\" "
                                "text-anchor=\"middle\" fill=\"%3\" data-share=\"%4\">%5</text>\n")
                     .arg(Px(f.X(k)), Px(F::top - 7), QLatin1String(kFailColour), Exact(share),
                          Escape(PercentText(share)));
        }
    }
    if (noReadings > 0) {
        s += CrossMark(F::left + 3, F::H - 5, QString(), QStringLiteral("нет показания"));
        s += QStringLiteral("<text class=\"no-reading-label\" x=\"%1\" y=\"%2\" font-size=\"8\" "
                            "fill=\"%3\">нет показания (%4)</text>\n")
                 .arg(F::left + 9)
                 .arg(F::H - 2)
                 .arg(QLatin1String(kFailColour))
                 .arg(noReadings);
    }
    return s;
}

QString TrendChart(int index, RunKind kind, const QString& channel, const std::vector<std::pair<int, double>>& pts,
                   const std::vector<const RunRecord*>& oldest)
{
    TrendFrame f;
    // At least one column, which keeps the division in X away from an empty range.
    f.columns = std::max<int>(1, int(oldest.size()));
    QString s = QStringLiteral("<div class=\"trend\" style=\"width: %1px;\"><svg xmlns=\"http://www.w3.org/2000/svg\" "
                               "width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" id=\"%3\" data-channel=\"%4\" "
                               "data-kind=\"%5\">\n")
                    .arg(TrendFrame::W)
                    .arg(TrendFrame::H)
                    .arg(QStringLiteral("trend-%1").arg(index), Escape(channel), records::KindName(kind));
    s += TrendAxes(f, oldest, channel);
    s += TrendLine(f, pts);
    s += TrendPoints(f, pts, oldest);
    s += QStringLiteral("</svg></div>\n");
    return s;
}

// One set of trends per kind: a test's deviation against its limits and a verification's error against the
// permitted error are different measures. Each runs oldest to newest, left to right, over the last runs of its
// kind, one column per run for every channel alike; the table keeps them all. Empty when the kind has no shares.
QString KindTrends(RunKind kind, const std::vector<const RunRecord*>& newest, int lastRuns, int* index)
{
    // Charts run left to right in time, so the list is turned round while the runs of this kind
    // are picked out.
    std::vector<const RunRecord*> oldest;
    for (auto it = newest.rbegin(); it != newest.rend(); ++it)
        if ((*it)->kind == kind)
            oldest.push_back(*it);
    const int all = int(oldest.size());
    // Drops the oldest: with 73 runs and a limit of 50 the first 23 go, and the heading says 50 of
    // 73. It needs lastRuns to be zero or more.
    if (all > lastRuns)
        oldest.erase(oldest.begin(), oldest.begin() + (all - lastRuns));
    // For each channel, pairs of column and share in rising column order. The column is the run's
    // place among those of its kind, so gaps remain visible.
    QMap<QString, std::vector<std::pair<int, double>>> trends;
    for (size_t k = 0; k < oldest.size(); ++k)
        for (const auto& [channel, share] : ChannelShares(*oldest[k]))
            trends[channel].emplace_back(int(k), share);
    if (trends.isEmpty())
        return {};
    QStringList channels = trends.keys();
    std::sort(channels.begin(), channels.end(), ChannelLess);
    QString s =
        QStringLiteral("<h2 id=\"trends-%1\" data-runs=\"%2\" data-all=\"%3\">%4</h2>\n<div class=\"charts\">\n")
            .arg(records::KindName(kind))
            .arg(oldest.size())
            .arg(all)
            .arg((kind == RunKind::Test ? QStringLiteral("Тесты: худшее отклонение канала, доля предела")
                                        : QStringLiteral("Поверки: наибольшая погрешность канала, доля допускаемой")) +
                 (all > int(oldest.size()) ? QStringLiteral(" (последние %1 из %2)").arg(oldest.size()).arg(all)
                                           : QString()));
    // The index runs on through both kinds, which keeps the ids trend-0, trend-1 and so on unique
    // within the page.
    for (const QString& channel : channels)
        s += TrendChart((*index)++, kind, channel, trends[channel], oldest);
    s += QStringLiteral("</div>\n");
    return s;
}

// An adjusting test's readings are taken before it writes the new table: they are the PLC as found. The
// verification that followed it is the PLC as left: the first one of the same PLC that started after the test
// and took readings, before another test of it ran a check (that test may have changed the table again; one
// refused before its first check touched nothing).
const RunRecord* AsLeft(const std::vector<const RunRecord*>& oldest, size_t test)
{
    for (size_t k = test + 1; k < oldest.size(); ++k) {
        // Tested before the points: for the order test, test, verification the first test gets
        // nothing and the second gets the verification.
        if (oldest[k]->kind == RunKind::Test && !oldest[k]->checks.empty())
            return nullptr;
        // A verification stopped before its first reading is passed over, and the search goes on
        // to the next one.
        if (!oldest[k]->points.empty())
            return oldest[k];
    }
    return nullptr;
}

// A channel's worst check as found: its name, reading - nominal, limits and signed share of the limit.
struct FoundWorst {
    QString check, deviation, limits;
    // NaN until a check is stored; the entries AsFoundByChannel returns have a share assigned.
    double share = std::numeric_limits<double>::quiet_NaN(); // signed: below the nominal is negative
};
std::map<QString, FoundWorst> AsFoundByChannel(const RunRecord& test)
{
    std::map<QString, FoundWorst> out;
    for (const CheckResult& c : test.checks) {
        if (WithoutLimits(c))
            continue;
        const QString channel = SplitCheckName(c.name).channel;
        const double share = c.LimitShare();
        auto it = out.find(channel);
        // The stored share is signed, so its size is compared. If AI3 has −0.9 from one check, a
        // later 0.6 does not replace it, and an equal size keeps the earlier check.
        if (it != out.end() && std::fabs(it->second.share) >= share) // a missing reading (infinity) stays the worst
            continue;
        // Asked of a finite reading only, so a missing one keeps a positive infinite share.
        const bool below = std::isfinite(c.reading) && c.reading < c.nominal;
        const double off = c.reading - c.nominal;
        out[channel] = {CheckTitle(c.name),
                        std::isfinite(c.reading) ? (off > 0   ? QStringLiteral("+")
                                                    : off < 0 ? QStringLiteral("−")
                                                              : QString()) +
                                                       Shown(std::fabs(off)) + QLatin1Char(' ') + UnitText(c.unit)
                                                 : QStringLiteral("нет показания"),
                        Shown(c.low) + QStringLiteral("…") + Shown(c.high) + QLatin1Char(' ') + UnitText(c.unit),
                        below ? -share : share};
    }
    return out;
}

// A channel as left: its worst block (largest error against that block's permitted error) and its verdict
// over all blocks.
struct LeftWorst {
    QString block, error, permitted;
    double share = 0;
    Verdict verdict = Verdict::Fit;
};
std::map<QString, LeftWorst> AsLeftByChannel(const RunRecord& verification)
{
    std::map<QString, LeftWorst> out;
    const VerificationJudgement j = JudgeVerification(verification);
    for (const JudgedBlock& b : j.blocks)
        for (const JudgedChannel& ch : b.channels) {
            const QString name = (b.def->output ? QStringLiteral("AO%1") : QStringLiteral("AI%1")).arg(ch.channel);
            const bool any =
                std::any_of(ch.points.begin(), ch.points.end(), [](const JudgedPoint& p) { return !p.errors.empty(); });
            // Has to be asked before the next line, because operator[] creates the entry. Asked
            // afterwards, each channel would seem known and keep the default verdict Fit.
            const bool known = out.count(name) > 0;
            LeftWorst& w = out[name];
            // A channel is fit when each of its blocks is; one block without all readings leaves it undecided.
            if (!known)
                w.verdict = ch.verdict;
            else if (w.verdict != Verdict::Unfit && ch.verdict != Verdict::Fit)
                w.verdict = ch.verdict;
            if (!any)
                continue;
            const double share = BlockShare(ch, *b.def);
            // The first block with readings is taken even at a share of 0, as the block's name is
            // still empty. After that only a larger share replaces it.
            if (!w.block.isEmpty() && !(share > w.share))
                continue;
            w.block = b.def->title;
            w.error = std::isfinite(ch.largest) ? QString::number(ch.largest, 'f', 4) + QLatin1Char(' ') + b.def->unit
                                                : QStringLiteral("нет показания");
            w.permitted =
                QStringLiteral("±") + QString::number(b.def->permitted, 'f', 4) + QLatin1Char(' ') + b.def->unit;
            w.share = share;
        }
    return out;
}

// A share above the limit, or an infinite one, is marked as over. The sign is printed for a test,
// where the side is known; a verification's largest error has none.
QString ShareCell(double share, bool signedShare)
{
    const bool over = !(std::fabs(share) <= 1.0);
    const QString text = std::isnan(share)          ? QStringLiteral("—")
                         : signedShare && share < 0 ? QStringLiteral("−") + PercentText(-share)
                                                    : PercentText(share);
    return QStringLiteral("<td class=\"%1\">%2</td>")
        .arg(over ? QStringLiteral("share over") : QStringLiteral("share"), Escape(text));
}

// Either pointer may be null, but not both, since the channel comes from one of the two maps.
// Missing parts are replaced by one cell spanning 4 or 5 columns, the numbers given in the table's
// head.
QString PairRow(int pair, const QString& channel, const FoundWorst* found, const LeftWorst* left)
{
    QString s =
        QStringLiteral("<tr id=\"pair-%1-%2\" data-found-share=\"%3\" data-left-share=\"%4\" "
                       "data-left-verdict=\"%5\"><td class=\"name\">%2</td>")
            .arg(pair)
            .arg(Escape(channel), found ? Exact(found->share) : QString(), left ? Exact(left->share) : QString(),
                 !left                             ? QString()
                 : left->verdict == Verdict::Fit   ? QStringLiteral("fit")
                 : left->verdict == Verdict::Unfit ? QStringLiteral("unfit")
                                                   : QStringLiteral("none"));
    if (found)
        s += QStringLiteral("<td class=\"name\">%1</td><td>%2</td><td>%3</td>")
                 .arg(Escape(found->check), Escape(found->deviation), Escape(found->limits)) +
             ShareCell(found->share, true);
    else
        s += QStringLiteral("<td class=\"name\" colspan=\"4\">не проверялся</td>");
    // An empty block name means that the channel was in the verification but gave no reading. That
    // is told apart from a null pointer, where it was not verified at all.
    if (left && !left->block.isEmpty())
        s += QStringLiteral("<td class=\"name\">%1</td><td>%2</td><td>%3</td>")
                 .arg(Escape(left->block), Escape(left->error), Escape(left->permitted)) +
             ShareCell(left->share, false) +
             QStringLiteral("<td class=\"name %1\">%2</td>")
                 .arg(left->verdict == Verdict::Fit ? QStringLiteral("outcome-good") : QStringLiteral("outcome-bad"),
                      VerdictText(left->verdict));
    else
        s += QStringLiteral("<td class=\"name\" colspan=\"5\">%1</td>")
                 .arg(left ? QStringLiteral("нет показаний") : QStringLiteral("не поверялся"));
    return s + QStringLiteral("</tr>\n");
}

// One adjusting test beside the verification that followed it, channel by channel.
QString Pair(int index, const RunRecord& test, const RunRecord* left)
{
    const auto found = AsFoundByChannel(test);
    const auto leftBy = left ? AsLeftByChannel(*left) : std::map<QString, LeftWorst>{};
    QStringList channels;
    // The dash collects checks whose name holds no channel; it cannot be matched with a verified
    // channel and is left out.
    for (const auto& [ch, f] : found)
        if (ch != QStringLiteral("—"))
            channels << ch;
    // Adds the channels that were only verified, so a channel on either side gets a row, and one
    // on both sides gets just one.
    for (const auto& [ch, l] : leftBy)
        if (!channels.contains(ch))
            channels << ch;
    std::sort(channels.begin(), channels.end(), ChannelLess);
    QString s =
        QStringLiteral("<div class=\"block\"><h3>Регулировка %1 → %2</h3>\n")
            .arg(Escape(TimeText(test.started)), left ? Escape(QStringLiteral("поверка ") + TimeText(left->started) +
                                                               QStringLiteral(", ") + OutcomeShown(*left).text)
                                                      : QStringLiteral("поверки после неё нет"));
    s += QStringLiteral("<table class=\"grid cert\" id=\"pair-%1\" data-test=\"%2\" data-verification=\"%3\">\n"
                        "<thead><tr><th rowspan=\"2\">Канал</th><th colspan=\"4\">Как найдено: тест до регулировки"
                        "</th><th colspan=\"5\">Как оставлено: поверка после неё</th></tr>\n<tr><th>Худшая проверка"
                        "</th><th>Отклонение</th><th>Пределы</th><th>Доля предела</th><th>Диапазон</th>"
                        "<th>Погрешность</th><th>Допускаемая</th><th>Доля</th><th>Вывод</th></tr></thead>\n<tbody>\n")
             .arg(index)
             .arg(Escape(test.id), left ? Escape(left->id) : QString());
    for (const QString& ch : channels) {
        const auto f = found.find(ch);
        const auto l = leftBy.find(ch);
        // A channel found on one side only is passed with a null pointer for the other; PairRow
        // says in words what was not done.
        s += PairRow(index, ch, f == found.end() ? nullptr : &f->second, l == leftBy.end() ? nullptr : &l->second);
    }
    s += QStringLiteral("</tbody>\n</table></div>\n");
    return s;
}

// Every adjusting test of the PLC that ran a check, newest first, each with what it left behind.
QString AdjustmentPairs(const std::vector<const RunRecord*>& newest)
{
    // AsLeft searches forward in time, so it needs the order opposite to the page's.
    const std::vector<const RunRecord*> oldest(newest.rbegin(), newest.rend());
    QString s;
    int index = 0;
    // Counts down with an unsigned index: the test comes before the decrement, so the loop ends
    // after element 0 instead of wrapping round.
    for (size_t k = oldest.size(); k-- > 0;)
        if (oldest[k]->kind == RunKind::Test && oldest[k]->options.autoAdjust && !oldest[k]->checks.empty())
            s += Pair(index++, *oldest[k], AsLeft(oldest, k));
    if (s.isEmpty())
        return {};
    // After the loop index equals the number of pairs. The pairs are appended after arg() has run,
    // so percent signs in them are left alone.
    return QStringLiteral(
               "<h2 id=\"pairs\" data-count=\"%1\">Регулировки: как найдено и как оставлено</h2>\n"
               "<p class=\"reason\">Как найдено — показания теста до записи новой таблицы, против пределов "
               "теста; как оставлено — первая поверка с показаниями после него и до следующего проведённого теста, "
               "против допускаемой погрешности.</p>\n")
               .arg(index) +
           s;
}

} // namespace

// Expects the runs of one PLC in any order. lastRuns limits the trends only; the table, the pairs
// and the run count use them all.
QString RenderHistoryReport(const std::vector<RunRecord>& runs, quint32 factoryNumber, int lastRuns)
{
    // Pointers into the caller's vector, sorted in place of the records themselves, which may be
    // large. runs must stay unchanged until the page is built.
    std::vector<const RunRecord*> newest;
    for (const RunRecord& r : runs)
        newest.push_back(&r);
    // A stable sort keeps runs with the same start time in the order given, so the same input
    // gives the same page.
    std::stable_sort(newest.begin(), newest.end(),
                     [](const RunRecord* a, const RunRecord* b) { return a->started > b->started; });

    QString s = PageStart(QStringLiteral("История ПЛК № %1").arg(factoryNumber),
                          QStringLiteral("История ПЛК № %1 · прогонов %2").arg(factoryNumber).arg(runs.size()));
    s += HistoryHeader(newest, factoryNumber);
    s += RunsTable(newest);
    s += AdjustmentPairs(newest);
    // Shared by both calls of KindTrends, which raise it for each chart they draw.
    int index = 0;
    QString trends;
    for (const RunKind kind : {RunKind::Test, RunKind::Verification})
        trends += KindTrends(kind, newest, lastRuns, &index);
    s += trends.isEmpty() ? QStringLiteral("<p>Прогонов этого ПЛК в истории нет.</p>\n") : trends;
    s += PageEnd();
    return s;
}

} // namespace report
