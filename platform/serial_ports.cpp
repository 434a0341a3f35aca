#include "platform/serial_ports.h"

#include "largen7clx/port_map.h"

#include <QFile>

namespace platform {

QString SerialPorts::MapFolder()
{
    return QFile::decodeName(largen7clx::portmap::MapFolder().c_str());
}

int SerialPorts::NumberOf(const QString& name)
{
    return largen7clx::portmap::NumberOf(name.toStdString());
}

QList<SerialPortEntry> SerialPorts::Enumerate(const QString& mapFolder, const QString& devFolder)
{
    // A map that cannot be read lists nothing, as an empty one does.
    std::vector<largen7clx::portmap::Port> ports;
    largen7clx::portmap::List(QFile::encodeName(mapFolder).toStdString(), QFile::encodeName(devFolder).toStdString(),
                              ports);
    QList<SerialPortEntry> out;
    for (const auto& port : ports)
        out.push_back({port.number, QStringLiteral("COM%1").arg(port.number), QFile::decodeName(port.device.c_str())});
    return out;
}

QStringList SerialPorts::Names(const QList<SerialPortEntry>& entries)
{
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    return names;
}

} // namespace platform
