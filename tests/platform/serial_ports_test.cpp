/*
 * Checks how serial ports are found, numbered and diagnosed, without serial hardware. Temporary
 * folders play the map folder, whose COM links name the ports, and the device folder that is used
 * when there is no map. Links lead to a pseudo-terminal, to /dev/null, to plain files or to
 * nothing, and the tests compare the port list or the failure text that SerialPorts gives for
 * them. The folders are passed in as arguments, so apart from the MapFolder test nothing here
 * depends on the environment.
 */
#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

using platform::SerialPorts;

namespace {

// A real pseudo-terminal, so that the map's links point at a tty device.
class Pty {
public:
    // When openpty fails the path stays empty, so a test must check Path before it links to it.
    Pty()
    {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
            path_ = QString::fromLocal8Bit(name);
    }
    // Both ends stay open for the object's whole life: the slave's device node goes away once the
    // master is closed, and links to it would then dangle.
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    const QString& Path() const { return path_; }

private:
    // -1 marks an end that was not opened; 0 is a valid descriptor, hence the >= 0 tests in the
    // destructor.
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

// Creates an empty plain file, the thing that must not pass for a port.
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
    // The name is right in these three cases, so what must rule them out is what stands behind it.
    ASSERT_TRUE(QFile::link(map.filePath("plain"), map.filePath("COM8")));
    ASSERT_TRUE(QFile::link(map.filePath("nowhere"), map.filePath("COM9")));
    Touch(map.filePath("COM10"));

    const auto ports = SerialPorts::Enumerate(map.path(), map.filePath("nodev"));
    // The order is by number: sorted as text, COM12 would come before COM3.
    EXPECT_EQ(SerialPorts::Names(ports), QStringList({"COM1", "COM3", "COM12", "COM250"}));
    ASSERT_EQ(ports.size(), 4);
    EXPECT_EQ(ports[2].number, 12);
    // The device is the link inside the map, not the terminal it leads to.
    EXPECT_EQ(ports[2].device, map.filePath("COM12"));
}

TEST(SerialPorts, EmptyMapMeansNoPortsAndNoFallback)
{
    QTemporaryDir map;
    QTemporaryDir dev;
    // A usable device lies ready in the second folder, so an empty result proves that an existing
    // map, even an empty one, is the last word.
    ASSERT_TRUE(QFile::link("/dev/null", dev.filePath("ttyS0")));
    EXPECT_TRUE(SerialPorts::Enumerate(map.path(), dev.path()).isEmpty());
}

TEST(SerialPorts, WithoutMapTheDeviceNamesAreNumbered)
{
    QTemporaryDir dev;
    // Only character devices are ports; /dev/null stands in for a tty.
    for (const char* name : {"ttyUSB1", "ttyS0", "ttyACM0", "ttyS10", "ttyUSB0", "ttySAC0", "ttyS", "tty0", "ttyACMx"})
        ASSERT_TRUE(QFile::link("/dev/null", dev.filePath(QString::fromLatin1(name))));
    // The map folder is not created here, and that is what brings in the device names.
    const auto ports = SerialPorts::Enumerate(dev.filePath("serialcomm"), dev.path());
    // ttyS counts from COM1, ttyUSB from COM33 and ttyACM from COM65: ttyS10 is COM11 and ttyUSB1
    // is COM34. The four other names have the wrong prefix or no plain number after it.
    EXPECT_EQ(SerialPorts::Names(ports), QStringList({"COM1", "COM11", "COM33", "COM34", "COM65"}));
    ASSERT_EQ(ports.size(), 5);
    EXPECT_EQ(ports[3].device, dev.filePath("ttyUSB1"));
}

TEST(SerialPorts, MapFolderComesFromTheEnvironment)
{
    qputenv("SERIALCOMM_DIR", "/tmp/some-map");
    EXPECT_EQ(SerialPorts::MapFolder(), "/tmp/some-map");
    // An empty variable counts as unset and gives the default folder.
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

namespace {

// Each reason an operator meets, on a real pseudo-terminal where one is needed.
TEST(SerialPorts, WhyAPortDoesNotOpenNamesThePortTheDeviceAndTheReason)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().isEmpty());
    QTemporaryDir map;
    QTemporaryDir dev;
    const QString plain = dev.filePath("plain");
    Touch(plain);
    ASSERT_TRUE(QFile::link(pty.Path(), map.filePath("COM3")));
    ASSERT_TRUE(QFile::link(dev.filePath("ttyUSB7"), map.filePath("COM4"))); // dangling
    ASSERT_TRUE(QFile::link(plain, map.filePath("COM5")));

    // An empty text means that the port could be opened.
    EXPECT_EQ(SerialPorts::OpenFailure(3, map.path()), QString());
    const struct {
        int port;
        const char* contains;
    } cases[] = {
        {9, "COM9: нет записи COM9 в папке последовательных портов"},
        {4, "ссылка ведёт на отсутствующее устройство"},
        {5, "это не последовательный порт"},
    };
    for (const auto& c : cases) {
        const QString why = SerialPorts::OpenFailure(c.port, map.path());
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.contains))) << c.port << ": " << why.toStdString();
        EXPECT_FALSE(why.contains(u'\n'));
    }
    // Besides the reason, the text must name the place to look at: the missing target, the file
    // that is no port, or the map folder without the entry.
    EXPECT_TRUE(SerialPorts::OpenFailure(4, map.path()).contains(dev.filePath("ttyUSB7")));
    EXPECT_TRUE(SerialPorts::OpenFailure(5, map.path()).contains(plain));
    EXPECT_TRUE(SerialPorts::OpenFailure(9, map.path()).contains(map.path()));

    // Held by another open file with the lock the calibrator library takes.
    const int holder = ::open(QFile::encodeName(pty.Path()).constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // flock belongs to the open file, not to the process, so a second open in this same process is
    // refused just as one from another program would be.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const QString busy = SerialPorts::OpenFailure(3, map.path());
    ::close(holder);
    EXPECT_TRUE(busy.startsWith(QStringLiteral("COM3 (%1): порт занят").arg(pty.Path()))) << busy.toStdString();
    // Closing the holder dropped its lock, so the same port opens again. This also shows that the
    // failed attempt left no lock of its own.
    EXPECT_EQ(SerialPorts::OpenFailure(3, map.path()), QString());

    // Without a map the automatic numbering is asked.
    const QString none = SerialPorts::OpenFailure(40, map.filePath("no-such-map"), dev.path());
    // The device folder holds nothing but the file named plain, so no number can be found there.
    EXPECT_TRUE(none.contains(QStringLiteral("COM40: нет такого порта"))) << none.toStdString();
}

} // namespace
