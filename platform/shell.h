#pragma once
// The program folder and the desktop's "open" for documents.

#include <QString>

namespace platform {

class ProgramFolder {
public:
    // The executable's folder unless --home set another one.
    static QString Path();
    static void Set(const QString& path);
    static QString File(const QString& name);
};

// Opens a document in the desktop's default application; false when none could be started.
bool ShellOpen(const QString& path);

} // namespace platform
