#pragma once
// The session and both PLC links, as the main window hands them to its
// dialogs. The main window owns all of it and outlives every user of it.

class EventLog;
class SendQueues;
class TargetLink;
class ServiceLink;
struct SessionState;
namespace platform {
class ClientSocket;
}

struct LinkContext {
    SessionState& state;
    SendQueues& queues;
    EventLog& log;
    platform::ClientSocket& cli;        // target PLC, port 6613
    platform::ClientSocket& cliService; // service PLC, port 7714
    TargetLink& targetLink;
    ServiceLink& serviceLink;
};
