/*
 * Drives the reference calibrator through the function table it is given, holding one library
 * handle from construction to destruction. Open must return 0 first, because generation and
 * measurement return false while connected_ is unset. Both generate calls share one polling loop
 * and differ only in the functions they pass and in whether configuring counts against the time
 * limit.
 */
#include "calibrator/calibrator_device.h"

#include "platform/time_scale.h"

#include <chrono>

// Only a reference to the table is kept, so the table must outlive the device.
CalibratorDevice::CalibratorDevice(const Largen7Api& api) : api_(api), handle_(api.Create())
{
}

CalibratorDevice::~CalibratorDevice()
{
    // portOpen_ covers an Open that returned 3: the port opened but the instrument did not answer.
    if (connected_ || portOpen_)
        api_.ClosePort(handle_);
    api_.Release(handle_);
}

int CalibratorDevice::Open(int portNumber)
{
    portNumber_ = portNumber;
    if (connected_)
        api_.ClosePort(handle_);
    api_.SetComPortNo(handle_, portNumber_);
    const int r = api_.OpenPort(handle_);
    portOpen_ = r == 0;
    if (r != 0) {
        connected_ = false;
        return 1;
    }
    connected_ = api_.CheckConnection(handle_) == 0;
    // The instrument is asked twice; only the second answer decides.
    if (api_.CheckConnection(handle_) != 0) {
        connected_ = false;
        return 3;
    }
    connected_ = true;
    return 0;
}

void CalibratorDevice::Close()
{
    if (!connected_)
        return;
    connected_ = false;
    api_.ClosePort(handle_);
}

// Polls at least once, until the flag turns nonzero, the set point is reported complete or the
// time runs out. A nonzero flag gives false even if completion is reported in the same pass.
template <class Configure, class Generate, class Complete>
bool CalibratorDevice::GenerateLoop(double setPoint, bool configureFirst, Configure configure, Generate generate,
                                    Complete complete)
{
    if (!connected_)
        return false;
    using Clock = std::chrono::steady_clock;
    if (configureFirst)
        configure();
    const Clock::time_point t0 = Clock::now();
    if (!configureFirst)
        configure();
    double actual = 0;
    int flag = 0;
    int done = 0;
    do {
        generate(&actual, &flag);
        complete(setPoint, actual, &done);
        // The limit is nominal time: a shortened time scale shortens it too.
        const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const double nominalSeconds = elapsedMs / platform::TimeScale::Factor() / 1000.0;
        // The cast drops the fraction, so 10.9 nominal seconds still continue and 11 give up. At a
        // time factor of 0.1 that is about 1.1 real seconds.
        if (static_cast<long long>(nominalSeconds) > kGenerationLimitSeconds)
            return false;
    } while (flag == 0 && done == 0);
    return flag == 0;
}

bool CalibratorDevice::GenerateVoltage(double volts)
{
    return GenerateLoop(
        volts, false, [&] { api_.ConfigureVoltageGeneration(handle_, volts); },
        [&](double* actual, int* flag) { api_.GenerateVoltage(handle_, actual, flag); },
        [&](double sp, double actual, int* done) { api_.IsVoltageGenerationComplete(handle_, sp, actual, done); });
}

bool CalibratorDevice::GenerateCurrent(double milliamperes)
{
    // The configure call comes before the clock starts, so the limit does not include it.
    return GenerateLoop(
        milliamperes, true, [&] { api_.ConfigureCurrentGeneration(handle_, 0, milliamperes); },
        [&](double* actual, int* flag) { api_.GenerateCurrent(handle_, actual, flag); },
        [&](double sp, double actual, int* done) { api_.IsCurrentGenerationComplete(handle_, sp, actual, done); });
}

bool CalibratorDevice::MeasureCurrent(double& value)
{
    if (!connected_)
        return false;
    // Setup is requested on the first reading and then on every 1024th: at counts 0, 1024, 2048.
    const int setup = counter_ % 1024 == 0 ? 1 : 0;
    ++counter_;
    // Preset to overload, so a call that leaves it unwritten makes the result true.
    int overload = 1;
    api_.MeasureCurrent(handle_, setup, 0, &value, &overload);
    return overload != 0;
}
