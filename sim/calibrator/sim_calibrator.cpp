// The instrument's side of the lock-step protocol: for every byte the host sends, the instrument
// answers one (the two self-clocked reads answer eleven). Values are IEEE 754 single precision,
// least significant byte first, followed by their 8-bit byte sum where the script asks for it.
#include "sim/calibrator/sim_calibrator.h"
#include "sim/calibrator/sim_thermo.h"
#include "sim/calibrator/usb_adapter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kByteTimeNs = 1041667;                          // 10 bits at 9600 baud
constexpr auto kQuietGap = std::chrono::milliseconds(50);      // ends a cut-off exchange
constexpr auto kStaleScript = std::chrono::milliseconds(1500); // a host that gave up mid-script

enum class Script {
    None,
    SetupMeasure, // 40..45
    FloatWrite,   // 46, 47, 48, 58, 59, 62, 63, 64, 66
    FloatRead,    // 49, 50, 51, 56
    ByteWrite,    // 52, 53, 54, 67, 68
    FloatAndMode, // 55
    Float2,       // 60
    Simple,       // 71
    SelfClocked,  // 77, 78
};

Script ScriptOf(uint8_t c)
{
    switch (c) {
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45: return Script::SetupMeasure;
    case 46:
    case 47:
    case 48:
    case 58:
    case 59:
    case 62:
    case 63:
    case 64:
    case 66: return Script::FloatWrite;
    case 49:
    case 50:
    case 51:
    case 56: return Script::FloatRead;
    case 52:
    case 53:
    case 54:
    case 67:
    case 68: return Script::ByteWrite;
    case 55: return Script::FloatAndMode;
    case 60: return Script::Float2;
    case 71: return Script::Simple;
    case 77:
    case 78: return Script::SelfClocked;
    default: return Script::None;
    }
}

void PutFloat(float v, uint8_t* out)
{
    std::memcpy(out, &v, 4);
}
float GetFloat(const uint8_t* in)
{
    float v = 0;
    std::memcpy(&v, in, 4);
    return v;
}
uint8_t Sum(const uint8_t* b, int n)
{
    unsigned s = 0;
    for (int i = 0; i < n; ++i)
        s += b[i];
    return static_cast<uint8_t>(s);
}

std::string MapFolder(const std::string& given)
{
    if (!given.empty())
        return given;
    const char* env = std::getenv("SERIALCOMM_DIR");
    return (env != nullptr && *env != '\0') ? std::string(env) : std::string("/dev/serialcomm");
}

bool MakeFolders(const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

timespec AddNs(timespec t, long ns)
{
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    while (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000L;
        --t.tv_sec;
    }
    return t;
}

int64_t NowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A sleep wakes up tens of microseconds late, a good part of a 1.04 ms byte
// time; so the sleep ends early and the last stretch is spun on the clock.
void SleepUntil(const timespec& t)
{
    constexpr long kSpinNs = 150000;
    const timespec early = AddNs(t, -kSpinNs);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &early, nullptr) == EINTR) {
    }
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec >= t.tv_nsec))
            return;
    }
}

} // namespace

struct SimCalibrator::Impl {
    SimCalibratorOptions options;

    std::mutex rigMutex;
    SimCalibratorRig rig;

    std::mutex faultMutex;
    SimCalibratorFaults faults;

    int master = -1;
    int slaveHold = -1; // keeps the line up while no client has it open
    int wake[2] = {-1, -1};
    std::string device;
    std::string mapEntry;
    std::thread thread;
    std::atomic<long> exchanges{0};
    std::unique_ptr<UsbAdapterModel> adapter; // null: bytes go straight to the host

    // The output the instrument generates, in wire units (mA, V, kOhm, or mV for a thermocouple).
    mutable std::mutex outputMutex;
    char outputKind = 0; // 'I', 'U', 'R' (also a simulated resistance thermometer), 'T' thermocouple
    double outputFrom = 0;
    double outputTarget = 0;
    Clock::time_point outputSince{};

    // Configuration the host sent.
    int thermistorType = 1;
    int thermistorNominal = 2;
    int thermocoupleType = 6;
    bool coldJunctionAuto = true;
    double coldJunctionC = 0;
    double thermocoupleGenC = 0;

