#include "records/run_log.h"

#include <QtEndian>

namespace records {

namespace {

// qCompress data back, refusing what claims to be larger than a log can be (a damaged row or spool
// line would otherwise ask for gigabytes).
std::optional<QByteArray> Inflate(const QByteArray& packed, qsizetype limit)
{
    if (packed.size() < 4)
        return packed.isEmpty() ? std::optional(QByteArray()) : std::nullopt;
    if (qFromBigEndian<quint32>(packed.constData()) > quint64(limit))
        return std::nullopt;
    QByteArray bytes = qUncompress(packed);
    if (bytes.isEmpty() && qFromBigEndian<quint32>(packed.constData()) != 0)
        return std::nullopt; // not zlib data, or damaged
    return bytes;
}

} // namespace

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
    std::optional<QByteArray> text;
    if (s.format == "utf8")
        text = s.text;
    else if (s.format == "zlib")
        text = Inflate(s.text, kMaxBytes);
    // Every line is a byte at least: never more colours than bytes of the bound.
    const std::optional<QByteArray> colours = Inflate(s.colours, 4 * (kMaxBytes + 1));
    if (!text || !colours || colours->size() % 4 != 0 || s.droppedLines < 0 || s.droppedBytes < 0)
        return std::nullopt;
    RunLog log;
    // An empty text is no lines, not one empty line; the colours say how many there were.
    const qsizetype count = colours->size() / 4;
    if (count > 0)
        log.lines_ = QString::fromUtf8(*text).split(u'\n');
    if (log.lines_.size() != count)
        return std::nullopt;
    for (qsizetype i = 0; i < count; ++i)
        log.colours_ << qFromBigEndian<quint32>(colours->constData() + 4 * i);
    log.bytes_ = count > 0 ? text->size() + 1 : 0; // each line and its newline
    log.droppedLines_ = qsizetype(s.droppedLines);
    log.droppedBytes_ = s.droppedBytes;
    return log;
}

} // namespace records
