#pragma once
// State shared by the main window, the reply dispatchers and the sequences.
// One instance, owned by the main window.

#include <array>
#include <cstdint>

class QTimer;

struct TargetIdentityData {
    bool Received = false;
    bool CodesysRunning = false;
    std::array<uint8_t, 4> FirmwareVersion{};
    uint32_t FactoryNumber = 0;
    bool IsCpu2 = false;
};

struct ServiceIdentityData {
    bool Received = false;
    std::array<uint8_t, 4> FirmwareVersion{};
};

// The target's adjustment values; this order is also their order on the wire.
struct CalibrationTable {
    std::array<float, 8> CurrentCoef{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 8> VoltageCoef{1, 1, 1, 1, 1, 1, 1, 1};
    float Ao1Shift = 0;
    float Ao2Shift = 0;

    static constexpr int kWireSize = 72;
    void ToWire(uint8_t* out) const;
    void FromWire(const uint8_t* in);
    static CalibrationTable Neutral() { return {}; }
};

struct AiStatus {
    float Value = 0;
    uint8_t Diagnostic = 0; // 0 good, other fault
    uint8_t Mode = 0;       // 0, 1 voltage ranges (V); 2, 3 current ranges (mA)
};

// The decoded ReadIo reply.
struct IoStatus {
    uint16_t DiBits = 0;
    uint8_t DoBits = 0;
    std::array<AiStatus, 8> Ai{};
    float Ao1 = 0;
    float Ao2 = 0;

    static constexpr int kReplyLength = 63;
    // Decodes a whole ReadIo reply body (offsets from the packet head).
    static IoStatus FromReply(const uint8_t* body);
};

// What the values of TableWritePurpose mean to the WriteCalibration reply.
namespace TableWrite {
constexpr int None = 0;
constexpr int ResetBeforeAdjustment = 5;
constexpr int AdjustedTableWritten = 10;
} // namespace TableWrite

struct SessionState {
    // Link flags.
    bool TargetConnected = false;
    bool TargetLinkChecked = false;
    bool ServiceConnected = false;
    bool ServiceLinkChecked = false;

    TargetIdentityData TargetIdentity;
    ServiceIdentityData ServiceIdentity;
    uint32_t LastFactoryNumber = 0;

    ::CalibrationTable CalibrationTable;
    int TableWritePurpose = TableWrite::None;

    // Sequence state. The timers are owned by the run controller; a sequence is
    // running while its timer is active.
    QTimer* tmTester = nullptr;
    QTimer* tmPoveritel = nullptr;
    // A sequence in a step's wait (a pause, a calibrator call) holds its
    // timer: no ticks, but it still counts as running.
    bool TesterHeld = false;
    bool VerifierHeld = false;
    int32_t TestStep = 0;         // the test's current step
    int32_t VerificationStep = 0; // the verification's current step
    int32_t StopRequest = 0;      // the operator's stop: 0 none, else the test step to jump to
    uint32_t StepTimeout = 2000;  // ms
    uint32_t StepElapsed = 0;     // ms
    uint8_t ChannelIndex = 1;
    std::array<double, 8> AiReadings{};
    double AoAverage = 0;
    uint32_t TestedFactoryNumber = 0;
    // Counts the ends of sessions: code that waited can tell that the run
    // it belongs to was ended meanwhile.
    uint32_t SessionEnds = 0;

    bool TesterRunning() const;
    bool VerifierRunning() const;
    // Whether replies feed a sequence: it runs, its step 0 (the start checks)
    // has run, and neither a stop nor its completion step is set.
    bool TesterTakesReplies() const;
    bool VerifierTakesReplies() const;
    // Adds 1 to the step of each sequence that takes replies.
    void AdvanceSequences();
};
