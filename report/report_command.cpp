/*
 * Carries out the report options of the command line: parses them, loads runs or quality figures,
 * renders a page and saves it. RunReportCommand parses once and then serves the quality, history
 * and single-run pages in that order, stopping at the first failure, so an earlier page may
 * already be written when a later one is refused. Reads of the station's history go through
 * WithHistory, which holds the connection only while its callback runs. Loaders leave the reason
 * for a failure in a QString; the command functions print it to err and return 2.
 */
#include "report/report_command.h"

#include "records/history_db.h"
#include "records/station_history.h"
#include "report/quality_report.h"
#include "report/record_check.h"
#include "report/run_report.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace report {

using records::RunRecord;

namespace {

// QSaveFile writes to a temporary file and commit() puts it in the target's place, so a failed
// write leaves an earlier page as it was. The byte count is taken after the UTF-8 conversion,
// since Russian text takes more bytes than characters.
bool SaveText(const QString& path, const QString& text, QString* error)
{
    const QByteArray bytes = text.toUtf8();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

// Runs fn on the open history, or says why it could not be opened.
template <typename Fn> auto WithHistory(const QString& programFolder, QString* error, Fn fn)
    -> decltype(fn(std::declval<QSqlDatabase&>()))
{
    const QString path = records::StationHistory::DefaultPath(programFolder);
    // Checked before opening so that a missing history gets its own message. The empty return
    // value is of fn's result type, nullopt for the callers here.
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("истории %1 нет").arg(path);
        return {};
    }
    records::SqlConnection conn(QStringLiteral("QSQLITE"), QStringLiteral("trimbench-report-"));
    QString why;
    if (!records::OpenStationDb(conn, path, true, &why)) {
        *error = QStringLiteral("не удалось прочитать историю %1: %2").arg(path, why);
        return {};
    }
    // conn lives only until this function returns, so fn has to hand back finished data and no
    // query or reference into the connection.
    return fn(conn.db());
}

} // namespace

bool IsReportCommand(const QStringList& args)
{
    // The history and quality options are enough alone, but --report needs one that names a run:
    // "--report a.html" gives false, "--report a.html --last" gives true. Values are not checked
    // here, so "--report --last" is also true and ParseReportArgs refuses it later.
    bool report = false, source = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--history-report") || a == QLatin1String("--quality-report"))
            return true;
        report = report || a == QLatin1String("--report");
        source =
            source || a == QLatin1String("--record") || a == QLatin1String("--run-id") || a == QLatin1String("--last");
    }
    return report && source;
}

std::vector<LogLine> PageLog(const records::RunLog& log)
{
    std::vector<LogLine> lines;
    lines.reserve(log.LineCount() + 1);
    // value(i) falls back to 0 for a line without a colour of its own, and the mask keeps the low
    // 24 bits. The note on dropped lines comes after the kept ones, with colour 0.
    for (qsizetype i = 0; i < log.LineCount(); ++i)
        lines.push_back({log.Lines()[i], log.Colours().value(i) & 0xffffffu});
    if (log.DroppedLines() > 0)
        lines.push_back({log.Note(), 0});
    return lines;
}

// The log, or nullopt with a sentence in *why that RunPageCommand hands to the page in the log's
// place. An absent log and an unreadable one get different sentences; an empty error after the
// lookup means absent.
std::optional<std::vector<LogLine>> HistoryLog(const QString& programFolder, const QString& runId, QString* why)
{
    const QString notKept = QStringLiteral("Журнал прогона не сохранён в истории станции.");
    const QString unread = QStringLiteral("Журнал прогона не прочитан из истории станции: ");
    // Without this, WithHistory would report the missing history as a read error, while here it
    // only means that no log was kept.
    if (!QFileInfo::exists(records::StationHistory::DefaultPath(programFolder))) {
        *why = notKept;
        return std::nullopt;
    }
    QString error;
    const auto log = WithHistory(programFolder, &error, [&](QSqlDatabase& db) -> std::optional<records::RunLog> {
        return records::LoadRunLog(db, runId, &error);
    });
    if (!log)
        *why = error.isEmpty() ? notKept : unread + error;
    return log ? std::optional(PageLog(*log)) : std::nullopt;
}

