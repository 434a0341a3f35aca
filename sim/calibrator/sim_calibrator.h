#pragma once
// The simulated reference calibrator: the instrument's side of the serial
// protocol on a pseudo-terminal registered as COMn in the serial device map.
// Written from the documented behaviour of the instrument; it shares no code
// with the calibrator library.

#include <functional>
#include <memory>
#include <string>

namespace sim {

struct SimCalibratorOptions {
    int portNumber = 9;        // registered as COM<portNumber>
    std::string serialcommDir; // the serial device map; empty: $SERIALCOMM_DIR or /dev/serialcomm
    double timeScale = 1.0;    // shortens the settling of generated values
    bool lineTiming = false;   // about 1.04 ms per byte each way, as at 9600 baud
    // A USB serial adapter between the instrument and the host (usb_adapter.h): its latency timer
    // in ms, 1..255; 0: none, every byte reaches the host at once.
    int adapterLatencyMs = 0;
    // The adapter's driver is in low-latency mode, as the calibrator library asks when it opens a
    // port and the FTDI driver grants: the timer acts as 1 ms. A pseudo-terminal cannot carry
    // that request from the host, so it is said here.
    bool adapterLowLatency = false;
    bool switchedOff = false; // the instrument does not answer at all
    // Fault switches, one each: silence, a wrong echo, a wrong sum, stop after k reply bytes.
    bool faultSilence = false;
    bool faultWrongEcho = false;
    bool faultWrongSum = false;
    int faultStopAfterBytes = -1; // -1: off
    // The instrument's model.
    double settleMs = 1000.0;          // nominal time for a generated value to settle (scaled by timeScale)
    double inputCurrentMa = 12.0;      // current input while no rig wiring feeds it
    double inputVoltageV = 1.0;        // voltage input
    double inputResistanceOhm = 100.0; // resistance input
    double thermocoupleC = 25.0;       // temperature of the measured thermocouple's hot junction
    double terminalC = 23.0;           // temperature of the input terminals: the thermocouple's real cold junction
    double thermistorC = 21.5;         // temperature of the measured resistance thermometer
};

// The fault switches, changeable while the simulator runs.
struct SimCalibratorFaults {
    bool silence = false;
    bool wrongEcho = false;  // the first echo of each exchange is off by one
    bool wrongSum = false;   // every sum byte is off by one
    int stopAfterBytes = -1; // each exchange's reply stops after this many bytes; -1: off
};

// What the rig wiring feeds into the instrument and reads from it; the
// defaults stand in until the wiring is connected. Called on the calibrator's
// own thread.
struct SimCalibratorRig {
    std::function<double()> measuredCurrentMa;              // current into the calibrator's input
    std::function<void(char kind, double value)> generated; // 'I' mA, 'U' V, 'R' Ohm; after each change
};

class SimCalibrator {
public:
    explicit SimCalibrator(SimCalibratorOptions options);
    ~SimCalibrator();
    SimCalibrator(const SimCalibrator&) = delete;
    SimCalibrator& operator=(const SimCalibrator&) = delete;

    void SetRig(SimCalibratorRig rig);
    void SetFaults(const SimCalibratorFaults& faults);
    // Exchanges begun (a command byte taken while idle) since the start; for tests and benchmarks.
    long ExchangeCount() const;
    // Opens the pseudo-terminal, registers COMn and starts serving on a thread of its own.
    bool Start(std::string* error);
    void Stop();
    std::string DevicePath() const; // the pty's slave device
    std::string MapEntry() const;   // the COMn link in the serial device map

    // What the instrument generates now (settled or settling), for the rig wiring.
    double GeneratedValue(char kind) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
