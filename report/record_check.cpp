/*
 * Reads files within a byte bound and decides whether a JSON value may be taken as a run record.
 * ReadRecordFile runs the steps in order: bounded read, size check, parsing, FirstRecordError, and
 * only then records::FromJson. FirstRecordError picks the built-in schema that the document's
 * "schema" field names, walks it with SchemaCheck, and moves on to FirstRuleError only when the
 * schema is kept. The rule functions return an empty string or nullopt for a kept rule and
 * otherwise a message opening with the path of the failing place, so a caller can stop and hand it
 * up unchanged.
 */
#include "report/record_check.h"

#include "run_schemas.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace report {

namespace {

// The subset of JSON Schema (2020-12) the run schemas use: type, const, enum,
// required, properties, additionalProperties, items, min/maxItems, minLength,
// maxLength, pattern, minimum, maximum, exclusiveMinimum, exclusiveMaximum,
// oneOf, anyOf and local $ref.
class SchemaCheck {
public:
    explicit SchemaCheck(const QJsonObject& root) : root_(root) {}

    // Returns the first broken rule, or an empty string when v keeps them all. The order decides
    // which message wins: type comes before const, enum and the branches, so a wrong type is named
    // as such. Branches, ArrayRules and ObjectRules call back in here with a part of the schema
    // and, for the last two, a longer path.
    QString First(const QJsonObject& schema, const QJsonValue& v, const QString& path) const
    {
        // The keys beside a $ref count too, so a target that accepts the value does not end the
        // check. A schema whose $ref led back to itself for the same value would recurse without
        // end.
        if (schema.contains("$ref")) {
            const QJsonObject target = Resolve(schema.value("$ref").toString());
            if (const QString e = First(target, v, path); !e.isEmpty())
                return e;
        }
        if (schema.contains("type") && !TypeMatches(schema.value("type"), v))
            return At(path) + QStringLiteral("ожидается %1, а не %2").arg(TypeText(schema.value("type")), Shown(v));
        if (schema.contains("const") && v != schema.value("const"))
            return At(path) + QStringLiteral("ожидается %1").arg(Shown(schema.value("const")));
        if (schema.contains("enum") && !schema.value("enum").toArray().contains(v)) {
            QStringList names;
            for (const QJsonValue& e : schema.value("enum").toArray())
                names << Shown(e);
            return At(path) + QStringLiteral("ожидается одно из %1, а не %2").arg(names.join(", "), Shown(v));
        }
        for (const char* key : {"oneOf", "anyOf"})
            if (const QString e = Branches(schema, key, v, path); !e.isEmpty())
                return e;
        // Each group of rules applies to its own kind of value only, so a "minimum" says nothing
        // about a string. true, false and null have nothing left to check.
        if (v.isString())
            return StringRules(schema, v, path);
        if (v.isDouble())
            return NumberRules(schema, v.toDouble(), path);
        if (v.isArray())
            return ArrayRules(schema, v.toArray(), path);
        if (v.isObject())
            return ObjectRules(schema, v.toObject(), path);
        return {};
    }

private:
    QString Branches(const QJsonObject& schema, const char* key, const QJsonValue& v, const QString& path) const
    {
        if (!schema.contains(key))
            return {};
        const QJsonArray branches = schema.value(key).toArray();
        int matched = 0;
        QString firstError;
        QStringList kinds;
        // Every branch is tried, even after a match, because oneOf has to know whether a second
        // one fits too. kinds collects the types for the message used when no branch is of the
        // value's own type.
        for (const QJsonValue& b : branches) {
            const QString e = First(b.toObject(), v, path);
            matched += e.isEmpty() ? 1 : 0;
            kinds << BranchText(b.toObject());
            // The branch of the value's own type says best what is wrong with it.
            if (!e.isEmpty() && firstError.isEmpty() && TypeMatches(BranchType(b.toObject()), v))
                firstError = e;
        }
        // For a choice of string or null, the number 5 fits neither type, so the answer lists
        // both: "ожидается строка или null, а не 5". A string that only breaks the pattern gets
        // the string branch's own message instead.
        if (matched == 0)
            return !firstError.isEmpty()
                       ? firstError
                       : At(path) + QStringLiteral("ожидается %1, а не %2").arg(kinds.join(" или "), Shown(v));
        if (matched > 1 && QLatin1String(key) == QLatin1String("oneOf"))
            return At(path) + QStringLiteral("подходит под несколько видов сразу");
        return {};
    }

