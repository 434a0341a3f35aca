#include "plclink/service_link.h"

#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "platform/client_socket.h"

#include <vector>

ServiceLink::ServiceLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket)
    : state_(state), queues_(queues), log_(log), socket_(socket)
{
}

void ServiceLink::CliServiceRead()
{
    const qint64 n = socket_.BytesPending();
    if (n <= 0)
        return;
    std::vector<char> drain(static_cast<size_t>(n));
    const qint64 got = socket_.Read(drain.data(), n);
    if (got > 0)
        queues_.AddBytesRead(LinkId::Service, static_cast<quint64>(got));
}
