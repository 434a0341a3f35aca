#include "app/ip_address.h"
#include "app/main_window.h"
#include "app/run_controller.h"
#include "app/setup_check.h"
#include "app/startup.h"
#include "platform/access_digest.h"
#include "platform/app_events.h"
#include "platform/ini_file.h"
#include "platform/qt_translation.h"
#include "platform/serial_ports.h"
#include "platform/shell.h"
#include "platform/time_scale.h"
#include "records/history_commands.h"
#include "report/report_command.h"

#include <QComboBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Used for refusals and start-up failures, apart from the 0, 1 and 2 with which a run itself may
// end.
constexpr int kExitCouldNotStart = 3;

const char* const kUsage = "Usage: trimbench [options]\n"
                           "\n"
                           "  --home DIR          program folder with settings.ini and access.digest\n"
                           "                      (default: the folder of the executable when it holds\n"
                           "                      settings.ini or is writable, else $XDG_DATA_HOME/trimbench)\n"
                           "  --target IP         address of the target PLC (fills the target address)\n"
                           "  --service IP        address of the service PLC (fills the service address)\n"
                           "  --port COMn         calibrator port, one of the listed serial ports\n"
                           "  --time-scale F      0 < F <= 1: shortens every real duration of the program\n"
                           "                      (also TRIMBENCH_TIME_SCALE)\n"
                           "  --log-stdout        also write every event-log line to standard output\n"
                           "  --run test|verify   unattended run: fills the controls, presses \"Тестировать\" or\n"
                           "                      \"Поверить\", mirrors the event log to standard output and exits\n"
                           "                      when the run has ended: 0 passed (verification: completed\n"
                           "                      and fit, \"Годен\"), 1 a check failed (verification: completed\n"
                           "                      and unfit, \"Негоден\"), 2 refused, failed or stopped, 3 could\n"
                           "                      not start (restricted mode, no port). Messages are acknowledged\n"
                           "                      and shown on standard error, questions answered No, file\n"
                           "                      dialogs cancelled.\n"
                           "  --auto-adjust       with --run test: adjust during the test (\" А.Р.\")\n"
                           "  --conditions t=21.5,rh=45,p=100.2,u=220  with --run verify and a station profile\n"
                           "                      (verification-profile.ini): the measured temperature (°C),\n"
                           "                      humidity (%), pressure (kPa) and supply voltage (V)\n"
                           "  --owner TEXT        with a station profile: the PLC's owner (else the profile's)\n"
                           "  --tax-number NUMBER  with a station profile: the owner's tax number (ИНН)\n"
                           "  --manufactured DATE  with a station profile: the PLC's date of manufacture,\n"
                           "                      YYYY-MM-DD or DD.MM.YYYY\n"
                           "  --interactive       with --run: operator prompts during the run (acknowledged)\n"
                           "  --record FILE.json  with --run: write the run's record (JSON, trimbench.run/2) when\n"
                           "                      the run has ended; with --report and no --run: read the\n"
                           "                      record to report from this file\n"
                           "  --junit FILE.xml    with --run: write the run as JUnit XML (one test case per check;\n"
                           "                      verification: per point, failed when \"Негоден\") when the\n"
                           "                      run has ended; a file that cannot be written is\n"
                           "                      reported and leaves the exit status as it is\n"
                           "  --report FILE.html  with --run: write the run's report (one self-contained web page:\n"
                           "                      deviations against their limits, adjustment table, verification\n"
                           "                      charts, the log) when the run has ended; a file that cannot be\n"
                           "                      written is reported and leaves the exit status as it is\n"
                           "  --report FILE.html --record RUN.json | --run-id ID | --last\n"
                           "                      without --run: the report of a run kept before, from its record\n"
                           "                      file, from the station history by id (or a unique start of it),\n"
                           "                      or the newest run in the station history, and exit; the log\n"
                           "                      is the one the station history keeps with the run\n"
                           "  --history-report FILE.html FACTORY_NUMBER  every run of that PLC in the station\n"
                           "                      history, newest first, and per channel a trend of its tests\n"
                           "                      and one of its verifications, and exit\n"
                           "  --last-runs N       with --history-report: the trends of the last N runs of each\n"
                           "                      kind (50); the table lists every run\n"
                           "  --quality-report FILE.html [--since DATE] [--until DATE]  the station's quality\n"
                           "                      over the period (dates YYYY-MM-DD, both included): first-pass\n"
                           "                      yield per day, a Pareto of the failing checks, a control chart\n"
                           "                      with Cp and Cpk per check (every station's, from the factory\n"
                           "                      history, when settings.ini names a server), and exit\n"
                           "  --history [NUMBER]  the runs in the station history, newest first (time, kind,\n"
                           "                      factory number, outcome, worst deviation as a share of its\n"
                           "                      limit), only those of factory number NUMBER when given, and exit\n"
                           "  --history-json [NUMBER]  the same runs as their records, one JSON array, and exit\n"
                           "  --export-history FILE.jsonl  every record of the history, one JSON object a line\n"
                           "  --where             print the program folder, the settings file, the workbook folder,\n"
                           "                      the history database and the serial map in use, and exit\n"
                           "  --check             check the set-up (display, fonts, program folder, settings, mode,\n"
                           "                      serial ports, both PLCs) and exit: 0 ready for a run, 1 not\n"
                           "  --list-ports        the serial ports COMn the program offers, with their devices, and\n"
                           "                      where the list comes from (the serial map folder or the automatic\n"
                           "                      numbering of /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*)\n"
                           "  --version           the program's name and version\n"
                           "  --help              this text\n"
                           "\n"
                           "An unknown option exits with 2, an option value the program cannot start with with 3.\n"
                           "Qt's own options work as well, for example -platform offscreen. An unattended run with no\n"
                           "display uses the offscreen platform by itself; the window needs a display.\n"
                           "With TRIMBENCH_STALL_PROBE=1 an unattended run reports on standard error how late a 5 ms\n"
                           "heartbeat of the window's thread came at worst.\n"
                           "With TRIMBENCH_NO_HISTORY=1 runs are not written to the station history (history.sqlite\n"
                           "in the program folder); --record and --junit still work.\n";

