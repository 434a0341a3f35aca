// trombench-clx-sim: the simulated reference calibrator on its own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/calibrator/sim_calibrator.h"

namespace {

// The text is printf's format string, so a literal percent sign added to it must be doubled. The
// ranges it quotes are enforced separately in main, and a change to one needs the same change in
// the other.
void Usage()
{
    std::printf("Usage: trombench-clx-sim [options]\n"
                "  --port N              register the calibrator as COMN (default 9)\n"
                "  --serialcomm-dir DIR  serial device map (default $SERIALCOMM_DIR or /dev/serialcomm)\n"
                "  --time-scale F        0 < F <= 1, shortens the settling of generated values\n"
                "  --settle-ms MS        nominal settling time of a generated value (default 1000)\n"
                "  --line-timing         about 1.04 ms per byte each way, as at 9600 baud\n"
                "  --adapter-latency MS  behind a USB serial adapter whose latency timer is MS (1..255):\n"
                "                        the replies reach the host when it expires or a USB packet fills\n"
                "  --adapter-low-latency the adapter's driver is in low-latency mode, as the calibrator\n"
                "                        library asks: its timer acts as 1 ms\n"
                "  --input-current MA    current into the calibrator's input (default 12)\n"
                "  --input-voltage V     voltage at the calibrator's input (default 1)\n"
                "  --thermocouple-c C    hot junction of the measured thermocouple (default 25)\n"
                "  --terminal-c C        temperature of the input terminals (default 23)\n"
                "  --thermistor-c C      temperature of the measured resistance thermometer (default 21.5)\n"
                "  --fault-silence       never answer\n"
                "  --fault-wrong-echo    the first echo of each exchange is wrong\n"
                "  --fault-wrong-sum     every byte sum is wrong\n"
                "  --fault-stop-after K  each reply stops after K bytes\n"
                "  --version             the program's name and version\n"
                "Prints \"READY COM<n> <device>\" when it serves; stops on SIGINT or SIGTERM.\n");
}

// Succeeds only if the whole text is a number: "1.5" passes, while "1.5s" and an empty text fail.
// On failure out has been overwritten already, so the caller must not go on with it.
bool ParseDouble(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

bool ParseInt(const char* text, int& out)
{
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // A number too large for long comes back from strtol as the nearest limit of long, which the
    // range test also turns away. The range is only a coarse one that makes the cast to int fit;
    // the callers narrow it, so -1 passes here but is refused by each option that uses this.
    if (end == text || *end != '\0' || v < -1 || v > 100000)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

// The exit status is 0 after help, version or a stop signal, 1 when the calibrator does not start,
// and 2 for a command line that cannot be used.
int main(int argc, char** argv)
{
    sim::SimCalibratorOptions options;
    for (int i = 1; i < argc; ++i) {
        // A copy of the option's name, so that the error message still names the option after ++i
        // has moved on to its value.
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch and ends in the final
        // else: a lone "--port" is reported as a bad option.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::printf("trombench-clx-sim %s\n", TROMBENCH_SIM_VERSION);
            return 0;
        } else if (arg == "--port" && hasValue) {
            ok = ParseInt(argv[++i], options.portNumber) && options.portNumber >= 0;
        } else if (arg == "--serialcomm-dir" && hasValue) {
            options.serialcommDir = argv[++i];
        } else if (arg == "--time-scale" && hasValue) {
            // The parse runs first and the range tests then look at the value it has just stored.
            // A "nan" parses as a number but fails both comparisons, so it is refused as well.
            ok = ParseDouble(argv[++i], options.timeScale) && options.timeScale > 0 && options.timeScale <= 1;
        } else if (arg == "--settle-ms" && hasValue) {
            ok = ParseDouble(argv[++i], options.settleMs) && options.settleMs >= 0;
        } else if (arg == "--input-current" && hasValue) {
            ok = ParseDouble(argv[++i], options.inputCurrentMa);
        } else if (arg == "--input-voltage" && hasValue) {
            ok = ParseDouble(argv[++i], options.inputVoltageV);
        } else if (arg == "--thermocouple-c" && hasValue) {
            ok = ParseDouble(argv[++i], options.thermocoupleC);
        } else if (arg == "--terminal-c" && hasValue) {
            ok = ParseDouble(argv[++i], options.terminalC);
        } else if (arg == "--thermistor-c" && hasValue) {
            ok = ParseDouble(argv[++i], options.thermistorC);
        } else if (arg == "--line-timing") {
            options.lineTiming = true;
        } else if (arg == "--adapter-latency" && hasValue) {
            ok = ParseInt(argv[++i], options.adapterLatencyMs) && options.adapterLatencyMs >= 1 &&
                 options.adapterLatencyMs <= 255;
        } else if (arg == "--adapter-low-latency") {
            options.adapterLowLatency = true;
        } else if (arg == "--fault-silence") {
            options.faultSilence = true;
        } else if (arg == "--fault-wrong-echo") {
            options.faultWrongEcho = true;
        } else if (arg == "--fault-wrong-sum") {
            options.faultWrongSum = true;
        } else if (arg == "--fault-stop-after" && hasValue) {
            ok = ParseInt(argv[++i], options.faultStopAfterBytes) && options.faultStopAfterBytes >= 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "trombench-clx-sim: bad option or value: %s\n", arg.c_str());
            Usage();
            return 2;
        }
    }

    // Checked after the loop so that the two options may come in either order. A latency of 0
    // means the option was not given, since the loop accepts only 1 to 255.
    if (options.adapterLowLatency && options.adapterLatencyMs == 0) {
        std::fprintf(stderr, "trombench-clx-sim: --adapter-low-latency needs --adapter-latency\n");
        return 2;
    }

    // Signals are taken synchronously so that the serving thread stops cleanly and the map entry goes.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // This must come before Start: a new thread inherits its creator's signal mask, so a thread
    // started earlier could still take the signal and end the process by the default action. A
    // signal that arrives during Start stays pending until sigwait collects it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Copied out because options is moved from on the next line, and the READY line still needs
    // the number.
    const int port = options.portNumber;
    sim::SimCalibrator calibrator(std::move(options));
    std::string error;
    if (!calibrator.Start(&error)) {
        std::fprintf(stderr, "trombench-clx-sim: %s\n", error.c_str());
        return 1;
    }
    // Printed only once Start has succeeded, so a program that launches the simulator can wait for
    // this line before it opens the device.
    std::printf("READY COM%d %s\n", port, calibrator.DevicePath().c_str());
    // Output to a pipe is buffered in full, and without the flush the line would stay in the
    // buffer while main sleeps in sigwait.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    calibrator.Stop();
    return 0;
}
