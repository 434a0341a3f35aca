/*
 * Passes a script as text to python3 and returns its exit code with both output streams merged.
 */
#pragma once
// Runs a Python check with Debian's own interpreter and modules.

#include <QProcess>
#include <QString>

struct PythonResult {
    // Stays -1 if Python did not start, crashed or ran over 60 s.
    int exitCode = -1;
    QString output;
};

inline PythonResult RunPython(const QString& script, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    PythonResult r;
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit) {
        r.output = QStringLiteral("python3 did not finish: ") + p.errorString();
        return r;
    }
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    return r;
}
