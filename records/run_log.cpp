#include "records/run_log.h"

#include <QtEndian>

namespace records {

void RunLog::Append(const QString& line, quint32 colour)
{
    const qsizetype size = line.toUtf8().size() + 1;
    // Whole lines from the first on: once one is left out, so is every later one.
    if (droppedLines_ > 0 || bytes_ + size > maxBytes_) {
        ++droppedLines_;
        droppedBytes_ += size;
        return;
    }
    bytes_ += size;
    lines_ << line;
    colours_ << colour;
}

QString RunLog::Note() const
{
    return QStringLiteral("… Журнал прогона обрезан: сохранены первые %1 байт, не сохранено строк: %2 (%3 байт).")
        .arg(bytes_)
        .arg(droppedLines_)
        .arg(droppedBytes_);
}

QString RunLog::Text() const
{
    QString text = lines_.join(u'\n');
    if (droppedLines_ > 0)
        text += (lines_.isEmpty() ? QString() : QStringLiteral("\n")) + Note();
    return text;
}

RunLog::Stored RunLog::Store() const
{
    Stored s;
    s.text = lines_.join(u'\n').toUtf8();
    s.format = "utf8";
    if (s.text.size() >= kCompressFrom) {
        s.text = qCompress(s.text);
        s.format = "zlib";
    }
    QByteArray colours(colours_.size() * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < colours_.size(); ++i)
        qToBigEndian(colours_[i], colours.data() + 4 * i);
    s.colours = qCompress(colours);
    s.droppedLines = droppedLines_;
    s.droppedBytes = droppedBytes_;
    return s;
}

std::optional<RunLog> RunLog::FromStored(const Stored& s)
{
    QByteArray text;
    if (s.format == "utf8")
        text = s.text;
    else if (s.format == "zlib")
        text = qUncompress(s.text);
    else
        return std::nullopt;
    if (text.isEmpty() && !s.text.isEmpty())
        return std::nullopt; // not zlib data, or damaged
    const QByteArray colours = qUncompress(s.colours);
    RunLog log;
    // An empty text is no lines, not one empty line; the colours say how many there were.
    const qsizetype count = colours.size() / 4;
    if (count > 0)
        log.lines_ = QString::fromUtf8(text).split(u'\n');
    if (log.lines_.size() != count || colours.size() != count * 4)
        return std::nullopt;
    for (qsizetype i = 0; i < count; ++i)
        log.colours_ << qFromBigEndian<quint32>(colours.constData() + 4 * i);
    log.bytes_ = count > 0 ? text.size() + 1 : 0; // each line and its newline
    log.droppedLines_ = qsizetype(s.droppedLines);
    log.droppedBytes_ = s.droppedBytes;
    return log;
}

} // namespace records
