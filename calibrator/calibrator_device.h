#pragma once
// The program's one contact with the reference calibrator: one library
// handle, the port number and whether the instrument answered.

#include "calibrator/largen7_api.h"
#include "calibrator/run_calibrator.h"

class CalibratorDevice : public RunCalibrator {
public:
    static constexpr int kGenerationLimitSeconds = 10; // gives up once more than 10 whole seconds passed

    explicit CalibratorDevice(const Largen7Api& api = Largen7Api::Library());
    ~CalibratorDevice() override;
    CalibratorDevice(const CalibratorDevice&) = delete;
    CalibratorDevice& operator=(const CalibratorDevice&) = delete;

    void SetPortNumber(int n) { portNumber_ = n; }
    int PortNumber() const { return portNumber_; }
    // 0 connected, 1 the port did not open, 3 the instrument does not answer.
    int Open(int portNumber);
    void Close();
    bool IsConnected() const override { return connected_; }
    bool IsPortOpen() const { return portOpen_; }

    bool GenerateVoltage(double volts) override;
    bool GenerateCurrent(double milliamperes) override;
    bool MeasureCurrent(double& value) override;
    int MeasurementCount() const { return counter_; }

private:
    template <class Configure, class Generate, class Complete>
    bool GenerateLoop(double setPoint, bool configureFirst, Configure configure, Generate generate, Complete complete);

    const Largen7Api& api_;
    Largen7Api::Handle handle_;
    int portNumber_ = 1;
    int counter_ = 0;
    bool connected_ = false;
    bool portOpen_ = false;
};
