// The operating-system-free part of the serial port: the name filter of the port lists.
#include "largen7clx/serial_port.h"

#include <algorithm>
#include <cctype>

namespace largen7clx {

CSerialPort::~CSerialPort()
{
    CSerialPort::Close();
}

void CSerialPort::OnIoCompletion(uint32_t, uint32_t, void*)
{
}

void CSerialPort::TakePortNames(const std::vector<std::string>& names, uint8_t* buffer, size_t length, size_t& count)
{
    for (const std::string& name : names) {
        if (count >= length)
            return; // the caller's buffer is full; further ports are dropped
        if (name.size() <= 3 || std::toupper(static_cast<unsigned char>(name[0])) != 'C' ||
            std::toupper(static_cast<unsigned char>(name[1])) != 'O' ||
            std::toupper(static_cast<unsigned char>(name[2])) != 'M' ||
            !std::isdigit(static_cast<unsigned char>(name[3])))
            continue;
        // Only the low 8 bits are stored, so wrapping the accumulator on absurdly long digit runs is harmless.
        uint32_t number = 0;
        for (size_t i = 3; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
            number = number * 10u + static_cast<uint32_t>(name[i] - '0');
        buffer[count++] = static_cast<uint8_t>(number & 0xFFu);
    }
}

bool CSerialPort::EnumPortsRegistry(uint8_t* buffer, size_t length, size_t& count)
{
    if (buffer == nullptr || length == 0)
        return false;
    std::fill(buffer, buffer + length, uint8_t{0});
    count = 0;
    std::vector<std::string> names;
    if (!ListDeviceMap(names))
        return false;
    TakePortNames(names, buffer, length, count);
    return true;
}

bool CSerialPort::EnumPortsSpooler(uint8_t* buffer, size_t length, size_t& count)
{
    if (buffer == nullptr || length == 0)
        return false;
    std::fill(buffer, buffer + length, uint8_t{0});
    count = 0;
    std::vector<std::string> names;
    if (!ListSystemPorts(names))
        return false;
    TakePortNames(names, buffer, length, count);
    return true;
}

} // namespace largen7clx
