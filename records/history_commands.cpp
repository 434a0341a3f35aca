#include "records/history_commands.h"

#include "records/history_db.h"
#include "records/station_history.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>

namespace records {

namespace {

QString KindLabel(RunKind k)
{
    return k == RunKind::Test ? QStringLiteral("тест") : QStringLiteral("поверка");
}

QString ShareText(const std::optional<double>& s)
{
    if (!s)
        return QStringLiteral("-");
    if (!std::isfinite(*s))
        return QStringLiteral("не число");
    return QString::number(*s * 100.0, 'f', 1) + QLatin1Char('%');
}

QString Pad(const QString& s, int width)
{
    return s.leftJustified(width, QLatin1Char(' '));
}

bool SaveBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QString Number(double v)
{
    return std::isfinite(v) ? QString::number(v, 'g', 9) : QStringLiteral("NaN");
}

// XML 1.0 cannot carry a lone UTF-16 surrogate, a control character other
// than tab and the line ends, or U+FFFE/U+FFFF; each becomes U+FFFD, counted.
void XmlSafe(QString& s, int* replaced)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        bool bad = (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
                ++i; // a whole pair
                continue;
            }
            bad = true;
        } else if (QChar::isLowSurrogate(c)) {
            bad = true;
        }
        if (bad) {
            s[i] = QChar(QChar::ReplacementCharacter);
            ++*replaced;
        }
    }
}

// The record with every text made fit for XML; the number of characters replaced.
int XmlSafe(RunRecord& r)
{
    int n = 0;
    for (QString* s :
         {&r.host, &r.programVersion, &r.calibratorPort, &r.plc.mac, &r.plc.firmware, &r.plc.cpuModel, &r.id})
        XmlSafe(*s, &n);
    for (CheckResult& c : r.checks) {
        XmlSafe(c.name, &n);
        XmlSafe(c.unit, &n);
    }
    for (VerificationPoint& p : r.points) {
        XmlSafe(p.name, &n);
        XmlSafe(p.unit, &n);
        XmlSafe(p.channel, &n);
        XmlSafe(p.range, &n);
    }
    return n;
}

} // namespace

bool IsHistoryCommand(const QStringList& args)
{
    for (const QString& a : args)
        if (a == QLatin1String("--history") || a == QLatin1String("--history-json") ||
            a == QLatin1String("--export-history"))
            return true;
    return false;
}

QString FormatHistoryTable(const std::vector<RunSummary>& runs)
{
    QString s;
    s += Pad(QStringLiteral("Время"), 26) + Pad(QStringLiteral("Вид"), 9) + Pad(QStringLiteral("Зав. номер"), 12) +
         Pad(QStringLiteral("Итог"), 20) + QStringLiteral("Худшее отклонение") + QLatin1Char('\n');
    for (const RunSummary& r : runs) {
        QString outcome = OutcomeText(r.outcome);
        if (r.failedChecks > 0)
            outcome += QStringLiteral(" (%1)").arg(r.failedChecks);
        s += Pad(IsoTime(r.started).left(19).replace(QLatin1Char('T'), QLatin1Char(' ')) + IsoTime(r.started).mid(23),
                 26) +
             Pad(KindLabel(r.kind), 9) +
             Pad(r.factoryNumber ? QString::number(*r.factoryNumber) : QStringLiteral("-"), 12) + Pad(outcome, 20) +
             ShareText(r.worstShare) + QLatin1Char('\n');
    }
    return s;
}

