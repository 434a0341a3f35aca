// The operating-system part of the serial port: termios, and the serial device map of port_map.h.
// A Win32 variant would replace this file alone.
//
// How the settings of Open map to termios:
//   parity   Even: PARENB; Odd: PARENB|PARODD; None: neither; Mark: PARENB|CMSPAR|PARODD;
//            Space: PARENB|CMSPAR. Another value leaves the parity bits as the driver reported them.
//   stop     One: no CSTOPB; Two: CSTOPB; OneAndHalf has no Linux equivalent and takes CSTOPB
//            (Windows accepts 1.5 only with 5 data bits, where it is the longer of the two).
//            Another value leaves CSTOPB as reported.
//   flow     None: no CRTSCTS, no IXON/IXOFF. CtsRts, CtsDtr, DsrRts: CRTSCTS, the one hardware
//            handshake Linux has (it gates output on CTS and drives RTS for input); DSR gating and
//            the DTR handshake do not exist, so DsrDtr gets no hardware flow control at all.
//            XonXoff: IXON|IXOFF with VSTART 17 and VSTOP 19; the XonLim/XoffLim thresholds of the
//            driver have no termios counterpart. Another value changes nothing.
//   data bits 5..8 as CS5..CS8; baud rates the standard termios speeds; anything else is EINVAL.
//   Always raw (no line editing, no echo, no character translation), CLOCAL|CREAD, VMIN 0 VTIME 0:
//   the time-outs are kept by Read itself against the monotonic clock.
// "No sharing" is an exclusive flock on the device plus TIOCEXCL while it is open.
// Every open asks the driver for low latency (serial_low_latency.h says why); a device that has no
// such flag or refuses it is used as it is.
#include "largen7clx/serial_port.h"

#include "largen7clx/port_map.h"
#include "largen7clx/serial_low_latency.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace largen7clx {

namespace {

using Clock = std::chrono::steady_clock;

// A write that cannot go on for this long returns short rather than blocking its caller forever.
constexpr int64_t kWriteStallMs = 5000;

[[noreturn]] void ThrowErrno(int error)
{
    throw TSerialException(static_cast<uint32_t>(error));
}

bool SpeedOf(uint32_t baud, speed_t& speed)
{
    static const struct {
        uint32_t baud;
        speed_t speed;
    } kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& s : kSpeeds) {
        if (s.baud == baud) {
            speed = s.speed;
            return true;
        }
    }
    return false;
}

int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// The driver's serial flags through TIOCGSERIAL/TIOCSSERIAL; the rest of the structure goes back
// as it was read.
struct SerialFlags {
    int fd;
    serial_struct info{};

    bool Read(unsigned& flags)
    {
        if (::ioctl(fd, TIOCGSERIAL, &info) != 0)
            return false;
        flags = static_cast<unsigned>(info.flags);
        return true;
    }
    bool Write(unsigned flags)
    {
        info.flags = static_cast<int>(flags);
        return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
    }
};

lowlatency::Outcome RequestLowLatency(int fd)
{
    SerialFlags port{fd};
    return lowlatency::Request([&](unsigned& flags) { return port.Read(flags); },
                               [&](unsigned flags) { return port.Write(flags); }, ASYNC_LOW_LATENCY);
}

void ReleaseLowLatency(int fd, lowlatency::Outcome outcome)
{
    SerialFlags port{fd};
    lowlatency::Release(
        outcome, [&](unsigned& flags) { return port.Read(flags); }, [&](unsigned flags) { return port.Write(flags); },
        ASYNC_LOW_LATENCY);
}

std::vector<std::string> NamesOf(const std::vector<portmap::Port>& ports)
{
    std::vector<std::string> names;
    for (const portmap::Port& port : ports)
        names.push_back("COM" + std::to_string(port.number));
    return names;
}

// The device opened for this process alone: anything that is not a terminal,
// or that someone else holds, is refused like a failed open.
int OpenExclusive(const std::string& device)
{
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ThrowErrno(errno);
    int error = 0;
    if (!::isatty(fd))
        error = ENOTTY;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        error = (errno == EWOULDBLOCK) ? EBUSY : errno;
    else if (::ioctl(fd, TIOCEXCL) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        ThrowErrno(error);
    }
    return fd;
}

