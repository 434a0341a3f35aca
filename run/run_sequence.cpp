#include "run/run_sequence.h"

#include "platform/app_events.h"
#include "platform/event_log.h"
#include "platform/time_scale.h"
#include "records/run_observer.h"
#include "plclink/session_state.h"

#include <QCoreApplication>
#include <QTimer>

RunSequence::RunSequence(SessionState& state, EventLog& log, records::RunObserver& report, QTimer& timer, int32_t& step,
                         bool& held)
    : state_(state), log_(log), report_(report), timer_(timer), wait_(timer, held), step_(step)
{
}

void RunSequence::ArmSteps()
{
    session_ = state_.SessionEnds;
    wait_.Finish();      // nothing of an earlier run follows a wait into this one
    wait_.TakeDueTick(); // a tick left due by an earlier run is not this run's
    state_.StepElapsed = 0;
    step_ = 0;
    SetInterval(kStartInterval);
}

void RunSequence::SetInterval(int nominalMs)
{
    interval_ = nominalMs;
    timer_.setInterval(platform::TimeScale::Real(nominalMs));
}

void RunSequence::Tick()
{
    // The tick a pause left due has come: the ticks go on at the sequence's interval.
    if (wait_.TakeDueTick() && timer_.isActive())
        SetInterval(interval_);
    if (BeforeStep())
        return;
    SessionState& s = state_;
    if (step_ > LastActionStep() || !RunAction(step_)) {
        s.StepElapsed += static_cast<uint32_t>(interval_);
    } else if (step_ == 0 || !timer_.isActive()) {
        // The run was refused or has ended inside the step.
        return;
    }
    if (s.StepElapsed >= s.StepTimeout) {
        report_.EndReason(TimeOutReason());
        Fail();
    }
}

QString RunSequence::TimeOutReason() const
{
    // A run ends before its links are closed: a PLC not connected now was lost during the run.
    QStringList lost;
    if (!state_.TargetConnected)
        lost << QStringLiteral("регулируемым ПЛК");
    if (!state_.ServiceConnected)
        lost << QStringLiteral("сервисным ПЛК");
    if (!lost.isEmpty())
        return QStringLiteral("связь с %1 потеряна во время прогона (шаг %2)")
            .arg(lost.join(QStringLiteral(" и ")))
            .arg(step_);
    return QStringLiteral("нет ответа ПЛК за %1 с (шаг %2)").arg(state_.StepTimeout / 1000.0).arg(step_);
}

void RunSequence::BeginAction(int32_t next, uint32_t timeoutMs)
{
    if (next >= 0)
        step_ = next;
    if (timeoutMs != 0)
        state_.StepTimeout = timeoutMs;
}

void RunSequence::EndAction()
{
    // A run ended inside the action has its wait cleared already.
    state_.StepElapsed = 0;
}

SequenceWait::Then RunSequence::UnlessEnded(SequenceWait::Then then)
{
    if (!then)
        return {};
    return [this, session = state_.SessionEnds, then = std::move(then)] {
        if (state_.SessionEnds == session)
            platform::AppEvents::Guard(then);
    };
}

void RunSequence::Pause(int nominalMs, SequenceWait::Then then)
{
    wait_.Pause(nominalMs, UnlessEnded(std::move(then)));
}

void RunSequence::Call(std::function<void()> work, SequenceWait::Then then)
{
    wait_.Call(std::move(work), UnlessEnded(std::move(then)));
}

void RunSequence::ProcessMessages()
{
    QCoreApplication::processEvents();
}

bool RunSequence::Ended() const
{
    return state_.SessionEnds != session_;
}

void RunSequence::Line(const QString& text)
{
    log_.AppendLogLine(text, LogColor::Black, false);
}
