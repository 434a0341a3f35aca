#pragma once
// What the test and verification runs need of the reference calibrator.
// CalibratorDevice is the real one; tests put fakes behind it.

class RunCalibrator {
public:
    virtual ~RunCalibrator() = default;
    virtual bool IsConnected() const = 0;
    // Generate and wait until the instrument reports the set-point reached
    // (at most about 11 s). The runs do not look at the result.
    virtual bool GenerateVoltage(double volts) = 0;
    virtual bool GenerateCurrent(double milliamperes) = 0;
    // One current reading in mA; true on overload or when no reading came
    // (value then unchanged).
    virtual bool MeasureCurrent(double& value) = 0;
};