bool WriteRunReport(const RunRecord& record, const QString& logText, const QString& path, QString* error)
{
    return SaveText(path, RenderRunReport(record, logText), error);
}

bool WriteRunReport(const RunRecord& record, const std::vector<LogLine>& log, const QString& path, QString* error)
{
    return SaveText(path, RenderRunReportWithLog(record, log), error);
}

std::optional<RunRecord> LoadRunById(const QString& programFolder, const QString& id, QString* error)
{
    return WithHistory(programFolder, error, [&](QSqlDatabase& db) -> std::optional<RunRecord> {
        QString why;
        // The list alone cannot tell an empty history from a failed query, so why is what decides.
        const auto runs = records::ListRuns(db, std::nullopt, &why);
        if (!why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
        // The whole id, or enough of its start to name one run (as the history table shows them).
        QStringList matches;
        for (const auto& s : runs) {
            // A full match wins at once and discards the prefixes gathered so far: with runs ab1
            // and ab12, "ab1" names the first, while "ab" fits both and is refused below with the
            // two listed.
            if (s.id.compare(id, Qt::CaseInsensitive) == 0) {
                matches = {s.id};
                break;
            }
            // An empty id is the start of every id and would match them all.
            if (!id.isEmpty() && s.id.startsWith(id, Qt::CaseInsensitive))
                matches << s.id;
        }
        if (matches.isEmpty()) {
            *error = QStringLiteral("прогона %1 в истории нет").arg(id);
            return std::nullopt;
        }
        if (matches.size() > 1) {
            *error =
                QStringLiteral("под %1 подходят несколько прогонов: %2").arg(id, matches.join(QStringLiteral(", ")));
            return std::nullopt;
        }
        auto r = records::LoadRun(db, matches.front(), &why);
        if (!r)
            *error = why.isEmpty() ? QStringLiteral("прогона %1 в истории нет").arg(id) : why;
        return r;
    });
}

std::optional<RunRecord> LoadLastRun(const QString& programFolder, QString* error)
{
    return WithHistory(programFolder, error, [&](QSqlDatabase& db) -> std::optional<RunRecord> {
        QString why;
        const auto runs = records::ListRuns(db, std::nullopt, &why);
        if (!why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
        if (runs.empty()) {
            *error = QStringLiteral("в истории нет ни одного прогона");
            return std::nullopt;
        }
        // The first listed run is taken as the last one, which holds only while ListRuns puts the
        // newest first.
        auto r = records::LoadRun(db, runs.front().id, &why);
        if (!r)
            *error = why;
        return r;
    });
}

std::optional<std::vector<RunRecord>> LoadPlcRuns(const QString& programFolder, quint32 factoryNumber, QString* error)
{
    const QString path = records::StationHistory::DefaultPath(programFolder);
    if (!QFileInfo::exists(path))
        return std::vector<RunRecord>{}; // nothing recorded yet: an empty history
    return WithHistory(programFolder, error, [&](QSqlDatabase& db) -> std::optional<std::vector<RunRecord>> {
        QString why;
        const auto runs = records::ListRuns(db, factoryNumber, &why);
        if (!why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
        std::vector<RunRecord> out;
        for (const auto& s : runs) {
            auto r = records::LoadRun(db, s.id, &why);
            // One unreadable run fails the whole load, so the page cannot leave a run out without
            // saying so.
            if (!r) {
                *error = QStringLiteral("прогон %1 не прочитан: %2").arg(s.id, why);
                return std::nullopt;
            }
            out.push_back(std::move(*r));
        }
        return out;
    });
}

namespace {

// Raw option texts; an empty one means the option was not given. Dates and the factory number are
// turned into values by the commands that use them.
struct ReportArgs {
    QString reportPath, historyPath, recordPath, runId, factoryText, qualityPath, sinceText, untilText;
    bool last = false;
    // How many times --record, --run-id and --last were given, repeats included, so that
    // RunPageCommand can insist on exactly one.
    int sources = 0;
    int lastRuns = kDefaultLastRuns;
};

// False when an option lacks its value or has a wrong one (said on err).
bool ParseReportArgs(const QStringList& args, ReportArgs& o, QTextStream& err)
{
    // Takes the next argument and moves i past it, so the loop does not read a value as an option.
    // One starting with "--" counts as missing: "--report --last" is refused instead of writing a
    // file called --last.
    const auto value = [&](int& i, QString& into) {
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
            err << QStringLiteral("[!] %1: не указано значение.\n").arg(args[i]);
            return false;
        }
        into = args[++i];
        return true;
    };
    const std::pair<const char*, QString*> valued[] = {
        {"--report", &o.reportPath}, {"--quality-report", &o.qualityPath}, {"--since", &o.sinceText},
        {"--until", &o.untilText},   {"--record", &o.recordPath},          {"--run-id", &o.runId},
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto named = std::find_if(std::begin(valued), std::end(valued),
                                        [&](const auto& v) { return a == QLatin1String(v.first); });
        if (named != std::end(valued)) {
            if (!value(i, *named->second))
                return false;
            // The field an option writes to tells whether it names a run; the other options of the
            // table leave the count alone.
            o.sources += named->second == &o.recordPath || named->second == &o.runId ? 1 : 0;
        } else if (a == QLatin1String("--last")) {
            o.last = true;
            ++o.sources;
        } else if (a == QLatin1String("--last-runs")) {
            QString text;
            if (!value(i, text))
                return false;
            bool ok = false;
            o.lastRuns = text.toInt(&ok);
            if (!ok || o.lastRuns < 1 || o.lastRuns > 10000) {
                err << QStringLiteral("[!] --last-runs: ожидается число прогонов от 1 до 10000: %1\n").arg(text);
                return false;
            }
        } else if (a == QLatin1String("--history-report")) {
            // Takes two values, the file and then the factory number, which stays text until
            // HistoryReportCommand checks its range.
            if (!value(i, o.historyPath))
                return false;
            if (i + 1 >= args.size()) {
                err << QStringLiteral("[!] --history-report: не указан заводской номер.\n");
                return false;
            }
            o.factoryText = args[++i];
        }
    }
    return true;
}

// --quality-report; 0 written, 2 refused.
int QualityReportCommand(const ReportArgs& o, const QString& programFolder, QTextStream& err,
                         const records::FactorySettingsResult& factory)
{
    QString error;
    QualityPeriod period;
    for (const auto& [text, date, name] :
         {std::tuple{o.sinceText, &period.since, "--since"}, std::tuple{o.untilText, &period.until, "--until"}}) {
        if (text.isEmpty())
            continue;
        *date = QDate::fromString(text, Qt::ISODate);
        if (!date->isValid()) {
            err << QStringLiteral("[!] %1: ожидается дата ГГГГ-ММ-ДД: %2\n").arg(QLatin1String(name), text);
            return 2;
        }
    }
    // Only two given ends can be out of order; equal dates are accepted and mean a single day.
    if (period.since.isValid() && period.until.isValid() && period.since > period.until) {
        err << QStringLiteral("[!] --since %1 позже --until %2\n").arg(o.sinceText, o.untilText);
        return 2;
    }
    // A broken factory section stops the report; falling back to the station's own history would
    // give a page on other data than was configured.
    if (!factory.error.isEmpty()) {
        err << QStringLiteral("[!] Отчёт о качестве не построен: раздел [%1] файла settings.ini неверен: %2\n")
                   .arg(QLatin1String(records::kFactorySection), factory.error);
        return 2;
    }
    const auto data = factory.settings
                          ? QueryFactoryQuality(*factory.settings, period, &error)
                          : WithHistory(programFolder, &error, [&](QSqlDatabase& db) -> std::optional<QualityData> {
                                return QueryQuality(db, period, &error);
                            });
    if (!data) {
        err << QStringLiteral("[!] Отчёт о качестве не построен: %1\n").arg(error);
        return 2;
    }
    if (!SaveText(o.qualityPath, RenderQualityReport(*data, period), &error)) {
        err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(o.qualityPath, error);
        return 2;
    }
    return 0;
}

// --history-report; 0 written, 2 refused.
int HistoryReportCommand(const ReportArgs& o, const QString& programFolder, QTextStream& err)
{
    QString error;
    bool ok = false;
    // Parsed in 64 bits so that 4294967296 is seen as too large; cast straight to quint32 it would
    // become 0 and pick another PLC. A minus sign or stray letters clear ok.
    const qulonglong n = o.factoryText.toULongLong(&ok);
    if (!ok || n > 0xFFFFFFFFull) {
        err << QStringLiteral("[!] Заводской номер должен быть числом от 0 до 4294967295: %1\n").arg(o.factoryText);
        return 2;
    }
    const auto runs = LoadPlcRuns(programFolder, quint32(n), &error);
    if (!runs) {
        err << QStringLiteral("[!] Отчёт по истории не построен: %1\n").arg(error);
        return 2;
    }
    if (!SaveText(o.historyPath, RenderHistoryReport(*runs, quint32(n), o.lastRuns), &error)) {
        err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(o.historyPath, error);
        return 2;
    }
    return 0;
}

// --report of one run; 0 written, 2 refused.
int RunPageCommand(const ReportArgs& o, const QString& programFolder, QTextStream& err)
{
    if (o.reportPath.isEmpty()) {
        err << QStringLiteral("[!] Не указан файл отчёта (--report FILE.html).\n");
        return 2;
    }
    // Counted rather than taken by precedence, so "--run-id X --last" is refused instead of one of
    // them being ignored.
    if (o.sources != 1) {
        err << QStringLiteral("[!] --report: укажите ровно одно из --record RUN.json, --run-id ID, --last.\n");
        return 2;
    }
    QString error;
    std::optional<RunRecord> record;
    if (!o.recordPath.isEmpty())
        record = ReadRecordFile(o.recordPath, &error);
    else if (!o.runId.isEmpty())
        record = LoadRunById(programFolder, o.runId, &error);
    else if (o.last)
        record = LoadLastRun(programFolder, &error);
    if (!record) {
        err << QStringLiteral("[!] Отчёт не построен: %1\n").arg(error);
        return 2;
    }
    // The log as the history kept it with the run, whatever source the record came from; a file the
    // record names is never read (a record passed on may name any file of the station).
    QString why;
    const auto log = HistoryLog(programFolder, record->id, &why);
    // A missing log does not stop the page: the overload taking lines gets the log, and the one
    // taking text gets the reason there is none.
    if (!(log ? WriteRunReport(*record, *log, o.reportPath, &error)
              : WriteRunReport(*record, why, o.reportPath, &error))) {
        err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(o.reportPath, error);
        return 2;
    }
    return 0;
}

} // namespace

// With "--quality-report q.html --report r.html --last" both pages are written, q.html first. 0
// comes back only when each page asked for was saved.
int RunReportCommand(const QStringList& args, const QString& programFolder, QTextStream& err,
                     const records::FactorySettingsResult& factory)
{
    ReportArgs o;
    if (!ParseReportArgs(args, o, err))
        return 2;
    if (!o.qualityPath.isEmpty()) {
        if (const int rc = QualityReportCommand(o, programFolder, err, factory); rc != 0)
            return rc;
        if (o.reportPath.isEmpty() && o.historyPath.isEmpty())
            return 0;
    } else if (!o.sinceText.isEmpty() || !o.untilText.isEmpty()) {
        err << QStringLiteral("[!] --since и --until идут с --quality-report.\n");
        return 2;
    }
    if (!o.historyPath.isEmpty()) {
        if (const int rc = HistoryReportCommand(o, programFolder, err); rc != 0)
            return rc;
        if (o.reportPath.isEmpty())
            return 0;
    }
    // Reached when --report was given, or when no page option was, in which case the empty path is
    // refused there.
    return RunPageCommand(o, programFolder, err);
}

} // namespace report
