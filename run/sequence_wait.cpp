#include "run/sequence_wait.h"

#include "platform/time_scale.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

class SequenceWait::Hold {
public:
    // tickDue: the timer counts as running meanwhile, so a tick is due when the wait ends.
    explicit Hold(SequenceWait& w, bool tickDue = false)
        : w_(w), wasActive_(w.timer_.isActive()), wasHeld_(w.held_), tickDue_(tickDue)
    {
        if (wasActive_) {
            w_.held_ = true;
            w_.timer_.stop();
        }
    }
    ~Hold()
    {
        if (wasActive_) {
            // A run ended from inside the wait has its hold cleared by
            // EndSession and stays stopped.
            const bool stillHeld = w_.held_;
            w_.held_ = wasHeld_;
            if (stillHeld && tickDue_) {
                w_.tickDue_ = true;
                w_.timer_.start(0);
            } else if (stillHeld) {
                w_.timer_.start();
            }
        }
    }

private:
    SequenceWait& w_;
    bool wasActive_;
    bool wasHeld_;
    bool tickDue_;
};

void SequenceWait::Pause(int nominalMs)
{
    Hold hold(*this, true);
    // A nested loop: the step that paused goes on after the pause in the same
    // tick (queues its request, or measures), so its log lines and packets come
    // in the order they always have; the links and the windows go on meanwhile.
    QEventLoop loop;
    QTimer::singleShot(platform::TimeScale::Real(nominalMs), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {
int g_activeCalls = 0;
}

int SequenceWait::ActiveCalls()
{
    return g_activeCalls;
}

void SequenceWait::Call(const std::function<void()>& work)
{
    Hold hold(*this);
    CallUnheld(work);
}

void SequenceWait::CallUnheld(const std::function<void()>& work)
{
    ++g_activeCalls;
    // A nested loop: the calibrator's answer is used by the same step that
    // asked (a generation before its packets, the AO readings' mean), and the
    // window must not freeze for the up to 11 s a generation takes.
    QEventLoop loop;
    QThread* worker = QThread::create(work);
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    delete worker;
    --g_activeCalls;
}

void SequenceWait::ProcessMessages()
{
    QCoreApplication::processEvents();
}
