#include "run/sequence_wait.h"

#include "platform/time_scale.h"

SequenceWait::SequenceWait(QTimer& timer, bool& held) : timer_(timer), held_(held)
{
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pause_, &QTimer::timeout, &context_, [this] { Done(); });
}

SequenceWait::~SequenceWait()
{
    Finish();
}

void SequenceWait::Hold(bool tickDue)
{
    // One hold spans the waits a step makes one after another.
    if (holding_) {
        tickDueOnRelease_ = tickDueOnRelease_ || tickDue;
        return;
    }
    if (!timer_.isActive())
        return;
    holding_ = true;
    tickDueOnRelease_ = tickDue;
    held_ = true;
    timer_.stop();
}

void SequenceWait::Release()
{
    if (!holding_)
        return;
    holding_ = false;
    // A run ended during the wait has its hold cleared by EndSession and stays stopped.
    if (!held_)
        return;
    held_ = false;
    if (tickDueOnRelease_) {
        tickDue_ = true;
        timer_.start(0);
    } else {
        timer_.start();
    }
}

void SequenceWait::Pause(int nominalMs, Then then)
{
    Hold(true);
    then_ = std::move(then);
    pause_.start(platform::TimeScale::Real(nominalMs));
}

void SequenceWait::Call(std::function<void()> work, Then then)
{
    Hold(false);
    then_ = std::move(then);
    worker_.reset(QThread::create(std::move(work)));
    QThread* worker = worker_.get();
    QObject::connect(worker, &QThread::finished, &context_, [this, worker] {
        // A worker waited for by Finish has been dealt with already.
        if (worker_.get() != worker)
            return;
        const std::unique_ptr<QThread> done = std::move(worker_);
        done->wait();
        Done();
    });
    worker->start();
}

void SequenceWait::Done()
{
    // The rest of the step runs with the timer still held, so that no tick
    // comes in between; a further wait it starts keeps the hold.
    Then then = std::move(then_);
    then_ = {};
    if (then)
        then();
    if (!Waiting())
        Release();
}

void SequenceWait::Finish()
{
    pause_.stop();
    then_ = {};
    if (worker_) {
        worker_->wait();
        worker_.reset();
    }
    holding_ = false;
}
