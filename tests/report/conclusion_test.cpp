// A verification's conclusion on the pages: the header and the history's table
// say "Годен" in green or "Негоден" in red for a verification that reached its
// end, and a stopped one has no conclusion.

#include "fixtures.h"
#include "page.h"
#include "records/verification_judge.h"
#include "report/run_report.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace report_test;

namespace {

// The colour the page's style gives a class.
QString ColourOf(const QString& html, const QString& cssClass)
{
    const QRegularExpression rule(QStringLiteral("\\.%1 \\{ color: (#[0-9a-f]{6});").arg(cssClass));
    return rule.match(html).captured(1);
}

RunRecord Concluded(RunRecord r)
{
    r.outcome = records::ConcludedOutcome(r, RunOutcome::Passed);
    return r;
}

} // namespace

TEST(ReportConclusion, HeaderAndHistoryShowTheConclusionInItsColour)
{
    const RunRecord fit = Concluded(VerificationRun(false));
    RunRecord unfit = Concluded(VerificationRun(true));
    unfit.id = QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000005");
    unfit.started = fit.started.addDays(1);
    RunRecord stopped = VerificationRun(true);
    stopped.id = QStringLiteral("11111111-aaaa-4bbb-8ccc-000000000006");
    stopped.started = fit.started.addDays(2);
    stopped.points.resize(60);
    stopped.outcome = RunOutcome::Stopped;
    const RunRecord test = TestRun(3, false);
    ASSERT_EQ(fit.outcome, RunOutcome::Fit);
    ASSERT_EQ(unfit.outcome, RunOutcome::Unfit);

    struct Case {
        const RunRecord* run;
        const char* outcome; // the header's text
        const char* cssClass;
        const char* conclusion; // the conclusion line's verdict
        const char* concluded;
    } cases[] = {
        {&fit, "Годен", "outcome-good", "Годен", "true"},
        {&unfit, "Негоден", "outcome-bad", "Негоден", "true"},
        {&stopped, "остановлен", "outcome-bad", "нет, поверка не завершена (остановлен)", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        const QString html = report::RenderRunReport(*c.run, QStringLiteral("журнал"));
        const Page page = ParsePage(html);
        ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
        const Element outcome = page.byId.value(QStringLiteral("outcome"));
        EXPECT_EQ(outcome.text.toStdString(), c.outcome);
        EXPECT_TRUE(html.contains(QStringLiteral("<span class=\"%1\">%2</span></td>")
                                      .arg(QLatin1String(c.cssClass), QString::fromUtf8(c.outcome))));
        EXPECT_EQ(outcome.attrs.value(QStringLiteral("data-outcome")), records::OutcomeName(c.run->outcome));
        const Element conclusion = page.byId.value(QStringLiteral("conclusion"));
        EXPECT_TRUE(conclusion.text.contains(QString::fromUtf8(c.conclusion))) << conclusion.text.toStdString();
        EXPECT_EQ(conclusion.attrs.value(QStringLiteral("data-concluded")).toStdString(), c.concluded);
        EXPECT_EQ(ColourOf(html, QStringLiteral("outcome-good")), QStringLiteral("#388e3c"));
        EXPECT_EQ(ColourOf(html, QStringLiteral("outcome-bad")), QStringLiteral("#d32f2f"));
    }
    EXPECT_EQ(ParsePage(report::RenderRunReport(stopped, QString()))
                  .byId.value(QStringLiteral("conclusion"))
                  .attrs.value(QStringLiteral("data-fit")),
              QStringLiteral("false"));

    // A record of the first version ("passed") shows the conclusion its points give.
    RunRecord old = VerificationRun(true);
    ASSERT_EQ(old.outcome, RunOutcome::Passed);
    EXPECT_EQ(ParsePage(report::RenderRunReport(old, QString())).byId.value(QStringLiteral("outcome")).text,
              QStringLiteral("Негоден"));

    const Page history = ParsePage(report::RenderHistoryReport({test, fit, unfit, stopped}, 1234567));
    ASSERT_TRUE(history.error.isEmpty()) << history.error.toStdString();
    struct Row {
        const RunRecord* run;
        const char* text;
        const char* cssClass;
        int failed;
    } rows[] = {{&stopped, "остановлен", "outcome-bad", 0},
                {&unfit, "Негоден", "outcome-bad", 1},
                {&fit, "Годен", "outcome-good", 0},
                {&test, "не пройден", "outcome-bad", 3}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(rows[k].text);
        const Element row = history.byId.value(QStringLiteral("run-%1").arg(k));
        EXPECT_EQ(row.attrs.value(QStringLiteral("data-id")), rows[k].run->id);
        // The cells of the row in order: time, kind, outcome, failed, worst, record.
        int at = -1;
        for (int i = 0; i < history.all.size(); ++i)
            if (history.all[i].attrs.value(QStringLiteral("id")) == row.attrs.value(QStringLiteral("id")))
                at = i;
        ASSERT_GE(at, 0);
        QList<Element> cells;
        for (int i = at + 1; i < history.all.size() && cells.size() < 6; ++i)
            if (history.all[i].name == QLatin1String("td"))
                cells << history.all[i];
        ASSERT_EQ(cells.size(), 6);
        // A run that did not finish has its reason after the outcome.
        EXPECT_TRUE(cells[2].text.startsWith(QString::fromUtf8(rows[k].text))) << cells[2].text.toStdString();
        EXPECT_EQ(cells[2].attrs.value(QStringLiteral("data-outcome")), records::OutcomeName(rows[k].run->outcome));
        EXPECT_EQ(cells[3].text.toInt(), rows[k].failed);
        // The span inside the outcome cell carries the colour.
        bool coloured = false;
        for (int i = at + 1; i < history.all.size(); ++i)
            if (history.all[i].name == QLatin1String("span")) {
                coloured = history.all[i].classes().contains(QLatin1String(rows[k].cssClass));
                break;
            }
        EXPECT_TRUE(coloured);
    }
}

// The printed report carries the protocol's numbers, not only its charts: a
// certificate's table per block, every point with its readings, deviation,
// permitted error and verdict, the unfit rows marked.
TEST(ReportConclusion, CertificateTableHoldsEveryPointWithItsNumbers)
{
    RunRecord r = Concluded(VerificationRun(true));
    r.points[3].readings.pop_back(); // AI1 4..20 mA 16 mA: one reading short
    const QString html = report::RenderRunReport(r, QString());
    const Page page = ParsePage(html);
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    int rows = 0, unfitRows = 0;
    for (const Element& e : page.all) {
        const QString id = e.attrs.value(QStringLiteral("id"));
        if (e.name != QLatin1String("tr") || !id.startsWith(QLatin1String("cert-b")))
            continue;
        ++rows;
        unfitRows += e.classes().contains(QStringLiteral("cert-unfit")) ? 1 : 0;
    }
    EXPECT_EQ(rows, 170);
    EXPECT_EQ(unfitRows, 1);
    // AI5 2.5 V in 0..5 V: the readings to four decimals, the largest deviation, the permitted error.
    const Element bad = page.byId.value(QStringLiteral("cert-b2-c5-p2"));
    EXPECT_TRUE(bad.classes().contains(QStringLiteral("cert-unfit")));
    const VerificationPoint& p = r.points[size_t(2 * 40 + 4 * 5 + 2)];
    ASSERT_EQ(p.channel, QStringLiteral("AI5"));
    ASSERT_EQ(p.setPoint, 2.5);
    for (double v : p.readings)
        EXPECT_TRUE(bad.text.contains(QString::number(v, 'f', 4))) << bad.text.toStdString();
    EXPECT_TRUE(bad.text.contains(QStringLiteral("0.0050"))) << bad.text.toStdString();
    EXPECT_TRUE(bad.text.contains(QStringLiteral("0.0030"))) << bad.text.toStdString();
    EXPECT_TRUE(bad.text.endsWith(QStringLiteral("Негоден"))) << bad.text.toStdString();
    // A point without all its readings has no verdict; an output shows its mean.
    const Element shortPoint = page.byId.value(QStringLiteral("cert-b0-c1-p3"));
    EXPECT_TRUE(shortPoint.classes().contains(QStringLiteral("cert-missing")));
    EXPECT_TRUE(shortPoint.text.endsWith(QStringLiteral("—"))) << shortPoint.text.toStdString();
    const Element ao = page.byId.value(QStringLiteral("cert-b4-c2-p0"));
    EXPECT_TRUE(ao.text.contains(QString::number(4 + 0.004 * (1 - 3) * 2, 'f', 4))) << ao.text.toStdString();
    EXPECT_TRUE(ao.text.endsWith(QStringLiteral("Годен"))) << ao.text.toStdString();
    // Unfit rows print red.
    EXPECT_TRUE(html.contains(QStringLiteral("table.cert tr.cert-unfit td { color: #d32f2f;")));
}

// With the station's profile the report names the protocol, the verifier, the
// reference instruments and the conditions, as the protocol's header does.
TEST(ReportConclusion, TheProtocolsHeaderIsShownWhenTheRecordHasOne)
{
    RunRecord r = Concluded(VerificationRun(false));
    EXPECT_FALSE(ParsePage(report::RenderRunReport(r, QString())).byId.contains(QStringLiteral("protocol")));
    r.protocol = QJsonDocument::fromJson(R"({"number": "17/п/ИИИ",
        "profile": {"verifier_name": "Иванов И. И.", "procedure_title": "МП 001-2026",
                    "instruments": [{"kind": "калибратор", "type": "Ларген-7", "serial": "C-0042",
                                     "valid_until": "2027-06-30"}],
                    "condition_limits": {"t": [15, 25], "rh": [30, 80], "p": [84, 106.7], "u": [215.6, 224.4]}},
        "conditions": {"t": 21.5, "rh": 45, "p": 100.2, "u": 220}, "cells": []})")
                     .object();
    const Page page = ParsePage(report::RenderRunReport(r, QString()));
    ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_TRUE(
        page.byId.value(QStringLiteral("protocol")).text.contains(QStringLiteral("Протокол поверки № 17/п/ИИИ")));
    EXPECT_TRUE(page.byId.value(QStringLiteral("protocol")).text.contains(QStringLiteral("Иванов И. И.")));
    EXPECT_EQ(page.byId.value(QStringLiteral("instruments")).text.toStdString(),
              "калибратор Ларген-7, зав. № C-0042, поверен до 30.06.2027");
    EXPECT_TRUE(page.byId.value(QStringLiteral("conditions"))
                    .text.contains(QStringLiteral("температура 21.5 °С (допускается от 15 до 25)")))
        << page.byId.value(QStringLiteral("conditions")).text.toStdString();
}
