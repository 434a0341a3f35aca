/*
 * Sends messages, questions and file dialogs through one replaceable object: a call on
 * Prompts::Current reaches the installed prompts, or a DialogPrompts kept here when none is
 * installed. Both file dialogs convert the filter with QtFilter, share their settings through
 * Prepare and return by way of Chosen, which remembers the folder so that the next dialog opens
 * there. The installed pointer and the two folders are static state without a lock, and the
 * dialogs are widgets, so all of it belongs to the GUI thread.
 */
#include "platform/prompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QTreeView>

#include <algorithm>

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
    // Parts pair up as label and patterns, and a last part without a partner is dropped.
    // "A|*.a;*.b|B|*.c" becomes "A (*.a *.b);;B (*.c)".
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(u';', u' '));
    return out.join(QStringLiteral(";;"));
}

QString& StartFolder()
{
    static QString folder;
    return folder;
}
QString& LastFolder()
{
    static QString folder;
    return folder;
}

// The detail view shows the whole date and type, and the dialog is wide enough for them.
void Prepare(QFileDialog& dialog, const QString& ext)
{
    // Has to stay ahead of the search for the tree view below: a native dialog has no such Qt
    // widget to adjust.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setDirectory(DialogPrompts::Folder());
    dialog.setDefaultSuffix(ext);
    // Only ever enlarges: 640x480 becomes 860x520, while 1000x600 stays as it is.
    dialog.resize(std::max(dialog.width(), 860), std::max(dialog.height(), 520));
    // The name is internal to Qt's dialog; if it is not found, the columns just keep their default
    // widths.
    if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

QString Chosen(const QFileDialog& dialog)
{
    // value(0) gives an empty string for an empty list, and the remembered folder then stays
    // unchanged.
    const QString file = dialog.selectedFiles().value(0);
    if (!file.isEmpty())
        LastFolder() = QFileInfo(file).absolutePath();
    return file;
}

QString WithDefaultExt(QString name, const QString& ext)
{
    // With ext "txt", "report" becomes "report.txt", but "report.v2" already has a suffix and is
    // kept. The dot is added here, so ext comes without one.
    if (!name.isEmpty() && !ext.isEmpty() && QFileInfo(name).suffix().isEmpty())
        name += u'.' + ext;
    return name;
}
} // namespace

void DialogPrompts::SetStartFolder(const QString& folder)
{
    StartFolder() = folder;
}

QString DialogPrompts::Folder()
{
    // The remembered folder may have been deleted or unmounted since, so it is checked at each
    // call.
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir())
        return LastFolder();
    return StartFolder();
}

Prompts& Prompts::Current()
{
    // The pointer is read at each call, so Install takes effect from the next Current(); a
    // reference kept from before still leads to the old object.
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
    // No is the default button, so a hasty Enter does not confirm; any result other than Yes
    // counts as a refusal.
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
    Prepare(dialog, defaultExt);
    // Comes after Prepare, so that a bare file name is taken in the folder set there.
    dialog.selectFile(proposedName);
    // The caller asks before replacing a file where that matters.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // A cancelled dialog returns before Chosen and so leaves the remembered folder alone.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return WithDefaultExt(Chosen(dialog), defaultExt);
}

QString DialogPrompts::OpenFileName(const QString& filter, const QString& defaultExt, const QString& title)
{
    QFileDialog dialog(QApplication::activeWindow());
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFilter(filter));
    Prepare(dialog, defaultExt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // No extension is added here: the name belongs to an existing file and must be returned
    // unchanged.
    return Chosen(dialog);
}

} // namespace platform