tcflag_t CharacterSize(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: ThrowErrno(EINVAL);
    }
}

// Parity and stop bits; a value outside their lists leaves the setting as it was.
void SetParityAndStopBits(tcflag_t& cflag, int parity, int stopBits)
{
    switch (parity) {
    case ParityEven: cflag = (cflag & ~(PARODD | CMSPAR)) | PARENB; break;
    case ParityOdd: cflag = (cflag & ~CMSPAR) | PARENB | PARODD; break;
    case ParityNone: cflag &= ~(PARENB | PARODD | CMSPAR); break;
    case ParityMark: cflag |= PARENB | CMSPAR | PARODD; break;
    case ParitySpace: cflag = (cflag & ~PARODD) | PARENB | CMSPAR; break;
    default: break;
    }
    switch (stopBits) {
    case StopOne: cflag &= ~CSTOPB; break;
    case StopOneAndHalf:
    case StopTwo: cflag |= CSTOPB; break;
    default: break;
    }
}

// RTS/CTS in hardware, XON/XOFF in the driver; the DSR and DTR lines have no
// termios setting. A value outside the list leaves the setting as it was.
void SetFlowControl(termios& tio, int flowControl)
{
    switch (flowControl) {
    case FlowNone:
    case FlowDsrDtr:
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        break;
    case FlowCtsRts:
    case FlowCtsDtr:
    case FlowDsrRts:
        tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        break;
    case FlowXonXoff:
        tio.c_cflag &= ~CRTSCTS;
        tio.c_iflag = (tio.c_iflag & ~IXANY) | IXON | IXOFF;
        tio.c_cc[VSTART] = 17;
        tio.c_cc[VSTOP] = 19;
        break;
    default: break;
    }
}

} // namespace

bool CSerialPort::ListSystemPorts(std::vector<std::string>& names)
{
    std::vector<portmap::Port> ports;
    const bool ok = portmap::ListNumbered(portmap::kDevFolder, ports);
    names = NamesOf(ports);
    return ok;
}

bool CSerialPort::ListDeviceMap(std::vector<std::string>& names)
{
    std::vector<portmap::Port> ports;
    const bool ok = portmap::List(portmap::MapFolder(), portmap::kDevFolder, ports);
    names = NamesOf(ports);
    return ok;
}

std::string CSerialPort::DeviceName(int portNumber)
{
    return portmap::DeviceOf(portNumber, portmap::MapFolder(), portmap::kDevFolder);
}

void CSerialPort::Open(int portNumber, uint32_t baudRate, int parity, int dataBits, int stopBits, int flowControl,
                       bool overlapped)
{
    Close();
    fd_ = OpenExclusive(DeviceName(portNumber));
    overlapped_ = overlapped;
    lowLatency_ = RequestLowLatency(fd_);

    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0)
        ThrowErrno(errno);
    speed_t speed = B9600;
    if (!SpeedOf(baudRate, speed))
        ThrowErrno(EINVAL);
    const tcflag_t size = CharacterSize(dataBits);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | size;
    SetParityAndStopBits(tio.c_cflag, parity, stopBits);
    SetFlowControl(tio, flowControl);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        ThrowErrno(errno);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        ThrowErrno(errno);
}

void CSerialPort::Close()
{
    if (fd_ < 0)
        return;
    // The exclusive flag belongs to the tty, not to our descriptor: drop it so that the next
    // open (ours or anyone's) is not refused while another holder (the simulator) keeps the tty.
    ::ioctl(fd_, TIOCNXCL);
    ReleaseLowLatency(fd_, lowLatency_);
    lowLatency_ = lowlatency::Outcome::NotSupported;
    ::close(fd_);
    fd_ = -1;
    overlapped_ = false;
}

bool CSerialPort::IsOpen() const
{
    return fd_ >= 0;
}

