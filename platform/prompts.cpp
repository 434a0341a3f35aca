#include "platform/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {

namespace {
DialogPrompts& Dialogs()
{
    static DialogPrompts dialogs;
    return dialogs;
}
Prompts*& Installed()
{
    static Prompts* installed = nullptr;
    return installed;
}

// Turns "Текстовые файлы|*.txt" into the Qt form "Текстовые файлы (*.txt)".
QString QtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return out.join(QStringLiteral(";;"));
}

QString WithDefaultExt(QString name, const QString& ext)
{
    if (!name.isEmpty() && !ext.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += u'.' + ext;
    return name;
}
} // namespace

Prompts& Prompts::Current()
{
    return Installed() ? *Installed() : static_cast<Prompts&>(Dialogs());
}

void Prompts::Install(Prompts* prompts)
{
    Installed() = prompts;
}

void DialogPrompts::Message(const QString& text)
{
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(), text);
}

bool DialogPrompts::WarningYesNo(const QString& text)
{
    return QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationName(), text,
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString DialogPrompts::SaveFileName(const QString& filter, const QString& defaultExt, const QString& proposedName,
                                    const QString& title)
{
    QFileDialog dialog(QApplication::activeWindow());
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QtFilter(filter));
    dialog.setDefaultSuffix(defaultExt);
    dialog.selectFile(proposedName);
    // The caller asks before replacing a file where that matters.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return WithDefaultExt(dialog.selectedFiles().first(), defaultExt);
}

QString DialogPrompts::OpenFileName(const QString& filter, const QString& defaultExt, const QString& title)
{
    QFileDialog dialog(QApplication::activeWindow());
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFilter(filter));
    dialog.setDefaultSuffix(defaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace platform
