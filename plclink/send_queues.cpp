/*
 * Sends queued packets one at a time per link, each behind a gate that a valid reply or a long
 * wait opens. Enqueue only stores; Tick does the sending, and needs an attached, active socket.
 */
#include "plclink/send_queues.h"

#include "platform/byte_trace.h"
#include "platform/client_socket.h"
#include "platform/time_scale.h"

SendQueues::SendQueues(QObject* parent) : QObject(parent)
{
}

void SendQueues::Attach(LinkId link, platform::SocketPort* socket)
{
    state_[Index(link)].socket = socket;
}

void SendQueues::Enqueue(const PlcPacket& packet, int link)
{
    if (link != 0 && link != 1)
        return;
    state_[link].queue.push_back(packet);
    emit PacketQueued(static_cast<LinkId>(link));
}

void SendQueues::Reset(LinkId id)
{
    Link& link = state_[Index(id)];
    link.queue.clear();
    // An answer still owed by the lost connection will not come, so a closed gate would hold up
    // the first packet of the next one.
    link.ready = true;
    link.waitTicks = 0;
}

void SendQueues::Tick()
{
    TickLink(LinkId::Target);
    TickLink(LinkId::Service);
}

void SendQueues::TickLink(LinkId id)
{
    Link& link = state_[Index(id)];
    if (!link.socket || !link.socket->Active() || link.queue.empty())
        return;
    if (link.ready) {
        // Closed before Send, so that anything opening the gate during that call is not undone
        // afterwards.
        link.ready = false;
        const PlcPacket packet = link.queue.front();
        link.queue.pop_front();
        const uint16_t n = packet.length > PlcPacket::kBodySize ? PlcPacket::kBodySize : packet.length;
        link.socket->Send(packet.body.data(), n);
        platform::ByteTrace::Write(id == LinkId::Target ? "target" : "service", platform::ByteTrace::Direction::Sent,
                                   packet.body.data(), n);
        link.sent += n;
        emit CountersChanged(id);
    } else if (++link.waitTicks >= FallbackTicks()) {
        // Counted over the whole run, not per request, so a fallback can come
        // sooner than 600 ticks after the last send.
        link.waitTicks = 0;
        link.ready = true;
    }
}

unsigned SendQueues::FallbackTicks()
{
    // 600 nominal ms of a timer that ticks every real millisecond.
    return static_cast<unsigned>(platform::TimeScale::Real(static_cast<int>(kFallbackTicks)));
}

void SendQueues::AddBytesRead(LinkId link, quint64 n)
{
    state_[Index(link)].read += n;
    emit CountersChanged(link);
}
