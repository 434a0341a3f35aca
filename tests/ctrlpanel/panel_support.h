/*
 * Runs a real control panel with no network behind it. The harness wires session state, queues and
 * links together and puts a capture socket at the target's end of the queues; a test works the
 * panel, calls Drain and compares the decoded packets. Prompts and the application-wide error
 * handler are process-wide and point into the harness, so no two harnesses may live at once.
 */
#pragma once
// A control panel on a main context whose target queue drains into a
// recording socket, so that tests see exactly the packets that would go out.

#include "ctrlpanel/form_ctrl_panel.h"
#include "platform/app_events.h"
#include "platform/client_socket.h"
#include "platform/event_log.h"
#include "platform/time_scale.h"
#include "plclink/link_context.h"
#include "plclink/packet.h"
#include "plclink/send_queues.h"
#include "plclink/service_link.h"
#include "plclink/session_state.h"
#include "plclink/target_link.h"
#include "support/scripted_prompts.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

struct SentPacket {
    uint8_t code = 0;
    std::vector<uint8_t> payload; // the bytes after the 4-byte head
};

// Reports itself connected with nothing pending in either direction, and accepts each packet
// whole.
class CaptureSocket : public platform::SocketPort {
public:
    bool Active() const override { return true; }
    void Close() override {}
    qint64 BytesPending() const override { return 0; }
    qint64 Read(void*, qint64) override { return 0; }
    qint64 Send(const void* data, qint64 size) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        SentPacket s;
        // Data shorter than a head is still recorded, with code 0 and no payload, so that a test
        // counting packets notices it.
        if (size >= 4) {
            EXPECT_EQ(p[3], p[0] ^ p[1] ^ p[2]) << "check byte";
            s.code = p[0];
            s.payload.assign(p + 4, p + size);
        }
        sent.push_back(std::move(s));
        return size;
    }
    std::vector<SentPacket> sent;
};

class RecordingLog : public EventLog {
public:
    void AppendLogLine(const QString& text, const QColor&, bool) override { lines << text; }
    void AppendPlainLine(const QString& text) override { lines << text; }
    QStringList lines;
};

// The links and the context hold references to the members above them, so the order of declaration
// matters.
struct PanelHarness {
    SessionState state;
    SendQueues queues;
    RecordingLog log;
    platform::ClientSocket cli;
    platform::ClientSocket cliService;
    CaptureSocket wire;
    TargetLink targetLink{state, queues, log, cli};
    ServiceLink serviceLink{state, queues, log, cliService};
    LinkContext context{state, queues, log, cli, cliService, targetLink, serviceLink};
    platform::ScriptedPrompts prompts;
    QStringList reported; // what reached the application-wide handler
    std::unique_ptr<TformCtrlPanel> panel;

    PanelHarness()
    {
        queues.Attach(LinkId::Target, &wire);
        platform::Prompts::Install(&prompts);
        platform::AppEvents::SetHandler([this](const QString& m) { reported << m; });
        panel = std::make_unique<TformCtrlPanel>(context);
    }
    ~PanelHarness()
    {
        // The panel goes first, while its context, the prompts and the handler still exist; the
        // handler captures this harness and must not outlive it.
        panel.reset();
        platform::AppEvents::SetHandler({});
        platform::Prompts::Install(nullptr);
    }

    // Sends everything queued, one packet per "reply".
    std::vector<SentPacket> Drain()
    {
        // Marking the queue ready before each tick stands in for the target's reply. The swap then
        // empties the record, so the next call returns just the packets sent after this one.
        while (queues.QueueSize(LinkId::Target) > 0) {
            queues.SetReady(LinkId::Target);
            queues.Tick();
        }
        std::vector<SentPacket> out;
        out.swap(wire.sent);
        return out;
    }

    // Shown the way the main window shows it, without blocking in exec().
    void Show() { panel->show(); }
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> out;
    for (int b : v)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}
