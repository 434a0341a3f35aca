#include "plclink/target_link.h"

#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "platform/client_socket.h"

#include <vector>

TargetLink::TargetLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket)
    : state_(state), queues_(queues), log_(log), socket_(socket)
{
}

void TargetLink::CliRead()
{
    // Counting only, for now; the dispatch comes with the command set.
    const qint64 n = socket_.BytesPending();
    if (n <= 0)
        return;
    std::vector<char> drain(static_cast<size_t>(n));
    const qint64 got = socket_.Read(drain.data(), n);
    if (got > 0)
        queues_.AddBytesRead(LinkId::Target, static_cast<quint64>(got));
}