    // maxLength can tighten the bound of kMaxText but not lift it: a schema without one gives
    // 4096, one of 200 gives 200, one of 10000 gives 4096. Lengths are counted in UTF-16 units, as
    // QString does.
    static QString StringRules(const QJsonObject& schema, const QJsonValue& v, const QString& path)
    {
        const QString s = v.toString();
        if (schema.contains("minLength") && s.size() < schema.value("minLength").toInt())
            return At(path) + QStringLiteral("пустая строка");
        if (s.size() > std::min(schema.value("maxLength").toInt(kMaxText), kMaxText))
            return At(path) + QStringLiteral("строка длиннее %1 знаков").arg(kMaxText);
        if (schema.contains("pattern")) {
            // The match may lie anywhere in the string, so a pattern meant for the whole of it
            // needs its own ^ and $.
            const QRegularExpression re(schema.value("pattern").toString());
            if (!re.match(s).hasMatch())
                return At(path) + QStringLiteral("%1 не в ожидаемом виде").arg(Shown(v));
        }
        return {};
    }

    // Each bound is written as the negation of the accepted case, so a NaN, which is neither above
    // nor below anything, would be refused rather than let through.
    static QString NumberRules(const QJsonObject& schema, double d, const QString& path)
    {
        if (schema.contains("minimum") && !(d >= schema.value("minimum").toDouble()))
            return At(path) + QStringLiteral("меньше %1").arg(schema.value("minimum").toDouble());
        if (schema.contains("maximum") && !(d <= schema.value("maximum").toDouble()))
            return At(path) + QStringLiteral("больше %1").arg(schema.value("maximum").toDouble());
        if (schema.contains("exclusiveMinimum") && !(d > schema.value("exclusiveMinimum").toDouble()))
            return At(path) + QStringLiteral("должно быть больше %1").arg(schema.value("exclusiveMinimum").toDouble());
        if (schema.contains("exclusiveMaximum") && !(d < schema.value("exclusiveMaximum").toDouble()))
            return At(path) + QStringLiteral("должно быть меньше %1").arg(schema.value("exclusiveMaximum").toDouble());
        return {};
    }

    QString ArrayRules(const QJsonObject& schema, const QJsonArray& a, const QString& path) const
    {
        if (schema.contains("minItems") && a.size() < schema.value("minItems").toInt())
            return At(path) + QStringLiteral("элементов %1, нужно не меньше %2")
                                  .arg(a.size())
                                  .arg(schema.value("minItems").toInt());
        if (schema.contains("maxItems") && a.size() > schema.value("maxItems").toInt())
            return At(path) + QStringLiteral("элементов %1, нужно не больше %2")
                                  .arg(a.size())
                                  .arg(schema.value("maxItems").toInt());
        // The index, counted from 0, joins the path: a fault in the third entry of points is
        // reported under points[2].
        if (schema.contains("items")) {
            const QJsonObject items = schema.value("items").toObject();
            for (qsizetype i = 0; i < a.size(); ++i)
                if (const QString e = First(items, a[i], QStringLiteral("%1[%2]").arg(path).arg(i)); !e.isEmpty())
                    return e;
        }
        return {};
    }

    QString ObjectRules(const QJsonObject& schema, const QJsonObject& o, const QString& path) const
    {
        const QJsonObject props = schema.value("properties").toObject();
        // In the order the schema lists them (an object's keys come back sorted).
        QStringList order;
        for (const QJsonValue& r : schema.value("required").toArray())
            order << r.toString();
        for (const QString& k : props.keys())
            if (!order.contains(k))
                order << k;
        for (const QString& k : order) {
            const QString sub = path.isEmpty() ? k : path + QLatin1Char('.') + k;
            // Absence is an error for a required field only. A field present with null counts as
            // there and goes on to its own schema.
            if (!o.contains(k)) {
                if (schema.value("required").toArray().contains(k))
                    return sub + QStringLiteral(": поле отсутствует");
                continue;
            }
            if (props.contains(k))
                if (const QString e = First(props.value(k).toObject(), o.value(k), sub); !e.isEmpty())
                    return e;
        }
        // Only a literal false closes the object; without the keyword extra fields are accepted.
        // This runs last, so an error in a known field is reported ahead of an unknown one.
        if (schema.value("additionalProperties") == QJsonValue(false))
            for (const QString& k : o.keys())
                if (!props.contains(k))
                    return (path.isEmpty() ? k : path + QLatin1Char('.') + k) +
                           QStringLiteral(": такого поля в записи нет");
        return {};
    }