    // The exchange in progress.
    uint8_t cmd = 0;
    int step = 0;
    uint8_t in[4] = {0, 0, 0, 0};
    uint8_t out[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int repliesSent = 0;
    bool muted = false; // a cut-off exchange: ignore the host until the line is quiet
    Clock::time_point lastByte{};

    double SettleMs() const { return std::max(0.0, options.settleMs * options.timeScale); }

    double OutputNowLocked(Clock::time_point now) const
    {
        const double elapsed = std::chrono::duration<double, std::milli>(now - outputSince).count();
        const double settle = SettleMs();
        if (elapsed >= settle)
            return outputTarget;
        // First-order approach that lands exactly on the target after the settling time, so that
        // the host's read-back loop sees a few values still outside its tolerance.
        return outputTarget + (outputFrom - outputTarget) * std::exp(-6.0 * elapsed / settle);
    }

    double Output(char kind) const
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        return outputKind == kind ? OutputNowLocked(Clock::now()) : 0.0;
    }

    void SetOutput(char kind, double target)
    {
        double reported = target;
        {
            std::lock_guard<std::mutex> lock(outputMutex);
            const auto now = Clock::now();
            outputFrom = (outputKind == kind) ? OutputNowLocked(now) : 0.0;
            outputKind = kind;
            outputTarget = target;
            outputSince = now;
        }
        if (kind == 'R')
            reported = target * 1000.0;
        std::function<void(char, double)> notify;
        {
            std::lock_guard<std::mutex> lock(rigMutex);
            notify = rig.generated;
        }
        if (notify && kind != 'T')
            notify(kind, reported);
    }

    double InputCurrent()
    {
        std::function<double()> source;
        {
            std::lock_guard<std::mutex> lock(rigMutex);
            source = rig.measuredCurrentMa;
        }
        return source ? source() : options.inputCurrentMa;
    }

    float MeasuredValue(uint8_t c)
    {
        switch (c) {
        case 40: return static_cast<float>(InputCurrent());
        case 41: return static_cast<float>(options.inputVoltageV * 1000.0);
        case 42:
        case 43: return static_cast<float>(options.inputVoltageV);
        case 44: return static_cast<float>(options.inputResistanceOhm);
        default: return static_cast<float>(options.inputResistanceOhm / 1000.0);
        }
    }

    float ReadBack(uint8_t c)
    {
        switch (c) {
        case 49: return static_cast<float>(Output('I'));
        case 50: return static_cast<float>(Output('U'));
        case 51: return static_cast<float>(Output('R'));
        default: return static_cast<float>(ThermistorReading()); // 56
        }
    }

    // The cold-junction temperature the instrument works with: its own terminals' under automatic
    // compensation, else the fixed temperature the host gave.
    double ColdJunction() const { return coldJunctionAuto ? options.terminalC : coldJunctionC; }

    // The measured thermocouple: its EMF against the terminals, in mV, and the temperature the
    // instrument makes of it with its cold-junction setting (exact only under automatic
    // compensation or with the fixed temperature equal to the terminals').
    double MeasuredEmfMv() const
    {
        return thermo::EmfMillivolts(thermocoupleType, options.thermocoupleC) -
               thermo::EmfMillivolts(thermocoupleType, options.terminalC);
    }
    double MeasuredThermocoupleC() const
    {
        return thermo::TemperatureFromEmf(thermocoupleType,
                                          MeasuredEmfMv() + thermo::EmfMillivolts(thermocoupleType, ColdJunction()));
    }

    // The measured resistance thermometer matches the configured type and nominal, so the instrument
    // reads its temperature, shown to 0.01 degC.
    double ThermistorReading() const { return std::round(options.thermistorC * 100.0) / 100.0; }

    // What a simulated thermocouple at `celsius` gives at the terminals, in mV.
    double SimulatedEmfMv(double celsius) const
    {
        return thermo::EmfMillivolts(thermocoupleType, celsius) -
               thermo::EmfMillivolts(thermocoupleType, ColdJunction());
    }

