// The thermocouple and resistance-thermometer operations: the pure checks
// decide what to send, this file sends it and moves the configuration state.
#include "largen7clx/clx_communicator.h"
#include "largen7clx/temperature.h"

namespace largen7clx {

// The state is dropped before the exchange and put back only on success, so a failed or throwing
// exchange leaves StUnconfigured behind. A time-out in state 14, for example, returns 3 and leaves
// 17, after which MeasureThermistor answers resNotConfigured until a configure succeeds.
int TCLXCommunicator::ExchangeKeepingState(TRSCommand& command)
{
    const int state = ConfigState;
    ConfigState = StUnconfigured;
    if (!Exchange(command))
        return resExchangeFailed;
    ConfigState = state;
    return resOk;
}

int TCLXCommunicator::ConfigureThermistorMeasure(int type, int nominal, int wireMode)
{
    const std::optional<ThermistorMeasureSetup> setup = PrepareThermistorMeasure(type, nominal, wireMode);
    if (!setup)
        return resInvalidArgument;
    // From here the commands change the instrument step by step, so the former state no longer
    // describes it, and a failure at any step leaves StUnconfigured. The argument check stands
    // before this line so that a refused call keeps the existing set-up usable.
    ConfigState = StUnconfigured;
    TCLXSetThermistorType typeCommand(static_cast<TCLX7ThermistorType>(setup->typeByte));
    if (!Exchange(typeCommand))
        return resExchangeFailed;
    TCLXSetThermistorNominal nominalCommand(static_cast<TCLX7ThermistorNominal>(setup->nominalByte));
    if (!Exchange(nominalCommand))
        return resExchangeFailed;
    TCLXSetThermistorWireMode wireCommand(static_cast<TCLX7ThermistorWireMode>(setup->wireModeByte));
    if (!Exchange(wireCommand))
        return resExchangeFailed;
    ConfigState = StThermistorMeasure;
    return resOk;
}

int TCLXCommunicator::MeasureThermistor(double& value)
{
    if (ConfigState != StThermistorMeasure)
        return resNotConfigured;
    TCLXCommand56 read;
    // A non-zero r is the failure code itself; returning here leaves the caller's value untouched.
    if (const int r = ExchangeKeepingState(read))
        return r;
    value = read.Value();
    return resOk;
}

namespace {
// Commands 54 and 55, shared by thermocouple measurement and simulation.
bool SendThermocoupleSetup(TCLXCommunicator& com, uint8_t typeByte, const ColdJunctionSetting& coldJunction)
{
    TCLXCommand54 typeCommand(static_cast<TCLX7ThermocoupleType>(typeByte));
    if (!com.Exchange(typeCommand))
        return false;
    // Mode byte 2 becomes the automatic flag, for which the command sends 0.0 in place of celsius.
    // Any other mode byte goes out as 1 together with celsius.
    TCLXCommand55 coldJunctionCommand(coldJunction.modeByte == 2, coldJunction.celsius);
    return com.Exchange(coldJunctionCommand);
}
} // namespace

int TCLXCommunicator::ConfigureThermocoupleMeasure(int type, int coldJunctionMode, double coldJunctionCelsius)
{
    // ExternalThermistorType is read at each call, so changing it affects the next configure, not
    // a set-up the instrument already has.
    const std::optional<ThermocoupleMeasureSetup> setup =
        PrepareThermocoupleMeasure(type, coldJunctionMode, coldJunctionCelsius, ExternalThermistorType);
    if (!setup)
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    if (!SendThermocoupleSetup(*this, setup->typeByte, setup->coldJunction))
        return resExchangeFailed;
    // Command 71 follows the type and the cold junction, which the generation path sends as well;
    // that path ends with a temperature instead.
    TCLXCommand71 start;
    if (!Exchange(start))
        return resExchangeFailed;
    ConfigState = StThermocoupleMeasure;
    return resOk;
}

int TCLXCommunicator::MeasureThermocoupleT(double& celsius, double& second)
{
    if (ConfigState != StThermocoupleMeasure)
        return resNotConfigured;
    TCLXCommand77 read;
    if (const int r = ExchangeKeepingState(read))
        return r;
    celsius = read.Value();
    second = read.SecondValue();
    return resOk;
}

// Works from the same set-up as MeasureThermocoupleT, so the two can alternate without a new
// configure. Only the first float is scaled: 41.5 mV on the wire becomes about 0.0415 V.
int TCLXCommunicator::MeasureThermocoupleV(double& volts, double& second)
{
    if (ConfigState != StThermocoupleMeasure)
        return resNotConfigured;
    TCLXCommand78 read;
    if (const int r = ExchangeKeepingState(read))
        return r;
    volts = read.Value();
    second = read.SecondValue();
    return resOk;
}

int TCLXCommunicator::ConfigureThermistorGeneration(int type, int nominal, double celsius)
{
    const std::optional<ThermistorGenerationSetup> setup = PrepareThermistorGeneration(type, nominal, celsius);
    if (!setup)
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    TCLXSetThermistorType typeCommand(static_cast<TCLX7ThermistorType>(setup->typeByte));
    if (!Exchange(typeCommand))
        return resExchangeFailed;
    TCLXSetThermistorNominal nominalCommand(static_cast<TCLX7ThermistorNominal>(setup->nominalByte));
    if (!Exchange(nominalCommand))
        return resExchangeFailed;
    TCLXSetThermistorTemperature temperature(setup->celsius);
    if (!Exchange(temperature))
        return resExchangeFailed;
    // Stored only after all three commands were answered, because AdjustThermistorGeneration
    // computes from this pair. After an earlier failure the old pair remains, but StUnconfigured
    // keeps it from being used.
    ThermistorGenerationType = setup->typeByte;
    ThermistorGenerationNominal = setup->nominalByte;
    ConfigState = StThermistorGen;
    return resOk;
}

int TCLXCommunicator::AdjustThermistorGeneration(double celsius)
{
    if (ConfigState != StThermistorGen)
        return resNotConfigured;
    // The output is moved by sending a resistance, not a temperature. An empty result returns
    // before anything is sent, so the generation set-up stays in force and another celsius can be
    // tried.
    const std::optional<float> kiloohms =
        ThermistorAdjustKiloohms(ThermistorGenerationType, ThermistorGenerationNominal, celsius);
    if (!kiloohms)
        return resInvalidArgument;
    TCLXCommand64 resistance(*kiloohms);
    if (const int r = ExchangeKeepingState(resistance))
        return r;
    return resOk;
}

int TCLXCommunicator::GenerateThermistor(double& ohms, bool& flag)
{
    if (ConfigState != StThermistorGen)
        return resNotConfigured;
    TCLXCommand51 read;
    if (const int r = ExchangeKeepingState(read))
        return r;
    ohms = read.Value();
    // Judged on Ohm, after command 51 has turned kOhm into Ohm (0.1 on the wire is 100). The flag
    // does not change the result code, which stays resOk.
    flag = ThermistorReadbackImplausible(ohms);
    return resOk;
}

int TCLXCommunicator::ConfigureThermocoupleGeneration(int type, double celsius, int coldJunctionMode,
                                                      double coldJunctionCelsius)
{
    const std::optional<ThermocoupleGenerationSetup> setup =
        PrepareThermocoupleGeneration(type, celsius, coldJunctionMode, coldJunctionCelsius, ExternalThermistorType);
    if (!setup)
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    if (!SendThermocoupleSetup(*this, setup->typeByte, setup->coldJunction))
        return resExchangeFailed;
    TCLXCommand59 temperature(setup->celsius);
    if (!Exchange(temperature))
        return resExchangeFailed;
    ConfigState = StThermocoupleGen;
    return resOk;
}

int TCLXCommunicator::AdjustThermocoupleGeneration(double value)
{
    // The state is tested before the value, so a bad value without a generation set-up answers
    // resNotConfigured, not resInvalidArgument.
    if (ConfigState != StThermocoupleGen)
        return resNotConfigured;
    const std::optional<float> wire = ThermocoupleAdjustValue(value);
    if (!wire)
        return resInvalidArgument;
    TCLXCommand66 adjust(*wire);
    if (const int r = ExchangeKeepingState(adjust))
        return r;
    return resOk;
}

int TCLXCommunicator::GenerateThermocouple(double& volts, double& second)
{
    if (ConfigState != StThermocoupleGen)
        return resNotConfigured;
    TCLXCommand60 read;
    if (const int r = ExchangeKeepingState(read))
        return r;
    volts = read.Value();
    second = read.SecondValue();
    return resOk;
}

} // namespace largen7clx
