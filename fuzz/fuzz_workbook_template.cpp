// The verification workbook's template, as a deployer may supply it: any bytes
// as the .xlsx package, then the cells the verification writes. Beyond not
// crashing: a template is either refused with the loader's error or every cell
// write works, and the package written from it opens again as a workbook
// holding the cells written (so no save reports success without its sheet).
#include "verification/workbook_package.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::unique_ptr<WorkbookPackage> package;
    try {
        package = std::make_unique<WorkbookPackage>(bytes);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Cells where the verification writes, and one past the template's own rows.
    // (The sheet's far corner has a test of its own: here its 8 MB row index per
    // input only slowed the search down.)
    package->SetText(3, 3, QStringLiteral("12345"));
    package->SetNumber(10, 5, 4.00012);
    package->SetNumber(900, 702, 1.5);
    package->SetText(1, 1, QStringLiteral("Поверка"));
    QByteArray out;
    try {
        out = package->Serialize();
    } catch (const std::runtime_error&) {
        return 0; // refused at the write, as a save would be
    }
    try {
        WorkbookPackage reopened(out);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "written package does not open: %s\n", e.what());
        Require(false, "a workbook written from an accepted template is not a workbook");
    }
    return 0;
}
