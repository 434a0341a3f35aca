#include "plclink/byte_trace.h"

#include <QDateTime>
#include <QFile>
#include <cstdlib>
#include <memory>
#include <string>

namespace ByteTrace {

namespace {

QFile* TraceFile()
{
    // Follows the variable, so a trace can be switched on in a running process
    // (and by a test); a file that cannot be opened leaves the trace off.
    static std::string openedFor;
    static std::unique_ptr<QFile> file;
    const char* env = std::getenv("TRIMBENCH_PLC_TRACE");
    const std::string path = env ? env : "";
    if (path != openedFor) {
        openedFor = path;
        file.reset();
        if (!path.empty()) {
            file = std::make_unique<QFile>(QString::fromLocal8Bit(path.c_str()));
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                file.reset();
        }
    }
    return file.get();
}

} // namespace

bool Enabled()
{
    return TraceFile() != nullptr;
}

void Record(LinkId link, Direction direction, const QByteArray& bytes)
{
    QFile* f = TraceFile();
    if (!f)
        return;
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toLatin1();
    line += link == LinkId::Target ? " target " : " service ";
    line += direction == Direction::Sent ? "sent " : "received ";
    line += QByteArray::number(bytes.size()) + ": " + bytes.toHex(' ') + '\n';
    f->write(line);
    f->flush(); // the trace is for faults; it must survive a crash
}

} // namespace ByteTrace
