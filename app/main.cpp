#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/startup.h"
#include "platform/app_events.h"
#include "platform/serial_ports.h"
#include "platform/shell.h"
#include "platform/time_scale.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kExitCouldNotStart = 3;

const char* const kUsage = "Usage: trimbench [options]\n"
                           "\n"
                           "  --home DIR          program folder with settings.ini and access.digest\n"
                           "                      (default: the folder of the executable)\n"
                           "  --target IP         address of the target PLC (fills the target address)\n"
                           "  --service IP        address of the service PLC (fills the service address)\n"
                           "  --port COMn         calibrator port, one of the listed serial ports\n"
                           "  --time-scale F      0 < F <= 1: shortens every real duration of the program\n"
                           "                      (also TRIMBENCH_TIME_SCALE)\n"
                           "  --log-stdout        also write every event-log line to standard output\n"
                           "  --run test|verify   unattended run: fills the controls, presses \"Тестировать\" or\n"
                           "                      \"Поверить\", mirrors the event log to standard output and exits\n"
                           "                      when the run has ended: 0 passed (verification: completed),\n"
                           "                      1 a check failed, 2 refused, failed or stopped, 3 could not start\n"
                           "                      (restricted mode, no port). Messages are acknowledged and shown\n"
                           "                      on standard error, questions answered No, file dialogs cancelled.\n"
                           "  --auto-adjust       with --run test: adjust during the test (\" А.Р.\")\n"
                           "  --interactive       with --run: operator prompts during the run (acknowledged)\n"
                           "  --help              this text\n"
                           "\n"
                           "Qt's own options work as well, for example -platform offscreen where there is no display.\n"
                           "With TRIMBENCH_STALL_PROBE=1 an unattended run reports on standard error how late a 10 ms\n"
                           "heartbeat of the window's thread came at worst.\n";

// With TRIMBENCH_STALL_PROBE set, a 10 ms heartbeat on the GUI thread measures
// how late it comes while an unattended run is under way; the worst lateness
// goes to standard error at the end. A late beat is a frozen window.
class StallProbe {
public:
    static bool Wanted() { return !qEnvironmentVariableIsEmpty("TRIMBENCH_STALL_PROBE"); }
    void Start()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kBeatMs);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Beat(); });
        run_.start();
        last_ = 0;
        timer_.start();
    }
    void Report()
    {
        timer_.stop();
        Beat();
        std::fprintf(stderr, "trimbench: stall probe: worst lateness %lld ms at %lld ms of %lld ms, %lld beats\n",
                     static_cast<long long>(worst_), static_cast<long long>(worstAt_),
                     static_cast<long long>(run_.elapsed()), static_cast<long long>(beats_));
    }

private:
    void Beat()
    {
        const qint64 now = run_.elapsed();
        const qint64 late = now - last_ - kBeatMs;
        if (late > worst_) {
            worst_ = late;
            worstAt_ = now;
        }
        last_ = now;
        ++beats_;
    }
    static constexpr qint64 kBeatMs = 10;
    QTimer timer_;
    QElapsedTimer run_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    qint64 worstAt_ = 0;
    qint64 beats_ = 0;
};

struct Options {
    QString home;
    QString target;
    QString service;
    QString port;
    bool logStdout = false;
    bool unattended = false;
    QString run;
    bool autoAdjust = false;
    bool interactive = false;
};

int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Ctrl+C or a kill closes the main window as the exit button would, so that the
// settings are written and the links closed. The handler is in place before the
// windows are made; a signal that comes earlier waits in the pipe.
bool CatchStopSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

void CloseOnStopSignals(QWidget& window)
{
    if (g_signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        window.close();
    });
}

int Refuse(const QString& message)
{
    std::fprintf(stderr, "trimbench: %s\n", message.toUtf8().constData());
    return kExitCouldNotStart;
}

