/*
 * Converts the calibration table and the ReadIo reply between wire bytes and fields, and decides
 * when a reply may move a sequence on. AdvanceSequences relies on the TakesReplies checks, which
 * in turn need the sequence to be running.
 */
#include "plclink/session_state.h"

#include "plclink/packet.h"

#include <QTimer>

// Fills kWireSize bytes of out; VoltageCoef[2] lands at 32 + 8 = 40. FromWire must keep the same
// offsets.
void CalibrationTable::ToWire(uint8_t* out) const
{
    for (int i = 0; i < 8; ++i)
        PutF32(out + 4 * i, CurrentCoef[i]);
    for (int i = 0; i < 8; ++i)
        PutF32(out + 32 + 4 * i, VoltageCoef[i]);
    PutF32(out + 64, Ao1Shift);
    PutF32(out + 68, Ao2Shift);
}

void CalibrationTable::FromWire(const uint8_t* in)
{
    for (int i = 0; i < 8; ++i)
        CurrentCoef[i] = GetF32(in + 4 * i);
    for (int i = 0; i < 8; ++i)
        VoltageCoef[i] = GetF32(in + 32 + 4 * i);
    Ao1Shift = GetF32(in + 64);
    Ao2Shift = GetF32(in + 68);
}

IoStatus IoStatus::FromReply(const uint8_t* body)
{
    IoStatus s;
    // Low byte first: 0x34 then 0x12 gives 0x1234.
    s.DiBits = static_cast<uint16_t>(body[4] | body[5] << 8);
    s.DoBits = body[6];
    // Six bytes per channel: k = 7 starts at 49 and ends at 54, just before Ao1.
    for (int k = 0; k < 8; ++k) {
        const uint8_t* p = body + 7 + 6 * k;
        s.Ai[k].Value = GetF32(p);
        s.Ai[k].Diagnostic = p[4];
        s.Ai[k].Mode = p[5];
    }
    s.Ao1 = GetF32(body + 55);
    s.Ao2 = GetF32(body + 59);
    return s;
}

bool SessionState::TesterRunning() const
{
    return tmTester && (tmTester->isActive() || TesterHeld);
}

bool SessionState::VerifierRunning() const
{
    return tmPoveritel && (tmPoveritel->isActive() || VerifierHeld);
}

bool SessionState::TesterTakesReplies() const
{
    // Step 39 ends the run; 40 and on are past it.
    return TesterRunning() && TestStep != 0 && TestStep < 39 && StopRequest == 0;
}

bool SessionState::VerifierTakesReplies() const
{
    return VerifierRunning() && VerificationStep != 0 && VerificationStep < 999;
}

void SessionState::AdvanceSequences()
{
    // Step 38 becomes 39 here, after which further replies no longer count.
    if (TesterTakesReplies())
        ++TestStep;
    if (VerifierTakesReplies())
        ++VerificationStep;
}
