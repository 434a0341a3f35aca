/*
 * Turns a run record into JSON and back, and works out the figures derived from a record: how much
 * of its tolerance a check used, how many checks failed or points are unfit, and the conclusion.
 * ToJson and FromJson are the two ends, built from a writer and a reader for each part that must
 * agree on key names and on how missing values look. Reading is strict about what identifies a run
 * and lenient about the rest, where a lost number becomes NaN and a lost text becomes empty.
 * Derived values such as the conclusion and a point's verdict are written out but not read back.
 */
#include "records/run_record.h"

#include "records/verification_judge.h"

#include <QJsonArray>
#include <QUuid>
#include <bit>
#include <cmath>
#include <limits>

namespace records {

namespace {

struct NamePair {
    int value;
    const char* name;
};

// One table serves both directions, so a name that OutcomeName writes is one OutcomeFromName
// accepts. An outcome left out of it would be written as an empty name, and FromJson would then
// refuse the record.
constexpr NamePair kOutcomeNames[] = {
    {int(RunOutcome::Running), "running"},
    {int(RunOutcome::Passed), "passed"},
    {int(RunOutcome::Failed), "failed"},
    {int(RunOutcome::Refused), "refused"},
    {int(RunOutcome::Stopped), "stopped"},
    {int(RunOutcome::TimedOut), "timed_out"},
    {int(RunOutcome::Interrupted), "interrupted"},
    {int(RunOutcome::Fit), "fit"},
    {int(RunOutcome::Unfit), "unfit"},
};

// JSON has no NaN or infinity; a reading that is not a number is written as null.
QJsonValue Number(double v)
{
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

// The counterpart of Number: null, a missing key and text all give NaN. An infinity therefore
// doesn't survive the trip, since Number writes it as null.
double NumberFrom(const QJsonValue& v)
{
    return v.isDouble() ? v.toDouble() : std::numeric_limits<double>::quiet_NaN();
}

// A table holds what the PLC's ROM holds, and an erased or damaged ROM reads
// as NaN or infinity (FF FF FF FF is a NaN). JSON has no such numbers, so
// these are kept as text that reads back bit for bit: "Infinity",
// "-Infinity", "NaN" with the float's 32 bits ("NaN 0xFFFFFFFF"), and "-0".
QJsonValue Float(float f)
{
    if (std::isinf(f))
        return f > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (std::isnan(f))
        return QStringLiteral("NaN 0x") +
               QStringLiteral("%1").arg(std::bit_cast<quint32>(f), 8, 16, QLatin1Char('0')).toUpper();
    // JSON's writers drop the sign of a zero.
    if (f == 0 && std::signbit(f))
        return QStringLiteral("-0");
    // Every float fits a double exactly, so narrowing it again in FloatFrom gives the same float.
    return double(f);
}

// Reads what Float writes. Anything it doesn't recognise, a missing value included, becomes a
// plain NaN without an error, so one lost coefficient doesn't lose the table.
float FloatFrom(const QJsonValue& v)
{
    if (v.isDouble())
        return float(v.toDouble());
    const QString s = v.toString();
    if (s == QLatin1String("Infinity"))
        return std::numeric_limits<float>::infinity();
    if (s == QLatin1String("-Infinity"))
        return -std::numeric_limits<float>::infinity();
    if (s == QLatin1String("-0"))
        return -0.0f;
    if (s.startsWith(QLatin1String("NaN 0x"))) {
        bool ok = false;
        // Six characters make up the "NaN 0x" prefix, so "NaN 0x7FC00001" leaves "7FC00001", whose
        // bits become the float. If the digits don't parse, the plain NaN below is returned.
        const quint32 bits = s.mid(6).toUInt(&ok, 16);
        if (ok)
            return std::bit_cast<float>(bits);
    }
    return std::numeric_limits<float>::quiet_NaN();
}

QJsonArray FloatArray(const std::array<float, 8>& a)
{
    QJsonArray out;
    for (float f : a)
        out.append(Float(f));
    return out;
}

QJsonObject TableToJson(const AdjustmentTable& t)
{
    return QJsonObject{{"current_coef", FloatArray(t.currentCoef)},
                       {"voltage_coef", FloatArray(t.voltageCoef)},
                       {"ao1_shift", Float(t.ao1Shift)},
                       {"ao2_shift", Float(t.ao2Shift)}};
}

// A null, which is how ToJson writes a missing table, gives nullopt. So does a malformed one, and
// FromJson takes both as "no table" without refusing the record.
std::optional<AdjustmentTable> TableFromJson(const QJsonValue& v)
{
    if (!v.isObject())
        return std::nullopt;
    const QJsonObject o = v.toObject();
    const QJsonArray cur = o.value("current_coef").toArray();
    const QJsonArray vol = o.value("voltage_coef").toArray();
    // Both arrays must have exactly eight entries. Without this check a short array would be
    // filled up with NaN and a long one cut silently.
    if (cur.size() != 8 || vol.size() != 8)
        return std::nullopt;
    AdjustmentTable t;
    for (int i = 0; i < 8; ++i) {
        t.currentCoef[i] = FloatFrom(cur[i]);
        t.voltageCoef[i] = FloatFrom(vol[i]);
    }
    t.ao1Shift = FloatFrom(o.value("ao1_shift"));
    t.ao2Shift = FloatFrom(o.value("ao2_shift"));
    return t;
}

// Empty text is written as null; reading null with toString gives empty text again, so the two are
// the same to a reader.
QJsonValue Text(const QString& s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

} // namespace

QString KindName(RunKind kind)
{
    return kind == RunKind::Test ? QStringLiteral("test") : QStringLiteral("verification");
}

std::optional<RunKind> KindFromName(const QString& name)
{
    if (name == QLatin1String("test"))
        return RunKind::Test;
    if (name == QLatin1String("verification"))
        return RunKind::Verification;
    return std::nullopt;
}

// Words for display only: OutcomeFromName doesn't know them, so stored data must use OutcomeName.
QString OutcomeText(RunOutcome o)
{
    switch (o) {
    case RunOutcome::Running: return QStringLiteral("идёт");
    case RunOutcome::Passed: return QStringLiteral("пройден");
    case RunOutcome::Failed: return QStringLiteral("не пройден");
    case RunOutcome::Refused: return QStringLiteral("отказ");
    case RunOutcome::Stopped: return QStringLiteral("остановлен");
    case RunOutcome::TimedOut: return QStringLiteral("не удался");
    case RunOutcome::Interrupted: return QStringLiteral("прерван");
    case RunOutcome::Fit: return QStringLiteral("Годен");
    case RunOutcome::Unfit: return QStringLiteral("Негоден");
    }
    return {};
}

QString OutcomeName(RunOutcome outcome)
{
    for (const auto& p : kOutcomeNames)
        if (p.value == int(outcome))
            return QString::fromLatin1(p.name);
    return {};
}

std::optional<RunOutcome> OutcomeFromName(const QString& name)
{
    for (const auto& p : kOutcomeNames)
        if (name == QLatin1String(p.name))
            return RunOutcome(p.value);
    return std::nullopt;
}

// The share of the permitted deviation used up, measured on the side where the reading fell, since
// the limits needn't be symmetric. With nominal 10, low 9.8 and high 10.4, a reading of 10.1 gives
// 0.1 / 0.4 = 0.25, while 9.9 gives 0.1 / 0.2 = 0.5. Above 1 the reading is outside its limits.
double CheckResult::LimitShare() const
{
    // Without usable limits there is nothing to measure against, so the result is NaN and
    // WorstShare passes over the check.
    if (!std::isfinite(low) || !std::isfinite(high) || !std::isfinite(nominal))
        return std::numeric_limits<double>::quiet_NaN();
    // With good limits but no usable reading, the check ranks as worse than any finite share.
    if (!std::isfinite(reading))
        return std::numeric_limits<double>::infinity();
    const double off = reading - nominal;
    const double room = off >= 0 ? high - nominal : nominal - low;
    // No room on this side means a limit at the nominal or beyond it. Dividing would give
    // infinity, NaN or a negative share, so only an exact hit counts as 0.
    if (room <= 0)
        return off == 0 ? 0.0 : std::numeric_limits<double>::infinity();
    return std::fabs(off) / room;
}

// Counts the stored passed flags; the limits aren't compared again here.
int RunRecord::FailedChecks() const
{
    int n = 0;
    for (const auto& c : checks)
        n += c.passed ? 0 : 1;
    return n;
}

// Judges each point from its readings on every call. A point without a verdict isn't counted as
// unfit.
int RunRecord::UnfitPoints() const
{
    int n = 0;
    for (const auto& p : points)
        n += JudgePoint(p).verdict == Verdict::Unfit ? 1 : 0;
    return n;
}

// Only a verification that ended as Fit or Unfit has a conclusion. A test, or a verification that
// is running, stopped or still marked Passed, gives nullopt, which ToJson writes as null.
std::optional<bool> RunRecord::Conclusion() const
{
    if (kind != RunKind::Verification || (outcome != RunOutcome::Fit && outcome != RunOutcome::Unfit))
        return std::nullopt;
    return outcome == RunOutcome::Fit;
}

// The largest share among the checks, or nullopt when there are none or none can be measured.
// Shares of 0.25, NaN and 0.5 give 0.5.
std::optional<double> RunRecord::WorstShare() const
{
    std::optional<double> worst;
    for (const auto& c : checks) {
        const double s = c.LimitShare();
        // NaN has to be skipped before the comparison: taken as the first worst, it would make
        // every later "greater than" false and hide the real maximum.
        if (std::isnan(s))
            continue;
        if (!worst || s > *worst)
            worst = s;
    }
    return worst;
}

QString RunRecord::NewId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString IsoTime(const QDateTime& t)
{
    // An invalid time becomes empty text, which ParseIsoTime turns back into an invalid time.
    if (!t.isValid())
        return {};
    // Offset written even when it is zero, so a reader never has to guess the zone.
    const QDateTime local = t.toOffsetFromUtc(t.offsetFromUtc());
    QString s = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int off = local.offsetFromUtc();
    // The sign is written separately and the digits come from the absolute value, so hours and
    // minutes can't both turn negative. An offset of -12600 seconds gives 3 and 1800 / 60 = 30,
    // hence "-03:30"; zero gives "+00:00".
    const int a = std::abs(off);
    s += (off < 0 ? QLatin1Char('-') : QLatin1Char('+'));
    s += QStringLiteral("%1:%2").arg(a / 3600, 2, 10, QLatin1Char('0')).arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
    return s;
}

// Returns an invalid time when neither format fits, and leaves it to the caller to decide:
// FromJson refuses a record without a start but accepts one without an end.
QDateTime ParseIsoTime(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t;
}

QJsonObject CheckToJson(const CheckResult& c)
{
    return QJsonObject{{"name", c.name},
                       {"nominal", Number(c.nominal)},
                       {"reading", Number(c.reading)},
                       {"deviation", Number(c.deviation)},
                       {"low", Number(c.low)},
                       {"high", Number(c.high)},
                       {"unit", c.unit},
                       {"passed", c.passed},
                       {"at", IsoTime(c.at)}};
}

QJsonObject PointToJson(const VerificationPoint& p)
{
    // A reading that isn't a number still takes its place as null, so the count and order of the
    // readings are kept.
    QJsonArray readings;
    for (double r : p.readings)
        readings.append(Number(r));
    // Written for readers of the record; judged again from the readings when read back.
    const PointJudgement j = JudgePoint(p);
    // A point that can't be judged gets null rather than "unfit", so it doesn't look like a
    // failure.
    const QJsonValue verdict = j.verdict == Verdict::None  ? QJsonValue(QJsonValue::Null)
                               : j.verdict == Verdict::Fit ? QJsonValue(QStringLiteral("fit"))
                                                           : QJsonValue(QStringLiteral("unfit"));
    return QJsonObject{{"name", p.name},
                       {"channel", p.channel},
                       {"range", p.range},
                       {"set_point", Number(p.setPoint)},
                       {"unit", p.unit},
                       {"readings", readings},
                       {"deviation", Number(j.deviation)},
                       {"permitted_error", Number(j.permitted)},
                       {"verdict", verdict},
                       {"at", IsoTime(p.at)}};
}

std::optional<CheckResult> CheckFromJson(const QJsonObject& o)
{
    // The verdict must be present as a boolean, because toBool would turn a missing one into
    // false, a failed check. Missing numbers are tolerated as NaN.
    if (!o.value("name").isString() || !o.value("passed").isBool())
        return std::nullopt;
    CheckResult c;
    c.name = o.value("name").toString();
    c.nominal = NumberFrom(o.value("nominal"));
    c.reading = NumberFrom(o.value("reading"));
    c.deviation = NumberFrom(o.value("deviation"));
    c.low = NumberFrom(o.value("low"));
    c.high = NumberFrom(o.value("high"));
    c.unit = o.value("unit").toString();
    c.passed = o.value("passed").toBool();
    c.at = ParseIsoTime(o.value("at").toString());
    return c;
}

std::optional<VerificationPoint> PointFromJson(const QJsonObject& o)
{
    // An empty array of readings is accepted, but a missing one is refused, since toArray would
    // make the two look alike.
    if (!o.value("name").isString() || !o.value("readings").isArray())
        return std::nullopt;
    VerificationPoint p;
    p.name = o.value("name").toString();
    p.channel = o.value("channel").toString();
    p.range = o.value("range").toString();
    p.setPoint = NumberFrom(o.value("set_point"));
    p.unit = o.value("unit").toString();
    for (const auto& r : o.value("readings").toArray())
        p.readings.push_back(NumberFrom(r));
    p.at = ParseIsoTime(o.value("at").toString());
    return p;
}

// Without items, the "checks" and "points" keys are left out altogether, not written as empty
// arrays. FromJson relies on that difference to recognise a header.
QJsonObject ToJson(const RunRecord& r, bool withItems)
{
    QJsonObject o;
    o["schema"] = QString::fromLatin1(kRunSchema);
    o["id"] = r.id;
    o["kind"] = KindName(r.kind);
    o["outcome"] = OutcomeName(r.outcome);
    const auto conclusion = r.Conclusion();
    o["conclusion"] = conclusion ? QJsonValue(*conclusion ? QStringLiteral("fit") : QStringLiteral("unfit"))
                                 : QJsonValue(QJsonValue::Null);
    o["started"] = IsoTime(r.started);
    o["ended"] = r.ended.isValid() ? QJsonValue(IsoTime(r.ended)) : QJsonValue(QJsonValue::Null);
    o["program_version"] = r.programVersion;
    o["host"] = r.host;
    o["plc"] =
        QJsonObject{{"factory_number", r.plc.factoryNumber ? QJsonValue(double(*r.plc.factoryNumber)) : QJsonValue()},
                    {"mac", Text(r.plc.mac)},
                    {"firmware", Text(r.plc.firmware)},
                    {"cpu_model", Text(r.plc.cpuModel)}};
    o["calibrator_port"] = Text(r.calibratorPort);
    o["options"] = QJsonObject{{"auto_adjust", r.options.autoAdjust},
                               {"interactive", r.options.interactive},
                               {"time_scale", r.options.timeScale}};
    if (withItems) {
        QJsonArray checks;
        for (const auto& c : r.checks)
            checks.append(CheckToJson(c));
        QJsonArray points;
        for (const auto& p : r.points)
            points.append(PointToJson(p));
        o["checks"] = checks;
        o["points"] = points;
    }
    o["table_before"] = r.tableBefore ? QJsonValue(TableToJson(*r.tableBefore)) : QJsonValue();
    o["table_after"] = r.tableAfter ? QJsonValue(TableToJson(*r.tableAfter)) : QJsonValue();
    o["workbook_path"] = Text(r.workbookPath);
    o["workbook_sha256"] = Text(r.workbookSha256);
    o["pdf_path"] = Text(r.pdfPath);
    o["pdf_sha256"] = Text(r.pdfSha256);
    o["log_path"] = Text(r.logPath);
    o["protocol"] = r.protocol.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.protocol);
    o["reason"] = Text(r.reason);
    return o;
}

// Stops at the first fault and puts the reason in *error, if error isn't null; on success *error
// is left as it was.
std::optional<RunRecord> FromJson(const QJsonObject& o, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<RunRecord> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Both schemas are read but ToJson writes only kRunSchema, so an older record saved again
    // carries the newer name.
    const QString schema = o.value("schema").toString();
    if (schema != QLatin1String(kRunSchema) && schema != QLatin1String(kRunSchemaV1))
        return fail(
            QStringLiteral("schema is neither %1 nor %2").arg(QLatin1String(kRunSchema), QLatin1String(kRunSchemaV1)));
    RunRecord r;
    r.id = o.value("id").toString();
    // Parsing only tests the id; the text is kept as it came.
    if (QUuid::fromString(r.id).isNull())
        return fail(QStringLiteral("id is not a UUID"));
    const auto kind = KindFromName(o.value("kind").toString());
    const auto outcome = OutcomeFromName(o.value("outcome").toString());
    if (!kind || !outcome)
        return fail(QStringLiteral("unknown kind or outcome"));
    r.kind = *kind;
    r.outcome = *outcome;
    r.started = ParseIsoTime(o.value("started").toString());
    if (!r.started.isValid())
        return fail(QStringLiteral("started is not an ISO 8601 time"));
    r.ended = ParseIsoTime(o.value("ended").toString());
    r.programVersion = o.value("program_version").toString();
    r.host = o.value("host").toString();
    const QJsonObject plc = o.value("plc").toObject();
    // A factory number that is null, missing or not a JSON number leaves the field unset; only a
    // number is held to the range below.
    if (plc.value("factory_number").isDouble()) {
        const double n = plc.value("factory_number").toDouble();
        // The test must precede the cast, because converting a double outside the range of quint32
        // is undefined. 4294967295 passes; -1, 12.5 and 4294967296 are refused.
        if (n < 0 || n > 4294967295.0 || n != std::floor(n))
            return fail(QStringLiteral("factory_number is not a 32-bit unsigned number"));
        r.plc.factoryNumber = quint32(n);
    }
    r.plc.mac = plc.value("mac").toString();
    r.plc.firmware = plc.value("firmware").toString();
    r.plc.cpuModel = plc.value("cpu_model").toString();
    r.calibratorPort = o.value("calibrator_port").toString();
    const QJsonObject opt = o.value("options").toObject();
    r.options.autoAdjust = opt.value("auto_adjust").toBool();
    r.options.interactive = opt.value("interactive").toBool();
    // A missing scale means 1.0, whereas the missing flags above read as false.
    r.options.timeScale = opt.value("time_scale").toDouble(1.0);
    // One bad check refuses the whole record instead of being dropped, which would change the
    // counts unnoticed. A missing array simply gives no checks.
    for (const auto& v : o.value("checks").toArray()) {
        auto c = CheckFromJson(v.toObject());
        if (!c)
            return fail(QStringLiteral("a check lacks its name or verdict"));
        r.checks.push_back(*c);
    }
    // The points must be in r before the outcome is settled at the end, where ConcludedOutcome is
    // given the whole record.
    for (const auto& v : o.value("points").toArray()) {
        auto p = PointFromJson(v.toObject());
        if (!p)
            return fail(QStringLiteral("a point lacks its name or readings"));
        r.points.push_back(*p);
    }
    r.tableBefore = TableFromJson(o.value("table_before"));
    r.tableAfter = TableFromJson(o.value("table_after"));
    r.workbookPath = o.value("workbook_path").toString();
    r.workbookSha256 = o.value("workbook_sha256").toString();
    r.pdfPath = o.value("pdf_path").toString();
    r.pdfSha256 = o.value("pdf_sha256").toString();
    r.logPath = o.value("log_path").toString();
    r.reason = o.value("reason").toString(); // absent in records of earlier programs
    r.protocol = o.value("protocol").toObject();
    // Version 1 said "passed" for every verification that reached its end; a
    // header without its points (the station history's) is concluded once
    // they are loaded.
    if (o.value("points").isArray())
        r.outcome = ConcludedOutcome(r, r.outcome);
    return r;
}

} // namespace records
