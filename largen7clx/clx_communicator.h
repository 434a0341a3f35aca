#pragma once
// The object behind one library handle: the instrument's port, what it is set up for, and the
// measuring and generating operations of current, voltage and resistance.

#include <cstdint>

#include "largen7clx/clx_commands.h"

namespace largen7clx {

// What the instrument was last set up for by the library.
enum TCLXConfigState : int {
    StCurrentMeasure = 0,
    StVoltageMeasure0 = 1,
    StVoltageMeasure1 = 2,
    StVoltageMeasure2 = 3,
    StResistanceMeasure0 = 4,
    StResistanceMeasure1 = 5,
    StCurrentGenLow = 6,     // |set-point| up to 5 mA
    StCurrentGenHigh = 7,    // above 5 mA
    StVoltageGenLow = 8,     // up to 0.1 V
    StVoltageGenMid = 9,     // above 0.1 V up to 1 V
    StVoltageGenHigh = 10,   // above 1 V
    StResistanceGenLow = 11, // up to 400 Ohm
    StResistanceGenHigh = 12,
    StThermocoupleMeasure = 13,
    StThermistorMeasure = 14,
    StThermocoupleGen = 15,
    StThermistorGen = 16,
    StUnconfigured = 17, // nothing set up, or an exchange failed
};

// Units: mA, V, Ohm. Rows 0..5 measurement subranges, rows 6..12 generation ranges; the row
// number of a range is also the ConfigState it sets up.
struct RangeRecord {
    double Minimum;
    double Maximum;
    int Decimals;
    double Tolerance; // generation rows only: |actual - set-point| that counts as reached
};
inline constexpr RangeRecord kRangeTable[13] = {
    {0, 22, 4, 0},       {-0.01, 0.1, 6, 0},  {0, 1, 5, 0},        {0, 11, 4, 0},         {0, 400, 3, 0},
    {0, 2000, 2, 0},     {0, 5, 5, 0.00001},  {0, 20, 4, 0.00005}, {-0.01, 0.1, 6, 4e-7}, {0, 1, 5, 0.000003},
    {0, 5, 5, 0.000005}, {0, 400, 3, 0.0005}, {0, 2000, 2, 0.005},
};
inline constexpr double kOverloadFactor = 1.1;

enum class TCLXQuantity { Current, Voltage, Resistance };

// The result codes the operations give (the C interface returns them unchanged).
enum TCLXResult : int { resOk = 0, resExchangeFailed = 3, resNotConfigured = 5, resInvalidArgument = 6 };

class TCLXCommunicator : public TRSCommunicator {
public:
    static constexpr uint32_t kHandleMarker = 0x58434C37u; // the same for every live handle

    TCLXCommunicator();
    ~TCLXCommunicator() override;

    int ConfigState = StUnconfigured;
    uint8_t ThermistorGenerationType = 0;    // as given to the last successful configure of
    uint8_t ThermistorGenerationNominal = 0; // resistance-thermometer generation
    int ExternalThermistorType = 1;          // a thermocouple type number for cold-junction checks
    uint32_t HandleMarker = kHandleMarker;

    // Runs one exchange; false on any exchange code but 0 and on a port or script failure.
    bool Exchange(TRSCommand& command);
    // One exchange of a read or adjust that keeps the set-up: ConfigState is 17 while it runs
    // and back to what it was once the instrument answered. 0 or 3.
    int ExchangeKeepingState(TRSCommand& command);

    // Purges both directions, waits 10 ms and reads back the generated current, which changes
    // nothing in the instrument's set-up: 0 when it answers (ConfigState kept), 3 (ConfigState 17).
    int CheckConnection();

    // Measurement: value in mA, V or Ohm.
    int Measure(TCLXQuantity q, bool setup, int subrange, double& value, bool& overload);
    // The measurement row of a subrange, -1 when the quantity has no such subrange.
    static int MeasureRow(TCLXQuantity q, int subrange);
    // NaN is never within range, so it counts as an overload.
    static bool IsOverloadRow(double value, int row);
    // Next subrange with hysteresis; a subrange the quantity does not have is returned unchanged.
    static int BestSubrange(TCLXQuantity q, double value, int subrange);

    // Generation.
    static int GenerationRow(TCLXQuantity q, double setPoint);
    static bool SetPointAccepted(TCLXQuantity q, double setPoint);
    static bool IsGenerationState(TCLXQuantity q, int state);
    static bool IsComplete(TCLXQuantity q, double setPoint, double actual);
    static double GenerationMinValue(TCLXQuantity q);
    static double GenerationMaxValue(TCLXQuantity q);
    // Out of range for resistance: a read-back below -0.2 Ohm or above 2200 Ohm (or NaN).
    static bool ResistanceImplausible(double ohms);
    // The float sent for a resistance in Ohm: converted to float first, then divided, rounded again.
    static float ResistanceToWire(double ohms);

    int ConfigureCurrent(uint8_t source, double mA);
    int ConfigureVoltage(double volts);
    int ConfigureResistance(double ohms);
    int Adjust(TCLXQuantity q, double setPoint);
    int Generate(TCLXQuantity q, double& value, bool& flag);

    // Temperature. Types, nominals and modes are checked by the pure functions of temperature.h;
    // a refused argument sends nothing. Temperatures in degC, EMF in V, resistance in Ohm. The
    // second value of the thermocouple reads is the instrument's second float, unscaled.
    int ConfigureThermistorMeasure(int type, int nominal, int wireMode);
    int MeasureThermistor(double& value);
    int ConfigureThermocoupleMeasure(int type, int coldJunctionMode, double coldJunctionCelsius);
    int MeasureThermocoupleT(double& celsius, double& second);
    int MeasureThermocoupleV(double& volts, double& second);
    int ConfigureThermistorGeneration(int type, int nominal, double celsius);
    // Sends the resistance of the remembered type and nominal at `celsius`, in kOhm.
    int AdjustThermistorGeneration(double celsius);
    int GenerateThermistor(double& ohms, bool& flag);
    int ConfigureThermocoupleGeneration(int type, double celsius, int coldJunctionMode, double coldJunctionCelsius);
    int AdjustThermocoupleGeneration(double value);
    int GenerateThermocouple(double& volts, double& second);
};

} // namespace largen7clx