    QJsonObject Resolve(const QString& ref) const
    {
        // Only "#/a/b" within this schema; nothing is ever fetched.
        if (!ref.startsWith(QLatin1String("#/")))
            return {};
        // Walks down from the root one key at a time: "#/$defs/limit" looks up "$defs" and then
        // "limit" inside it. A missing step gives an undefined value, which ends as an empty
        // object.
        QJsonValue at = root_;
        for (const QString& part : ref.mid(2).split(QLatin1Char('/')))
            at = at.toObject().value(part);
        return at.toObject();
    }

    // Follows references until a "type" turns up. Undefined means the branch names none, which
    // TypeMatches takes as fitting any value and BranchText words as "другое значение".
    QJsonValue BranchType(const QJsonObject& b) const
    {
        if (b.contains("type"))
            return b.value("type");
        if (b.contains("$ref"))
            return BranchType(Resolve(b.value("$ref").toString()));
        return {};
    }

    QString BranchText(const QJsonObject& b) const
    {
        const QJsonValue t = BranchType(b);
        return t.isUndefined() ? QStringLiteral("другое значение") : TypeText(t);
    }

    static bool OneType(const QString& t, const QJsonValue& v)
    {
        if (t == QLatin1String("string"))
            return v.isString();
        if (t == QLatin1String("number"))
            return v.isDouble();
        // isDouble() holds for whole and fractional numbers alike, so an integer is told by its
        // value: 5 and 5.0 pass, 5.5 does not.
        if (t == QLatin1String("integer"))
            return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble());
        if (t == QLatin1String("boolean"))
            return v.isBool();
        if (t == QLatin1String("object"))
            return v.isObject();
        if (t == QLatin1String("array"))
            return v.isArray();
        if (t == QLatin1String("null"))
            return v.isNull();
        return false;
    }

    static bool TypeMatches(const QJsonValue& type, const QJsonValue& v)
    {
        if (type.isUndefined())
            return true;
        if (type.isString())
            return OneType(type.toString(), v);
        for (const QJsonValue& t : type.toArray())
            if (OneType(t.toString(), v))
                return true;
        return false;
    }

    static QString TypeText(const QJsonValue& type)
    {
        static const QMap<QString, QString> names{{"string", "строка"},
                                                  {"number", "число"},
                                                  {"integer", "целое число"},
                                                  {"boolean", "true или false"},
                                                  {"object", "объект"},
                                                  {"array", "массив"},
                                                  {"null", "null"}};
        if (type.isString())
            return names.value(type.toString(), type.toString());
        QStringList out;
        for (const QJsonValue& t : type.toArray())
            out << names.value(t.toString(), t.toString());
        return out.join(" или ");
    }

    // Keeps messages short whatever the record holds: a string is cut after 40 characters and
    // containers are named by kind alone. Seventeen digits tell any two doubles apart, at the
    // price of 0.1 showing as 0.10000000000000001.
    static QString Shown(const QJsonValue& v)
    {
        if (v.isString()) {
            const QString s = v.toString();
            return QLatin1Char('"') + (s.size() > 40 ? s.left(40) + QStringLiteral("…") : s) + QLatin1Char('"');
        }
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (v.isNull())
            return QStringLiteral("null");
        if (v.isArray())
            return QStringLiteral("массив");
        if (v.isObject())
            return QStringLiteral("объект");
        return QStringLiteral("ничего");
    }

    static QString At(const QString& path) { return (path.isEmpty() ? QStringLiteral("запись") : path) + ": "; }

    // The whole schema, not the part being walked, because a $ref at any depth is looked up from
    // the top.
    QJsonObject root_;
};