// With TRIMBENCH_STALL_PROBE set, a 5 ms heartbeat on the GUI thread measures
// how late it comes while an unattended run is under way; the worst lateness
// goes to standard error at the end. A late beat is a frozen window.
class StallProbe {
public:
    // A variable set to an empty value counts as not set.
    static bool Wanted() { return !qEnvironmentVariableIsEmpty("TRIMBENCH_STALL_PROBE"); }
    void Start()
    {
        // The default coarse type lets Qt shift the beats a little, which would be measured as
        // lateness.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kBeatMs);
        // The timer is also the context object, so no beat can come once the probe is destroyed.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Beat(); });
        run_.start();
        last_ = 0;
        timer_.start();
    }
    void Report()
    {
        // One more beat is made by hand after the stop: it measures the gap since the last real
        // one, which would be lost if the run ended inside a stall.
        timer_.stop();
        Beat();
        std::fprintf(stderr, "trimbench: stall probe: worst lateness %lld ms at %lld ms of %lld ms, %lld beats\n",
                     static_cast<long long>(worst_), static_cast<long long>(worstAt_),
                     static_cast<long long>(run_.elapsed()), static_cast<long long>(beats_));
        // Whether the thread was busy or waiting (blocked or not scheduled) in each long gap.
        for (const Stall& st : stalls_)
            std::fprintf(stderr, "trimbench: stall probe: late %lld ms at %lld ms, thread CPU %.1f ms in the gap\n",
                         static_cast<long long>(st.late), static_cast<long long>(st.at), st.cpuMs);
    }

private:
    void Beat()
    {
        const qint64 now = run_.elapsed();
        // Counted from the previous beat, less the interval due: beats at 100 ms and 130 ms give
        // 130 - 100 - 5 = 25 ms, which is above kReportedMs and so is listed.
        const qint64 late = now - last_ - kBeatMs;
        // This clock counts only the time the calling thread spent on a processor. In a gap of 30
        // ms, about 29 ms of it means the thread was busy, about 1 ms that it waited.
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        const double cpuMs = cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
        // The list stops at 200 entries so that the report stays bounded; the worst value and the
        // beat count go on being kept after that.
        if (late > kReportedMs && stalls_.size() < 200)
            stalls_.push_back({late, now, cpuMs - lastCpuMs_});
        lastCpuMs_ = cpuMs;
        // Of equal values the first one keeps its place.
        if (late > worst_) {
            worst_ = late;
            worstAt_ = now;
        }
        // Set to the real time and not to the time the beat was due, so that one stall is not
        // counted again in the beats after it.
        last_ = now;
        ++beats_;
    }
    static constexpr qint64 kBeatMs = 5;
    static constexpr qint64 kReportedMs = 16; // one frame
    struct Stall {
        qint64 late;
        qint64 at;
        double cpuMs;
    };
    std::vector<Stall> stalls_;
    double lastCpuMs_ = 0;
    QTimer timer_;
    QElapsedTimer run_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    qint64 worstAt_ = 0;
    qint64 beats_ = 0;
};

