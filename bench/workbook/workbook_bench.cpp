// What one save of the verification workbook costs: the run saves after every
// completed point (170 times), on the GUI thread, between two 100 ms ticks.
//
// Usage: workbook_bench [FOLDER]   (default: a temporary folder beside the current directory,
// so that the figure includes the real disk's flush and not a tmpfs)

#include "platform/atomic_file.h"
#include "verification/workbook.h"
#include "verification/workbook_package.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void Report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("%-44s n=%4zu  median %7.3f ms  mean %7.3f ms  p95 %7.3f ms  max %7.3f ms\n", what, ms.size(),
                ms[ms.size() / 2], sum / ms.size(), ms[ms.size() * 95 / 100], ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::current().filePath(QStringLiteral("workbook-bench-XXXXXX")));
    const QString home = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();

    VerificationWorkbook wb(home);
    auto t0 = Clock::now();
    if (wb.StartWorkbook(1234, QDate(2026, 12, 20), QLocale(QLocale::Russian, QLocale::Russia)) !=
        VerificationWorkbook::StartResult::Started) {
        std::fprintf(stderr, "cannot start the workbook in %s: %s\n", qPrintable(home), qPrintable(wb.LastError()));
        return 1;
    }
    const double startMs = Ms(Clock::now() - t0);

    // A whole run: every save the run makes, in its order, with the sheet growing.
    std::vector<double> saves;
    for (int n = 1; n <= 2; ++n)
        for (int p = 2; p <= 6; ++p) {
            auto t = Clock::now();
            wb.WriteAoResult(n, p, 4.0 * (p - 1) + 0.001);
            saves.push_back(Ms(Clock::now() - t));
        }
    for (int r = 0; r < 4; ++r)
        for (int c = 1; c <= 8; ++c)
            for (int i = 1; i <= 5; ++i) {
                for (int j = 1; j <= 3; ++j)
                    wb.WriteAiReading(VerificationWorkbook::AiRow(r, c, i, j), 1.2345 + j);
                auto t = Clock::now();
                wb.WriteAiReading(VerificationWorkbook::AiRow(r, c, i, 4), 1.2345);
                saves.push_back(Ms(Clock::now() - t));
            }
    wb.CloseWorkbook();
    const qint64 size = QFile(wb.WorkbookPath()).size();

    // The parts of one save, on the full sheet.
    WorkbookPackage pkg(VerificationWorkbook::ReportBase());
    for (int r = 0; r < 4; ++r)
        for (int row = 0; row < 160; ++row)
            pkg.SetNumber(VerificationWorkbook::kAiBlockFirstRow[r] + row, 6, 1.2345 + row);
    std::vector<double> build, write;
    const QString scratch = QDir(home).filePath(QStringLiteral("scratch.xlsx"));
    for (int k = 0; k < 100; ++k) {
        pkg.SetNumber(42 + k, 6, 2.5 + k);
        auto t = Clock::now();
        QByteArray bytes = pkg.Serialize();
        auto t2 = Clock::now();
        platform::WriteFileAtomically(scratch, bytes);
        write.push_back(Ms(Clock::now() - t2));
        build.push_back(Ms(t2 - t));
    }

    std::printf("workbook in %s, %lld bytes; start (template parse + first save) %.3f ms\n", qPrintable(home),
                static_cast<long long>(size), startMs);
    Report("save per completed point (whole run)", saves);
    Report("  package build (sheet XML + zip)", build);
    Report("  atomic write (temp, fdatasync, rename)", write);
    std::printf("aim: under 20 ms per save\n");
    return 0;
}
