#pragma once
// The report options of the command line:
//
//   --report FILE.html --record RUN.json | --run-id ID | --last
//   --history-report FILE.html FACTORY_NUMBER [--last-runs N]   (trends of the last N runs of each kind, 50)
//   --quality-report FILE.html [--since DATE] [--until DATE]    (the station's quality over a period)
//
// Records come from a JSON file or from the station history in the program
// folder; the log always from the station history, which keeps it with the run.
// (At the end of an unattended run, --report FILE.html alone names the report of
// that run; the program writes it with WriteRunReport and the log it keeps.)

#include "records/factory_settings.h"
#include "records/run_log.h"
#include "records/run_record.h"
#include "report/run_report.h"

#include <QStringList>
#include <QTextStream>
#include <vector>

namespace report {

// True for --history-report, --quality-report, and for --report with a record to take it from.
bool IsReportCommand(const QStringList& args);

// Exit status: 0 written; 2 bad arguments, no such record, or a file that
// could not be read or written (the reason goes to err, in Russian). factory: the factory history section of
// settings.ini; when it names a server, the quality report is drawn from there.
int RunReportCommand(const QStringList& args, const QString& programFolder, QTextStream& err,
                     const records::FactorySettingsResult& factory = {});

// A run's log as the page draws it: each kept line in its colour, then the note of a cut log.
std::vector<LogLine> PageLog(const records::RunLog& log);
// The run's log as the report shows it: the lines the station history of the program folder keeps
// with the run of that id; nullopt with the line saying why they are not there. No file is ever read for it.
std::optional<std::vector<LogLine>> HistoryLog(const QString& programFolder, const QString& runId, QString* why);

// Written atomically; false with the reason.
bool WriteRunReport(const records::RunRecord& record, const QString& logText, const QString& path, QString* error);
// The same with the log's lines in the colours the program showed them in.
bool WriteRunReport(const records::RunRecord& record, const std::vector<LogLine>& log, const QString& path,
                    QString* error);

// From the station history: one run by id (its id or a unique start of it), the newest run, every run of a PLC.
std::optional<records::RunRecord> LoadRunById(const QString& programFolder, const QString& id, QString* error);
std::optional<records::RunRecord> LoadLastRun(const QString& programFolder, QString* error);
std::optional<std::vector<records::RunRecord>> LoadPlcRuns(const QString& programFolder, quint32 factoryNumber,
                                                           QString* error);

} // namespace report
