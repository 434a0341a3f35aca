#pragma once
// The test's own replies: the PLC's self-tests (DO->DI loops, COM ports, SD
// card), judged, logged and recorded as the test's checks, and the write of
// the adjustment tables. Each that the running test waits for moves its step on.

#include "plclink/reply_sinks.h"

class EventLog;
namespace records {
class RunObserver;
}

class TestReplies : public TestReplySink {
public:
    TestReplies(SessionState& state, EventLog& log, records::RunObserver& report)
        : state_(state), log_(log), report_(report)
    {
    }

    // Null: the progress is not shown.
    void SetProgress(RunProgressSink* progress) { progress_ = progress; }

    void DoDiTested(const std::array<uint8_t, 8>& codes) override;
    void ComPortsTested(const std::array<uint8_t, 4>& codes, const std::array<uint8_t, 4>& kinds) override;
    void SdCardTested(uint8_t code) override;
    void TableWritten(int purpose) override;

private:
    void StepProgress();
    // A self-test's last line: the test takes the reply, moves on and leaves an empty line.
    void TakeSelfTest();

    SessionState& state_;
    EventLog& log_;
    records::RunObserver& report_;
    RunProgressSink* progress_ = nullptr;
};