int RunHistoryCommand(const QStringList& args, const QString& programFolder, QTextStream& out)
{
    enum class Mode { Table, Json, Export } mode = Mode::Table;
    std::optional<quint32> factory;
    QString exportPath;
    bool found = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool table = a == QLatin1String("--history");
        const bool json = a == QLatin1String("--history-json");
        if (table || json) {
            found = true;
            mode = table ? Mode::Table : Mode::Json;
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-'))) {
                bool ok = false;
                const qulonglong n = args[i + 1].toULongLong(&ok);
                if (!ok || n > 0xFFFFFFFFull) {
                    out << QStringLiteral("[!] Заводской номер должен быть числом от 0 до 4294967295: %1\n")
                               .arg(args[i + 1]);
                    return 2;
                }
                factory = quint32(n);
                ++i;
            }
        } else if (a == QLatin1String("--export-history")) {
            found = true;
            mode = Mode::Export;
            if (i + 1 >= args.size()) {
                out << QStringLiteral("[!] --export-history: не указан файл.\n");
                return 2;
            }
            exportPath = args[++i];
        }
    }
    if (!found) {
        out << QStringLiteral("[!] Нет команды истории.\n");
        return 2;
    }
    const QString path = StationHistory::DefaultPath(programFolder);
    if (!QFileInfo::exists(path)) {
        // Nothing recorded yet is an empty history, not an error.
        if (mode == Mode::Table)
            out << FormatHistoryTable({});
        else if (mode == Mode::Json)
            out << "[]\n";
        else if (!SaveBytes(exportPath, {}, nullptr)) {
            out << QStringLiteral("[!] Не удалось записать %1.\n").arg(exportPath);
            return 2;
        }
        return 0;
    }
    SqlConnection conn(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-history-read-"));
    QString error;
    if (!OpenStationDb(conn, path, true, &error)) {
        out << QStringLiteral("[!] Не удалось прочитать историю %1: %2\n").arg(path, error);
        return 2;
    }
    if (mode == Mode::Table) {
        const auto runs = ListRuns(conn.db(), factory, &error);
        if (!error.isEmpty()) {
            out << QStringLiteral("[!] Не удалось прочитать историю %1: %2\n").arg(path, error);
            return 2;
        }
        out << FormatHistoryTable(runs);
        return 0;
    }
    // One record at a time, from the database to the output: the memory
    // taken does not grow with the history.
    QSaveFile file(exportPath);
    if (mode == Mode::Export && !file.open(QIODevice::WriteOnly)) {
        out << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(exportPath, file.errorString());
        return 2;
    }
    bool first = true;
    QString failed;
    if (mode == Mode::Json)
        out << "[";
    const bool read = ForEachRun(
        conn.db(), factory,
        [&](const QString& id) {
            auto r = LoadRun(conn.db(), id, &error);
            if (!r) {
                failed = error;
                return false;
            }
            const QJsonDocument doc(ToJson(*r));
            if (mode == Mode::Json) {
                QByteArray text = doc.toJson(QJsonDocument::Indented);
                text.chop(1); // its own last newline
                out << (first ? "\n" : ",\n") << QString::fromUtf8(text);
                out.flush();
            } else {
                const QByteArray line = doc.toJson(QJsonDocument::Compact) + '\n';
                if (file.write(line) != line.size()) {
                    failed = file.errorString();
                    return false;
                }
            }
            first = false;
            return true;
        },
        &error);
    if (!read && failed.isEmpty())
        failed = QStringLiteral("не удалось прочитать историю %1: %2").arg(path, error);
    if (mode == Mode::Json) {
        out << (first ? "]\n" : "\n]\n");
        if (!failed.isEmpty()) {
            out << QStringLiteral("[!] %1\n").arg(failed);
            return 2;
        }
        return 0;
    }
    if (!failed.isEmpty() || !file.commit()) {
        out << QStringLiteral("[!] Не удалось записать %1: %2\n")
                   .arg(exportPath, failed.isEmpty() ? file.errorString() : failed);
        return 2;
    }
    return 0;
}

bool WriteRecordJson(const RunRecord& record, const QString& path, QString* error)
{
    return SaveBytes(path, QJsonDocument(ToJson(record)).toJson(QJsonDocument::Indented), error);
}

