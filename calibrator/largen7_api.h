#pragma once
// The thirteen functions of the calibrator library that the program uses, as
// one table, so that tests can put a scripted instrument behind them. The
// program itself always uses Library(): the library linked at load time.

struct Largen7Api {
    using Handle = void*;
    Handle (*Create)();
    void (*Release)(Handle);
    int (*SetComPortNo)(Handle, int portNumber);
    int (*OpenPort)(Handle);
    int (*CheckConnection)(Handle);
    int (*ClosePort)(Handle);
    int (*ConfigureVoltageGeneration)(Handle, double volts);
    int (*GenerateVoltage)(Handle, double* volts, int* flag);
    int (*IsVoltageGenerationComplete)(Handle, double setPoint, double actual, int* complete);
    int (*ConfigureCurrentGeneration)(Handle, int source, double mA);
    int (*GenerateCurrent)(Handle, double* mA, int* flag);
    int (*IsCurrentGenerationComplete)(Handle, double setPoint, double actual, int* complete);
    int (*MeasureCurrent)(Handle, int setup, int subrange, double* mA, int* overload);

    static const Largen7Api& Library();
};
