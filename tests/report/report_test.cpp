// The pages as XML: what each says against the record it was made from.

#include "fixtures.h"
#include "page.h"
#include "records/verification_judge.h"
#include "report/report_layout.h"
#include "report/run_report.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

using namespace report_test;

namespace {

// Every number a check bar carries equals the record's, and its class says what the check says.
void ExpectChecksMatch(const Page& page, const RunRecord& r)
{
    // An ASSERT leaves just this helper, so the calling test goes on to its own expectations
    // afterwards.
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    for (size_t i = 0; i < r.checks.size(); ++i) {
        const CheckResult& c = r.checks[i];
        const QString id = QStringLiteral("check-%1").arg(i);
        ASSERT_TRUE(page.byId.contains(id)) << id.toStdString();
        // On a const page the map's [] returns a copy, or an empty Element for an unknown id, and
        // the reference keeps that copy alive. The assertion above makes a missing bar fail by
        // name.
        const Element& e = page.byId[id];
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(e.attrs.value("data-name"), c.name);
        // SameNumber treats two NaNs as equal, which a pass/fail check needs, and otherwise asks
        // for exact equality, so an attribute rounded on its way to the page fails.
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-nominal")), c.nominal));
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-reading")), c.reading));
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-deviation")), c.deviation));
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-low")), c.low));
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-high")), c.high));
        EXPECT_TRUE(SameNumber(DataNumber(e.attrs.value("data-share")), c.LimitShare()));
        const bool failed = !c.passed;
        // Both classes are tested, so a bar that carries neither or both is caught.
        EXPECT_EQ(e.classes().contains("failed"), failed);
        EXPECT_EQ(e.classes().contains("passed"), !failed);
        // The reading as printed, read back from the label, is the record's to its seven digits.
        const QString label = e.text;
        // The share is asked first: a check without limits also has a NaN reading and would
        // otherwise be expected to say that the reading is missing. A dead input's current has
        // limits and an infinite share, so it falls to the second branch.
        if (std::isnan(c.LimitShare())) {
            EXPECT_TRUE(label.contains(QStringLiteral("без числового предела"))) << label.toStdString();
        } else if (std::isnan(c.reading)) {
            EXPECT_TRUE(label.contains(QStringLiteral("нет показания"))) << label.toStdString();
        } else {
            const QString shown = QString::number(c.reading, 'g', 7);
            ASSERT_TRUE(label.contains(shown)) << label.toStdString();
            // The relative part covers rounding to seven digits; the small constant keeps a
            // reading of 0 comparable.
            EXPECT_NEAR(shown.toDouble(), c.reading, std::fabs(c.reading) * 1e-6 + 1e-12);
        }
    }
    // One past the last index must be absent, so the page shows no check the record lacks.
    EXPECT_FALSE(page.byId.contains(QStringLiteral("check-%1").arg(r.checks.size())));
}

} // namespace

