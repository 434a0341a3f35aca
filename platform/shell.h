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

    // Which folder the program uses: --home when given; else the executable's
    // folder when it holds settings.ini or is writable (a portable copy); else,
    // for an installed program, <data home>/trimbench. An executable in the
    // installed binary folder always takes the data home, also for root, so that
    // nothing is ever written beside /usr/bin/trimbench.
    struct Choice {
        QString path;
        enum class Why { Home, Portable, DataHome } why = Why::Portable;
    };
    static Choice Resolve(const QString& homeOption, const QString& executableFolder,
                          const QString& installedBinFolder = InstalledBinFolder(),
                          const QString& dataHome = DataHome());
    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static QString DataHome();
    static QString InstalledBinFolder();
    static QString Describe(Choice::Why why);
};

// Opens a document in the desktop's default application; false when none could be started
// or the desktop has no program for that kind of file.
bool ShellOpen(const QString& path);
// Whether the desktop names a program for the file's kind (xdg-mime query default).
bool HasDefaultApplication(const QString& path);

} // namespace platform
