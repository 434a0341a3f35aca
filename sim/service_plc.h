#pragma once
// The service PLC of the test rig: greets with its firmware version, answers
// the link check, and switches the rig's wiring on SetTestMask.

#include <array>
#include <cstdint>

#include "plc_server.h"
#include "rig_model.h"

namespace sim {

class ServicePlc : public PlcLogic {
public:
    ServicePlc(RigModel& rig, std::array<std::uint8_t, 4> firmware);

    std::optional<Reply> Greeting() override;
    int RequestLength(std::uint8_t code) const override;
    Reply Handle(std::uint8_t code, const Bytes& payload) override;

private:
    RigModel& rig_;
    std::array<std::uint8_t, 4> firmware_;
};

} // namespace sim
