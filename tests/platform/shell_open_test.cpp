// Whether the desktop has a program for a kind of file, as the end of a
// verification asks before it opens the workbook: answered from the desktop's
// own MIME tables (xdg-mime) in a home of the test's own.
#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>

namespace {

class DesktopHome {
public:
    DesktopHome()
    {
        for (const char* name : kVariables) {
            saved_.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            qunsetenv(name);
        }
        QDir(dir_.path()).mkpath(QStringLiteral("config"));
        QDir(dir_.path()).mkpath(QStringLiteral("data/applications"));
        QDir(dir_.path()).mkpath(QStringLiteral("system"));
        // The system's MIME database, so that the file's kind is known, without its programs.
        QFile::link(QStringLiteral("/usr/share/mime"), dir_.filePath(QStringLiteral("system/mime")));
        qputenv("HOME", dir_.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", dir_.filePath(QStringLiteral("system")).toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", dir_.filePath(QStringLiteral("system")).toLocal8Bit());
    }
    ~DesktopHome()
    {
        for (const auto& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }
    void Write(const QString& name, const QByteArray& text) const
    {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
    }
    QString File(const QString& name) const { return dir_.filePath(name); }

private:
    static constexpr std::array kVariables{"HOME",
                                           "XDG_CONFIG_HOME",
                                           "XDG_DATA_HOME",
                                           "XDG_DATA_DIRS",
                                           "XDG_CONFIG_DIRS",
                                           "XDG_CURRENT_DESKTOP",
                                           "KDE_FULL_SESSION",
                                           "GNOME_DESKTOP_SESSION_ID",
                                           "DESKTOP_SESSION"};
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QTemporaryDir dir_;
    std::vector<Saved> saved_;
};

TEST(ShellOpen, AWorkbookWithoutASpreadsheetProgramIsToldApart)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime (package xdg-utils) is not installed";
    DesktopHome home;
    home.Write(QStringLiteral("Поверка 1234.xlsx"), "PK");
    const QString workbook = home.File(QStringLiteral("Поверка 1234.xlsx"));
    EXPECT_FALSE(platform::HasDefaultApplication(workbook));
    EXPECT_FALSE(platform::ShellOpen(workbook));

    home.Write(QStringLiteral("data/applications/sheet.desktop"),
               "[Desktop Entry]\nType=Application\nName=Sheet\nExec=true %f\n"
               "MimeType=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;\n");
    home.Write(
        QStringLiteral("config/mimeapps.list"),
        "[Default Applications]\napplication/vnd.openxmlformats-officedocument.spreadsheetml.sheet=sheet.desktop\n");
    EXPECT_TRUE(platform::HasDefaultApplication(workbook));
}

} // namespace
