/*
 * Follows serial map entries and the calibrator's port through their links to ttys in sysfs, and
 * warns about adapters whose latency timer slows the calibrator. Lines gathers the ports, puts the
 * calibrator's first and passes each to Describe, which tries the names along the link chain until
 * one is a known tty. The tty name then serves as the adapter's identity, so two ports leading to
 * one adapter give one warning. Nothing is kept between calls.
 */
#include "app/adapter_check.h"

#include "platform/ini_file.h"
#include "platform/serial_ports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace adaptercheck {

namespace {

using Level = CheckLine::Level;

// Command 40 (a current measurement, what a test run calls most): 7 host bytes, each answered by
// one byte, 10 bits a byte at 9600 baud.
constexpr int kExchanges = 7;
constexpr double kByteMs = 10.0 / 9.6;

QString ReadLink(const QString& path)
{
    // readlink writes no terminating zero and returns the length, so the buffer is cut to that
    // length below. A path that is missing or is not a link gives an empty string, which ends the
    // walk in NamesAlong.
    QByteArray target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    if (n <= 0)
        return QString();
    target.truncate(static_cast<int>(n));
    return QFile::decodeName(target);
}

// The names along the way from a map entry to its device: each link's target in turn (COM33 ->
// ../ttyUSB0), then the resolved device.
QStringList NamesAlong(const QString& path)
{
    QStringList names;
    QString at = path;
    // The limit of eight hops ends the walk when links point at each other in a circle.
    for (int hop = 0; hop < 8; ++hop) {
        const QString target = ReadLink(at);
        if (target.isEmpty())
            break;
        names << QFileInfo(target).fileName();
        // A relative target counts from the folder of the link that holds it, not from the working
        // directory. Without this step a second link in the chain would not be found.
        at = QFileInfo(target).isAbsolute() ? target : QFileInfo(at).absolutePath() + QLatin1Char('/') + target;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        names << QFileInfo(canonical).fileName();
    names << QFileInfo(path).fileName();
    return names;
}

QString Estimate(int timerMs)
{
    // Each exchange is one byte out and one back. With a 16 ms timer, the wire time is 2 * 7 *
    // 1.04 = 14.6 ms, the slow time 7 * 16 = 112 ms, and the ratio 7.7. The max below keeps an
    // exchange from being counted as shorter than its two bytes take to send.
    const double wire = 2 * kExchanges * kByteMs;
    const double slow = kExchanges * std::max<double>(timerMs, 2 * kByteMs);
    return QStringLiteral("a current measurement (command 40, %1 ms on the wire) takes about %2 ms, %3 times as long")
        .arg(wire, 0, 'f', 1)
        .arg(slow, 0, 'f', 0)
        .arg(slow / wire, 0, 'f', 1);
}

} // namespace

QString SysfsRoot(const SetupInputs& in)
{
    if (!in.sysfsRoot.isEmpty())
        return in.sysfsRoot;
    const QString env = qEnvironmentVariable("TRIMBENCH_SYSFS_ROOT");
    return env.isEmpty() ? QStringLiteral("/sys") : env;
}

bool Describe(const QString& path, const QString& sysfsRoot, Adapter* out)
{
    const QDir classTty(sysfsRoot + QStringLiteral("/class/tty"));
    for (const QString& name : NamesAlong(path)) {
        // "." and ".." exist in any folder and would pass as ttys, so they are refused by name.
        // The first name found under class/tty wins.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || !classTty.exists(name))
            continue;
        const QString device = classTty.filePath(name + QStringLiteral("/device"));
        Adapter a;
        a.tty = name;
        const QString driver = ReadLink(device + QStringLiteral("/driver"));
        a.driver = QFileInfo(driver).fileName();
        QFile timer(device + QStringLiteral("/latency_timer"));
        // A timer file that is absent, unreadable or not a number of zero or more leaves
        // latencyTimerMs at -1. The port still counts as described, because its tty was found.
        if (timer.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const int ms = QString::fromLatin1(timer.readAll()).trimmed().toInt(&ok);
            if (ok && ms >= 0)
                a.latencyTimerMs = ms;
        }
        *out = a;
        return true;
    }
    return false;
}

QList<CheckLine> Lines(const SetupInputs& in, const platform::IniFile& settings)
{
    struct Port {
        QString name, path;
        bool calibrator = false;
    };
    QList<Port> ports;
    const QFileInfo map(in.mapFolder);
    if (map.isDir()) {
        const QDir dir(in.mapFolder);
        QList<Port> mapped;
        // System brings in device files and links whose target is gone, which a plain listing
        // leaves out.
        for (const QString& e : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            if (platform::SerialPorts::NumberOf(e) >= 0)
                mapped.push_back({e, dir.filePath(e)});
        std::stable_sort(mapped.begin(), mapped.end(), [](const Port& a, const Port& b) {
            return platform::SerialPorts::NumberOf(a.name) < platform::SerialPorts::NumberOf(b.name);
        });
        ports = mapped;
    }
    // The calibrator's port as the window chooses it; it may be one the map does not hold.
    const QList<platform::SerialPortEntry> listed = platform::SerialPorts::Enumerate(in.mapFolder, in.devFolder);
    const int comm = settings.ReadInteger(QStringLiteral("CONNECTIONS"), QStringLiteral("Comm"), 0);
    // A number past the end of the list selects the first entry: 5 with three ports gives 0. A
    // negative number stays negative and marks no port as the calibrator's.
    const int index = comm < listed.size() ? comm : 0;
    if (!listed.isEmpty() && index >= 0) {
        const auto& chosen = listed[index];
        auto it = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.name == chosen.name; });
        if (it != ports.end())
            it->calibrator = true;
        else
            ports.push_front({chosen.name, chosen.device, true});
    }

