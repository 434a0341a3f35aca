#pragma once
// The verification protocol as the end-to-end cases read it: where the
// readings and verdicts sit, and the workbook converted by the real
// LibreOffice Calc, which computes the template's verdicts from the readings.

#include "support/csv_text.h"
#include "support/libreoffice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

namespace e2e {

struct Range {
    int firstRow;
    double points[5];
    double permitted;
};

// 4..20 mA, 0..20 mA, 0..5 V, -5..5 V.
inline const Range kRanges[4] = {{42, {4, 8, 12, 16, 20}, 0.016},
                                 {205, {0, 5, 10, 15, 20}, 0.015},
                                 {370, {0, 1.25, 2.5, 3.75, 5}, 0.003},
                                 {533, {-5, -2.5, 0, 2.5, 5}, 0.003}};
constexpr double kAoPermitted = 0.016;
constexpr int kConclusionRow = 709; // in column B
constexpr int kAoFirstRow = 698;    // AO1's five points, then AO2's; readings in E, verdict in J

// The row of one AI reading (1-based channel, point and reading); the verdict of a point is on its first row, in J.
inline int AiRow(int range, int channel, int point, int reading)
{
    return kRanges[range].firstRow + 20 * (channel - 1) + 4 * (point - 1) + (reading - 1);
}

using Csv = csvtext::Rows;
using csvtext::Cell;

// Comma-separated, UTF-8, numbers as the cells show them (the protocol's rounding).
inline const QString kCsvAsShown = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1");
// The same with every number in full (the 9th option: not as shown), a point for the decimals.
inline const QString kCsvFullNumbers =
    QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,false");

// The one workbook in folder, converted to CSV by LibreOffice; empty with a reason on failure.
inline Csv ConvertedWorkbookIn(const QString& folder, QString* why, const QString& filter = kCsvAsShown)
{
    const QStringList books = QDir(folder).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    if (books.size() != 1) {
        *why = QStringLiteral("workbooks in %1: %2").arg(folder, books.join(QLatin1Char(' ')));
        return {};
    }
    QTemporaryDir out;
    const testsupport::LibreOfficeRun run =
        testsupport::ConvertWithLibreOffice({QDir(folder).filePath(books.first())}, filter, out.path());
    QFile csv(run.files.value(0));
    if (!run.ok || !csv.open(QIODevice::ReadOnly)) {
        *why = run.log;
        return {};
    }
    return csvtext::Parse(QString::fromUtf8(csv.readAll()));
}

} // namespace e2e
