#pragma once
// trimbench --check: the USB serial adapters of the calibrator's port and of every mapped port,
// as sysfs shows them. An adapter whose driver holds received bytes for a latency timer above
// 1 ms slows every calibrator exchange, since each reply byte waits for the timer.

#include "app/setup_check.h"

#include <QList>
#include <QString>

namespace platform {
class IniFile;
}

namespace adaptercheck {

// The sysfs root the check reads: in.sysfsRoot, else $TRIMBENCH_SYSFS_ROOT, else /sys.
QString SysfsRoot(const SetupInputs& in);

struct Adapter {
    QString tty;             // ttyUSB0
    QString driver;          // ftdi_sio, cp210x, ch341-uart, pl2303, cdc_acm; empty when sysfs names none
    int latencyTimerMs = -1; // -1: the driver has no latency timer
};

// What sysfs says about the tty that `path` (a map entry or a device) leads to; false when it
// leads to no tty that sysfs knows.
bool Describe(const QString& path, const QString& sysfsRoot, Adapter* out);

// One [note] per adapter whose latency timer is above 1 ms; nothing for the others. The ports are
// every entry of the serial map and the port settings.ini selects, as the window selects it.
QList<CheckLine> Lines(const SetupInputs& in, const platform::IniFile& settings);

} // namespace adaptercheck
