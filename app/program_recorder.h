#pragma once
// The program's own recorder of runs and the window's line for the last one.

#include "records/run_recorder.h"

#include <QObject>

// The program's recorder: a test that ran to its end passes only without a
// failed check; the window hears of each start and end (the last verdict).
class ProgramRecorder : public QObject, public records::RunRecorder {
    Q_OBJECT
public:
    using records::RunRecorder::RunRecorder;
    void RunStarted(records::RunKind kind, const records::RunOptions& options, const QString& calibratorPort) override;
    void RunEnded(records::RunOutcome outcome) override;

signals:
    void Began();
    // After the record is closed.
    void Finished(const records::RunRecord& record);
};

// The window's line for the last run: what ran, on which PLC, how it ended, when.
QString VerdictText(const records::RunRecord& record);
