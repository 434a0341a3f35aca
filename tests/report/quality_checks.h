#pragma once
// What a quality page must agree on with counts the test makes itself from the same runs.

#include "fixtures.h"
#include "page.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <utility>
#include <vector>

namespace report_test {

// The Pareto rows, most failures first, and no row more.
inline void ExpectParetoAsCounted(const Page& page, const std::map<QString, int>& failures)
{
    std::vector<std::pair<int, QString>> pareto;
    for (const auto& [name, n] : failures)
        pareto.emplace_back(-n, name);
    std::sort(pareto.begin(), pareto.end());
    for (size_t i = 0; i < pareto.size(); ++i) {
        const Element row = page.byId.value(QStringLiteral("pareto-%1").arg(i));
        EXPECT_EQ(row.attrs.value("data-name"), pareto[i].second) << i;
        EXPECT_EQ(row.attrs.value("data-failures").toInt(), -pareto[i].first) << i;
    }
    EXPECT_FALSE(page.byId.contains(QStringLiteral("pareto-%1").arg(pareto.size())));
}

// Each control chart's n, mean, deviation, Cp and Cpk against the readings (limits 1.5..3.5 for AI1's check,
// 3..5 for the other); the charts met.
inline int ExpectCapabilityAsComputed(const Page& page, const std::map<QString, std::vector<double>>& readings)
{
    int charts = 0;
    for (const Element& e : page.all) {
        if (!e.classes().contains("control"))
            continue;
        ++charts;
        const QString name = e.attrs.value("data-name");
        SCOPED_TRACE(name.toStdString());
        const auto found = readings.find(name);
        if (found == readings.end()) {
            ADD_FAILURE() << "a chart of a check the runs do not have";
            continue;
        }
        const Stats s = Of(found->second);
        const double low = name.startsWith("AI1") ? 1.5 : 3, high = name.startsWith("AI1") ? 3.5 : 5;
        const double cp = (high - low) / (6 * s.sigma);
        const double cpk = std::min(high - s.mean, s.mean - low) / (3 * s.sigma);
        EXPECT_EQ(e.attrs.value("data-n").toInt(), s.n);
        EXPECT_NEAR(DataNumber(e.attrs.value("data-mean")), s.mean, 1e-9 * std::fabs(s.mean));
        EXPECT_NEAR(DataNumber(e.attrs.value("data-sigma")), s.sigma, 1e-7 * s.sigma);
        EXPECT_NEAR(DataNumber(e.attrs.value("data-cp")), cp, 1e-7 * cp);
        EXPECT_NEAR(DataNumber(e.attrs.value("data-cpk")), cpk, 1e-7 * std::fabs(cpk));
    }
    return charts;
}

} // namespace report_test
