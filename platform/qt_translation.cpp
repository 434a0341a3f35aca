/*
 * Loads Qt's own Russian texts into the application and keeps the translator alive while they are
 * in use. InstallRussian tries each folder in turn and does nothing on a repeated call; Remove
 * undoes it, after which it can be installed again.
 */
#include "platform/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

namespace platform {

namespace {
std::unique_ptr<QTranslator>& Installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}
} // namespace

QStringList QtTranslation::Folders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                        QStringLiteral("/usr/share/qt6/translations")};
    // Qt's path may be the fixed one, which would then be searched and reported twice.
    folders.removeDuplicates();
    return folders;
}

bool QtTranslation::InstallRussian(QString* why)
{
    if (Installed())
        return true;
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : Folders()) {
        if (translator->load(QStringLiteral("qtbase_ru"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            // The application holds only a raw pointer, so ownership moves to the static; the move
            // leaves the object's address unchanged.
            Installed() = std::move(translator);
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
    if (Installed()) {
        // Must come before the reset, while the pointer is still valid.
        QCoreApplication::removeTranslator(Installed().get());
        Installed().reset();
    }
}

} // namespace platform
