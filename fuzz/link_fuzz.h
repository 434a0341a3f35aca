#pragma once
// What the two PLC-link targets share: the input cut into read events the way
// TCP delivers them, and the dispatcher invariants checked after every read.
//
// Input: a sequence of [control byte][length byte][length bytes]; the control
// byte toggles the sequences, the windows and the table-write purpose before the
// read, the length (0..255, so also past the 128-byte buffer) is how many bytes
// that one read event finds pending. A short last record reads what is left.

#include "platform/convert.h"
#include "plclink/link_fakes.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace fuzzlink {

inline void Require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

inline void Toggle(QTimer& t)
{
    if (t.isActive())
        t.stop();
    else
        t.start();
}

inline void Shake(uint8_t control, plclink_test::LinkHarness& h)
{
    if (control & 0x01)
        Toggle(h.tester);
    if (control & 0x02)
        Toggle(h.verifier);
    if (control & 0x04)
        h.panel.showing = !h.panel.showing;
    if (control & 0x08)
        h.dialog.showing = !h.dialog.showing;
    if (control & 0x10)
        h.state.TableWritePurpose = std::array<int, 3>{0, 5, 10}[(control >> 5) % 3];
    if (control & 0x80)
        h.panel.recorder = {bool(control & 0x20), (control >> 5) & 3, uint32_t(control & 0x3F) + 1};
}

// One read event with `bytes` pending, fed to `link`, then every invariant that
// must hold whatever the bytes were.
inline void FeedAndCheck(plclink_test::LinkHarness& h, LinkId link, const QByteArray& bytes, quint64& fed)
{
    plclink_test::FakeSocket& socket = h.Socket(link);
    socket.active = true; // a closed link is connected again before its next reply
    h.CloseGate(link);
    const int testStep = h.state.TestStep, verificationStep = h.state.VerificationStep;
    const int progress = h.progress.steps;
    const std::size_t queuedBefore = h.QueueSize(link);
    try {
        if (link == LinkId::Target)
            h.FeedTarget(bytes);
        else
            h.FeedService(bytes);
    } catch (const platform::EConvertError&) {
        // A clock reply that is no date: reported by the application-wide handler.
    } catch (const std::out_of_range&) {
        // A range index the panel does not list: reported the same way.
    }
    fed += quint64(bytes.size());

    const auto b = [&](int i) { return i < bytes.size() ? uint8_t(bytes[i]) : uint8_t(0); };
    const bool valid = bytes.size() > 3 && b(3) == (b(0) ^ b(1) ^ b(2));
    Require(socket.pending.isEmpty(), "bytes left on the socket after a read");
    Require(h.queues.BytesRead(link) == fed, "byte counter differs from the bytes taken");
    Require(h.queues.SendReady(link) == valid, "gate open for an invalid reply or shut after a valid one");
    Require(h.QueueSize(link) <= queuedBefore + 1, "one reply queued more than one packet");
    const int dt = h.state.TestStep - testStep, dv = h.state.VerificationStep - verificationStep;
    Require(dt == 0 || (dt == 1 && valid), "test step moved without a valid reply or by more than one");
    Require(dv == 0 || (dv == 1 && valid), "verification step moved without a valid reply or by more than one");
    Require(h.progress.steps - progress <= 2 && (valid || h.progress.steps == progress), "progress moved wrongly");
    for (const QByteArray& sent : h.TakeQueued(link))
        Require(sent.size() >= 4 && sent.size() <= PlcPacket::kBodySize, "queued packet longer than its buffer");
    h.log.lines.clear();
}

inline void Run(const uint8_t* data, size_t size, LinkId link)
{
    EnsureApplication();
    plclink_test::LinkHarness h;
    quint64 fed = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const size_t want = at < size ? data[at++] : 0;
        const size_t n = std::min(want, size - at);
        Shake(control, h);
        FeedAndCheck(h, link, QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(n)), fed);
        at += n;
    }
    Require(h.queues.BytesRead(link == LinkId::Target ? LinkId::Service : LinkId::Target) == 0,
            "bytes counted on the other link");
}

} // namespace fuzzlink
