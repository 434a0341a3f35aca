#pragma once
// What a report reads from files it did not write: a record, checked against
// its schema before anything of it is drawn, and a run's log, read only from a
// regular file and only up to a bound.

#include "records/run_record.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace report {

inline constexpr qint64 kMaxRecordBytes = 4 << 20; // a full verification is about 100 KB
inline constexpr qint64 kMaxLogBytes = 4 << 20;    // a day's log is well under 1 MB
// Beyond these a record is not one the bench wrote, and its page would be too large to pass on.
inline constexpr int kMaxChecks = 2000;
inline constexpr int kMaxPoints = 2000;
inline constexpr int kMaxReadings = 64;
inline constexpr int kMaxText = 4096;

// The first place where doc breaks the rules of the schema its "schema" field
// names (or the bounds above), as "plc.factory_number: ожидается …"; nullopt
// when it keeps them all.
std::optional<QString> FirstRecordError(const QJsonValue& doc);

// The record of a file, checked whole; nullopt with the reason (in Russian).
std::optional<records::RunRecord> ReadRecordFile(const QString& path, QString* error);

// At most maxBytes of a regular file: a device, a FIFO, a socket or a folder is
// never read (nor waited on). *size gets the file's whole size.
std::optional<QByteArray> ReadRegularFile(const QString& path, qint64 maxBytes, qint64* size, QString* error);

} // namespace report
