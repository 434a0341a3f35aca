#pragma once
// The requests the control panel puts on the target's send queue, built in one
// place so that every caller gets the same layout.

#include "plclink/packet.h"
#include "plclink/session_state.h"

namespace panel_requests {

PlcPacket ReadIo();
PlcPacket ReadClock();
PlcPacket ReadCalibration();
// index = DO number - 1, state 0 or 1.
PlcPacket SetDo(int index, int state);
PlcPacket SetAllDo(int state);
// index 0 = AO1, 1 = AO2; current in mA.
PlcPacket SetAo(int index, float milliamps);
// index = AI number - 1, mode = item of the range list.
PlcPacket SetAiMode(int index, int mode);
// store: also write the table into the PLC's ROM.
PlcPacket WriteCalibration(bool store, const CalibrationTable& table);

} // namespace panel_requests
