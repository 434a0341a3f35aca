// Two figures for the calibrator link, both against the simulated calibrator on a pseudo-terminal.
//  1. Unthrottled: the library's own cost per reply byte of a current measurement (command 40,
//     7 reply bytes). Wall time per byte is dominated by the pseudo-terminal's wake-ups and the
//     simulator, so the library's own share is taken as the CPU time of the calling thread (the
//     library's code and its system calls; waiting is not counted), next to the same byte script
//     played by a bare write/poll/read loop. Wall times of both are printed too.
//  2. With the simulator's 9600-baud timing: a whole command 40 measurement against the time of its
//     14 bytes on the wire, and the bare loop under the same timing as the floor the line allows.
//  3. The same measurement behind the simulated USB serial adapter: without one, with its latency
//     timer at 16 ms (FTDI's default), at 1 ms, and at 16 ms with the driver in low-latency mode
//     (what the library asks for when it opens a port).
// Blocks of the library and of the bare loop alternate so that load on the machine hits both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include "largen7clx/clx_communicator.h"
#include "sim/calibrator/sim_calibrator.h"

using namespace largen7clx;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ThreadCpuUs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double ThreadUserUs()
{
    rusage r{};
    ::getrusage(RUSAGE_THREAD, &r);
    return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec;
}

// The command 40 script without the library: send a byte, wait for one byte, seven times.
bool BareExchange(int fd)
{
    const uint8_t host[7] = {40, 1, 40, 40, 40, 40, 40};
    for (uint8_t b : host) {
        if (::write(fd, &b, 1) != 1)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            return false;
        uint8_t r = 0;
        if (::read(fd, &r, 1) != 1)
            return false;
    }
    return true;
}

struct Figures {
    double libWallUs = 0, libCpuUs = 0, bareWallUs = 0, bareCpuUs = 0; // per exchange
    double libUserUs = 0, bareUserUs = 0;                              // whole run, per exchange
};

Figures Run(sim::SimCalibrator& cal, int port, int blocks, int perBlock)
{
    Figures f;
    std::vector<double> lw, lc, bw, bc;
    TCLXCommunicator com;
    com.SetPortNumber(port);
    double value = 0;
    bool overload = false;
    double libUser = 0, bareUser = 0;
    for (int block = 0; block < blocks; ++block) {
        if (com.OpenPort() != 0)
            std::exit(1);
        auto t0 = Clock::now();
        double c0 = ThreadCpuUs();
        double u0 = ThreadUserUs();
        for (int i = 0; i < perBlock; ++i)
            if (com.Measure(TCLXQuantity::Current, true, 0, value, overload) != 0)
                std::exit(1);
        libUser += ThreadUserUs() - u0;
        lc.push_back((ThreadCpuUs() - c0) / perBlock);
        lw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / perBlock);
        com.ClosePort();

        int fd = ::open(cal.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios tio{};
        ::tcgetattr(fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
        t0 = Clock::now();
        c0 = ThreadCpuUs();
        u0 = ThreadUserUs();
        for (int i = 0; i < perBlock; ++i)
            if (!BareExchange(fd))
                std::exit(1);
        bareUser += ThreadUserUs() - u0;
        bc.push_back((ThreadCpuUs() - c0) / perBlock);
        bw.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / perBlock);
        ::close(fd);
    }
    f.libUserUs = libUser / (blocks * perBlock);
    f.bareUserUs = bareUser / (blocks * perBlock);
    f.libWallUs = Median(lw);
    f.libCpuUs = Median(lc);
    f.bareWallUs = Median(bw);
    f.bareCpuUs = Median(bc);
    return f;
}

