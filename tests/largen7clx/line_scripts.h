#pragma once
// Scripts of the line for each kind of instrument command, built from a value's IEEE 754 bytes
// (least significant first), for the scripted port: ">" the host sends, "<" the instrument answers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace clxtest {

inline std::string Hex2(unsigned v)
{
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

inline void FloatBytes(float value, uint8_t (&b)[4])
{
    std::memcpy(b, &value, 4);
}

// A float write with its sum step.
inline std::string FloatWrite(uint8_t c, float value)
{
    uint8_t b[4];
    FloatBytes(value, b);
    std::string s = ">" + Hex2(c) + " <" + Hex2(c);
    for (uint8_t v : b)
        s += " >" + Hex2(v) + " <" + Hex2(v);
    return s + " >" + Hex2(c) + " <" + Hex2(b[0] + b[1] + b[2] + b[3]);
}

// A float read with its sum step: the host clocks every reply byte with the command byte.
inline std::string FloatRead(uint8_t c, float value)
{
    uint8_t b[4];
    FloatBytes(value, b);
    std::string s = ">" + Hex2(c) + " <" + Hex2(c);
    for (uint8_t v : b)
        s += " >" + Hex2(c) + " <" + Hex2(v);
    return s + " >" + Hex2(c) + " <" + Hex2(b[0] + b[1] + b[2] + b[3]);
}

// A measurement with its set-up flag.
inline std::string SetupMeasure(uint8_t c, int flag, float value)
{
    uint8_t b[4];
    FloatBytes(value, b);
    std::string s = ">" + Hex2(c) + " <" + Hex2(c) + " >" + Hex2(flag) + " <" + Hex2(flag);
    for (uint8_t v : b)
        s += " >" + Hex2(c) + " <" + Hex2(v);
    return s + " >" + Hex2(c) + " <" + Hex2(b[0] + b[1] + b[2] + b[3]);
}

// A one-byte write, echoed, without a sum.
inline std::string ByteWrite(uint8_t c, uint8_t value)
{
    return ">" + Hex2(c) + " <" + Hex2(c) + " >" + Hex2(value) + " <" + Hex2(value);
}

// Two floats, each opened by the command byte's echo and closed by its sum, every reply byte
// clocked by the host.
inline std::string Float2Read(uint8_t c, float a, float b)
{
    return FloatRead(c, a) + " " + FloatRead(c, b);
}

// One host byte, then eleven reply bytes unasked.
inline std::string SelfClocked(uint8_t c, float a, float b)
{
    uint8_t x[4], y[4];
    FloatBytes(a, x);
    FloatBytes(b, y);
    std::string s = ">" + Hex2(c) + " <" + Hex2(c);
    for (uint8_t v : x)
        s += " <" + Hex2(v);
    s += " <" + Hex2(x[0] + x[1] + x[2] + x[3]);
    for (uint8_t v : y)
        s += " <" + Hex2(v);
    return s + " <" + Hex2(y[0] + y[1] + y[2] + y[3]);
}

} // namespace clxtest
