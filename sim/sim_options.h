#pragma once
// The command line of trombench-sim.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"
#include "rig_model.h"
#include "target_plc.h"

namespace sim {

struct SimOptions {
    std::string address = "127.0.0.1";
    TargetIdentityConfig identity;
    std::array<std::uint8_t, 4> serviceVersion{2, 0, 1, 5};
    RigConfig rig;
    FaultSet targetFaults;
    FaultSet serviceFaults;
    double timeScale = 1.0;
    bool seedGiven = false;
    std::uint32_t seed = 0;
    bool trace = false;

    // Calibrator
    std::string serialcommDir;
    int comNumber = 9;
    bool noCalibrator = false;
    bool calibratorOnly = false;
    bool calibratorOff = false;
    bool calibratorSilent = false;
    bool calibratorWrongEcho = false;
    bool calibratorWrongSum = false;
    int calibratorStopAfterBytes = -1;
    bool calibratorLineTiming = false;
    int adapterLatencyMs = 0; // the calibrator behind a USB serial adapter with this latency timer; 0: none
    bool adapterLowLatency = false;

    bool help = false;
};

// args without the program name. On failure *error says which option and why.
bool ParseOptions(const std::vector<std::string>& args, SimOptions* out, std::string* error);
std::string UsageText();

} // namespace sim
