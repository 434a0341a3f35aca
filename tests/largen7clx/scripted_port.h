/*
 * Stands in for a serial port without a device: ParseLine turns a script into tokens, and Scripted
 * walks them with one position that Write and Read share. Write moves past host tokens and Read
 * past instrument tokens, so the turn-taking is checked as well as the bytes. Load comes first,
 * then the exchange runs, then Consumed tells whether it matched and Mismatch gives the details.
 */
#pragma once
// A port that plays a script of the line: ">28" the host must send 0x28 next, "<28" the instrument
// answers 0x28. A read with no "<" token due returns 0 at once, as a read time-out does. Any byte the
// host sends out of script is recorded, and Mismatch() gives both sides as hex dumps.
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "largen7clx/serial_port.h"

namespace clxtest {

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    // Drops the blank after the last byte; pop_back on an empty string would be undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

struct LineToken {
    bool host; // true: the host sends it; false: the instrument answers it
    uint8_t byte;
};

inline std::vector<LineToken> ParseLine(const std::string& script)
{
    std::vector<LineToken> tokens;
    std::istringstream in(script);
    std::string word;
    // A word that does not begin with ">" counts as an instrument byte, and std::stoul throws when
    // no hex digit follows the first character.
    while (in >> word)
        tokens.push_back({word[0] == '>', static_cast<uint8_t>(std::stoul(word.substr(1), nullptr, 16))});
    return tokens;
}

template <class Base> class Scripted : public Base {
public:
    // Restarts the script position and the byte records, but keeps the open state, the write
    // budget, timeouts and calls from before.
    void Load(const std::string& script)
    {
        tokens_ = ParseLine(script);
        next_ = 0;
        written_.clear();
        expectedHost_.clear();
        for (const LineToken& t : tokens_)
            if (t.host)
                expectedHost_.push_back(t.byte);
        outOfScript_ = false;
    }
    void SetOpen(bool open) { open_ = open; }
    // The port accepts only this many more bytes (short writes after that); -1: all.
    void LimitWrites(int bytes) { writeBudget_ = bytes; }

    // Host bytes still unsent or replies still unread at the end fail this too, not just a wrong
    // byte.
    bool Consumed() const { return next_ == tokens_.size() && !outOfScript_; }
    std::string Mismatch() const
    {
        return "expected host: " + Hex(expectedHost_) + "\n  actual host: " + Hex(written_) + "\n  script position " +
               std::to_string(next_) + " of " + std::to_string(tokens_.size());
    }

    std::vector<largen7clx::SerialTimeouts> timeouts;
    std::vector<std::string> calls;

    void Open(int portNumber, uint32_t baud, int parity, int dataBits, int stopBits, int flow, bool) override
    {
        calls.push_back("Open " + std::to_string(portNumber) + " " + std::to_string(baud) + " " +
                        std::to_string(parity) + " " + std::to_string(dataBits) + " " + std::to_string(stopBits) + " " +
                        std::to_string(flow));
        open_ = true;
    }
    void Close() override
    {
        calls.push_back("Close");
        open_ = false;
    }
    bool IsOpen() const override { return open_; }
    size_t Write(const uint8_t* bytes, size_t count) override
    {
        RequireOpen();
        size_t n = 0;
        for (; n < count; ++n) {
            // A spent budget gives a short count: after LimitWrites(2), writing three bytes
            // returns 2.
            if (writeBudget_ == 0)
                break;
            if (writeBudget_ > 0)
                --writeBudget_;
            written_.push_back(bytes[n]);
            // A byte sent while a reply is still due is out of script too. The position then stays
            // put, and the flag holds until the next Load.
            if (next_ < tokens_.size() && tokens_[next_].host && tokens_[next_].byte == bytes[n])
                ++next_;
            else
                outOfScript_ = true;
        }
        return n;
    }
    size_t Read(uint8_t* buffer, size_t count) override
    {
        RequireOpen();
        size_t n = 0;
        // Stops at the next host token: with ">28 <28 >01" and 28 sent, a read of four bytes
        // returns 1.
        while (n < count && next_ < tokens_.size() && !tokens_[next_].host)
            buffer[n++] = tokens_[next_++].byte;
        return n;
    }
    void SetTimeouts(const largen7clx::SerialTimeouts& t) override
    {
        RequireOpen();
        timeouts.push_back(t);
    }
    void SetRTS() override { Call("SetRTS"); }
    void ClearDTR() override { Call("ClearDTR"); }
    void PurgeTx() override { Call("PurgeTx"); }
    void PurgeRx() override { Call("PurgeRx"); }

protected:
    // Records the wait instead of sleeping, so tests can check pauses without spending the time.
    void Pause(uint32_t ms) override { calls.push_back("Pause " + std::to_string(ms)); }

private:
    void RequireOpen() const
    {
        if (!open_)
            throw largen7clx::TSerialException(EBADF);
    }
    void Call(const char* name)
    {
        RequireOpen();
        calls.push_back(name);
    }

    std::vector<LineToken> tokens_;
    size_t next_ = 0;
    std::vector<uint8_t> written_;
    std::vector<uint8_t> expectedHost_;
    bool outOfScript_ = false;
    bool open_ = true;
    int writeBudget_ = -1;
};

} // namespace clxtest
