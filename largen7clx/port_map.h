#pragma once
// The serial device map: which COM port numbers exist and which device each one opens. The
// calibrator library opens ports by this rule and Trimbench lists them by it, so that the name an
// operator picks is the device the library opens. Plain C++ and POSIX, nothing of Qt or the program.
//
//   - The map is the folder $SERIALCOMM_DIR, or /dev/serialcomm when that variable is unset or empty.
//     Its entries are named COMn, exactly the upper-case letters "COM" and decimal digits without a
//     leading zero (port n opens the entry COMn, so COM01 could never be opened), and are symbolic
//     links that resolve to a character (tty) device; anything else is ignored. Port n opens <map>/COMn.
//   - With no such folder, the devices are numbered: /dev/ttyS<k> is COM(k+1) for k 0..31 (the
//     built-in ports); USB adapters take turns in blocks of 32 numbers from COM33 on: /dev/ttyUSB<k>
//     is COM(33+k) and /dev/ttyACM<k> COM(65+k) for k 0..31, then ttyUSB32..63 are COM97..128,
//     ttyACM32..63 COM129..160, ttyUSB64..95 COM161..192 and ttyACM64..95 COM193..224; in one formula
//     COM(33 + 64*(k/32) + 32*a + k%32) with a = 0 for ttyUSB and 1 for ttyACM, for k below 96. Each
//     number names one device whatever is plugged in, and every number fits the byte the port lists of
//     the C interface carry; only character devices count. Port n opens the device this numbering
//     gives it. scripts/udev/99-serialcomm.rules fills the map by the same numbering.
//   - Both lists are sorted by n.
// The folders are parameters so that tests can lay out their own.

#include <string>
#include <string_view>
#include <vector>

namespace largen7clx::portmap {

struct Port {
    int number = 0;     // n of COMn
    std::string device; // what port n opens
};

constexpr char kDevFolder[] = "/dev";
constexpr int kBlock = 32;        // ttyS0..31; the size of each block of adapter numbers
constexpr int kFirstAdapter = 33; // COM33: ttyUSB0
constexpr int kAdapterLimit = 96; // ttyUSB<k>, ttyACM<k> are numbered for k below this

std::string MapFolder();

// n of a map entry name "COMn" as described above; -1 for any other name.
int NumberOf(std::string_view name);

// The ports of the map, or of the numbering when there is no map folder. False when the folder that
// applies cannot be read at all.
bool List(const std::string& mapFolder, const std::string& devFolder, std::vector<Port>& ports);
// The ports of the numbering alone, whether or not there is a map.
bool ListNumbered(const std::string& devFolder, std::vector<Port>& ports);

// The device port n opens.
std::string DeviceOf(int number, const std::string& mapFolder, const std::string& devFolder);

} // namespace largen7clx::portmap
