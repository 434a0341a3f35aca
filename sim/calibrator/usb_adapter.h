#pragma once
// The receive side of a USB serial adapter, as FTDI chips have it: bytes off the line gather in the
// chip and go to the host in one USB packet when the packet fills (62 data bytes beside its 2
// status bytes) or when the latency timer expires. The timer runs on its own (with nothing to
// send the chip sends a status-only packet) and starts again whenever a packet goes out, so a
// byte waits until the next expiry. The host side of a pseudo-terminal sees bytes only when they
// are delivered.
//
// Times are nanoseconds of one monotonic clock; the model keeps no clock of its own.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class UsbAdapterModel {
public:
    static constexpr size_t kPacketData = 62;

    // latencyMs: the latency timer, 1..255 ms; startNs: when the adapter was plugged in.
    UsbAdapterModel(int latencyMs, int64_t startNs);

    // One byte off the line at `nowNs`.
    void Add(uint8_t byte, int64_t nowNs);
    // The bytes the host has received by `nowNs`, in order; each byte is handed over once.
    std::vector<uint8_t> TakeDelivered(int64_t nowNs);
    // When the next bytes reach the host: a time not later than nowNs when some are waiting
    // to be taken, -1 when the chip holds nothing.
    int64_t NextDeliveryNs() const;

private:
    int64_t NextExpiryAfter(int64_t t) const;
    void Advance(int64_t nowNs);

    int64_t periodNs_;
    int64_t originNs_;             // an expiry of the timer; the others follow every period
    std::vector<uint8_t> held_;    // in the chip
    int64_t heldDueNs_ = -1;       // the expiry that sends them
    std::vector<uint8_t> arrived_; // at the host, not taken yet
    int64_t arrivedNs_ = -1;
};

} // namespace sim