    // One note per adapter, also when a fixed COMn and an automatic one lead to it; the
    // calibrator's port names it first.
    std::stable_partition(ports.begin(), ports.end(), [](const Port& p) { return p.calibrator; });
    QList<CheckLine> out;
    QStringList seen;
    const QString root = SysfsRoot(in);
    for (const Port& p : ports) {
        Adapter a;
        if (!Describe(p.path, root, &a) || seen.contains(a.tty))
            continue;
        seen << a.tty;
        // This also passes over -1, the value for a driver without a latency timer.
        if (a.latencyTimerMs <= 1)
            continue;
        const QString driver = a.driver.isEmpty() ? QStringLiteral("an adapter") : a.driver;
        QString text = QStringLiteral("%1%2 (%3): latency timer %4 ms, low latency off: unless the driver takes "
                                      "the low-latency request the calibrator library makes when it opens the port, "
                                      "every reply byte waits for the timer; %5. ")
                           .arg(p.calibrator ? QStringLiteral("the calibrator's port, ") : QString(), a.tty, driver)
                           .arg(a.latencyTimerMs)
                           .arg(Estimate(a.latencyTimerMs));
        const QString rule = QStringLiteral("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", KERNEL==\"ttyUSB[0-9]*\", "
                                            "DRIVER==\"%1\", ATTR{latency_timer}=\"1\"")
                                 .arg(a.driver.isEmpty() ? QStringLiteral("ftdi_sio") : a.driver);
        // The test uses the driver name as sysfs gave it. An adapter without a driver name
        // therefore gets the second wording, although the rule text itself falls back to ftdi_sio.
        text += a.driver == QLatin1String("ftdi_sio")
                    ? QStringLiteral("The package's udev rules set 1 ms (%1): once they are installed, plug the "
                                     "adapter in again; ")
                          .arg(rule)
                    : QStringLiteral("A udev rule in /etc/udev/rules.d sets 1 ms: %1; ").arg(rule);
        text += QStringLiteral("until then: echo 1 | sudo tee /sys/bus/usb-serial/devices/%1/latency_timer").arg(a.tty);
        out.push_back({Level::Warn, p.name + QStringLiteral(" adapter"), text});
    }
    return out;
}

} // namespace adaptercheck
