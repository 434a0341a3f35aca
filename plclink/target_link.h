#pragma once
// The target PLC's reply dispatcher (CliRead).

#include "plclink/packet.h"

class EventLog;
class SendQueues;
class ControlPanelPort;
class InitDialogPort;
class RunProgressPort;
struct SessionState;
namespace platform {
class SocketPort;
}

class TargetLink {
public:
    static constexpr int kBufferSize = PlcPacket::kBodySize;

    TargetLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket);

    void SetControlPanel(ControlPanelPort* panel) { panel_ = panel; }
    void SetInitDialog(InitDialogPort* dialog) { dialog_ = dialog; }
    void SetProgress(RunProgressPort* progress) { progress_ = progress; }

    // Read handler of Cli: takes the bytes pending as one packet.
    void CliRead();

private:
    SessionState& state_;
    SendQueues& queues_;
    EventLog& log_;
    platform::SocketPort& socket_;
    ControlPanelPort* panel_ = nullptr;
    InitDialogPort* dialog_ = nullptr;
    RunProgressPort* progress_ = nullptr;
};
