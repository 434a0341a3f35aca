// Renders the main window in factory mode, with one serial port listed, to a PNG.
// Usage: main_window_shot OUT.png   (under xvfb-run, or -platform offscreen)

#include "app/main_window.h"
#include "app/startup.h"
#include "platform/access_digest.h"
#include "platform/app_events.h"
#include "tests/support/controls.h"
#include "widgets/shape_indicator.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <unistd.h>

// Builds a temporary home directory holding settings, an access digest and a link to one
// pseudo-terminal, then creates the program's windows from it and shows the main one. Log lines
// and a part-filled progress bar give it the look of a run in progress. The window and its popup
// menu are grabbed separately and composed with a drawn title and hint into one image. The home
// files and SERIALCOMM_DIR are set up before CreateAppWindows is called. The exit code is 0 when
// the image was saved, 1 when saving failed and 2 when the output path is missing.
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
    // The digest is computed from the same office string the settings hold, so a change to one
    // must reach the other.
    QFile digest(home.filePath(QStringLiteral("access.digest")));
    digest.open(QIODevice::WriteOnly);
    digest.write(platform::AccessDigest::OfficeDigest(office).toLatin1() + '\n');
    digest.close();

    int master = -1, slave = -1;
    char name[256] = {};
    // The COM3 link points at the slave end of the pair. If openpty fails, the link and the
    // variable are skipped and the picture is still made.
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
        QDir().mkpath(home.filePath(QStringLiteral("serialcomm")));
        QFile::link(QString::fromLocal8Bit(name), home.filePath(QStringLiteral("serialcomm/COM3")));
        qputenv("SERIALCOMM_DIR", home.filePath(QStringLiteral("serialcomm")).toLocal8Bit());
    }

    AppWindows windows = CreateAppWindows(home.path());
    TformMain& w = *windows.formMain;
    w.show();
    Control<LogView>(w, "reLogView")
        ->AppendLogLine(QStringLiteral("Запрос подключения к тестируемому/регулируемому ПЛК..."), LogColor::Olive,
                        true);
    Control<LogView>(w, "reLogView")
        ->AppendLogLine(QStringLiteral("Успешное подключение к тестируемому/регулируемому ПЛК..."), LogColor::Green,
                        true);
    Control<LogView>(w, "reLogView")
        ->AppendLogLine(QStringLiteral("[!] Ошибка связи с сервисным ПЛК, код: 10061."), LogColor::Red, true);
    Control<LogView>(w, "reLogView")
        ->AppendLogLine(QStringLiteral("[!] Тест остановлен оператором."), LogColor::Purple, true);
    w.SetProgressVisible(true);
    Control<QProgressBar>(w, "pbStatus")->setRange(0, 31);
    Control<QProgressBar>(w, "pbStatus")->setValue(12);
    QTest::qWait(300);

    // Without a window manager there is no title bar, so the title is drawn above
    // the window; the popup menu and the indicator's hint go beside it.
    const QPixmap client = w.grab();
    // popup() returns at once, so the wait below lets the event loop lay out and paint the menu
    // before it is grabbed.
    Control<QMenu>(w, "pmService")->popup(w.mapToGlobal(QPoint(700, 0)));
    QTest::qWait(100);
    const QPixmap menu = Control<QMenu>(w, "pmService")->grab();
    Control<QMenu>(w, "pmService")->hide();
    const int titleHeight = 28;
    // The right column is at least 260 wide so its captions fit beside a narrow menu: a client 800
    // wide with a menu 180 wide gives 800 + 24 + 260 = 1084.
    QImage shot(client.width() + 24 + qMax(menu.width(), 260), client.height() + titleHeight, QImage::Format_RGB32);
    shot.fill(QColor(236, 236, 236));
    QPainter p(&shot);
    p.fillRect(0, 0, client.width(), titleHeight, QColor(48, 64, 96));
    p.setPen(Qt::white);
    QFont title = w.font();
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(8, 0, client.width() - 16, titleHeight), Qt::AlignVCenter | Qt::AlignLeft, w.windowTitle());
    p.drawPixmap(0, titleHeight, client);
    const int x = client.width() + 12;
    p.setPen(Qt::black);
    p.setFont(w.font());
    p.drawText(x, titleHeight + 20, QStringLiteral("pmService (right click on shCalibPLC):"));
    p.drawPixmap(x, titleHeight + 30, menu);
    const int hintY = titleHeight + 40 + menu.height();
    p.drawText(x, hintY + 14, QStringLiteral("hint of shCalibPLC:"));
    const QRect hint(x, hintY + 22, 160, 24);
    p.fillRect(hint, QColor(255, 255, 225));
    p.drawRect(hint);
    p.drawText(hint, Qt::AlignCenter, Control<ShapeIndicator>(w, "shCalibPLC")->toolTip());
    p.end();
    const bool ok = shot.save(app.arguments().at(1));
    std::printf("%s: %s (%s)\n", ok ? "saved" : "failed", qPrintable(app.arguments().at(1)),
                w.RestrictedMode() ? "restricted" : "factory");
    // Both ends stay open until the capture is over, since the device behind COM3 exists only
    // while the pair does.
    if (master >= 0) {
        ::close(master);
        ::close(slave);
    }
    return ok ? 0 : 1;
}
