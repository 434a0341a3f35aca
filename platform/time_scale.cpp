/*
 * Holds the process-wide factor by which waiting times are shortened.
 */
#include "platform/time_scale.h"

#include <cmath>
#include <cstdlib>

namespace platform {

namespace {
double g_factor = 1.0;
}

double TimeScale::Factor()
{
    return g_factor;
}

bool TimeScale::SetFactor(double factor)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(factor > 0.0 && factor <= 1.0))
        return false;
    g_factor = factor;
    return true;
}

void TimeScale::InitFromEnvironment()
{
    if (const char* v = std::getenv("TRIMBENCH_TIME_SCALE")) {
        char* end = nullptr;
        const double f = std::strtod(v, &end);
        if (end != v && *end == '\0')
            SetFactor(f);
    }
}

int TimeScale::Real(int nominalMs)
{
    if (nominalMs <= 0)
        return nominalMs;
    // With factor 0.001, 400 ms rounds to 0 and becomes 1.
    const long r = std::lround(nominalMs * g_factor);
    return r < 1 ? 1 : static_cast<int>(r);
}

} // namespace platform
