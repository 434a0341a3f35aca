#pragma once
// Waiting for a condition while the event loop runs. Tests wait for what they
// check, never for a fixed time: a loaded machine only makes the wait longer.

#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace testsupport {

// Generous by default: a condition that holds comes in milliseconds on an idle
// machine and may take seconds beside other builds.
constexpr int kWaitMs = 15000;

// Runs the event loop in small steps until done() holds; false if ms pass first.
inline bool WaitFor(const std::function<bool()>& done, int ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(2);
    }
    return true;
}

} // namespace testsupport
