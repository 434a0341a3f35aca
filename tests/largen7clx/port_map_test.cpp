// The program's port list and the calibrator library's list of the serial
// device map must name the same ports in the same order: the operator picks
// a name from one, the library opens the number from the other.

#include "largen7clx/largen7clx.h"
#include "largen7clx/port_map.h"
#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<int> LibraryList()
{
    CLXHandle h = CreateLargen7CLX();
    unsigned char ports[256] = {};
    int count = -1;
    const int r = CLXEnumComPorts2(h, ports, sizeof ports, &count);
    ReleaseLargen7CLX(h);
    EXPECT_EQ(r, 1);
    return std::vector<int>(ports, ports + (count > 0 ? count : 0));
}

std::vector<int> ProgramList(const QString& folder)
{
    std::vector<int> out;
    for (const auto& e : platform::SerialPorts::Enumerate(folder))
        out.push_back(e.number);
    return out;
}

TEST(PortMap, ProgramAndLibraryListTheSameEntries)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    // A character device every machine has stands in for a tty.
    for (const char* name : {"COM12", "COM3", "COM01", "com4", "COMx", "COM", "COM12A", "COM200"})
        QFile::link(QStringLiteral("/dev/null"), d + u'/' + QString::fromLatin1(name));
    QFile plain(d + QStringLiteral("/COM7"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QFile::link(d + QStringLiteral("/missing"), d + QStringLiteral("/COM8"));

    qputenv("SERIALCOMM_DIR", d.toLocal8Bit());
    const std::vector<int> program = ProgramList(d);
    EXPECT_EQ(program, (std::vector<int>{3, 12, 200}));
    EXPECT_EQ(LibraryList(), program);
    QStringList names = platform::SerialPorts::Names(platform::SerialPorts::Enumerate(d));
    EXPECT_EQ(names, (QStringList{QStringLiteral("COM3"), QStringLiteral("COM12"), QStringLiteral("COM200")}));

    // An empty map folder lists no ports on either side.
    QTemporaryDir empty;
    qputenv("SERIALCOMM_DIR", empty.path().toLocal8Bit());
    EXPECT_TRUE(ProgramList(empty.path()).empty());
    EXPECT_TRUE(LibraryList().empty());
}

// Without a device map both sides number the system's tty devices. Port n must be one device: the
// entry the operator picks from the program's list is the device the library opens for n.
TEST(PortMap, WithoutAMapEachNumberIsTheDeviceTheLibraryOpens)
{
    QTemporaryDir dev;
    ASSERT_TRUE(dev.isValid());
    for (const char* name :
         {"ttyS0", "ttyS31", "ttyS32", "ttyUSB0", "ttyUSB31", "ttyUSB32", "ttyACM0", "ttyACM40", "ttyS01", "ttyUSBx"})
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dev.filePath(QString::fromLatin1(name))));
    QFile plain(dev.filePath(QStringLiteral("ttyS5"))); // a plain file is not a port
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const auto ports = platform::SerialPorts::Enumerate(dev.filePath(QStringLiteral("no-map")), dev.path());
    // ttyS32 and ttyUSB32 have no number of their own: COM33 is ttyUSB0 and COM65 ttyACM0.
    const std::vector<std::pair<int, const char*>> expected = {{1, "ttyS0"},     {32, "ttyS31"},  {33, "ttyUSB0"},
                                                               {64, "ttyUSB31"}, {65, "ttyACM0"}, {105, "ttyACM40"}};
    ASSERT_EQ(ports.size(), qsizetype(expected.size())) << platform::SerialPorts::Names(ports).join(u' ').toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ports[i].number, expected[i].first);
        EXPECT_EQ(ports[i].name, QStringLiteral("COM%1").arg(expected[i].first));
        EXPECT_EQ(ports[i].device, dev.filePath(QString::fromLatin1(expected[i].second)));
        // The device the library opens for that number.
        EXPECT_EQ(largen7clx::portmap::DeviceOf(ports[i].number,
                                                QFile::encodeName(dev.filePath("no-map")).toStdString(),
                                                QFile::encodeName(dev.path()).toStdString()),
                  QFile::encodeName(ports[i].device).toStdString());
    }
}

} // namespace
