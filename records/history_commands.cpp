/*
 * Answers the history options of the command line and writes single records as JSON or JUnit XML.
 * RunHistoryCommand parses the options, finds the station's database and prints a table of
 * summaries, prints a JSON array or exports one JSON object a line. The last two share
 * ForEachRecord, which loads one record at a time and hands it to a callback. JUnitXml works on a
 * cleaned copy of a record and writes one test case per check or point, plus one for a run that
 * did not end normally. The command functions return 0 on success and 2 on failure.
 */
#include "records/history_commands.h"

#include "records/history_db.h"
#include "records/station_history.h"
#include "records/verification_judge.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <functional>

namespace records {

namespace {

QString KindLabel(RunKind k)
{
    return k == RunKind::Test ? QStringLiteral("тест") : QStringLiteral("поверка");
}

// The share is a fraction of one: 0.873 is shown as "87.3%".
QString ShareText(const std::optional<double>& s)
{
    if (!s)
        return QStringLiteral("-");
    if (!std::isfinite(*s))
        return QStringLiteral("не число");
    return QString::number(*s * 100.0, 'f', 1) + QLatin1Char('%');
}

// Pads but does not cut: a text longer than the width pushes the later columns to the right.
QString Pad(const QString& s, int width)
{
    return s.leftJustified(width, QLatin1Char(' '));
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short write
// leaves a file already at path as it was.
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

// Nine significant digits at most, without trailing zeros. Infinities are written as "NaN" too.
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
        // A high surrogate is good only with a low one right after it. D83D DE00 is kept and both
        // units are passed over; D83D before a letter or at the end of the text is replaced.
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
            // One unit replaces one unit, so the length and the index stay right.
            s[i] = QChar(QChar::ReplacementCharacter);
            ++*replaced;
        }
    }
}

// The record with every text made fit for XML; the number of characters replaced.
int XmlSafe(RunRecord& r)
{
    // Changes the record it is given, so JUnitXml calls it on a copy.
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

// Looks for an exact match anywhere among the arguments. A new history option has to be added both
// here and in ReadHistoryArgs.
bool IsHistoryCommand(const QStringList& args)
{
    for (const QString& a : args)
        if (a == QLatin1String("--history") || a == QLatin1String("--history-json") ||
            a == QLatin1String("--export-history"))
            return true;
    return false;
}

// With no runs the result is the heading line alone, which WriteEmptyHistory relies on.
QString FormatHistoryTable(const std::vector<RunSummary>& runs)
{
    QString s;
    s += Pad(QStringLiteral("Время"), 26) + Pad(QStringLiteral("Вид"), 9) + Pad(QStringLiteral("Зав. номер"), 12) +
         Pad(QStringLiteral("Итог"), 20) + QStringLiteral("Худшее отклонение") + QLatin1Char('\n');
    for (const RunSummary& r : runs) {
        // A verification's failed items are its unfit points.
        QString outcome = OutcomeText(r.outcome);
        // The count follows the outcome in brackets, as in "(3)"; a run without failed items shows
        // none.
        if (r.failedChecks > 0)
            outcome += QStringLiteral(" (%1)").arg(r.failedChecks);
        // The cuts count on a time of the form yyyy-MM-ddTHH:mm:ss.zzz+hh:mm. The first 19
        // characters reach the seconds, the next four are the milliseconds left out, and the
        // offset starts at 23. The 25 characters that remain fit the column of 26.
        s += Pad(IsoTime(r.started).left(19).replace(QLatin1Char('T'), QLatin1Char(' ')) + IsoTime(r.started).mid(23),
                 26) +
             Pad(KindLabel(r.kind), 9) +
             Pad(r.factoryNumber ? QString::number(*r.factoryNumber) : QStringLiteral("-"), 12) + Pad(outcome, 20) +
             ShareText(r.worstShare) + QLatin1Char('\n');
    }
    return s;
}

namespace {

enum class HistoryMode { Table, Json, Export };

// The number outlives a change of mode: "--history 12 --export-history f" exports only the runs of
// number 12. Without a number the runs of all controllers are taken.
struct HistoryArgs {
    HistoryMode mode = HistoryMode::Table;
    std::optional<quint32> factory;
    QString exportPath;
};

// The last history option wins; a factory number after --history or
// --history-json is checked here, so that only a number reaches a query.
// Returns 0, or 2 with the reason written to out.
int ReadHistoryArgs(const QStringList& args, HistoryArgs& a, QTextStream& out)
{
    bool found = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool table = arg == QLatin1String("--history");
        const bool json = arg == QLatin1String("--history-json");
        if (table || json) {
            found = true;
            a.mode = table ? HistoryMode::Table : HistoryMode::Json;
            // The number is optional, so the next argument is taken for one only when it does not
            // look like an option.
            if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-'))) {
                bool ok = false;
                // Read in 64 bits, so that 4294967296 is caught by the range test and cannot wrap
                // to 0 in the cast below.
                const qulonglong n = args[i + 1].toULongLong(&ok);
                if (!ok || n > 0xFFFFFFFFull) {
                    out << QStringLiteral("[!] Заводской номер должен быть числом от 0 до 4294967295: %1\n")
                               .arg(args[i + 1]);
                    return 2;
                }
                a.factory = quint32(n);
                // The number is used up and must not be looked at as an option of its own.
                ++i;
            }
        } else if (arg == QLatin1String("--export-history")) {
            found = true;
            a.mode = HistoryMode::Export;
            if (i + 1 >= args.size()) {
                out << QStringLiteral("[!] --export-history: не указан файл.\n");
                return 2;
            }
            // Whatever follows is the file name, even when it starts with '-', and the ++i steps
            // over it.
            a.exportPath = args[++i];
        }
    }
    // RunHistoryCommand can be called without IsHistoryCommand having been asked first.
    if (!found) {
        out << QStringLiteral("[!] Нет команды истории.\n");
        return 2;
    }
    return 0;
}

