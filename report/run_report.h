#pragma once
// A run, or every run of one PLC, as one self-contained web page: inline CSS
// and SVG, no script, nothing fetched from any other file or host, Russian,
// printable on A4. The page is also well-formed XML (XHTML), so any XML
// parser can check it. Every text that comes from outside (PLC texts, check
// names, paths, the log) is escaped.
//
// Each number drawn is also written exactly (17 significant digits) in data-*
// attributes next to it, so the page can be checked against its record.

#include "records/run_record.h"

#include <QString>
#include <vector>

namespace report {

// One line of the run's log as the program showed it: its text and the colour it was written in.
struct LogLine {
    QString text;
    quint32 rgb = 0; // 0xRRGGBB
};

// logText: a log without colours (a saved log file), shown as it is.
QString RenderRunReport(const records::RunRecord& record, const QString& logText);
// The log line by line in the program's colours: red failures, purple stops, olive notes and so on.
QString RenderRunReportWithLog(const records::RunRecord& record, const std::vector<LogLine>& log);

// Height of the block between the header and the first chart (what failed, what never ran; 0 when nothing
// did), so a chart's place on the page is known without drawing it.
int SummaryHeight(const records::RunRecord& record);

// runs: every run of the PLC, in any order; the page lists them newest first, and draws the trends of the last
// lastRuns tests and of the last lastRuns verifications.
inline constexpr int kDefaultLastRuns = 50;
QString RenderHistoryReport(const std::vector<records::RunRecord>& runs, quint32 factoryNumber,
                            int lastRuns = kDefaultLastRuns);

// A page of the reports' own look around body (already escaped HTML); footer goes on every printed page.
QString WrapPage(const QString& title, const QString& footer, const QString& body);

// Escaped for text and attribute values; characters XML cannot carry become U+FFFD.
QString Escape(const QString& text);

// "AI3 voltage (direct)" -> {"AI3", "voltage (direct)"}; a name without a
// channel in front keeps all of it as the check and "—" as the channel.
struct CheckLabel {
    QString channel;
    QString check;
};
CheckLabel SplitCheckName(const QString& name);

// A check's name as the page shows it, in Russian ("AI3 voltage (direct)" -> "AI3 напряжение (прямое)");
// a name the program does not know stays as it is.
QString CheckTitle(const QString& name);

// The worst deviation of each channel of a run as a share of its limit
// (1 = on the limit), for the history's trends. Verifications count each
// point's largest error against its block's permitted error.
std::vector<std::pair<QString, double>> ChannelShares(const records::RunRecord& record);

} // namespace report
