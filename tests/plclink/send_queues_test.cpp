/*
 * Drives SendQueues tick by tick against fake sockets and checks when a packet leaves, when the
 * next one is held back and what the counters show. A test enqueues packets, runs Ticks in place
 * of a real timer and reads what each fake recorded. The state under test is the gate each link
 * has: a send shuts it, and SetReady or 600 waiting ticks open it again. The first test stands
 * apart and covers the packet head that BuildCommand writes.
 */
#include "platform/client_socket.h"
#include "platform/time_scale.h"
#include "plclink/send_queues.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what the queues hand to a link's socket.
class FakeSocket : public platform::SocketPort {
public:
    // Tests clear this to imitate a dead link; Close clears it too.
    bool active = true;
    std::vector<std::vector<uint8_t>> sent;

    bool Active() const override { return active; }
    void Close() override { active = false; }
    qint64 BytesPending() const override { return 0; }
    qint64 Read(void*, qint64) override { return 0; }
    // Copies the bytes, so later checks do not depend on the sender's buffer, and accepts the full
    // size, so partial writes do not occur in these tests.
    qint64 Send(const void* data, qint64 size) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + size);
        return size;
    }
};

// Builds a packet with a recognisable payload: Packet(0x62, 5) has length 9 and ends in A0 A1 A2
// A3 A4. The payload has to fit in the body behind the four head bytes.
PlcPacket Packet(uint8_t code, uint16_t payload = 0)
{
    PlcPacket p;
    BuildCommand(p, code);
    for (uint16_t i = 0; i < payload; ++i)
        p.body[4 + i] = static_cast<uint8_t>(0xA0 + i);
    // Has to follow BuildCommand, which sets the length to 4.
    p.length = static_cast<uint16_t>(4 + payload);
    return p;
}

class SendQueuesTest : public ::testing::Test {
protected:
    SendQueuesTest()
    {
        // The queues are given the sockets' addresses, so a socket must stay alive for as long as
        // ticks can reach it.
        queues.Attach(LinkId::Target, &target);
        queues.Attach(LinkId::Service, &service);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            queues.Tick();
    }
    SendQueues queues;
    FakeSocket target;
    FakeSocket service;
};

TEST(PacketFrame, BuildCommandHead)
{
    PlcPacket p;
    // Starts from a dirty packet, so any byte or length that BuildCommand fails to overwrite shows
    // up.
    p.body.fill(0xEE);
    p.length = 99;
    // Bytes 1 and 2 are checked by range only, so many rounds give a value of 255 a chance to
    // appear. The check byte is the XOR of the three before it: 55, 01, 02 would give 56.
    for (int round = 0; round < 200; ++round) {
        BuildCommand(p, 0x55);
        EXPECT_EQ(p.length, 4);
        EXPECT_EQ(p.body[0], 0x55);
        EXPECT_LE(p.body[1], 254);
        EXPECT_LE(p.body[2], 254);
        EXPECT_EQ(p.body[3], p.body[0] ^ p.body[1] ^ p.body[2]);
        EXPECT_TRUE(CheckByteValid(p.body.data()));
        for (int i = 4; i < PlcPacket::kBodySize; ++i)
            ASSERT_EQ(p.body[i], 0) << i;
    }
}

TEST_F(SendQueuesTest, EmptyQueueTickChangesNothing)
{
    // If idle ticks were counted and the count restarted at 600, 1000 ticks would leave 400 here
    // instead of 0.
    Ticks(1000);
    EXPECT_TRUE(target.sent.empty());
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Target), 0u);
    EXPECT_TRUE(queues.SendReady(LinkId::Target));
    EXPECT_FALSE(queues.HasQueued());
}

TEST_F(SendQueuesTest, OnePacketPerTickThenTheGateWaitsForAReply)
{
    queues.Enqueue(Packet(0x20), LinkId::Target);
    queues.Enqueue(Packet(0x30), LinkId::Target);
    queues.Enqueue(Packet(0x40), LinkId::Target);
    Ticks(1);
    ASSERT_EQ(target.sent.size(), 1u);
    // Far below the 600-tick fallback, so nothing but a reply could open the gate here.
    Ticks(50);
    EXPECT_EQ(target.sent.size(), 1u) << "gate closed until a reply";
    queues.SetReady(LinkId::Target);
    Ticks(1);
    ASSERT_EQ(target.sent.size(), 2u);
    queues.SetReady(LinkId::Target);
    Ticks(1);
    ASSERT_EQ(target.sent.size(), 3u);
    EXPECT_EQ(target.sent[0][0], 0x20);
    EXPECT_EQ(target.sent[1][0], 0x30);
    EXPECT_EQ(target.sent[2][0], 0x40);
    EXPECT_EQ(queues.QueueSize(LinkId::Target), 0u);
}

