// Every export of the C interface with arbitrary arguments and handle states:
// live, released, made up (an address whose memory faults when read), null and
// all ones. The input is a list of operations: create, release, or call one
// export with a handle of the chosen kind and arguments from the input.
//
// Beyond not crashing: a handle that is not live (released ones included, even
// after new handles were created) gives 1 and leaves every output as it was;
// on a live handle a result other than 0 leaves the outputs as they were too;
// results are codes the interface has.
#include "largen7clx/largen7clx.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Aborting makes the fuzzer record the current input as a crash. Unlike assert, the check stays
// active in builds that define NDEBUG. The message goes out first, because nothing runs after the
// abort.
void Require(bool ok, const char* what, const char* name)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken in %s: %s\n", name, what);
        std::abort();
    }
}

// Reads typed values from the fuzz data, strictly from front to back. Most readers take a kind
// byte first and then as many bytes as that kind needs, so changing how many bytes one of them
// takes shifts the meaning of everything after it in saved inputs.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    // Past the end this gives zeros without moving on, so an operation cut short still gets all
    // its arguments: Null is then true, Int gives -2, Length gives -4 and Double gives 0.0.
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // True for 16 of the 256 byte values, so about one output pointer in sixteen is null and most
    // calls get past the pointer checks.
    bool Null() { return Byte() < 0x10; }
    int Int()
    {
        const uint8_t kind = Byte();
        // Most values stay small, from -2 to 21, to land on and just outside the ranges of
        // enumerations and indexes. A kind of 25, for example, gives 25 % 24 - 2 = -1.
        if (kind < 0xE0)
            return int(kind % 24) - 2;
        // The remaining kinds take four bytes, low byte first, and can give any int: four bytes of
        // 0xFF make -1.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(Byte()) << (8 * i);
        return int(v);
    }
    // Lengths need their own reader because Int can return values larger than the ports array, and
    // the library would then be entitled to write beyond it.
    int Length()
    {
        const uint8_t kind = Byte();
        // Kinds below 0xF0 give -4 to 235. Above that, odd kinds give the smallest int, and even
        // ones give 256, exactly the size of Outputs::ports. The smallest int is written as a
        // subtraction because 2147483648 does not fit an int literal.
        return kind < 0xF0 ? int(kind) - 4 : (kind & 1 ? -2147483647 - 1 : 256); // never past the buffer
    }
    double Double()
    {
        const uint8_t kind = Byte();
        // Two bytes scaled by 50 give values from -655.36 to 655.34 in steps of 0.02, so ordinary
        // magnitudes come up often.
        if (kind < 0xC0)
            return int16_t(Byte() | Byte() << 8) / 50.0;
        // The other kinds take a raw 64-bit pattern, which also reaches NaN, infinities, denormals
        // and huge values. The copy through memcpy turns the bits into a double without breaking
        // the aliasing rules.
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= uint64_t(Byte()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Target memory for the output pointers of one call. The table uses only i[0], d[0], d[1] and
// ports; the other elements are spare, so a stray write into them also shows up in Untouched.
struct Outputs {
    int i[4];
    double d[4];
    // Must stay at least as large as the largest value Length can return, which is 256.
    unsigned char ports[256];
    // Fills the whole object, so the byte comparison in Untouched is well defined for every byte,
    // including any padding. A pattern other than zero also reveals a library that clears its
    // outputs on failure.
    void Fill() { std::memset(this, 0xA5, sizeof *this); }
    bool Untouched() const
    {
        // Compares against a newly filled copy, byte by byte. A write that happens to store the
        // fill pattern itself goes unnoticed.
        Outputs fresh;
        fresh.Fill();
        return std::memcmp(this, &fresh, sizeof *this) == 0;
    }
};

// One table row: the name used in failure messages and by IsEnum, and a function that draws the
// arguments from the input and makes the call. The lambdas capture nothing, which is what lets
// them convert to a plain function pointer.
struct Export {
    const char* name;
    int (*call)(Input&, CLXHandle, Outputs&);
};

// Each row passes the handle on unchanged and points the outputs into Outputs or, when the input
// says so, to null. Two outputs of one call get separate slots, such as d[0] and d[1], so that
// they cannot overwrite each other. Creation and release are not listed, because they change the
// lists of handles and are handled in the main loop. A row is chosen by position, so inserting or
// moving rows changes which export a saved input calls.
const Export kExports[] = {
    {"CLXOpenPort", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXOpenPort(h); }},
    {"CLXOpenPortNo", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXOpenPortNo(h, in.Int()); }},
    {"CLXClosePort", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXClosePort(h); }},
    {"CLXCheckConnection", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXCheckConnection(h); }},
    {"CLXGetComPortNo", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetComPortNo(h, in.Null() ? nullptr : &o.i[0]); }},
    {"CLXSetComPortNo", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXSetComPortNo(h, in.Int()); }},
    {"CLXGetIsPortOpen", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetIsPortOpen(h, in.Null() ? nullptr : &o.i[0]); }},
    {"CLXEnumComPorts1", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXEnumComPorts1(h, in.Null() ? nullptr : o.ports, in.Length(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXEnumComPorts2", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXEnumComPorts2(h, in.Null() ? nullptr : o.ports, in.Length(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXMeasureCurrent", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureCurrent(h, in.Int(), in.Int(), in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXMeasureVoltage", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureVoltage(h, in.Int(), in.Int(), in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXMeasureResistance", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureResistance(h, in.Int(), in.Int(), in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetCurrentMeasureMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentMeasureMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetCurrentMeasureMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentMeasureMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetVoltageMeasureMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageMeasureMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetVoltageMeasureMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageMeasureMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetResistanceMeasureMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceMeasureMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetResistanceMeasureMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceMeasureMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetCurrentMeasureDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentMeasureDecimalCount(h, in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetVoltageMeasureDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageMeasureDecimalCount(h, in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetResistanceMeasureDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceMeasureDecimalCount(h, in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetCurrentBestSubrange", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentBestSubrange(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetVoltageBestSubrange", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageBestSubrange(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetResistanceBestSubrange", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceBestSubrange(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsCurrentMeasureOverload", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsCurrentMeasureOverload(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsVoltageMeasureOverload", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsVoltageMeasureOverload(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsResistanceMeasureOverload", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsResistanceMeasureOverload(h, in.Double(), in.Int(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetCurrentGenerationMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentGenerationMinValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetCurrentGenerationMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentGenerationMaxValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetCurrentGenerationDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetCurrentGenerationDecimalCount(h, in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureCurrentGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureCurrentGeneration(h, in.Int(), in.Double()); }},
    {"CLXAdjustCurrentGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXAdjustCurrentGeneration(h, in.Double()); }},
    {"CLXGenerateCurrent", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGenerateCurrent(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsCurrentGenerationComplete", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsCurrentGenerationComplete(h, in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetVoltageGenerationMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageGenerationMinValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetVoltageGenerationMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageGenerationMaxValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetVoltageGenerationDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetVoltageGenerationDecimalCount(h, in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureVoltageGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureVoltageGeneration(h, in.Double()); }},
    {"CLXAdjustVoltageGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXAdjustVoltageGeneration(h, in.Double()); }},
    {"CLXGenerateVoltage", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGenerateVoltage(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsVoltageGenerationComplete", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsVoltageGenerationComplete(h, in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetResistanceGenerationMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceGenerationMinValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetResistanceGenerationMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceGenerationMaxValue(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetResistanceGenerationDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetResistanceGenerationDecimalCount(h, in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureResistanceGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureResistanceGeneration(h, in.Double()); }},
    {"CLXAdjustResistanceGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXAdjustResistanceGeneration(h, in.Double()); }},
    {"CLXGenerateResistance", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGenerateResistance(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsResistanceGenerationComplete", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsResistanceGenerationComplete(h, in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetExternalThermistorType", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetExternalThermistorType(h, in.Null() ? nullptr : &o.i[0]); }},
    {"CLXSetExternalThermistorType", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXSetExternalThermistorType(h, in.Int()); }},
    {"CLXGetThermistorNominalValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorNominalValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermistorMeasureMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorMeasureMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermistorMeasureMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorMeasureMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXIsThermistorMeasureOverload", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsThermistorMeasureOverload(h, in.Int(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureThermistorMeasure", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureThermistorMeasure(h, in.Int(), in.Int(), in.Int()); }},
    {"CLXMeasureThermistor", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureThermistor(h, in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleMeasureMinValueT", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleMeasureMinValueT(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleMeasureMaxValueT", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleMeasureMaxValueT(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleMeasureMinValueV", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleMeasureMinValueV(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleMeasureMaxValueV", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleMeasureMaxValueV(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXIsThermocoupleMeasureOverloadT", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsThermocoupleMeasureOverloadT(h, in.Int(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsThermocoupleMeasureOverloadV", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsThermocoupleMeasureOverloadV(h, in.Int(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureThermocoupleMeasure", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureThermocoupleMeasure(h, in.Int(), in.Int(), in.Double()); }},
    {"CLXMeasureThermocoupleT", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureThermocoupleT(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.d[1]); }},
    {"CLXMeasureThermocoupleV", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXMeasureThermocoupleV(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.d[1]); }},
    {"CLXGetThermistorGenerationMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorGenerationMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermistorGenerationMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorGenerationMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermistorGenerationDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermistorGenerationDecimalCount(h, in.Int(), in.Int(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureThermistorGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureThermistorGeneration(h, in.Int(), in.Int(), in.Double()); }},
    {"CLXAdjustThermistorGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXAdjustThermistorGeneration(h, in.Double()); }},
    {"CLXGenerateThermistor", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGenerateThermistor(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.i[0]); }},
    {"CLXIsThermistorGenerationComplete", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsThermistorGenerationComplete(h, in.Int(), in.Int(), in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXGetThermocoupleGenerationMinValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleGenerationMinValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleGenerationMaxValue", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleGenerationMaxValue(h, in.Int(), in.Null() ? nullptr : &o.d[0]); }},
    {"CLXGetThermocoupleGenerationDecimalCount", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGetThermocoupleGenerationDecimalCount(h, in.Int(), in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
    {"CLXConfigureThermocoupleGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXConfigureThermocoupleGeneration(h, in.Int(), in.Double(), in.Int(), in.Double()); }},
    {"CLXAdjustThermocoupleGeneration", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXAdjustThermocoupleGeneration(h, in.Double()); }},
    {"CLXGenerateThermocouple", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXGenerateThermocouple(h, in.Null() ? nullptr : &o.d[0], in.Null() ? nullptr : &o.d[1]); }},
    {"CLXIsThermocoupleGenerationComplete", []([[maybe_unused]] Input& in, CLXHandle h, [[maybe_unused]] Outputs& o) { return CLXIsThermocoupleGenerationComplete(h, in.Int(), in.Double(), in.Double(), in.Double(), in.Null() ? nullptr : &o.i[0]); }},
};
// Follows the table by itself when rows are added. The main loop selects a row with a single byte,
// so rows beyond the 256th would never be reached.
constexpr size_t kExportCount = sizeof kExports / sizeof kExports[0];

// Matches CLXEnumComPorts1 and CLXEnumComPorts2, whose results on a live handle are judged by a
// different rule in the main loop.
bool IsEnum(const char* name)
{
    return std::strstr(name, "EnumComPorts") != nullptr;
}

// A page that faults on any access: a made-up handle pointing there crashes
// the moment the library reads through it.
CLXHandle MadeUpHandle(uint8_t offset)
{
    // Mapped on the first use and kept for the life of the process. Because the mapping is never
    // given back, no object of the library can be allocated at these addresses, and a made-up
    // handle cannot turn into a real one by chance.
    static void* page = [] {
        void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }();
    // The largest offset is 255 * 8 = 2040, well inside the 4096 bytes. Steps of eight keep the
    // address aligned like that of a real object, so a check of alignment alone would not reject
    // it.
    return reinterpret_cast<CLXHandle>(static_cast<char*>(page) + offset * 8);
}

} // namespace

// Freed memory is reused at once, as without the sanitizer, so a new handle can
// land where a released one lived.
extern "C" const char* __asan_default_options()
{
    // The AddressSanitizer runtime calls this hook at startup for its default options; the
    // ASAN_OPTIONS environment variable can still override them. With the usual quarantine, freed
    // blocks are held back, and the reuse of an address would rarely be exercised.
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

// libFuzzer calls this once before the first input, so the environment is in place before any
// export runs.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // An empty serial device map: opening any port fails at once instead of touching real devices.
    static char dir[] = "/tmp/fuzz_c_interface_XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and not a string literal. The last argument of setenv replaces a value inherited from the
    // caller's environment.
    if (mkdtemp(dir) != nullptr)
        setenv("SERIALCOMM_DIR", dir, 1);
    return 0;
}

// Runs one input against its own set of handles. Each round reads one byte to choose between
// creating, releasing and calling, and a call then reads the export, the kind of handle and the
// arguments. Handles still live at the end are released, so each input starts without any from the
// one before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    std::vector<CLXHandle> live;
    // Released values are kept for later calls. For the checks below to hold, a value in this list
    // must not come back from a later creation: the harness would then expect 1 from a handle that
    // works.
    std::vector<CLXHandle> released;
    // The limit of 64 bounds the time one input can take. Since each round reads at least one
    // byte, a short input ends the loop earlier.
    for (int op = 0; op < 64 && !in.Empty(); ++op) {
        const uint8_t what = in.Byte();
        // The first byte sets the mix: 16 of 256 values create, the next 8 release, and the
        // remaining 232 call an export.
        if (what < 0x10) {
            // At most four handles live at once. A further creation request uses up its byte and
            // does nothing.
            if (live.size() < 4) {
                CLXHandle h = CreateLargen7CLX();
                Require(h != nullptr, "null handle created", "CreateLargen7CLX");
                // The invalid handle is accepted as an answer but not kept, so the live list holds
                // usable handles only. A null answer, in contrast, stops the run.
                if (h != CLX_INVALID_HANDLE)
                    live.push_back(h);
            }
            continue;
        }
        if (what < 0x18) {
            if (!live.empty()) {
                // The modulo needs a list that is not empty, which the branch ensures.
                const size_t k = in.Byte() % live.size();
                ReleaseLargen7CLX(live[k]);
                // The value is copied after the release, which is fine because it is only stored
                // here and not followed as a pointer. The erase comes last, since k indexes the
                // live list until then.
                released.push_back(live[k]);
                live.erase(live.begin() + long(k));
            } else {
                // With nothing live, release is tried on null or on the invalid handle, and it has
                // to survive both. Stale and made-up handles are not passed to release here; they
                // go only to the exports in the table.
                ReleaseLargen7CLX(in.Byte() & 1 ? nullptr : CLX_INVALID_HANDLE);
            }
            continue;
        }
        // The order of reads is part of the input format: export, kind of handle, an index or
        // offset where the kind needs one, then the arguments inside the row's function.
        const Export& e = kExports[in.Byte() % kExportCount];
        const uint8_t kind = in.Byte() % 5;
        CLXHandle h = nullptr;
        bool isLive = false;
        switch (kind) {
        case 0:
            // Without a live handle, h stays null and isLive stays false, so the round becomes a
            // test of the null handle. The stale case below falls back in the same way.
            if (!live.empty()) {
                h = live[in.Byte() % live.size()];
                isLive = true;
            }
            break;
        case 1:
            if (!released.empty())
                h = released[in.Byte() % released.size()];
            break;
        // The kinds from here on leave isLive false, so the strict rule for dead handles applies
        // to them.
        case 2: h = MadeUpHandle(in.Byte()); break;
        case 3: h = nullptr; break;
        case 4: h = CLX_INVALID_HANDLE; break;
        }
        // A released handle is dead for good, even where a new one took its address.
        Outputs o;
        // Filled anew for each call; otherwise values from an earlier success would look like a
        // write by this call.
        o.Fill();
        const int r = e.call(in, h, o);
        // The expected 1 does not depend on the arguments, which may be null or out of range at
        // the same time. The library therefore has to check the handle before it judges or writes
        // anything else.
        if (!isLive) {
            Require(r == 1, "a handle that is not live did not give 1", e.name);
            Require(o.Untouched(), "a call on a handle that is not live wrote an output", e.name);
            continue;
        }
        // On a live handle the port list may answer 0 or 1, so here 1 does not imply a dead
        // handle. Its outputs are not compared after a failure either. The test stands after the
        // one for dead handles, so those rules still cover both list exports.
        if (IsEnum(e.name)) {
            Require(r == 0 || r == 1, "port list result", e.name);
            continue;
        }
        // 1 is missing on purpose from this list: on a live handle it would mean that the library
        // failed to recognise the handle.
        Require(r == 0 || r == 3 || r == 5 || r == 6 || r == 10, "result code", e.name);
        // After a success the outputs are not examined, because the values depend on the call and
        // some pointers may have been null.
        if (r != 0)
            Require(o.Untouched(), "a failed call wrote an output", e.name);
    }
    // Only the live list is walked; the released handles are already gone. Leaving these open
    // would add up over many inputs and be reported as leaks.
    for (CLXHandle h : live)
        ReleaseLargen7CLX(h);
    return 0;
}
