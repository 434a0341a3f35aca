/*
 * Answers the service PLC's two commands, passing the wiring code on to the shared rig model.
 */
#include "service_plc.h"

namespace sim {

ServicePlc::ServicePlc(RigModel& rig, std::array<std::uint8_t, 4> firmware) : rig_(rig), firmware_(firmware)
{
}

std::optional<Reply> ServicePlc::Greeting()
{
    return Reply{code::Greeting, Bytes(firmware_.begin(), firmware_.end())};
}

int ServicePlc::RequestLength(std::uint8_t c) const
{
    switch (c) {
    case code::CheckLink: return 6;
    case code::SetTestMask: return 5;
    default: return -1;
    }
}

Reply ServicePlc::Handle(std::uint8_t c, const Bytes& p)
{
    switch (c) {
    // The sum wraps at 256: 200 and 100 give 44. RequestLength fixes the payload size beforehand.
    case code::CheckLink: return {c, {std::uint8_t(p[0] + p[1])}};
    case code::SetTestMask: rig_.SetRigCode(p[0]); return {c, {p[0]}};
    default: return {code::NotRecognised, {c}};
    }
}

} // namespace sim