TEST_F(SendQueuesTest, FallbackAfter600WaitingTicks)
{
    queues.Enqueue(Packet(0x20), LinkId::Service);
    queues.Enqueue(Packet(0x66), LinkId::Service);
    Ticks(1);
    ASSERT_EQ(service.sent.size(), 1u);
    // The tick that sends is not a waiting tick, so the count is 599 after 600 ticks in all.
    Ticks(599);
    EXPECT_EQ(service.sent.size(), 1u);
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Service), 599u);
    Ticks(1); // the 600th waiting tick opens the gate ...
    EXPECT_EQ(service.sent.size(), 1u);
    EXPECT_TRUE(queues.SendReady(LinkId::Service));
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Service), 0u);
    Ticks(1); // ... and the next one sends
    ASSERT_EQ(service.sent.size(), 2u);
    EXPECT_EQ(service.sent[1][0], 0x66);
}

// The sender ticks every real millisecond, so at a time scale the 600-tick
// fallback shrinks with the step time-outs it has to fit inside.
TEST_F(SendQueuesTest, FallbackCountsNominalTimeAtATimeScale)
{
    // At 0.05 one real tick stands for 1 / 0.05 = 20 nominal ms, so the 29 waiting ticks below
    // make 580 and the gate stays shut.
    ASSERT_TRUE(platform::TimeScale::SetFactor(0.05));
    queues.Enqueue(Packet(0x20), LinkId::Target);
    queues.Enqueue(Packet(0x65), LinkId::Target);
    Ticks(1);
    Ticks(29);
    EXPECT_EQ(target.sent.size(), 1u);
    Ticks(1); // 30 real ticks are 600 nominal ms
    EXPECT_TRUE(queues.SendReady(LinkId::Target));
    Ticks(1);
    EXPECT_EQ(target.sent.size(), 2u);
    // The factor is static and outlives the fixture, so it goes back to 1.0 for the tests that
    // count plain ticks.
    platform::TimeScale::SetFactor(1.0);
}

// A link that is closed or lost takes nothing of its own to the next one: the
// queue is emptied and the gate opens with its waiting count at zero.
TEST_F(SendQueuesTest, ResetEmptiesOneLinkAndOpensItsGate)
{
    queues.Enqueue(Packet(0x55), LinkId::Target);
    queues.Enqueue(Packet(0x10), LinkId::Target);
    queues.Enqueue(Packet(0x64), LinkId::Target);
    queues.Enqueue(Packet(0x20), LinkId::Service);
    queues.Enqueue(Packet(0x66), LinkId::Service);
    // The first tick sends one packet on each link; the other 50 are waiting ticks for both.
    Ticks(1 + 50);
    queues.Reset(LinkId::Target);
    EXPECT_EQ(queues.QueueSize(LinkId::Target), 0u);
    EXPECT_TRUE(queues.SendReady(LinkId::Target));
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Target), 0u);
    EXPECT_EQ(queues.QueueSize(LinkId::Service), 1u) << "the other link keeps its packets";
    EXPECT_FALSE(queues.SendReady(LinkId::Service));
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Service), 50u);
    queues.Enqueue(Packet(0x10), LinkId::Target);
    Ticks(1);
    ASSERT_EQ(target.sent.size(), 2u);
    EXPECT_EQ(target.sent[1][0], 0x10) << "the new link's first packet goes out first";
}

TEST_F(SendQueuesTest, WaitingTicksAreNotResetByRepliesOrSends)
{
    queues.Enqueue(Packet(0x10), LinkId::Target);
    queues.Enqueue(Packet(0x11), LinkId::Target);
    queues.Enqueue(Packet(0x12), LinkId::Target);
    Ticks(1 + 500); // sent one, waited 500
    queues.SetReady(LinkId::Target);
    Ticks(1); // sends the second
    ASSERT_EQ(target.sent.size(), 2u);
    // Neither the reply nor the second send cleared the 500 ticks, so the next wait starts from
    // there.
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Target), 500u);
    Ticks(100); // 100 more waiting ticks reach 600
    Ticks(1);
    EXPECT_EQ(target.sent.size(), 3u) << "the fallback came 100 ticks after the last send";
}

