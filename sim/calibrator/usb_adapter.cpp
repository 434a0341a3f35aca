/*
 * Bytes wait in held_ until the latency timer expires or a packet fills, then move to arrived_,
 * which TakeDelivered empties. The clock is never read here; time comes from the callers'
 * arguments.
 */
#include "sim/calibrator/usb_adapter.h"

#include <algorithm>

namespace sim {

UsbAdapterModel::UsbAdapterModel(int latencyMs, int64_t startNs)
    : periodNs_(int64_t{std::clamp(latencyMs, 1, 255)} * 1000000), originNs_(startNs)
{
}

int64_t UsbAdapterModel::NextExpiryAfter(int64_t t) const
{
    if (t < originNs_)
        return originNs_;
    // Strictly after t: with a 16 ms period and origin 0, both 16 ms and 20 ms give 32 ms.
    return originNs_ + ((t - originNs_) / periodNs_ + 1) * periodNs_;
}

void UsbAdapterModel::Advance(int64_t nowNs)
{
    if (held_.empty() || nowNs < heldDueNs_)
        return;
    if (arrived_.empty())
        arrivedNs_ = heldDueNs_;
    arrived_.insert(arrived_.end(), held_.begin(), held_.end());
    held_.clear();
}

void UsbAdapterModel::Add(uint8_t byte, int64_t nowNs)
{
    // An overdue batch must leave first, or this byte would join it and go out before its own
    // expiry.
    Advance(nowNs);
    if (held_.empty())
        heldDueNs_ = NextExpiryAfter(nowNs);
    held_.push_back(byte);
    if (held_.size() < kPacketData)
        return;
    // A full packet goes at once, and the timer starts again from it.
    if (arrived_.empty())
        arrivedNs_ = nowNs;
    arrived_.insert(arrived_.end(), held_.begin(), held_.end());
    held_.clear();
    originNs_ = nowNs;
}

std::vector<uint8_t> UsbAdapterModel::TakeDelivered(int64_t nowNs)
{
    Advance(nowNs);
    std::vector<uint8_t> out;
    out.swap(arrived_);
    arrivedNs_ = -1;
    return out;
}

int64_t UsbAdapterModel::NextDeliveryNs() const
{
    if (!arrived_.empty())
        return arrivedNs_;
    // -1 means nothing is waiting, so the caller needs no timeout.
    return held_.empty() ? -1 : heldDueNs_;
}

} // namespace sim
