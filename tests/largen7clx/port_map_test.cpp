// The program's port list and the calibrator library's list of the serial
// device map must name the same ports in the same order: the operator picks
// a name from one, the library opens the number from the other.

#include "largen7clx/largen7clx.h"
#include "largen7clx/port_map.h"
#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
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
    for (const char* name : {"ttyS0", "ttyS31", "ttyS32", "ttyUSB0", "ttyUSB31", "ttyUSB32", "ttyUSB95", "ttyUSB96",
                             "ttyACM0", "ttyACM40", "ttyACM95", "ttyACM96", "ttyS01", "ttyUSBx"})
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dev.filePath(QString::fromLatin1(name))));
    QFile plain(dev.filePath(QStringLiteral("ttyS5"))); // a plain file is not a port
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const auto ports = platform::SerialPorts::Enumerate(dev.filePath(QStringLiteral("no-map")), dev.path());
    // ttyS32 has no number of its own (COM33 is ttyUSB0); adapters past the first 32 of a kind take
    // turns in blocks of 32, so ttyUSB32 is COM97, not COM65 (ttyACM0); none is numbered from k 96 on.
    const std::vector<std::pair<int, const char*>> expected = {{1, "ttyS0"},      {32, "ttyS31"},    {33, "ttyUSB0"},
                                                               {64, "ttyUSB31"},  {65, "ttyACM0"},   {97, "ttyUSB32"},
                                                               {137, "ttyACM40"}, {192, "ttyUSB95"}, {224, "ttyACM95"}};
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

// The udev rules fill the map with the numbers the program and the library give the same devices
// without a map, so that plugging an adapter in (which creates the map) renames nothing; and no two
// devices share a number.
TEST(PortMap, UdevRulesNumberAsTheLibrary)
{
    QFile rules(QStringLiteral(TRIMBENCH_SOURCE_DIR "/scripts/udev/99-serialcomm.rules"));
    ASSERT_TRUE(rules.open(QIODevice::ReadOnly));
    const QRegularExpression rule(QStringLiteral(
        R"re(KERNEL=="(tty[A-Z]+)\[0-9\]\*".*PROGRAM="/bin/sh -c '([^']*)'", SYMLINK\+="serialcomm/COM%c")re"));
    QMap<QString, QString> scripts; // kind -> the shell text udev runs
    for (const QString& line : QString::fromUtf8(rules.readAll()).split(u'\n'))
        if (const auto m = rule.match(line); m.hasMatch())
            scripts.insert(m.captured(1), m.captured(2));
    ASSERT_EQ(scripts.keys(),
              (QStringList{QStringLiteral("ttyACM"), QStringLiteral("ttyS"), QStringLiteral("ttyUSB")}));

    constexpr int kLast = 130;
    QTemporaryDir dev;
    for (const QString& kind : scripts.keys())
        for (int k = 0; k <= kLast; ++k)
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), dev.filePath(kind + QString::number(k))));
    QMap<QString, int> library;
    for (const auto& p : platform::SerialPorts::Enumerate(dev.filePath(QStringLiteral("no-map")), dev.path()))
        library.insert(QFileInfo(p.device).fileName(), p.number);

    QMap<int, QString> taken;
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
        for (int k = 0; k <= kLast; ++k) {
            // udev's substitutions: %n the kernel number, %% a percent sign, $$ a dollar sign.
            QString script = it.value();
            script.replace(QStringLiteral("%n"), QString::number(k))
                .replace(QStringLiteral("%%"), QStringLiteral("%"))
                .replace(QStringLiteral("$$"), QStringLiteral("$"));
            QProcess sh;
            sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
            ASSERT_TRUE(sh.waitForFinished(10000));
            const QString name = it.key() + QString::number(k);
            const QString out = QString::fromLatin1(sh.readAllStandardOutput()).trimmed();
            // A failing PROGRAM makes udev skip the rule: no entry.
            const int udev = sh.exitCode() == 0 ? out.toInt() : -1;
            EXPECT_EQ(udev, library.value(name, -1)) << name.toStdString() << ": udev gives " << out.toStdString();
            if (udev < 0)
                continue;
            EXPECT_LE(udev, 255) << name.toStdString();
            EXPECT_FALSE(taken.contains(udev))
                << name.toStdString() << " and " << taken.value(udev).toStdString() << " are both COM" << udev;
            taken.insert(udev, name);
        }
    }
    EXPECT_EQ(taken.size(), 32 + 96 + 96);
}

} // namespace
