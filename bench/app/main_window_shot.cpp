// Renders the main window in factory mode, with one serial port listed, to a PNG.
// Usage: main_window_shot OUT.png   (under xvfb-run, or -platform offscreen)

#include "app/main_window.h"
#include "app/startup.h"
#include "platform/access_digest.h"
#include "platform/app_events.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    if (app.arguments().size() < 2) {
        std::fprintf(stderr, "usage: main_window_shot OUT.png\n");
        return 2;
    }
    QTemporaryDir home;
    const QString office = QStringLiteral("Стенд 1");
    QFile ini(home.filePath(QStringLiteral("settings.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write(QStringLiteral("[CONNECTIONS]\nTarget=127.0.0.1\nService=127.0.0.1\nComm=0\n[VELTRA]\nOffice=%1\n")
                  .arg(office)
                  .toUtf8());
    ini.close();
    QFile digest(home.filePath(QStringLiteral("access.digest")));
    digest.open(QIODevice::WriteOnly);
    digest.write(platform::AccessDigest::OfficeDigest(office).toLatin1() + '\n');
    digest.close();

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        QDir().mkpath(home.filePath(QStringLiteral("serialcomm")));
        QFile::link(QString::fromLocal8Bit(name), home.filePath(QStringLiteral("serialcomm/COM3")));
        qputenv("SERIALCOMM_DIR", home.filePath(QStringLiteral("serialcomm")).toLocal8Bit());
    }

    AppWindows windows = CreateAppWindows(home.path());
    TformMain& w = *windows.formMain;
    w.show();
    w.reLogView->AppendLogLine(QStringLiteral("Запрос подключения к тестируемому/регулируемому ПЛК..."),
                               LogColor::Olive, true);
    w.reLogView->AppendLogLine(QStringLiteral("Успешное подключение к тестируемому/регулируемому ПЛК..."),
                               LogColor::Green, true);
    w.reLogView->AppendLogLine(QStringLiteral("[!] Ошибка связи с сервисным ПЛК, код: 10061."), LogColor::Red, true);
    w.reLogView->AppendLogLine(QStringLiteral("[!] Тест остановлен оператором."), LogColor::Purple, true);
    QTest::qWait(300);
    const bool ok = w.grab().save(app.arguments().at(1));
    std::printf("%s: %s (%s)\n", ok ? "saved" : "failed", qPrintable(app.arguments().at(1)),
                w.RestrictedMode() ? "restricted" : "factory");
    if (master >= 0) {
        ::close(master);
        ::close(slave);
    }
    return ok ? 0 : 1;
}
