#pragma once
// The service PLC's reply dispatcher (CliServiceRead).

#include "plclink/packet.h"

class EventLog;
class RunReplySink;
class SendQueues;
struct SessionState;
namespace platform {
class SocketPort;
}

class ServiceLink {
public:
    ServiceLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket);

    // Where the replies that move a run on go; null: nowhere.
    void SetRuns(RunReplySink* runs) { runs_ = runs; }

    // Read handler of CliService.
    void CliServiceRead();

private:
    SessionState& state_;
    SendQueues& queues_;
    EventLog& log_;
    platform::SocketPort& socket_;
    RunReplySink* runs_ = nullptr;
};
