#pragma once
// The calibrator's lock-step byte protocol: the host sends one byte, the instrument answers one.
// A command object knows its script; the communicator runs it over its port.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

#include "largen7clx/serial_port.h"

namespace largen7clx {

// Result of AcceptByte and Execute.
enum ExchangeCode : int {
    ecComplete = 0,      // exchange complete and valid
    ecSendNext = 1,      // byte accepted; send the next request byte
    ecReadNext = 2,      // byte accepted; read the next reply byte without sending
    ecNothingSent = 3,   // nothing to send, or the time-outs could not be set
    ecShortWrite = 5,    // the port took fewer bytes than were to be sent
    ecNoReply = 7,       // no reply byte within the reply time-out
    ecEchoMismatch = 8,  // a reply byte differs from the byte it must repeat
    ecCheckMismatch = 9, // a received byte sum differs from the computed one
};

// A script step that does not exist, or a byte command whose first reply is not its command byte.
class ERSCommandException : public std::exception {
public:
    const char* what() const noexcept override { return "ERSCommandException"; }
};

// Sum of the value bytes of one group, modulo 256.
inline uint8_t ByteSum(const uint8_t* bytes, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFFu);
}

class TRSCommand {
public:
    virtual ~TRSCommand() = default;
    virtual void Reset() {}
    // Appends the next request byte(s). expectReply is set true by the communicator before the call.
    virtual void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply);
    virtual ExchangeCode AcceptByte(uint8_t byte) = 0;

    uint32_t ReplyTimeout = 0; // ms to wait for each reply byte; 0: the communicator's default
};

// A command that walks a script step by step: position counts the reply bytes accepted so far.
class TRSMTCommand : public TRSCommand {
public:
    explicit TRSMTCommand(uint8_t commandByte) : commandByte_(commandByte) { ReplyTimeout = 0; }
    void Reset() override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    uint8_t CommandByte() const { return commandByte_; }
    int Position() const { return position_; }

protected:
    uint8_t commandByte_;
    int position_ = 0;
    unsigned sum_ = 0; // only the low 8 bits are ever compared
};

class TRSSimpleCommand : public TRSMTCommand {
public:
    explicit TRSSimpleCommand(uint8_t commandByte) : TRSMTCommand(commandByte) {}
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
};

class TRSReadBytesCommand : public TRSMTCommand {
public:
    TRSReadBytesCommand(size_t byteCount, uint8_t commandByte, bool sumStep)
        : TRSMTCommand(commandByte), data_(byteCount, 0), sumStep_(sumStep)
    {
    }
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    const std::vector<uint8_t>& Data() const { return data_; }

protected:
    std::vector<uint8_t> data_;
    bool sumStep_;
};

class TRSWriteBytesCommand : public TRSMTCommand {
public:
    TRSWriteBytesCommand(uint8_t commandByte, bool sumStep) : TRSMTCommand(commandByte), sumStep_(sumStep) {}
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    const std::vector<uint8_t>& Data() const { return data_; }

protected:
    std::vector<uint8_t> data_; // filled by the derived class
    bool sumStep_;
};

namespace detail {
// The data bytes of a value: memory order (least significant first here) with the flag true,
// reversed with it false.
template <typename T> void ValueToBytes(const T& value, bool byteOrder, std::vector<uint8_t>& data, size_t byteCount)
{
    data.assign(byteCount, 0);
    std::memcpy(data.data(), &value, byteCount < sizeof(T) ? byteCount : sizeof(T));
    if (!byteOrder)
        std::reverse(data.begin(), data.end());
}
template <typename T> T BytesToValue(const std::vector<uint8_t>& data, bool byteOrder)
{
    std::vector<uint8_t> bytes(data);
    if (!byteOrder)
        std::reverse(bytes.begin(), bytes.end());
    bytes.resize(sizeof(T), 0);
    T value{};
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}
} // namespace detail

template <typename T> class TRSReadValueCommand : public TRSReadBytesCommand {
public:
    TRSReadValueCommand(bool byteOrder, uint8_t commandByte, bool sumStep, size_t byteCount = sizeof(T))
        : TRSReadBytesCommand(byteCount, commandByte, sumStep), byteOrder_(byteOrder)
    {
    }
    virtual T Value() const { return detail::BytesToValue<T>(data_, byteOrder_); }

protected:
    bool byteOrder_;
};

class TRSReadFloatCommand : public TRSReadValueCommand<float> {
public:
    explicit TRSReadFloatCommand(uint8_t commandByte) : TRSReadValueCommand<float>(true, commandByte, true, 4) {}
};

template <typename T> class TRSWriteValueCommand : public TRSWriteBytesCommand {
public:
    // Floats: with the byte-order flag. Enumerations: one byte, flag false.
    TRSWriteValueCommand(T value, bool byteOrder, uint8_t commandByte, bool sumStep, size_t byteCount = sizeof(T))
        : TRSWriteBytesCommand(commandByte, sumStep), byteOrder_(byteOrder)
    {
        detail::ValueToBytes(value, byteOrder_, data_, byteCount);
    }
    TRSWriteValueCommand(T value, uint8_t commandByte, bool sumStep,
                         size_t byteCount = sizeof(T)) requires std::is_enum_v<T>
        : TRSWriteValueCommand(value, false, commandByte, sumStep, byteCount)
    {
    }
    virtual T Value() const { return detail::BytesToValue<T>(data_, byteOrder_); }

protected:
    bool byteOrder_;
};

class TRSWriteFloatCommand : public TRSWriteValueCommand<float> {
public:
    TRSWriteFloatCommand(float value, uint8_t commandByte)
        : TRSWriteValueCommand<float>(value, true, commandByte, true, 4)
    {
    }
};

// Runs exchanges over the port it is.
class TRSCommunicator : public CSerialPort {
public:
    TRSCommunicator();
    ~TRSCommunicator() override;

    int PortNumber() const { return portNumber_; }
    void SetPortNumber(int n) { portNumber_ = n; } // does not reopen
    uint32_t DefaultReplyTimeout() const { return defaultReplyTimeout_; }
    void SetDefaultReplyTimeout(uint32_t ms) { defaultReplyTimeout_ = ms; }

    // 9600 8N1, no flow control, RTS up, DTR down, purged: 0; any port failure: 10.
    int OpenPort();
    int ClosePort();
    virtual ExchangeCode Execute(TRSCommand& command);

protected:
    // Waits before the purge of OpenPort; a scripted port skips the real pause.
    virtual void Pause(uint32_t ms);

private:
    class ExchangeTrace;

    int portNumber_ = 1;
    uint32_t defaultReplyTimeout_ = 1000; // ms
    std::vector<uint8_t> sendBuffer_;
    int traceFd_ = -1; // byte trace for the service engineer, off unless LARGEN7CLX_TRACE names a file
};

} // namespace largen7clx
