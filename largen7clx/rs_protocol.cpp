/*
 * Runs byte exchanges with an instrument over a serial port. Execute resets a command, then
 * alternates between AppendRequest, which supplies the bytes to send, and AcceptByte, which judges
 * each reply byte and decides whether to send, read on or stop. The two share position_, which
 * advances only in AcceptByte, so AppendRequest is to be called once per step, before the reply.
 * Time-outs and failed comparisons come back as exchange codes, but ERSCommandException passes
 * through Execute to its caller.
 */
#include "largen7clx/rs_protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace largen7clx {

// Leaves the buffer empty, which Execute reports as ecNothingSent, so a command must override this
// to send anything.
void TRSCommand::AppendRequest(std::vector<uint8_t>&, bool&)
{
}

void TRSMTCommand::Reset()
{
    // Execute calls this before each run, so one command object can be run again. The data bytes
    // of derived commands are left as they are.
    position_ = 0;
    sum_ = 0;
}

ExchangeCode TRSMTCommand::AcceptByte(uint8_t)
{
    ++position_;
    return ecComplete;
}

void TRSSimpleCommand::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    if (position_ > 1)
        throw ERSCommandException();
    sendBuffer.push_back(commandByte_);
}

// The command byte goes out twice and must come back twice: the first echo asks for the second
// send, the second completes the exchange. The position advances even on a mismatch.
ExchangeCode TRSSimpleCommand::AcceptByte(uint8_t byte)
{
    if (position_ > 1)
        throw ERSCommandException();
    const int step = position_++;
    if (byte != commandByte_)
        return ecEchoMismatch;
    return step == 0 ? ecSendNext : ecComplete;
}

void TRSWriteBytesCommand::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    const int n = static_cast<int>(data_.size());
    if (position_ == 0) {
        sum_ = 0;
        sendBuffer.push_back(commandByte_);
    } else if (position_ <= n) {
        const uint8_t d = data_[static_cast<size_t>(position_ - 1)];
        // The sum is built while sending and position_ does not move here, so a second call for
        // the same step would count the byte twice.
        sum_ += d;
        sendBuffer.push_back(d);
    } else if (position_ == n + 1 && sumStep_) {
        sendBuffer.push_back(commandByte_);
    } else {
        throw ERSCommandException();
    }
}

ExchangeCode TRSWriteBytesCommand::AcceptByte(uint8_t byte)
{
    const int n = static_cast<int>(data_.size());
    const int step = position_;
    if (step == 0) {
        if (byte != commandByte_)
            throw ERSCommandException();
        ++position_;
        return (n > 0 || sumStep_) ? ecSendNext : ecComplete;
    }
    if (step <= n) {
        ++position_;
        if (byte != data_[static_cast<size_t>(step - 1)])
            return ecEchoMismatch;
        return sumStep_ ? ecSendNext : ecComplete;
    }
    if (step == n + 1 && sumStep_) {
        ++position_;
        // The instrument's sum is a single byte: data 0x80 and 0x90 add up to 0x110, so 0x10 is
        // expected.
        return byte == static_cast<uint8_t>(sum_ & 0xFFu) ? ecComplete : ecCheckMismatch;
    }
    throw ERSCommandException();
}

// Each step sends the same command byte, and only the position tells what the reply means. Four
// data bytes with a sum step take six sends: one for the echo, four for the data, one for the sum.
void TRSReadBytesCommand::AppendRequest(std::vector<uint8_t>& sendBuffer, bool&)
{
    const int n = static_cast<int>(data_.size());
    if (position_ > n + (sumStep_ ? 1 : 0))
        throw ERSCommandException();
    sendBuffer.push_back(commandByte_);
}

ExchangeCode TRSReadBytesCommand::AcceptByte(uint8_t byte)
{
    const int n = static_cast<int>(data_.size());
    const int step = position_;
    if (step == 0) {
        if (byte != commandByte_)
            throw ERSCommandException();
        sum_ = 0;
        ++position_;
        if (n == 0)
            return ecComplete;
        return sumStep_ ? ecSendNext : ecComplete;
    }
    if (step <= n) {
        // Stored in order of arrival; BytesToValue deals with the byte order later. If the
        // exchange fails, the slots not reached keep their earlier contents.
        data_[static_cast<size_t>(step - 1)] = byte;
        sum_ += byte;
        ++position_;
        return sumStep_ ? ecSendNext : ecComplete;
    }
    if (step == n + 1 && sumStep_) {
        ++position_;
        return byte == static_cast<uint8_t>(sum_ & 0xFFu) ? ecComplete : ecCheckMismatch;
    }
    throw ERSCommandException();
}

