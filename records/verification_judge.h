#pragma once
// The verdicts of a verification run, judged the way the protocol workbook's
// formulas judge them: per AI point the largest |reading - set point| of its
// four readings, per AO output the largest over its five points, each against
// the block's permitted error, both rounded to four decimals. A point without
// all its readings has no verdict, and the conclusion is "Годен" only when
// every point of every block has one and it is "Годен".
//
// This is the one place the rule lives: the record, its JUnit form, the
// histories and the reports all ask it.

#include "records/run_record.h"

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace records {

enum class Verdict { None, Fit, Unfit }; // None: readings missing

struct ProtocolBlock {
    const char* key; // "4..20mA" etc.; "ao" for the outputs
    QString title;
    QString unit; // "мА", "В"
    std::array<double, 5> points;
    double permitted; // permitted absolute error
    int channels;     // 8 inputs or 2 outputs
    int readings;     // readings a point needs: 4 per AI point, 1 per AO point
    bool output;
};

const std::vector<ProtocolBlock>& Blocks();

// Equal as the protocol prints them ("0.0000"): ROUND(a,4) <= ROUND(b,4).
bool WithinRounded(double deviation, double limit);

struct JudgedPoint {
    double setPoint = 0;
    std::vector<double> readings; // as recorded
    std::vector<double> errors;   // reading - set point (AO: the mean of the readings)
    bool complete = false;
    bool out = false; // some reading beyond the permitted error (or not a number)
    const VerificationPoint* source = nullptr;
};

struct JudgedChannel {
    int channel = 0; // 1-based
    std::array<JudgedPoint, 5> points;
    Verdict verdict = Verdict::None; // AO: the output's verdict; AI: the worst of its points
    double largest = 0;              // largest |error| over the points that have readings
    int verdicts = 0;                // verdicts the workbook counts here: 5 per AI channel, 1 per AO output
    int fitVerdicts = 0;
};

struct JudgedBlock {
    const ProtocolBlock* def = nullptr;
    std::vector<JudgedChannel> channels;
};

struct VerificationJudgement {
    std::vector<JudgedBlock> blocks;
    int verdicts = 0; // 162 for a full protocol
    int fitVerdicts = 0;
    int missing = 0;                                // points without all their readings
    bool fit = false;                               // the conclusion
    std::vector<const VerificationPoint*> unplaced; // points no block knows
};

VerificationJudgement JudgeVerification(const RunRecord& record);

// One point on its own, as the record keeps it: the deviation the workbook
// compares (AI: the largest |reading - set point| of the four readings; AO:
// |mean - set point|; infinity for a reading that is not a number), its
// block's permitted error and its verdict. An AO output is unfit when any of
// its points is. A point no block knows, or one without all its readings, has
// no verdict (and NaN for what it cannot say).
struct PointJudgement {
    double deviation;
    double permitted;
    Verdict verdict = Verdict::None;
};
PointJudgement JudgePoint(const VerificationPoint& point);

// The outcome a verification that reached its end gets: Fit or Unfit as the
// protocol concludes; any other outcome (and a test's) is returned as it is.
RunOutcome ConcludedOutcome(const RunRecord& record, RunOutcome completed);

// "4..20 mA" -> "4..20mA"; accepts the spellings a person would write.
QString RangeKey(const QString& range);

} // namespace records
