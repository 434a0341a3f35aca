#pragma once
// The list of serial ports, by COM number, as operators and settings.ini name
// them. The calibrator library lists the same entries in the same order.
//
// Which ports exist, their numbers and their devices follow the one rule of
// largen7clx/port_map.h, which the library opens its ports by.

#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

struct SerialPortEntry {
    int number = 0; // n of COMn
    QString name;   // "COMn"
    QString device; // the path the port opens
};

class SerialPorts {
public:
    static QString MapFolder();
    // The folders are parameters so that tests can lay out their own.
    static QList<SerialPortEntry> Enumerate(const QString& mapFolder,
                                            const QString& devFolder = QStringLiteral("/dev"));
    static QList<SerialPortEntry> Enumerate() { return Enumerate(MapFolder()); }
    static QStringList Names(const QList<SerialPortEntry>& entries);

    // The number after "COM" of a name of the list; -1 when there is none.
    static int NumberOf(const QString& name);

    // Why port n cannot be opened, in one line naming the port, the device and
    // the reason (no such entry, a link to nothing, no permission, busy with
    // another process, not a terminal); empty when it opens.
    static QString OpenFailure(int n, const QString& mapFolder, const QString& devFolder = QStringLiteral("/dev"));
    static QString OpenFailure(int n) { return OpenFailure(n, MapFolder()); }
};

} // namespace platform
