#pragma once
// Internal to the temperature functions: the tables behind temperature.h.

#include "largen7clx/temperature.h"

namespace largen7clx {

// The EMF range of the type's inverse function in mV; null outside 0..11.
const ClosedRange* ThermocoupleEmfRangeMillivolts(int type);

} // namespace largen7clx
