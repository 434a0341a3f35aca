#pragma once
// The two FIFO send queues and their gates. Each link has at most one request
// outstanding: the next packet leaves on the first sender tick after a valid
// reply, or after 600 ticks spent waiting with a non-empty queue.

#include "plclink/packet.h"

#include <QObject>
#include <deque>

namespace platform {
class SocketPort;
}

class SendQueues : public QObject {
    Q_OBJECT
public:
    static constexpr unsigned kFallbackTicks = 600; // nominal; scaled like every real duration
    static unsigned FallbackTicks();

    explicit SendQueues(QObject* parent = nullptr);

    // The sockets the queues drain into; null means "not active".
    void Attach(LinkId link, platform::SocketPort* socket);

    // Appends a copy; a link value other than 0 or 1 is ignored.
    void Enqueue(const PlcPacket& packet, int link);
    void Enqueue(const PlcPacket& packet, LinkId link) { Enqueue(packet, static_cast<int>(link)); }

    // A link closed or lost: its queue emptied, its gate open, its waiting count 0.
    void Reset(LinkId link);

    // One tick of tmSender: at most one packet per link, target first.
    void Tick();

    // Called by the reply dispatchers when a packet passes the check byte.
    void SetReady(LinkId link) { state_[Index(link)].ready = true; }

    bool SendReady(LinkId link) const { return state_[Index(link)].ready; }
    unsigned SendWaitTicks(LinkId link) const { return state_[Index(link)].waitTicks; }
    std::size_t QueueSize(LinkId link) const { return state_[Index(link)].queue.size(); }
    // True while either queue holds a packet; with both empty a tick changes nothing.
    bool HasQueued() const { return !state_[0].queue.empty() || !state_[1].queue.empty(); }

    // Byte counters of the main window; they only grow.
    quint64 BytesSent(LinkId link) const { return state_[Index(link)].sent; }
    quint64 BytesRead(LinkId link) const { return state_[Index(link)].read; }
    void AddBytesRead(LinkId link, quint64 n);

signals:
    void CountersChanged(LinkId link);
    // A packet was put on a queue; lets an idle sender timer start again.
    void PacketQueued(LinkId link);

private:
    struct Link {
        std::deque<PlcPacket> queue;
        bool ready = true;
        unsigned waitTicks = 0;
        quint64 sent = 0;
        quint64 read = 0;
        platform::SocketPort* socket = nullptr;
    };
    static int Index(LinkId link) { return link == LinkId::Target ? 0 : 1; }
    void TickLink(LinkId link);

    Link state_[2];
};