// Returns 0, or the exit code when the program must not start.
int Parse(const QStringList& args, Options& o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--home")) {
            if (!value(o.home))
                return Refuse(QStringLiteral("--home needs a folder"));
        } else if (a == QLatin1String("--target")) {
            if (!value(o.target))
                return Refuse(QStringLiteral("--target needs an address"));
        } else if (a == QLatin1String("--service")) {
            if (!value(o.service))
                return Refuse(QStringLiteral("--service needs an address"));
        } else if (a == QLatin1String("--port")) {
            if (!value(o.port))
                return Refuse(QStringLiteral("--port needs a port name such as COM3"));
        } else if (a == QLatin1String("--time-scale")) {
            bool ok = false;
            const double f = value(v) ? v.toDouble(&ok) : 0;
            if (!ok || !platform::TimeScale::SetFactor(f))
                return Refuse(QStringLiteral("--time-scale needs a number F with 0 < F <= 1"));
        } else if (a == QLatin1String("--log-stdout")) {
            o.logStdout = true;
        } else if (a == QLatin1String("--run")) {
            if (!value(v) || (v != QLatin1String("test") && v != QLatin1String("verify")))
                return Refuse(QStringLiteral("--run needs test or verify"));
            o.unattended = true;
            o.run = v;
        } else if (a == QLatin1String("--auto-adjust")) {
            o.autoAdjust = true;
        } else if (a == QLatin1String("--interactive")) {
            o.interactive = true;
        } else {
            return Refuse(QStringLiteral("unknown option %1 (see --help)").arg(a));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Help needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    platform::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("АТ ТРОМ"));
    platform::TimeScale::InitFromEnvironment();

    Options options;
    if (const int code = Parse(app.arguments(), options))
        return code;
    if ((options.autoAdjust || options.interactive) && !options.unattended)
        return Refuse(QStringLiteral("--auto-adjust and --interactive go with --run"));

    const QString home = options.home.isEmpty() ? QCoreApplication::applicationDirPath() : options.home;
    if (!QDir(home).exists())
        return Refuse(QStringLiteral("program folder %1 does not exist").arg(home));
    platform::ProgramFolder::Set(home);

    CatchStopSignals();
    AppWindows windows;
    try {
        if (options.logStdout || options.unattended)
            LogView::SetDefaultMirror(stdout);
        windows = CreateAppWindows(home);
        TformMain& w = *windows.formMain;
        CloseOnStopSignals(w);
        w.show();
        // The options fill the controls as an operator would, after the settings did.
        if (!options.target.isEmpty())
            w.edPLCIP_Target->setText(options.target);
        if (!options.service.isEmpty())
            w.edPLCIP_Service->setText(options.service);
        if (!options.port.isEmpty()) {
            const int index = w.cbCommSelect->findText(options.port);
            if (index < 0) {
                std::fprintf(stderr, "trimbench: port %s is not in the list of serial ports\n",
                             options.port.toUtf8().constData());
                if (options.unattended)
                    return kExitCouldNotStart;
            } else {
                w.cbCommSelect->setCurrentIndex(index);
            }
        }
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        std::fprintf(stderr, "trimbench: %s\n", e.what());
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QApplication::applicationName(), message);
        return kExitCouldNotStart;
    }
    StallProbe probe; // beats from the start of an unattended run to its end
    const bool probing = options.unattended && StallProbe::Wanted();
    if (options.unattended) {
        RunController* runs = windows.runs.get(); // lives until main returns
        const auto kind =
            options.run == QLatin1String("verify") ? RunController::Kind::Verification : RunController::Kind::Test;
        QObject::connect(runs, &RunController::RunEnded, &app, [runs, kind, &probe, probing](int status) {
            if (probing)
                probe.Report();
            if (kind == RunController::Kind::Verification && runs->Verification().WorkbookOpened())
                std::fprintf(stderr, "trimbench: verification workbook: %s\n",
                             runs->WorkbookPath().toUtf8().constData());
            std::fflush(stdout);
            QCoreApplication::exit(status);
        });
        const bool autoAdjust = options.autoAdjust;
        const bool interactive = options.interactive;
        QTimer::singleShot(0, &app, [runs, kind, autoAdjust, interactive, &probe, probing] {
            platform::AppEvents::Guard([&] {
                if (probing)
                    probe.Start();
                int status = 0;
                if (!runs->StartUnattended(kind, autoAdjust, interactive, &status)) {
                    std::fprintf(stderr, "trimbench: the run cannot start here (restricted mode or no port)\n");
                    QCoreApplication::exit(status);
                }
            });
        });
    }
    return app.exec();
}