struct Options {
    bool help = false;
    bool version = false;
    bool listPorts = false;
    bool platformGiven = false; // -platform on the command line
    QString home;
    QString target;
    QString service;
    QString port;
    bool logStdout = false;
    bool unattended = false;
    QString run;
    bool autoAdjust = false;
    bool interactive = false;
    bool check = false;
    bool where = false;
    bool history = false;       // one of the history options: args go to records::RunHistoryCommand
    bool reportCommand = false; // a report of a kept run: args go to report::RunReportCommand
    QString reportFile;
    QString recordFile;
    QString junitFile;
    ProtocolInputs protocol; // --conditions, --owner, --tax-number, --manufactured (with a station profile)
};

// Read end, then write end. Both stay -1 until the pipe is made, and CloseOnStopSignals() takes
// that to mean there is nothing to listen to.
int g_signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // A signal handler may call only async-signal-safe functions; write() is one, Qt's functions
    // are not. One byte goes out per signal, so that the reader can count them. The result is
    // dropped because a handler could do nothing about a failure.
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Ctrl+C or a kill closes the main window as the exit button would, so that the
// settings are written and the links closed. The handler is in place before the
// windows are made; a signal that comes earlier waits in the pipe.
bool CatchStopSignals()
{
    // O_NONBLOCK lets the read loop end when the pipe is empty instead of freezing the window's
    // thread, and keeps the handler from hanging on a full pipe. O_CLOEXEC keeps both ends out of
    // programs started from here.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // System calls that a signal interrupts are resumed where the system can do so, instead of
    // failing with EINTR in code that does not expect it.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return true;
}

// In an unattended run each signal goes to the run instead: the first is an
// operator stop, a second one ends the program.
void CloseOnStopSignals(QWidget& window, RunController* unattendedRun)
{
    // Without the pipe no handler was installed either, so the signals keep the action they had
    // before.
    if (g_signalPipe[0] < 0)
        return;
    // A child of the window, so it stops listening when the window is destroyed.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, unattendedRun] {
        char buf[16];
        ssize_t n = 0;
        int received = 0;
        // Reads until the pipe is empty, since several signals may lead to one activation. Two
        // quick presses of Ctrl+C leave two bytes, and an unattended run then gets two
        // StopSignal() calls.
        while ((n = ::read(g_signalPipe[0], buf, sizeof buf)) > 0)
            received += static_cast<int>(n);
        if (!unattendedRun) {
            // Boxes and dialogs open on the window go with it; the code that
            // waits in them finds the window's run ended when they return.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->isModal())
                    dialog->reject();
            // However many signals came, the window is closed once.
            window.close();
            return;
        }
        for (int i = 0; i < received; ++i)
            unattendedRun->StopSignal();
    });
}

// Why the folder's lock could not be made, in the system's words, and what to do about it.
QString FolderLockFailure(const QString& home)
{
    const QString folder = QDir::toNativeSeparators(home);
    QTemporaryFile probe(QDir(home).filePath(QStringLiteral(".trimbench-write-test-XXXXXX")));
    const QString reason = probe.open() ? QStringLiteral("причина неизвестна") : probe.errorString();
    return QStringLiteral("Не удалось занять папку программы %1: в ней нельзя создать файл %2 (%3). Программе нужна "
                          "папка, доступная ей для записи, со свободным местом на диске: дайте пользователю права на "
                          "запись в неё, освободите место или укажите другую папку (--home ПАПКА).")
        .arg(folder, QLatin1String(records::kFolderLockFileName), reason);
}

int RefuseWith(int code, const QString& message)
{
    std::fprintf(stderr, "trimbench: %s\n", message.toUtf8().constData());
    return code;
}

int Refuse(const QString& message)
{
    return RefuseWith(kExitCouldNotStart, message);
}

