/*
 * Stands in for the devices and the window around a run sequence. A tick queues packets in
 * SendQueues; Responder::Pump then has the queues send them into two FakeSockets, reads the bytes
 * and writes their effect straight into SessionState, which the following tick reads. Host,
 * responder and sequence work on that same SessionState by reference, so it must outlive them.
 * FakeCalibrator closes the analogue loop: what the sequence generates comes back as AI readings,
 * and what it sets on an AO comes back as the measured current.
 */
#pragma once
// A bench for driving the run sequences tick by tick: recording log, host and
// calibrator fakes, and a responder that plays both PLCs' replies the way the
// reply dispatchers apply them to the session state.

#include "calibrator/run_calibrator.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "plclink/packet.h"
#include "plclink/send_queues.h"
#include "plclink/session_state.h"
#include "run/run_host.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// One tick of a sequence as its timer gives it: a step that waits (a pause,
// a worker's call) goes on while events run, as in the window, and the tick
// is over once the rest of the step has run.
template <class Sequence> void TickThrough(Sequence& sequence)
{
    // Tick() may return with its step only partly done, and Waiting() then holds until the rest
    // has run. Without the loop the caller would play replies into a half-finished step.
    sequence.Tick();
    const QDeadlineTimer guard(60000); // only against a hang
    while (sequence.Waiting() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Plain lines carry a default QColor and no time; the plain flag tells which of the two append
// calls made the entry.
struct LogLine {
    QString text;
    QColor colour;
    bool withTime;
    bool plain;
};

class RecordingLog : public EventLog {
public:
    // Kept in the order of arrival, so indexes from Find() can be compared to prove that one line
    // came before another.
    std::vector<LogLine> lines;
    void AppendLogLine(const QString& text, const QColor& colour, bool withTime) override
    {
        lines.push_back({text, colour, withTime, false});
    }
    void AppendPlainLine(const QString& text) override { lines.push_back({text, QColor(), false, true}); }
    bool Has(const QString& text) const { return Find(text) >= 0; }
    // Matches the whole text, not a part of it, and gives the first hit at or after from, or -1.
    // Check for -1 before using the result as an index.
    int Find(const QString& text, int from = 0) const
    {
        for (int i = from; i < int(lines.size()); ++i)
            if (lines[i].text == text)
                return i;
        return -1;
    }
    int Count(const QString& text) const
    {
        int n = 0;
        for (const auto& l : lines)
            n += l.text == text;
        return n;
    }
};

// Takes any packet whole and reports its full size as sent. There is nothing to read back, because
// replies reach the session state through Responder and not through the socket.
class FakeSocket : public platform::SocketPort {
public:
    std::vector<std::vector<uint8_t>> sent;
    bool active = true;
    bool Active() const override { return active; }
    void Close() override { active = false; }
    qint64 BytesPending() const override { return 0; }
    qint64 Read(void*, qint64) override { return 0; }
    qint64 Send(const void* data, qint64 size) override
    {
        auto p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + size);
        return size;
    }
};

class FakeHost : public RunHost {
public:
    SessionState& state;
    bool autoAdjust = false;
    bool interactive = false;
    bool controlsEnabled = true;
    bool stopCaption = false;
    int endSessions = 0;
    // Stays -1 until ShowProgress is called.
    int progressMaximum = -1;
    bool progressShown = false;
    QColor indicator;
    explicit FakeHost(SessionState& s) : state(s) {}
    void SetControlsEnabled(bool e) override
    {
        controlsEnabled = e;
        if (e)
            stopCaption = false;
    }
    void SetStopCaption() override { stopCaption = true; }
    void EndSession() override
    {
        // The run loops of the tests end on this counter, so it has to rise once for each end of a
        // session.
        ++endSessions;
        ++state.SessionEnds;
        // The timers are checked for null because a bench may set up only the one its sequence
        // uses.
        if (state.tmTester)
            state.tmTester->stop();
        if (state.tmPoveritel)
            state.tmPoveritel->stop();
        state.TesterHeld = state.VerifierHeld = false;
        SetControlsEnabled(true);
        // The step is 0 again after a run, so a finished run is judged by its outcome and its log,
        // not by TestStep.
        state.StepElapsed = 0;
        state.TestStep = 0;
    }
    void ShowProgress(int maximum) override
    {
        progressMaximum = maximum;
        progressShown = true;
    }
    void HideProgress() override { progressShown = false; }
    void SetConnIndicator(const QColor& c) override { indicator = c; }
    bool AutoAdjust() const override { return autoAdjust; }
    bool Interactive() const override { return interactive; }
};

// A calibrator whose output the responder's AI model reads.
class FakeCalibrator : public RunCalibrator {
public:
    bool connected = true;
    double voltage = 0;
    double current = 0;
    // Called anew for each measurement, so the value may change during a run. Responder's
    // constructor replaces this default with the simulated AO current.
    std::function<double()> measured = [] { return 0.0; };
    int generateCalls = 0;
    // Runs inside a generate call, as an event coming in during it would.
    std::function<void()> duringGenerate;
    bool IsConnected() const override { return connected; }
    bool GenerateVoltage(double v) override
    {
        // The hook runs before the new value is stored, so whatever it does happens while the old
        // output still stands.
        if (duringGenerate)
            duringGenerate();
        ++generateCalls;
        voltage = v;
        return true;
    }
    bool GenerateCurrent(double mA) override
    {
        if (duringGenerate)
            duringGenerate();
        ++generateCalls;
        current = mA;
        return true;
    }
    bool MeasureCurrent(double& value) override
    {
        value = measured();
        return false;
    }
};

// Plays the PLCs: takes what the queues send and applies each reply's effect.
class Responder {
public:
    SessionState& state;
    SendQueues& queues;
    FakeSocket target, service;
    FakeCalibrator& calibrator;
    // Per-channel readings the simulated PLC reports: gain x true value.
    std::array<double, 8> voltageGain{1, 1, 1, 1, 1, 1, 1, 1};
    // Index 0 is channel 1: a gain of 1.2 at index 2 makes AI3 report 14.4 for a true 12 mA.
    std::array<double, 8> currentGain{1, 1, 1, 1, 1, 1, 1, 1};
    std::array<double, 2> aoError{0, 0};
    // Such a packet is still recorded in targetPackets; just its effect on the state is left out.
    std::set<int> silentTargetCodes; // never answered
    // The wiring still switches and the code is still recorded; only the step advance is withheld.
    std::set<int> silentRigCodes;    // service SetTestMask with this code never answered
    std::vector<uint8_t> rigCodes;
    std::vector<std::vector<uint8_t>> targetPackets;
    int progress = 0;
    uint32_t factoryNumber = 1234;
    // Override of the AI reading: (channel 1..8, rig code, mode) -> value.
    std::function<std::optional<double>(int, uint8_t, uint8_t)> reading;

    Responder(SessionState& s, SendQueues& q, FakeCalibrator& c) : state(s), queues(q), calibrator(c)
    {
        // The queues get pointers to members, and the lambda below captures this, so a Responder
        // must stay where it was built.
        queues.Attach(LinkId::Target, &target);
        queues.Attach(LinkId::Service, &service);
        calibrator.measured = [this] { return aoSetPoint[wiredAo] + aoError[wiredAo]; };
    }

    // Sends everything queued and answers it.
    void Pump()
    {
        // Both links are marked ready in every round, since no reply arrives through the sockets.
        // The limit of 64 rounds keeps a queue that never empties from hanging the test.
        for (int guard = 0; guard < 64 && (queues.QueueSize(LinkId::Target) || queues.QueueSize(LinkId::Service));
             ++guard) {
            queues.SetReady(LinkId::Target);
            queues.SetReady(LinkId::Service);
            queues.Tick();
            Answer();
        }
    }

    std::vector<std::vector<uint8_t>> SentCodes(uint8_t code) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& p : targetPackets)
            if (p[0] == code)
                out.push_back(p);
        return out;
    }

