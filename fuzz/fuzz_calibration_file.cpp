// The ".tromcal" import: any bytes as the document. Beyond not crashing: a
// document is either refused with the file's own error or the conversion error,
// or read completely; reading is deterministic; the texts shown after an import
// convert back to the same document when written again and re-read.
#include "ctrlpanel/calibration_file.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool FitsFloat(double v)
{
    return std::isfinite(v) && std::fabs(v) <= double(std::numeric_limits<float>::max());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray doc(reinterpret_cast<const char*>(data), qsizetype(size));
    calibration_file::ReadResult r;
    try {
        r = calibration_file::Read(doc);
    } catch (const ECalibrationFileError&) {
        return 0;
    } catch (const platform::EConvertError&) {
        return 0;
    }
    const calibration_file::ReadResult again = calibration_file::Read(doc);
    Require(again.RootMatches == r.RootMatches && again.Values.FactoryNumber == r.Values.FactoryNumber &&
                again.Values.Firmware == r.Values.Firmware,
            "reading is not deterministic");
    if (!r.RootMatches)
        return 0;
    const QLocale c = QLocale::c();
    const CalibrationTexts texts = calibration_file::ImportedTexts(r.Values, c);
    (void)calibration_file::ImportQuestion(r.Values, QStringLiteral("1"));
    // Values past the float range are a matter of the import's own range check.
    bool allFit = FitsFloat(r.Values.Ao1Shift) && FitsFloat(r.Values.Ao2Shift);
    for (int i = 0; i < 8; ++i)
        allFit = allFit && FitsFloat(r.Values.Current[size_t(i)]) && FitsFloat(r.Values.Voltage[size_t(i)]);
    if (!allFit)
        return 0;
    QByteArray rewritten;
    try {
        rewritten = calibration_file::Write(r.Values.Firmware, r.Values.FactoryNumber, texts, c);
    } catch (const platform::EConvertError&) {
        Require(false, "texts shown after an import do not convert back");
    }
    const calibration_file::ReadResult back = calibration_file::Read(rewritten);
    Require(back.RootMatches, "a written file is not a calibration file");
    Require(back.Values.FactoryNumber == r.Values.FactoryNumber && back.Values.Firmware == r.Values.Firmware,
            "identity changed in a round trip");
    return 0;
}