// Qt's own options that take a value; they, and Qt's options without one,
// are left to QApplication.
bool QtOptionWithValue(const QString& a)
{
    // Only options whose value is a separate argument matter here. A form such as -style=NAME is a
    // single argument, which Parse() passes over whole.
    static const QStringList withValue = {
        "-platform", "-platformpluginpath", "-platformtheme",   "-plugin",      "-qmljsdebugger",
        "-display",  "-geometry",           "-title",           "-session",     "-name",
        "-style",    "-stylesheet",         "-qwindowgeometry", "-qwindowicon", "-qwindowtitle",
        "-screen",   "-qwindowcontainer"};
    return withValue.contains(a);
}

constexpr int kExitBadCommandLine = 2;

// Our options, besides -h/--help; a value name marks one that takes a value.
struct OptionRow {
    const char* name;
    const char* valueName = nullptr;
};
constexpr OptionRow kOptions[] = {
    {"version"},
    {"list-ports"},
    {"home", "DIR"},
    {"target", "IP"},
    {"service", "IP"},
    {"port", "COMn"},
    {"time-scale", "F"},
    {"log-stdout"},
    {"run", "test|verify"},
    {"auto-adjust"},
    {"interactive"},
    {"check"},
    {"where"},
    {"record", "FILE.json"},
    {"junit", "FILE.xml"},
    {"history"},
    {"history-json"},
    {"export-history", "FILE.jsonl"},
    {"report", "FILE.html"},
    {"run-id", "ID"},
    {"last"},
    {"history-report", "FILE.html"},
    {"conditions", "t=,rh=,p=,u="},
    {"owner", "TEXT"},
    {"tax-number", "NUMBER"},
    {"manufactured", "DATE"},
    {"last-runs", "N"},
    {"quality-report", "FILE.html"},
    {"since", "DATE"},
    {"until", "DATE"},
};

bool OurOptionWithValue(const QString& a)
{
    for (const OptionRow& row : kOptions)
        if (row.valueName && a.size() > 2 && a.startsWith(QLatin1String("--")) &&
            QStringView(a).mid(2) == QLatin1String(row.name))
            return true;
    return false;
}

// The arguments for our parser: Qt's own single-dash options, and the value
// of those that take one, are left out (QApplication reads them).
QStringList WithoutQtOptions(const QStringList& args, Options& o)
{
    QStringList ours{args.value(0)};
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // The next argument is the value even when it starts with a dash, unless it is one of Qt's options.
        if (OurOptionWithValue(a) && i + 1 < args.size() && !QtOptionWithValue(args[i + 1])) {
            ours << a << args[++i];
            continue;
        }
        if (a.startsWith(u'-') && !a.startsWith(QLatin1String("--")) && a != QLatin1String("-h")) {
            if (a == QLatin1String("-platform"))
                o.platformGiven = true;
            if (QtOptionWithValue(a))
                ++i;
            continue;
        }
        ours << a;
    }
    return ours;
}

void AddOurOptions(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    for (const OptionRow& row : kOptions)
        parser.addOption(row.valueName ? QCommandLineOption(QString::fromLatin1(row.name), QString(),
                                                            QString::fromLatin1(row.valueName))
                                       : QCommandLineOption(QString::fromLatin1(row.name)));
}

// An unknown option exits with 2; a value missing after its option, or one
// given to an option that takes none, with 3.
int RefuseParseError(const QCommandLineParser& parser)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        return RefuseWith(kExitBadCommandLine,
                          QStringLiteral("unknown option %1%2 (see --help)")
                              .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name));
    }
    const QString why = parser.errorText();
    return Refuse(why.chopped(why.endsWith(u'.') ? 1 : 0) + QStringLiteral(" (see --help)"));
}