// Nothing recorded yet is an empty history, not an error.
int WriteEmptyHistory(const HistoryArgs& a, QTextStream& out)
{
    // Each mode keeps its usual form: the heading alone, an empty array, or an empty file, so a
    // script reading the output needs no special case.
    if (a.mode == HistoryMode::Table)
        out << FormatHistoryTable({});
    else if (a.mode == HistoryMode::Json)
        out << "[]\n";
    else if (!SaveBytes(a.exportPath, {}, nullptr)) {
        out << QStringLiteral("[!] Не удалось записать %1.\n").arg(a.exportPath);
        return 2;
    }
    return 0;
}

// Each record, newest first, one at a time from the database to take: the
// memory taken does not grow with the history. The reason when reading or
// take failed (take returns one), else empty.
QString ForEachRecord(QSqlDatabase& db, const HistoryArgs& a, const QString& path,
                      const std::function<QString(const QJsonDocument&)>& take)
{
    // Two reasons are kept apart: error is filled by the database functions, failed by what went
    // wrong with one record.
    QString error, failed;
    const bool read = ForEachRun(
        db, a.factory,
        [&](const QString& id) {
            // ForEachRun supplies only the id; the full record is loaded here and released before
            // the next one.
            const auto r = LoadRun(db, id, &error);
            if (!r) {
                failed = error;
                return false;
            }
            failed = take(QJsonDocument(ToJson(*r)));
            // False ends the walk at the first record that could not be taken.
            return failed.isEmpty();
        },
        &error);
    // A stop asked for by the callback has already left its reason in failed, which must not be
    // overwritten with the general one.
    if (!read && failed.isEmpty())
        failed = QStringLiteral("не удалось прочитать историю %1: %2").arg(path, error);
    return failed;
}