// Median wall time of one library command 40 measurement, in blocks that each open the port anew.
double LibraryMs(int port, int blocks, int perBlock)
{
    std::vector<double> per;
    TCLXCommunicator com;
    com.SetPortNumber(port);
    double value = 0;
    bool overload = false;
    for (int block = 0; block < blocks; ++block) {
        if (com.OpenPort() != 0)
            std::exit(1);
        const auto t0 = Clock::now();
        for (int i = 0; i < perBlock; ++i)
            if (com.Measure(TCLXQuantity::Current, true, 0, value, overload) != 0)
                std::exit(1);
        per.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / perBlock);
        com.ClosePort();
    }
    return Median(per);
}

} // namespace

int main(int argc, char** argv)
{
    const int perBlock = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    char pattern[] = "/tmp/clx-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (dir == nullptr)
        return 1;
    ::setenv("SERIALCOMM_DIR", dir, 1);
    std::string error;

    sim::SimCalibratorOptions o;
    o.portNumber = 41;
    o.serialcommDir = dir;
    sim::SimCalibrator fast(o);
    if (!fast.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    const Figures u = Run(fast, 41, 15, perBlock);
    fast.Stop();

    o.portNumber = 42;
    o.lineTiming = true;
    sim::SimCalibrator timed(o);
    if (!timed.Start(&error))
        return 1;
    const Figures t = Run(timed, 42, 9, std::max(10, perBlock / 10));
    timed.Stop();

    struct AdapterCase {
        const char* name;
        int latencyMs;
        bool lowLatency;
        double ms = 0;
    };
    AdapterCase adapterCases[] = {
        {"no adapter", 0, false},
        {"adapter at 16 ms", 16, false},
        {"adapter at 1 ms", 1, false},
        {"adapter at 16 ms, low latency", 16, true},
    };
    int adapterPort = 43;
    for (AdapterCase& c : adapterCases) {
        o.portNumber = adapterPort;
        o.adapterLatencyMs = c.latencyMs;
        o.adapterLowLatency = c.lowLatency;
        sim::SimCalibrator cal(o);
        if (!cal.Start(&error))
            return 1;
        c.ms = LibraryMs(adapterPort, 5, 10);
        cal.Stop();
        ++adapterPort;
    }
    std::filesystem::remove_all(dir);

    const double wireUs = 14 * 10.0 / 9600.0 * 1e6;
    std::printf("Unthrottled pseudo-terminal, command 40 (7 reply bytes), medians of 15 blocks of %d:\n", perBlock);
    std::printf("  library's own cost               %7.2f us per reply byte (limit 50): its thread CPU less the\n"
                "                                   bare loop's, which is the kernel's share of the same bytes\n",
                (u.libCpuUs - u.bareCpuUs) / 7);
    std::printf("  thread CPU: library %7.2f (user %.2f), bare loop %7.2f (user %.2f) us per reply byte\n",
                u.libCpuUs / 7, u.libUserUs / 7, u.bareCpuUs / 7, u.bareUserUs / 7);
    std::printf("  wall: library %7.2f, bare loop %7.2f us per reply byte (difference %+.2f)\n", u.libWallUs / 7,
                u.bareWallUs / 7, (u.libWallUs - u.bareWallUs) / 7);
    std::printf("9600-baud line timing, command 40, medians of 9 blocks:\n");
    std::printf("  library   %7.3f ms against %.3f ms on the wire: %.4f x (target 1.03)\n", t.libWallUs / 1000,
                wireUs / 1000, t.libWallUs / wireUs);
    std::printf("  bare loop %7.3f ms: %.4f x (the pseudo-terminal's own floor)\n", t.bareWallUs / 1000,
                t.bareWallUs / wireUs);
    std::printf("  library / bare loop: %.4f x (target 1.01)\n", t.libWallUs / t.bareWallUs);
    std::printf("9600-baud line timing behind a USB serial adapter, command 40, medians of 5 blocks of 10:\n");
    for (const AdapterCase& c : adapterCases)
        std::printf("  %-30s %8.3f ms against %.3f ms on the wire: %7.3f x\n", c.name, c.ms, wireUs / 1000,
                    c.ms * 1000 / wireUs);
    return 0;
}
