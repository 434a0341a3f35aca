// The calibrator library's exchange layer against arbitrary instrument
// behaviour on the line. The input picks the operations and their arguments;
// the rest of it is the instrument's side: for every byte the host reads, one
// input byte says whether the instrument echoes honestly (< 0x80), answers with
// the next input byte (0x80..0xFE) or stays silent (0xFF, a read time-out).
//
// Beyond not crashing: every operation returns one of the library's result
// codes, a failed exchange leaves the instrument unconfigured, and the host
// never sends more than a command's frame per read it asked for.
#include "largen7clx/clx_communicator.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace largen7clx;

namespace {

void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0xFF; }
    int Int(int lo, int hi) { return lo + Byte() % (hi - lo + 1); }
    double Double()
    {
        // Mostly values near the ranges, sometimes any bit pattern (NaN, inf, denormals).
        const uint8_t kind = Byte();
        if (kind < 0xC0)
            return (int16_t(Byte() | Byte() << 8)) / 100.0;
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

// The instrument's side of the line, played from the input.
class FuzzLine : public TCLXCommunicator {
public:
    explicit FuzzLine(Input& in) : in_(in) {}
    size_t written = 0;
    size_t readsAsked = 0;

    void Open(int, uint32_t, int, int, int, int, bool) override { open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    size_t Write(const uint8_t* bytes, size_t count) override
    {
        if (!open_)
            throw TSerialException(9);
        if (count > 0)
            last_ = bytes[count - 1];
        written += count;
        return count;
    }
    size_t Read(uint8_t* buffer, size_t count) override
    {
        if (!open_)
            throw TSerialException(9);
        ++readsAsked;
        size_t n = 0;
        while (n < count && !in_.Empty()) {
            const uint8_t c = in_.Byte();
            if (c == 0xFF)
                break;
            buffer[n++] = c < 0x80 ? last_ : in_.Byte();
        }
        return n;
    }
    void SetTimeouts(const SerialTimeouts&) override {}
    void SetRTS() override {}
    void ClearDTR() override {}
    void PurgeTx() override {}
    void PurgeRx() override {}

protected:
    void Pause(uint32_t) override {}

private:
    Input& in_;
    bool open_ = true;
    uint8_t last_ = 0;
};

bool KnownResult(int r)
{
    return r == resOk || r == resExchangeFailed || r == resNotConfigured || r == resInvalidArgument;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    FuzzLine line(in);
    const TCLXQuantity quantities[] = {TCLXQuantity::Current, TCLXQuantity::Voltage, TCLXQuantity::Resistance};
    for (int op = 0; op < 16 && !in.Empty(); ++op) {
        const size_t writtenBefore = line.written;
        const size_t readsBefore = line.readsAsked;
        double v = 0, second = 0;
        bool flag = false;
        int r = resOk;
        const TCLXQuantity q = quantities[in.Int(0, 2)];
        switch (in.Byte() % 17) {
        case 0: r = line.CheckConnection(); break;
        case 1: r = line.Measure(q, in.Byte() & 1, in.Int(-1, 6), v, flag); break;
        case 2: r = line.ConfigureCurrent(in.Byte(), in.Double()); break;
        case 3: r = line.ConfigureVoltage(in.Double()); break;
        case 4: r = line.ConfigureResistance(in.Double()); break;
        case 5: r = line.Adjust(q, in.Double()); break;
        case 6: r = line.Generate(q, v, flag); break;
        case 7: r = line.ConfigureThermistorMeasure(in.Int(-1, 12), in.Int(-1, 12), in.Int(-1, 4)); break;
        case 8: r = line.MeasureThermistor(v); break;
        case 9: r = line.ConfigureThermocoupleMeasure(in.Int(-1, 20), in.Int(-1, 3), in.Double()); break;
        case 10: r = line.MeasureThermocoupleT(v, second); break;
        case 11: r = line.MeasureThermocoupleV(v, second); break;
        case 12: r = line.ConfigureThermistorGeneration(in.Int(-1, 12), in.Int(-1, 12), in.Double()); break;
        case 13: r = line.AdjustThermistorGeneration(in.Double()); break;
        case 14: r = line.GenerateThermistor(v, flag); break;
        case 15:
            r = line.ConfigureThermocoupleGeneration(in.Int(-1, 20), in.Double(), in.Int(-1, 3), in.Double());
            break;
        case 16: r = line.AdjustThermocoupleGeneration(in.Double()); break;
        }
        Require(KnownResult(r), "a result code the library does not have");
        if (r == resExchangeFailed)
            Require(line.ConfigState == StUnconfigured, "a failed exchange left a set-up in place");
        Require(line.ConfigState >= StCurrentMeasure && line.ConfigState <= StUnconfigured, "configuration state");
        // Lock-step: the host sends one byte and waits for its answer, so it never
        // runs more than a frame ahead of what it read (a frame is a few bytes).
        Require(line.written - writtenBefore <= 2 * (line.readsAsked - readsBefore) + 16, "host ran ahead of the line");
    }
    return 0;
}
