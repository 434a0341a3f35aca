/*
 * Judges a recorded verification run against a fixed table of measuring blocks. JudgeVerification
 * goes through block, channel and set point, finds the recorded point for each place with
 * ChannelNumber and RangeKey, tests its errors with WithinRounded and adds up the verdicts. The
 * result points into the record and into the table from Blocks, so the record must outlive it and
 * its points must not be moved meanwhile.
 */
#include "report/verification_judge.h"

#include <cmath>
#include <limits>

namespace report {

const std::vector<ProtocolBlock>& Blocks()
{
    // Built on the first call and constant afterwards, so JudgedBlock::def can point into it. The
    // limits are a percentage of the span: 4 to 20 mA gives 0.001 * 16 = 0.016 mA, -5 to 5 V gives
    // 0.0003 * 10 = 0.003 V.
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
    return std::llround(QString::number(shown * 1e4, 'g', 15).toDouble());
}

} // namespace

bool WithinRounded(double deviation, double limit)
{
    // NaN and infinity fail here, before the rounding. The sign is kept in the comparison, so
    // callers pass a magnitude: a negative deviation would pass against a positive limit.
    if (!std::isfinite(deviation))
        return false;
    // With a limit of 0.016 (160), 0.01604 also rounds to 160 and passes, while 0.0162 gives 162
    // and fails.
    return RoundedTenThousandths(deviation) <= RoundedTenThousandths(limit);
}

QString RangeKey(const QString& range)
{
    // "±5 В" turns into "±5в", "±5v", "-5..5v" and is returned in the table's spelling "-5..5V".
    // Lower case comes first because the replacements below look for lower-case letters.
    QString s = range.toLower();
    s.remove(QLatin1Char(' '));
    s.replace(QChar(0x2212), QLatin1Char('-'));     // minus sign
    s.replace(QChar(0x2026), QStringLiteral("..")); // ellipsis
    s.replace(QStringLiteral("ма"), QStringLiteral("ma"));
    s.replace(QStringLiteral("в"), QStringLiteral("v"));
    s.replace(QStringLiteral("±5v"), QStringLiteral("-5..5v"));
    s.replace(QStringLiteral("+5v"), QStringLiteral("5v"));
    for (const ProtocolBlock& b : Blocks())
        if (!b.output && s == QString::fromLatin1(b.key).toLower())
            return QString::fromLatin1(b.key);
    // An unknown range comes back normalised but equals no input block's key, so an AI point with
    // it ends up unplaced.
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
    // "AI" or "AI3X" does not convert and gives 0, which matches no channel since they count from
    // 1.
    bool ok = false;
    const int n = s.mid(prefix.size()).toInt(&ok);
    return ok ? n : 0;
}

} // namespace

VerificationJudgement JudgeVerification(const records::RunRecord& record)
{
    VerificationJudgement j;
    std::vector<bool> placed(record.points.size(), false);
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
                    const records::VerificationPoint& vp = record.points[k];
                    const bool inBlock = def.output ? ChannelNumber(vp.channel, QStringLiteral("AO")) == ch
                                                    : ChannelNumber(vp.channel, QStringLiteral("AI")) == ch &&
                                                          RangeKey(vp.range) == QLatin1String(def.key);
                    if (inBlock && std::fabs(vp.setPoint - p.setPoint) < 1e-6) {
                        p.source = &vp;
                        // Both of two duplicates are marked, so the one replaced is not reported
                        // as unplaced.
                        placed[k] = true;
                    }
                }
                if (p.source)
                    p.readings = p.source->readings;
                double largest = 0;
                if (def.output) {
                    if (!p.readings.empty()) {
                        double sum = 0;
                        for (double r : p.readings)
                            sum += r;
                        // An output point has one error, that of the mean: 12.01 and 12.03 at set
                        // point 12 give 0.02, beyond 0.016.
                        p.errors.push_back(sum / double(p.readings.size()) - p.setPoint);
                    }
                } else {
                    for (size_t r = 0; r < p.readings.size() && r < size_t(def.readings); ++r)
                        p.errors.push_back(p.readings[r] - p.setPoint);
                }
                p.complete = int(p.errors.size()) >= def.readings;
                for (double e : p.errors) {
                    // A reading that is not a number becomes infinity, because std::max would drop
                    // a NaN here and the channel's largest error would hide it.
                    const double a = std::isfinite(e) ? std::fabs(e) : std::numeric_limits<double>::infinity();
                    largest = std::max(largest, a);
                    if (!WithinRounded(a, def.permitted))
                        p.out = true;
                }
                if (!p.errors.empty())
                    worst = std::max(worst, largest);
                if (!p.complete) {
                    anyMissing = true;
                    ++j.missing;
                }
                if (!def.output) {
                    ++jc.verdicts;
                    if (p.complete && !p.out)
                        ++jc.fitVerdicts;
                    // An incomplete point counts as missing even when its readings are out; a
                    // complete point that is out makes the channel Unfit whatever else is missing.
                    anyUnfit = anyUnfit || (p.complete && p.out);
                }
            }
            jc.largest = worst;
            if (def.output) {
                jc.verdicts = 1;
                // An output gets one verdict from its largest error, and none at all while one of
                // its five points is missing.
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
    // Places without readings were counted in verdicts too, so gaps prevent a pass: an empty
    // record gives 162 verdicts, 0 fit and 170 missing points. Unplaced points do not affect the
    // conclusion.
    j.fit = j.verdicts > 0 && j.fitVerdicts == j.verdicts;
    return j;
}

} // namespace report
