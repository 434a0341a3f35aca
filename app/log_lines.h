#pragma once
// The event log's lines in compact form: UTF-8 text in large chunks and a
// small record per line. A run can log for days and the log is never
// trimmed, so a line costs its text and a few bytes, and appending never
// moves what is already stored.

#include <QRgb>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class LogLines {
public:
    // Stores the line; returns its UTF-8 bytes, for whoever mirrors the log.
    QByteArray Append(QStringView text, QRgb colour);
    void Clear();

    int Count() const { return static_cast<int>(lines_.size()); }
    QString Text(int index) const;
    QByteArray Utf8(int index) const;
    // Every line's UTF-8 bytes, each followed by a line break: the saved log.
    QByteArray AllUtf8() const;

    // The lines as they are now, readable on any thread while this store goes
    // on: the stored bytes are shared, never moved, and only the small records
    // are copied.
    class Snapshot {
    public:
        QByteArray Utf8() const;

    private:
        friend class LogLines;
        struct Piece {
            uint32_t chunk;
            uint32_t offset;
            uint32_t size;
        };
        std::vector<std::shared_ptr<const char[]>> chunks_;
        std::vector<Piece> lines_;
    };
    Snapshot TakeSnapshot() const;
    QRgb Colour(int index) const { return lines_[static_cast<size_t>(index)].colour; }
    int Length(int index) const { return lines_[static_cast<size_t>(index)].utf16; }

private:
    struct Line {
        uint32_t chunk;
        uint32_t offset;
        uint32_t size;  // UTF-8 bytes
        uint32_t utf16; // QString length
        QRgb colour;
    };
    struct Chunk {
        std::shared_ptr<char[]> data; // shared with snapshots; bytes once written never change
        uint32_t capacity = 0;
        uint32_t used = 0;
    };
    static constexpr uint32_t kChunkBytes = 256 * 1024;

    std::vector<Chunk> chunks_;
    std::deque<Line> lines_;
};
