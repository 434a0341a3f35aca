#include "platform/byte_trace.h"

#include <QFile>
#include <QTime>

#include <memory>

namespace platform {

namespace {
QFile* TraceFile()
{
    static std::unique_ptr<QFile> file = [] {
        const QString path = qEnvironmentVariable("TRIMBENCH_BYTE_TRACE");
        std::unique_ptr<QFile> f;
        if (!path.isEmpty()) {
            f = std::make_unique<QFile>(path);
            if (!f->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                f.reset();
        }
        return f;
    }();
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
