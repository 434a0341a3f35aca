#pragma once
// Taking one reply off a PLC link's socket: the bytes pending in one read are
// one packet (the frame has no length prefix to reassemble by).

#include "plclink/packet.h"

#include <array>
#include <cstdint>

namespace platform {
class SocketPort;
}

struct ReceivedPacket {
    // Zero-filled before every read, so bytes a short reply does not carry read as 0.
    std::array<uint8_t, PlcPacket::kBodySize> body{};
    // Every byte taken off the socket by this read, also those beyond the buffer.
    int64_t length = 0;

    // Byte i as a number (not a character), for comparisons and log texts.
    int operator[](int i) const { return body[static_cast<std::size_t>(i)]; }
};

// Reads what is pending. Bytes beyond the 128-byte buffer are read and thrown
// away, so that they cannot pass for the next reply; they still count in length.
// With the byte trace on, every byte read goes into it.
ReceivedPacket TakePendingPacket(platform::SocketPort& socket, LinkId link);
