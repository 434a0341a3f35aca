#pragma once
// One run of the bench kept as data: who ran what on which PLC, every check and
// reading as it was taken, and how the run ended. The JSON form of it is
// versioned ("schema": "trimbench.run/2", records/trimbench.run-2.schema.json);
// a new field that old readers may ignore keeps the version, anything else
// raises it. Version 2: a completed verification's outcome is its conclusion
// ("fit" / "unfit"), where version 1 said "passed" whatever the protocol
// concluded; each point carries its verdict.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace records {

inline constexpr char kRunSchema[] = "trimbench.run/2";
// Still read: its completed verifications ("passed") are concluded on reading.
inline constexpr char kRunSchemaV1[] = "trimbench.run/1";

enum class RunKind { Test, Verification };

// Running only while the run goes on; a record left running by a program that
// is gone reads as Interrupted. Passed and Failed are a test's; a verification
// that reached its end is Fit or Unfit, as its protocol concludes (Failed: its
// workbook could not be saved). Only Fit and Unfit carry a conclusion.
enum class RunOutcome { Running, Passed, Failed, Refused, Stopped, TimedOut, Interrupted, Fit, Unfit };

QString KindName(RunKind kind); // "test", "verification"
std::optional<RunKind> KindFromName(const QString& name);
QString OutcomeName(RunOutcome outcome); // "passed", "timed_out", ...
// The outcome as the history table and the reports show it to people: "пройден", "прерван", ...
QString OutcomeText(RunOutcome outcome);
std::optional<RunOutcome> OutcomeFromName(const QString& name);

// The PLC as it reported itself; empty texts and a missing number mean "not read".
struct PlcIdentity {
    std::optional<quint32> factoryNumber;
    QString mac;      // "00:1A:2B:3C:4D:5E"
    QString firmware; // "1.2.3.4"
    QString cpuModel; // "TROM-100", "ТРОМ2 CPU"
};

struct RunOptions {
    bool autoAdjust = false;
    bool interactive = false;
    double timeScale = 1.0;
};

// One check of a test run. The deviation is the one the event log shows
// (nominal minus reading, the inverse voltage by its magnitude); the limits
// include their ends. A reading that is not a number is kept as NaN and fails.
struct CheckResult {
    QString name; // "AI3 voltage (direct)"
    double nominal = 0;
    double reading = 0;
    double deviation = 0;
    double low = 0;
    double high = 0;
    QString unit; // "V", "mA"
    bool passed = false;
    QDateTime at;

    // How far the reading went from the nominal towards the limit on its side:
    // 0 on the nominal, 1 on a limit, above 1 outside; infinity for a reading
    // that is not a number. NaN for a check without numeric limits (the DO->DI
    // loop, the serial ports, the SD card: nominal, reading and limits NaN).
    double LimitShare() const;
};

// One verification point: the set-point and every reading taken at it. The
// verdict is not kept here: records/verification_judge.h gives it from the
// readings, as the workbook's formulas do, wherever it is shown or written.
struct VerificationPoint {
    QString name;    // "AI3 4..20 mA 12 mA", "AO1 8 mA"
    QString channel; // "AI3", "AO1"
    QString range;   // "4..20 mA", "" for the outputs
    double setPoint = 0;
    QString unit;
    std::vector<double> readings;
    QDateTime at;
};

// The PLC's adjustment table, in its wire order.
struct AdjustmentTable {
    std::array<float, 8> currentCoef{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<float, 8> voltageCoef{1, 1, 1, 1, 1, 1, 1, 1};
    float ao1Shift = 0;
    float ao2Shift = 0;

    bool operator==(const AdjustmentTable&) const = default;
};

struct RunRecord {
    QString id; // UUID without braces
    RunKind kind = RunKind::Test;
    RunOutcome outcome = RunOutcome::Running;
    QDateTime started; // kept with the local offset
    QDateTime ended;   // invalid while running
    QString programVersion;
    QString host;
    PlcIdentity plc;
    QString calibratorPort;
    RunOptions options;
    std::vector<CheckResult> checks;
    std::vector<VerificationPoint> points;
    std::optional<AdjustmentTable> tableBefore;
    std::optional<AdjustmentTable> tableAfter;
    QString workbookPath;
    QString workbookSha256; // of the saved workbook, lowercase hex; empty when none was saved
    QString pdfPath;        // the protocol's PDF copy (a verification with a station profile)
    QString pdfSha256;
    QString logPath;
    // A verification with a station profile: its protocol number, the profile's
    // values, the measured conditions and the header cells filled; empty otherwise.
    QJsonObject protocol;
    QString reason; // why a run that did not finish ended, as the log said it; empty when it finished

    int FailedChecks() const;
    // The verification points judged "Негоден" (records/verification_judge.h).
    int UnfitPoints() const;
    // A completed verification's conclusion: true fit, false unfit; nullopt otherwise.
    std::optional<bool> Conclusion() const;
    // The largest LimitShare of the checks with limits, or nullopt without any.
    std::optional<double> WorstShare() const;

    static QString NewId();
};

// ISO 8601 with milliseconds and the offset ("2026-12-21T15:04:05.123+03:00").
QString IsoTime(const QDateTime& t);
QDateTime ParseIsoTime(const QString& text);

QJsonObject CheckToJson(const CheckResult& check);
QJsonObject PointToJson(const VerificationPoint& point);
std::optional<CheckResult> CheckFromJson(const QJsonObject& o);
std::optional<VerificationPoint> PointFromJson(const QJsonObject& o);

// Without checks and points when withItems is false (the history keeps those apart).
QJsonObject ToJson(const RunRecord& record, bool withItems = true);
// Nullopt, with the reason in *error, for anything that is not a trimbench.run/2
// or trimbench.run/1 record. A version 1 verification that "passed" (completed)
// and comes with its points gets its conclusion here.
std::optional<RunRecord> FromJson(const QJsonObject& o, QString* error = nullptr);

} // namespace records
