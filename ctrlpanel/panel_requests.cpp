/*
 * Builds each request from the bare command that BuildCommand prepares. Arguments go into the body
 * from byte 4 on, and the length is then set by hand to count the body from byte 0 through the
 * last argument.
 */
#include "ctrlpanel/panel_requests.h"

namespace panel_requests {

namespace {
PlcPacket Command(uint8_t code)
{
    PlcPacket p;
    BuildCommand(p, code);
    return p;
}

PlcPacket TwoBytes(uint8_t code, int a, int b)
{
    PlcPacket p = Command(code);
    // The casts keep the low eight bits; the range is not checked here.
    p.body[4] = static_cast<uint8_t>(a);
    p.body[5] = static_cast<uint8_t>(b);
    p.length = 6;
    return p;
}
} // namespace

PlcPacket ReadIo()
{
    return Command(PlcCode::ReadIo);
}

PlcPacket ReadClock()
{
    return Command(PlcCode::ReadClock);
}

PlcPacket ReadCalibration()
{
    return Command(PlcCode::ReadCalibration);
}

PlcPacket SetDo(int index, int state)
{
    return TwoBytes(PlcCode::SetDo, index, state);
}

PlcPacket SetAllDo(int state)
{
    PlcPacket p = Command(PlcCode::SetAllDo);
    p.body[4] = static_cast<uint8_t>(state);
    p.length = 5;
    return p;
}

PlcPacket SetAo(int index, float milliamps)
{
    PlcPacket p = Command(PlcCode::SetAo);
    p.body[4] = static_cast<uint8_t>(index);
    PutF32(&p.body[5], milliamps);
    // Index at byte 4 and the four float bytes at 5 to 8 make nine.
    p.length = 9;
    return p;
}

PlcPacket SetAiMode(int index, int mode)
{
    return TwoBytes(PlcCode::SetAiMode, index, mode);
}

PlcPacket WriteCalibration(bool store, const CalibrationTable& table)
{
    PlcPacket p = Command(PlcCode::WriteCalibration);
    p.body[4] = store ? 1 : 0;
    table.ToWire(&p.body[5]);
    // The store flag occupies byte 4, so the table starts at 5.
    p.length = 5 + CalibrationTable::kWireSize;
    return p;
}

} // namespace panel_requests
