#pragma once
// What the test and the verification share at the start of a run.

#include <QString>
#include <cstdint>

class EventLog;
class QTimer;
class RunCalibrator;
class RunHost;
class SendQueues;
struct SessionState;
namespace records {
class RunObserver;
}

// The refusal to log, or an empty text when the run may start.
QString StartRefusal(const SessionState& state, const RunCalibrator& calibrator);

// The first tick of both runs: either refuses (red line, timer off, the run
// reported refused, session ended) and returns false, or locks the window,
// asks the target for its identity, lights the run indicator and waits in step 1.
bool BeginRun(SessionState& state, int32_t& step, uint32_t stepTimeout, SendQueues& queues, EventLog& log,
              records::RunObserver& report, RunHost& host, const RunCalibrator& calibrator, QTimer& timer);

// The header of step 2: two empty lines, the green title with the factory number, one empty line.
void LogRunHeader(EventLog& log, const QString& title, uint32_t factoryNumber);
