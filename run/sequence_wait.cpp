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
