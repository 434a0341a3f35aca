#pragma once
// A step of a run that waits: a settling pause, or work on a worker thread (a
// calibrator call, the workbook). The step's action starts the wait and hands
// over the rest of the step, which runs on the window's thread once the wait
// is over; the window's event loop goes on meanwhile. The sequence's timer is
// held for the whole wait: it does not tick, but the dispatchers still count
// replies for the sequence, so that the rest of the step finds them counted.

#include <QObject>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

class SequenceWait {
public:
    using Then = std::function<void()>;

    // held: the SessionState flag that keeps the sequence "enabled" for the dispatchers.
    SequenceWait(QTimer& timer, bool& held);
    // Waits for a worker still running: what it uses must outlive it.
    ~SequenceWait();
    SequenceWait(const SequenceWait&) = delete;
    SequenceWait& operator=(const SequenceWait&) = delete;

    // A pause of nominal ms (scaled by the time scale). The sequence's timer
    // counts as running through it: its next tick is due the moment the wait
    // ends, so a step that follows a pause does not wait a further interval.
    void Pause(int nominalMs, Then then = {});
    // Runs work on a worker thread, then goes on with then; the ticks resume
    // a whole interval after it.
    void Call(std::function<void()> work, Then then = {});
    // A wait (and the rest of its step) is under way.
    bool Waiting() const { return pause_.isActive() || worker_ != nullptr; }
    // Ends a wait at once: a worker still running is waited for, and what was
    // to follow the wait is dropped.
    void Finish();
    // True once after a pause left a tick due; the tick then takes the
    // sequence's interval back.
    bool TakeDueTick()
    {
        const bool due = tickDue_;
        tickDue_ = false;
        return due;
    }

private:
    void Hold(bool tickDue);
    void Release();
    void Done();

    QTimer& timer_;
    bool& held_;
    QObject context_; // the worker's end is handed to the window's thread here
    QTimer pause_;
    std::unique_ptr<QThread> worker_;
    Then then_;
    bool holding_ = false;
    bool tickDueOnRelease_ = false;
    bool tickDue_ = false;
};
