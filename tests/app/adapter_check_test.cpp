// trimbench --check on USB serial adapters: the driver and the latency timer as a fake sysfs tree
// shows them, for the calibrator's port and every mapped port.

#include "app/adapter_check.h"
#include "app/setup_check.h"
#include "check_support.h"
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using check_test::Dump;
using check_test::Program;
using check_test::Pty;
using check_test::WriteFile;

using Level = CheckLine::Level;

// sysfs as the kernel lays it out for a tty: class/tty/NAME/device/{driver -> .../drivers/DRIVER,
// latency_timer}.
class FakeSysfs {
public:
    // Builds one port's entry from real folders and links. A negative latencyMs writes no
    // latency_timer file, which is how a driver without the timer looks. mkpath accepts a folder
    // that exists, so two ports can share a driver, but a port name can be used once per tree
    // because the link cannot be made twice. A failed ASSERT leaves this helper, not the calling
    // test.
    void Tty(const QString& name, const QString& driver, int latencyMs)
    {
        const QString device = dir_.filePath(QStringLiteral("class/tty/%1/device").arg(name));
        ASSERT_TRUE(QDir().mkpath(device));
        const QString drivers = dir_.filePath(QStringLiteral("bus/usb-serial/drivers/") + driver);
        ASSERT_TRUE(QDir().mkpath(drivers));
        // The driver's name is in the tree only as the last part of this link's target, so the
        // expected "(ftdi_sio)" can come from nowhere else.
        ASSERT_TRUE(QFile::link(drivers, device + QStringLiteral("/driver")));
        if (latencyMs >= 0)
            WriteFile(device + QStringLiteral("/latency_timer"), QByteArray::number(latencyMs) + "\n");
    }
    QString Root() const { return dir_.path(); }

private:
    // Removes the tree when the object goes, so a FakeSysfs has to outlive the check that reads
    // it.
    QTemporaryDir dir_;
};

// Keeps the lines whose item ends in " adapter", in their order: "COM33 adapter" stays, a plain
// "COM33" line goes.
QList<CheckLine> AdapterLines(const QList<CheckLine>& lines)
{
    QList<CheckLine> out;
    for (const CheckLine& l : lines)
        if (l.item.endsWith(QStringLiteral(" adapter")))
            out.push_back(l);
    return out;
}

