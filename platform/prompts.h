#pragma once
// One seam for every message box, Yes/No warning question and file dialog, so
// that tests can answer them by script and unattended runs by rule.

#include <QString>

class QWidget;

namespace platform {

class Prompts {
public:
    virtual ~Prompts() = default;
    // A plain message box with OK.
    virtual void Message(const QString& text) = 0;
    // A warning box with Yes and No; true for Yes.
    virtual bool WarningYesNo(const QString& text) = 0;
    // File dialogs; an empty result means the operator cancelled. An empty
    // title leaves the platform's own.
    virtual QString SaveFileName(const QString& filter, const QString& defaultExt, const QString& proposedName,
                                 const QString& title) = 0;
    virtual QString OpenFileName(const QString& filter, const QString& defaultExt, const QString& title) = 0;

    static Prompts& Current();
    // Replaces the prompts in use (ownership stays with the caller); null restores
    // the dialogs of the desktop.
    static void Install(Prompts* prompts);
};

// Real dialogs.
class DialogPrompts : public Prompts {
public:
    // File dialogs open in this folder (the program folder) until the operator
    // has chosen a file; then in the folder of the last file chosen.
    static void SetStartFolder(const QString& folder);
    static QString Folder();

    void Message(const QString& text) override;
    bool WarningYesNo(const QString& text) override;
    QString SaveFileName(const QString& filter, const QString& defaultExt, const QString& proposedName,
                         const QString& title) override;
    QString OpenFileName(const QString& filter, const QString& defaultExt, const QString& title) override;
};

} // namespace platform
