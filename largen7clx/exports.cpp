// The C interface: handle registry, argument checks in their fixed order, result codes.
#include "largen7clx/largen7clx.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>

#include "largen7clx/clx_communicator.h"
#include "largen7clx/temperature.h"

using largen7clx::CSerialPort;
using largen7clx::kRangeTable;
using largen7clx::TCLXCommunicator;
using Q = largen7clx::TCLXQuantity;

namespace {

// Live handles. A handle is an id, not the object's address: ids count up and never repeat, so a
// released handle stays refused even when a new object is allocated where the old one lived. A
// released, made-up, null or all-ones handle is refused by the lookup alone, without reading memory
// that is not ours. The objects themselves are used outside the lock: one handle belongs to one
// thread at a time.
std::mutex& RegistryMutex()
{
    // A function-local static is built on first use, with thread-safe initialisation, so an early
    // call does not depend on the order in which global objects are constructed.
    static std::mutex m;
    return m;
}
std::unordered_map<uintptr_t, TCLXCommunicator*>& Registry()
{
    // Lookup, insertion and removal each happen with RegistryMutex held, since calls for different
    // handles may come from different threads. New code touching the map must take the lock too.
    static auto* live =
        new std::unordered_map<uintptr_t, TCLXCommunicator*>(); // never destroyed: safe in late releases
    return *live;
}

// Ids carry a fixed high part, so small integers and ordinary pointers are never handles, and step
// by 16, so that the low bits are never those of the all-ones handle. Called under the lock.
uintptr_t NextId()
{
    static uintptr_t counter = 0;
    // The shift puts the constant in the top 16 bits whatever the pointer size. With 64-bit
    // pointers the first id is 0x4C37000000000010, with 32-bit ones 0x4C370010; the counter is
    // raised before use, so the bare base is not handed out.
    constexpr uintptr_t kBase = uintptr_t(0x4C37) << (sizeof(uintptr_t) * 8 - 16);
    return kBase + (++counter << 4);
}

TCLXCommunicator* Live(CLXHandle handle)
{
    // These two values are settled without taking the lock.
    if (handle == nullptr || handle == CLX_INVALID_HANDLE)
        return nullptr;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(reinterpret_cast<uintptr_t>(handle));
    if (it == Registry().end())
        return nullptr;
    TCLXCommunicator* com = it->second;
    // A second test on the object that was found: if its marker does not match, the handle is
    // treated like an unknown one.
    return com->HandleMarker == TCLXCommunicator::kHandleMarker ? com : nullptr;
}

// Runs an operation on a live handle; anything thrown is an exchange that did not complete.
template <typename F> int WithHandle(CLXHandle handle, F&& body)
{
    // The handle is judged before the body runs, so a bad handle answers clxBadHandle even when an
    // output pointer is null as well.
    TCLXCommunicator* com = Live(handle);
    if (com == nullptr)
        return clxBadHandle;
    try {
        return body(*com);
    } catch (...) {
        // The exception may have cut a command sequence short, so what the instrument is set up
        // for is no longer known and a new configure is needed. Catching it here also keeps C++
        // exceptions from crossing the C interface.
        com->ConfigState = largen7clx::StUnconfigured;
        return clxExchangeFailed;
    }
}

int Measure(CLXHandle handle, Q q, int setup, int subrange, double* value, int* overload)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        // The lambda declares no return type, so all its returns must deduce the same one;
        // int{...} brings the constants in line with the int from com.Measure. The other helpers
        // use the same form.
        if (value == nullptr || overload == nullptr)
            return int{clxInvalidArgument};
        // The reading goes into locals first and is copied out only on clxOk, so a failed call
        // leaves both of the caller's outputs as they were.
        double v = 0;
        bool over = false;
        const int r = com.Measure(q, setup != 0, subrange, v, over);
        if (r == clxOk) {
            *value = v;
            *overload = over ? 1 : 0;
        }
        return r;
    });
}

enum class RowField { Min, Max };

