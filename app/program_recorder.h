#pragma once
// The program's own recorder of runs and the window's line for the last one.

#include "records/bench_status.h"
#include "records/run_recorder.h"

#include <QColor>
#include <QObject>
#include <functional>
#include <memory>

// The program's recorder: a test that ran to its end passes only without a
// failed check; the window hears of each start and end (the last verdict).
class ProgramRecorder : public QObject, public records::RunRecorder {
    Q_OBJECT
public:
    using records::RunRecorder::RunRecorder;
    void RunStarted(records::RunKind kind, const records::RunOptions& options, const QString& calibratorPort) override;
    void IdentityRead(const records::PlcIdentity& plc) override;
    void CheckCompleted(const records::CheckResult& check) override;
    void PointCompleted(const records::VerificationPoint& point) override;
    void RunEnded(records::RunOutcome outcome) override;

    // The bench's live state for the floor view, when the factory history is on.
    void PublishStatus(std::unique_ptr<records::BenchStatusPublisher> publisher) { status_ = std::move(publisher); }

signals:
    void Began();
    // After the record is closed.
    void Finished(const records::RunRecord& record);

private:
    void Publish();

    std::unique_ptr<records::BenchStatusPublisher> status_;
};

// The window's line for the last run: what ran, on which PLC, how it ended, when.
// linkLost: a run that failed because a PLC link dropped says so instead of a late answer.
QString VerdictText(const records::RunRecord& record, bool linkLost = false);
// The line's tooltip: every failed check with its reading and limits, one a line;
// empty without failed checks.
QString VerdictDetails(const records::RunRecord& record);
// Green for a run that passed (completed), purple for the operator's stop as in the log, red otherwise.
QColor VerdictColour(records::RunOutcome outcome);
