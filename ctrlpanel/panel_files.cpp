/*
 * Encodes text lines as CSV bytes and writes files through QSaveFile, which replaces the target
 * only on commit.
 */
#include "ctrlpanel/panel_files.h"

#include <QSaveFile>

namespace panel_files {

QByteArray CsvBytes(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines) {
        out += EncodeCp1251(line);
        out += "\r\n";
    }
    return out;
}

void SaveBytes(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileWriteError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(path, file.errorString()));
    // A short write skips the commit, so the unfinished data is discarded when the QSaveFile goes
    // out of scope.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw EFileWriteError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(path, file.errorString()));
}

} // namespace panel_files
