/*
 * Runs the simulator as a child process with its stdout on a pipe, and talks to it over plain TCP.
 * A start succeeds once the first output line arrives and begins with "READY "; later output is
 * collected when the exit is awaited. Waits made of several steps share one steady-clock deadline,
 * so slow partial reads can't extend them. The functions at the end build and take apart packets:
 * a four-byte head whose last byte is the XOR of the first three, then a payload with
 * little-endian floats.
 */
#include "sim_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace simtest {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time-out as waiting forever. Less than a
// millisecond counts as none left.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

} // namespace

// The environment variable wins only when it names an executable file; otherwise the built-in path
// is used without a message.
std::string SimPath()
{
    if (const char* env = std::getenv("TRIMBENCH_SIM"); env && *env && access(env, X_OK) == 0)
        return env;
    return TROMBENCH_SIM_PATH;
}

SimProcess::~SimProcess()
{
    // The check matters: kill with -1 or 0 would signal whole groups of processes. Waiting after
    // the kill reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

bool SimProcess::Start(const std::vector<std::string>& args, int timeoutMs)
{
    int pipefd[2];
    // Close-on-exec keeps the original pipe ends out of the simulator. The copy that dup2 makes on
    // stdout lacks the flag and survives.
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;
    const std::string path = SimPath();
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer to the strings in the vector above, so it must be complete before they
    // are taken. execv needs the closing null.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this write end, a dead child would never show as end of file and the
    // loop below would run into its time-out.
    close(pipefd[1]);
    out_ = pipefd[0];
    if (pid_ < 0)
        return false;

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A read can end in mid-line or bring several lines, so everything is kept in the output and
    // only the first line is cut out.
    while (output_.find('\n') == std::string::npos) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            return false;
        char buf[512];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        output_.append(buf, std::size_t(n));
    }
    ready_ = output_.substr(0, output_.find('\n'));
    return ready_.rfind("READY ", 0) == 0;
}

void SimProcess::Signal(int sig) const
{
    if (pid_ > 0)
        kill(pid_, sig);
}

int SimProcess::Wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the number may be reused by another process, so it is forgotten before
            // anything can signal it again.
            pid_ = -1;
            char buf[4096];
            ssize_t n;
            while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0)
                output_.append(buf, std::size_t(n));
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            // A child ended by SIGTERM, signal 15, gives 143. On a time-out the pid is kept, so a
            // later wait or the destructor can still deal with it.
            return 128 + WTERMSIG(status);
        }
        if (MsLeft(deadline) == 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int SimProcess::Stop()
{
    Signal(SIGTERM);
    return Wait();
}

RawClient::~RawClient()
{
    Close();
}

void RawClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool RawClient::Connect(const std::string& address, int port, int timeoutMs)
{
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // At least one attempt is made even with a time-out of zero. Each retry takes a new socket,
    // since one whose connect failed can't be relied on for another. Only numeric IPv4 addresses
    // are accepted.
    do {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
            return true;
        Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (MsLeft(deadline) > 0);
    return false;
}

bool RawClient::Send(const Bytes& bytes)
{
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed could end the test process
    // by SIGPIPE. A partial send counts as failure.
    return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

Bytes RawClient::Receive(int timeoutMs)
{
    if (fd_ < 0)
        return {};
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return {};
    std::uint8_t buf[1024];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return {};
    return Bytes(buf, buf + n);
}

Bytes RawClient::ReceiveAtLeast(std::size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes all;
    // The result may exceed n, as each read takes what is there, or fall short when time runs out
    // or the peer closes.
    while (all.size() < n) {
        const Bytes part = Receive(MsLeft(deadline));
        if (part.empty())
            break;
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

bool RawClient::Silent(int ms)
{
    // A connection closed by the peer polls as readable, so it doesn't count as silent.
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && poll(&p, 1, ms) == 0;
}

bool RawClient::PeerClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Data still arriving is read and dropped, because the end of the stream shows only behind it.
    // A reset counts as closed too.
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            return false;
        std::uint8_t buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
    }
    return false;
}

Bytes Request(std::uint8_t code, const Bytes& payload)
{
    // For code 0x01 the check byte is 0x01 ^ 0x11 ^ 0x22 = 0x32. The payload isn't covered by it.
    Bytes b{code, 0x11, 0x22, std::uint8_t(code ^ 0x11 ^ 0x22)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes FromHex(const std::string& hex)
{
    Bytes b;
    int nibble = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        // Digits pair up across anything skipped, so "0A 1b" and "0A1b" give the same two bytes.
        // An odd last digit is dropped.
        if (nibble < 0) {
            nibble = v;
        } else {
            b.push_back(std::uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return b;
}

std::string ToHex(const Bytes& b)
{
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
        s += buf;
    }
    return s;
}

bool HeadOk(const Bytes& p)
{
    return p.size() >= 4 && p[3] == (p[0] ^ p[1] ^ p[2]);
}

// The lowest byte comes first: 00 00 80 3F is 1.0. A packet that is too short makes at() throw
// instead of reading past its end.
float F32(const Bytes& b, std::size_t offset)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= std::uint32_t(b.at(offset + i)) << (8 * i);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

void PutF32(Bytes& b, float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(u >> (8 * i)));
}

} // namespace simtest