// Which command runs without a window, if any; only those take positional arguments.
int ReadCommand(const QCommandLineParser& parser, Options& o)
{
    const auto set = [&parser](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    // The history options take their arguments to records::RunHistoryCommand,
    // which checks the optional factory number itself.
    o.history = set("history") || set("history-json") || set("export-history");
    // --record names the record to read when --report goes without --run, the
    // record to write when it goes with one. report::RunReportCommand checks
    // the rest of its arguments itself.
    o.reportCommand = set("history-report") || set("quality-report") || set("run-id") || set("last") ||
                      set("last-runs") || set("since") || set("until") || (set("report") && !set("run"));
    if (!o.history && !o.reportCommand && !parser.positionalArguments().isEmpty())
        return RefuseWith(kExitBadCommandLine,
                          QStringLiteral("unknown argument %1 (see --help)").arg(parser.positionalArguments().first()));
    return 0;
}

// --target and --service, by the same rule as the address edits of the window.
int ReadAddress(const QCommandLineParser& parser, const QString& option, QString& address)
{
    if (!parser.isSet(option))
        return 0;
    address = parser.value(option);
    if (!IpAddressTextValid(address))
        return Refuse(QStringLiteral("--%1 %2 is not an IPv4 address (four numbers 0..255 separated by dots)")
                          .arg(option, address));
    return 0;
}

int ReadRunOptions(const QCommandLineParser& parser, Options& o)
{
    if (parser.isSet(QStringLiteral("time-scale"))) {
        bool ok = false;
        const double f = parser.value(QStringLiteral("time-scale")).toDouble(&ok);
        if (!ok || !platform::TimeScale::SetFactor(f))
            return Refuse(QStringLiteral("--time-scale needs a number F with 0 < F <= 1"));
    }
    o.logStdout = parser.isSet(QStringLiteral("log-stdout"));
    if (parser.isSet(QStringLiteral("run"))) {
        const QString v = parser.value(QStringLiteral("run"));
        if (v != QLatin1String("test") && v != QLatin1String("verify"))
            return Refuse(QStringLiteral("--run needs test or verify"));
        o.unattended = true;
        o.run = v;
    }
    o.autoAdjust = parser.isSet(QStringLiteral("auto-adjust"));
    o.interactive = parser.isSet(QStringLiteral("interactive"));
    o.check = parser.isSet(QStringLiteral("check"));
    o.where = parser.isSet(QStringLiteral("where"));
    o.recordFile = parser.value(QStringLiteral("record"));
    o.junitFile = parser.value(QStringLiteral("junit"));
    o.reportFile = parser.value(QStringLiteral("report"));
    return 0;
}

// What a station profile's protocol takes from the command line.
int ReadProtocolInputs(const QCommandLineParser& parser, ProtocolInputs& in)
{
    if (parser.isSet(QStringLiteral("conditions"))) {
        QString why;
        in.conditions = MeasuredConditions::Parse(parser.value(QStringLiteral("conditions")), &why);
        if (!in.conditions)
            return Refuse(QStringLiteral("--conditions: ") + why);
    }
    in.owner = parser.value(QStringLiteral("owner")).trimmed();
    in.ownerTaxNumber = parser.value(QStringLiteral("tax-number")).trimmed();
    if (parser.isSet(QStringLiteral("manufactured"))) {
        const QString date = parser.value(QStringLiteral("manufactured"));
        in.manufactured = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
        if (!in.manufactured.isValid())
            in.manufactured = QDate::fromString(date, QStringLiteral("dd.MM.yyyy"));
        if (!in.manufactured.isValid())
            return Refuse(QStringLiteral("--manufactured needs a date, YYYY-MM-DD or DD.MM.YYYY"));
    }
    return 0;
}

// Parsed before QApplication exists (QCommandLineParser::parse needs no
// application object), so that --help, --version and a refused option need no
// display. Returns 0, or the exit code when the program must not start: 2 for
// an option or argument the program does not know, 3 for a value it cannot
// start with.
int Parse(const QStringList& args, Options& o)
{
    QCommandLineParser parser;
    AddOurOptions(parser);
    if (!parser.parse(WithoutQtOptions(args, o)))
        return RefuseParseError(parser);
    if (const int code = ReadCommand(parser, o))
        return code;
    o.help = parser.isSet(QStringLiteral("help"));
    o.version = parser.isSet(QStringLiteral("version"));
    o.listPorts = parser.isSet(QStringLiteral("list-ports"));
    o.home = parser.value(QStringLiteral("home"));
    if (const int code = ReadAddress(parser, QStringLiteral("target"), o.target))
        return code;
    if (const int code = ReadAddress(parser, QStringLiteral("service"), o.service))
        return code;
    o.port = parser.value(QStringLiteral("port"));
    if (const int code = ReadRunOptions(parser, o))
        return code;
    return ReadProtocolInputs(parser, o.protocol);
}

int ListPorts()
{
    const QString folder = platform::SerialPorts::MapFolder();
    const bool mapped = QDir(folder).exists();
    const auto ports = platform::SerialPorts::Enumerate(folder);
    if (mapped)
        std::printf("serial ports from the serial map folder %s:\n", folder.toUtf8().constData());
    else
        std::printf("serial ports by automatic numbering (no serial map folder %s): /dev/ttyS<k> is COM<k+1>, "
                    "/dev/ttyUSB<k> COM<33+k> and /dev/ttyACM<k> COM<65+k> for k below 32, then in turns of 32 "
                    "numbers (ttyUSB32 COM97, ttyACM32 COM129):\n",
                    folder.toUtf8().constData());
    for (const auto& p : ports)
        std::printf("%s %s\n", p.name.toUtf8().constData(), p.device.toUtf8().constData());
    if (ports.isEmpty())
        std::printf("(none)\n");
    return 0;
}

// A trace asked for but impossible to write would otherwise be missing without a word.
void ReportTraceFiles()
{
    for (const char* variable : {"TRIMBENCH_BYTE_TRACE", "LARGEN7CLX_TRACE"}) {
        const QString path = qEnvironmentVariable(variable);
        if (path.isEmpty())
            continue;
        QFile f(path);
        // Append mode leaves the contents of an existing trace alone, and the file is closed again
        // when f goes out of scope. A failure is only reported, and the program starts all the
        // same.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            std::fprintf(stderr, "trimbench: %s=%s: the trace file cannot be opened (%s); nothing is traced\n",
                         variable, path.toUtf8().constData(), f.errorString().toUtf8().constData());
    }
}

