/*
 * Launches the simulator and the program under test as child processes around one temporary
 * folder, and records what the program prints. The constructor fills the folder; StartSim or
 * StartSplitSim must then succeed before Run, because they pick the loopback address and write the
 * settings that Run relies on. Run polls a single program process from start to end, passes its
 * finished lines to the caller's handler and returns everything in a RunResult, whose search
 * helpers the cases use. The simulator processes belong to the Rig and outlive single runs, until
 * they are stopped, killed or the Rig is destroyed.
 */
#include "rig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>

namespace e2e {

namespace {

constexpr int kFirstAddress = 70;
constexpr int kAddressCount = 30;

// A sanitizer report must not pass for a failed check (exit 1). Leak checking stays
// as the test runs it (on, with the suppressions named in LSAN_OPTIONS), so a leak
// in the program ends it with 86 too.
QProcessEnvironment ChildEnvironment(const QString& serialcomm)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The scale reaches the children as a --time-scale option, so a value inherited from the
    // caller's shell must not compete with it.
    env.remove(QStringLiteral("TRIMBENCH_TIME_SCALE"));
    env.insert(QStringLiteral("SERIALCOMM_DIR"), serialcomm);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Decimal points in every number the cases read back.
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // Appends to what the test run already set instead of replacing it: "detect_leaks=1" becomes
    // "detect_leaks=1:exitcode=86", and an empty value becomes "exitcode=86" with no leading
    // colon.
    asan += QStringLiteral("%1exitcode=86").arg(asan.isEmpty() ? "" : ":");
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    // Without halt_on_error the program would go on after a report and could still end with an
    // ordinary exit code.
    env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("print_stacktrace=1:halt_on_error=1:exitcode=87"));
    return env;
}

QString Scale(double f)
{
    // Uses a dot whatever the locale and at most six significant digits: 0.05 gives "0.05" and 1.0
    // gives "1".
    return QString::number(f, 'g', 6);
}

} // namespace

int RunResult::Find(const QString& text, int from) const
{
    // A negative start counts as 0, so the -1 of an earlier failed search can be passed on as
    // 'from' and searches the whole output. A start past the end finds nothing.
    for (int i = std::max(0, from); i < lines.size(); ++i)
        if (lines[i] == text)
            return i;
    return -1;
}

