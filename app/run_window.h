#pragma once
// What the run controller needs of the main window, beyond the links it gets
// from the link context: the inputs and options of a run, its indicators and
// progress, the two sockets it opens, the event log and the settings file.

#include "plclink/packet.h"
#include "plclink/reply_sinks.h"
#include "run/run_host.h"

#include <QString>
#include <QStringList>

class EventLog;
class QWidget;
namespace platform {
class IniFile;
}

enum class RunKind { Test, Verification };

// What a run starts from, as the window holds it at the click: the two PLCs'
// addresses and the calibrator's port ("COMn"; empty when none is listed). The
// controls that hold them are locked while the run is under way.
struct RunInputs {
    QString targetAddress;
    QString serviceAddress;
    QString calibratorPort;
};

// A PLC link's socket as a refusal explains it.
struct LinkEndpoint {
    QString host;
    int port = 0;
    QString lastError;
};

// RunHost::EndSession is the window's part of the end: window unlocked,
// indicators red, both sockets closed; then SessionEnded.
class RunWindow : public RunHost, public RunProgressSink {
public:
    virtual EventLog& Log() = 0;
    virtual int LogLineCount() const = 0;
    // The log's lines from line first on (0: all of them).
    virtual QStringList LogLinesFrom(int first) const = 0;
    // The program folder.
    virtual const QString& Home() const = 0;
    // settings.ini as read at the start; null once the window has closed.
    virtual const platform::IniFile* SettingsFile() const = 0;
    // The parent of the dialogs a run opens before it starts.
    virtual QWidget* DialogParent() = 0;

    virtual RunInputs CurrentRunInputs() const = 0;
    // Whether the start button could be pressed now: factory mode, the button
    // shown and enabled, a port chosen.
    virtual bool CanStart(RunKind kind) const = 0;
    // Sets the run's options as the operator sets them.
    virtual void SetRunOptions(bool autoAdjust, bool interactive) = 0;
    // The start button's own handler, as the operator's click runs it.
    virtual void PressStart(RunKind kind) = 0;

    // Both sockets on, to these addresses.
    virtual void OpenLinks(const RunInputs& inputs) = 0;
    virtual LinkEndpoint Endpoint(LinkId link) const = 0;
    virtual void SetCalibratorIndicator(const QColor& colour) = 0;
    // Why each device was not there (empty: it was), on its indicator after the indicator's own tip.
    virtual void SetDeviceReasons(const QString& target, const QString& service, const QString& calibrator) = 0;
    // The outcome of the last run; empty hides it. details is its tooltip.
    virtual void ShowLastVerdict(const QString& text, const QColor& colour, const QString& details) = 0;

protected:
    ~RunWindow() override = default;
};
