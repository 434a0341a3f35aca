#pragma once
// Reading the station history from the command line, and the files an
// unattended run leaves for other programs:
//
//   --history [FACTORY_NUMBER]  table of runs, newest first
//   --history-json [FACTORY_NUMBER]  the records themselves, one JSON array
//   --export-history FILE.jsonl  every record, one JSON object a line
//   --record FILE.json / --junit FILE.xml  (after an unattended run)

#include "records/history_db.h"
#include "records/run_record.h"

#include <QStringList>
#include <QTextStream>

namespace records {

// True when args hold one of the history options (the program then runs RunHistoryCommand instead of its window).
bool IsHistoryCommand(const QStringList& args);

// Runs the history option found in args against <programFolder>/history.sqlite.
// Returns the exit status: 0 done, 2 bad arguments or the history could not be read.
int RunHistoryCommand(const QStringList& args, const QString& programFolder, QTextStream& out);

// One line per run: time, kind, factory number, outcome, worst deviation as a share of its limit.
QString FormatHistoryTable(const std::vector<RunSummary>& runs);

// Written atomically; false with the reason.
bool WriteRecordJson(const RunRecord& record, const QString& path, QString* error);
// One suite per run, one case per check (a verification: one case per point).
// Texts XML cannot carry are replaced with U+FFFD (said in a "note" property);
// empty, with the reason, when the XML writer reports an error.
QByteArray JUnitXml(const RunRecord& record, QString* error = nullptr);
bool WriteJUnitXml(const RunRecord& record, const QString& path, QString* error);

} // namespace records