int RunResult::FindContaining(const QString& text, int from) const
{
    for (int i = std::max(0, from); i < lines.size(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

int RunResult::Count(const QString& text) const
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

int RunResult::CountContaining(const QString& text) const
{
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    int n = 0;
    for (const QString& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

bool RunResult::SanitizerReport() const
{
    // Looks at standard error only. "runtime error:" is the wording UndefinedBehaviorSanitizer
    // puts in its reports, which need not carry its name.
    return errors.contains(QStringLiteral("AddressSanitizer")) || errors.contains(QStringLiteral("runtime error:")) ||
           errors.contains(QStringLiteral("LeakSanitizer"));
}

QString RunResult::Transcript() const
{
    QStringList timed;
    // Pads the arrival time to six columns so the lines align; -1 stands in if a line has no
    // recorded time.
    for (int i = 0; i < lines.size(); ++i)
        timed << QStringLiteral("[%1] %2").arg(i < int(lineMs.size()) ? lineMs[i] : -1, 6).arg(lines[i]);
    // The last arg() call fills both output texts at once. Filled one after the other, a "%5"
    // printed by the program would be taken for a placeholder.
    return QStringLiteral("exit %1%2%3\n--- stdout ---\n%4\n--- stderr ---\n%5")
        .arg(exitCode)
        .arg(crashed ? QStringLiteral(" (crashed)") : QString())
        .arg(timedOut ? QStringLiteral(" (timed out)") : QString())
        .arg(timed.join(QLatin1Char('\n')), errors);
}

bool Rig::AppendSettings(const QString& text) const
{
    // Call this after StartSim, which truncates settings.ini and would discard earlier additions.
    // Text without a section header of its own continues the [VELTRA] section, the last one
    // StartSim writes.
    QFile ini(QDir(Home()).filePath(QStringLiteral("settings.ini")));
    return ini.open(QIODevice::Append) && ini.write(text.toUtf8()) == text.toUtf8().size();
}

QString Rig::TrimbenchPath()
{
    return QStringLiteral(TRIMBENCH_PATH);
}

QString Rig::SimPath()
{
    // The environment variable wins only if it names an existing file; otherwise the path fixed at
    // build time is used.
    const QByteArray env = qgetenv("TRIMBENCH_SIM");
    if (!env.isEmpty() && QFile::exists(QString::fromLocal8Bit(env)))
        return QString::fromLocal8Bit(env);
    return QStringLiteral(TROMBENCH_SIM_PATH);
}

Rig::Rig(double timeScale) : timeScale_(timeScale), firstAddress_(kFirstAddress), addressCount_(kAddressCount)
{
    serialcomm_ = QDir(home_.path()).filePath(QStringLiteral("serialcomm"));
    QDir().mkpath(serialcomm_);
    // Factory mode: access.digest holds the MD5 of the Office text.
    QFile digest(QDir(home_.path()).filePath(QStringLiteral("access.digest")));
    // The hashed text has to stay the same as the Office value that StartSim writes to
    // settings.ini.
    if (digest.open(QIODevice::WriteOnly))
        digest.write(QCryptographicHash::hash("bench", QCryptographicHash::Md5).toHex() + '\n');
}

Rig::~Rig()
{
    // Both processes must be gone before the members are destroyed, since home_ then removes the
    // folder that holds their error files.
    KillSim();
    KillCalibrator();
}

bool Rig::StartSim(const QStringList& simArgs, unsigned hint, QString* error)
{
    // Addresses already tried, listed in the error if all of them fail.
    QStringList tried;
    for (int k = 0; k < addressCount_; ++k) {
        const QString address =
            QStringLiteral("127.0.0.%1")
                .arg(firstAddress_ + static_cast<int>((hint + static_cast<unsigned>(k)) % unsigned(addressCount_)));
        auto sim = std::make_unique<QProcess>();
        sim->setProcessEnvironment(ChildEnvironment(serialcomm_));
        // The file is truncated at each start, so SimErrors shows the latest attempt only.
        sim->setStandardErrorFile(QDir(home_.path()).filePath(QStringLiteral("sim.err")));
        QStringList args{QStringLiteral("--address"),    address,
                         QStringLiteral("--serialcomm"), serialcomm_,
                         QStringLiteral("--com"),        QString::number(com_),
                         QStringLiteral("--time-scale"), Scale(timeScale_)};
        args += simArgs;
        sim->start(SimPath(), args);
        // A program that cannot be launched would fail the same way on every address, so there is
        // no further try.
        if (!sim->waitForStarted(10000)) {
            *error = QStringLiteral("trombench-sim does not start: ") + sim->errorString();
            return false;
        }
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Waits for the first complete line, but gives up early if the process ends, as it does
        // when a port is taken.
        while (!out.contains('\n') && sim->state() == QProcess::Running && clock.elapsed() < 15000) {
            sim->waitForReadyRead(100);
            out += sim->readAllStandardOutput();
        }
        if (out.startsWith("READY ")) {
            address_ = address;
            // Ownership moves to the Rig only once the simulator is ready; a failed attempt is
            // dropped with its local pointer.
            sim_ = std::move(sim);
            // Settings as an operator would have left them; the run's options fill the controls anyway.
            QFile ini(QDir(home_.path()).filePath(QStringLiteral("settings.ini")));
            if (ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
                ini.write(QStringLiteral("[CONNECTIONS]\nTarget=%1\nService=%1\nComm=0\n[VELTRA]\nOffice=bench\n")
                              .arg(address)
                              .toUtf8());
            return true;
        }
        // Lets the process end by itself first, because the exit code read below tells a taken
        // address from refused options. A killed process counts as a crash, so the next address is
        // tried.
        sim->waitForFinished(5000);
        if (sim->state() != QProcess::NotRunning) {
            sim->kill();
            sim->waitForFinished(5000);
        }
        // Exit 1: a port could not be opened, most likely taken by another case; 2: a bad command line.
        if (sim->exitStatus() == QProcess::NormalExit && sim->exitCode() == 2) {
            *error = QStringLiteral("trombench-sim refuses its options: ") + SimErrors();
            return false;
        }
        tried << address;
    }
    *error = QStringLiteral("no free loopback address for trombench-sim among ") + tried.join(QLatin1Char(' ')) +
             QStringLiteral("; last error: ") + SimErrors();
    return false;
}

bool Rig::StartSplitSim(const QStringList& plcArgs, const QStringList& calibratorArgs, unsigned hint, QString* error)
{
    auto calibrator = std::make_unique<QProcess>();
    calibrator->setProcessEnvironment(ChildEnvironment(serialcomm_));
    calibrator->setStandardErrorFile(QDir(home_.path()).filePath(QStringLiteral("calibrator.err")));
    QStringList args{QStringLiteral("--calibrator-only"),
                     QStringLiteral("--serialcomm"),
                     serialcomm_,
                     QStringLiteral("--com"),
                     QString::number(com_),
                     QStringLiteral("--time-scale"),
                     Scale(timeScale_)};
    calibrator->start(SimPath(), args + calibratorArgs);
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Nothing has waited for the start here, so the Starting state must keep the loop going too.
    while (!out.contains('\n') && calibrator->state() != QProcess::NotRunning && clock.elapsed() < 15000) {
        calibrator->waitForReadyRead(100);
        out += calibrator->readAllStandardOutput();
    }
    if (!out.startsWith("READY ")) {
        *error = QStringLiteral("the simulated calibrator does not start: ") + QString::fromUtf8(out);
        return false;
    }
    // Kept even if StartSim fails below; the destructor or KillCalibrator ends it then.
    calibrator_ = std::move(calibrator);
    // The second process must leave the calibrator out, as the first one already serves it on the
    // same serial map and COM number.
    return StartSim(plcArgs + QStringList{QStringLiteral("--no-calibrator")}, hint, error);
}

void Rig::KillCalibrator()
{
    if (!calibrator_)
        return;
    calibrator_->kill();
    calibrator_->waitForFinished(5000);
    calibrator_.reset();
}

bool Rig::CalibratorRunning() const
{
    return calibrator_ && calibrator_->state() == QProcess::Running;
}

void Rig::StopSim()
{
    if (!sim_)
        return;
    // Asks for an orderly end and allows 10 s for it before forcing one, so the call cannot hang
    // on a simulator that ignores SIGTERM.
    sim_->terminate();
    if (!sim_->waitForFinished(10000)) {
        sim_->kill();
        sim_->waitForFinished(5000);
    }
    sim_.reset();
}

void Rig::KillSim()
{
    if (!sim_)
        return;
    sim_->kill();
    // Waiting here means the process has ended before the caller goes on, for instance to watch
    // how the program reacts.
    sim_->waitForFinished(5000);
    sim_.reset();
}

bool Rig::SimRunning() const
{
    return sim_ && sim_->state() == QProcess::Running;
}

QString Rig::SimErrors() const
{
    QFile f(QDir(home_.path()).filePath(QStringLiteral("sim.err")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

RunResult Rig::Run(const QStringList& runArgs, int timeoutMs, const LineHandler& onLine, const QStringList& extraEnv)
{
    RunResult r;
    QProcess p;
    QProcessEnvironment env = ChildEnvironment(serialcomm_);
    // Applied after ChildEnvironment, so a case can override its values. The split is at the first
    // '=', so "A=b=c" sets A to "b=c".
    for (const QString& kv : extraEnv) {
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    QStringList args = runArgs;
    args << QStringLiteral("--home") << home_.path() << QStringLiteral("--target") << address_
         << QStringLiteral("--service") << address_ << QStringLiteral("--port") << PortName()
         << QStringLiteral("--time-scale") << Scale(timeScale_) << QStringLiteral("-platform")
         << QStringLiteral("offscreen");
    QElapsedTimer clock;
    // Started before the launch, so line times and the time limit include the program's start-up.
    clock.start();
    p.start(TrimbenchPath(), args);
    if (!p.waitForStarted(10000)) {
        r.errors = QStringLiteral("trimbench does not start: ") + p.errorString();
        return r;
    }
    QByteArray pending;
    bool stop = false;
    auto takeLines = [&] {
        // Collected as bytes and decoded per finished line, since a read may end in the middle of
        // a line or of a multi-byte Cyrillic letter.
        pending += p.readAllStandardOutput();
        r.errors += QString::fromUtf8(p.readAllStandardError());
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            r.lines << line;
            r.lineMs.push_back(clock.elapsed());
            // Once the handler has asked to stop, it is not called again, but the remaining lines
            // are still recorded.
            const LineAction action = !stop && onLine ? onLine(line, clock.elapsed()) : LineAction::Continue;
            if (action == LineAction::StopProgram)
                stop = true;
            else if (action == LineAction::Terminate)
                ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        }
    };
    while (p.state() != QProcess::NotRunning) {
        // Returns as soon as output arrives. The short wait keeps arrival times close and has the
        // time limit checked even while the program is silent.
        p.waitForReadyRead(20);
        takeLines();
        if (stop) {
            r.stoppedByTest = true;
            break;
        }
        if (clock.elapsed() > timeoutMs) {
            r.timedOut = true;
            break;
        }
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(10000);
    }
    // Picks up output written between the last read and the end of the process. A stop requested
    // here no longer sets stoppedByTest, as the program has already ended.
    takeLines();
    // A last line without a newline is recorded too, but the handler does not see it.
    if (!pending.isEmpty()) {
        r.lines << QString::fromUtf8(pending);
        r.lineMs.push_back(clock.elapsed());
    }
    r.elapsedMs = clock.elapsed();
    // After a stop or a time-out the process was killed from here, so its status says nothing
    // about the program: exitCode stays -1 and crashed stays false.
    if (!r.stoppedByTest && !r.timedOut) {
        r.crashed = p.exitStatus() == QProcess::CrashExit;
        r.exitCode = r.crashed ? -1 : p.exitCode();
    }
    return r;
}

bool ParseNumber(const QString& text, double* out)
{
    QString t = text.trimmed();
    // A comma is read as a decimal separator, not as grouping: "2,5" gives 2.5 and "1,234" gives
    // 1.234, while "1,234.5" becomes "1.234.5" and fails. On failure *out keeps its value.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (ok)
        *out = v;
    return ok;
}

bool NumberAfter(const QString& line, const QString& prefix, double* out)
{
    if (!line.startsWith(prefix))
        return false;
    // Takes just the number at the start of the rest, so a unit may follow: "-0,012 В" gives
    // -0.012. A space or a plus sign before the digits makes the match fail.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+([.,][0-9]+)?"));
    const auto m = number.match(line.mid(prefix.size()));
    return m.hasMatch() && ParseNumber(m.captured(0), out);
}

} // namespace e2e
