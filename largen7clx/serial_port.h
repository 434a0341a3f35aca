#pragma once
// One serial port for synchronous byte input and output, and the two port lists.
//
// Which port numbers exist and which device each opens is the rule of port_map.h, which
// Trimbench's port list follows too.
//
// Everything that touches the operating system lives in serial_port_posix.cpp; the protocol above
// only uses the operations of this class, which are virtual so that a scripted port can stand in.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "largen7clx/serial_low_latency.h"

namespace largen7clx {

// Values as the callers pass them.
enum SerialParity : int { ParityEven = 0, ParityMark = 1, ParityNone = 2, ParityOdd = 3, ParitySpace = 4 };
enum SerialStopBits : int { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };
enum SerialFlowControl : int {
    FlowNone = 0,
    FlowCtsRts = 1,
    FlowCtsDtr = 2,
    FlowDsrRts = 3,
    FlowDsrDtr = 4,
    FlowXonXoff = 5
};

// The five time-outs of a port, all in ms, with the classic meanings: a read returns when
// the interval between two bytes exceeds ReadIntervalTimeout, or when
// ReadTotalTimeoutMultiplier * count + ReadTotalTimeoutConstant has passed; the combination
// interval = multiplier = kMaxTimeout with 0 < constant < kMaxTimeout returns as soon as one byte
// is there, and 0 bytes after the constant.
struct SerialTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};
inline constexpr uint32_t kMaxTimeout = 0xFFFFFFFFu;

// Carries the error number (errno) of the call that failed; no text of its own.
class TSerialException : public std::exception {
public:
    explicit TSerialException(uint32_t errorCode) : errorCode_(errorCode) {}
    uint32_t ErrorCode() const { return errorCode_; }
    const char* what() const noexcept override { return "TSerialException"; }

private:
    uint32_t errorCode_;
};

class CSerialPort {
public:
    CSerialPort() = default;
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Nothing issues asynchronous requests; kept so that the port's operations stay complete.
    virtual void OnIoCompletion(uint32_t errorCode, uint32_t byteCount, void* requestRecord);

    // Closes first, then opens the device of port `portNumber` in the serial device map with
    // exclusive access and applies the settings. A failure after the device is open leaves it open.
    virtual void Open(int portNumber, uint32_t baudRate, int parity, int dataBits, int stopBits, int flowControl,
                      bool overlapped);
    virtual void Close();
    virtual bool IsOpen() const;
    // Returns the number of bytes written; a short count is returned, not thrown.
    virtual size_t Write(const uint8_t* bytes, size_t count);
    // Returns the number of bytes read under the present time-outs; 0 when they passed with nothing.
    virtual size_t Read(uint8_t* buffer, size_t count);
    virtual void SetTimeouts(const SerialTimeouts& timeouts);
    // A device without modem-control lines (a pseudo-terminal) takes these as done.
    virtual void SetRTS();
    virtual void ClearDTR();
    virtual void PurgeTx();
    virtual void PurgeRx();

    // The port lists: the low 8 bits of each port number go into buffer[count++], up to `length`.
    // Null buffer or length 0: false and nothing written; otherwise the buffer is zeroed first.
    // Registry form: the serial device map (false only when no list can be read at all).
    static bool EnumPortsRegistry(uint8_t* buffer, size_t length, size_t& count);
    // Spooler form: every serial device of the system under the automatic numbering above,
    // whether or not a device map exists (false when /dev cannot be read).
    static bool EnumPortsSpooler(uint8_t* buffer, size_t length, size_t& count);

    // The filter both lists apply to each name, in the order given.
    static void TakePortNames(const std::vector<std::string>& names, uint8_t* buffer, size_t length, size_t& count);

    // The device that port n opens: <map>/COMn, or the automatic numbering's device.
    static std::string DeviceName(int portNumber);
    // The names of the serial device map (COMn, by n), or of the automatic numbering without a map.
    static bool ListDeviceMap(std::vector<std::string>& names);
    static bool ListSystemPorts(std::vector<std::string>& names);

    // What the open port did to the driver's low-latency flag (NotSupported while closed).
    lowlatency::Outcome LowLatency() const { return lowLatency_; }

protected:
    int fd_ = -1;
    bool overlapped_ = false;
    lowlatency::Outcome lowLatency_ = lowlatency::Outcome::NotSupported;
    SerialTimeouts timeouts_{};
};

} // namespace largen7clx
