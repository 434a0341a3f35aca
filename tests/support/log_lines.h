#pragma once
// The lines a log sink was given, from any thread, as the event log would get them.

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace testsupport {

struct Lines {
    std::mutex m;
    QStringList lines;
    std::function<void(const QString&)> Sink()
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

} // namespace testsupport