// Answers from the fixed table without talking to the instrument or needing an open port, yet a
// live handle is still required. Row 1, for example, gives -0.01 as the minimum and 0.1 as the
// maximum.
int MeasureLimit(CLXHandle handle, Q q, int subrange, RowField field, double* out)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (out == nullptr)
            return int{clxInvalidArgument};
        const int row = TCLXCommunicator::MeasureRow(q, subrange);
        // The row is -1 when the quantity lacks the subrange, so this test must come before the
        // row indexes kRangeTable.
        if (row < 0)
            return int{clxInvalidArgument};
        *out = field == RowField::Min ? kRangeTable[row].Minimum : kRangeTable[row].Maximum;
        return int{clxOk};
    });
}

int MeasureDecimals(CLXHandle handle, Q q, int subrange, int* out)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (out == nullptr)
            return int{clxInvalidArgument};
        const int row = TCLXCommunicator::MeasureRow(q, subrange);
        if (row < 0)
            return int{clxInvalidArgument};
        *out = kRangeTable[row].Decimals;
        return int{clxOk};
    });
}

int BestSubrange(CLXHandle handle, Q q, double value, int subrange, int* best)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (best == nullptr)
            return int{clxInvalidArgument};
        // The communicator hands an unknown subrange back unchanged, which a caller could take for
        // a valid answer; this test turns it into an error.
        if (TCLXCommunicator::MeasureRow(q, subrange) < 0)
            return int{clxInvalidArgument};
        *best = TCLXCommunicator::BestSubrange(q, value, subrange);
        return int{clxOk};
    });
}

int IsOverload(CLXHandle handle, Q q, double value, int subrange, int* overload)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (overload == nullptr)
            return int{clxInvalidArgument};
        // Only the subrange can be refused here. A NaN value is accepted and reported as an
        // overload with clxOk.
        const int row = TCLXCommunicator::MeasureRow(q, subrange);
        if (row < 0)
            return int{clxInvalidArgument};
        *overload = TCLXCommunicator::IsOverloadRow(value, row) ? 1 : 0;
        return int{clxOk};
    });
}

int GenerationLimit(CLXHandle handle, Q q, RowField field, double* out)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (out == nullptr)
            return int{clxInvalidArgument};
        *out =
            field == RowField::Min ? TCLXCommunicator::GenerationMinValue(q) : TCLXCommunicator::GenerationMaxValue(q);
        return int{clxOk};
    });
}

int GenerationDecimals(CLXHandle handle, Q q, double x, int* out)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (out == nullptr)
            return int{clxInvalidArgument};
        // NaN belongs to no range, so it is refused before a row is chosen. Other values get no
        // range check here: the decimals are those of whichever row is picked, such as 3 for 100
        // Ohm (row 11) and 2 for 1000 Ohm (row 12).
        if (std::isnan(x))
            return int{clxInvalidArgument};
        *out = kRangeTable[TCLXCommunicator::GenerationRow(q, x)].Decimals;
        return int{clxOk};
    });
}

int Adjust(CLXHandle handle, Q q, double x)
{
    // With no output pointer to check, the communicator's result code is passed straight on; a
    // refused set-point is reported by that code.
    return WithHandle(handle, [&](TCLXCommunicator& com) { return com.Adjust(q, x); });
}

int Generate(CLXHandle handle, Q q, double* value, int* flag)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (value == nullptr || flag == nullptr)
            return int{clxInvalidArgument};
        double v = 0;
        bool f = false;
        // As with measurements, value and flag are written together and only on clxOk, so the
        // caller cannot receive one without the other.
        const int r = com.Generate(q, v, f);
        if (r == clxOk) {
            *value = v;
            *flag = f ? 1 : 0;
        }
        return r;
    });
}

