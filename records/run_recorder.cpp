/*
 * Turns the reports of a running sequence into one RunRecord and passes each change to the station
 * history, if there is one. RunStarted replaces the record and opens it; the calls that follow
 * fill it in, resending the header or queuing a single check or point, until RunEnded sets the
 * outcome and hands over the log. Most reports are dropped unless running_ is set, while saved
 * files are taken whenever a run has been started, even after its end.
 */
#include "records/run_recorder.h"

#include "records/station_history.h"
#include "records/verification_judge.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

namespace records {

RunRecorder::RunRecorder(StationHistory* history, QString programVersion, QString host)
    : history_(history), programVersion_(std::move(programVersion)),
      host_(host.isEmpty() ? QSysInfo::machineHostName() : std::move(host))
{
}

void RunRecorder::SaveHeader()
{
    if (history_)
        history_->SaveRun(record_);
}

void RunRecorder::RunStarted(RunKind kind, const RunOptions& options, const QString& calibratorPort)
{
    // A start without an end before it: the earlier run is closed as interrupted rather than left open.
    if (running_)
        RunEnded(RunOutcome::Interrupted);
    record_ = RunRecord{};
    record_.id = RunRecord::NewId();
    record_.kind = kind;
    record_.started = QDateTime::currentDateTime();
    record_.programVersion = programVersion_;
    record_.host = host_;
    record_.calibratorPort = calibratorPort;
    record_.options = options;
    running_ = true;
    // Not cleared again: from the first start on there is a record that files saved after the run
    // can be noted in.
    any_ = true;
    SaveHeader();
}

void RunRecorder::IdentityRead(const PlcIdentity& plc)
{
    if (!running_)
        return;
    record_.plc = plc;
    SaveHeader();
}

void RunRecorder::CheckCompleted(const CheckResult& check)
{
    if (!running_)
        return;
    record_.checks.push_back(check);
    if (!record_.checks.back().at.isValid())
        record_.checks.back().at = QDateTime::currentDateTime();
    // The number is the size after the push, so the first check is 1 and the second 2. The stored
    // copy is sent, not the argument, because only it has the time filled in.
    if (history_)
        history_->AddCheck(record_.id, int(record_.checks.size()), record_.checks.back());
}

void RunRecorder::PointCompleted(const VerificationPoint& point)
{
    if (!running_)
        return;
    record_.points.push_back(point);
    if (!record_.points.back().at.isValid())
        record_.points.back().at = QDateTime::currentDateTime();
    if (history_)
        history_->AddPoint(record_.id, int(record_.points.size()), record_.points.back());
}

void RunRecorder::TableRead(const AdjustmentTable& table)
{
    if (!running_)
        return;
    record_.tableBefore = table;
    SaveHeader();
}

void RunRecorder::TableWritten(const AdjustmentTable& table)
{
    if (!running_)
        return;
    record_.tableAfter = table;
    SaveHeader();
}

namespace {

// The digest of a file as saved, so that a protocol changed later can be told from the bench's.
QString Sha256Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // A file that cannot be opened or read to its end gives an empty text, not the digest of a
    // part.
    return f.open(QIODevice::ReadOnly) && sha.addData(&f) ? QString::fromLatin1(sha.result().toHex()) : QString();
}

} // namespace

void RunRecorder::WorkbookSaved(const QString& path)
{
    if (!any_)
        return;
    record_.workbookPath = path;
    record_.workbookSha256 = Sha256Of(path);
    SaveHeader();
}

void RunRecorder::PrintCopySaved(const QString& path)
{
    if (!any_)
        return;
    record_.pdfPath = path;
    record_.pdfSha256 = Sha256Of(path);
    SaveHeader();
}

void RunRecorder::ProtocolFilled(const QJsonObject& protocol)
{
    if (!running_)
        return;
    record_.protocol = protocol;
    SaveHeader();
}

void RunRecorder::RunEnded(RunOutcome outcome)
{
    if (!running_)
        return;
    running_ = false;
    // A verification that reached its end is concluded here, from its points.
    record_.outcome = outcome == RunOutcome::Running ? RunOutcome::Interrupted : ConcludedOutcome(record_, outcome);
    record_.ended = QDateTime::currentDateTime();
    if (!history_)
        return;
    std::optional<RunLog> log;
    if (logSource_)
        log = logSource_();
    // Counted before the log is moved away below. Kept and dropped lines are summed: 1000 kept and
    // 5 dropped make 1005, so a log that drops one line for each it takes still shows as grown.
    keptLogLines_ = log ? log->LineCount() + log->DroppedLines() : 0;
    history_->EndRun(record_, std::move(log));
}

void RunRecorder::KeepLog(const RunLog& log)
{
    // While a run goes on its log is left to RunEnded; afterwards an unchanged total means these
    // lines were already sent.
    if (running_ || !any_ || !history_ || log.LineCount() + log.DroppedLines() == keptLogLines_)
        return;
    keptLogLines_ = log.LineCount() + log.DroppedLines();
    history_->SaveLog(record_.id, log);
}

void RunRecorder::EndReason(const QString& reason)
{
    if (!running_)
        return;
    record_.reason = reason;
    SaveHeader();
}

void RunRecorder::LogSaved(const QString& path)
{
    if (!any_)
        return;
    record_.logPath = path;
    SaveHeader();
}

} // namespace records
