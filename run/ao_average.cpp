#include "run/ao_average.h"

#include "calibrator/run_calibrator.h"
#include "platform/time_scale.h"
#include "run/sequence_wait.h"

#include <QThread>

double MeanAoCurrent(SequenceWait& wait, RunCalibrator& calibrator, int gapMs)
{
    constexpr int kReadings = 5;
    double sum = 0;
    wait.Call([&calibrator, &sum, gapMs] {
        for (int i = 0; i < kReadings; ++i) {
            double value = 0;
            calibrator.MeasureCurrent(value);
            sum += value;
            QThread::msleep(static_cast<unsigned long>(platform::TimeScale::Real(gapMs)));
        }
    });
    return sum / kReadings;
}