bool HaveDisplay()
{
    // Looks at the variables only and tries no connection. An empty variable counts as not set.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

using FolderCommand = int (*)(const QStringList& args, const QString& programFolder, QTextStream& stream);

// A command on the program folder's files, on a console: no display and no folder lock needed.
int RunFolderCommand(int argc, char** argv, const Options& options, FolderCommand command, FILE* stream)
{
    QCoreApplication core(argc, argv);
    const auto folder = platform::ProgramFolder::Resolve(options.home, QCoreApplication::applicationDirPath());
    QTextStream text(stream);
    const int code = command(QCoreApplication::arguments(), folder.path, text);
    text.flush();
    return code;
}

// The report commands, with the factory server settings.ini names: the quality report covers every station's runs
// there.
int ReportCommand(const QStringList& args, const QString& programFolder, QTextStream& stream)
{
    const platform::IniFile ini(QDir(programFolder).filePath(QStringLiteral("settings.ini")));
    const QString section = QString::fromLatin1(records::kFactorySection);
    const auto factory = records::ReadFactorySettings([&](const QString& key) -> std::optional<QString> {
        if (!ini.KeyExists(section, key))
            return std::nullopt;
        return ini.ReadString(section, key, QString());
    });
    return report::RunReportCommand(args, programFolder, stream, factory);
}

// What the program does without an application object of its own: its
// usage, version and ports, the commands on the station's records, and the
// refusal of options that only go with a run.
std::optional<int> RunWithoutWindow(int argc, char** argv, const Options& options)
{
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("trimbench %d\n", TformMain::kVersion);
        return 0;
    }
    if (options.listPorts)
        return ListPorts();
    if ((options.autoAdjust || options.interactive) && !options.unattended)
        return Refuse(QStringLiteral("--auto-adjust and --interactive go with --run"));
    if (options.reportCommand) {
        if (options.unattended)
            return Refuse(QStringLiteral("--run-id, --last and --history-report do not go with --run"));
        return RunFolderCommand(argc, argv, options, &ReportCommand, stderr);
    }
    if ((!options.recordFile.isEmpty() || !options.junitFile.isEmpty()) && !options.unattended)
        return Refuse(QStringLiteral("--record and --junit go with --run"));
    if (options.history)
        return RunFolderCommand(argc, argv, options, &records::RunHistoryCommand, stdout);
    return std::nullopt;
}

