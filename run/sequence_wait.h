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

    // A pause of nominal ms (scaled by the time scale).
    void Pause(int nominalMs);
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
};
