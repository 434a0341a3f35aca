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
#include <QStringDecoder>
#include <tuple>

namespace report {

using records::RunRecord;

namespace {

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
    return fn(conn.db());
}

} // namespace

bool IsReportCommand(const QStringList& args)
{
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

QString ReadRunLog(const RunRecord& record)
{
    if (record.logPath.isEmpty())
        return QStringLiteral("Журнал прогона не сохранён.");
    qint64 size = 0;
    QString why;
    const auto read = ReadRegularFile(record.logPath, kMaxLogBytes, &size, &why);
    if (!read)
        return QStringLiteral("Журнал %1 не прочитан: %2").arg(record.logPath, why);
    QByteArray bytes = *read;
    if (size > bytes.size() && bytes.lastIndexOf('\n') >= 0)
        bytes.truncate(bytes.lastIndexOf('\n') + 1); // whole lines, so a cut letter does not change the code page
    // Log files are UTF-8; an older one in the Windows code page still reads.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        QStringDecoder cp1251("windows-1251");
        if (cp1251.isValid())
            text = cp1251.decode(bytes);
    }
    if (size > bytes.size())
        text += QStringLiteral("\n… Журнал обрезан: показаны первые %1 байт из %2.\n").arg(bytes.size()).arg(size);
    return text;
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
        const auto runs = records::ListRuns(db, std::nullopt, &why);
        if (!why.isEmpty()) {
            *error = why;
            return std::nullopt;
        }
        // The whole id, or enough of its start to name one run (as the history table shows them).
        QStringList matches;
        for (const auto& s : runs) {
            if (s.id.compare(id, Qt::CaseInsensitive) == 0) {
                matches = {s.id};
                break;
            }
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
            if (!r) {
                *error = QStringLiteral("прогон %1 не прочитан: %2").arg(s.id, why);
                return std::nullopt;
            }
            out.push_back(std::move(*r));
        }
        return out;
    });
}

int RunReportCommand(const QStringList& args, const QString& programFolder, QTextStream& err,
                     const records::FactorySettingsResult& factory)
{
    QString reportPath, historyPath, recordPath, runId, factoryText, qualityPath, sinceText, untilText;
    bool last = false;
    int sources = 0;
    int lastRuns = kDefaultLastRuns;
    const auto value = [&](int& i, QString& into) {
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--"))) {
            err << QStringLiteral("[!] %1: не указано значение.\n").arg(args[i]);
            return false;
        }
        into = args[++i];
        return true;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--report")) {
            if (!value(i, reportPath))
                return 2;
        } else if (a == QLatin1String("--record")) {
            if (!value(i, recordPath))
                return 2;
            ++sources;
        } else if (a == QLatin1String("--run-id")) {
            if (!value(i, runId))
                return 2;
            ++sources;
        } else if (a == QLatin1String("--last")) {
            last = true;
            ++sources;
        } else if (a == QLatin1String("--quality-report")) {
            if (!value(i, qualityPath))
                return 2;
        } else if (a == QLatin1String("--since")) {
            if (!value(i, sinceText))
                return 2;
        } else if (a == QLatin1String("--until")) {
            if (!value(i, untilText))
                return 2;
        } else if (a == QLatin1String("--last-runs")) {
            QString text;
            if (!value(i, text))
                return 2;
            bool ok = false;
            lastRuns = text.toInt(&ok);
            if (!ok || lastRuns < 1 || lastRuns > 10000) {
                err << QStringLiteral("[!] --last-runs: ожидается число прогонов от 1 до 10000: %1\n").arg(text);
                return 2;
            }
        } else if (a == QLatin1String("--history-report")) {
            if (!value(i, historyPath))
                return 2;
            if (i + 1 >= args.size()) {
                err << QStringLiteral("[!] --history-report: не указан заводской номер.\n");
                return 2;
            }
            factoryText = args[++i];
        }
    }
    QString error;
    if (!qualityPath.isEmpty()) {
        QualityPeriod period;
        for (const auto& [text, date, name] :
             {std::tuple{sinceText, &period.since, "--since"}, std::tuple{untilText, &period.until, "--until"}}) {
            if (text.isEmpty())
                continue;
            *date = QDate::fromString(text, Qt::ISODate);
            if (!date->isValid()) {
                err << QStringLiteral("[!] %1: ожидается дата ГГГГ-ММ-ДД: %2\n").arg(QLatin1String(name), text);
                return 2;
            }
        }
        if (period.since.isValid() && period.until.isValid() && period.since > period.until) {
            err << QStringLiteral("[!] --since %1 позже --until %2\n").arg(sinceText, untilText);
            return 2;
        }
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
        if (!SaveText(qualityPath, RenderQualityReport(*data, period), &error)) {
            err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(qualityPath, error);
            return 2;
        }
        if (reportPath.isEmpty() && historyPath.isEmpty())
            return 0;
    } else if (!sinceText.isEmpty() || !untilText.isEmpty()) {
        err << QStringLiteral("[!] --since и --until идут с --quality-report.\n");
        return 2;
    }
    if (!historyPath.isEmpty()) {
        bool ok = false;
        const qulonglong n = factoryText.toULongLong(&ok);
        if (!ok || n > 0xFFFFFFFFull) {
            err << QStringLiteral("[!] Заводской номер должен быть числом от 0 до 4294967295: %1\n").arg(factoryText);
            return 2;
        }
        const auto runs = LoadPlcRuns(programFolder, quint32(n), &error);
        if (!runs) {
            err << QStringLiteral("[!] Отчёт по истории не построен: %1\n").arg(error);
            return 2;
        }
        if (!SaveText(historyPath, RenderHistoryReport(*runs, quint32(n), lastRuns), &error)) {
            err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(historyPath, error);
            return 2;
        }
        if (reportPath.isEmpty())
            return 0;
    }
    if (reportPath.isEmpty()) {
        err << QStringLiteral("[!] Не указан файл отчёта (--report FILE.html).\n");
        return 2;
    }
    if (sources != 1) {
        err << QStringLiteral("[!] --report: укажите ровно одно из --record RUN.json, --run-id ID, --last.\n");
        return 2;
    }
    std::optional<RunRecord> record;
    if (!recordPath.isEmpty())
        record = ReadRecordFile(recordPath, &error);
    else if (!runId.isEmpty())
        record = LoadRunById(programFolder, runId, &error);
    else if (last)
        record = LoadLastRun(programFolder, &error);
    if (!record) {
        err << QStringLiteral("[!] Отчёт не построен: %1\n").arg(error);
        return 2;
    }
    if (!WriteRunReport(*record, ReadRunLog(*record), reportPath, &error)) {
        err << QStringLiteral("[!] Не удалось записать %1: %2\n").arg(reportPath, error);
        return 2;
    }
    return 0;
}

} // namespace report
