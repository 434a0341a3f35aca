/*
 * Puts two translators into the application: Qt's own Russian file from the first folder where it
 * loads, then a small built-in table for file type names. Both are held in static pointers,
 * because Qt does not take ownership of a translator. The application object has to exist before
 * InstallRussian is called.
 */
#include "platform/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>
#include <memory>
#include <utility>

namespace platform {

namespace {
std::unique_ptr<QTranslator>& Installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// The file types of the file dialog's detail view, which Qt 6 names in a
// context that its Russian translation does not have yet.
class FileTypeTexts : public QTranslator {
public:
    // No file is loaded into the base class, so its own isEmpty would report an empty translator.
    bool isEmpty() const override { return false; }
    // A null string means "not known here", and Qt goes on to the next translator. The context is
    // compared first, so that a common word such as "File" is not replaced elsewhere.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const std::pair<const char*, const char*> kTexts[] = {
            {"Folder", "Папка"},   {"File", "Файл"},       {"%1 File", "Файл %1"},    {"Drive", "Диск"},
            {"Shortcut", "Ярлык"}, {"Alias", "Псевдоним"}, {"Unknown", "Неизвестно"},
        };
        for (const auto& [english, russian] : kTexts)
            if (std::strcmp(source, english) == 0)
                return QString::fromUtf8(russian);
        return {};
    }
};

std::unique_ptr<QTranslator>& FileTypes()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
} // namespace

QStringList QtTranslation::Folders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                        QStringLiteral("/usr/share/qt6/translations")};
    // Qt's own path may be the same as the fixed one; it is then searched and reported once.
    folders.removeDuplicates();
    return folders;
}

bool QtTranslation::InstallRussian(QString* why)
{
    // A second call changes nothing and leaves *why untouched.
    if (Installed())
        return true;
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : Folders()) {
        if (translator->load(QStringLiteral("qtbase_ru"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            // Moving the pointer does not move the object, so the address given to Qt stays valid.
            Installed() = std::move(translator);
            FileTypes() = std::make_unique<FileTypeTexts>();
            // Qt asks the translator installed last first, so this table takes precedence over the
            // loaded file.
            QCoreApplication::installTranslator(FileTypes().get());
            return true;
        }
    }
    if (why)
        *why =
            QStringLiteral("Qt's Russian translation qtbase_ru.qm was not found in %1 (package qt6-translations-l10n); "
                           "Qt's own buttons and dialogs stay in English")
                .arg(Folders().join(QStringLiteral(", ")));
    return false;
}

void QtTranslation::Remove()
{
    // Each translator is taken out of the application before it is destroyed. The empty pointer
    // then lets InstallRussian load it again.
    if (Installed()) {
        QCoreApplication::removeTranslator(Installed().get());
        Installed().reset();
    }
    if (FileTypes()) {
        QCoreApplication::removeTranslator(FileTypes().get());
        FileTypes().reset();
    }
}

} // namespace platform
