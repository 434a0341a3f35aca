/*
 * Judges a verification run against a fixed table of blocks, each with five set points, a
 * permitted error and a channel count. BlockOf ties a recorded point to a block and channel, and
 * JudgeReadings turns its readings into errors and flags; JudgeVerification and JudgePoint both go
 * through these two, so a point is measured the same way in either. JudgeVerification walks the
 * table rather than the record, which is how a point nobody recorded still shows up as missing.
 * Its result points into the record, which must outlive it.
 */
#include "records/verification_judge.h"

#include <cmath>
#include <limits>

namespace records {

const std::vector<ProtocolBlock>& Blocks()
{
    // Built once and never moved: judgements keep pointers to these elements and JudgeVerification
    // compares them by address. The permitted error is a percentage of the span, so 0.1 % of 4..20
    // mA is 0.1 / 100 * 16 = 0.016 mA.
    static const std::vector<ProtocolBlock> blocks{
        {"4..20mA",
         QStringLiteral("Ток от 4 до 20 мА"),
         QStringLiteral("мА"),
         {4, 8, 12, 16, 20},
         0.1 / 100 * (20 - 4),
         8,
         4,
         false},
        {"0..20mA",
         QStringLiteral("Ток от 0 до 20 мА"),
         QStringLiteral("мА"),
         {0, 5, 10, 15, 20},
         0.075 / 100 * (20 - 0),
         8,
         4,
         false},
        {"0..5V",
         QStringLiteral("Напряжение от 0 до 5 В"),
         QStringLiteral("В"),
         {0, 1.25, 2.5, 3.75, 5},
         0.06 / 100 * (5 - 0),
         8,
         4,
         false},
        {"-5..5V",
         QStringLiteral("Напряжение ±5 В"),
         QStringLiteral("В"),
         {-5, -2.5, 0, 2.5, 5},
         0.03 / 100 * 10,
         8,
         4,
         false},
        {"ao",
         QStringLiteral("Выходы AO, от 4 до 20 мА"),
         QStringLiteral("мА"),
         {4, 8, 12, 16, 20},
         0.1 / 100 * (20 - 4),
         2,
         1,
         true},
    };
    return blocks;
}

namespace {

// ROUND(v, 4) as the spreadsheet computes it: the value is first taken to the
// 15 significant digits it shows, so 12.01605 - 12 (0.016049999...) rounds up
// like the 0.01605 it prints; halves go away from zero.
qint64 RoundedTenThousandths(double v)
{
    const double shown = QString::number(v, 'g', 15).toDouble();
    // Scaling can leave the product a hair under a half, so it goes through 15 digits again:
    // 0.01605 becomes 160.5 and rounds to 161.
    return std::llround(QString::number(shown * 1e4, 'g', 15).toDouble());
}

} // namespace

bool WithinRounded(double deviation, double limit)
{
    // NaN and infinity never pass, and llround has no defined result for them. The comparison
    // below is signed, so callers pass a magnitude: 0.01605 against 0.016 is 161 <= 160, which is
    // false.
    if (!std::isfinite(deviation))
        return false;
    return RoundedTenThousandths(deviation) <= RoundedTenThousandths(limit);
}

QString RangeKey(const QString& range)
{
    QString s = range.toLower();
    s.remove(QLatin1Char(' '));
    s.replace(QChar(0x2212), QLatin1Char('-'));     // minus sign
    s.replace(QChar(0x2026), QStringLiteral("..")); // ellipsis
    s.replace(QStringLiteral("ма"), QStringLiteral("ma"));
    s.replace(QStringLiteral("в"), QStringLiteral("v"));
    // The letter replacements must come first, because this line and the next look for a Latin v.
    s.replace(QStringLiteral("±5v"), QStringLiteral("-5..5v"));
    s.replace(QStringLiteral("+5v"), QStringLiteral("5v"));
    for (const ProtocolBlock& b : Blocks())
        if (!b.output && s == QString::fromLatin1(b.key).toLower())
            return QString::fromLatin1(b.key);
    // An unknown range comes back normalised but equal to no input block's key, so BlockOf finds
    // no place for its point.
    return s;
}

namespace {

// "AI3", "AI 3", "AO1" -> 3, 3, 1; 0 when it is not that kind of channel.
int ChannelNumber(const QString& channel, const QString& prefix)
{
    QString s = channel.trimmed().toUpper();
    s.remove(QLatin1Char(' '));
    if (!s.startsWith(prefix))
        return 0;
    bool ok = false;
    // An empty or non-numeric rest, as in "AI" or "AI3b", gives 0. The upper bound is left to
    // BlockOf, which knows the block's channel count.
    const int n = s.mid(prefix.size()).toInt(&ok);
    return ok ? n : 0;
}

} // namespace

namespace {

// The block a recorded point belongs to, or null.
const ProtocolBlock* BlockOf(const VerificationPoint& vp, int* channel)
{
    for (const ProtocolBlock& def : Blocks()) {
        // Outputs are recognised by channel name alone. For inputs the range must match too, since
        // AI3 exists in every input block.
        const int ch =
            def.output
                ? ChannelNumber(vp.channel, QStringLiteral("AO"))
                : (RangeKey(vp.range) == QLatin1String(def.key) ? ChannelNumber(vp.channel, QStringLiteral("AI")) : 0);
        if (ch < 1 || ch > def.channels)
            continue;
        // The set point must also be one of the block's five: AI3 in 4..20mA at 6 mA belongs
        // nowhere. The channel is written only on a match.
        for (double x : def.points)
            if (std::fabs(vp.setPoint - x) < 1e-6) {
                *channel = ch;
                return &def;
            }
    }
    return nullptr;
}

// The errors of one point's readings and whether any is beyond the permitted error.
void JudgeReadings(const ProtocolBlock& def, JudgedPoint& p)
{
    if (def.output) {
        // The workbook holds the mean of the output's readings.
        if (!p.readings.empty()) {
            double sum = 0;
            for (double r : p.readings)
                sum += r;
            p.errors.push_back(sum / double(p.readings.size()) - p.setPoint);
        }
    } else {
        for (size_t r = 0; r < p.readings.size() && r < size_t(def.readings); ++r)
            p.errors.push_back(p.readings[r] - p.setPoint);
    }
    p.complete = int(p.errors.size()) >= def.readings;
    // This can set out on an incomplete point as well, so callers test complete before they trust
    // it.
    for (double e : p.errors)
        if (!WithinRounded(std::isfinite(e) ? std::fabs(e) : std::numeric_limits<double>::infinity(), def.permitted))
            p.out = true;
}

double LargestError(const JudgedPoint& p)
{
    double largest = 0;
    // std::max would silently drop a NaN, since comparisons with it are false, so it counts as
    // infinity here.
    for (double e : p.errors)
        largest = std::max(largest, std::isfinite(e) ? std::fabs(e) : std::numeric_limits<double>::infinity());
    return largest;
}

} // namespace

VerificationJudgement JudgeVerification(const RunRecord& record)
{
    VerificationJudgement j;
    std::vector<bool> placed(record.points.size(), false);
    struct Place {
        const ProtocolBlock* def = nullptr;
        int channel = 0;
    };
    std::vector<Place> places(record.points.size());
    for (size_t k = 0; k < record.points.size(); ++k)
        places[k].def = BlockOf(record.points[k], &places[k].channel);
    for (const ProtocolBlock& def : Blocks()) {
        JudgedBlock block;
        block.def = &def;
        for (int ch = 1; ch <= def.channels; ++ch) {
            JudgedChannel jc;
            jc.channel = ch;
            bool anyMissing = false;
            bool anyUnfit = false;
            double worst = 0;
            for (int i = 0; i < 5; ++i) {
                JudgedPoint& p = jc.points[size_t(i)];
                p.setPoint = def.points[size_t(i)];
                // A point taken twice counts with its last readings, as the workbook keeps the last written.
                for (size_t k = 0; k < record.points.size(); ++k) {
                    const VerificationPoint& vp = record.points[k];
                    if (places[k].def == &def && places[k].channel == ch &&
                        std::fabs(vp.setPoint - p.setPoint) < 1e-6) {
                        p.source = &vp;
                        // Earlier takes of the same point are marked too, so a repeated point
                        // never ends up among the unplaced ones.
                        placed[k] = true;
                    }
                }
                if (p.source)
                    p.readings = p.source->readings;
                JudgeReadings(def, p);
                if (!p.errors.empty())
                    worst = std::max(worst, LargestError(p));
                if (!p.complete) {
                    anyMissing = true;
                    ++j.missing;
                }
                if (!def.output) {
                    ++jc.verdicts;
                    if (p.complete && !p.out)
                        ++jc.fitVerdicts;
                    anyUnfit = anyUnfit || (p.complete && p.out);
                }
            }
            jc.largest = worst;
            // An output gets one verdict over its five points, and only when none is missing. An
            // input channel is unfit as soon as one complete point is out, even if others are
            // missing.
            if (def.output) {
                jc.verdicts = 1;
                anyUnfit = !anyMissing && !WithinRounded(worst, def.permitted);
                jc.fitVerdicts = !anyMissing && !anyUnfit ? 1 : 0;
            }
            jc.verdict = anyUnfit ? Verdict::Unfit : anyMissing ? Verdict::None : Verdict::Fit;
            j.verdicts += jc.verdicts;
            j.fitVerdicts += jc.fitVerdicts;
            block.channels.push_back(std::move(jc));
        }
        j.blocks.push_back(std::move(block));
    }
    for (size_t k = 0; k < record.points.size(); ++k)
        if (!placed[k])
            j.unplaced.push_back(&record.points[k]);
    // Points without readings are in verdicts too: 4 blocks * 8 channels * 5 points + 2 outputs =
    // 162, so an empty record scores 0 of 162 and is not fit. Unplaced points do not affect the
    // conclusion.
    j.fit = j.verdicts > 0 && j.fitVerdicts == j.verdicts;
    return j;
}

PointJudgement JudgePoint(const VerificationPoint& point)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    PointJudgement out{nan, nan, Verdict::None};
    int channel = 0;
    const ProtocolBlock* def = BlockOf(point, &channel);
    if (!def)
        return out;
    JudgedPoint p;
    p.setPoint = point.setPoint;
    p.readings = point.readings;
    JudgeReadings(*def, p);
    out.permitted = def->permitted;
    if (!p.errors.empty())
        out.deviation = LargestError(p);
    if (p.complete)
        out.verdict = p.out ? Verdict::Unfit : Verdict::Fit;
    return out;
}

RunOutcome ConcludedOutcome(const RunRecord& record, RunOutcome completed)
{
    // Only a verification that ended as Passed is judged; if points are missing it then becomes
    // Unfit.
    if (record.kind != RunKind::Verification || completed != RunOutcome::Passed)
        return completed;
    return JudgeVerification(record).fit ? RunOutcome::Fit : RunOutcome::Unfit;
}

} // namespace records
