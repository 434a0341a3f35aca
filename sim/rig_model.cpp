/*
 * Computes the rig's signals on demand, with no thread or timer of its own: every analog input and
 * output is a first-order filter, brought up to the present when a method reads it or changes what
 * drives it. SetAo, SetAiMode, SetAiMask, SetRigCode, WriteTable and Restart therefore call
 * SettleAll before they store new values, so that past time counts for the old ones. Where the
 * sources are needed, TakeSources comes before the lock, as it locks mutex_ itself and the mutex
 * is not recursive.
 */
#include "rig_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sim {

namespace {

bool IsVoltageMode(std::uint8_t mode)
{
    return mode <= 1;
}

// The input ranges with the head-room the converter has beyond them.
double Clip(double raw, std::uint8_t mode)
{
    switch (mode) {
    case 0: return std::clamp(raw, -5.5, 5.5);
    case 1: return std::clamp(raw, -0.25, 5.5);
    // The two current ranges share these limits.
    default: return std::clamp(raw, -0.5, 22.0);
    }
}

} // namespace

CalibrationTable CalibrationTable::Neutral()
{
    CalibrationTable t;
    // Gains of 1 and shifts of 0 pass the raw values through unchanged.
    for (int i = 0; i < 16; ++i)
        t.v[i] = 1.0f;
    t.v[16] = t.v[17] = 0.0f;
    return t;
}

// Exact answer of a first-order lag to a constant x, so the result does not depend on how often it
// is stepped. From 0 towards 10 with tau 0.1 s, 0.1 s later y is 10 - 10 * exp(-1), about 6.32.
void RigModel::Filter::Step(double x, double now, double tauSeconds)
{
    const double dt = now - t;
    t = now;
    // After 50 time constants the remainder is far below any reading, so y is set to x; a tau of 0
    // must not reach the division.
    if (tauSeconds <= 0.0 || dt >= 50 * tauSeconds) {
        y = x;
        return;
    }
    if (dt > 0.0)
        y = x + (y - x) * std::exp(-dt / tauSeconds);
}

// Outputs start settled at what they drive; inputs start at 0 and have to settle first.
RigModel::RigModel(RigConfig config, ClockFn clock) : config_(config), clock_(std::move(clock)), rng_(config.seed)
{
    if (!clock_) {
        const auto start = std::chrono::steady_clock::now();
        clock_ = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    }
    aiMode_.fill(kDefaultAiMode);
    const double now = Now();
    for (auto& f : aiFilter_)
        f.t = now;
    for (int n = 0; n < kAoCount; ++n) {
        aoFilter_[n].t = now;
        aoFilter_[n].y = AoDrive(n);
    }
}