// One JSON array; a failure is said after the records written before it.
int WriteHistoryJson(QSqlDatabase& db, const HistoryArgs& a, const QString& path, QTextStream& out)
{
    // Two records come out as "[", newline, the first, ",", newline, the second, newline, "]";
    // none as "[]".
    bool first = true;
    out << "[";
    const QString failed = ForEachRecord(db, a, path, [&](const QJsonDocument& doc) {
        QByteArray text = doc.toJson(QJsonDocument::Indented);
        // Without this the comma between two records would start a line of its own.
        text.chop(1); // its own last newline
        out << (first ? "\n" : ",\n") << QString::fromUtf8(text);
        // Hands each record on at once, so that the stream's buffer does not gather the whole
        // history.
        out.flush();
        first = false;
        return QString();
    });
    // The array is closed after a failure too; the message then follows it on the same stream, and
    // the return value of 2 tells the caller.
    out << (first ? "]\n" : "\n]\n");
    if (!failed.isEmpty()) {
        out << QStringLiteral("[!] %1\n").arg(failed);
        return 2;
    }
    return 0;
}

// One JSON object a line, in a file that is there whole or not at all.
int ExportHistory(QSqlDatabase& db, const HistoryArgs& a, const QString& path, QTextStream& out)
{
    // The records go to a temporary file. When a return below comes before a successful commit, it
    // is discarded and an older export of the same name stays.
    QSaveFile file(a.exportPath);
    if (!file.open(QIODevice::WriteOnly)) {
        out << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(a.exportPath, file.errorString());
        return 2;
    }
    const QString failed = ForEachRecord(db, a, path, [&file](const QJsonDocument& doc) {
        // Compact JSON holds no raw line break, as those inside strings are escaped, so each
        // record takes exactly one line.
        const QByteArray line = doc.toJson(QJsonDocument::Compact) + '\n';
        return file.write(line) != line.size() ? file.errorString() : QString();
    });
    // commit is not even tried when a record failed, so a partial export does not replace the
    // file.
    if (!failed.isEmpty() || !file.commit()) {
        out << QStringLiteral("[!] Не удалось записать %1: %2\n")
                   .arg(a.exportPath, failed.isEmpty() ? file.errorString() : failed);
        return 2;
    }
    return 0;
}

} // namespace

