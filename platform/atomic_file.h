#pragma once
// Whole-file writes that a killed program or a power cut cannot leave half done:
// the bytes go to a temporary file in the target's folder (QSaveFile), which
// then takes the target's name in one rename.

#include <QByteArray>
#include <QString>

namespace platform {

// Writes bytes to path atomically. With sync the file's data reaches the disk
// before the rename and the folder's entry after it, so that a power cut
// leaves the old file or the new one; without it the file is safe from a killed
// program but not from a power cut until it is written again with sync.
// While it is written the temporary file holds an exclusive flock, which tells
// RemoveLeftoverTemporaries that its writer is alive.
// Throws std::runtime_error with the path and the reason; path is then left as it was.
void WriteFileAtomically(const QString& path, const QByteArray& bytes, bool sync = true);

// Removes the temporary files of path that a program killed while saving left
// behind: QSaveFile's "<name>.XXXXXX" and the ".<name>.<pid>-<n>.tmp" of earlier
// versions. One that a running writer holds locked, in this process or another,
// is left alone.
void RemoveLeftoverTemporaries(const QString& path);

} // namespace platform