// A pure comparison of two numbers from the caller; nothing is read from the instrument. The
// tolerance belongs to the generation range: for 100 Ohm it is 0.0005, so 100.0004 counts as
// reached and 100.001 does not.
int IsComplete(CLXHandle handle, Q q, double setPoint, double actual, int* complete)
{
    return WithHandle(handle, [&](TCLXCommunicator&) {
        if (complete == nullptr)
            return int{clxInvalidArgument};
        *complete = TCLXCommunicator::IsComplete(q, setPoint, actual) ? 1 : 0;
        return int{clxOk};
    });
}

using EnumFn = bool (*)(uint8_t*, size_t, size_t&);

// Success is 1 and failure 0 here, the reverse of the clxOk convention, so the port lists do not
// go through WithHandle. An exception therefore answers 0 and leaves ConfigState alone.
int EnumPorts(CLXHandle handle, EnumFn list, unsigned char* ports, int length, int* count)
{
    TCLXCommunicator* com = Live(handle);
    if (com == nullptr)
        return 1; // an invalid handle answers 1 here, unlike the other calls: callers test for it
    // The length must be at least 1 before the cast to size_t below, where a negative int would
    // turn into a huge buffer size.
    if (ports == nullptr || length < 1 || count == nullptr)
        return 0;
    try {
        size_t n = 0;
        // The count is stored even when the list function reports failure, so callers need to look
        // at the result as well as the count.
        const bool ok = list(ports, static_cast<size_t>(length), n);
        *count = static_cast<int>(n);
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// Temperature queries: an empty answer of the pure function is an invalid argument.
template <typename T, typename Out, typename F> int Query(CLXHandle handle, Out* out, F&& compute)
{
    // The computation receives the communicator because some queries depend on its
    // ExternalThermistorType. Going through WithHandle also means that an exception in a query
    // resets ConfigState, just as in an exchange.
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (out == nullptr)
            return int{clxInvalidArgument};
        const std::optional<T> value = compute(com);
        if (!value)
            return int{clxInvalidArgument};
        // Chosen at compile time, so that a truth value reaches the C caller as exactly 1 or 0
        // while numbers are stored as they are.
        if constexpr (std::is_same_v<T, bool>)
            *out = *value ? 1 : 0;
        else
            *out = *value;
        return int{clxOk};
    });
}

// One body serves both ends of a range; the range function passed in decides which table the type
// is looked up in. A type without a range gives an empty result, which Query reports as
// clxInvalidArgument.
template <typename RangeFn> int RangeEnd(CLXHandle handle, int type, RowField field, double* out, RangeFn range)
{
    return Query<double>(handle, out, [&](TCLXCommunicator&) -> std::optional<double> {
        const std::optional<largen7clx::ClosedRange> r = range(type);
        if (!r)
            return std::nullopt;
        return field == RowField::Min ? r->min : r->max;
    });
}

// A read with two outputs, both required.
template <typename F> int ReadTwo(CLXHandle handle, double* first, double* second, F&& read)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (first == nullptr || second == nullptr)
            return int{clxInvalidArgument};
        // Both readings come from a single exchange, so they belong together and are handed over
        // as a pair or not at all.
        double a = 0, b = 0;
        const int r = read(com, a, b);
        if (r == clxOk) {
            *first = a;
            *second = b;
        }
        return r;
    });
}

} // namespace

