/*
 * Runs four instrument commands one byte at a time. In the first three, AppendRequest supplies the
 * byte for the current position and AcceptByte checks the answer and moves on, so calls alternate
 * until a code other than ecSendNext comes back. The last command sends a single byte and then
 * only receives. Reset prepares each exchange and must come first. Every float travels as four
 * bytes followed by a check byte, the low 8 bits of their sum.
 */
#include "largen7clx/clx_commands.h"

#include <cstring>

namespace largen7clx {

namespace {
float FloatOf(const uint8_t* bytes)
{
    // Copying the bytes avoids alignment and aliasing trouble; they are taken in the machine's own
    // byte order.
    float value = 0.0f;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}
} // namespace

TCLXSetupMeasureCommand::TCLXSetupMeasureCommand(bool setupFlag, uint8_t commandByte)
    : TRSMTCommand(commandByte), setupFlag_(setupFlag)
{
    ReplyTimeout = 3000;
}

void TCLXSetupMeasureCommand::Reset()
{
    TRSMTCommand::Reset();
    std::memset(value_, 0, sizeof value_);
}

// Position 0 sends the command and position 1 the flag. Positions 2 to 6 repeat the command byte,
// one for each reply byte still to come: four of the value and the check byte.
void TCLXSetupMeasureCommand::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    if (position_ == 1)
        sendBuffer.push_back(setupFlag_ ? 1 : 0);
    else if (position_ >= 0 && position_ <= 6)
        sendBuffer.push_back(commandByte_);
    else
        throw ERSCommandException();
}

ExchangeCode TCLXSetupMeasureCommand::AcceptByte(uint8_t byte)
{
    // The position is saved before it advances, so the tests below refer to the byte just
    // received. It advances on a mismatch too.
    const int step = position_;
    if (step < 0 || step > 6)
        throw ERSCommandException();
    ++position_;
    if (step == 0)
        return byte == commandByte_ ? ecSendNext : ecEchoMismatch;
    if (step == 1)
        return byte == (setupFlag_ ? 1 : 0) ? ecSendNext : ecEchoMismatch;
    if (step <= 5) {
        value_[step - 2] = byte;
        sum_ += byte;
        return ecSendNext;
    }
    // For value bytes 00 00 C8 42 the sum is 0x10A, so the check byte must be 0x0A.
    return byte == static_cast<uint8_t>(sum_ & 0xFFu) ? ecComplete : ecCheckMismatch;
}

// The value is complete only after AcceptByte has returned ecComplete.
float TCLXSetupMeasureCommand::RawValue() const
{
    return FloatOf(value_);
}

TCLXReadFloat2Command::TCLXReadFloat2Command(uint8_t commandByte) : TRSMTCommand(commandByte)
{
}

void TCLXReadFloat2Command::Reset()
{
    TRSMTCommand::Reset();
    std::memset(a_, 0, sizeof a_);
    std::memset(b_, 0, sizeof b_);
}

void TCLXReadFloat2Command::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    if (position_ < 0 || position_ > 11)
        throw ERSCommandException();
    sendBuffer.push_back(commandByte_);
}

// The reply is two groups of six bytes: echo, four value bytes, check byte. Steps 0 to 5 fill a_
// and steps 6 to 11 fill b_.
ExchangeCode TCLXReadFloat2Command::AcceptByte(uint8_t byte)
{
    const int step = position_;
    if (step < 0 || step > 11)
        throw ERSCommandException();
    ++position_;
    const uint8_t sum = static_cast<uint8_t>(sum_ & 0xFFu);
    switch (step) {
    case 0:
    // Each group has its own check byte, so the sum starts again at each echo.
    case 6: sum_ = 0; return byte == commandByte_ ? ecSendNext : ecEchoMismatch;
    case 5: return byte == sum ? ecSendNext : ecCheckMismatch;
    case 11: return byte == sum ? ecComplete : ecCheckMismatch;
    default:
        (step < 5 ? a_[step - 1] : b_[step - 7]) = byte;
        sum_ += byte;
        return ecSendNext;
    }
}

