/*
 * Fills the caller's AoReadings with five calibrator currents and their mean, blocking the calling
 * thread through each read and each gap.
 */
#include "run/ao_average.h"

#include "calibrator/run_calibrator.h"
#include "platform/time_scale.h"

#include <QThread>

void TakeAoReadings(RunCalibrator& calibrator, int gapMs, AoReadings& out)
{
    constexpr int kReadings = 5;
    double sum = 0;
    // A reused out keeps nothing of an earlier call.
    out.readings.clear();
    for (int i = 0; i < kReadings; ++i) {
        double value = 0;
        calibrator.MeasureCurrent(value);
        sum += value;
        out.readings.push_back(value);
        QThread::msleep(static_cast<unsigned long>(platform::TimeScale::Real(gapMs)));
    }
    out.mean = sum / kReadings;
}
