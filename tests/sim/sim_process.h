#pragma once
// Runs trombench-sim as a child process and talks raw bytes to its PLCs.

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

std::string SimPath();

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator and waits for its ready line; false if it exits or stays silent.
    bool Start(const std::vector<std::string>& args, int timeoutMs = 10000);
    const std::string& ReadyLine() const { return ready_; }
    const std::string& Output() const { return output_; } // stdout up to the exit, after Wait()
    void Signal(int sig) const;
    // Waits for the exit; the exit code, 128 + signal when killed, -1 on time-out.
    int Wait(int timeoutMs = 10000);
    int Stop(); // SIGTERM and Wait

private:
    int pid_ = -1;
    int out_ = -1;
    std::string ready_;
    std::string output_;
};

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(const std::string& address, int port, int timeoutMs = 3000);
    void Close();
    bool Send(const Bytes& bytes);
    // The bytes of the next read; empty when nothing arrives in time or the peer closed.
    Bytes Receive(int timeoutMs = 2000);
    // Reads until n bytes are in hand or the time is up.
    Bytes ReceiveAtLeast(std::size_t n, int timeoutMs = 2000);
    bool Silent(int ms);            // nothing arrives for ms
    bool PeerClosed(int timeoutMs); // the peer ends the connection in time

private:
    int fd_ = -1;
};

// A request with fixed random bytes 0x11, 0x22 and its check byte.
Bytes Request(std::uint8_t code, const Bytes& payload = {});
Bytes FromHex(const std::string& hex);
std::string ToHex(const Bytes& b);
bool HeadOk(const Bytes& packet); // at least 4 bytes and a right check byte
float F32(const Bytes& b, std::size_t offset);
void PutF32(Bytes& b, float v);

} // namespace simtest
