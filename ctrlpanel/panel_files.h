#pragma once
// Writing the panel's files: the recorder's CSV in Windows-1251 and the
// calibration files.

#include "platform/cp1251.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace panel_files {

class EFileWriteError : public std::runtime_error {
public:
    explicit EFileWriteError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Windows-1251, the code page the spreadsheets of the bench staff open CSV
// files with. A character the code page lacks becomes "?".
using platform::EncodeCp1251;
// Each line followed by CR LF, no byte-order mark.
QByteArray CsvBytes(const QStringList& lines);

// Replaces the file as a whole: the old content stays until the new one is
// complete. Throws EFileWriteError with the reason when it cannot.
void SaveBytes(const QString& path, const QByteArray& bytes);

} // namespace panel_files