    void ApplyWrite(uint8_t c, float v)
    {
        switch (c) {
        case 46:
        case 62: SetOutput('I', v); break;
        case 47:
        case 63: SetOutput('U', v); break;
        case 48:
        case 64: SetOutput('R', v); break;
        case 58: // the instrument converts the temperature with its own characteristic
            SetOutput('R', thermo::ThermistorRatio(thermistorType, v) * thermo::NominalOhm(thermistorNominal) / 1000.0);
            break;
        case 59:
        case 66: // the adjust value is taken as the new temperature
            thermocoupleGenC = v;
            SetOutput('T', SimulatedEmfMv(v));
            break;
        default: break;
        }
    }

    void ApplyByte(uint8_t c, uint8_t b)
    {
        switch (c) {
        case 52: thermistorType = b; break;
        case 53: thermistorNominal = b; break;
        case 54: thermocoupleType = b; break;
        default: break; // 67 current source, 68 wire mode: nothing to model
        }
    }

    SimCalibratorFaults Faults()
    {
        std::lock_guard<std::mutex> lock(faultMutex);
        return faults;
    }

    // One host byte in, the reply bytes out; `sums` marks which of them are byte sums.
    void OnHostByte(uint8_t b, std::vector<uint8_t>& reply, std::vector<bool>& sums)
    {
        auto put = [&](uint8_t v, bool isSum = false) {
            reply.push_back(v);
            sums.push_back(isSum);
        };
        const Script script = ScriptOf(cmd);
        const int s = step++;
        switch (script) {
        case Script::None: break;
        case Script::SetupMeasure:
            if (s == 0) {
                put(cmd);
            } else if (s == 1) {
                put(b);
                PutFloat(MeasuredValue(cmd), out);
            } else if (s <= 5) {
                put(out[s - 2]);
            } else {
                put(Sum(out, 4), true);
                cmd = 0;
            }
            break;
        case Script::FloatWrite:
            if (s == 0) {
                put(cmd);
            } else if (s <= 4) {
                in[s - 1] = b;
                put(b);
            } else {
                put(Sum(in, 4), true);
                ApplyWrite(cmd, GetFloat(in));
                cmd = 0;
            }
            break;
        case Script::FloatRead:
            if (s == 0) {
                put(cmd);
                PutFloat(ReadBack(cmd), out);
            } else if (s <= 4) {
                put(out[s - 1]);
            } else {
                put(Sum(out, 4), true);
                cmd = 0;
            }
            break;
        case Script::ByteWrite:
            if (s == 0) {
                put(cmd);
            } else {
                put(b);
                ApplyByte(cmd, b);
                cmd = 0;
            }
            break;
        case Script::FloatAndMode:
            if (s == 0) {
                put(cmd);
            } else if (s <= 4) {
                in[s - 1] = b;
                put(b);
            } else if (s == 5) {
                put(Sum(in, 4), true);
            } else {
                put(b);
                coldJunctionAuto = (b == 2);
                coldJunctionC = GetFloat(in);
                cmd = 0;
            }
            break;
        case Script::Float2:
            if (s == 0) {
                PutFloat(static_cast<float>(Output('T')), out);
                PutFloat(static_cast<float>(ColdJunction()), out + 4);
            }
            if (s == 0 || s == 6)
                put(cmd);
            else if (s <= 4)
                put(out[s - 1]);
            else if (s == 5)
                put(Sum(out, 4), true);
            else if (s <= 10)
                put(out[s - 3]);
            else {
                put(Sum(out + 4, 4), true);
                cmd = 0;
            }
            break;
        case Script::Simple:
            put(cmd);
            if (s >= 1)
                cmd = 0;
            break;
        case Script::SelfClocked: {
            const float a = static_cast<float>(cmd == 77 ? MeasuredThermocoupleC() : MeasuredEmfMv());
            PutFloat(a, out);
            PutFloat(static_cast<float>(ColdJunction()), out + 4);
            put(cmd);
            for (int i = 0; i < 4; ++i)
                put(out[i]);
            put(Sum(out, 4), true);
            for (int i = 4; i < 8; ++i)
                put(out[i]);
            put(Sum(out + 4, 4), true);
            cmd = 0;
            break;
        }
        }
    }