TEST_F(SendQueuesTest, BothLinksSendInTheSameTickTargetFirst)
{
    // Both sockets write to one shared log, because separate lists of sent packets could not show
    // the order between links.
    struct Order : platform::SocketPort {
        std::vector<int>* log;
        int id;
        bool Active() const override { return true; }
        void Close() override {}
        qint64 BytesPending() const override { return 0; }
        qint64 Read(void*, qint64) override { return 0; }
        qint64 Send(const void*, qint64 n) override
        {
            log->push_back(id);
            return n;
        }
    };
    std::vector<int> order;
    Order t, s;
    t.log = s.log = &order;
    t.id = 0;
    s.id = 1;
    // Attaching again replaces the fixture's socket for that link. No tick runs after t and s go
    // out of scope.
    queues.Attach(LinkId::Target, &t);
    queues.Attach(LinkId::Service, &s);
    // Service is queued first on purpose: the expected order then has to come from Tick and not
    // from the order of the Enqueue calls.
    queues.Enqueue(Packet(0x66), LinkId::Service);
    queues.Enqueue(Packet(0x66), LinkId::Target);
    Ticks(1);
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST_F(SendQueuesTest, OtherLinkValuesAreIgnored)
{
    QSignalSpy queued(&queues, &SendQueues::PacketQueued);
    // Links are passed as plain integers here; -1 and 2 lie just outside the accepted range. An
    // ignored packet must not raise PacketQueued either.
    for (int link : {-1, 2, 7, 255})
        queues.Enqueue(Packet(0x20), link);
    EXPECT_FALSE(queues.HasQueued());
    EXPECT_EQ(queued.count(), 0);
    queues.Enqueue(Packet(0x20), 1);
    EXPECT_EQ(queues.QueueSize(LinkId::Service), 1u);
    EXPECT_EQ(queued.count(), 1);
}

TEST_F(SendQueuesTest, InactiveLinkKeepsItsPacketsInOrder)
{
    service.active = false;
    queues.Enqueue(Packet(0x61), LinkId::Service);
    queues.Enqueue(Packet(0x62), LinkId::Service);
    // Long enough for three fallbacks if an inactive link counted its waiting ticks.
    Ticks(2000);
    EXPECT_TRUE(service.sent.empty());
    EXPECT_EQ(queues.SendWaitTicks(LinkId::Service), 0u) << "no waiting counted while inactive";
    service.active = true;
    Ticks(1);
    // The first send shut the gate, so the second packet needs this reply.
    queues.SetReady(LinkId::Service);
    Ticks(1);
    ASSERT_EQ(service.sent.size(), 2u);
    EXPECT_EQ(service.sent[0][0], 0x61);
    EXPECT_EQ(service.sent[1][0], 0x62);
}

TEST_F(SendQueuesTest, CopyIsQueuedAndOnlyLengthBytesGoOut)
{
    PlcPacket p = Packet(0x62, 5);
    queues.Enqueue(p, LinkId::Target);
    // Rewrites the code to 0 and the length to 4. A queue that kept a reference would send those
    // four bytes.
    BuildCommand(p, 0x00); // the caller may reuse its packet at once
    Ticks(1);
    ASSERT_EQ(target.sent.size(), 1u);
    const std::vector<uint8_t>& wire = target.sent[0];
    // Four head bytes and five of payload, not the whole body.
    ASSERT_EQ(wire.size(), 9u);
    EXPECT_EQ(wire[0], 0x62);
    EXPECT_EQ(wire[4], 0xA0);
    EXPECT_EQ(wire[8], 0xA4);
}

TEST_F(SendQueuesTest, CountersGrowByLengthAndBytesRead)
{
    QSignalSpy changed(&queues, &SendQueues::CountersChanged);
    queues.Enqueue(Packet(0x65, 73), LinkId::Target); // WriteCalibration, 77 bytes
    queues.Enqueue(Packet(0x00, 2), LinkId::Service);
    Ticks(1);
    EXPECT_EQ(queues.BytesSent(LinkId::Target), 77u);
    EXPECT_EQ(queues.BytesSent(LinkId::Service), 6u);
    queues.AddBytesRead(LinkId::Target, 76);
    queues.AddBytesRead(LinkId::Target, 5);
    EXPECT_EQ(queues.BytesRead(LinkId::Target), 81u);
    EXPECT_EQ(queues.BytesRead(LinkId::Service), 0u);
    // One signal for each of the two sends and one for each AddBytesRead call; changes made in the
    // same tick are not merged.
    EXPECT_EQ(changed.count(), 4);
}

} // namespace

int main(int argc, char** argv)
{
    // Keeps references to argc and argv, which live in main until the tests are done.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
