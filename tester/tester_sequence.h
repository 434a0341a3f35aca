#pragma once
// The automatic test of a TROM-100 (with the optional automatic adjustment),
// a numbered-step state machine stepped by its timer. Replies move its waiting
// steps on: RunReplies and its own TestReplies add 1 to TestStep for each reply
// awaited. It names and judges its checks and reports them where it is told.

#include "run/run_sequence.h"
#include "tester/test_replies.h"

#include <QString>
#include <cstdint>

class RunCalibrator;
class RunHost;
class SendQueues;

// How the last run ended; unattended runs turn it into their exit status.
enum class TestOutcome { None, Refused, Failed, Stopped, Completed };

class TestSequence : public RunSequence {
public:
    // The last step: a stop jumps here.
    static constexpr int kLastStep = 39;
    // After the last step: the run is over.
    static constexpr int kFinishedStep = 40;
    static constexpr int kProgressMaximum = 31;

    TestSequence(SessionState& state, SendQueues& queues, EventLog& log, records::RunObserver& report, RunHost& host,
                 RunCalibrator& calibrator, QTimer& tmTester);

    // Arms the run: step 0 on the first tick, StepElapsed 0. The caller starts tmTester.
    void Arm();
    // The window closes during the run: it ends here as stopped.
    void EndForClose();

    TestOutcome Outcome() const { return outcome_; }
    // The self-tests' and the table write's replies, for the target link.
    TestReplies& Replies() { return replies_; }

private:
    bool BeforeStep() override;
    int LastActionStep() const override { return kLastStep; }
    bool RunAction(int step) override;

    using Step = ActionStep<TestSequence>;
    static const Step kSteps[];
    // The steps' actions.
    void StartChecks();
    void Step2();
    void TestComPorts();
    void TestSdCard();
    void VoltageChannel();
    void VoltageChannelWired();
    void SettledReading();
    void SettledReadingAfterEvents();
    void DirectCheck();
    void InverseCheck();
    void CurrentChannel();
    void CurrentChannelWired();
    void CurrentCheck();
    void AoLowPoint();
    void AoHighPoint();
    void SettlingPause();
    void AoLowCheck();
    void AoHighCheck();
    void WriteAdjustedTable();
    void EndStep();

    void AoPoint(bool high);
    void AoCheck(bool high);
    void AoJudged(bool high);
    void Fail() override;

    // One check: its pass line and then the deviation or, while adjusting, the
    // table entry's new value; or its fail line. The entry is left alone on a fail.
    void Check(bool passed, const QString& passLine, double deviation, float& entry, double adjusted,
               const QString& coefficientPrefix, const QString& failLine);
    void WriteTable(int purpose);
    // A stop is pending or the run was ended: a step that waited queues nothing more.
    bool Interrupted() const;
    void FailLine(const QString& text);

    SendQueues& queues_;
    RunHost& host_;
    RunCalibrator& calibrator_;
    TestReplies replies_;
    bool jumperPromptShown_ = false; // the current-jumper prompt is shown once a run
    bool stopped_ = false;
    TestOutcome outcome_ = TestOutcome::None;
};