extern "C" {

CLXHandle CreateLargen7CLX(void)
{
    try {
        auto* com = new TCLXCommunicator();
        // Until the registry holds the pointer, this block owns the object. If taking the lock or
        // inserting throws, the object is deleted here; a failure in the constructor reaches the
        // outer catch, where there is nothing to delete.
        try {
            std::lock_guard<std::mutex> lock(RegistryMutex());
            const uintptr_t id = NextId();
            Registry().emplace(id, com);
            return reinterpret_cast<CLXHandle>(id);
        } catch (...) {
            delete com;
            return CLX_INVALID_HANDLE;
        }
    } catch (...) {
        return CLX_INVALID_HANDLE;
    }
}

// Releasing the same handle twice does no harm, because the second call no longer finds the id and
// returns.
void ReleaseLargen7CLX(CLXHandle handle)
{
    if (handle == nullptr || handle == CLX_INVALID_HANDLE)
        return;
    TCLXCommunicator* com = nullptr;
    try {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Registry().find(reinterpret_cast<uintptr_t>(handle));
        if (it == Registry().end())
            return;
        com = it->second;
        // The entry goes first, so no later lookup can reach the object while it is being
        // destroyed. The deletion itself follows outside the lock, so a slow destructor does not
        // hold up calls on other handles.
        Registry().erase(it);
    } catch (...) {
        return;
    }
    try {
        delete com;
    } catch (...) {
    }
}

int CLXOpenPort(CLXHandle handle)
{
    TCLXCommunicator* com = Live(handle);
    if (com == nullptr)
        return clxBadHandle;
    // Kept apart from WithHandle because an exception here is a port error, not a failed exchange,
    // and ConfigState is left as it is.
    try {
        return com->OpenPort();
    } catch (...) {
        return clxPortError;
    }
}

int CLXOpenPortNo(CLXHandle handle, int portNumber)
{
    TCLXCommunicator* com = Live(handle);
    if (com == nullptr)
        return clxBadHandle;
    // The number is handed to the communicator first, and CLXOpenPort then opens with it after
    // looking the handle up again. When opening fails, nothing here restores the former number.
    com->SetPortNumber(portNumber);
    return CLXOpenPort(handle);
}

int CLXClosePort(CLXHandle handle)
{
    return WithHandle(handle, [](TCLXCommunicator& com) { return com.ClosePort(); });
}

// A failed check costs the set-up: ConfigState becomes 17 and the instrument must be configured
// again. A successful one keeps it, so it can be called between measurements.
int CLXCheckConnection(CLXHandle handle)
{
    return WithHandle(handle, [](TCLXCommunicator& com) { return com.CheckConnection(); });
}

int CLXGetComPortNo(CLXHandle handle, int* portNumber)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (portNumber == nullptr)
            return int{clxInvalidArgument};
        *portNumber = com.PortNumber();
        return int{clxOk};
    });
}

// Only passes the number on; opening is left to CLXOpenPort.
int CLXSetComPortNo(CLXHandle handle, int portNumber)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        com.SetPortNumber(portNumber);
        return int{clxOk};
    });
}

int CLXGetIsPortOpen(CLXHandle handle, int* isOpen)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (isOpen == nullptr)
            return int{clxInvalidArgument};
        *isOpen = com.IsOpen() ? 1 : 0;
        return int{clxOk};
    });
}

int CLXEnumComPorts1(CLXHandle handle, unsigned char* ports, int length, int* count)
{
    return EnumPorts(handle, &CSerialPort::EnumPortsSpooler, ports, length, count);
}

// Same contract as CLXEnumComPorts1, but the list is taken from the registry instead of the
// spooler, so the two can differ.
int CLXEnumComPorts2(CLXHandle handle, unsigned char* ports, int length, int* count)
{
    return EnumPorts(handle, &CSerialPort::EnumPortsRegistry, ports, length, count);
}

// Any non-zero setup counts as true. The subrange is numbered within the quantity, so the same
// number means different ranges for current, voltage and resistance.
int CLXMeasureCurrent(CLXHandle handle, int setup, int subrange, double* mA, int* overload)
{
    return Measure(handle, Q::Current, setup, subrange, mA, overload);
}
int CLXMeasureVoltage(CLXHandle handle, int setup, int subrange, double* volts, int* overload)
{
    return Measure(handle, Q::Voltage, setup, subrange, volts, overload);
}
int CLXMeasureResistance(CLXHandle handle, int setup, int subrange, double* ohms, int* overload)
{
    return Measure(handle, Q::Resistance, setup, subrange, ohms, overload);
}

