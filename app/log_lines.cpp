/*
 * Packs each line's UTF-8 bytes into the last chunk and finds them again through a record of
 * chunk, offset and size. The index given to the readers is not checked and must be below Count.
 * Snapshots share the chunks, so they stay readable after Clear.
 */
#include "app/log_lines.h"

#include <algorithm>
#include <cstring>

QByteArray LogLines::Append(QStringView text, QRgb colour)
{
    QByteArray bytes = text.toUtf8();
    const auto size = static_cast<uint32_t>(bytes.size());
    // A line is never split. With 44 bytes left, a line of 100 bytes opens a new chunk and the 44
    // stay unused.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < size) {
        // A line longer than a chunk gets one of its own size.
        Chunk c;
        c.capacity = std::max(kChunkBytes, size);
        c.data = std::shared_ptr<char[]>(new char[c.capacity]);
        chunks_.push_back(std::move(c));
    }
    Chunk& c = chunks_.back();
    if (size > 0)
        std::memcpy(c.data.get() + c.used, bytes.constData(), size);
    lines_.push_back(
        {static_cast<uint32_t>(chunks_.size() - 1), c.used, size, static_cast<uint32_t>(text.size()), colour});
    c.used += size;
    return bytes;
}

void LogLines::Clear()
{
    chunks_.clear();
    // A swap, so that the deque gives its blocks back.
    std::deque<Line>().swap(lines_);
}

QByteArray LogLines::Utf8(int index) const
{
    const Line& l = lines_[static_cast<size_t>(index)];
    return QByteArray(chunks_[l.chunk].data.get() + l.offset, static_cast<qsizetype>(l.size));
}

QString LogLines::Text(int index) const
{
    const Line& l = lines_[static_cast<size_t>(index)];
    return QString::fromUtf8(chunks_[l.chunk].data.get() + l.offset, static_cast<qsizetype>(l.size));
}

QByteArray LogLines::AllUtf8() const
{
    return TakeSnapshot().Utf8();
}

LogLines::Snapshot LogLines::TakeSnapshot() const
{
    // Copying the records takes no lock, so call this on the thread that appends. Later lines land
    // beyond the bytes recorded here.
    Snapshot snap;
    snap.chunks_.reserve(chunks_.size());
    for (const Chunk& c : chunks_)
        snap.chunks_.push_back(c.data);
    snap.lines_.reserve(lines_.size());
    for (const Line& l : lines_)
        snap.lines_.push_back({l.chunk, l.offset, l.size});
    return snap;
}

QByteArray LogLines::Snapshot::Utf8() const
{
    // One extra byte per line for its break: lines of 3 and 0 bytes need 5.
    qsizetype total = 0;
    for (const Piece& l : lines_)
        total += static_cast<qsizetype>(l.size) + 1;
    QByteArray out(total, Qt::Uninitialized);
    char* to = out.data();
    for (const Piece& l : lines_) {
        if (l.size > 0)
            std::memcpy(to, chunks_[l.chunk].get() + l.offset, l.size);
        to += l.size;
        *to++ = '\n';
    }
    return out;
}
