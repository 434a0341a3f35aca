// The program's port list and the calibrator library's list of the serial
// device map must name the same ports in the same order: the operator picks
// a name from one, the library opens the number from the other.

#include "largen7clx/largen7clx.h"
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

} // namespace
