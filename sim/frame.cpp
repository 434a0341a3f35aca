/*
 * Builds and checks packet heads, and converts payload numbers to and from little-endian bytes
 * whatever the host's byte order. Floats travel as their 32-bit pattern through the integer
 * functions.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

namespace sim {

Bytes MakePacket(std::uint8_t code, const Bytes& payload, std::mt19937& rng)
{
    std::uniform_int_distribution<int> draw(0, 254);
    const auto r1 = static_cast<std::uint8_t>(draw(rng));
    const auto r2 = static_cast<std::uint8_t>(draw(rng));
    // Sized once: growing a four-byte vector trips a false -Warray-bounds of GCC 12 at -O2.
    Bytes p(4 + payload.size());
    p[0] = code;
    p[1] = r1;
    p[2] = r2;
    // Code 0x30 with random bytes 0x12 and 0x05 gives 0x27. The payload is not covered.
    p[3] = static_cast<std::uint8_t>(r1 ^ code ^ r2);
    std::copy(payload.begin(), payload.end(), p.begin() + 4);
    return p;
}

bool CheckByteOk(const std::uint8_t* p, std::size_t n)
{
    // The length test comes first, so a short buffer is never read at p[3].
    return n >= kHeadSize && p[3] == static_cast<std::uint8_t>(p[0] ^ p[1] ^ p[2]);
}

void PutU32(Bytes& b, std::uint32_t v)
{
    // Lowest byte first: 0x12345678 is appended as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutF32(Bytes& b, float v)
{
    std::uint32_t u;
    static_assert(sizeof u == sizeof v);
    std::memcpy(&u, &v, sizeof u);
    PutU32(b, u);
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    // The caller must supply four readable bytes; no length is checked here.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

float GetF32(const std::uint8_t* p)
{
    const std::uint32_t u = GetU32(p);
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace sim