int CLXGetCurrentMeasureMinValue(CLXHandle handle, int subrange, double* mA)
{
    return MeasureLimit(handle, Q::Current, subrange, RowField::Min, mA);
}
int CLXGetCurrentMeasureMaxValue(CLXHandle handle, int subrange, double* mA)
{
    return MeasureLimit(handle, Q::Current, subrange, RowField::Max, mA);
}
// The lower end is not zero for each voltage row: row 1 begins at -0.01 V.
int CLXGetVoltageMeasureMinValue(CLXHandle handle, int subrange, double* volts)
{
    return MeasureLimit(handle, Q::Voltage, subrange, RowField::Min, volts);
}
int CLXGetVoltageMeasureMaxValue(CLXHandle handle, int subrange, double* volts)
{
    return MeasureLimit(handle, Q::Voltage, subrange, RowField::Max, volts);
}
int CLXGetResistanceMeasureMinValue(CLXHandle handle, int subrange, double* ohms)
{
    return MeasureLimit(handle, Q::Resistance, subrange, RowField::Min, ohms);
}
int CLXGetResistanceMeasureMaxValue(CLXHandle handle, int subrange, double* ohms)
{
    return MeasureLimit(handle, Q::Resistance, subrange, RowField::Max, ohms);
}
int CLXGetCurrentMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals)
{
    return MeasureDecimals(handle, Q::Current, subrange, decimals);
}
int CLXGetVoltageMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals)
{
    return MeasureDecimals(handle, Q::Voltage, subrange, decimals);
}
int CLXGetResistanceMeasureDecimalCount(CLXHandle handle, int subrange, int* decimals)
{
    return MeasureDecimals(handle, Q::Resistance, subrange, decimals);
}
// The subrange now in use is an input because the choice has hysteresis: near a boundary the same
// reading may give a different answer depending on where it starts.
int CLXGetCurrentBestSubrange(CLXHandle handle, double mA, int subrange, int* best)
{
    return BestSubrange(handle, Q::Current, mA, subrange, best);
}
int CLXGetVoltageBestSubrange(CLXHandle handle, double volts, int subrange, int* best)
{
    return BestSubrange(handle, Q::Voltage, volts, subrange, best);
}
int CLXGetResistanceBestSubrange(CLXHandle handle, double ohms, int subrange, int* best)
{
    return BestSubrange(handle, Q::Resistance, ohms, subrange, best);
}
int CLXIsCurrentMeasureOverload(CLXHandle handle, double mA, int subrange, int* overload)
{
    return IsOverload(handle, Q::Current, mA, subrange, overload);
}
int CLXIsVoltageMeasureOverload(CLXHandle handle, double volts, int subrange, int* overload)
{
    return IsOverload(handle, Q::Voltage, volts, subrange, overload);
}
int CLXIsResistanceMeasureOverload(CLXHandle handle, double ohms, int subrange, int* overload)
{
    return IsOverload(handle, Q::Resistance, ohms, subrange, overload);
}

int CLXGetCurrentGenerationMinValue(CLXHandle handle, double* mA)
{
    return GenerationLimit(handle, Q::Current, RowField::Min, mA);
}
int CLXGetCurrentGenerationMaxValue(CLXHandle handle, double* mA)
{
    return GenerationLimit(handle, Q::Current, RowField::Max, mA);
}
// The decimals follow the size of the set-point: 5 for up to 5 mA (row 6) and 4 above that (row
// 7).
int CLXGetCurrentGenerationDecimalCount(CLXHandle handle, double mA, int* decimals)
{
    return GenerationDecimals(handle, Q::Current, mA, decimals);
}
int CLXConfigureCurrentGeneration(CLXHandle handle, int source, double mA)
{
    // Only the low byte of source is kept, so 256 arrives as 0 and -1 as 255; it is not refused
    // here for being out of byte range.
    return WithHandle(
        handle, [&](TCLXCommunicator& com) { return com.ConfigureCurrent(static_cast<uint8_t>(source & 0xFF), mA); });
}
int CLXAdjustCurrentGeneration(CLXHandle handle, double mA)
{
    return Adjust(handle, Q::Current, mA);
}
int CLXGenerateCurrent(CLXHandle handle, double* mA, int* flag)
{
    return Generate(handle, Q::Current, mA, flag);
}
int CLXIsCurrentGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete)
{
    return IsComplete(handle, Q::Current, setPoint, actual, complete);
}

