#pragma once
// The target PLC (TROM-100 or ТРОМ2 CPU): identity, clock and the command set
// of its service protocol, on top of the rig's I/O.

#include <array>
#include <cstdint>

#include "plc_server.h"
#include "rig_model.h"

namespace sim {

struct TargetIdentityConfig {
    bool cpu2 = false;
    bool codesysRunning = false;
    std::array<std::uint8_t, 4> firmware{1, 3, 0, 12};
    std::uint32_t factoryNumber = 1234;
    std::array<std::uint8_t, 6> mac{0x00, 0x1A, 0xAB, 0xFF, 0x12, 0x34};
};

class TargetPlc : public PlcLogic {
public:
    TargetPlc(RigModel& rig, TargetIdentityConfig identity);

    std::optional<Reply> Greeting() override;
    int RequestLength(std::uint8_t code) const override;
    Reply Handle(std::uint8_t code, const Bytes& payload) override;

    std::uint32_t FactoryNumber() const { return identity_.factoryNumber; }

private:
    RigModel& rig_;
    TargetIdentityConfig identity_;
    qint64 clockOffsetMs_ = 0; // the PLC's clock minus the PC's, set by SetClock
};

} // namespace sim