void RigModel::SetSource(SourceFn source)
{
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

double RigModel::Now() const
{
    return clock_();
}

// The caller must not hold mutex_. The function is copied under the lock, so a SetSource from
// another thread cannot replace it during the calls.
RigModel::Sources RigModel::TakeSources() const
{
    SourceFn source;
    {
        std::lock_guard lock(mutex_);
        source = source_;
    }
    // Asked outside the lock: the calibrator's thread calls into the rig with its own lock held.
    if (source)
        return {source('U'), source('I')};
    return {config_.fixedVoltage, config_.fixedCurrent};
}

// Example: 5 V with a gain error of 0.03 and an offset of 0.01 gives 5.16. The same source
// reversed gives -4.84, which mode 1 clips to -0.25.
double RigModel::RawInput(int ch, const Sources& s) const
{
    if (config_.deadAi[ch])
        return 0.0;
    const std::uint8_t mode = aiMode_[ch];
    const bool voltage = IsVoltageMode(mode);
    // Stays 0 for a channel outside the mask or of the other kind; the offset error is still added
    // to it.
    double truth = 0.0;
    if (aiMask_ & (1u << ch)) {
        if (rigCode_ == rig::VoltageDirect && voltage)
            truth = s.u;
        else if (rigCode_ == rig::VoltageReversed && voltage)
            truth = -s.u;
        else if (rigCode_ == rig::Current && !voltage)
            truth = s.i;
    }
    const double gain = voltage ? config_.voltageGainError[ch] : config_.currentGainError[ch];
    return Clip(truth * (1.0 + gain) + config_.offsetError[ch], mode);
}

// A stuck output ignores set-point, shift and error. Otherwise 23.9 mA with a shift of 0.3 is
// limited to 24.
double RigModel::AoDrive(int n) const
{
    if (config_.aoStuck[n])
        return config_.aoStuckMa[n];
    // AoShift has no const form, so a const method needs a copy.
    CalibrationTable t = working_;
    return std::clamp(double(aoSetpoint_[n]) + double(t.AoShift(n)) + config_.aoError[n], 0.0, 24.0);
}

// Assumes that the sources had the values in s, and the settings their present values, since the
// previous step.
void RigModel::SettleAll(const Sources& s, double now)
{
    const double scale = config_.timeScale;
    for (int ch = 0; ch < kAiCount; ++ch)
        aiFilter_[ch].Step(RawInput(ch, s), now, kAiSettleMs * scale / 1000.0);
    for (int n = 0; n < kAoCount; ++n)
        aoFilter_[n].Step(AoDrive(n), now, kAoSettleMs * scale / 1000.0);
}

double RigModel::Noise()
{
    // The distribution requires a positive sigma; written this way, the test also catches NaN.
    if (!(config_.noiseSigma > 0.0))
        return 0.0;
    std::normal_distribution<double> n(0.0, config_.noiseSigma);
    return n(rng_);
}

// An index out of range is ignored. Digital outputs switch at once, so there is nothing to settle.
void RigModel::SetDo(int index, bool on)
{
    if (index < 0 || index >= kDoCount)
        return;
    std::lock_guard lock(mutex_);
    if (on)
        doBits_ |= std::uint8_t(1u << index);
    else
        doBits_ &= std::uint8_t(~(1u << index));
}

void RigModel::SetAllDo(bool on)
{
    std::lock_guard lock(mutex_);
    doBits_ = on ? 0xFF : 0x00;
}

std::uint8_t RigModel::DoBits() const
{
    std::lock_guard lock(mutex_);
    return doBits_;
}

std::uint16_t RigModel::DiBits() const
{
    std::lock_guard lock(mutex_);
    std::uint8_t loop = doBits_;
    for (int i = 0; i < kDoCount; ++i)
        if (config_.brokenDoDi[i])
            loop &= std::uint8_t(~(1u << i));
    return loop; // DI9..DI16 have nothing wired on the rig
}

void RigModel::SetAo(int index, float setpointMa)
{
    if (index < 0 || index >= kAoCount)
        return;
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    // With the assignment first, the new set-point would act on time already past and the output
    // would jump.
    SettleAll(s, Now());
    aoSetpoint_[index] = setpointMa;
}

float RigModel::AoSetpoint(int index) const
{
    std::lock_guard lock(mutex_);
    return (index >= 0 && index < kAoCount) ? aoSetpoint_[index] : 0.0f;
}

void RigModel::SetAiMode(int index, std::uint8_t mode)
{
    if (index < 0 || index >= kAiCount || mode > 3)
        return;
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    aiMode_[index] = mode;
}

std::uint8_t RigModel::AiMode(int index) const
{
    std::lock_guard lock(mutex_);
    return (index >= 0 && index < kAiCount) ? aiMode_[index] : 0;
}

void RigModel::SetAiMask(std::uint8_t mask)
{
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    aiMask_ = mask;
}

// The gain is applied behind the filter, so a new table shows in the very next reading, and the
// noise is added unfiltered. A dead channel gets neither.
std::array<AiSample, kAiCount> RigModel::ReadAi()
{
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    std::array<AiSample, kAiCount> out;
    for (int ch = 0; ch < kAiCount; ++ch) {
        AiSample& a = out[ch];
        a.mode = aiMode_[ch];
        if (config_.deadAi[ch]) {
            a.value = 0.0f;
            a.diagnostic = 1;
            continue;
        }
        const double coef = IsVoltageMode(a.mode) ? working_.VoltageCoef(ch) : working_.CurrentCoef(ch);
        a.value = static_cast<float>(coef * aiFilter_[ch].y + Noise());
    }
    return out;
}

CalibrationTable RigModel::WorkingTable() const
{
    std::lock_guard lock(mutex_);
    return working_;
}

CalibrationTable RigModel::RomTable() const
{
    std::lock_guard lock(mutex_);
    return rom_;
}

// The working table always changes; the ROM copy, which Restart loads, changes only with
// storeInRom.
void RigModel::WriteTable(const CalibrationTable& table, bool storeInRom)
{
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    working_ = table;
    if (storeInRom)
        rom_ = table;
}

void RigModel::ResetTables()
{
    WriteTable(CalibrationTable::Neutral(), true);
}

// The rig code stays, as the service PLC sets it, and so does rom_. The outputs fall through their
// filters rather than dropping to 0 at once.
void RigModel::Restart()
{
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    working_ = rom_;
    doBits_ = 0;
    aoSetpoint_.fill(0.0f);
    aiMode_.fill(kDefaultAiMode);
    aiMask_ = 0;
}

std::array<std::uint8_t, kDoCount> RigModel::TestDoDi()
{
    // Bit 0: the input followed the output on, bit 1: it followed it off. A broken
    // line leaves the input off, so only bit 1 is seen.
    std::array<std::uint8_t, kDoCount> r;
    for (int i = 0; i < kDoCount; ++i)
        r[i] = config_.brokenDoDi[i] ? 2 : 3;
    return r;
}

// 1 stands for passed. config_ is const, so no lock is needed here.
std::array<std::uint8_t, kComCount> RigModel::ComResults() const
{
    std::array<std::uint8_t, kComCount> r;
    for (int i = 0; i < kComCount; ++i)
        r[i] = config_.failedCom[i] ? 0 : 1;
    return r;
}

std::array<std::uint8_t, kComCount> RigModel::ComKinds() const
{
    return config_.comKinds;
}

bool RigModel::SdCardOk() const
{
    return !config_.noSdCard;
}

void RigModel::SetRigCode(std::uint8_t rigCode)
{
    const Sources s = TakeSources();
    std::lock_guard lock(mutex_);
    SettleAll(s, Now());
    rigCode_ = rigCode;
}

std::uint8_t RigModel::RigCode() const
{
    std::lock_guard lock(mutex_);
    return rigCode_;
}

// Outputs do not depend on the sources, so only their filters are stepped. Each filter keeps its
// own time, and the inputs catch up at the next SettleAll.
double RigModel::AoOutputMa(int index)
{
    if (index < 0 || index >= kAoCount)
        return 0.0;
    std::lock_guard lock(mutex_);
    const double now = Now();
    for (int n = 0; n < kAoCount; ++n)
        aoFilter_[n].Step(AoDrive(n), now, kAoSettleMs * config_.timeScale / 1000.0);
    return aoFilter_[index].y;
}

// The lock is released before AoOutputMa, which takes it again, and taken once more for rng_. The
// source function is not called on this path, so a calibrator may call in with its own lock held.
double RigModel::CalibratorInputMa()
{
    int wired = -1;
    {
        std::lock_guard lock(mutex_);
        if (rigCode_ == rig::Ao1ToCalibrator)
            wired = 0;
        else if (rigCode_ == rig::Ao2ToCalibrator)
            wired = 1;
    }
    if (wired < 0)
        return 0.0; // open input
    const double ma = AoOutputMa(wired);
    std::lock_guard lock(mutex_);
    return ma + Noise();
}

} // namespace sim
