#pragma once
// A trace of every byte on the PLC links for the service engineer: with
// TRIMBENCH_BYTE_TRACE naming a file, each send and each read is appended to it
// as one line, "14:05:09.123 target > 20 5a 11 6b" (">" sent, "<" received).
// Off when the variable is unset or empty.

#include <QString>
#include <cstdint>

namespace platform {

class ByteTrace {
public:
    enum class Direction { Sent, Received };
    static bool Enabled();
    static void Write(const char* link, Direction direction, const void* data, qint64 size);
    // The line as it goes into the file, without its line break.
    static QString Line(const QString& time, const char* link, Direction direction, const void* data, qint64 size);
};

} // namespace platform
