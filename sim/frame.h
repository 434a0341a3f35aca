#pragma once
// The PLC packet frame as the PLC firmware sees it: code, two random bytes, a
// check byte over those three, then a little-endian payload.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// Constants of the PLC firmware, shared with the tool.
constexpr std::uint8_t kLinkCheckChallenge0 = 0x37;
constexpr std::uint8_t kLinkCheckChallenge1 = 0x1C;
constexpr std::uint8_t kLinkCheckAnswer = 0x53; // the challenge bytes' sum modulo 256
constexpr std::uint8_t kResetConfirmByte = 0xA5;

namespace code {
constexpr std::uint8_t CheckLink = 0x00;
constexpr std::uint8_t ReadClock = 0x10;
constexpr std::uint8_t SetClock = 0x11;
constexpr std::uint8_t ReadIdentity = 0x20;
constexpr std::uint8_t WriteIdentity = 0x21;
constexpr std::uint8_t TestDoDi = 0x30;
constexpr std::uint8_t TestComPorts = 0x40;
constexpr std::uint8_t TestSdCard = 0x41;
constexpr std::uint8_t ReadIo = 0x55;
constexpr std::uint8_t SetDo = 0x60;
constexpr std::uint8_t SetAllDo = 0x61;
constexpr std::uint8_t SetAo = 0x62;
constexpr std::uint8_t SetAiMode = 0x63;
constexpr std::uint8_t ReadCalibration = 0x64;
constexpr std::uint8_t WriteCalibration = 0x65;
constexpr std::uint8_t SetTestMask = 0x66;
constexpr std::uint8_t Greeting = 0xFA;
constexpr std::uint8_t NotRecognised = 0xFF;
} // namespace code

constexpr std::size_t kHeadSize = 4;
constexpr std::size_t kMaxPacket = 128;

// Head with two random bytes 0..254 and the check byte, then the payload.
Bytes MakePacket(std::uint8_t code, const Bytes& payload, std::mt19937& rng);
bool CheckByteOk(const std::uint8_t* p, std::size_t n);

void PutU32(Bytes& b, std::uint32_t v);
void PutF32(Bytes& b, float v);
std::uint32_t GetU32(const std::uint8_t* p);
float GetF32(const std::uint8_t* p);

std::string Hex(const std::uint8_t* p, std::size_t n);
inline std::string Hex(const Bytes& b)
{
    return Hex(b.data(), b.size());
}

} // namespace sim
