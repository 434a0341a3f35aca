#pragma once
// What the test and the verification runs share: arming, the tick interval and
// the tick with its time-out rule. A step with an action runs it and starts the
// wait of the next step afresh; a waiting step adds one interval to StepElapsed,
// and a wait that reaches StepTimeout fails the run. Replies move the waiting
// steps on (RunReplies and the test's own replies add 1 to the step for each
// reply awaited).

#include "run/sequence_wait.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

class EventLog;
class QTimer;
struct SessionState;
namespace records {
class RunObserver;
}

// One step with an action, a row of a sequence's procedure: the step, the
// step whose wait follows it, that wait's time-out, and what the step does.
template <class Sequence> struct ActionStep {
    static constexpr int32_t kNextByAction = -1; // the action sets the next step
    static constexpr uint32_t kTimeoutKept = 0;  // the action's own, or the one before
    int32_t step;
    int32_t next;
    uint32_t timeoutMs;
    void (Sequence::*action)();
};

class RunSequence {
public:
    static constexpr int kStartInterval = 2500; // ms until step 2
    static constexpr int kRunInterval = 100;    // ms from step 2 on

    // The timer's handler.
    void Tick();
    // The tick interval now in use, nominal ms.
    int TickInterval() const { return interval_; }
    // A step's wait (a pause, a worker's call) and the rest of its step are under way.
    bool Waiting() const { return wait_.Waiting(); }
    // Waits for a worker still running and drops the rest of its step: its
    // run has ended, or is being ended, and what the worker uses is let go next.
    void FinishWaits() { wait_.Finish(); }

protected:
    // step: the session's step of this sequence; held: the flag that keeps it
    // "enabled" for the dispatchers while a step waits.
    // report: where the run's record goes.
    RunSequence(SessionState& state, EventLog& log, records::RunObserver& report, QTimer& timer, int32_t& step,
                bool& held);
    virtual ~RunSequence() = default;

    // Step 0 on the first tick, StepElapsed 0, the start interval. The caller starts the timer.
    void ArmSteps();
    void SetInterval(int nominalMs);
    // The run was ended (EndSession) since it was armed.
    bool Ended() const;
    // Why the waiting step ran out, for the record: a lost link, or no answer in time.
    QString TimeOutReason() const;
    // The step waits (see SequenceWait), then goes on with then on the
    // window's thread; a run ended meanwhile goes no further.
    void Pause(int nominalMs, SequenceWait::Then then = {});
    void Call(std::function<void()> work, SequenceWait::Then then = {});
    // Lets pending events (socket reads, the sends just queued, repaints) run
    // once inside the step, where the step has always let them in; the timer's
    // own tick does not come inside it.
    static void ProcessMessages();
    void Line(const QString& text);

    // Before the step: true when this tick has nothing more to do.
    virtual bool BeforeStep() = 0;
    // The steps above this one only wait.
    virtual int LastActionStep() const = 0;
    // Runs step's action; false for a waiting step.
    virtual bool RunAction(int step) = 0;
    // RunAction by a sequence's table: the row of step moves the step on and
    // sets the time-out, runs the action, and starts the next wait afresh.
    template <class Sequence, std::size_t N>
    bool RunRow(Sequence& sequence, const ActionStep<Sequence> (&steps)[N], int step)
    {
        for (const ActionStep<Sequence>& row : steps) {
            if (row.step != step)
                continue;
            BeginAction(row.next, row.timeoutMs);
            (sequence.*row.action)();
            EndAction();
            return true;
        }
        return false;
    }
    // The wait timed out.
    virtual void Fail() = 0;

    SessionState& state_;
    EventLog& log_;
    records::RunObserver& report_;
    QTimer& timer_;

private:
    SequenceWait::Then UnlessEnded(SequenceWait::Then then);
    // next, timeoutMs: as ActionStep's.
    void BeginAction(int32_t next, uint32_t timeoutMs);
    void EndAction();

    SequenceWait wait_;
    int32_t& step_;
    int interval_ = kStartInterval;
    uint32_t session_ = 0; // SessionEnds when armed
};
