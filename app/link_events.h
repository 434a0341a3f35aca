#pragma once
// The life-cycle events of both PLC sockets: indicator colours, log lines and
// link flags. The main window forwards Cli's and CliService's events here.

#include <QColor>
#include <QObject>

class EventLog;
class InitDialogSink;
class ControlPanelSink;
struct SessionState;
namespace platform {
class SocketPort;
}

namespace ShapeColor {
inline const QColor Yellow{255, 255, 0};
inline const QColor Lime{0, 255, 0};
inline const QColor Red{255, 0, 0};
} // namespace ShapeColor

class LinkEvents : public QObject {
    Q_OBJECT
public:
    LinkEvents(SessionState& state, EventLog& log, platform::SocketPort& cli);

    void SetDialogs(InitDialogSink* dialog, ControlPanelSink* panel)
    {
        dialog_ = dialog;
        panel_ = panel;
    }

    void CliConnecting();
    void CliConnect();
    void CliDisconnect();
    void CliError(int code);

    void CliServiceConnecting();
    void CliServiceConnect();
    void CliServiceDisconnect();
    void CliServiceError(int code);

signals:
    // The indicator colour of each link, and whether the sender may send.
    void TargetIndicator(const QColor& colour);
    void ServiceIndicator(const QColor& colour);
    void SenderEnabled(bool enabled);

private:
    SessionState& state_;
    EventLog& log_;
    platform::SocketPort& cli_;
    InitDialogSink* dialog_ = nullptr;
    ControlPanelSink* panel_ = nullptr;
};
