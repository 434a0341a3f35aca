/*
 * Turns the station's ini profile and the operator's measured conditions into checked values,
 * which then decide whether a run may start and fill the header cells of the protocol.
 * ProtocolProfile::Load and MeasuredConditions::Parse return either a complete value or nothing,
 * so CheckStart and ProtocolCells do not validate the fields again. Two constant tables tie the
 * parts together by index: a position in them is also the position in the profile's arrays and the
 * row offset in the template. TakeProtocolNumber works apart from the rest on a counter file;
 * ProtocolCells is given a number as text and never draws one itself.
 */
#include "verification/protocol_profile.h"

#include "platform/atomic_file.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <cmath>

namespace {

struct InstrumentSection {
    const char* section;
    const char* kind; // as the template names it
};
// The order is part of the layout: entry i fills instruments[i] and is printed in row
// kFirstInstrumentRow + i. Reordering the entries moves the instruments to other rows of the
// header.
constexpr InstrumentSection kInstruments[4] = {{"CALIBRATOR", "калибратор"},
                                               {"MULTIMETER", "мультиметр"},
                                               {"THERMOHYGROMETER", "термогигрометр"},
                                               {"INSULATION_TESTER", "измеритель сопротивления изоляции"}};

struct ConditionName {
    const char* key;   // in [LIMITS]
    const char* code;  // in --conditions
    const char* label; // in the lines the operator reads
    const char* unit;
};
// Indexed by the Condition enum, so the order here must follow it. The codes must stay in lower
// case, because Parse lowers what the operator typed before comparing; they are also the keys in
// both ToJson results.
constexpr ConditionName kConditions[kConditionCount] = {{"Temperature", "t", "температура", "°С"},
                                                        {"Humidity", "rh", "влажность", "%"},
                                                        {"Pressure", "p", "давление", "кПа"},
                                                        {"Voltage", "u", "напряжение питания", "В"}};

// Rows of the template's header.
constexpr int kNumberRow = 6, kManufacturedRow = 11, kRegistrationRow = 12, kOwnerRow = 13, kFirstInstrumentRow = 16,
              kFirstConditionRow = 22, kProcedureRow = 28, kSoftwareRow = 34, kVersionRow = 35, kVerifierRow = 711;

// A number as people write it here, with either decimal separator.
std::optional<double> Number(QString text)
{
    text = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

QDate ParseDate(const QString& text)
{
    // The ISO form is tried first, then the dotted one. Text in neither form comes back as an
    // invalid date, which the caller has to test for.
    QDate d = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    return d;
}

QString Figure(double v)
{
    // Ten significant digits without trailing zeros: 21.50 prints as "21,5" and 100.0 as "100".
    return QString::number(v, 'g', 10).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString LimitsText(const ConditionLimits& l)
{
    return QStringLiteral("от %1 до %2").arg(Figure(l.low), Figure(l.high));
}

} // namespace

std::optional<ProtocolProfile> ProtocolProfile::Load(const QString& programFolder, QString* error)
{
    const QString path = QDir(programFolder).filePath(QLatin1String(kProfileFileName));
    // A missing file is not an error: *error is left untouched, and that is how a caller tells
    // this case from a malformed profile.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // Every later failure leaves through here, so a partly filled profile never gets out. The
    // error pointer may be null.
    const auto fail = [&](const QString& why) -> std::optional<ProtocolProfile> {
        if (error)
            *error = QStringLiteral("[!] Профиль поверки %1: %2").arg(path, why);
        return std::nullopt;
    };
    // Opened only to learn whether the file can be read, so that an unreadable one is reported
    // with the system's reason and not as a missing value.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("не читается: ") + probe.errorString());
    probe.close();
    const platform::IniFile ini(path);
    ProtocolProfile p;
    const auto text = [&](const char* section, const char* key) {
        return ini.ReadString(QLatin1String(section), QLatin1String(key), QString()).trimmed();
    };
    struct Required {
        QString* field;
        const char* key;
    } required[] = {{&p.registrationNumber, "RegistrationNumber"},
                    {&p.procedureTitle, "ProcedureTitle"},
                    {&p.softwareName, "SoftwareName"},
                    {&p.verifierName, "VerifierName"},
                    {&p.verifierCode, "VerifierCode"}};
    // Stops at the first empty value, so a profile with several gaps reports them one at a time,
    // in the order of the table.
    for (const Required& r : required) {
        *r.field = text("PROFILE", r.key);
        if (r.field->isEmpty())
            return fail(QStringLiteral("нет значения [PROFILE] %1").arg(QLatin1String(r.key)));
    }
    // Both may stay empty here; ProtocolCells then looks to the inputs of the run and at last
    // prints a dash.
    p.owner = text("PROFILE", "Owner");
    p.ownerTaxNumber = text("PROFILE", "OwnerTaxNumber");
    for (int i = 0; i < 4; ++i) {
        ReferenceInstrument& in = p.instruments[size_t(i)];
        const char* s = kInstruments[i].section;
        in.kind = text(s, "Kind");
        if (in.kind.isEmpty())
            in.kind = QString::fromUtf8(kInstruments[i].kind);
        in.type = text(s, "Type");
        in.serial = text(s, "Serial");
        in.validUntil = ParseDate(text(s, "ValidUntil"));
        // The date has to be valid here because CheckStart relies on it: daysTo gives 0 for an
        // invalid date, which would read as a calibration that expires today instead of an error.
        if (in.type.isEmpty() || in.serial.isEmpty() || !in.validUntil.isValid())
            return fail(QStringLiteral("[%1]: нужны Type, Serial и ValidUntil (ГГГГ-ММ-ДД)").arg(QLatin1String(s)));
    }
    for (int c = 0; c < kConditionCount; ++c) {
        const QString range = text("LIMITS", kConditions[c].key);
        // The separator is two dots, so decimal points survive: "15.5..25.5" splits into "15.5"
        // and "25.5". Any other number of parts leaves both ends empty and is refused below.
        const QStringList ends = range.split(QStringLiteral(".."));
        const auto low = ends.size() == 2 ? Number(ends[0]) : std::nullopt;
        const auto high = ends.size() == 2 ? Number(ends[1]) : std::nullopt;
        // Equal ends are accepted and permit exactly one value. Reversed ends are refused, since
        // no measured value could lie within them.
        if (!low || !high || *low > *high)
            return fail(
                QStringLiteral("[LIMITS] %1: нужен диапазон вида 15..25").arg(QLatin1String(kConditions[c].key)));
        p.limits[size_t(c)] = {*low, *high};
    }
    return p;
}

QJsonObject ProtocolProfile::ToJson() const
{
    QJsonArray instrumentList;
    for (const ReferenceInstrument& in : instruments)
        instrumentList.append(QJsonObject{{"kind", in.kind},
                                          {"type", in.type},
                                          {"serial", in.serial},
                                          {"valid_until", in.validUntil.toString(Qt::ISODate)}});
    QJsonObject limitList;
    // Each range is written as a [low, high] pair under its short code, for example "t": [15, 25].
    for (int c = 0; c < kConditionCount; ++c)
        limitList[QLatin1String(kConditions[c].code)] = QJsonArray{limits[size_t(c)].low, limits[size_t(c)].high};
    return QJsonObject{{"registration_number", registrationNumber},
                       {"procedure_title", procedureTitle},
                       {"software_name", softwareName},
                       {"verifier_name", verifierName},
                       {"verifier_code", verifierCode},
                       {"instruments", instrumentList},
                       {"condition_limits", limitList}};
}

std::optional<MeasuredConditions> MeasuredConditions::Parse(const QString& text, QString* error)
{
    MeasuredConditions m;
    // The values start as zeros and zero is a legitimate reading, so a separate flag records which
    // conditions were really given.
    std::array<bool, kConditionCount> seen{};
    const auto fail = [&](const QString& why) -> std::optional<MeasuredConditions> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Pairs "code=value" apart by commas, or by semicolons when the values have decimal commas.
    const QChar separator = text.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(',');
    // Empty parts are skipped, so a trailing separator does no harm. With decimal commas the
    // semicolon is required: "t=21,5,rh=45" falls into "t=21", "5" and "rh=45", and the lone "5"
    // is refused.
    for (const QString& pair : text.split(separator, Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf(QLatin1Char('='));
        const QString code = pair.left(eq).trimmed().toLower();
        int c = 0;
        while (c < kConditionCount && code != QLatin1String(kConditions[c].code))
            ++c;
        // Without an equals sign eq is -1 and left(-1) yields the whole text, so a bare "t" would
        // still match a code. The test on eq leaves v empty, and the pair is refused.
        const auto v = eq > 0 ? Number(pair.mid(eq + 1)) : std::nullopt;
        if (c == kConditionCount || !v)
            return fail(
                QStringLiteral("условия поверки: \"%1\" не понято (нужно t=21.5,rh=45,p=100.2,u=220)").arg(pair));
        // A code given twice is not an error; the later value replaces the earlier one.
        m.values[size_t(c)] = *v;
        seen[size_t(c)] = true;
    }
    for (int c = 0; c < kConditionCount; ++c)
        if (!seen[size_t(c)])
            return fail(QStringLiteral("условия поверки: нет значения %1 (%2)")
                            .arg(QLatin1String(kConditions[c].code), QString::fromUtf8(kConditions[c].label)));
    return m;
}

QJsonObject MeasuredConditions::ToJson() const
{
    QJsonObject o;
    for (int c = 0; c < kConditionCount; ++c)
        o[QLatin1String(kConditions[c].code)] = values[size_t(c)];
    return o;
}

// Collects every obstacle instead of stopping at the first, so the operator sees all of them in
// one attempt. The run may start when refusals is empty, whatever notes holds.
StartCheck CheckStart(const ProtocolProfile& profile, const ProtocolInputs& inputs, const QDate& today)
{
    StartCheck out;
    if (!inputs.conditions) {
        out.refusals << QStringLiteral("[!] Поверка не начата: не введены условия поверки (температура, влажность, "
                                       "давление, напряжение питания).");
    } else {
        for (int c = 0; c < kConditionCount; ++c) {
            const double v = inputs.conditions->values[size_t(c)];
            const ConditionLimits& l = profile.limits[size_t(c)];
            if (v < l.low || v > l.high)
                out.refusals << QStringLiteral("[!] Поверка не начата: %1 %2 %3 вне допускаемых пределов %4 %3.")
                                    .arg(QString::fromUtf8(kConditions[c].label), Figure(v),
                                         QString::fromUtf8(kConditions[c].unit), LimitsText(l));
        }
    }
    for (const ReferenceInstrument& in : profile.instruments) {
        // Zero on the last valid day, which still allows the run and gives a note; the day after
        // gives -1 and refuses it. Thirty days left still gives a note, 31 gives nothing.
        const qint64 left = today.daysTo(in.validUntil);
        const QString what = QStringLiteral("%1 %2, зав. № %3").arg(in.kind, in.type, in.serial);
        if (left < 0)
            out.refusals << QStringLiteral("[!] Поверка не начата: срок поверки средства поверки (%1) истёк %2.")
                                .arg(what, in.validUntil.toString(QStringLiteral("dd.MM.yyyy")));
        else if (left <= 30)
            out.notes << QStringLiteral("Срок поверки средства поверки (%1) истекает %2: осталось дней: %3.")
                             .arg(what, in.validUntil.toString(QStringLiteral("dd.MM.yyyy")))
                             .arg(left);
    }
    return out;
}

std::vector<ProtocolCell> ProtocolCells(const ProtocolProfile& profile, const ProtocolInputs& inputs,
                                        const QString& protocolNumber, const QString& firmware)
{
    const QString none = QStringLiteral("—");
    // Owner and tax number are resolved separately, each in the order run input, profile, dash.
    const QString owner = !inputs.owner.isEmpty() ? inputs.owner : !profile.owner.isEmpty() ? profile.owner : none;
    const QString tax = !inputs.ownerTaxNumber.isEmpty()    ? inputs.ownerTaxNumber
                        : !profile.ownerTaxNumber.isEmpty() ? profile.ownerTaxNumber
                                                            : none;
    std::vector<ProtocolCell> cells{
        {kNumberRow, 1, QStringLiteral("Протокол  № %1/п/%2").arg(protocolNumber, profile.verifierCode)},
        {kManufacturedRow, 3,
         inputs.manufactured.isValid() ? inputs.manufactured.toString(QStringLiteral("dd.MM.yyyy")) : none},
        {kRegistrationRow, 3, profile.registrationNumber},
        {kOwnerRow, 3, owner},
        {kOwnerRow, 6, tax},
    };
    for (int i = 0; i < 4; ++i) {
        const ReferenceInstrument& in = profile.instruments[size_t(i)];
        cells.push_back({kFirstInstrumentRow + i, 1,
                         QStringLiteral("%1 %2, зав. № %3, поверен до %4")
                             .arg(in.kind, in.type, in.serial, in.validUntil.toString(QStringLiteral("dd.MM.yyyy")))});
    }
    for (int c = 0; c < kConditionCount; ++c) {
        // Conditions that were not given print as a dash, so the cells can be built without them;
        // refusing such a run is left to CheckStart.
        cells.push_back(
            {kFirstConditionRow + c, 6, inputs.conditions ? Figure(inputs.conditions->values[size_t(c)]) : none});
        cells.push_back({kFirstConditionRow + c, 8, LimitsText(profile.limits[size_t(c)])});
    }
    cells.push_back({kProcedureRow, 1, profile.procedureTitle});
    cells.push_back(
        {kSoftwareRow, 1, QStringLiteral("    идентификационное наименование ПО: ") + profile.softwareName});
    cells.push_back({kVersionRow, 1, QStringLiteral("    номер версии ПО: ") + (firmware.isEmpty() ? none : firmware)});
    cells.push_back({kVerifierRow, 2, QStringLiteral("____________ ") + profile.verifierName});
    return cells;
}

int TakeProtocolNumber(const QString& programFolder, QString* error)
{
    // The file holds the last number issued, not the next one: after 7 is returned it contains 7.
    // With no file the first number is 1, so 0 is free to mean failure.
    const QString path = QDir(programFolder).filePath(QStringLiteral("protocol-number"));
    QFile f(path);
    int last = 0;
    if (f.exists()) {
        bool ok = false;
        if (f.open(QIODevice::ReadOnly))
            last = QString::fromLatin1(f.readAll()).trimmed().toInt(&ok);
        // ok stays false when the file cannot be opened as well as when its text is empty or not a
        // number, so one test covers all these cases.
        if (!ok || last < 0) {
            // Never start again from 1 over a file that says otherwise: numbers would repeat.
            if (error)
                *error = QStringLiteral("%1 не читается или испорчен").arg(path);
            return 0;
        }
    }
    const int next = last + 1;
    try {
        // Must come before the return: if the write throws, the number is not handed out and the
        // caller gets 0 with the exception's text.
        platform::WriteFileAtomically(path, QByteArray::number(next) + '\n', true);
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return 0;
    }
    return next;
}
