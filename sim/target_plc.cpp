/*
 * Answers the service requests sent to the target PLC, using the rig for I/O and keeping the
 * identity and a clock offset itself. RequestLength gives the full length expected for a command
 * code, and Handle then reads fixed payload offsets, so the two switches must agree. Handle turns
 * one request into one reply under the same code, or NotRecognised for a code it does not know.
 * SetDo, SetAo and SetAiMode answer with state read back from the rig rather than an echo.
 */
#include "target_plc.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace sim {

// The rig is held by reference and must outlive this object; the identity is a copy, which
// WriteIdentity changes.
TargetPlc::TargetPlc(RigModel& rig, TargetIdentityConfig identity) : rig_(rig), identity_(identity)
{
}

std::optional<Reply> TargetPlc::Greeting()
{
    Reply r{code::Greeting, {}};
    r.payload.assign(identity_.firmware.begin(), identity_.firmware.end());
    PutU32(r.payload, identity_.factoryNumber);
    r.payload.push_back(identity_.codesysRunning ? 1 : 0);
    if (identity_.cpu2)
        r.payload.push_back(0); // the CPU model's extra byte, reserved
    return r;
}

// Lengths count 4 bytes besides the payload: SetClock carries 6, so 10; WriteCalibration carries a
// flag byte and 18 floats, 1 + 72, so 77. Reading further into the payload in Handle needs a
// larger number here.
int TargetPlc::RequestLength(std::uint8_t c) const
{
    switch (c) {
    case code::CheckLink: return 6;
    case code::ReadClock:
    case code::ReadIdentity:
    case code::TestDoDi:
    case code::TestComPorts:
    case code::TestSdCard:
    case code::ReadIo:
    case code::ReadCalibration: return 4;
    case code::SetClock: return 10;
    case code::WriteIdentity: return 15;
    case code::SetDo:
    case code::SetAiMode: return 6;
    case code::SetAllDo:
    case code::SetTestMask: return 5;
    case code::SetAo: return 9;
    case code::WriteCalibration: return 77;
    default: return -1;
    }
}

Reply TargetPlc::Handle(std::uint8_t c, const Bytes& p)
{
    Reply r{c, {}};
    switch (c) {
    // The sum keeps its low byte: 200 + 100 = 300 is answered as 44.
    case code::CheckLink: r.payload = {std::uint8_t(p[0] + p[1])}; break;
    case code::ReadClock: {
        const QDateTime now = QDateTime::currentDateTime().addMSecs(clockOffsetMs_);
        const QDate d = now.date();
        const QTime t = now.time();
        r.payload = {std::uint8_t(d.day()),  std::uint8_t(d.month()),  std::uint8_t(d.year() - 2000),
                     std::uint8_t(t.hour()), std::uint8_t(t.minute()), std::uint8_t(t.second())};
        break;
    }
    case code::SetClock: {
        // An impossible date leaves the clock as it was; the PLC acknowledges all the same.
        const QDate d(2000 + p[2], p[1], p[0]);
        const QTime t(p[3], p[4], p[5]);
        // Storing the difference from the PC's clock lets the set time run on: one hour ahead is
        // kept as 3600000 ms and added again by ReadClock.
        if (d.isValid() && t.isValid())
            clockOffsetMs_ = QDateTime::currentDateTime().msecsTo(QDateTime(d, t));
        r.payload.assign(p.begin(), p.begin() + 6);
        break;
    }
    case code::ReadIdentity:
        PutU32(r.payload, identity_.factoryNumber);
        r.payload.insert(r.payload.end(), identity_.mac.begin(), identity_.mac.end());
        break;
    case code::WriteIdentity:
        identity_.factoryNumber = GetU32(p.data());
        std::copy(p.begin() + 4, p.begin() + 10, identity_.mac.begin());
        // The new number and MAC are kept whether or not this byte matches; it decides the table
        // reset alone.
        if (p[10] == kResetConfirmByte)
            rig_.ResetTables();
        r.payload = {p[10]};
        break;
    case code::TestDoDi: {
        const auto res = rig_.TestDoDi();
        r.payload.assign(res.begin(), res.end());
        break;
    }
    case code::TestComPorts: {
        const auto res = rig_.ComResults();
        const auto kinds = rig_.ComKinds();
        r.payload.assign(res.begin(), res.end());
        r.payload.insert(r.payload.end(), kinds.begin(), kinds.end());
        break;
    }
    case code::TestSdCard: r.payload = {std::uint8_t(rig_.SdCardOk() ? 1 : 0)}; break;
    case code::ReadIo: {
        const std::uint16_t di = rig_.DiBits();
        // Low byte first: 0x0102 goes out as 02, 01.
        r.payload = {std::uint8_t(di), std::uint8_t(di >> 8), rig_.DoBits()};
        for (const AiSample& a : rig_.ReadAi()) {
            PutF32(r.payload, a.value);
            r.payload.push_back(a.diagnostic);
            r.payload.push_back(a.mode);
        }
        PutF32(r.payload, rig_.AoSetpoint(0));
        PutF32(r.payload, rig_.AoSetpoint(1));
        break;
    }
    case code::SetDo: {
        // The reply carries the state the PLC now has, so a bad index reads back as 0.
        const int index = p[0];
        rig_.SetDo(index, p[1] != 0);
        // The range test stands before the shift, so an index of kDoCount or more gives off
        // without being shifted by.
        const bool on = index < kDoCount && (rig_.DoBits() >> index) & 1;
        r.payload = {p[0], std::uint8_t(on ? 1 : 0)};
        break;
    }
    case code::SetAllDo:
        rig_.SetAllDo(p[0] != 0);
        r.payload = {std::uint8_t(p[0] != 0 ? 1 : 0)};
        break;
    case code::SetAo: {
        const float v = GetF32(p.data() + 1);
        rig_.SetAo(p[0], v);
        r.payload = {p[0]};
        PutF32(r.payload, rig_.AoSetpoint(p[0]));
        break;
    }
    case code::SetAiMode: {
        rig_.SetAiMode(p[0], p[1]);
        r.payload = {p[0], rig_.AiMode(p[0])};
        break;
    }
    case code::ReadCalibration: {
        const CalibrationTable t = rig_.WorkingTable();
        for (float v : t.v)
            PutF32(r.payload, v);
        break;
    }
    case code::WriteCalibration: {
        CalibrationTable t;
        // Byte 0 is the flag, so entry 17 fills payload bytes 69 to 72, the last ones.
        for (int i = 0; i < 18; ++i)
            t.v[i] = GetF32(p.data() + 1 + 4 * i);
        rig_.WriteTable(t, p[0] == 1);
        r.payload = {p[0]};
        break;
    }
    case code::SetTestMask:
        rig_.SetAiMask(p[0]);
        r.payload = {p[0]};
        break;
    default: r = Reply{code::NotRecognised, {c}}; break;
    }
    return r;
}

} // namespace sim