// Runs the whole set-up check once per row. The rows sit on both sides of the limit: 1 ms gives no
// note, 2 ms and 16 ms give one, and a missing timer gives none.
TEST(AdapterCheck, LatencyTimerAboveOneMillisecondIsNamedWithItsFix)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    // latencyMs -1 stands for a driver without a latency_timer file; note says whether an adapter
    // line is expected.
    struct Case {
        const char* what;
        const char* driver;
        int latencyMs;
        bool note;
    } cases[] = {
        {"FTDI at its default", "ftdi_sio", 16, true}, {"FTDI at 1 ms", "ftdi_sio", 1, false},
        {"FTDI at 2 ms", "ftdi_sio", 2, true},         {"CP210x: no timer", "cp210x", -1, false},
        {"CH340: no timer", "ch341-uart", -1, false},  {"PL2303: no timer", "pl2303", -1, false},
        {"CDC-ACM: no timer", "cdc_acm", -1, false},
    };
    // The folders and the tree are made anew for each row, so the same names, ttyUSB0 and COM33,
    // can be linked again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home, map, dev;
        FakeSysfs sys;
        sys.Tty(QStringLiteral("ttyUSB0"), QString::fromLatin1(c.driver), c.latencyMs);
        // The calibrator's port: COM33 -> ttyUSB0, a real terminal behind it.
        const QString tty = dev.filePath(QStringLiteral("ttyUSB0"));
        // Two links in a row: COM33 points at dev/ttyUSB0, which points at the pseudo-terminal.
        // The middle name has to be there, as the sysfs entry is filed under ttyUSB0 and the fake
        // tree has none for the pseudo-terminal's own name.
        ASSERT_TRUE(QFile::link(pty.Slave(), tty));
        ASSERT_TRUE(QFile::link(tty, map.filePath(QStringLiteral("COM33"))));
        WriteFile(home.filePath(QStringLiteral("settings.ini")), "[CONNECTIONS]\nComm=0\n");
        SetupInputs in;
        in.folder = {home.path(), platform::ProgramFolder::Choice::Why::Home};
        in.mapFolder = map.path();
        in.devFolder = dev.path();
        // The folder "no" is never made, so this path names no file and a digest installed on the
        // machine plays no part.
        in.systemDigest = home.filePath(QStringLiteral("no/access.digest"));
        in.target = in.service = QStringLiteral("127.0.0.186"); // nothing listens there
        in.connectTimeoutMs = 500;
        in.sysfsRoot = sys.Root();
        const QList<CheckLine> lines = RunSetupCheck(in);
        const QList<CheckLine> notes = AdapterLines(lines);
        // A row without a note must give no adapter line at all, not merely a milder one. The
        // checks further down read the first note, so the loop goes on here.
        if (!c.note) {
            EXPECT_TRUE(notes.isEmpty()) << Dump(lines);
            continue;
        }
        // ASSERT and not EXPECT: first() must not be called on an empty list.
        ASSERT_EQ(notes.size(), 1) << Dump(lines);
        const CheckLine& n = notes.first();
        EXPECT_EQ(n.level, Level::Warn);
        EXPECT_EQ(n.item, QStringLiteral("COM33 adapter"));
        const QString t = n.text;
        EXPECT_TRUE(t.contains(QStringLiteral("the calibrator's port, ttyUSB0 (ftdi_sio)"))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("latency timer %1 ms").arg(c.latencyMs))) << t.toStdString();
        // The figures follow from the latency, so they are compared for the 16 ms rows alone: 112
        // / 14.6 is about 7.67, printed as 7.7.
        if (c.latencyMs == 16) {
            EXPECT_TRUE(t.contains(QStringLiteral("14.6 ms on the wire) takes about 112 ms, 7.7 times as long")))
                << t.toStdString();
        }
        // The note offers two remedies. This udev rule matches by pattern and driver, so it
        // applies whenever such an adapter is plugged in; the echo command below names this one
        // port and sets it at once.
        EXPECT_TRUE(t.contains(QStringLiteral("SUBSYSTEM==\"usb-serial\", KERNEL==\"ttyUSB[0-9]*\", "
                                              "DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"")))
            << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer")))
            << t.toStdString();
        // Worth knowing, not in the way of a run.
        EXPECT_FALSE(Dump(lines).find("[FAIL] COM33") != std::string::npos) << Dump(lines);
    }
}

// Every mapped port is looked at, the selected one or not, and without a map the port numbered
// from /dev that the window would select.
TEST(AdapterCheck, MappedPortsAndThePortWithoutAMap)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    FakeSysfs sys;
    // Of the three adapters only ttyUSB1 may earn a note: ttyUSB0 is already at 1 ms and ttyACM0
    // has no timer.
    sys.Tty(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"), 1);
    sys.Tty(QStringLiteral("ttyUSB1"), QStringLiteral("ftdi_sio"), 16);
    sys.Tty(QStringLiteral("ttyACM0"), QStringLiteral("cdc_acm"), -1);
    QTemporaryDir home, map, dev;
    const QString tty0 = dev.filePath(QStringLiteral("ttyUSB0"));
    // Only ttyUSB0 exists in the device folder. The links to ttyUSB1 and ttyACM0 made below
    // dangle, which QFile::link allows.
    ASSERT_TRUE(QFile::link(pty.Slave(), tty0));
    ASSERT_TRUE(QFile::link(tty0, map.filePath(QStringLiteral("COM33"))));
    // Unplugged meanwhile, as udev relative links look: its sysfs entry says what it was.
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB1"), map.filePath(QStringLiteral("COM34"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyACM0"), map.filePath(QStringLiteral("COM65"))));
    // A fixed number for the same adapter as COM34: one note for the adapter.
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB1"), map.filePath(QStringLiteral("COM3"))));
    // Lines is called directly here and not through RunSetupCheck, so no addresses, digest path or
    // timeout are filled in.
    SetupInputs in;
    in.folder = {home.path(), platform::ProgramFolder::Choice::Why::Home};
    in.mapFolder = map.path();
    in.devFolder = dev.path();
    in.sysfsRoot = sys.Root();
    // No settings.ini is written in this test, so the port selection rests on the defaults.
    const platform::IniFile settings(home.filePath(QStringLiteral("settings.ini")));
    // Four map entries come down to one note: COM33 is at 1 ms, COM65 has no timer, and COM3 and
    // COM34 lead to the same ttyUSB1. The note goes under COM3, and its text lacks the words "the
    // calibrator's port".
    QList<CheckLine> notes = adaptercheck::Lines(in, settings);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].item, QStringLiteral("COM3 adapter"));
    EXPECT_TRUE(notes[0].text.startsWith(QStringLiteral("ttyUSB1 (ftdi_sio): latency timer 16 ms")))
        << notes[0].text.toStdString();

    // No map: the ports are numbered from /dev; ttyUSB0 is COM33 there, and the selected one.
    QTemporaryDir dev2;
    // ttyUSB1 is the one device in this folder, so it is the one the window would select. The
    // sysfs tree is still the one built above, with 16 ms for it.
    const QString tty1 = dev2.filePath(QStringLiteral("ttyUSB1"));
    ASSERT_TRUE(QFile::link(pty.Slave(), tty1));
    // A folder that does not exist, as opposed to an empty one, is what makes the ports come from
    // devFolder.
    in.mapFolder = map.filePath(QStringLiteral("absent"));
    in.devFolder = dev2.path();
    notes = adaptercheck::Lines(in, settings);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].text.startsWith(QStringLiteral("the calibrator's port, ttyUSB1 (ftdi_sio)")))
        << notes[0].text.toStdString();
}