float TCLXReadFloat2Command::RawValue() const
{
    return FloatOf(a_);
}
float TCLXReadFloat2Command::SecondValue() const
{
    return FloatOf(b_);
}

TCLXSetFloatAndModeCommand::TCLXSetFloatAndModeCommand(float value, uint8_t modeByte, uint8_t commandByte)
    : TRSMTCommand(commandByte), mode_(modeByte)
{
    std::memcpy(value_, &value, sizeof value_);
}

void TCLXSetFloatAndModeCommand::Reset()
{
    TRSMTCommand::Reset();
    // The value is known beforehand, so its sum is ready before the first byte goes out. It is set
    // after the base class has done its own reset.
    sum_ = ByteSum(value_, sizeof value_);
}

void TCLXSetFloatAndModeCommand::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    const int step = position_;
    if (step == 0 || step == 5)
        sendBuffer.push_back(commandByte_);
    else if (step >= 1 && step <= 4)
        sendBuffer.push_back(value_[step - 1]);
    else if (step == 6)
        sendBuffer.push_back(mode_);
    else
        throw ERSCommandException();
}

// The instrument must echo the command, each value byte and the mode unchanged. Step 5 is
// different: the command byte is sent, and the answer is compared with the sum of the value.
ExchangeCode TCLXSetFloatAndModeCommand::AcceptByte(uint8_t byte)
{
    const int step = position_;
    if (step < 0 || step > 6)
        throw ERSCommandException();
    ++position_;
    if (step == 0)
        return byte == commandByte_ ? ecSendNext : ecEchoMismatch;
    if (step <= 4)
        return byte == value_[step - 1] ? ecSendNext : ecEchoMismatch;
    if (step == 5)
        return byte == static_cast<uint8_t>(sum_ & 0xFFu) ? ecSendNext : ecCheckMismatch;
    return byte == mode_ ? ecComplete : ecEchoMismatch;
}

TCLXSelfClockedFloat2Command::TCLXSelfClockedFloat2Command(uint8_t commandByte) : commandByte_(commandByte)
{
    ReplyTimeout = 2000;
}

// Clearing requested_ is what permits the next request; without it AppendRequest throws.
void TCLXSelfClockedFloat2Command::Reset()
{
    step_ = 0;
    requested_ = false;
    sum_ = 0;
    std::memset(a_, 0, sizeof a_);
    std::memset(b_, 0, sizeof b_);
}

void TCLXSelfClockedFloat2Command::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    if (requested_)
        throw ERSCommandException(); // the instrument clocks the rest of the reply itself
    requested_ = true;
    sendBuffer.push_back(commandByte_);
}

// Eleven bytes arrive here, because the second group has no echo: b_ begins at step 6 directly
// after the first check byte.
ExchangeCode TCLXSelfClockedFloat2Command::AcceptByte(uint8_t byte)
{
    const int step = step_;
    if (step < 0 || step > 10)
        throw ERSCommandException();
    ++step_;
    const uint8_t sum = static_cast<uint8_t>(sum_ & 0xFFu);
    if (step == 0) {
        sum_ = 0;
        return byte == commandByte_ ? ecReadNext : ecEchoMismatch;
    }
    if (step == 5) {
        if (byte != sum)
            return ecCheckMismatch;
        // With no second echo to clear it, the sum must restart here before the bytes of b_ are
        // added.
        sum_ = 0;
        return ecReadNext;
    }
    if (step == 10)
        return byte == sum ? ecComplete : ecCheckMismatch;
    (step < 5 ? a_[step - 1] : b_[step - 6]) = byte;
    sum_ += byte;
    return ecReadNext;
}

float TCLXSelfClockedFloat2Command::RawValue() const
{
    return FloatOf(a_);
}
// This value has its own check byte at step 10, so it is confirmed only by ecComplete.
float TCLXSelfClockedFloat2Command::SecondValue() const
{
    return FloatOf(b_);
}

} // namespace largen7clx
