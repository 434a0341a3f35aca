#pragma once
// One factor, 0 < F <= 1, that shortens every real duration of the program
// (timer periods, pauses, limits) for simulated runs. Quantities the program
// computes keep their nominal values; only the waiting is scaled.

namespace platform {

class TimeScale {
public:
    static double Factor();
    // Set from --time-scale or TRIMBENCH_TIME_SCALE; values outside (0, 1] are refused.
    static bool SetFactor(double factor);
    // Reads TRIMBENCH_TIME_SCALE once; a bad value leaves the factor at 1.
    static void InitFromEnvironment();
    // A nominal duration in ms as the real one, at least 1 ms for a positive input.
    static int Real(int nominalMs);
};

} // namespace platform