// The program itself takes the sysfs root from TRIMBENCH_SYSFS_ROOT.
TEST(AdapterCheck, CommandReadsTheSysfsRootFromTheEnvironment)
{
    Pty pty;
    ASSERT_FALSE(pty.Slave().isEmpty());
    FakeSysfs sys;
    sys.Tty(QStringLiteral("ttyUSB0"), QStringLiteral("ftdi_sio"), 16);
    QTemporaryDir home, map, dev;
    const QString tty = dev.filePath(QStringLiteral("ttyUSB0"));
    ASSERT_TRUE(QFile::link(pty.Slave(), tty));
    ASSERT_TRUE(QFile::link(tty, map.filePath(QStringLiteral("COM33"))));
    QProcess p;
    // Starts from the tests' own environment and adds to it, so that the program still finds its
    // libraries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SERIALCOMM_DIR"), map.path());
    env.insert(QStringLiteral("TRIMBENCH_SYSFS_ROOT"), sys.Root());
    p.setProcessEnvironment(env);
    // The device folder is not passed on: the program gets to the name ttyUSB0 through the target
    // of the COM33 link.
    p.start(Program(), {QStringLiteral("--check"), QStringLiteral("--home"), home.path(), QStringLiteral("--target"),
                        QStringLiteral("127.0.0.187"), QStringLiteral("--service"), QStringLiteral("127.0.0.187")});
    // The exit code is not compared, since the check also judges other things that this test does
    // not set up. What counts is the printed line.
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // What the list holds as Level::Warn is printed as [note].
    EXPECT_TRUE(out.contains(QStringLiteral("[note] COM33 adapter: the calibrator's port, ttyUSB0 (ftdi_sio): latency "
                                            "timer 16 ms")))
        << out.toStdString();
}

} // namespace