int CLXGetVoltageGenerationMinValue(CLXHandle handle, double* volts)
{
    return GenerationLimit(handle, Q::Voltage, RowField::Min, volts);
}
int CLXGetVoltageGenerationMaxValue(CLXHandle handle, double* volts)
{
    return GenerationLimit(handle, Q::Voltage, RowField::Max, volts);
}
// Smaller voltages get more digits: 0.05 V falls in row 8 with 6 decimals, while 0.5 V and 3 V
// fall in rows 9 and 10 with 5 each.
int CLXGetVoltageGenerationDecimalCount(CLXHandle handle, double volts, int* decimals)
{
    return GenerationDecimals(handle, Q::Voltage, volts, decimals);
}
int CLXConfigureVoltageGeneration(CLXHandle handle, double volts)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) { return com.ConfigureVoltage(volts); });
}
int CLXAdjustVoltageGeneration(CLXHandle handle, double volts)
{
    return Adjust(handle, Q::Voltage, volts);
}
int CLXGenerateVoltage(CLXHandle handle, double* volts, int* flag)
{
    return Generate(handle, Q::Voltage, volts, flag);
}
// The tolerance widens with the range, from 4e-7 V for set-points up to 0.1 V to 0.000005 V above
// 1 V, so both arguments must be in volts.
int CLXIsVoltageGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete)
{
    return IsComplete(handle, Q::Voltage, setPoint, actual, complete);
}

int CLXGetResistanceGenerationMinValue(CLXHandle handle, double* ohms)
{
    return GenerationLimit(handle, Q::Resistance, RowField::Min, ohms);
}
int CLXGetResistanceGenerationMaxValue(CLXHandle handle, double* ohms)
{
    return GenerationLimit(handle, Q::Resistance, RowField::Max, ohms);
}
int CLXGetResistanceGenerationDecimalCount(CLXHandle handle, double ohms, int* decimals)
{
    return GenerationDecimals(handle, Q::Resistance, ohms, decimals);
}
// Takes Ohm like the rest of the resistance calls; the conversion to the instrument's kOhm happens
// further down.
int CLXConfigureResistanceGeneration(CLXHandle handle, double ohms)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) { return com.ConfigureResistance(ohms); });
}
int CLXAdjustResistanceGeneration(CLXHandle handle, double ohms)
{
    return Adjust(handle, Q::Resistance, ohms);
}
int CLXGenerateResistance(CLXHandle handle, double* ohms, int* flag)
{
    return Generate(handle, Q::Resistance, ohms, flag);
}
int CLXIsResistanceGenerationComplete(CLXHandle handle, double setPoint, double actual, int* complete)
{
    return IsComplete(handle, Q::Resistance, setPoint, actual, complete);
}

/* ---- Temperature ---- */

int CLXGetExternalThermistorType(CLXHandle handle, int* type)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (type == nullptr)
            return int{clxInvalidArgument};
        *type = com.ExternalThermistorType;
        return int{clxOk};
    });
}
// The number is stored unchecked and nothing is sent. It takes effect in later cold-junction
// checks, so it should be set before the thermocouple configure, decimal-count and completion
// calls that use it. A new handle starts with 1.
int CLXSetExternalThermistorType(CLXHandle handle, int type)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        com.ExternalThermistorType = type;
        return int{clxOk};
    });
}
int CLXGetThermistorNominalValue(CLXHandle handle, int nominal, double* ohms)
{
    return Query<double>(handle, ohms, [&](TCLXCommunicator&) { return largen7clx::ThermistorNominalOhms(nominal); });
}
int CLXGetThermistorMeasureMinValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Min, celsius, largen7clx::ThermistorMeasureRange);
}
int CLXGetThermistorMeasureMaxValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Max, celsius, largen7clx::ThermistorMeasureRange);
}
int CLXIsThermistorMeasureOverload(CLXHandle handle, int type, double celsius, int* overload)
{
    return Query<bool>(handle, overload,
                       [&](TCLXCommunicator&) { return largen7clx::IsThermistorMeasureOverload(type, celsius); });
}
// A refused type, nominal or wire mode sends nothing and keeps the present set-up. A failed
// exchange, by contrast, may leave the three settings partly applied, and the state says
// unconfigured.
int CLXConfigureThermistorMeasure(CLXHandle handle, int type, int nominal, int wireMode)
{
    return WithHandle(handle,
                      [&](TCLXCommunicator& com) { return com.ConfigureThermistorMeasure(type, nominal, wireMode); });
}
int CLXMeasureThermistor(CLXHandle handle, double* value)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (value == nullptr)
            return int{clxInvalidArgument};
        double v = 0;
        const int r = com.MeasureThermistor(v);
        if (r == clxOk)
            *value = v;
        return r;
    });
}

