#pragma once
// The life-cycle events of both PLC sockets: indicator colours, log lines and
// link flags. The main window forwards Cli's and CliService's events here.

#include <QColor>
#include <functional>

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

class LinkEvents {
public:
    struct Hooks {
        std::function<void(const QColor&)> paintTarget;  // shCalibPLC
        std::function<void(const QColor&)> paintService; // shServicePLC
        std::function<void(bool)> enableSender;          // tmSender
    };

    LinkEvents(SessionState& state, EventLog& log, platform::SocketPort& cli, Hooks hooks);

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

private:
    SessionState& state_;
    EventLog& log_;
    platform::SocketPort& cli_;
    Hooks hooks_;
    InitDialogSink* dialog_ = nullptr;
    ControlPanelSink* panel_ = nullptr;
};