TRSCommunicator::TRSCommunicator()
{
    const char* path = std::getenv("LARGEN7CLX_TRACE");
    // A failed open yields -1, the same value as tracing switched off, so a bad path does not keep
    // the communicator from working.
    if (path != nullptr && *path != '\0')
        traceFd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

TRSCommunicator::~TRSCommunicator()
{
    if (traceFd_ >= 0)
        ::close(traceFd_);
}

void TRSCommunicator::Pause(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int TRSCommunicator::OpenPort()
{
    try {
        Open(portNumber_, 9600, ParityNone, 8, StopOne, FlowNone, false);
        SetRTS();
        ClearDTR();
        // The pause comes before the purges so that bytes arriving meanwhile are discarded too.
        Pause(100);
        PurgeTx();
        PurgeRx();
        SetTimeouts(SerialTimeouts{kMaxTimeout, kMaxTimeout, defaultReplyTimeout_, 0, 0});
        return 0;
    } catch (const TSerialException&) {
        return 10;
    }
}

int TRSCommunicator::ClosePort()
{
    Close();
    return 0;
}

namespace {
// Wall-clock time of day with milliseconds, as the program's PLC traces write it.
std::string TraceTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}
} // namespace

// One line per direction of an exchange, stamped with its first byte, written
// when the exchange ends however it ends.
class TRSCommunicator::ExchangeTrace {
public:
    ExchangeTrace(int fd, int port) : fd_(fd), port_(port) {}
    ~ExchangeTrace()
    {
        Flush(sent_);
        Flush(received_);
    }
    void Sent(const uint8_t* bytes, size_t count) { Add(sent_, '>', bytes, count); }
    void Received(const uint8_t* bytes, size_t count) { Add(received_, '<', bytes, count); }

private:
    void Add(std::string& line, char direction, const uint8_t* bytes, size_t count)
    {
        // With tracing off both lines stay empty, so Flush never writes to the invalid descriptor.
        if (fd_ < 0 || count == 0)
            return;
        if (line.empty())
            line = TraceTime() + " COM" + std::to_string(port_) + ' ' + direction;
        char hex[4];
        for (size_t i = 0; i < count; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
            line += hex;
        }
    }
    void Flush(std::string& line)
    {
        if (line.empty())
            return;
        line += '\n';
        ssize_t ignored = ::write(fd_, line.data(), line.size());
        (void)ignored; // the trace is a diagnostic aid; a full disk must not fail an exchange
        line.clear();
    }
    int fd_;
    int port_;
    std::string sent_;
    std::string received_;
};

ExchangeCode TRSCommunicator::Execute(TRSCommand& command)
{
    command.Reset();
    const uint32_t replyTimeoutMs = command.ReplyTimeout != 0 ? command.ReplyTimeout : defaultReplyTimeout_;
    try {
        SetTimeouts(SerialTimeouts{kMaxTimeout, kMaxTimeout, replyTimeoutMs, 0, 0});
    } catch (const TSerialException&) {
        return ecNothingSent;
    }
    // Lives outside the loop so that its destructor writes the collected lines on each return
    // below and when an exception unwinds through here.
    ExchangeTrace trace(traceFd_, portNumber_);
    for (;;) {
        sendBuffer_.clear();
        // Set again for each request, because AppendRequest may clear it for one that gets no
        // reply; the exchange then ends as complete right after the send.
        bool expectReply = true;
        command.AppendRequest(sendBuffer_, expectReply);
        if (sendBuffer_.empty())
            return ecNothingSent;
        const size_t written = Write(sendBuffer_.data(), sendBuffer_.size());
        trace.Sent(sendBuffer_.data(), written);
        if (written < sendBuffer_.size())
            return ecShortWrite;
        if (!expectReply)
            return ecComplete;
        for (;;) {
            uint8_t byte = 0;
            if (Read(&byte, 1) == 0)
                return ecNoReply;
            trace.Received(&byte, 1);
            const ExchangeCode r = command.AcceptByte(byte);
            if (r == ecReadNext)
                continue;
            // Leaves only the reading loop, so the outer loop builds the next request. Codes other
            // than this and ecReadNext end the exchange, whether good or bad.
            if (r == ecSendNext)
                break;
            return r;
        }
    }
}

} // namespace largen7clx
