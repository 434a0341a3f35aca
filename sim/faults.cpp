/*
 * Parses fault switches and looks them up for a request. ParseFaultSpec turns text into a
 * FaultSpec, and the FaultSet lookups scan their lists in order through FaultSpec::Matches.
 */
#include "faults.h"

#include <cstdlib>

namespace sim {

namespace {

bool ParseByte(const std::string& s, int* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    // Base 0 reads "0x30" and "48" alike as 48, and "010" as octal 8. An overflowing number
    // saturates and fails the range test.
    const long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0' || v < 0 || v > 255)
        return false;
    *out = static_cast<int>(v);
    return true;
}

} // namespace

bool FaultSpec::Matches(std::uint8_t c, const Bytes& payload) const
{
    if (code != c)
        return false;
    return firstByte < 0 || (!payload.empty() && payload[0] == firstByte);
}

bool ParseFaultSpec(const std::string& text, FaultSpec* out)
{
    FaultSpec f;
    const auto colon = text.find(':');
    if (!ParseByte(text.substr(0, colon), &f.code))
        return false;
    // "0x66" has no colon and keeps firstByte at -1, matching any payload; "0x66:" fails on its
    // empty part.
    if (colon != std::string::npos && !ParseByte(text.substr(colon + 1), &f.firstByte))
        return false;
    *out = f;
    return true;
}

bool FaultSet::Any(const std::vector<FaultSpec>& list, std::uint8_t c, const Bytes& payload)
{
    for (const auto& f : list)
        if (f.Matches(c, payload))
            return true;
    return false;
}

int FaultSet::DelayMs(std::uint8_t c, const Bytes& payload) const
{
    // The first match wins, so list order matters.
    for (const auto& d : delays)
        if (d.match.Matches(c, payload))
            return d.ms;
    return 0;
}

int FaultSet::WrongLength(std::uint8_t c, const Bytes& payload) const
{
    for (const auto& w : wrongLength)
        if (w.match.Matches(c, payload))
            return w.length;
    return 0;
}

} // namespace sim
