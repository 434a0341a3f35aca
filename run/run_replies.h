#pragma once
// The replies both runs wait for, as the links hand them over. Each one that
// the running sequence waits for adds 1 to its step and moves the progress on,
// so that the step finds it counted at its next tick; the identity also goes
// into the run's record. Replies that come while no run takes them change nothing.

#include "plclink/reply_sinks.h"

namespace records {
class RunObserver;
}

class RunReplies : public RunReplySink {
public:
    RunReplies(SessionState& state, records::RunObserver& report) : state_(state), report_(report) {}

    // Null: the progress is not shown.
    void SetProgress(RunProgressSink* progress) { progress_ = progress; }

    void IdentityRead(uint32_t factoryNumber, const std::array<uint8_t, 6>& mac) override;
    void IoRead(const IoStatus& status) override;
    void AoSet() override;
    // The test does not wait for this reply; only the verification does.
    void AiModeSet() override;
    void TestMaskSet() override;

private:
    void StepProgress();

    SessionState& state_;
    records::RunObserver& report_;
    RunProgressSink* progress_ = nullptr;
};