int RunHistoryCommand(const QStringList& args, const QString& programFolder, QTextStream& out)
{
    HistoryArgs a;
    // ReadHistoryArgs has already written the reason.
    if (const int code = ReadHistoryArgs(args, a, out))
        return code;
    const QString path = StationHistory::DefaultPath(programFolder);
    // Asked before opening, so that a station without a database file gets an empty history and
    // not an error.
    if (!QFileInfo::exists(path))
        return WriteEmptyHistory(a, out);
    SqlConnection conn(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-history-read-"));
    QString error;
    if (!OpenStationDb(conn, path, true, &error)) {
        out << QStringLiteral("[!] Не удалось прочитать историю %1: %2\n").arg(path, error);
        return 2;
    }
    if (a.mode == HistoryMode::Json)
        return WriteHistoryJson(conn.db(), a, path, out);
    if (a.mode == HistoryMode::Export)
        return ExportHistory(conn.db(), a, path, out);
    // An empty list is a valid answer, so a failure is recognised by the error text alone.
    const auto runs = ListRuns(conn.db(), a.factory, &error);
    if (!error.isEmpty()) {
        out << QStringLiteral("[!] Не удалось прочитать историю %1: %2\n").arg(path, error);
        return 2;
    }
    out << FormatHistoryTable(runs);
    return 0;
}

bool WriteRecordJson(const RunRecord& record, const QString& path, QString* error)
{
    return SaveBytes(path, QJsonDocument(ToJson(record)).toJson(QJsonDocument::Indented), error);
}

namespace {

// A run that did not end normally is one error of the suite, so that a CI
// server never shows a refused or stopped run as green.
bool EndedAbnormally(const RunRecord& r)
{
    // Lists the normal ends, so an outcome added later counts as an error until it is named here.
    return r.outcome != RunOutcome::Passed && r.outcome != RunOutcome::Failed && r.outcome != RunOutcome::Fit &&
           r.outcome != RunOutcome::Unfit;
}

void WriteProperties(QXmlStreamWriter& w, const RunRecord& r, int replaced)
{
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
    // The note appears only when the report's text differs from the record's, so a reader knows
    // that the two will not match character for character.
    if (replaced > 0)
        property(QStringLiteral("note"),
                 QStringLiteral("%1 characters that XML cannot carry (control characters, lone UTF-16 surrogates) "
                                "were replaced with U+FFFD")
                     .arg(replaced));
    w.writeEndElement();
}

// A case's time is what it took after the one before it (the first: after
// the run's start), from the check's own time stamp.
class CaseClock {
public:
    // Begins with the run's start; one clock has to serve all cases of a run, in the order they
    // were made.
    explicit CaseClock(const QDateTime& start) : previous_(start) {}
    // Call it once per case, since each call moves the clock on. With a start at 0 s and checks at
    // 2.5 s and 4 s, the results are "2.500" and "1.500".
    QString Since(const QDateTime& at)
    {
        // A clock set back during the run would give a negative time; it is written as 0.
        const qint64 ms = previous_.isValid() && at.isValid() ? std::max<qint64>(0, previous_.msecsTo(at)) : 0;
        // A case without a time stamp gets 0.000 and leaves the clock as it was, so the next one's
        // time covers both.
        if (at.isValid())
            previous_ = at;
        return QString::number(ms / 1000.0, 'f', 3);
    }

private:
    QDateTime previous_;
};

// One test case; a failed one carries its text as the failure's message, a passed one as its output.
void WriteCase(QXmlStreamWriter& w, const QString& suite, const QString& name, const QString& time, const QString& text,
               const QString& failureType)
{
    w.writeStartElement(QStringLiteral("testcase"));
    w.writeAttribute(QStringLiteral("classname"), suite);
    w.writeAttribute(QStringLiteral("name"), name);
    w.writeAttribute(QStringLiteral("time"), time);
    // An empty type means that the case did not fail; the type is what makes a CI server count a
    // failure.
    if (!failureType.isEmpty()) {
        w.writeStartElement(QStringLiteral("failure"));
        w.writeAttribute(QStringLiteral("message"), text);
        w.writeAttribute(QStringLiteral("type"), failureType);
        w.writeEndElement();
    } else {
        w.writeTextElement(QStringLiteral("system-out"), text);
    }
    w.writeEndElement();
}

void WriteCheckCase(QXmlStreamWriter& w, const QString& suite, const CheckResult& c, CaseClock& clock)
{
    // The DO->DI loop, the ports and the SD card pass or fail without a reading.
    const bool numeric = !std::isnan(c.LimitShare());
    // The texts are filled in by one call with all arguments, so a '%' in the unit is not mistaken
    // for a placeholder. A voltage may read "reading 4.98 V, limits 4.9..5.1 V, nominal 5,
    // deviation -0.02".
    const QString text = numeric ? QStringLiteral("reading %1 %4, limits %2..%3 %4, nominal %5, deviation %6")
                                       .arg(Number(c.reading), Number(c.low), Number(c.high), c.unit, Number(c.nominal),
                                            Number(c.deviation))
                                 : QStringLiteral("pass/fail check without a reading");
    // The type separates a reading outside its limits from a check that failed without one.
    const QString failure = c.passed ? QString() : numeric ? QStringLiteral("out_of_limits") : QStringLiteral("failed");
    WriteCase(w, suite, c.name, clock.Since(c.at), text, failure);
}

void WritePointCase(QXmlStreamWriter& w, const QString& suite, const VerificationPoint& p, CaseClock& clock)
{
    const QString time = clock.Since(p.at);
    QStringList readings;
    for (double v : p.readings)
        readings << Number(v);
    // The verdict is worked out anew from the point. The suite's failure count comes from
    // UnfitPoints, so the two have to judge a point alike.
    const PointJudgement j = JudgePoint(p);
    const QString verdict = j.verdict == Verdict::Fit     ? QStringLiteral("fit")
                            : j.verdict == Verdict::Unfit ? QStringLiteral("unfit")
                                                          : QStringLiteral("no verdict");
    const QString text = QStringLiteral("set point %1 %2, readings %3, deviation %4 %2, permitted error %5 %2, %6")
                             .arg(Number(p.setPoint), p.unit, readings.join(QStringLiteral(", ")), Number(j.deviation),
                                  Number(j.permitted), verdict);
    // A point without a verdict is not a failure; its text still says "no verdict".
    WriteCase(w, suite, p.name, time, text, j.verdict == Verdict::Unfit ? QStringLiteral("unfit") : QString());
}

// Written as an error, not a failure, because the run itself broke off and no check is to blame.
// JUnitXml counts this extra case in both tests and errors.
void WriteRunEndCase(QXmlStreamWriter& w, const QString& suite, const RunRecord& r)
{
    w.writeStartElement(QStringLiteral("testcase"));
    w.writeAttribute(QStringLiteral("classname"), suite);
    w.writeAttribute(QStringLiteral("name"), QStringLiteral("run end"));
    w.writeStartElement(QStringLiteral("error"));
    // The reason the run gave (a refusal, a lost link) is what a CI page shows first.
    QString message = QStringLiteral("run ended: %1").arg(OutcomeName(r.outcome));
    if (!r.reason.isEmpty())
        message += QStringLiteral(": ") + r.reason;
    w.writeAttribute(QStringLiteral("message"), message);
    w.writeAttribute(QStringLiteral("type"), OutcomeName(r.outcome));
    w.writeEndElement();
    w.writeEndElement();
}

} // namespace

// Returns the whole document as bytes; an empty result means failure, with the reason in error.
QByteArray JUnitXml(const RunRecord& record, QString* error)
{
    RunRecord r = record;
    const int replaced = XmlSafe(r);
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    // Also serves as the class name of every case. A run that ended before the factory number was
    // read is filed under "unknown".
    const QString suite = QStringLiteral("%1 %2").arg(
        KindName(r.kind), r.plc.factoryNumber ? QString::number(*r.plc.factoryNumber) : QStringLiteral("unknown"));
    const bool test = r.kind == RunKind::Test;
    const int cases = int(test ? r.checks.size() : r.points.size());
    const bool abnormal = EndedAbnormally(r);
    // A run without an end time is given a duration of 0.
    const double seconds = r.ended.isValid() ? r.started.msecsTo(r.ended) / 1000.0 : 0.0;
    w.writeStartElement(QStringLiteral("testsuites"));
    w.writeStartElement(QStringLiteral("testsuite"));
    w.writeAttribute(QStringLiteral("name"), suite);
    // After 12 checks and a broken-off run this gives 13 tests and 1 error, with the failed checks
    // counted apart. The numbers have to agree with the cases written below.
    w.writeAttribute(QStringLiteral("tests"), QString::number(cases + (abnormal ? 1 : 0)));
    w.writeAttribute(QStringLiteral("failures"), QString::number(test ? r.FailedChecks() : r.UnfitPoints()));
    w.writeAttribute(QStringLiteral("errors"), QString::number(abnormal ? 1 : 0));
    w.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    w.writeAttribute(QStringLiteral("timestamp"), IsoTime(r.started));
    w.writeAttribute(QStringLiteral("time"), QString::number(seconds, 'f', 3));
    w.writeAttribute(QStringLiteral("hostname"), r.host);
    w.writeAttribute(QStringLiteral("id"), r.id);
    WriteProperties(w, r, replaced);
    // Shared by all cases below, as each one's time depends on the case before it.
    CaseClock clock(r.started);
    if (test)
        for (const CheckResult& c : r.checks)
            WriteCheckCase(w, suite, c, clock);
    else
        for (const VerificationPoint& p : r.points)
            WritePointCase(w, suite, p, clock);
    // Comes last, where the run stopped.
    if (abnormal)
        WriteRunEndCase(w, suite, r);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    // A file the writer itself found wrong is never passed off as a report.
    if (w.hasError()) {
        // Returning no bytes is what stops WriteJUnitXml from creating a file.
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
    // A good document holds at least the suite element, so it is never empty.
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("JUnit XML not written: %1").arg(why);
        return false;
    }
    return SaveBytes(path, bytes, error);
}

} // namespace records
