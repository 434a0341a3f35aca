#pragma once
// The serial driver's low-latency flag: asked for when a port opens, given back when it closes.
//
// A USB serial adapter hands received bytes to the host only when its latency timer expires
// (16 ms by default on FTDI) or a USB packet fills, unless its driver is in low-latency mode.
// The calibrator's protocol waits for every reply byte before it sends the next, so it would wait
// for the timer once per byte: a 14.6 ms command would take over 100 ms.
//
// The driver calls come in as two callables, so that the rule holds apart from any real adapter:
//   get(unsigned& flags) -> bool   the driver's serial flags (false: the driver has none to give)
//   set(unsigned flags) -> bool    write them back (false: refused)

namespace largen7clx::lowlatency {

enum class Outcome {
    NotSupported, // no serial flags at all (a pseudo-terminal, a driver without them): opened as before
    AlreadyOn,    // the system has it on already: nothing to do now or at close
    Set,          // turned on by this port: turned off again at close
    Refused,      // the driver would not take it: opened as before
};

template <class Get, class Set> Outcome Request(Get&& get, Set&& set, unsigned flag)
{
    unsigned flags = 0;
    if (!get(flags))
        return Outcome::NotSupported;
    if ((flags & flag) != 0)
        return Outcome::AlreadyOn;
    return set(flags | flag) ? Outcome::Set : Outcome::Refused;
}

// Undoes only what Request did; the flags are read anew so that nothing else the system changed
// meanwhile is put back.
template <class Get, class Set> void Release(Outcome outcome, Get&& get, Set&& set, unsigned flag)
{
    if (outcome != Outcome::Set)
        return;
    unsigned flags = 0;
    if (get(flags) && (flags & flag) != 0)
        set(flags & ~flag);
}

} // namespace largen7clx::lowlatency
