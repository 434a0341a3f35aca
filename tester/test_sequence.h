#pragma once
// The automatic test of a TROM-100 (with the optional automatic adjustment),
// a numbered-step state machine stepped by tmTester. Replies move its waiting
// steps on: the dispatchers add 1 to TestStep for each reply awaited.

#include "run/sequence_wait.h"

#include <QString>
#include <cstdint>

class EventLog;
class RunCalibrator;
class RunHost;
class SendQueues;
class QTimer;
struct SessionState;

// How the last run ended; unattended runs turn it into their exit status.
enum class RunOutcome { None, Refused, Failed, Stopped, Completed };

class TestSequence {
public:
    static constexpr int kLastStep = 39;
    static constexpr int kProgressMaximum = 31;
    static constexpr int kStartInterval = 2500; // ms until step 2
    static constexpr int kRunInterval = 100;    // ms from step 2 on

    TestSequence(SessionState& state, SendQueues& queues, EventLog& log, RunHost& host, RunCalibrator& calibrator,
                 QTimer& tmTester);

    // Arms the run: step 0 on the first tick, StepElapsed 0. The caller starts tmTester.
    void Arm();
    // tmTesterTimer.
    void Tick();
    // The window closes during the run: it ends here as stopped.
    void EndForClose();

    // The tick interval now in use, nominal ms.
    int TickInterval() const { return interval_; }

    RunOutcome Outcome() const { return outcome_; }

private:
    bool RunAction(int step);
    void StartChecks();
    void Step2();
    void VoltageChannel();
    void DirectCheck();
    void InverseCheck();
    void CurrentChannel();
    void CurrentCheck();
    void AoPoint(bool high);
    void AoCheck(bool high);
    void EndStep();
    void Fail();

    // One check: its pass line and then the deviation or, while adjusting, the
    // table entry's new value; or its fail line. The entry is left alone on a fail.
    void Check(bool passed, const QString& passLine, double deviation, float& entry, double adjusted,
               const QString& coefficientPrefix, const QString& failLine);
    void MeasureAo();
    void SetInterval(int nominalMs);
    void WriteTable(int purpose);
    // The run was ended (EndSession) since it was armed.
    bool Ended() const;
    // A stop is pending or the run was ended: a step that waited queues nothing more.
    bool Interrupted() const;
    void Line(const QString& text);
    void FailLine(const QString& text);

    SessionState& state_;
    SendQueues& queues_;
    EventLog& log_;
    RunHost& host_;
    RunCalibrator& calibrator_;
    QTimer& timer_;
    SequenceWait wait_;
    int interval_ = kStartInterval;
    bool jumperPromptShown_ = false; // the tag of cbPause
    bool stopped_ = false;
    uint32_t session_ = 0; // SessionEnds when armed
    RunOutcome outcome_ = RunOutcome::None;
};
