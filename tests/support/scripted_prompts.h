#pragma once
// Prompts answered from a script, with a record of everything asked: the
// tests' stand-in for the operator.

#include "platform/prompts.h"

#include <QStringList>
#include <deque>
#include <vector>

namespace platform {

class ScriptedPrompts : public Prompts {
public:
    enum class Kind { Message, Question, SaveFile, OpenFile };
    struct Asked {
        Kind kind;
        QString text;  // message or question; for file dialogs the proposed name
        QString title; // file dialogs
    };

    // Answers are taken in order; a question with no scripted answer gets No,
    // a file dialog with none is cancelled.
    std::deque<bool> answers;
    std::deque<QString> files;
    std::vector<Asked> asked;

    void Message(const QString& text) override { asked.push_back({Kind::Message, text, {}}); }

    bool WarningYesNo(const QString& text) override
    {
        asked.push_back({Kind::Question, text, {}});
        if (answers.empty())
            return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }

    QString SaveFileName(const QString&, const QString&, const QString& proposedName, const QString& title) override
    {
        asked.push_back({Kind::SaveFile, proposedName, title});
        return NextFile();
    }

    QString OpenFileName(const QString&, const QString&, const QString& title) override
    {
        asked.push_back({Kind::OpenFile, QString(), title});
        return NextFile();
    }

    QStringList Messages() const
    {
        QStringList out;
        for (const auto& a : asked)
            if (a.kind == Kind::Message)
                out << a.text;
        return out;
    }

private:
    QString NextFile()
    {
        if (files.empty())
            return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

} // namespace platform