size_t CSerialPort::Write(const uint8_t* bytes, size_t count)
{
    if (fd_ < 0)
        ThrowErrno(EBADF);
    uint64_t limitMs = uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * count + timeouts_.WriteTotalTimeoutConstant;
    if (limitMs == 0 || limitMs > static_cast<uint64_t>(kWriteStallMs))
        limitMs = kWriteStallMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    size_t written = 0;
    while (written < count) {
        ssize_t n = ::write(fd_, bytes + written, count - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            ThrowErrno(errno);
        int wait = RemainingMs(deadline);
        if (wait == 0)
            break;
        pollfd p{fd_, POLLOUT, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno != EINTR)
            ThrowErrno(errno);
        if (rc > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0)
            ThrowErrno(EIO);
    }
    return written;
}

size_t CSerialPort::Read(uint8_t* buffer, size_t count)
{
    if (fd_ < 0)
        ThrowErrno(EBADF);
    if (count == 0)
        return 0;
    const SerialTimeouts& t = timeouts_;
    const bool firstByteReturns = t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == kMaxTimeout &&
                                  t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMaxTimeout;
    const bool immediate =
        t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
    bool hasTotal = false;
    uint64_t totalMs = 0;
    if (firstByteReturns) {
        hasTotal = true;
        totalMs = t.ReadTotalTimeoutConstant;
    } else if (!immediate && (t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0)) {
        hasTotal = true;
        totalMs = uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    }
    const bool hasInterval = !firstByteReturns && !immediate && t.ReadIntervalTimeout != 0;
    const auto start = Clock::now();
    const auto totalDeadline = start + std::chrono::milliseconds(hasTotal ? totalMs : 0);
    auto lastByte = start;

    size_t got = 0;
    bool lineGone = false; // the last poll saw a hang-up or an error
    for (;;) {
        // With VMIN 0 a terminal read gives 0 when nothing is there; EAGAIN is taken alike.
        ssize_t n = ::read(fd_, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            if (got == count || firstByteReturns)
                return got;
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            ThrowErrno(errno);
        if (lineGone)
            ThrowErrno(EIO); // the other end of the line is gone
        if (immediate)
            return got;
        int wait = -1;
        if (hasTotal)
            wait = RemainingMs(totalDeadline);
        if (hasInterval && got > 0) {
            int gap = RemainingMs(lastByte + std::chrono::milliseconds(t.ReadIntervalTimeout));
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        if (wait == 0)
            return got;
        pollfd p{fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, wait);
        if (rc < 0 && errno != EINTR)
            ThrowErrno(errno);
        if (rc > 0 && (p.revents & (POLLERR | POLLNVAL | POLLHUP)) != 0)
            lineGone = true;
    }
}

void CSerialPort::SetTimeouts(const SerialTimeouts& timeouts)
{
    if (fd_ < 0)
        ThrowErrno(EBADF);
    timeouts_ = timeouts;
}

namespace {
void ModemLine(int fd, unsigned long request, int line)
{
    if (fd < 0)
        ThrowErrno(EBADF);
    if (::ioctl(fd, request, &line) != 0) {
        // No modem-control lines on this device (a pseudo-terminal): nothing to drive.
        if (errno == ENOTTY || errno == EINVAL)
            return;
        ThrowErrno(errno);
    }
}
} // namespace

void CSerialPort::SetRTS()
{
    ModemLine(fd_, TIOCMBIS, TIOCM_RTS);
}
void CSerialPort::ClearDTR()
{
    ModemLine(fd_, TIOCMBIC, TIOCM_DTR);
}

void CSerialPort::PurgeTx()
{
    if (fd_ < 0)
        ThrowErrno(EBADF);
    if (::tcflush(fd_, TCOFLUSH) != 0)
        ThrowErrno(errno);
}

void CSerialPort::PurgeRx()
{
    if (fd_ < 0)
        ThrowErrno(EBADF);
    if (::tcflush(fd_, TCIFLUSH) != 0)
        ThrowErrno(errno);
}

} // namespace largen7clx
