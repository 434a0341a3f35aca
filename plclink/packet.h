#pragma once
// The packet frame shared by both PLC links: code, two random bytes, a check
// byte over those three, then a little-endian payload. No length prefix: one
// socket send is one packet.

#include <array>
#include <cstdint>
#include <cstring>

enum class LinkId : int { Target = 0, Service = 1 };

struct PlcPacket {
    static constexpr int kBodySize = 128; // the limit of the format
    uint16_t length = 0;                  // body bytes that go on the wire
    std::array<uint8_t, kBodySize> body{};
};

// Command codes of the PLC protocol.
namespace PlcCode {
constexpr uint8_t CheckLink = 0x00;
constexpr uint8_t ReadClock = 0x10;
constexpr uint8_t SetClock = 0x11;
constexpr uint8_t ReadIdentity = 0x20;
constexpr uint8_t WriteIdentity = 0x21;
constexpr uint8_t TestDoDi = 0x30;
constexpr uint8_t TestComPorts = 0x40;
constexpr uint8_t TestSdCard = 0x41;
constexpr uint8_t ReadIo = 0x55;
constexpr uint8_t SetDo = 0x60;
constexpr uint8_t SetAllDo = 0x61;
constexpr uint8_t SetAo = 0x62;
constexpr uint8_t SetAiMode = 0x63;
constexpr uint8_t ReadCalibration = 0x64;
constexpr uint8_t WriteCalibration = 0x65;
constexpr uint8_t SetTestMask = 0x66;
constexpr uint8_t Greeting = 0xFA;
constexpr uint8_t NotRecognised = 0xFF;
} // namespace PlcCode

// Shared with the firmware of the target and the service PLC; all three must agree.
constexpr std::array<uint8_t, 2> LinkCheckChallenge = {0x37, 0x1C};
constexpr uint8_t LinkCheckAnswer = static_cast<uint8_t>(LinkCheckChallenge[0] + LinkCheckChallenge[1]); // 0x53
constexpr uint8_t ResetConfirmByte = 0xA5;
static_assert(LinkCheckAnswer == 0x53);

// Clears the body, writes code, r1, r2 (independent draws 0..254) and the check
// byte; length = 4. Payload goes from body[4] on, its size added to length.
void BuildCommand(PlcPacket& packet, uint8_t code);

inline bool CheckByteValid(const uint8_t* body)
{
    return body[3] == static_cast<uint8_t>(body[0] ^ body[1] ^ body[2]);
}

// Little-endian payload helpers.
inline void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutF32(uint8_t* p, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(p, v);
}
inline float GetF32(const uint8_t* p)
{
    const uint32_t v = GetU32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}