// Measurement and generation limits for thermocouple temperatures come from the same range
// function, so they agree for a given type. The EMF limits come from a separate one and are in
// volts.
int CLXGetThermocoupleMeasureMinValueT(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Min, celsius, largen7clx::ThermocoupleTemperatureRange);
}
int CLXGetThermocoupleMeasureMaxValueT(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Max, celsius, largen7clx::ThermocoupleTemperatureRange);
}
int CLXGetThermocoupleMeasureMinValueV(CLXHandle handle, int type, double* volts)
{
    return RangeEnd(handle, type, RowField::Min, volts, largen7clx::ThermocoupleEmfRange);
}
int CLXGetThermocoupleMeasureMaxValueV(CLXHandle handle, int type, double* volts)
{
    return RangeEnd(handle, type, RowField::Max, volts, largen7clx::ThermocoupleEmfRange);
}
int CLXIsThermocoupleMeasureOverloadT(CLXHandle handle, int type, double celsius, int* overload)
{
    return Query<bool>(handle, overload,
                       [&](TCLXCommunicator&) { return largen7clx::IsThermocoupleMeasureOverloadT(type, celsius); });
}
int CLXIsThermocoupleMeasureOverloadV(CLXHandle handle, int type, double volts, int* overload)
{
    return Query<bool>(handle, overload,
                       [&](TCLXCommunicator&) { return largen7clx::IsThermocoupleMeasureOverloadV(type, volts); });
}
int CLXConfigureThermocoupleMeasure(CLXHandle handle, int type, int coldJunctionMode, double coldJunctionCelsius)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        return com.ConfigureThermocoupleMeasure(type, coldJunctionMode, coldJunctionCelsius);
    });
}
// Both pointers must be given even if only the temperature is wanted; a null second is refused
// before anything is sent.
int CLXMeasureThermocoupleT(CLXHandle handle, double* celsius, double* second)
{
    return ReadTwo(handle, celsius, second,
                   [](TCLXCommunicator& com, double& a, double& b) { return com.MeasureThermocoupleT(a, b); });
}
int CLXMeasureThermocoupleV(CLXHandle handle, double* volts, double* second)
{
    return ReadTwo(handle, volts, second,
                   [](TCLXCommunicator& com, double& a, double& b) { return com.MeasureThermocoupleV(a, b); });
}

