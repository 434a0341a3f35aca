#pragma once
// Communication faults of one simulated PLC, each set by its own switch.
// A fault names a command code, optionally narrowed to requests whose first
// payload byte has a given value ("0x66:7": the rig code 7 only).

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"

namespace sim {

struct FaultSpec {
    int code = -1;      // command code 0..255
    int firstByte = -1; // -1: any payload
    bool Matches(std::uint8_t c, const Bytes& payload) const;
};

// "0x30", "48", "0x66:7"; false on anything else.
bool ParseFaultSpec(const std::string& text, FaultSpec* out);

struct FaultSet {
    bool noGreeting = false;
    bool wrongLinkAnswer = false;
    std::vector<FaultSpec> noReply;
    std::vector<FaultSpec> badCheck;
    std::vector<FaultSpec> notRecognised;
    struct Delay {
        FaultSpec match;
        int ms = 0; // nominal, scaled by the time scale
    };
    std::vector<Delay> delays;
    struct Length {
        FaultSpec match;
        int length = -1; // whole packet; -1: one byte short
    };
    std::vector<Length> wrongLength;
    int disconnectAfter = -1; // requests answered per connection before the link is dropped; -1 off
    int silentAfter = -1;     // requests answered per connection before the PLC falls silent; -1 off
    int garbageAfter = -1;    // requests answered before every reply carries a wrong check byte; -1 off

    static bool Any(const std::vector<FaultSpec>& list, std::uint8_t c, const Bytes& payload);
    int DelayMs(std::uint8_t c, const Bytes& payload) const;
    int WrongLength(std::uint8_t c, const Bytes& payload) const; // 0: none
};

} // namespace sim
