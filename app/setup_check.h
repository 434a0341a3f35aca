#pragma once
// trimbench --where and --check: what an installed program uses and whether a
// bench is ready for a run, said on the console in plain words. The checks
// only look; they change nothing (a missing program folder is reported as one
// that will be made on the first start).

#include "platform/shell.h"

#include <QList>
#include <QString>

struct SetupInputs {
    platform::ProgramFolder::Choice folder;
    QString mapFolder;                          // the serial device map
    QString devFolder = QStringLiteral("/dev"); // where ports are numbered from without a map
    QString systemDigest;                       // the system-wide factory-mode file
    QString target, service;                    // addresses given on the command line; empty: settings.ini
    QString platform;                           // the Qt platform asked for (-platform or QT_QPA_PLATFORM), if any
    int targetPort = 6613;
    int servicePort = 7714;
    int connectTimeoutMs = 3000;
    QString sysfsRoot; // where sysfs is read (USB adapters); empty: $TRIMBENCH_SYSFS_ROOT, else /sys
};

struct CheckLine {
    enum class Level { Ok, Warn, Fail } level = Level::Ok;
    QString item;
    QString text;
};

QString WhereReport(const SetupInputs& in);
QList<CheckLine> RunSetupCheck(const SetupInputs& in);
// One line per item and the verdict; the exit code is 0 when nothing failed.
QString FormatCheck(const QList<CheckLine>& lines, int* exitCode);
