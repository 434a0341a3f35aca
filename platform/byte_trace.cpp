#include "platform/byte_trace.h"

#include <QFile>
#include <QTime>

#include <memory>

namespace platform {

namespace {
QFile* TraceFile()
{
    // Follows the variable, so a trace can be switched on in a running process
    // (and by a test); a file that cannot be opened leaves the trace off.
    static QString openedFor;
    static std::unique_ptr<QFile> file;
    const QString path = qEnvironmentVariable("TRIMBENCH_BYTE_TRACE");
    if (path != openedFor) {
        openedFor = path;
        file.reset();
        if (!path.isEmpty()) {
            file = std::make_unique<QFile>(path);
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                file.reset();
        }
    }
    return file.get();
}
} // namespace

bool ByteTrace::Enabled()
{
    return TraceFile() != nullptr;
}

QString ByteTrace::Line(const QString& time, const char* link, Direction direction, const void* data, qint64 size)
{
    const QByteArray bytes(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return QStringLiteral("%1 %2 %3 %4")
        .arg(time, QLatin1String(link), direction == Direction::Sent ? QStringLiteral(">") : QStringLiteral("<"),
             QString::fromLatin1(bytes.toHex(' ')));
}

void ByteTrace::Write(const char* link, Direction direction, const void* data, qint64 size)
{
    QFile* f = TraceFile();
    if (!f || size <= 0)
        return;
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    f->write(Line(time, link, direction, data, size).toUtf8() + '\n');
    f->flush();
}

} // namespace platform
