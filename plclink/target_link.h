#pragma once
// The target PLC's reply dispatcher (CliRead): checks and decodes each reply,
// logs what the link itself says, and hands the reply on to the windows and the runs.

#include "plclink/packet.h"

class EventLog;
class QColor;
class QString;
class SendQueues;
class ControlPanelSink;
class InitDialogSink;
class RunReplySink;
class TestReplySink;
struct ReceivedPacket;
struct SessionState;
namespace platform {
class SocketPort;
}

class TargetLink {
public:
    static constexpr int kBufferSize = PlcPacket::kBodySize;

    TargetLink(SessionState& state, SendQueues& queues, EventLog& log, platform::SocketPort& socket);

    // Null, or a window that is not showing, means its replies are not shown.
    void SetControlPanel(ControlPanelSink* panel) { panel_ = panel; }
    void SetInitDialog(InitDialogSink* dialog) { dialog_ = dialog; }
    // Where the replies that move a run on go; null: nowhere.
    void SetRuns(RunReplySink* runs, TestReplySink* test)
    {
        runs_ = runs;
        test_ = test;
    }

    // Read handler of Cli: takes the bytes pending as one packet. A ReadClock
    // reply with an impossible date or time throws platform::EConvertError
    // (after the counter and the send gate have been updated) for the
    // application-wide handler to report.
    void CliRead();

private:
    void Dispatch(const ReceivedPacket& p);
    void OnGreeting(const ReceivedPacket& p);
    void OnCheckLink(const ReceivedPacket& p);
    void OnReadClock(const ReceivedPacket& p);
    void OnReadIdentity(const ReceivedPacket& p);
    void OnWriteIdentity(const ReceivedPacket& p);
    void OnTestDoDi(const ReceivedPacket& p);
    void OnTestComPorts(const ReceivedPacket& p);
    void OnTestSdCard(const ReceivedPacket& p);
    void OnReadIo(const ReceivedPacket& p);
    void OnSetDo(const ReceivedPacket& p);
    void OnSetAllDo(const ReceivedPacket& p);
    void OnSetAo(const ReceivedPacket& p);
    void OnSetAiMode(const ReceivedPacket& p);
    void OnReadCalibration(const ReceivedPacket& p);
    void OnWriteCalibration(const ReceivedPacket& p);

    bool PanelShowing() const;
    bool DialogShowing() const;
    void Log(const QString& text, const QColor& color, bool withTime);

    SessionState& state_;
    SendQueues& queues_;
    EventLog& log_;
    platform::SocketPort& socket_;
    ControlPanelSink* panel_ = nullptr;
    InitDialogSink* dialog_ = nullptr;
    RunReplySink* runs_ = nullptr;
    TestReplySink* test_ = nullptr;
};
