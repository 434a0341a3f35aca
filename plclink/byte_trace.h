#pragma once
// A byte trace of both PLC links for diagnosing a bench fault from a text file.
// Off unless the environment variable TRIMBENCH_PLC_TRACE names a file; each
// packet then becomes one line appended to it: time, link, direction, count
// and the bytes in hex.

#include "plclink/packet.h"

#include <QByteArray>

namespace ByteTrace {

enum class Direction { Sent, Received };

bool Enabled();
void Record(LinkId link, Direction direction, const QByteArray& bytes);

} // namespace ByteTrace
