#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

using platform::SerialPorts;

namespace {

// A real pseudo-terminal, so that the map's links point at a tty device.
class Pty {
public:
    Pty()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            path_ = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    const QString& Path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(SerialPorts, MapListsOnlyComLinksToTtyDevicesByNumber)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().isEmpty());
    QTemporaryDir map;
    for (const char* name : {"COM12", "COM3", "COM1", "COM250"})
        ASSERT_TRUE(QFile::link(pty.Path(), map.filePath(QString::fromLatin1(name))));
    // Not ports: wrong names, a link to a plain file, a dangling link, a plain file.
    for (const char* name : {"COM", "COM1a", "com4", "COM-5", "XCOM6", "COM 7"})
        ASSERT_TRUE(QFile::link(pty.Path(), map.filePath(QString::fromLatin1(name))));
    Touch(map.filePath("plain"));
    ASSERT_TRUE(QFile::link(map.filePath("plain"), map.filePath("COM8")));
    ASSERT_TRUE(QFile::link(map.filePath("nowhere"), map.filePath("COM9")));
    Touch(map.filePath("COM10"));

    const auto ports = SerialPorts::Enumerate(map.path(), map.filePath("nodev"));
    EXPECT_EQ(SerialPorts::Names(ports), QStringList({"COM1", "COM3", "COM12", "COM250"}));
    ASSERT_EQ(ports.size(), 4);
    EXPECT_EQ(ports[2].number, 12);
    EXPECT_EQ(ports[2].device, map.filePath("COM12"));
}

TEST(SerialPorts, EmptyMapMeansNoPortsAndNoFallback)
{
    QTemporaryDir map;
    QTemporaryDir dev;
    ASSERT_TRUE(QFile::link("/dev/null", dev.filePath("ttyS0")));
    EXPECT_TRUE(SerialPorts::Enumerate(map.path(), dev.path()).isEmpty());
}

TEST(SerialPorts, WithoutMapTheDeviceNamesAreNumbered)
{
    QTemporaryDir dev;
    // Only character devices are ports; /dev/null stands in for a tty.
    for (const char* name : {"ttyUSB1", "ttyS0", "ttyACM0", "ttyS10", "ttyUSB0", "ttySAC0", "ttyS", "tty0", "ttyACMx"})
        ASSERT_TRUE(QFile::link("/dev/null", dev.filePath(QString::fromLatin1(name))));
    const auto ports = SerialPorts::Enumerate(dev.filePath("serialcomm"), dev.path());
    EXPECT_EQ(SerialPorts::Names(ports), QStringList({"COM1", "COM11", "COM33", "COM34", "COM65"}));
    ASSERT_EQ(ports.size(), 5);
    EXPECT_EQ(ports[3].device, dev.filePath("ttyUSB1"));
}

TEST(SerialPorts, MapFolderComesFromTheEnvironment)
{
    qputenv("SERIALCOMM_DIR", "/tmp/some-map");
    EXPECT_EQ(SerialPorts::MapFolder(), "/tmp/some-map");
    qputenv("SERIALCOMM_DIR", "");
    EXPECT_EQ(SerialPorts::MapFolder(), "/dev/serialcomm");
    qunsetenv("SERIALCOMM_DIR");
    EXPECT_EQ(SerialPorts::MapFolder(), "/dev/serialcomm");
}

TEST(SerialPorts, NumberOfAPortName)
{
    const std::pair<const char*, int> cases[] = {{"COM3", 3}, {"COM12", 12}, {"COM", -1}, {"COMx", -1}, {"LPT1", -1}};
    for (auto [name, n] : cases)
        EXPECT_EQ(SerialPorts::NumberOf(QString::fromLatin1(name)), n) << name;
}

} // namespace
