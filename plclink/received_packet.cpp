/*
 * Drains one reply from a link's socket into a fixed buffer, counting and optionally tracing the
 * bytes that do not fit.
 */
#include "plclink/received_packet.h"

#include "platform/byte_trace.h"
#include "platform/client_socket.h"

#include <algorithm>

ReceivedPacket TakePendingPacket(platform::SocketPort& socket, LinkId link)
{
    const bool tracing = platform::ByteTrace::Enabled();
    QByteArray traced;
    ReceivedPacket packet;
    // Only what was pending when the read event came belongs to this packet;
    // anything arriving later is the next read's.
    const qint64 pending = socket.BytesPending();
    // With 200 bytes pending, 128 go into the body and 72 through scratch, and length ends at 200.
    const qint64 inBuffer = std::min<qint64>(pending, PlcPacket::kBodySize);
    char scratch[512];
    while (packet.length < pending) {
        qint64 got;
        if (packet.length < inBuffer)
            got = socket.Read(packet.body.data() + packet.length, inBuffer - packet.length);
        else
            got = socket.Read(scratch, std::min<qint64>(pending - packet.length, qint64(sizeof scratch)));
        // Ends the loop when a read brings nothing; length then counts only what really arrived.
        if (got <= 0)
            break;
        // Must run before length grows: the old length tells where these bytes were put.
        if (tracing)
            traced.append(packet.length < inBuffer ? reinterpret_cast<const char*>(packet.body.data()) + packet.length
                                                   : scratch,
                          got);
        packet.length += got;
    }
    if (tracing)
        platform::ByteTrace::Write(link == LinkId::Target ? "target" : "service",
                                   platform::ByteTrace::Direction::Received, traced.constData(), traced.size());
    return packet;
}
