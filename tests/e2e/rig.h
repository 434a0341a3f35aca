#pragma once
// One simulated rig for one end-to-end case: a program folder in factory
// mode, its own serial device map, trombench-sim on its own loopback address,
// and unattended runs of trimbench against it whose standard output is taken
// line by line as it arrives.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class QProcess;

namespace e2e {

struct RunResult {
    int exitCode = -1;          // the program's exit status; -1 when it did not exit by itself
    bool crashed = false;       // ended by a signal it did not ask for
    bool timedOut = false;      // still running at the deadline, then killed
    bool stoppedByTest = false; // ended on purpose by the case's line handler
    QStringList lines;          // standard output, one entry per line
    std::vector<qint64> lineMs; // when each line arrived, ms after the start
    QString errors;             // standard error
    qint64 elapsedMs = 0;

    // Index of the first line equal to text (or containing it), from 'from'; -1 if none.
    int Find(const QString& text, int from = 0) const;
    int FindContaining(const QString& text, int from = 0) const;
    int Count(const QString& text) const;
    int CountContaining(const QString& text) const;
    // AddressSanitizer or UndefinedBehaviorSanitizer wrote a report.
    bool SanitizerReport() const;
    // Standard output and error, for a failure message.
    QString Transcript() const;
};

// What the line handler wants after a line.
// Terminate sends the program SIGTERM and goes on reading it.
enum class LineAction { Continue, StopProgram, Terminate };

class Rig {
public:
    explicit Rig(double timeScale);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Starts trombench-sim with the given options on the first free address of
    // 127.0.0.70..99, trying from 70 + hint % 30 on; false with a reason if none works.
    bool StartSim(const QStringList& simArgs, unsigned hint, QString* error);
    // The PLCs (with fixed rig sources) and the calibrator in two processes, so
    // that the calibrator can vanish alone.
    bool StartSplitSim(const QStringList& plcArgs, const QStringList& calibratorArgs, unsigned hint, QString* error);
    void KillCalibrator();
    // Another range of loopback addresses for StartSim (127.0.0.first ..
    // first + count - 1), for a case that runs many rigs at once.
    void UseAddresses(int first, int count)
    {
        firstAddress_ = first;
        addressCount_ = count;
    }
    bool CalibratorRunning() const;
    // SIGTERM and wait; SIGKILL: the whole rig vanishes at once.
    void StopSim();
    void KillSim();
    bool SimRunning() const;

    using LineHandler = std::function<LineAction(const QString& line, qint64 ms)>;
    // trimbench --run KIND ... with this rig's folder, addresses and port.
    RunResult Run(const QStringList& runArgs, int timeoutMs, const LineHandler& onLine = {},
                  const QStringList& extraEnv = {});

    QString Home() const { return home_.path(); }
    // Adds text at the end of the folder's settings.ini (written before the program starts); false when it cannot.
    bool AppendSettings(const QString& text) const;
    QString Address() const { return address_; }
    QString PortName() const { return QStringLiteral("COM%1").arg(com_); }
    double TimeScale() const { return timeScale_; }
    QString SimErrors() const;

    static QString TrimbenchPath();
    static QString SimPath();

private:
    double timeScale_;
    QTemporaryDir home_;
    QString serialcomm_;
    QString address_;
    int com_ = 12;
    int firstAddress_;
    int addressCount_;
    std::unique_ptr<QProcess> sim_;
    std::unique_ptr<QProcess> calibrator_;
};

// Numbers as FormatFloat writes them, with either decimal separator.
bool ParseNumber(const QString& text, double* out);
// The number after prefix on a line that starts with it.
bool NumberAfter(const QString& line, const QString& prefix, double* out);

} // namespace e2e