// Generation has its own range function, apart from the one behind the measurement limits, so one
// set of limits should not stand in for the other.
int CLXGetThermistorGenerationMinValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Min, celsius, largen7clx::ThermistorGenerationRange);
}
int CLXGetThermistorGenerationMaxValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Max, celsius, largen7clx::ThermistorGenerationRange);
}
int CLXGetThermistorGenerationDecimalCount(CLXHandle handle, int type, int nominal, double celsius, int* decimals)
{
    return Query<int>(handle, decimals, [&](TCLXCommunicator&) {
        return largen7clx::ThermistorGenerationDecimalCount(type, nominal, celsius);
    });
}
int CLXConfigureThermistorGeneration(CLXHandle handle, int type, int nominal, double celsius)
{
    return WithHandle(handle,
                      [&](TCLXCommunicator& com) { return com.ConfigureThermistorGeneration(type, nominal, celsius); });
}
// Only the temperature is passed; type and nominal are those of the last successful configure. The
// call answers 5 when resistance-thermometer generation is not the current set-up.
int CLXAdjustThermistorGeneration(CLXHandle handle, double celsius)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) { return com.AdjustThermistorGeneration(celsius); });
}
// An implausible read-back still returns clxOk with the resistance stored, so callers have to look
// at flag before using the value.
int CLXGenerateThermistor(CLXHandle handle, double* ohms, int* flag)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        if (ohms == nullptr || flag == nullptr)
            return int{clxInvalidArgument};
        double v = 0;
        bool f = false;
        const int r = com.GenerateThermistor(v, f);
        if (r == clxOk) {
            *ohms = v;
            *flag = f ? 1 : 0;
        }
        return r;
    });
}
// Type and nominal come from the caller here, not from the remembered configuration, so they must
// match what was configured. The actual value is a resistance, as CLXGenerateThermistor gives it,
// although the set-point is a temperature.
int CLXIsThermistorGenerationComplete(CLXHandle handle, int type, int nominal, double celsius, double actualOhms,
                                      int* complete)
{
    return Query<bool>(handle, complete, [&](TCLXCommunicator&) {
        return largen7clx::IsThermistorGenerationComplete(type, nominal, celsius, actualOhms);
    });
}

int CLXGetThermocoupleGenerationMinValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Min, celsius, largen7clx::ThermocoupleTemperatureRange);
}
int CLXGetThermocoupleGenerationMaxValue(CLXHandle handle, int type, double* celsius)
{
    return RangeEnd(handle, type, RowField::Max, celsius, largen7clx::ThermocoupleTemperatureRange);
}
// The answer can change after CLXSetExternalThermistorType, because the handle's external type
// takes part in the calculation along with the cold-junction temperature.
int CLXGetThermocoupleGenerationDecimalCount(CLXHandle handle, int type, double celsius, double coldJunctionCelsius,
                                             int* decimals)
{
    return Query<int>(handle, decimals, [&](TCLXCommunicator& com) {
        return largen7clx::ThermocoupleGenerationDecimalCount(type, celsius, coldJunctionCelsius,
                                                              com.ExternalThermistorType);
    });
}
int CLXConfigureThermocoupleGeneration(CLXHandle handle, int type, double celsius, int coldJunctionMode,
                                       double coldJunctionCelsius)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) {
        return com.ConfigureThermocoupleGeneration(type, celsius, coldJunctionMode, coldJunctionCelsius);
    });
}
// Unlike the resistance-thermometer adjustment, this uses no remembered type: the value itself is
// checked and sent as a float.
int CLXAdjustThermocoupleGeneration(CLXHandle handle, double value)
{
    return WithHandle(handle, [&](TCLXCommunicator& com) { return com.AdjustThermocoupleGeneration(value); });
}
int CLXGenerateThermocouple(CLXHandle handle, double* volts, double* second)
{
    return ReadTwo(handle, volts, second,
                   [](TCLXCommunicator& com, double& a, double& b) { return com.GenerateThermocouple(a, b); });
}
// The cold-junction temperature and the external type on the handle should be those used when
// configuring, since both enter the comparison. The actual value is in volts, like the first
// output of CLXGenerateThermocouple.
int CLXIsThermocoupleGenerationComplete(CLXHandle handle, int type, double celsius, double coldJunctionCelsius,
                                        double actualVolts, int* complete)
{
    return Query<bool>(handle, complete, [&](TCLXCommunicator& com) {
        return largen7clx::IsThermocoupleGenerationComplete(type, celsius, coldJunctionCelsius, actualVolts,
                                                            com.ExternalThermistorType);
    });
}

} // extern "C"