// Runs the full comparison on three records, then pins the red bars to typed indexes, so a fixture
// that judged wrongly would not agree with itself unnoticed.
TEST(RunReportPage, TestRunsShowEveryCheckWithTheRecordsNumbers)
{
    struct Case {
        const char* what;
        RunRecord record;
        std::vector<int> failed; // indexes of the checks that must be red
    };
    // Index 0 is DO->DI; AI n's three checks are 3n-2, 3n-1, 3n.
    const Case cases[] = {
        {"passing", TestRun(), {}},
        {"dead AI3, broken DO->DI", TestRun(3, true), {0, 7, 8, 9}},
        {"adjusting", AdjustingRun(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Page page = ParsePage(report::RenderRunReport(c.record, QStringLiteral("10:00:00 Тест начат")));
        ExpectChecksMatch(page, c.record);
        std::vector<int> red;
        for (int i = 0; i < int(c.record.checks.size()); ++i)
            if (page.byId[QStringLiteral("check-%1").arg(i)].classes().contains("failed"))
                red.push_back(i);
        EXPECT_EQ(red, c.failed);
        // The count in the heading is produced apart from the bars, so it is compared with the
        // expected list as well.
        EXPECT_EQ(page.byId["check-count"].attrs.value("data-failed").toInt(), int(c.failed.size()));
        EXPECT_EQ(page.byId["outcome"].attrs.value("data-outcome"), records::OutcomeName(c.record.outcome));
        EXPECT_EQ(page.byId["factory-number"].text, QStringLiteral("1234567"));
        EXPECT_EQ(page.byId["record-id"].text, c.record.id);
        EXPECT_EQ(page.byId["options"].attrs.value("data-auto-adjust"),
                  c.record.options.autoAdjust ? QStringLiteral("true") : QStringLiteral("false"));
        // The adjustment section is there exactly when the run had automatic adjustment on.
        EXPECT_EQ(page.byId.contains("adjustment"), c.record.options.autoAdjust);
        EXPECT_TRUE(page.text.contains(QStringLiteral("Тест начат")));
    }
}

// Checks the drawing itself: first the width of each bar, then the side of the centre line it lies
// on. TestRun(3, true) brings in a failed loop, readings of 0 V and a missing reading at once.
TEST(RunReportPage, BarsAreCappedAndNotANumberFails)
{
    RunRecord r = TestRun(3, true);
    // A reading inside its limits that the run still called failed stays red: the record judged it.
    r.checks[1].passed = false;
    const Page page = ParsePage(report::RenderRunReport(r, {}));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_TRUE(page.byId["check-1"].classes().contains("failed"));
    // The dead AI's current is NaN: shown as "нет показания", drawn to the cap, failed.
    const Element& nan = page.byId["check-9"];
    EXPECT_TRUE(nan.classes().contains("failed"));
    EXPECT_TRUE(nan.text.contains(QStringLiteral("нет показания")));
    // A missing reading against real limits has an infinite share, unlike the NaN share of a check
    // that has no limits.
    EXPECT_EQ(nan.attrs.value("data-share"), QStringLiteral("inf"));
    // Bars: width is the share of the limit, never past the cap.
    int bars = 0;
    // Elements are listed in document order, so the n-th bar belongs to check n and bars doubles
    // as the index into the record.
    for (int i = 0; i < int(page.all.size()); ++i) {
        const Element& e = page.all[i];
        if (e.name != "rect" || !e.classes().contains("bar"))
            continue;
        const double share = r.checks[size_t(bars)].LimitShare();
        const bool failed = page.byId[QStringLiteral("check-%1").arg(bars)].classes().contains("failed");
        // Three widths are possible. A check without limits has no share and gets the full cap if
        // failed or the small pass mark if passed. A share up to the cap is drawn to scale.
        // Anything beyond it, infinity included, stops at the cap. AI8's current is 1.92 off where
        // 5 is allowed, so its bar is 0.384 of kPxPerLimit.
        const double want = std::isnan(share) ? (failed ? report::layout::kShareCap * report::layout::kPxPerLimit
                                                        : report::layout::kPassMark)
                            : std::isfinite(share) && share <= report::layout::kShareCap
                                ? share * report::layout::kPxPerLimit
                                : report::layout::kShareCap * report::layout::kPxPerLimit;
        // The tolerance is just over half a tenth, enough for a coordinate written with one
        // decimal.
        EXPECT_NEAR(e.number("width"), want, 0.051) << "bar " << bars;
        ++bars;
    }
    EXPECT_EQ(bars, int(r.checks.size()));
    // The limit lines stand one kPxPerLimit to either side of the centre, the length of a bar
    // whose share is 1.
    EXPECT_EQ(page.byId["limit-line"].number("x1"), report::layout::kBarCentre + report::layout::kPxPerLimit);
    EXPECT_EQ(page.byId["limit-line-low"].number("x1"), report::layout::kBarCentre - report::layout::kPxPerLimit);
    // Signed: a reading below its nominal ends at the centre line, one above starts there.
    bars = 0;
    for (const Element& e : page.all) {
        if (e.name != "rect" || !e.classes().contains("bar"))
            continue;
        const CheckResult& c = r.checks[size_t(bars)];
        // A missing reading, a check without limits and a reading equal to its nominal all count
        // as above. So does the dead input's inverse voltage: 0 V is higher than -2.5 V.
        const bool below = std::isfinite(c.reading) && !std::isnan(c.LimitShare()) && c.reading < c.nominal;
        EXPECT_EQ(page.byId[QStringLiteral("check-%1").arg(bars)].attrs.value("data-side"), below ? "below" : "above");
        // A bar on the low side grows leftwards, so its right edge, x plus width, touches the
        // centre; the other kind has its left edge there.
        if (below)
            EXPECT_NEAR(e.number("x") + e.number("width"), report::layout::kBarCentre, 0.051) << bars;
        else
            EXPECT_NEAR(e.number("x"), report::layout::kBarCentre, 0.051) << bars;
        ++bars;
    }
}

// Compares the page's rows with both tables of the record, then drops the second table to see what
// the page says without it.
TEST(RunReportPage, AdjustmentTablesSideBySide)
{
    const RunRecord r = AdjustingRun();
    const Page page = ParsePage(report::RenderRunReport(r, {}));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    for (int row = 0; row < 18; ++row) {
        const Element& e = page.byId[QStringLiteral("table-row-%1").arg(row)];
        // Maps a row to its field: 0 to 7 are current coefficients, 8 to 15 voltage coefficients,
        // 16 and 17 the output shifts. Row 12 is therefore voltage index 4, AI5.
        const auto value = [&](const records::AdjustmentTable& t) {
            return double(row < 8     ? t.currentCoef[size_t(row)]
                          : row < 16  ? t.voltageCoef[size_t(row - 8)]
                          : row == 16 ? t.ao1Shift
                                      : t.ao2Shift);
        };
        // Exact equality holds because a float widens to double without loss, provided the page
        // writes enough digits.
        EXPECT_EQ(DataNumber(e.attrs.value("data-before")), value(*r.tableBefore)) << row;
        EXPECT_EQ(DataNumber(e.attrs.value("data-after")), value(*r.tableAfter)) << row;
        EXPECT_EQ(e.classes().contains("changed"), value(*r.tableBefore) != value(*r.tableAfter)) << row;
    }
    // AI5's voltage coefficient stayed.
    EXPECT_TRUE(page.byId["table-row-12"].text.contains(QStringLiteral("без изменений")));

    RunRecord half = r;
    half.tableAfter.reset();
    const Page p2 = ParsePage(report::RenderRunReport(half, {}));
    ASSERT_TRUE(p2.error.isEmpty()) << p2.error.toStdString();
    EXPECT_TRUE(p2.text.contains(QStringLiteral("Таблица после регулировки не записана.")));
    // The attribute must be absent, not empty, so that a table never written cannot be read as a
    // value.
    EXPECT_FALSE(p2.byId["table-row-0"].attrs.contains("data-after"));
}

// Plants markup in each text that comes from outside the page: a check's name, the CPU model, the
// host and the log.
TEST(RunReportPage, OutsideTextsAreEscapedAndNothingIsFetched)
{
    RunRecord r = TestRun();
    r.checks[0].name = QStringLiteral("AI1 <script>alert(1)</script> & \"q\" 'a'");
    r.plc.cpuModel = QStringLiteral("<img src=\"http://10.0.0.1/x.png\"/>");
    // XML forbids the sequence ]]> in plain text, so the page is well-formed only if this is
    // escaped.
    r.host = QStringLiteral("a]]>b");
    const QString log = QStringLiteral("10:00 </pre><iframe src=\"https://example.com\"></iframe>\x01\x1b[0m end");
    const QString html = report::RenderRunReport(r, log);
    const Page page = ParsePage(html);
    // Parsing is the first half of the proof: the stray closing tag in the log or a bare ampersand
    // would already make the page malformed. The element names then show that none of the planted
    // tags became an element.
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_FALSE(page.elementNames.contains("script"));
    EXPECT_FALSE(page.elementNames.contains("img"));
    EXPECT_FALSE(page.elementNames.contains("iframe"));
    // The parser undoes the escaping, so the attribute must equal the original name, quotes and
    // ampersand included.
    EXPECT_EQ(page.byId["check-0"].attrs.value("data-name"), r.checks[0].name);
    QString shownLog = log;
    // XML 1.0 has no way to write these two control characters, not even as references, so the
    // page is expected to show U+FFFD in their place.
    shownLog.replace(QChar(0x01), QChar(0xFFFD)).replace(QChar(0x1b), QChar(0xFFFD));
    EXPECT_EQ(page.byId["log"].text, shownLog);
    EXPECT_TRUE(page.text.contains(r.plc.cpuModel));
    // No attribute of any element points anywhere: no src, no href, no url() but the page's own fragments.
    for (const Element& e : page.all)
        for (auto it = e.attrs.begin(); it != e.attrs.end(); ++it) {
            EXPECT_NE(it.key(), "src");
            EXPECT_NE(it.key(), "href");
            EXPECT_NE(it.key(), "xlink:href");
            // A fragment such as url(#id) stays within the page, which is why url() is allowed in
            // that form.
            if (it.value().contains("url(")) {
                EXPECT_TRUE(it.value().startsWith("url(#")) << it.value().toStdString();
            }
        }
    // These would stand in stylesheet text and not in an attribute, so the raw HTML is searched.
    EXPECT_FALSE(html.contains("@import"));
    EXPECT_FALSE(html.contains("@font-face"));
}

TEST(VerificationJudge, ConclusionAsTheProtocolFormulasGiveIt)
{
    using records::JudgeVerification;
    // Starts from the record without the fault, in which every point passes; the cases below each
    // change one thing in it.
    const auto judged = JudgeVerification(VerificationRun(false));
    EXPECT_EQ(judged.verdicts, 162);
    EXPECT_EQ(judged.fitVerdicts, 162);
    EXPECT_EQ(judged.missing, 0);
    EXPECT_TRUE(judged.fit);
    EXPECT_TRUE(judged.unplaced.empty());

    struct Case {
        const char* what;
        std::function<void(RunRecord&)> change;
        bool fit;
        int missing;
    };
    // Returns a reference into r.points, so assigning through it alters the record. Set points are
    // whole multiples of 4, which makes the exact comparison sound, and a point that is not found
    // throws instead of leaving the case without its change.
    const auto aoPoint = [](RunRecord& r, int ao, double setPoint) -> VerificationPoint& {
        for (auto& p : r.points)
            if (p.channel == QStringLiteral("AO%1").arg(ao) && p.setPoint == setPoint)
                return p;
        throw std::logic_error("no such point");
    };
    // Cases by index follow the fixture's order: point 41 is AI1 at 5 mA in 0..20 mA, point 7 is
    // AI2 and point 3 is AI1 in 4..20 mA. Dropping a reading or a point makes the verdict unfit
    // and counts as missing; a NaN reading makes it unfit too, but missing stays 0 because the
    // reading is there.
    const Case cases[] = {
        {"the fault of the fixture", [](RunRecord&) {}, false, 0},
        // Compared at four decimals: 0.016049 prints as 0.0160 and passes, 0.01606 prints as 0.0161 and fails.
        {"AO deviation that prints as the limit", [&](RunRecord& r) { aoPoint(r, 1, 12).readings = {12.016049}; }, true,
         0},
        {"AO deviation just above", [&](RunRecord& r) { aoPoint(r, 1, 12).readings = {12.01606}; }, false, 0},
        {"AI deviation that prints as the limit",
         [](RunRecord& r) { r.points[41].readings[0] = r.points[41].setPoint - 0.015049; }, true, 0},
        {"AI deviation just above", [](RunRecord& r) { r.points[41].readings[3] = r.points[41].setPoint + 0.01506; },
         false, 0},
        {"float reading on the limit", [&](RunRecord& r) { aoPoint(r, 2, 20).readings = {double(20.016f)}; }, true, 0},
        {"an AI point with three readings", [](RunRecord& r) { r.points[7].readings.pop_back(); }, false, 1},
        {"an AO point never taken", [](RunRecord& r) { r.points.pop_back(); }, false, 1},
        {"a reading that is not a number",
         [](RunRecord& r) { r.points[3].readings[1] = std::numeric_limits<double>::quiet_NaN(); }, false, 0},
        {"AO average of several readings",
         [&](RunRecord& r) {
             // Single readings are 0.03 off, more than the output's 0.016, but the five average
             // exactly 8, so the point passes: outputs are judged by their mean.
             aoPoint(r, 1, 8).readings = {8.03, 8.0, 7.97, 8.0, 8.0};
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wrapped in std::string because comparing two char pointers would compare addresses. Just
        // the first case keeps the fixture's fault; with it left in, the cases that expect a fit
        // result could not pass.
        RunRecord r = VerificationRun(std::string(c.what) == "the fault of the fixture");
        c.change(r);
        const auto j = JudgeVerification(r);
        EXPECT_EQ(j.fit, c.fit);
        EXPECT_EQ(j.missing, c.missing);
        // The number of verdicts does not shrink when readings or points are missing.
        EXPECT_EQ(j.verdicts, 162);
    }
}

// Walks every dot back to the reading it stands for, then expects exactly one dot and one chart to
// be marked.
TEST(RunReportPage, VerificationMarksExactlyThePointsOutOfLimits)
{
    const RunRecord r = VerificationRun();
    const Page page = ParsePage(report::RenderRunReport(r, QStringLiteral("поверка")));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_EQ(page.byId["conclusion"].attrs.value("data-fit"), QStringLiteral("false"));
    EXPECT_TRUE(page.byId["conclusion"].text.contains(QStringLiteral("Негоден")));
    EXPECT_EQ(page.byId["conclusion"].attrs.value("data-fit-verdicts").toInt(), 161);

    QStringList out, unfit;
    int points = 0;
    for (const Element& e : page.all) {
        if (e.classes().contains("point")) {
            ++points;
            // Each dot carries the record's reading and set point exactly.
            const QString id = e.attrs.value("id"); // pt-b<block>-c<channel>-p<point>-r<reading>
            // For pt-b2-c5-p2-r2 the parts give block 2, channel 5, point 2, reading 2. Channels
            // count from 1, the rest from 0.
            const QStringList parts = id.split('-');
            ASSERT_EQ(parts.size(), 5) << id.toStdString();
            const int block = parts[1].mid(1).toInt(), ch = parts[2].mid(1).toInt(), p = parts[3].mid(1).toInt(),
                      k = parts[4].mid(1).toInt();
            // The inverse of the fixture's order: 40 points per input block, then the outputs from
            // 160 on. Block 2, channel 5, point 2 gives 80 + 20 + 2 = 102.
            const size_t index = block < 4 ? size_t(block * 40 + (ch - 1) * 5 + p) : size_t(160 + (ch - 1) * 5 + p);
            const VerificationPoint& vp = r.points[index];
            EXPECT_EQ(DataNumber(e.attrs.value("data-set")), vp.setPoint) << id.toStdString();
            EXPECT_EQ(DataNumber(e.attrs.value("data-reading")), vp.readings[size_t(k)]) << id.toStdString();
            if (e.classes().contains("point-out"))
                out << id;
        }
        if (e.classes().contains("unfit"))
            unfit << e.attrs.value("id");
    }
    // 160 input points with four readings each and ten output points with one: 650 dots.
    EXPECT_EQ(points, 160 * 4 + 10);
    EXPECT_EQ(out, QStringList{"pt-b2-c5-p2-r2"});
    EXPECT_EQ(unfit, QStringList{"chart-b2-c5"});
    // Compared exactly, so the value is computed and not typed as 0.016; another order of the same
    // operations may differ in the last bit.
    EXPECT_EQ(DataNumber(page.byId["block-0"].attrs.value("data-permitted")), 0.1 / 100 * 16);
    EXPECT_EQ(page.byId["chart-b2-c5"].attrs.value("data-verdict"), QStringLiteral("Негоден"));
}

TEST(HistoryReportPage, NewestFirstAndATrendPerChannel)
{
    // Four runs on four days, 1 to 4 December. Both plain tests come with the fixture's default
    // id, so the later one gets an id of its own below.
    std::vector<RunRecord> runs{TestRun(), AdjustingRun(), VerificationRun(), TestRun(3, true)};
    runs[3].id = QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000005");
    runs[3].started = At(4, 8);
    // Given in any order, listed newest first.
    std::swap(runs[0], runs[2]);
    const Page page = ParsePage(report::RenderHistoryReport(runs, 1234567));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    QStringList order;
    // Ends at the first number that is absent, so a gap in the numbering shortens the list and
    // fails the comparison.
    for (int k = 0; page.byId.contains(QStringLiteral("run-%1").arg(k)); ++k)
        order << page.byId[QStringLiteral("run-%1").arg(k)].attrs.value("data-id");
    EXPECT_EQ(order, (QStringList{"11111111-aaaa-4bbb-8ccc-000000000005", "11111111-aaaa-4bbb-8ccc-000000000004",
                                  "11111111-aaaa-4bbb-8ccc-000000000003", "11111111-aaaa-4bbb-8ccc-000000000001"}));
    EXPECT_EQ(page.byId["run-count"].attrs.value("data-runs"), QStringLiteral("4"));

    // Per kind and channel, one point per run that touched it, oldest first, at the run's worst share.
    std::map<QString, std::vector<std::pair<QString, double>>> want;
    std::vector<RunRecord> oldest = runs;
    std::sort(oldest.begin(), oldest.end(), [](const auto& a, const auto& b) { return a.started < b.started; });
    // The expected trends use the report's own ChannelShares, so this part shows that the page
    // draws what that function returns. The typed values further down check the function itself.
    for (const RunRecord& r : oldest)
        for (const auto& [channel, share] : report::ChannelShares(r))
            want[records::KindName(r.kind) + "/" + channel].emplace_back(r.id, share);
    // Asserted first because [] on the map would quietly create an empty entry for a missing
    // channel.
    ASSERT_TRUE(want.count("test/AI5"));
    EXPECT_EQ(want["test/AI5"].size(), 3u);
    // AI5's verification point: 0.005 V off against 0.003 V permitted, on a trend of its own.
    ASSERT_EQ(want["verification/AI5"].size(), 1u);
    EXPECT_NEAR(want["verification/AI5"][0].second, 0.005 / 0.003, 1e-9);
    // Index 2 is the newest of the three tests, the one with AI3 dead; its missing reading makes
    // the share infinite.
    EXPECT_FALSE(std::isfinite(want["test/AI3"][2].second));
    // AO2's 20 mA point is off by 0.016 mA, the permitted error: on the limit as the protocol rounds it.
    EXPECT_EQ(want["verification/AO2"][0].second, 1.0);
    int trends = 0;
    for (int i = 0; i < int(page.all.size()); ++i) {
        const Element& svg = page.all[i];
        if (!svg.attrs.value("id").startsWith("trend-"))
            continue;
        ++trends;
        const QString channel = svg.attrs.value("data-kind") + "/" + svg.attrs.value("data-channel");
        std::vector<std::pair<QString, double>> got;
        // The list is flat, so a trend owns the elements that follow it up to the next svg whose
        // id starts with trend-.
        for (int j = i + 1; j < int(page.all.size()) && !page.all[j].attrs.value("id").startsWith("trend-"); ++j)
            if (page.all[j].classes().contains("trend-point")) {
                got.emplace_back(page.all[j].attrs.value("data-run"),
                                 DataNumber(page.all[j].attrs.value("data-share")));
                // Written as a negated comparison so that a NaN share would count as over as well.
                EXPECT_EQ(page.all[j].classes().contains("over"), !(got.back().second <= 1.0));
            }
        EXPECT_EQ(got, want[channel]) << channel.toStdString();
    }
    EXPECT_EQ(trends, int(want.size()));
    EXPECT_EQ(trends, 2 * (8 + 2)); // AI1..AI8, AO1, AO2 of each kind; the DO->DI loop has no share to follow
}

// The names the runs write: the channel in bold, the rest after it.
TEST(RunReportPage, CheckNamesOfRealRunsSplitIntoChannelAndCheck)
{
    // The channel ends at the first space or, in DO5->DI, at the arrow, which stays with the rest.
    // A name without such a prefix gets a dash as channel and is kept whole.
    const struct {
        const char* name;
        const char* channel;
        const char* rest;
    } cases[] = {
        {"AI3 voltage (direct)", "AI3", "voltage (direct)"},
        {"AO2 current 20 mA", "AO2", "current 20 mA"},
        {"DO5->DI", "DO5", "->DI"},
        {"COM3 RS485", "COM3", "RS485"},
        {"SD card", "SD", "card"},
        {"вход", "—", "вход"},
    };
    for (const auto& c : cases) {
        const report::CheckLabel l = report::SplitCheckName(QString::fromUtf8(c.name));
        EXPECT_EQ(l.channel, QString::fromUtf8(c.channel)) << c.name;
        EXPECT_EQ(l.check, QString::fromUtf8(c.rest)) << c.name;
    }
}

namespace {

// The elements inside the chart (an svg) of that id.
QList<Element> InChart(const Page& page, const QString& chartId)
{
    QList<Element> out;
    // Each svg start decides anew whether what follows is wanted. The list has no closing marks,
    // so elements after the chart count as inside until the next svg, and the svg itself is left
    // out.
    bool inside = false;
    for (const Element& e : page.all) {
        if (e.name == "svg")
            inside = e.attrs.value("id") == chartId;
        else if (inside)
            out << e;
    }
    return out;
}

} // namespace

// Uses block 3, -5..5 V: channel 3 has readings far off the scale, and channel 4 lacks a single
// reading.
TEST(RunReportPage, VerificationPointsBeyondTheScaleAndMissingReadingsAreMarked)
{
    RunRecord r = VerificationRun(false);
    // A dead AI3 reads 0 V throughout -5..5 V (block 3): -5 V is 5 V off, far beyond six permitted errors.
    for (auto& p : r.points)
        if (p.channel == "AI3" && p.range == "-5..5 V")
            for (double& v : p.readings)
                v = 0;
    // AI4 at -2.5 V gave one reading that is not a number.
    for (auto& p : r.points)
        if (p.channel == "AI4" && p.range == "-5..5 V" && p.setPoint == -2.5)
            p.readings[2] = std::numeric_limits<double>::quiet_NaN();
    const Page page = ParsePage(report::RenderRunReport(r, {}));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    const Element& chart = page.byId["chart-b3-c3"];
    const double scale = DataNumber(chart.attrs.value("data-scale"));
    // DataNumber yields NaN for an absent attribute, and NaN is not greater than 0, so this also
    // catches a chart without a scale.
    ASSERT_GT(scale, 0);
    const double permitted = DataNumber(chart.attrs.value("data-permitted"));
    EXPECT_LT(scale, 5.0);

    // The input reads 0 V throughout, so the error is the set point with its sign turned: -5 V
    // gives +5. Point 2 is left out because its set point is 0 and its error nothing.
    struct Case {
        int point;
        double error; // reading minus set point
    } cases[] = {{0, 5.0}, {1, 2.5}, {3, -2.5}, {4, -5.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        for (int k = 0; k < 4; ++k) {
            const Element& dot = page.byId[QStringLiteral("pt-b3-c3-p%1-r%2").arg(c.point).arg(k)];
            EXPECT_TRUE(dot.classes().contains("off-scale")) << dot.attrs.value("class").toStdString();
            EXPECT_EQ(DataNumber(dot.attrs.value("data-error")), c.error);
        }
        // The real value written by the notch, on the side the error went.
        const QString id = QStringLiteral("off-b3-c3-p%1-%2").arg(c.point).arg(c.error > 0 ? "up" : "down");
        ASSERT_TRUE(page.byId.contains(id)) << id.toStdString();
        EXPECT_EQ(DataNumber(page.byId[id].attrs.value("data-error")), c.error);
        EXPECT_EQ(page.byId[id].text.replace(QStringLiteral("−"), QStringLiteral("-")).toDouble(), c.error);
    }
    // The point on zero is on the scale; no value is written for it.
    EXPECT_FALSE(page.byId["pt-b3-c3-p2-r0"].classes().contains("off-scale"));
    EXPECT_FALSE(page.byId.contains("off-b3-c3-p2-up"));
    int notches = 0;
    for (const Element& e : InChart(page, "chart-b3-c3"))
        notches += e.classes().contains("notch") ? 1 : 0;
    // One notch per point beyond the scale, not one per reading: sixteen dots lie outside but
    // share four places.
    EXPECT_EQ(notches, 4);

    // Not a number: its own mark on the zero line, not a dot on an edge, and the chart says so.
    const Element& nan = page.byId["pt-b3-c4-p1-r2"];
    EXPECT_EQ(nan.name, "path");
    EXPECT_TRUE(nan.classes().contains("no-reading"));
    EXPECT_TRUE(nan.text.contains(QStringLiteral("нет показания")));
    EXPECT_TRUE(page.byId["no-reading-b3-c4"].text.contains(QStringLiteral("нет показания")));
    // A dead input that reads 0 V has readings, so its chart must not say that one is missing.
    EXPECT_FALSE(page.byId.contains("no-reading-b3-c3"));
    // The same chart's other readings are where they were.
    EXPECT_TRUE(page.byId["pt-b3-c4-p1-r1"].classes().contains("point-in"));

    // Both limits and the unit are labelled, the sign included.
    EXPECT_EQ(page.byId["lim-hi-b3-c3"].text, "+" + QString::number(permitted, 'f', 4));
    EXPECT_EQ(page.byId["lim-lo-b3-c3"].text, QStringLiteral("−") + QString::number(permitted, 'f', 4));
    EXPECT_EQ(page.byId["unit-b3-c3"].text, QStringLiteral("0 В"));
    EXPECT_EQ(page.byId["unit-b0-c1"].text, QStringLiteral("0 мА"));
}

TEST(RunReportPage, HugeDeviationsAndMissingReadingsOnTheBars)
{
    RunRecord r = TestRun(3);
    r.checks[1].reading = 1e308;
    // Check works out the deviation when it is built, so changing the reading afterwards means
    // setting this too.
    r.checks[1].deviation = r.checks[1].nominal - 1e308;
    const Page page = ParsePage(report::RenderRunReport(r, {}));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    const QString huge = page.byId["check-1"].text;
    // The permitted deviation is 1 V, so the share is about 1e308 and still fits a double. In
    // percent it is 1e310, which does not, so multiplying by 100 would print inf.
    EXPECT_FALSE(huge.contains("inf")) << huge.toStdString();
    EXPECT_TRUE(huge.contains(QStringLiteral("e+310 %")) || huge.contains(QStringLiteral("e310 %")))
        << huge.toStdString();
    // AI3's current is not a number: a mark of its own and the words, not a figure.
    bool mark = false;
    for (const Element& e : page.all)
        mark = mark || (e.classes().contains("no-reading") && e.text.contains(QStringLiteral("нет показания")));
    EXPECT_TRUE(mark);
    EXPECT_TRUE(page.byId["check-9"].text.contains(QStringLiteral("нет показания")));
}

// Four runs a day apart, each cut down to one check whose limits allow 5 mA either way: 24.5 mA is
// 12.5 off, a share of 2.5.
TEST(HistoryReportPage, SharesBeyondTheScaleAndMissingReadingsAreMarked)
{
    std::vector<RunRecord> runs;
    const double readings[] = {12.5, 24.5, 27.0, std::numeric_limits<double>::quiet_NaN()}; // 10 %, 250 %, 300 %
    for (int i = 0; i < 4; ++i) {
        RunRecord r = TestRun(0, false, QStringLiteral("11111111-aaaa-4bbb-8ccc-00000000010%1").arg(i));
        r.started = At(1 + i, 9);
        r.checks = {Check(QStringLiteral("AI1 current"), 12, readings[i], 7, 17, QStringLiteral("mA"))};
        runs.push_back(r);
    }
    const Page page = ParsePage(report::RenderHistoryReport(runs, 1234567));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    QStringList offValues;
    int offScale = 0, noReading = 0;
    for (const Element& e : page.all) {
        if (e.classes().contains("off-value"))
            offValues << e.text;
        if (e.classes().contains("trend-point") && e.classes().contains("off-scale"))
            ++offScale;
        if (e.classes().contains("trend-point") && e.classes().contains("no-reading")) {
            ++noReading;
            EXPECT_EQ(e.name, "path");
        }
    }
    // Values are written for the two shares beyond the scale, oldest first. The 10 % run needs
    // none, and the run without a reading gets a mark instead of a figure.
    EXPECT_EQ(offValues, (QStringList{"250.0 %", "300.0 %"}));
    EXPECT_EQ(offScale, 2);
    EXPECT_EQ(noReading, 1);
    EXPECT_TRUE(page.text.contains(QStringLiteral("нет показания")));
    // The runs table too: the newest run's worst is a missing reading, not an infinite deviation.
    Page rows = page;
    EXPECT_EQ(rows.byId["run-0"].attrs.value("data-started"), records::IsoTime(runs[3].started));
    EXPECT_TRUE(rows.byId["run-0"].text.contains(QStringLiteral("нет показания")))
        << rows.byId["run-0"].text.toStdString();
    // The missing reading has an infinite share inside, and that must not reach the reader as a
    // number.
    EXPECT_FALSE(page.text.contains(QStringLiteral("∞")));
}

TEST(RunReportPage, FailuresComeFirstAndAnUnfinishedRunSaysWhyAndWhatNeverRan)
{
    struct Case {
        const char* what;
        RunRecord record;
        QStringList failures; // the rows of the list under the header, by their first cell
        const char* reason;   // in the "unfinished" line; nullptr for a finished run
        int neverRun;         // checks (or verification blocks) that never ran
    };
    RunRecord refused = Base(RunKind::Test, QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000009"), At(6, 9));
    refused.outcome = RunOutcome::Refused;
    refused.reason = QStringLiteral("РАБОТАЕТ пользовательская программа CODESYS, тест не возможен!");
    RunRecord stopped = TestRun(3);
    // Ten checks are the loop and three for each of AI1 to AI3, so the dead input's failures are
    // still in.
    stopped.checks.resize(10); // DO->DI and AI1..AI3; then the operator stopped it
    stopped.outcome = RunOutcome::Stopped;
    RunRecord verification = VerificationRun();
    // The first 100 points are blocks 0 and 1 whole, 80 points, and AI1 to AI4 of 0..5 V. The
    // fixture's fault is point 102 and is cut off with the rest.
    verification.points.resize(100); // 4..20 mA and 0..20 mA half done, nothing else
    verification.outcome = RunOutcome::TimedOut;
    // The stopped run holds ten checks, yet nine are taken off the 41: the fixture's single DO->DI
    // loop does not count towards them.
    const Case cases[] = {
        {"passing", TestRun(), {}, nullptr, 0},
        {"dead AI3, broken DO->DI",
         TestRun(3, true),
         {QStringLiteral("DO → DI"), QStringLiteral("AI3 напряжение (прямое)"),
          QStringLiteral("AI3 напряжение (обратное)"), QStringLiteral("AI3 ток")},
         nullptr,
         0},
        {"refused", refused, {}, "CODESYS", 41},
        {"stopped",
         stopped,
         {QStringLiteral("AI3 напряжение (прямое)"), QStringLiteral("AI3 напряжение (обратное)"),
          QStringLiteral("AI3 ток")},
         "остановлен оператором",
         41 - 9},
        {"verification out of time", verification, {}, "нет ответа", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Page page = ParsePage(report::RenderRunReport(c.record, {}));
        ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
        QStringList rows;
        for (const Element& e : page.all)
            if (e.classes().contains("failure"))
                rows << e.text.trimmed();
        // The table lists no rows for the verification, so its rows are left unchecked here and
        // just allowed for in the summary condition below.
        if (c.record.kind == RunKind::Test) {
            ASSERT_EQ(rows.size(), c.failures.size()) << rows.join('|').toStdString();
            for (int i = 0; i < rows.size(); ++i)
                EXPECT_TRUE(rows[i].startsWith(c.failures[i])) << rows[i].toStdString();
        }
        EXPECT_EQ(page.byId.contains("summary"), c.reason || !c.failures.isEmpty() || !rows.isEmpty());
        if (page.byId.contains("summary")) {
            // The list sits between the header and the chart.
            const auto at = [&](const QString& id) {
                // Position in the list is position in the document. An id that is not found gives
                // -1, so a page without its chart fails the comparison.
                for (int i = 0; i < int(page.all.size()); ++i)
                    if (page.all[i].attrs.value("id") == id)
                        return i;
                return -1;
            };
            EXPECT_LT(at("summary"), at(c.record.kind == RunKind::Test ? "checks" : "block-0"));
        }
        EXPECT_EQ(page.byId.contains("unfinished"), c.reason != nullptr);
        if (c.reason) {
            EXPECT_TRUE(page.byId["unfinished"].text.contains(QString::fromUtf8(c.reason)))
                << page.byId["unfinished"].text.toStdString();
            if (c.record.kind == RunKind::Test) {
                EXPECT_EQ(page.byId["never-run"].attrs.value("data-count").toInt(), c.neverRun);
            }
        }
    }
    // The verification's unfinished blocks are named, with the points that lack readings.
    const Page v = ParsePage(report::RenderRunReport(verification, {}));
    EXPECT_TRUE(v.byId["never-run"].text.contains(QStringLiteral("точек без показаний")))
        << v.byId["never-run"].text.toStdString();
    // A failure row gives the reading, the limits and the signed deviation.
    const Page dead = ParsePage(report::RenderRunReport(TestRun(3, true), {}));
    const QString ai3 = dead.byId["failure-1"].text;
    // The reading is 2.5 V under the nominal where 1 V is allowed, hence 250 %. The sign follows
    // reading minus nominal, the opposite of the record's deviation, so a low reading shows a
    // minus.
    EXPECT_TRUE(ai3.contains(QStringLiteral("0 В")) && ai3.contains(QStringLiteral("1.5…3.5 В")) &&
                ai3.contains(QStringLiteral("−250.0 %")))
        << ai3.toStdString();
    EXPECT_TRUE(dead.byId["failure-3"].text.contains(QStringLiteral("нет показания")));
    // The unfit verification point: its reading, the permitted error, the error with its sign.
    const Page unfit = ParsePage(report::RenderRunReport(VerificationRun(), {}));
    // One reading of one point is off, so the list has a single row.
    EXPECT_EQ(unfit.byId["failures"].attrs.value("data-count"), QStringLiteral("1"));
    EXPECT_TRUE(unfit.byId["failure-0"].text.startsWith(QStringLiteral("AI5, ")))
        << unfit.byId["failure-0"].text.toStdString();
    EXPECT_TRUE(unfit.byId["failure-0"].text.contains(QStringLiteral("+0.0050")))
        << unfit.byId["failure-0"].text.toStdString();
}

TEST(RunReportPage, ChecksReadInRussianWhileTheRecordKeepsItsKeys)
{
    RunRecord r = TestRun();
    r.checks.push_back(Check(QStringLiteral("AO1 current 4 mA"), 4, 4.1, 2, 6, QStringLiteral("mA")));
    // Copied from the loop at index 0 to get a passed check without numbers; just the name is
    // changed.
    CheckResult sd = r.checks[0];
    sd.name = QStringLiteral("SD card");
    r.checks.push_back(sd);
    CheckResult loop = r.checks[0];
    loop.name = QStringLiteral("DO5->DI");
    r.checks.push_back(loop);
    const Page page = ParsePage(report::RenderRunReport(r, QStringLiteral("AI1 voltage")));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    // The three added checks are the last ones, at n - 3, n - 2 and n - 1 in the order they were
    // pushed.
    const int n = int(r.checks.size());
    EXPECT_TRUE(page.byId["check-1"].text.trimmed().startsWith(QStringLiteral("AI1 напряжение (прямое)")))
        << page.byId["check-1"].text.toStdString();
    EXPECT_TRUE(page.byId["check-2"].text.trimmed().startsWith(QStringLiteral("AI1 напряжение (обратное)")));
    EXPECT_TRUE(page.byId["check-3"].text.trimmed().startsWith(QStringLiteral("AI1 ток")));
    EXPECT_TRUE(
        page.byId[QStringLiteral("check-%1").arg(n - 3)].text.trimmed().startsWith(QStringLiteral("AO1 ток 4 мА")));
    EXPECT_TRUE(page.byId[QStringLiteral("check-%1").arg(n - 2)].text.contains(QStringLiteral("SD-карта")));
    EXPECT_TRUE(page.byId[QStringLiteral("check-%1").arg(n - 1)].text.trimmed().startsWith(QStringLiteral("DO5 → DI")));
    // Only the visible text is translated; the attribute keeps the record's key.
    EXPECT_EQ(page.byId["check-1"].attrs.value("data-name"), QStringLiteral("AI1 voltage (direct)"));
    // Outside the log, no English word of a check name is left on the page.
    QString text = page.text;
    // The log is shown as it was written and holds the word voltage on purpose, so it is taken out
    // before the search.
    text.remove(page.byId["log"].text);
    for (const char* word : {"voltage", "current", "direct", "inverse", "card", "->"})
        EXPECT_FALSE(text.contains(QLatin1String(word))) << word;
}

TEST(HistoryReportPage, TheLastRunsOfEachKindOnDatedTrendsAndEveryRunInTheTable)
{
    std::vector<RunRecord> runs;
    // Runs 3, 7 and 11 are verifications and the other nine are tests, one a day from 1 December.
    for (int i = 0; i < 12; ++i) {
        RunRecord r = i % 4 == 3 ? VerificationRun(false) : TestRun();
        r.id = QStringLiteral("11111111-aaaa-4bbb-8ccc-0000000002%1").arg(i, 2, 10, QLatin1Char('0'));
        r.started = At(1 + i, 9);
        runs.push_back(r);
    }
    // The last argument limits the runs drawn per kind, not the rows of the table.
    const Page page = ParsePage(report::RenderHistoryReport(runs, 1234567, 5));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    // The table lists all twelve; the trends the last five tests of nine and all three verifications.
    EXPECT_TRUE(page.byId.contains("run-11"));
    EXPECT_EQ(page.byId["trends-test"].attrs.value("data-runs"), "5");
    EXPECT_EQ(page.byId["trends-test"].attrs.value("data-all"), "9");
    EXPECT_TRUE(page.byId["trends-test"].text.contains(QStringLiteral("последние 5 из 9")));
    EXPECT_EQ(page.byId["trends-verification"].attrs.value("data-runs"), "3");
    QMap<QString, QStringList> dates, points; // by trend svg
    QString current;
    for (const Element& e : page.all) {
        // An svg that is not a trend clears the key, so its elements are not credited to the trend
        // before it.
        if (e.name == "svg")
            current = e.attrs.value("id").startsWith("trend-")
                          ? e.attrs.value("data-kind") + "/" + e.attrs.value("data-channel")
                          : QString();
        else if (!current.isEmpty() && e.classes().contains("date-label"))
            dates[current] << e.text;
        else if (!current.isEmpty() && e.classes().contains("trend-point"))
            points[current] << e.attrs.value("data-run");
    }
    // Tests 6, 8, 9, 10 and 12 of the twelve runs (indexes 5, 6, 8, 9, 10), each dated.
    EXPECT_EQ(points["test/AI1"], (QStringList{runs[5].id, runs[6].id, runs[8].id, runs[9].id, runs[10].id}));
    // Index i starts on day i + 1, so runs 5, 6, 8, 9 and 10 carry the 6th, 7th, 9th, 10th and
    // 11th. The gap at the 8th is a verification.
    EXPECT_EQ(dates["test/AI1"], (QStringList{"06.12.26", "07.12.26", "09.12.26", "10.12.26", "11.12.26"}));
    // Three verifications are fewer than the limit of five, so all are drawn.
    EXPECT_EQ(points["verification/AI1"], (QStringList{runs[3].id, runs[7].id, runs[11].id}));
    EXPECT_EQ(dates["verification/AI1"], (QStringList{"04.12.26", "08.12.26", "12.12.26"}));
}