QByteArray JUnitXml(const RunRecord& record, QString* error)
{
    RunRecord r = record;
    const int replaced = XmlSafe(r);
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    const QString suite = QStringLiteral("%1 %2").arg(
        KindName(r.kind), r.plc.factoryNumber ? QString::number(*r.plc.factoryNumber) : QStringLiteral("unknown"));
    const bool test = r.kind == RunKind::Test;
    const int cases = int(test ? r.checks.size() : r.points.size());
    // A run that did not end normally is one error of the suite, so that a CI
    // server never shows a refused or stopped run as green.
    const bool abnormal = r.outcome != RunOutcome::Passed && r.outcome != RunOutcome::Failed;
    const double seconds = r.ended.isValid() ? r.started.msecsTo(r.ended) / 1000.0 : 0.0;
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), suite);
    w.writeAttribute(QStringLiteral("tests"), QString::number(cases + (abnormal ? 1 : 0)));
    w.writeAttribute(QStringLiteral("failures"), QString::number(test ? r.FailedChecks() : 0));
    w.writeAttribute(QStringLiteral("errors"), QString::number(abnormal ? 1 : 0));
    w.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("timestamp"), IsoTime(r.started));
    w.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    w.writeAttribute(QStringLiteral("hostname"), r.host);
    w.writeAttribute(QStringLiteral("id"), r.id);
    w.writeStartElement(QStringLiteral("properties"));
    auto property = [&w](const QString& name, const QString& value) {
        w.writeStartElement(QStringLiteral("property"));
        w.writeAttribute(QStringLiteral("name"), name);
        w.writeAttribute(QStringLiteral("value"), value);
        w.writeEndElement();
    };
    property(QStringLiteral("outcome"), OutcomeName(r.outcome));
    property(QStringLiteral("program_version"), r.programVersion);
    property(QStringLiteral("mac"), r.plc.mac);
    property(QStringLiteral("firmware"), r.plc.firmware);
    property(QStringLiteral("cpu_model"), r.plc.cpuModel);
    property(QStringLiteral("calibrator_port"), r.calibratorPort);
    if (replaced > 0)
        property(QStringLiteral("note"),
                 QStringLiteral("%1 characters that XML cannot carry (control characters, lone UTF-16 surrogates) "
                                "were replaced with U+FFFD")
                     .arg(replaced));
    w.writeEndElement();
    // A case's time is what it took after the one before it (the first: after the run's start),
    // from the check's own time stamp.
    QDateTime previous = r.started;
    auto caseTime = [&previous](const QDateTime& at) {
        const qint64 ms = previous.isValid() && at.isValid() ? std::max<qint64>(0, previous.msecsTo(at)) : 0;
        if (at.isValid())
            previous = at;
        return QString::number(ms / 1000.0, 'f', 3);
    };
    if (test) {
        for (const CheckResult& c : r.checks) {
            w.writeStartElement(QStringLiteral("testcase"));
            w.writeAttribute(QStringLiteral("classname"), suite);
            w.writeAttribute(QStringLiteral("name"), c.name);
            w.writeAttribute(QStringLiteral("time"), caseTime(c.at));
            // The DO->DI loop, the ports and the SD card pass or fail without a reading.
            const bool numeric = !std::isnan(c.LimitShare());
            const QString text = numeric ? QStringLiteral("reading %1 %4, limits %2..%3 %4, nominal %5, deviation %6")
                                               .arg(Number(c.reading), Number(c.low), Number(c.high), c.unit,
                                                    Number(c.nominal), Number(c.deviation))
                                         : QStringLiteral("pass/fail check without a reading");
            if (!c.passed) {
                w.writeStartElement(QStringLiteral("failure"));
                w.writeAttribute(QStringLiteral("message"), text);
                w.writeAttribute(QStringLiteral("type"),
                                 numeric ? QStringLiteral("out_of_limits") : QStringLiteral("failed"));
                w.writeEndElement();
            } else {
                w.writeTextElement(QStringLiteral("system-out"), text);
            }
            w.writeEndElement();
        }
    } else {
        for (const VerificationPoint& p : r.points) {
            w.writeStartElement(QStringLiteral("testcase"));
            w.writeAttribute(QStringLiteral("classname"), suite);
            w.writeAttribute(QStringLiteral("name"), p.name);
            w.writeAttribute(QStringLiteral("time"), caseTime(p.at));
            QStringList readings;
            for (double v : p.readings)
                readings << Number(v);
            w.writeTextElement(QStringLiteral("system-out"),
                               QStringLiteral("set point %1 %2, readings %3")
                                   .arg(Number(p.setPoint), p.unit, readings.join(QStringLiteral(", "))));
            w.writeEndElement();
        }
    }
    if (abnormal) {
        w.writeStartElement(QStringLiteral("testcase"));
        w.writeAttribute(QStringLiteral("classname"), suite);
        w.writeAttribute(QStringLiteral("name"), QStringLiteral("run end"));
        w.writeStartElement(QStringLiteral("error"));
        w.writeAttribute(QStringLiteral("message"), QStringLiteral("run ended: %1").arg(OutcomeName(r.outcome)));
        w.writeAttribute(QStringLiteral("type"), OutcomeName(r.outcome));
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    // A file the writer itself found wrong is never passed off as a report.
    if (w.hasError()) {
        if (error)
            *error = QStringLiteral("the XML writer failed");
        return {};
    }
    return bytes;
}

bool WriteJUnitXml(const RunRecord& record, const QString& path, QString* error)
{
    QString why;
    const QByteArray bytes = JUnitXml(record, &why);
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("JUnit XML not written: %1").arg(why);
        return false;
    }
    return SaveBytes(path, bytes, error);
}

} // namespace records
