/*
 * Binds the program's function table to the linked calibrator library. Each entry is a captureless
 * lambda, which converts to a plain function pointer; it turns the table's untyped handle back
 * into the library's own type and passes the call through.
 */
#include "calibrator/largen7_api.h"

#include "largen7clx/largen7clx.h"

namespace {
CLXHandle H(Largen7Api::Handle h)
{
    return static_cast<CLXHandle>(h);
}
} // namespace

// The library linked at load time, by name, through these thirteen functions only.
const Largen7Api& Largen7Api::Library()
{
    // Entries match the struct's fields by position, so swapping two of the same type, such as the
    // voltage and current generators, would still compile. The table is built once, on the first
    // call.
    static const Largen7Api api{
        [] { return static_cast<Handle>(CreateLargen7CLX()); },
        [](Handle h) { ReleaseLargen7CLX(H(h)); },
        [](Handle h, int n) { return CLXSetComPortNo(H(h), n); },
        [](Handle h) { return CLXOpenPort(H(h)); },
        [](Handle h) { return CLXCheckConnection(H(h)); },
        [](Handle h) { return CLXClosePort(H(h)); },
        [](Handle h, double v) { return CLXConfigureVoltageGeneration(H(h), v); },
        [](Handle h, double* v, int* f) { return CLXGenerateVoltage(H(h), v, f); },
        [](Handle h, double sp, double a, int* c) { return CLXIsVoltageGenerationComplete(H(h), sp, a, c); },
        [](Handle h, int source, double mA) { return CLXConfigureCurrentGeneration(H(h), source, mA); },
        [](Handle h, double* mA, int* f) { return CLXGenerateCurrent(H(h), mA, f); },
        [](Handle h, double sp, double a, int* c) { return CLXIsCurrentGenerationComplete(H(h), sp, a, c); },
        [](Handle h, int setup, int subrange, double* mA, int* o) {
            return CLXMeasureCurrent(H(h), setup, subrange, mA, o);
        },
    };
    return api;
}
