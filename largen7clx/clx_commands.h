#pragma once
// The reference calibrator's command vocabulary on top of the lock-step protocol.
// Floats travel as IEEE 754 single precision, least significant byte first; time-outs are ms per
// reply byte, 0 meaning the communicator's default (6000 ms for the instrument).

#include <cstdint>

#include "largen7clx/rs_protocol.h"

namespace largen7clx {

enum TCLX7ThermocoupleType : uint8_t {
    tcR = 0,
    tcS = 1,
    tcB = 2,
    tcJ = 3,
    tcT = 4,
    tcE = 5,
    tcK = 6,
    tcN = 7,
    tcA1 = 8,
    tcA2 = 9,
    tcA3 = 10,
    tcL = 11,
};

// Resistance-thermometer characteristics: 0 Pt 0.00391, 1 Pt 0.00385, 2 Cu 0.00428, 3 Cu 0.00426,
// 4 Ni 0.00617, 5 and 6 the instrument's own (no table here).
enum TCLX7ThermistorType : uint8_t {
    rtPt391 = 0,
    rtPt385 = 1,
    rtCu428 = 2,
    rtCu426 = 3,
    rtNi617 = 4,
    rtOwn5 = 5,
    rtOwn6 = 6
};

// R0 index: 10, 50, 100, 200, 500, 1000, 53 Ohm.
enum TCLX7ThermistorNominal : uint8_t { rn10 = 0, rn50 = 1, rn100 = 2, rn200 = 3, rn500 = 4, rn1000 = 5, rn53 = 6 };

// The byte on the wire: 2 for the caller's wire mode 0, 3 for 1.
enum TCLX7ThermistorWireMode : uint8_t { wmMode0 = 2, wmMode1 = 3 };
inline TCLX7ThermistorWireMode WireModeByte(int wireMode)
{
    return wireMode == 1 ? wmMode1 : wmMode0;
}

// Passed through as the caller gives it; the service tool always sends 0.
enum TCLX7CurrentSource : uint8_t { csDefault = 0 };

// Scaling of the float on the wire (milli to unit, kilo to unit); the result is rounded to single
// precision before the caller widens it.
inline float MilliToUnit(float wire)
{
    return static_cast<float>(static_cast<double>(wire) / 1000.0);
}
inline float KiloToUnit(float wire)
{
    return static_cast<float>(static_cast<double>(wire) * 1000.0);
}

// Set-up flag, then a float reading and its sum.
class TCLXSetupMeasureCommand : public TRSMTCommand {
public:
    TCLXSetupMeasureCommand(bool setupFlag, uint8_t commandByte);
    void Reset() override;
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    virtual float Value() const { return RawValue(); }
    float RawValue() const;

private:
    bool setupFlag_;
    uint8_t value_[4] = {0, 0, 0, 0};
};

// Two floats, each preceded by the command byte echo and followed by its sum; the host sends the
// command byte before every reply byte.
class TCLXReadFloat2Command : public TRSMTCommand {
public:
    explicit TCLXReadFloat2Command(uint8_t commandByte);
    void Reset() override;
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    virtual float Value() const { return RawValue(); }
    float RawValue() const;
    float SecondValue() const;

private:
    uint8_t a_[4] = {0, 0, 0, 0};
    uint8_t b_[4] = {0, 0, 0, 0};
};

// A float with its sum, then a mode byte.
class TCLXSetFloatAndModeCommand : public TRSMTCommand {
public:
    TCLXSetFloatAndModeCommand(float value, uint8_t modeByte, uint8_t commandByte);
    void Reset() override;
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;

private:
    uint8_t value_[4];
    uint8_t mode_;
};

// One host byte, then eleven reply bytes unasked: echo, float a, sum a, float b, sum b.
class TCLXSelfClockedFloat2Command : public TRSCommand {
public:
    explicit TCLXSelfClockedFloat2Command(uint8_t commandByte);
    void Reset() override;
    void AppendRequest(std::vector<uint8_t>& sendBuffer, bool& expectReply) override;
    ExchangeCode AcceptByte(uint8_t byte) override;
    virtual float Value() const { return RawValue(); }
    float RawValue() const;
    float SecondValue() const;

private:
    uint8_t commandByte_;
    int step_ = 0;
    bool requested_ = false;
    unsigned sum_ = 0;
    uint8_t a_[4] = {0, 0, 0, 0};
    uint8_t b_[4] = {0, 0, 0, 0};
};

// Catalogue. Measurements with a set-up flag (3000 ms).
class TCLXCommand40 : public TCLXSetupMeasureCommand { // current, mA
public:
    explicit TCLXCommand40(bool setup) : TCLXSetupMeasureCommand(setup, 40) {}
};
class TCLXCommand41 : public TCLXSetupMeasureCommand { // voltage, mV on the wire, V here
public:
    explicit TCLXCommand41(bool setup) : TCLXSetupMeasureCommand(setup, 41) {}
    float Value() const override { return MilliToUnit(RawValue()); }
};
class TCLXCommand42 : public TCLXSetupMeasureCommand { // voltage, V
public:
    explicit TCLXCommand42(bool setup) : TCLXSetupMeasureCommand(setup, 42) {}
};
class TCLXCommand43 : public TCLXSetupMeasureCommand { // voltage, V
public:
    explicit TCLXCommand43(bool setup) : TCLXSetupMeasureCommand(setup, 43) {}
};
class TCLXCommand44 : public TCLXSetupMeasureCommand { // resistance, Ohm
public:
    explicit TCLXCommand44(bool setup) : TCLXSetupMeasureCommand(setup, 44) {}
};
class TCLXCommand45 : public TCLXSetupMeasureCommand { // resistance, kOhm on the wire, Ohm here
public:
    explicit TCLXCommand45(bool setup) : TCLXSetupMeasureCommand(setup, 45) {}
    float Value() const override { return KiloToUnit(RawValue()); }
};

// Float writes with the sum step.
template <uint8_t C, uint32_t TimeoutMs> class TCLXFloatWrite : public TRSWriteFloatCommand {
public:
    explicit TCLXFloatWrite(float value) : TRSWriteFloatCommand(value, C) { ReplyTimeout = TimeoutMs; }
};
using TCLXCommand46 = TCLXFloatWrite<46, 2000>; // current set-point, mA
using TCLXCommand47 = TCLXFloatWrite<47, 2000>; // voltage set-point, V
using TCLXCommand48 = TCLXFloatWrite<48, 2000>; // resistance set-point, kOhm
using TCLXCommand58 = TCLXFloatWrite<58, 0>;    // resistance-thermometer temperature, C
using TCLXCommand59 = TCLXFloatWrite<59, 6000>; // thermocouple temperature, C
using TCLXCommand62 = TCLXFloatWrite<62, 0>;    // adjust current, mA
using TCLXCommand63 = TCLXFloatWrite<63, 0>;    // adjust voltage, V
using TCLXCommand64 = TCLXFloatWrite<64, 2000>; // adjust resistance, kOhm
using TCLXCommand66 = TCLXFloatWrite<66, 0>;    // adjust thermocouple generation, the caller's value

// Float read-backs with the sum step.
template <uint8_t C, uint32_t TimeoutMs> class TCLXFloatRead : public TRSReadFloatCommand {
public:
    TCLXFloatRead() : TRSReadFloatCommand(C) { ReplyTimeout = TimeoutMs; }
};
using TCLXCommand49 = TCLXFloatRead<49, 3000>;         // generated current, mA
using TCLXCommand50 = TCLXFloatRead<50, 3000>;         // generated voltage, V
class TCLXCommand51 : public TCLXFloatRead<51, 3000> { // generated resistance, kOhm on the wire, Ohm here
public:
    float Value() const override { return KiloToUnit(TCLXFloatRead<51, 3000>::Value()); }
};
using TCLXCommand56 = TCLXFloatRead<56, 0>; // resistance-thermometer reading

// One-byte writes without the sum step (default time-out).
template <typename T, uint8_t C> class TCLXByteWrite : public TRSWriteValueCommand<T> {
public:
    explicit TCLXByteWrite(T value) : TRSWriteValueCommand<T>(value, C, false, 1) {}
};
using TCLXCommand52 = TCLXByteWrite<TCLX7ThermistorType, 52>;
using TCLXCommand53 = TCLXByteWrite<TCLX7ThermistorNominal, 53>;
using TCLXCommand54 = TCLXByteWrite<TCLX7ThermocoupleType, 54>;
using TCLXCommand67 = TCLXByteWrite<TCLX7CurrentSource, 67>;
using TCLXCommand68 = TCLXByteWrite<TCLX7ThermistorWireMode, 68>;

// The resistance-thermometer set-up, by what each command sets.
using TCLXSetThermistorType = TCLXCommand52;
using TCLXSetThermistorNominal = TCLXCommand53;
using TCLXSetThermistorWireMode = TCLXCommand68;
using TCLXSetThermistorTemperature = TCLXCommand58;

// Cold junction: automatic compensation sends 0.0 with mode byte 2, a fixed temperature mode byte 1.
class TCLXCommand55 : public TCLXSetFloatAndModeCommand {
public:
    TCLXCommand55(bool automatic, float coldJunctionC)
        : TCLXSetFloatAndModeCommand(automatic ? 0.0f : coldJunctionC, automatic ? 2 : 1, 55)
    {
    }
};

class TCLXCommand60 : public TCLXReadFloat2Command { // a: EMF, mV on the wire, V here; b as sent
public:
    TCLXCommand60() : TCLXReadFloat2Command(60) {}
    float Value() const override { return MilliToUnit(RawValue()); }
};

class TCLXCommand71 : public TRSSimpleCommand { // configure thermocouple measurement
public:
    TCLXCommand71() : TRSSimpleCommand(71) {}
};

class TCLXCommand77 : public TCLXSelfClockedFloat2Command { // a: temperature, C; b as sent
public:
    TCLXCommand77() : TCLXSelfClockedFloat2Command(77) {}
};
class TCLXCommand78 : public TCLXSelfClockedFloat2Command { // a: EMF, mV on the wire, V here; b as sent
public:
    TCLXCommand78() : TCLXSelfClockedFloat2Command(78) {}
    float Value() const override { return MilliToUnit(RawValue()); }
};

} // namespace largen7clx