// The Qt platform to start on, set in QT_QPA_PLATFORM, and the arguments for
// QApplication. --check and --where report on the console and never open a
// window, so they run on the offscreen platform; the platform asked for is
// only reported. Returns 0, or the exit code when there is no display to use.
int ChoosePlatform(const Options& options, std::vector<char*>& appArgs, QString& askedPlatform)
{
    askedPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (options.check || options.where) {
        for (std::size_t i = 1; i + 1 < appArgs.size(); ++i) {
            if (std::strcmp(appArgs[i], "-platform") == 0) {
                askedPlatform = QString::fromLocal8Bit(appArgs[i + 1]);
                appArgs.erase(appArgs.begin() + static_cast<std::ptrdiff_t>(i),
                              appArgs.begin() + static_cast<std::ptrdiff_t>(i) + 2);
                --i;
            }
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!options.platformGiven && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !HaveDisplay()) {
        // Without a display Qt would abort; an unattended run needs no window on a screen.
        if (!options.unattended)
            return Refuse(QStringLiteral("no display (DISPLAY and WAYLAND_DISPLAY are not set): the window cannot "
                                         "open; use --run for an unattended run, or -platform offscreen"));
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    return 0;
}

// --where and --check: the set-up on standard output; the exit status is the check's.
int ReportSetup(const Options& options, const platform::ProgramFolder::Choice& folder, const QString& askedPlatform)
{
    SetupInputs in;
    in.folder = folder;
    in.mapFolder = platform::SerialPorts::MapFolder();
    in.systemDigest = platform::AccessDigest::SystemPath();
    in.target = options.target;
    in.service = options.service;
    in.platform = askedPlatform;
    if (options.where)
        std::fputs(WhereReport(in).toUtf8().constData(), stdout);
    int code = 0;
    if (options.check)
        std::fputs(FormatCheck(RunSetupCheck(in), &code).toUtf8().constData(), stdout);
    return code;
}

// The program folder made where it is the data home's, and taken as the folder of every file.
int TakeProgramFolder(const platform::ProgramFolder::Choice& folder)
{
    const QString& home = folder.path;
    if (folder.why == platform::ProgramFolder::Choice::Why::DataHome && !QDir().mkpath(home))
        return Refuse(QStringLiteral("program folder %1 cannot be made").arg(home));
    if (!QDir(home).exists())
        return Refuse(QStringLiteral("program folder %1 does not exist").arg(home));
    platform::ProgramFolder::Set(home);
    return 0;
}

// A message that stops the start: on standard error, and in a box where there is a screen.
void SayCannotStart(const QString& message)
{
    std::fprintf(stderr, "trimbench: %s\n", message.toUtf8().constData());
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::critical(nullptr, QApplication::applicationName(), message);
}

// One instance per program folder: two would drive the same PLCs and write
// the same files. A lock left by a process that died is taken over.
bool LockProgramFolder(QLockFile& folderLock, const QString& home)
{
    folderLock.setStaleLockTime(0);
    if (folderLock.tryLock(0))
        return true;
    qint64 pid = 0;
    QString host, appName;
    folderLock.getLockInfo(&pid, &host, &appName);
    SayCannotStart(
        folderLock.error() == QLockFile::LockFailedError
            ? QStringLiteral("Папка программы %1 уже занята другим экземпляром программы (процесс %2 на %3).")
                  .arg(QDir::toNativeSeparators(home))
                  .arg(pid)
                  .arg(host)
            : FolderLockFailure(home));
    return false;
}

// The options fill the controls as an operator would, after the settings did.
// False when the port asked for is not offered and the run cannot go without it.
bool FillControls(TformMain& w, const Options& options)
{
    if (!options.target.isEmpty())
        w.SetTargetAddress(options.target);
    if (!options.service.isEmpty())
        w.SetServiceAddress(options.service);
    if (options.port.isEmpty() || w.SelectPort(options.port))
        return true;
    std::fprintf(stderr, "trimbench: port %s is not in the list of serial ports\n", options.port.toUtf8().constData());
    return !options.unattended;
}

// Returns 0, or the exit code when the windows cannot be made or filled.
int OpenWindows(const Options& options, const QString& home, AppWindows& windows)
{
    try {
        if (options.logStdout || options.unattended)
            LogView::SetDefaultMirror(stdout);
        windows = CreateAppWindows(home);
        TformMain& w = *windows.formMain;
        CloseOnStopSignals(w, options.unattended ? windows.runs.get() : nullptr);
        w.show();
        if (!FillControls(w, options))
            return kExitCouldNotStart;
    } catch (const std::exception& e) {
        SayCannotStart(QString::fromUtf8(e.what()));
        return kExitCouldNotStart;
    }
    return 0;
}

// Where a verification's readings went. Only a file that is there; a failed
// last save names its copy instead.
void ReportWorkbook(RunController& runs)
{
    if (!runs.Verification().WorkbookOpened())
        return;
    if (QFileInfo::exists(runs.WorkbookPath()))
        std::fprintf(stderr, "trimbench: verification workbook: %s\n", runs.WorkbookPath().toUtf8().constData());
    else if (!runs.WorkbookFallbackPath().isEmpty())
        std::fprintf(stderr, "trimbench: verification readings kept in: %s\n",
                     runs.WorkbookFallbackPath().toUtf8().constData());
}

struct UnattendedRun {
    RunController* runs;
    RunController::Kind kind;
    bool autoAdjust;
    bool interactive;
    TformMain* shown;
    StallProbe* probe; // null when not probing
};

// The run begins once the window stands painted, as it would for an
// operator's click: its first frame (fonts, glyphs, every control) is the
// program's start-up, not a stall of the run.
void StartWhenShown(const UnattendedRun& run)
{
    QElapsedTimer waited;
    waited.start();
    while (run.shown->windowHandle() && !run.shown->windowHandle()->isExposed() && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    run.shown->repaint();
    if (run.probe)
        run.probe->Start();
    int status = 0;
    if (!run.runs->StartUnattended(run.kind, run.autoAdjust, run.interactive, &status)) {
        std::fprintf(stderr, "trimbench: the run cannot start here (restricted mode or no port)\n");
        QCoreApplication::exit(status);
    }
}

// --run: starts the run once the event loop runs, and ends the program with its status.
void StartUnattendedRun(QCoreApplication& app, const AppWindows& windows, const Options& options, StallProbe& probe)
{
    const UnattendedRun run{windows.runs.get(), // lives until main returns
                            options.run == QLatin1String("verify") ? RunController::Kind::Verification
                                                                   : RunController::Kind::Test,
                            options.autoAdjust,
                            options.interactive,
                            windows.formMain.get(),
                            StallProbe::Wanted() ? &probe : nullptr};
    run.runs->SetRunFiles(options.recordFile, options.junitFile, options.reportFile);
    run.runs->SetProtocolInputs(options.protocol);
    QObject::connect(run.runs, &RunController::RunEnded, &app, [run](int status) {
        if (run.probe)
            run.probe->Report();
        if (run.kind == RunController::Kind::Verification)
            ReportWorkbook(*run.runs);
        std::fflush(stdout);
        QCoreApplication::exit(status);
    });
    QTimer::singleShot(0, &app, [run] { platform::AppEvents::Guard([&] { StartWhenShown(run); }); });
}

} // namespace

int main(int argc, char** argv)
{
    platform::TimeScale::InitFromEnvironment(); // --time-scale, parsed next, wins
    Options options;
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        if (const int code = Parse(args, options))
            return code;
    }
    if (const std::optional<int> code = RunWithoutWindow(argc, argv, options))
        return *code;
    std::vector<char*> appArgs(argv, argv + argc);
    QString askedPlatform;
    if (const int code = ChoosePlatform(options, appArgs, askedPlatform))
        return code;

    int appArgc = static_cast<int>(appArgs.size());
    appArgs.push_back(nullptr);
    platform::Application app(appArgc, appArgs.data());
    app.setApplicationName(QStringLiteral("АТ ТРОМ"));
    QString why;
    if (!platform::QtTranslation::InstallRussian(&why))
        std::fprintf(stderr, "trimbench: %s\n", why.toUtf8().constData());
    ReportTraceFiles();

    const auto folder = platform::ProgramFolder::Resolve(options.home, QCoreApplication::applicationDirPath());
    if (options.where || options.check)
        return ReportSetup(options, folder, askedPlatform);
    if (const int code = TakeProgramFolder(folder))
        return code;
    QLockFile folderLock(QDir(folder.path).filePath(QLatin1String(records::kFolderLockFileName)));
    if (!LockProgramFolder(folderLock, folder.path))
        return kExitCouldNotStart;

    CatchStopSignals();
    AppWindows windows;
    if (const int code = OpenWindows(options, folder.path, windows))
        return code;
    StallProbe probe; // beats from the start of an unattended run to its end
    if (options.unattended)
        StartUnattendedRun(app, windows, options, probe);
    return app.exec();
}