private:
    int mask = 0;
    uint8_t rig = 0;
    std::array<uint8_t, 8> mode{};
    std::array<double, 2> aoSetPoint{0, 0};
    int wiredAo = 0;

    void Answer()
    {
        // Service packets go first, so a wiring change sent in the same round already holds when a
        // ReadIo below takes its readings.
        for (auto& p : service.sent) {
            rig = p[4];
            rigCodes.push_back(rig);
            if (rig == 28)
                wiredAo = 0;
            if (rig == 12)
                wiredAo = 1;
            if (!silentRigCodes.count(rig))
                state.AdvanceSequences();
        }
        service.sent.clear();
        for (auto& p : target.sent) {
            targetPackets.push_back(p);
            const uint8_t code = p[0];
            if (silentTargetCodes.count(code))
                continue;
            switch (code) {
            case PlcCode::ReadIdentity:
                if (state.TesterTakesReplies() || state.VerifierTakesReplies()) {
                    state.AdvanceSequences();
                    state.TestedFactoryNumber = factoryNumber;
                    ++progress;
                }
                break;
            case PlcCode::TestDoDi:
            case PlcCode::TestComPorts:
            case PlcCode::TestSdCard:
                // Progress counts the reply in any case, while the step moves only if a test is
                // taking replies.
                ++progress;
                if (state.TesterTakesReplies())
                    ++state.TestStep;
                break;
            case PlcCode::ReadIo:
                if (state.TesterTakesReplies() || state.VerifierTakesReplies()) {
                    ++progress;
                    // All eight readings are in place before the sequences advance, since the next
                    // step judges them.
                    for (int k = 0; k < 8; ++k)
                        state.AiReadings[k] = Reading(k + 1);
                    state.AdvanceSequences();
                }
                break;
            case PlcCode::SetAo:
                aoSetPoint[p[4] & 1] = GetF32(&p[5]);
                state.AdvanceSequences();
                ++progress;
                break;
            case PlcCode::SetAiMode:
                mode[p[4] & 7] = p[5];
                if (state.VerifierTakesReplies())
                    ++state.VerificationStep;
                break;
            case PlcCode::WriteCalibration:
                // The purpose is looked at before it is cleared below. A reset write therefore
                // moves no step; the adjusted table's write does.
                if (state.TableWritePurpose == TableWrite::AdjustedTableWritten)
                    ++state.TestStep;
                state.TableWritePurpose = TableWrite::None;
                break;
            case PlcCode::SetTestMask:
                mask = p[4];
                state.AdvanceSequences();
                break;
            default: break;
            }
        }
        target.sent.clear();
    }

    double Reading(int channel)
    {
        const uint8_t m = mode[channel - 1];
        // An override that returns nullopt falls through to the model, so a test can replace
        // single channels or modes.
        if (reading)
            if (auto v = reading(channel, rig, m))
                return *v;
        // Bit n-1 stands for channel n: mask 4 lets channel 3 read and leaves the others at 0.
        if (!(mask & (1 << (channel - 1))))
            return 0;
        if (m <= 1) {
            // Code 99 passes the calibrator voltage on as it is, 98 reversed; with any other
            // wiring a voltage input reads 0.
            const double v = rig == 99 ? calibrator.voltage : rig == 98 ? -calibrator.voltage : 0;
            return float(v * voltageGain[channel - 1]);
        }
        // Rounded to float, so 12 x 1.2 arrives as float(14.4), which the adjustment test counts
        // on for its exact comparison.
        return float((rig == 7 ? calibrator.current : 0) * currentGain[channel - 1]);
    }
};
