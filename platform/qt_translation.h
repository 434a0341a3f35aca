#pragma once
// Qt's own texts (message box buttons, file dialogs, context menus, socket
// errors) in Russian, whatever the system locale: the whole interface is Russian.

#include <QString>

namespace platform {

class QtTranslation {
public:
    // Loads the system's qtbase_ru.qm into the application. False, with the
    // reason in *why, when the file is missing or unreadable; the program then
    // goes on with Qt's English texts.
    static bool InstallRussian(QString* why = nullptr);
    // Takes the translation out again (tests).
    static void Remove();
    // The folders searched for qtbase_ru.qm, first the one Qt was built with.
    static QStringList Folders();
};

} // namespace platform