    // False when the line is gone; the loop notices on its next read.
    bool WriteToHost(const uint8_t* bytes, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            ssize_t n = ::write(master, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        return true;
    }

    // What the adapter has handed to the host by now.
    void DeliverFromAdapter()
    {
        if (!adapter)
            return;
        const std::vector<uint8_t> due = adapter->TakeDelivered(NowNs());
        if (!due.empty())
            WriteToHost(due.data(), due.size());
    }

    void Send(const std::vector<uint8_t>& bytes, timespec rxTime)
    {
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (options.lineTiming)
                SleepUntil(AddNs(rxTime, kByteTimeNs * static_cast<long>(i + 2)));
            if (adapter) {
                adapter->Add(bytes[i], NowNs());
                DeliverFromAdapter();
            } else if (!WriteToHost(&bytes[i], 1)) {
                return;
            }
        }
    }

    void Process(uint8_t b, timespec rxTime)
    {
        const auto now = Clock::now();
        const auto gap = now - lastByte;
        lastByte = now;
        if (muted) {
            if (gap < kQuietGap)
                return;
            muted = false;
        }
        if (cmd != 0 && gap > kStaleScript)
            cmd = 0; // the host gave up on the last exchange long ago
        const SimCalibratorFaults f = Faults();
        if (options.switchedOff || options.faultSilence || f.silence)
            return;
        if (cmd == 0) {
            if (ScriptOf(b) == Script::None)
                return; // not a command of this instrument: no answer
            cmd = b;
            step = 0;
            repliesSent = 0;
            exchanges.fetch_add(1);
        }
        std::vector<uint8_t> reply;
        std::vector<bool> sums;
        const bool first = step == 0;
        OnHostByte(b, reply, sums);
        bool corrupted = false;
        if (first && !reply.empty() && (options.faultWrongEcho || f.wrongEcho)) {
            reply[0] = static_cast<uint8_t>(reply[0] + 1);
            corrupted = true;
        }
        if (options.faultWrongSum || f.wrongSum) {
            for (size_t i = 0; i < reply.size(); ++i) {
                if (sums[i]) {
                    reply[i] = static_cast<uint8_t>(reply[i] + 1);
                    reply.resize(i + 1); // the host stops at the first bad byte
                    corrupted = true;
                    break;
                }
            }
        }
        const int stopAfter = f.stopAfterBytes >= 0 ? f.stopAfterBytes : options.faultStopAfterBytes;
        bool cut = false;
        if (stopAfter >= 0 && repliesSent + static_cast<int>(reply.size()) > stopAfter) {
            reply.resize(static_cast<size_t>(std::max(0, stopAfter - repliesSent)));
            cut = true;
        }
        repliesSent += static_cast<int>(reply.size());
        Send(reply, rxTime);
        if (corrupted || cut)
            cmd = 0;
        if (cut)
            muted = true;
    }

