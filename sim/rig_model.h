#pragma once
// The rig as the two PLCs and the calibrator see it: the target's I/O with
// its errors and its adjustment table, and the rig wiring the service PLC
// switches. Shared with the calibrator's thread, hence one lock.
//
// Wiring: the target's test mask picks the AI channels wired to the rig; the
// rig code picks what is on them (99 the calibrator's voltage output, 98 the
// same reversed, 7 its current output) or which AO drives the calibrator's
// current input (28 AO1, 12 AO2). Any other code opens every relay.
//
// Measurement of channel k in its mode (0, 1 in V; 2, 3 in mA):
//   raw     = true * (1 + gainError[k] of the mode's kind) + offsetError[k], clipped to the range
//   reading = coef[k] * raw (settled through the input filter) + noise
// where coef is the working table's voltage or current gain of the channel.
// A source of the other kind (a voltage on a current range) reads as 0.
// AO n drives set-point + AoNShift + aoError[n] mA, clipped to 0..24 mA.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>

namespace sim {

constexpr int kAiCount = 8;
constexpr int kDoCount = 8;
constexpr int kAoCount = 2;
constexpr int kComCount = 4;

// The adjustment table in wire order: current gains AI1..AI8, voltage gains
// AI1..AI8, AO1 and AO2 shifts in mA.
struct CalibrationTable {
    std::array<float, 18> v{};
    static CalibrationTable Neutral();
    float& CurrentCoef(int ch) { return v[ch]; }
    float& VoltageCoef(int ch) { return v[8 + ch]; }
    float& AoShift(int n) { return v[16 + n]; }
    bool operator==(const CalibrationTable&) const = default;
};

namespace rig {
constexpr std::uint8_t VoltageDirect = 99;
constexpr std::uint8_t VoltageReversed = 98;
constexpr std::uint8_t Current = 7;
constexpr std::uint8_t Ao1ToCalibrator = 28;
constexpr std::uint8_t Ao2ToCalibrator = 12;
} // namespace rig

struct RigConfig {
    std::array<double, kAiCount> voltageGainError{};
    std::array<double, kAiCount> currentGainError{};
    std::array<double, kAiCount> offsetError{}; // in the unit of the channel's mode
    std::array<double, kAoCount> aoError{};     // mA
    double noiseSigma = 0.0;                    // V or mA of the reading
    std::array<bool, kAiCount> deadAi{};
    std::array<bool, kDoCount> brokenDoDi{};
    std::array<bool, kComCount> failedCom{};
    std::array<std::uint8_t, kComCount> comKinds{0, 0, 1, 1}; // 0 RS232, other RS485
    bool noSdCard = false;
    std::array<bool, kAoCount> aoStuck{};
    std::array<double, kAoCount> aoStuckMa{};
    double timeScale = 1.0;
    // The rig's sources when no calibrator is attached.
    double fixedVoltage = 0.0;
    double fixedCurrent = 0.0;
    std::uint32_t seed = 1;
};

struct AiSample {
    float value = 0.0f;
    std::uint8_t diagnostic = 0;
    std::uint8_t mode = 0;
};

class RigModel {
public:
    using SourceFn = std::function<double(char kind)>; // 'U' V, 'I' mA: what the calibrator generates now
    using ClockFn = std::function<double()>;           // seconds, monotonic

    static constexpr double kAiSettleMs = 100.0; // input filter time constant, nominal
    static constexpr double kAoSettleMs = 50.0;
    static constexpr std::uint8_t kDefaultAiMode = 1;

    explicit RigModel(RigConfig config, ClockFn clock = {});

    // Must not call back into the rig; it is called without the rig's lock held.
    void SetSource(SourceFn source);

    // Target PLC
    void SetDo(int index, bool on);
    void SetAllDo(bool on);
    std::uint8_t DoBits() const;
    std::uint16_t DiBits() const;
    void SetAo(int index, float setpointMa);
    float AoSetpoint(int index) const;
    void SetAiMode(int index, std::uint8_t mode); // modes above 3 are refused
    std::uint8_t AiMode(int index) const;
    void SetAiMask(std::uint8_t mask);
    std::array<AiSample, kAiCount> ReadAi();
    CalibrationTable WorkingTable() const;
    CalibrationTable RomTable() const;
    void WriteTable(const CalibrationTable& table, bool storeInRom);
    void ResetTables(); // neutral in working memory and ROM
    // Power cycle of the target: working memory from ROM, outputs off, default modes.
    void Restart();
    std::array<std::uint8_t, kDoCount> TestDoDi();
    std::array<std::uint8_t, kComCount> ComResults() const;
    std::array<std::uint8_t, kComCount> ComKinds() const;
    bool SdCardOk() const;

    // Service PLC
    void SetRigCode(std::uint8_t rigCode);
    std::uint8_t RigCode() const;

    // Calibrator: the current flowing into its input, mA.
    double CalibratorInputMa();
    // What AO n drives, mA (settled, no noise).
    double AoOutputMa(int index);

private:
    struct Filter {
        double y = 0.0;
        double t = 0.0;
        void Step(double x, double now, double tauSeconds);
    };
    struct Sources {
        double u = 0.0;
        double i = 0.0;
    };
    Sources TakeSources() const;
    double RawInput(int ch, const Sources& s) const; // locked
    double AoDrive(int n) const;                     // locked
    void SettleAll(const Sources& s, double now);    // locked
    double Now() const;
    double Noise(); // locked

    const RigConfig config_;
    ClockFn clock_;
    SourceFn source_;
    mutable std::mutex mutex_;
    std::mt19937 rng_;
    std::uint8_t doBits_ = 0;
    std::array<float, kAoCount> aoSetpoint_{};
    std::array<std::uint8_t, kAiCount> aiMode_{};
    std::uint8_t aiMask_ = 0;
    std::uint8_t rigCode_ = 0;
    CalibrationTable working_ = CalibrationTable::Neutral();
    CalibrationTable rom_ = CalibrationTable::Neutral();
    std::array<Filter, kAiCount> aiFilter_{};
    std::array<Filter, kAoCount> aoFilter_{};
};

} // namespace sim