// What the schema cannot say: limits in order, times that are times, and sizes a bench writes.
std::optional<QString> FirstRuleError(const QJsonObject& o)
{
    // An absent array reads as an empty one, so its size check and loop pass. The counts are
    // judged before the loops, which keeps the work below bounded.
    const QJsonArray checks = o.value("checks").toArray();
    const QJsonArray points = o.value("points").toArray();
    if (checks.size() > kMaxChecks)
        return QStringLiteral("checks: проверок %1, больше %2").arg(checks.size()).arg(kMaxChecks);
    if (points.size() > kMaxPoints)
        return QStringLiteral("points: точек %1, больше %2").arg(points.size()).arg(kMaxPoints);
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const QJsonObject c = checks[i].toObject();
        // Compared only when both limits are numbers, so a check with one limit or none passes.
        // Equal limits pass too; a low of 5 with a high of 3 is refused.
        if (c.value("low").isDouble() && c.value("high").isDouble() &&
            c.value("low").toDouble() > c.value("high").toDouble())
            return QStringLiteral("checks[%1].low: нижний предел %2 выше верхнего %3")
                .arg(i)
                .arg(c.value("low").toDouble())
                .arg(c.value("high").toDouble());
    }
    for (qsizetype i = 0; i < points.size(); ++i)
        if (points[i].toObject().value("readings").toArray().size() > kMaxReadings)
            return QStringLiteral("points[%1].readings: показаний больше %2").arg(i).arg(kMaxReadings);
    const QDateTime started = records::ParseIsoTime(o.value("started").toString());
    const QDateTime ended = records::ParseIsoTime(o.value("ended").toString());
    if (!started.isValid())
        return QStringLiteral("started: не дата и время");
    // The end is optional: absent or null is accepted, and only a string that does not parse is
    // refused. The start has no such allowance.
    if (o.value("ended").isString() && !ended.isValid())
        return QStringLiteral("ended: не дата и время");
    return std::nullopt;
}

} // namespace

std::optional<QString> FirstRecordError(const QJsonValue& doc)
{
    if (!doc.isObject())
        return QStringLiteral("запись: ожидается объект JSON");
    const QJsonValue name = doc.toObject().value("schema");
    // A schema is chosen by the constant it demands of its own "schema" field, so a new kind of
    // record is found here once its text is in kRunSchemas. The first match decides; no other
    // schema is tried after it.
    for (const char* text : kRunSchemas) {
        const QJsonObject schema = QJsonDocument::fromJson(QByteArray(text)).object();
        if (schema.value("properties").toObject().value("schema").toObject().value("const") != name)
            continue;
        if (const QString e = SchemaCheck(schema).First(schema, doc, {}); !e.isEmpty())
            return e;
        return FirstRuleError(doc.toObject());
    }
    return QStringLiteral("schema: запись вида %1 программе не известна")
        .arg(name.isString() ? QLatin1Char('"') + name.toString().left(40) + QLatin1Char('"')
                             : QStringLiteral("(не указан)"));
}

// A file of 10 bytes read with maxBytes 4 gives 4 bytes and a *size of 10, so the caller can tell
// that it was cut. An empty file gives an empty array, not nullopt. size may be null, error may
// not.
std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes, qint64* size, QString* error)
{
    // Opened without waiting (a FIFO would block the open itself) and judged by what was opened, not by a name
    // that could change in between.
    const QByteArray native = QFile::encodeName(path);
    // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("это не обычный файл");
        return std::nullopt;
    }
    if (size)
        *size = qint64(st.st_size);
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(qint64(st.st_size), maxBytes)));
    qsizetype got = 0;
    // read may return fewer bytes than asked for, or be interrupted by a signal, so it is repeated
    // from where it stopped.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // shorter than it said: what is there
        got += qsizetype(n);
    }
    ::close(fd);
    bytes.truncate(got);
    return bytes;
}

std::optional<records::RunRecord> ReadRecordFile(const QString& path, QString* error)
{
    qint64 size = 0;
    QString why;
    const auto bytes = ReadRegularFile(path, kMaxRecordBytes + 1, &size, &why);
    if (!bytes) {
        *error = QStringLiteral("не удалось открыть %1: %2").arg(path, why);
        return std::nullopt;
    }
    // Judged by the file's full size before parsing, since a cut-off text would only yield a
    // misleading syntax error. A file of exactly 4194304 bytes is still accepted.
    if (size > kMaxRecordBytes) {
        *error = QStringLiteral("%1 не является записью прогона: файл в %2 байт больше предела в %3 байт")
                     .arg(path)
                     .arg(size)
                     .arg(kMaxRecordBytes);
        return std::nullopt;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &pe);
    if (pe.error != QJsonParseError::NoError) {
        *error =
            QStringLiteral("%1 не является записью прогона: %2 (байт %3)").arg(path, pe.errorString()).arg(pe.offset);
        return std::nullopt;
    }
    // A top-level array is passed on as well, so that FirstRecordError words the refusal for it.
    if (const auto e = FirstRecordError(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()))) {
        *error = QStringLiteral("%1 не является записью прогона: %2").arg(path, *e);
        return std::nullopt;
    }
    auto r = records::FromJson(doc.object(), &why);
    if (!r)
        *error = QStringLiteral("%1 не является записью прогона: %2").arg(path, why);
    return r;
}

} // namespace report
