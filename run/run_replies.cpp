/*
 * Reply handlers write to the SessionState shared with the run sequences: the factory number, the
 * analogue readings and the step numbers, which the sequences' ticks then act on.
 */
#include "run/run_replies.h"

#include "plclink/session_state.h"
#include "run/run_report.h"

void RunReplies::StepProgress()
{
    if (progress_)
        progress_->StepProgress();
}

void RunReplies::IdentityRead(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac)
{
    SessionState& s = state_;
    if (s.TesterTakesReplies()) {
        ++s.TestStep;
        s.TestedFactoryNumber = factoryNumber;
        StepProgress();
    }
    if (s.VerifierTakesReplies()) {
        ++s.VerificationStep;
        s.TestedFactoryNumber = factoryNumber;
        StepProgress();
    }
    // Reported after TestedFactoryNumber is set above, because RecordIdentity takes the number
    // from the state and would otherwise record the previous one.
    if (s.TesterTakesReplies() || s.VerifierTakesReplies())
        report_.IdentityRead(RecordIdentity(s, mac.data()));
}

void RunReplies::IoRead(const IoStatus& status)
{
    SessionState& s = state_;
    if (!s.TesterTakesReplies() && !s.VerifierTakesReplies())
        return;
    StepProgress();
    // The readings are stored before the step moves on, so the step that follows this reply finds
    // the new values.
    for (int k = 0; k < 8; ++k)
        s.AiReadings[k] = static_cast<double>(status.Ai[k].Value);
    s.AdvanceSequences();
}

void RunReplies::AoSet()
{
    SessionState& s = state_;
    if (s.TesterTakesReplies()) {
        ++s.TestStep;
        StepProgress();
    }
    if (s.VerifierTakesReplies()) {
        ++s.VerificationStep;
        StepProgress();
    }
}

void RunReplies::AiModeSet()
{
    if (state_.VerifierTakesReplies())
        ++state_.VerificationStep;
}

void RunReplies::TestMaskSet()
{
    state_.AdvanceSequences();
}
