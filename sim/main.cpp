// trombench-sim: the target PLC, the service PLC and the calibrator of the
// test rig, wired together, in one process on the loopback interface.

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

#include "plc_server.h"
#include "rig_model.h"
#include "service_plc.h"
#include "sim_options.h"
#include "target_plc.h"

#ifdef TROMBENCH_SIM_HAS_CALIBRATOR
#include "sim/calibrator/sim_calibrator.h"
#endif

namespace {

// The handler writes to end 1 and main's event loop reads from end 0. A signal handler may only
// make async-signal-safe calls, so it cannot touch Qt or the rig itself. Both stay -1 until main
// makes the pair, which has to happen before the handlers are installed.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int sig)
{
    // The signal number is the whole message; the reader needs it to tell SIGHUP from the signals
    // that end the program.
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &b, 1);
}

constexpr quint16 kTargetPort = 6613;
constexpr quint16 kServicePort = 7714;

QString Endpoint(const QHostAddress& a, quint16 port)
{
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? "[" + a.toString() + "]" : a.toString();
    return host + ":" + QString::number(port);
}

} // namespace

int main(int argc, char** argv)
{
    sim::SimOptions opt;
    std::string error;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Looked for before anything else, so it answers even when other arguments are wrong.
    // ParseOptions has no entry for it.
    for (const std::string& a : args) {
        if (a == "--version") {
            std::printf("trombench-sim %s\n", TROMBENCH_SIM_VERSION);
            return 0;
        }
    }
    // The program's own time-scale variable, so one setting scales both sides; --time-scale wins.
    if (const char* env = std::getenv("TRIMBENCH_TIME_SCALE"); env && *env) {
        // Parsed into a scratch SimOptions, so the variable passes the same range check as the
        // switch and a bad value leaves opt as it was. Only the time scale is copied over, into
        // both places that hold it.
        sim::SimOptions fromEnv;
        std::string envError;
        if (sim::ParseOptions({"--time-scale", env}, &fromEnv, &envError))
            opt.timeScale = opt.rig.timeScale = fromEnv.timeScale;
        else
            std::fprintf(stderr, "trombench-sim: TRIMBENCH_TIME_SCALE=%s is not in (0, 1], ignored\n", env);
    }
    if (!sim::ParseOptions(args, &opt, &error)) {
        std::fprintf(stderr, "trombench-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(sim::UsageText().c_str(), stdout);
        return 0;
    }
    // This one seed feeds the rig and, mixed with a different constant for each, the two servers,
    // so their random sequences differ while one --seed fixes all three.
    if (!opt.seedGiven)
        opt.seed = std::random_device{}();
    opt.rig.seed = opt.seed;

#ifndef TROMBENCH_SIM_HAS_CALIBRATOR
    // With no calibrator built in, this choice would leave nothing to run, as the PLC servers are
    // skipped too.
    if (opt.calibratorOnly) {
        std::fprintf(stderr, "trombench-sim: built without the simulated calibrator\n");
        return 2;
    }
#endif

    QCoreApplication app(argc, argv);

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::perror("trombench-sim: socketpair");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets the system calls it covers resume after the handler instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Writing to a peer that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The order of declaration matters: the service PLC keeps a reference to the rig and each
    // server one to its PLC logic, so the servers must be destroyed first and the rig last.
    sim::RigModel rig(opt.rig);
    sim::TargetPlc target(rig, opt.identity);
    sim::ServicePlc service(rig, opt.serviceVersion);
    std::unique_ptr<sim::PlcServer> targetServer;
    std::unique_ptr<sim::PlcServer> serviceServer;

    const QHostAddress address(QString::fromStdString(opt.address));
    QString ready = "READY";
    if (!opt.calibratorOnly) {
        targetServer = std::make_unique<sim::PlcServer>("target", target, opt.targetFaults, opt.timeScale,
                                                        opt.seed ^ 0x5EED0001u, opt.trace);
        serviceServer = std::make_unique<sim::PlcServer>("service", service, opt.serviceFaults, opt.timeScale,
                                                         opt.seed ^ 0x5EED0002u, opt.trace);
        QString err;
        if (!targetServer->Listen(address, kTargetPort, &err)) {
            std::fprintf(stderr, "trombench-sim: target PLC on %s: %s\n", qPrintable(Endpoint(address, kTargetPort)),
                         qPrintable(err));
            return 1;
        }
        if (!serviceServer->Listen(address, kServicePort, &err)) {
            std::fprintf(stderr, "trombench-sim: service PLC on %s: %s\n", qPrintable(Endpoint(address, kServicePort)),
                         qPrintable(err));
            return 1;
        }
        ready += " target=" + Endpoint(address, kTargetPort) + " service=" + Endpoint(address, kServicePort);
    }

#ifdef TROMBENCH_SIM_HAS_CALIBRATOR
    std::unique_ptr<sim::SimCalibrator> calibrator;
    if (!opt.noCalibrator) {
        sim::SimCalibratorOptions co;
        co.portNumber = opt.comNumber;
        co.serialcommDir = opt.serialcommDir;
        co.timeScale = opt.timeScale;
        co.lineTiming = opt.calibratorLineTiming;
        co.adapterLatencyMs = opt.adapterLatencyMs;
        co.adapterLowLatency = opt.adapterLowLatency;
        co.switchedOff = opt.calibratorOff;
        co.faultSilence = opt.calibratorSilent;
        co.faultWrongEcho = opt.calibratorWrongEcho;
        co.faultWrongSum = opt.calibratorWrongSum;
        co.faultStopAfterBytes = opt.calibratorStopAfterBytes;
        calibrator = std::make_unique<sim::SimCalibrator>(co);
        sim::SimCalibratorRig wiring;
        // Rig and calibrator are joined by two callbacks: here the calibrator asks for the current
        // flowing into its input, and below the rig asks for what the calibrator generates.
        wiring.measuredCurrentMa = [&rig] { return rig.CalibratorInputMa(); };
        calibrator->SetRig(std::move(wiring));
        std::string calError;
        if (!calibrator->Start(&calError)) {
            std::fprintf(stderr, "trombench-sim: calibrator: %s\n", calError.c_str());
            return 1;
        }
        // The rig's callback holds this bare pointer, so it is set only after a successful Start
        // and cleared again before the calibrator goes away.
        sim::SimCalibrator* cal = calibrator.get();
        rig.SetSource([cal](char kind) { return cal->GeneratedValue(kind); });
        ready +=
            " calibrator=COM" + QString::number(opt.comNumber) + " pty=" + QString::fromStdString(cal->DevicePath());
    } else {
        ready += " calibrator=none";
    }
#else
    ready += " calibrator=none";
#endif

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    // Runs on the main thread from the event loop, so it may use the servers and the rig freely.
    // It takes one byte per activation; if more are queued, the notifier fires again.
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        unsigned char sig = 0;
        if (read(g_signalPipe[0], &sig, 1) != 1)
            return;
        if (sig == SIGHUP) {
            // Power cycle of the target: its links drop and it starts from ROM.
            if (targetServer)
                targetServer->DropAll();
            rig.Restart();
            std::fprintf(stderr, "trombench-sim: target PLC restarted\n");
            return;
        }
        // SIGTERM and SIGINT end up here, and app.exec() then returns 0.
        app.quit();
    });

    std::printf("%s\n", qPrintable(ready));
    std::fflush(stdout);
    const int rc = app.exec();

#ifdef TROMBENCH_SIM_HAS_CALIBRATOR
    if (calibrator) {
        // Detach first: the callback's pointer must not be used once the calibrator is stopped and
        // destroyed.
        rig.SetSource({});
        calibrator->Stop();
    }
#endif
    return rc;
}
