/*
 * Averages five calibrator currents read on a worker thread; SequenceWait::Call returns after the
 * worker has ended, so the captured locals need no lock.
 */
#include "run/ao_average.h"

#include "calibrator/run_calibrator.h"
#include "platform/time_scale.h"
#include "run/sequence_wait.h"

#include <QThread>

double MeanAoCurrent(SequenceWait& wait, RunCalibrator& calibrator, int gapMs, std::vector<double>* readings)
{
    constexpr int kReadings = 5;
    double sum = 0;
    std::vector<double> taken;
    wait.Call([&calibrator, &sum, &taken, gapMs] {
        for (int i = 0; i < kReadings; ++i) {
            double value = 0;
            calibrator.MeasureCurrent(value);
            sum += value;
            taken.push_back(value);
            QThread::msleep(static_cast<unsigned long>(platform::TimeScale::Real(gapMs)));
        }
    });
    if (readings)
        *readings = std::move(taken);
    // The divisor stays 5 when a reading is 0: four of 12 mA and one of 0 give 9.6 mA.
    return sum / kReadings;
}
