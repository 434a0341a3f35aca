#include "largen7clx/port_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace largen7clx::portmap {

namespace {

// Decimal digits without a leading zero, at most nine of them so that the value fits an int.
int ParseDigits(std::string_view digits)
{
    // Nine digits reach at most 999999999, so neither this value nor the 65 + k of NumberOfDevice
    // overflows an int. "0" passes; "01" and an empty suffix do not.
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0'))
        return -1;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// k of <prefix><k>, or -1.
int SuffixOf(std::string_view name, std::string_view prefix)
{
    return name.starts_with(prefix) ? ParseDigits(name.substr(prefix.size())) : -1;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsCharDevice(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// lstat looks at the entry itself, whereas the stat in IsCharDevice follows the link to its
// target; List needs both answers.
bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// ttyUSB and ttyACM take turns in blocks of 32 numbers from COM33 on, so that
// neither kind ever reaches into the other's numbers however many adapters
// there are (within the limit).
int NumberOfAdapter(int k, int kind) // kind 0: ttyUSB, 1: ttyACM
{
    if (k < 0 || k >= kAdapterLimit)
        return -1;
    return kFirstAdapter + (2 * (k / kBlock) + kind) * kBlock + k % kBlock;
}

// The number the automatic numbering gives a device name; -1 when it gives none.
int NumberOfDevice(std::string_view name)
{
    if (const int k = SuffixOf(name, "ttyS"); k >= 0)
        return k < kBlock ? k + 1 : -1;
    if (const int k = SuffixOf(name, "ttyUSB"); k >= 0)
        return NumberOfAdapter(k, 0);
    if (const int k = SuffixOf(name, "ttyACM"); k >= 0)
        return NumberOfAdapter(k, 1);
    return -1;
}

void SortByNumber(std::vector<Port>& ports)
{
    std::sort(ports.begin(), ports.end(), [](const Port& a, const Port& b) { return a.number < b.number; });
    // std::unique drops only neighbours, so the sort must come first.
    ports.erase(
        std::unique(ports.begin(), ports.end(), [](const Port& a, const Port& b) { return a.number == b.number; }),
        ports.end());
}

} // namespace

std::string MapFolder()
{
    const char* dir = std::getenv("SERIALCOMM_DIR");
    return (dir != nullptr && *dir != '\0') ? std::string(dir) : std::string("/dev/serialcomm");
}

int NumberOf(std::string_view name)
{
    return SuffixOf(name, "COM");
}

bool ListNumbered(const std::string& devFolder, std::vector<Port>& ports)
{
    ports.clear();
    DIR* dir = ::opendir(devFolder.c_str());
    if (dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const int number = NumberOfDevice(entry->d_name);
        const std::string path = devFolder + "/" + entry->d_name;
        if (number > 0 && IsCharDevice(path))
            ports.push_back({number, path});
    }
    ::closedir(dir);
    SortByNumber(ports);
    return true;
}

bool List(const std::string& mapFolder, const std::string& devFolder, std::vector<Port>& ports)
{
    ports.clear();
    DIR* dir = ::opendir(mapFolder.c_str());
    if (dir == nullptr) {
        // errno has to be read before another call can change it. DeviceOf draws the same line
        // through IsDirectory, so an unreadable map never switches to the numbering in either.
        if (errno == ENOENT || errno == ENOTDIR)
            return ListNumbered(devFolder, ports);
        return false; // there is a map, but it cannot be read
    }
    while (const dirent* entry = ::readdir(dir)) {
        const int number = NumberOf(entry->d_name);
        if (number < 0)
            continue;
        const std::string path = mapFolder + "/" + entry->d_name;
        if (IsLink(path) && IsCharDevice(path)) // a plain file or a link whose device is gone is not a port
            ports.push_back({number, path});
    }
    ::closedir(dir);
    SortByNumber(ports);
    return true;
}

std::string DeviceOf(int number, const std::string& mapFolder, const std::string& devFolder)
{
    if (!IsDirectory(mapFolder)) {
        if (number >= 1 && number <= kBlock)
            return devFolder + "/ttyS" + std::to_string(number - 1);
        const int j = number - kFirstAdapter;
        if (j >= 0 && j < 2 * kAdapterLimit) {
            const int k = (j / (2 * kBlock)) * kBlock + j % kBlock;
            return devFolder + ((j / kBlock) % 2 == 0 ? "/ttyUSB" : "/ttyACM") + std::to_string(k);
        }
    }
    return mapFolder + "/COM" + std::to_string(number);
}

} // namespace largen7clx::portmap
