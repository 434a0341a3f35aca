/*
 * Runs current, voltage and resistance measurement and generation as command exchanges and tracks
 * in ConfigState what the instrument is set up for. Measuring, configuring, adjusting and
 * generating withdraw that state before anything is sent and store a valid one only after the last
 * exchange succeeded, so a failure in between leaves StUnconfigured. Adjust and Generate work only
 * in a state left by generation of the same quantity, so a configure call has to come first. The
 * static functions hold the thresholds that turn a quantity and a value into a row of kRangeTable,
 * whose number doubles as the state.
 */
#include "largen7clx/clx_communicator.h"

#include <cmath>

namespace largen7clx {

namespace {
bool Within(double x, double lo, double hi)
{
    return x >= lo && x <= hi;
} // false for NaN
} // namespace

TCLXCommunicator::TCLXCommunicator()
{
    // Commands whose ReplyTimeout is 0, such as 58 and 62, fall back to this value.
    SetDefaultReplyTimeout(6000);
}

TCLXCommunicator::~TCLXCommunicator()
{
    // Cleared before the port closes, so that the marker comparison in Live fails for an object
    // being torn down.
    HandleMarker = 0;
    Close();
}

bool TCLXCommunicator::Exchange(TRSCommand& command)
{
    // A vanished device or a script out of step ends the exchange like any other failure.
    try {
        // Every code but ecComplete becomes false. Exceptions of other types pass through to the
        // caller.
        return Execute(command) == ecComplete;
    } catch (const TSerialException&) {
        return false;
    } catch (const ERSCommandException&) {
        return false;
    }
}

int TCLXCommunicator::CheckConnection()
{
    try {
        // Bytes left over from an earlier exchange could otherwise be taken for the reply to the
        // probe.
        PurgeTx();
        PurgeRx();
    } catch (const TSerialException&) {
        ConfigState = StUnconfigured;
        return resExchangeFailed;
    }
    Pause(10);
    // Sent directly and not through Generate, which would refuse unless current generation were
    // configured. The value read is dropped; only the answer counts.
    TCLXCommand49 probe;
    if (!Exchange(probe)) {
        ConfigState = StUnconfigured;
        return resExchangeFailed;
    }
    return resOk;
}

int TCLXCommunicator::MeasureRow(TCLXQuantity q, int subrange)
{
    switch (q) {
    case TCLXQuantity::Current: return subrange == 0 ? 0 : -1;
    // Voltage subrange 2 gives row 3, for example, and resistance subrange 1 below gives row 5.
    case TCLXQuantity::Voltage: return (subrange >= 0 && subrange <= 2) ? 1 + subrange : -1;
    case TCLXQuantity::Resistance: return (subrange >= 0 && subrange <= 1) ? 4 + subrange : -1;
    }
    return -1;
}

bool TCLXCommunicator::IsOverloadRow(double value, int row)
{
    // The limit itself still passes: row 1 ends at 0.1 V, so a reading counts as overload above
    // about 0.11 V.
    return std::isnan(value) || value > kOverloadFactor * kRangeTable[row].Maximum;
}

int TCLXCommunicator::Measure(TCLXQuantity q, bool setup, int subrange, double& value, bool& overload)
{
    const int row = MeasureRow(q, subrange);
    if (row < 0)
        return resInvalidArgument;
    // The flag is forced when the state differs. After a 3 V generation (state 10), voltage
    // subrange 1 is row 2, so the set-up is sent even if the caller passed false; a repeat finds
    // state 2 and follows the caller.
    const bool setupByte = setup || ConfigState != row; // the row number is the state it sets up
    ConfigState = StUnconfigured;
    float reading = 0.0f;
    bool ok = false;
    switch (row) {
    case 0: {
        TCLXCommand40 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    case 1: {
        TCLXCommand41 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    case 2: {
        TCLXCommand42 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    case 3: {
        TCLXCommand43 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    case 4: {
        TCLXCommand44 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    // Only row 5 gets here, since MeasureRow yields 0 to 5 and negative rows have returned.
    default: {
        TCLXCommand45 c(setupByte);
        ok = Exchange(c);
        reading = c.Value();
        break;
    }
    }
    if (!ok)
        return resExchangeFailed;
    // The outputs are written only from here on, so a failed exchange leaves the caller's
    // variables as they were.
    value = reading;
    overload = IsOverloadRow(value, row);
    ConfigState = row;
    return resOk;
}

int TCLXCommunicator::BestSubrange(TCLXQuantity q, double value, int subrange)
{
    // The thresholds are written out, not computed: 1.05 * 0.1 is slightly above 0.105 in double.
    const double m = std::fabs(value);
    // Moves one step per call: 5 V in subrange 0 gives 1, and asking again with 1 gives 2. A
    // reading of 0.1 V lies between 0.095 and 0.105 and stays where it is. NaN fails each
    // comparison and keeps the subrange.
    if (q == TCLXQuantity::Voltage) {
        switch (subrange) {
        case 0: return m >= 0.105 ? 1 : 0;
        case 1: return m >= 1.05 ? 2 : (m <= 0.095 ? 0 : 1);
        case 2: return m <= 0.95 ? 1 : 2;
        default: return subrange;
        }
    }
    if (q == TCLXQuantity::Resistance) {
        switch (subrange) {
        case 0: return m >= 420 ? 1 : 0;
        case 1: return m <= 380 ? 0 : 1;
        default: return subrange;
        }
    }
    return subrange;
}

int TCLXCommunicator::GenerationRow(TCLXQuantity q, double setPoint)
{
    // Upper limits belong to the lower range: 5 mA is row 6, 5.1 mA row 7. NaN would end in the
    // last row of its quantity, so callers that index by it reject NaN first or compare
    // afterwards.
    const double m = std::fabs(setPoint);
    switch (q) {
    case TCLXQuantity::Current: return m <= 5 ? 6 : 7;
    case TCLXQuantity::Voltage: return m <= 0.1 ? 8 : (m <= 1 ? 9 : 10);
    case TCLXQuantity::Resistance: return m <= 400 ? 11 : 12;
    }
    return 7;
}

bool TCLXCommunicator::SetPointAccepted(TCLXQuantity q, double setPoint)
{
    // The limits lie 10 % beyond the nominal generation range: 22 for 20 mA, 5.5 for 5 V, 2200 for
    // 2000 Ohm.
    switch (q) {
    case TCLXQuantity::Current: return Within(setPoint, 0, 22);
    case TCLXQuantity::Voltage: return Within(setPoint, -0.011, 5.5);
    case TCLXQuantity::Resistance: return Within(setPoint, 0, 2200);
    }
    return false;
}

bool TCLXCommunicator::IsGenerationState(TCLXQuantity q, int state)
{
    switch (q) {
    case TCLXQuantity::Current: return state == 6 || state == 7;
    case TCLXQuantity::Voltage: return state >= 8 && state <= 10;
    case TCLXQuantity::Resistance: return state == 11 || state == 12;
    }
    return false;
}

bool TCLXCommunicator::IsComplete(TCLXQuantity q, double setPoint, double actual)
{
    if (q == TCLXQuantity::Resistance && !Within(setPoint, 0, 2200))
        return false;
    // The tolerance follows the set-point, not the read-back: 3 mA allows 0.00001, 10 mA allows
    // 0.00005. NaN on either side compares false and is not complete.
    return std::fabs(actual - setPoint) <= kRangeTable[GenerationRow(q, setPoint)].Tolerance;
}

double TCLXCommunicator::GenerationMinValue(TCLXQuantity q)
{
    return q == TCLXQuantity::Voltage ? -0.01 : 0.0;
}

double TCLXCommunicator::GenerationMaxValue(TCLXQuantity q)
{
    switch (q) {
    case TCLXQuantity::Current: return 20;
    case TCLXQuantity::Voltage: return 5;
    case TCLXQuantity::Resistance: return 2000;
    }
    return 0;
}

bool TCLXCommunicator::ResistanceImplausible(double ohms)
{
    return !Within(ohms, -0.2, 2200);
}

float TCLXCommunicator::ResistanceToWire(double ohms)
{
    const float asFloat = static_cast<float>(ohms);
    return static_cast<float>(static_cast<double>(asFloat) / 1000.0);
}

int TCLXCommunicator::ConfigureCurrent(uint8_t source, double mA)
{
    if (!SetPointAccepted(TCLXQuantity::Current, mA))
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    // The source goes out before the set-point; if the second exchange fails, the state stays
    // unconfigured although the source was accepted.
    TCLXCommand67 selectSource(static_cast<TCLX7CurrentSource>(source));
    if (!Exchange(selectSource))
        return resExchangeFailed;
    TCLXCommand46 setPoint(static_cast<float>(mA));
    if (!Exchange(setPoint))
        return resExchangeFailed;
    ConfigState = GenerationRow(TCLXQuantity::Current, mA);
    return resOk;
}

int TCLXCommunicator::ConfigureVoltage(double volts)
{
    if (!SetPointAccepted(TCLXQuantity::Voltage, volts))
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    TCLXCommand47 setPoint(static_cast<float>(volts));
    if (!Exchange(setPoint))
        return resExchangeFailed;
    ConfigState = GenerationRow(TCLXQuantity::Voltage, volts);
    return resOk;
}

int TCLXCommunicator::ConfigureResistance(double ohms)
{
    if (!SetPointAccepted(TCLXQuantity::Resistance, ohms))
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    TCLXCommand48 setPoint(ResistanceToWire(ohms));
    if (!Exchange(setPoint))
        return resExchangeFailed;
    ConfigState = GenerationRow(TCLXQuantity::Resistance, ohms);
    return resOk;
}

int TCLXCommunicator::Adjust(TCLXQuantity q, double setPoint)
{
    // Checked before the set-point, so an unconfigured instrument answers 5 even for an
    // unacceptable value.
    if (!IsGenerationState(q, ConfigState))
        return resNotConfigured;
    if (!SetPointAccepted(q, setPoint))
        return resInvalidArgument;
    ConfigState = StUnconfigured;
    bool ok = false;
    if (q == TCLXQuantity::Current) {
        TCLXCommand62 c(static_cast<float>(setPoint));
        ok = Exchange(c);
    } else if (q == TCLXQuantity::Voltage) {
        TCLXCommand63 c(static_cast<float>(setPoint));
        ok = Exchange(c);
    } else {
        TCLXCommand64 c(ResistanceToWire(setPoint));
        ok = Exchange(c);
    }
    if (!ok)
        return resExchangeFailed;
    // An adjust may cross into another range: from 3 mA (state 6) to 10 mA gives state 7.
    ConfigState = GenerationRow(q, setPoint);
    return resOk;
}

int TCLXCommunicator::Generate(TCLXQuantity q, double& value, bool& flag)
{
    if (!IsGenerationState(q, ConfigState))
        return resNotConfigured;
    // Reading back does not change the range, so the same state returns after success.
    const int remembered = ConfigState;
    ConfigState = StUnconfigured;
    float readBack = 0.0f;
    bool ok = false;
    if (q == TCLXQuantity::Current) {
        TCLXCommand49 c;
        ok = Exchange(c);
        readBack = c.Value();
    } else if (q == TCLXQuantity::Voltage) {
        TCLXCommand50 c;
        ok = Exchange(c);
        readBack = c.Value();
    } else {
        TCLXCommand51 c;
        ok = Exchange(c);
        readBack = c.Value();
    }
    if (!ok)
        return resExchangeFailed;
    value = readBack;
    flag = q == TCLXQuantity::Resistance && ResistanceImplausible(value);
    ConfigState = remembered;
    return resOk;
}

} // namespace largen7clx
