#pragma once
// Waiting inside a run's tick without freezing the windows. The sequence's
// timer is held: it does not tick, but the dispatchers still count replies
// for the sequence, so that the step finds them counted when the wait
// returns, as if it had blocked. Calibrator calls run on a worker thread meanwhile.

#include <QTimer>
#include <functional>

class SequenceWait {
public:
    // held: the SessionState flag that keeps the sequence "enabled" for the dispatchers.
    SequenceWait(QTimer& timer, bool& held) : timer_(timer), held_(held) {}

    // A pause of nominal ms (scaled by the time scale). The sequence's timer
    // counts as running through it: its next tick is due the moment the pause
    // ends, so a step that follows a pause does not wait a further interval.
    void Pause(int nominalMs);
    // True once after a pause left a tick due; the tick then takes the
    // sequence's interval back.
    bool TakeDueTick()
    {
        const bool due = tickDue_;
        tickDue_ = false;
        return due;
    }
    // Runs work on a worker thread and returns when it is done.
    void Call(const std::function<void()>& work);
    // Lets pending events (ticks, socket reads, repaints) run once.
    static void ProcessMessages();
    // Runs work on a worker thread while events go on; no timer is held.
    static void CallUnheld(const std::function<void()>& work);
    // Worker calls under way: the calibrator must outlive them.
    static int ActiveCalls();

private:
    class Hold;
    QTimer& timer_;
    bool& held_;
    bool tickDue_ = false;
};