    void Run()
    {
        // The default 50 us timer slack would add itself to every byte time of the line timing.
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        uint8_t buf[256];
        for (;;) {
            pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // Bytes held in the adapter wake the loop when they are due.
            timespec wait{};
            const timespec* timeout = nullptr;
            if (adapter) {
                const int64_t due = adapter->NextDeliveryNs();
                if (due >= 0) {
                    const int64_t left = std::max<int64_t>(0, due - NowNs());
                    wait.tv_sec = static_cast<time_t>(left / 1000000000);
                    wait.tv_nsec = static_cast<long>(left % 1000000000);
                    timeout = &wait;
                }
            }
            int rc = ::ppoll(p, 2, timeout, nullptr);
            if (rc < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            DeliverFromAdapter();
            if (rc == 0)
                continue;
            if (p[1].revents != 0)
                return;
            if ((p[0].revents & POLLIN) == 0) {
                if ((p[0].revents & (POLLERR | POLLNVAL)) != 0)
                    return;
                continue;
            }
            timespec rx{};
            ::clock_gettime(CLOCK_MONOTONIC, &rx);
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return;
            for (ssize_t i = 0; i < n; ++i) {
                // With line timing, each later byte of a burst arrived one byte time after the previous reply.
                Process(buf[i], rx);
                if (options.lineTiming)
                    ::clock_gettime(CLOCK_MONOTONIC, &rx);
            }
        }
    }

    void CloseAll()
    {
        for (int* fd : {&master, &slaveHold, &wake[0], &wake[1]}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
};

SimCalibrator::SimCalibrator(SimCalibratorOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    impl_->faults.silence = impl_->options.faultSilence;
    impl_->faults.wrongEcho = impl_->options.faultWrongEcho;
    impl_->faults.wrongSum = impl_->options.faultWrongSum;
    impl_->faults.stopAfterBytes = impl_->options.faultStopAfterBytes;
    impl_->options.faultSilence = false;
    impl_->options.faultWrongEcho = false;
    impl_->options.faultWrongSum = false;
    impl_->options.faultStopAfterBytes = -1;
}

SimCalibrator::~SimCalibrator()
{
    Stop();
}

void SimCalibrator::SetRig(SimCalibratorRig rig)
{
    std::lock_guard<std::mutex> lock(impl_->rigMutex);
    impl_->rig = std::move(rig);
}

void SimCalibrator::SetFaults(const SimCalibratorFaults& faults)
{
    std::lock_guard<std::mutex> lock(impl_->faultMutex);
    impl_->faults = faults;
}

long SimCalibrator::ExchangeCount() const
{
    return impl_->exchanges.load();
}

bool SimCalibrator::Start(std::string* error)
{
    Impl& d = *impl_;
    auto fail = [&](const std::string& what) {
        if (error != nullptr)
            *error = what + ": " + std::strerror(errno);
        d.CloseAll();
        return false;
    };
    if (d.thread.joinable())
        return true;
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.master < 0)
        return fail("posix_openpt");
    if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0)
        return fail("grantpt/unlockpt");
    char name[128];
    if (::ptsname_r(d.master, name, sizeof name) != 0)
        return fail("ptsname");
    d.device = name;
    d.slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d.slaveHold < 0)
        return fail("open " + d.device);
    // Raw from the start: no line editing, no echo, no CR/LF translation of the binary protocol.
    termios tio{};
    if (::tcgetattr(d.slaveHold, &tio) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(d.slaveHold, TCSANOW, &tio) != 0)
        return fail("tcsetattr");
    if (::fcntl(d.master, F_SETFL, ::fcntl(d.master, F_GETFL) | O_NONBLOCK) != 0)
        return fail("fcntl");
    if (::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail("pipe");

    const std::string folder = MapFolder(d.options.serialcommDir);
    if (!MakeFolders(folder))
        return fail("serial device map " + folder);
    d.mapEntry = folder + "/COM" + std::to_string(d.options.portNumber);
    struct stat st {};
    if (::lstat(d.mapEntry.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            return fail(d.mapEntry);
        }
        ::unlink(d.mapEntry.c_str()); // a stale link of an earlier run
    }
    if (::symlink(d.device.c_str(), d.mapEntry.c_str()) != 0) {
        const std::string entry = d.mapEntry;
        d.mapEntry.clear();
        return fail("symlink " + entry);
    }
    if (d.options.adapterLatencyMs > 0)
        d.adapter =
            std::make_unique<UsbAdapterModel>(d.options.adapterLowLatency ? 1 : d.options.adapterLatencyMs, NowNs());
    d.lastByte = Clock::now();
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void SimCalibrator::Stop()
{
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        const char stop = 'x';
        ssize_t ignored = ::write(d.wake[1], &stop, 1);
        (void)ignored;
        d.thread.join();
    }
    if (!d.mapEntry.empty()) {
        // Remove the entry only while it is still ours.
        char target[256];
        ssize_t n = ::readlink(d.mapEntry.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (d.device == target)
                ::unlink(d.mapEntry.c_str());
        }
        d.mapEntry.clear();
    }
    d.CloseAll();
}

std::string SimCalibrator::DevicePath() const
{
    return impl_->device;
}
std::string SimCalibrator::MapEntry() const
{
    return impl_->mapEntry;
}

double SimCalibrator::GeneratedValue(char kind) const
{
    if (kind == 'R')
        return impl_->Output('R') * 1000.0;
    return impl_->Output(kind);
}

} // namespace sim
