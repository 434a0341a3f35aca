#pragma once
// The station history's log lines, gathered from whichever thread writes them.

#include "records/station_history.h"

#include <QStringList>
#include <mutex>

namespace fixtures {

struct LogSink {
    std::mutex m;
    QStringList lines;
    records::StationHistory::LogLine Sink()
    {
        return [this](const QString& l) {
            std::lock_guard g(m);
            lines << l;
        };
    }
    QStringList Get()
    {
        std::lock_guard g(m);
        return lines;
    }
};

} // namespace fixtures
