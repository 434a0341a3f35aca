#pragma once
// The lines one run wrote to the event log, each with its colour, as the
// station history keeps them beside the run's record. Bounded: once the next
// line would take the text beyond MaxBytes, no more lines are kept, only
// counted, and the text ends with a note saying so.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace records {

class RunLog {
public:
    // About a day of logging at a bench; a run's log is well under 1 MB.
    static constexpr qsizetype kMaxBytes = 4 << 20;

    explicit RunLog(qsizetype maxBytes = kMaxBytes) : maxBytes_(maxBytes) {}

    // colour: 0xAARRGGBB, as the window draws the line.
    void Append(const QString& line, quint32 colour);

    // The lines kept (the note is not one of them).
    const QStringList& Lines() const { return lines_; }
    const QList<quint32>& Colours() const { return colours_; }
    qsizetype LineCount() const { return lines_.size(); }
    bool IsEmpty() const { return lines_.isEmpty() && droppedLines_ == 0; }
    qsizetype DroppedLines() const { return droppedLines_; }
    // The lines one a line, as the log file and the report have them (the note included).
    QString Text() const;

    // The stored form: UTF-8 text, zlib-compressed (qCompress) from kCompressFrom bytes on, and the
    // colours, four bytes a line, big-endian, always compressed.
    static constexpr qsizetype kCompressFrom = 4096;
    struct Stored {
        QByteArray format; // "utf8" or "zlib"
        QByteArray text;
        QByteArray colours;
        qint64 droppedLines = 0;
        qint64 droppedBytes = 0;
    };
    Stored Store() const;
    // nullopt when the stored bytes do not make a log (damaged, an unknown format).
    static std::optional<RunLog> FromStored(const Stored& stored);

    bool operator==(const RunLog& o) const
    {
        return lines_ == o.lines_ && colours_ == o.colours_ && droppedLines_ == o.droppedLines_;
    }

    // The line that ends a log cut at its bound (meaningful when DroppedLines() > 0).
    QString Note() const;

private:
    qsizetype maxBytes_;
    qsizetype bytes_ = 0;
    QStringList lines_;
    QList<quint32> colours_;
    qsizetype droppedLines_ = 0;
    qint64 droppedBytes_ = 0;
};

} // namespace records
