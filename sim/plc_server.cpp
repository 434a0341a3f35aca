/*
 * Serves TCP clients for one simulated PLC. Accept gives each socket a Connection and queues the
 * greeting; Received collects bytes, cuts them into requests and passes each to Respond, which
 * applies the faults around PlcLogic and hands the packet to Queue. Packets leave only from the
 * sender timer's handler, so the greeting and the replies keep their order on a link. Buffer,
 * request count and send queue belong to the link, while logic_, faults_ and rng_ are shared by
 * the links of this server.
 */
#include "plc_server.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace sim {

// State of one link, and the context object of its signal handlers: Qt disconnects them when it is
// destroyed, so none runs with a stale pointer.
class PlcServer::Connection : public QObject {
public:
    explicit Connection(QTcpSocket* s, QObject* parent)
        : QObject(parent), socket(s), partial(new QTimer(this)), sender(new QTimer(this))
    {
        // nextPendingConnection returns a child of the server; the new parent makes the socket end
        // with its Connection.
        socket->setParent(this);
        partial->setSingleShot(true);
        sender->setSingleShot(true);
        // A held-back reply is due at a given millisecond; a coarse timer may be 5 % late.
        sender->setTimerType(Qt::PreciseTimer);
        clock.start();
    }

    QTcpSocket* socket;
    QTimer* partial;
    QTimer* sender;
    // Runs from the moment of connecting; the due times in outgoing and busyUntil are milliseconds
    // on it.
    QElapsedTimer clock;
    QByteArray buffer;
    // Complete requests so far, those left unanswered included.
    int requests = 0;
    bool dropped = false;
    // Replies go out in order; a delayed one holds back those behind it, as a
    // PLC busy with one command answers the next only afterwards.
    std::deque<std::pair<qint64, Bytes>> outgoing;
    // Due time of the reply queued last.
    qint64 busyUntil = 0;
};

PlcServer::PlcServer(QString name, PlcLogic& logic, FaultSet faults, double timeScale, std::uint32_t seed, bool trace,
                     QObject* parent)
    : QObject(parent), name_(std::move(name)), logic_(logic), faults_(std::move(faults)), timeScale_(timeScale),
      trace_(trace), rng_(seed), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &PlcServer::Accept);
}

PlcServer::~PlcServer() = default;

bool PlcServer::Listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (server_->listen(address, port))
        return true;
    if (error)
        *error = server_->errorString();
    return false;
}

void PlcServer::DropAll()
{
    // The server object is among the children too, hence the cast. deleteLater leaves this list
    // unchanged during the loop, and a second call from the disconnected handler does no harm.
    for (QObject* child : children()) {
        auto* c = dynamic_cast<Connection*>(child);
        if (!c || c->dropped)
            continue;
        c->dropped = true;
        c->socket->abort();
        c->deleteLater();
    }
}

void PlcServer::Trace(const char* dir, const Bytes& bytes) const
{
    if (trace_)
        std::fprintf(stderr, "%s %s %s\n", qPrintable(name_), dir, Hex(bytes).c_str());
}

void PlcServer::Accept()
{
    // One newConnection signal may stand for several waiting sockets.
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* c = new Connection(s, this);
        connect(s, &QTcpSocket::readyRead, c, [this, c] { Received(c); });
        connect(s, &QTcpSocket::disconnected, c, [c] {
            c->dropped = true;
            c->deleteLater();
        });
        connect(c->partial, &QTimer::timeout, c, [this, c] {
            // Received can empty the buffer after a bad check byte without stopping this timer.
            if (c->buffer.isEmpty())
                return;
            const Bytes rest(c->buffer.begin(), c->buffer.end());
            Trace("< incomplete, dropped:", rest);
            c->buffer.clear();
        });
        // Sends what is due and re-arms for the next entry. If the timer fires a little early,
        // nothing is written and it waits for the rest.
        connect(c->sender, &QTimer::timeout, c, [c] {
            const qint64 now = c->clock.elapsed();
            while (!c->outgoing.empty() && c->outgoing.front().first <= now) {
                const Bytes& p = c->outgoing.front().second;
                c->socket->write(reinterpret_cast<const char*>(p.data()), qint64(p.size()));
                c->socket->flush();
                c->outgoing.pop_front();
            }
            if (!c->outgoing.empty())
                c->sender->start(int(std::max<qint64>(0, c->outgoing.front().first - now)));
        });

        // The link stays open and answers requests; only the greeting is left out.
        if (faults_.noGreeting || FaultSet::Any(faults_.noReply, code::Greeting, {}))
            continue;
        if (auto g = logic_.Greeting()) {
            Bytes packet = MakePacket(g->code, g->payload, rng_);
            if (FaultSet::Any(faults_.badCheck, code::Greeting, {}))
                packet[3] ^= 0x01;
            // 0 means no fault, a negative value cuts the last byte, a positive one sets the
            // length, padding with zeros.
            if (const int wl = faults_.WrongLength(code::Greeting, {}))
                packet.resize(wl < 0 ? packet.size() - 1 : std::size_t(wl), 0);
            Queue(c, std::move(packet), faults_.DelayMs(code::Greeting, {}));
        }
    }
}

// TCP keeps no message borders, so one call may bring part of a request or several. With 8 bytes
// buffered and a 6-byte command in front, 6 are handed on and 2 stay for the next pass.
void PlcServer::Received(Connection* c)
{
    c->buffer += c->socket->readAll();
    while (!c->dropped && !c->buffer.isEmpty()) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c->buffer.constData());
        const auto n = std::size_t(c->buffer.size());
        if (n < kHeadSize)
            break;
        if (!CheckByteOk(p, n)) {
            // Without a valid head nothing in these bytes can be trusted.
            Trace("< bad check byte, dropped:", Bytes(p, p + n));
            c->buffer.clear();
            return;
        }
        const std::uint8_t cmd = p[0];
        const int len = logic_.RequestLength(cmd);
        // The length of an unknown code cannot be told, so everything buffered counts as that one
        // request.
        std::size_t take = n;
        if (len >= 0) {
            if (n < std::size_t(len))
                break;
            take = std::size_t(len);
        }
        // Copied before the removal, since p points into the buffer.
        const Bytes request(p, p + take);
        c->buffer.remove(0, qsizetype(take));
        Trace("<", request);
        Respond(c, cmd, Bytes(request.begin() + kHeadSize, request.end()), len >= 0);
    }
    // Restarted on each arrival, so the limit counts from the latest bytes, not from the first.
    if (!c->buffer.isEmpty())
        c->partial->start(kPartialRequestMs);
    else
        c->partial->stop();
}

// The order of the checks matters: a request that is dropped, ignored or forced to NotRecognised
// never reaches logic_ and changes nothing on the rig, whereas a bad check byte or wrong length
// spoils only the reply to a command already carried out.
void PlcServer::Respond(Connection* c, std::uint8_t cmd, const Bytes& payload, bool known)
{
    ++c->requests;
    if (faults_.disconnectAfter >= 0 && c->requests > faults_.disconnectAfter) {
        if (trace_)
            std::fprintf(stderr, "%s dropping the link after %d requests\n", qPrintable(name_),
                         faults_.disconnectAfter);
        // Received still uses c after this returns; the flag ends its loop, and deletion waits for
        // the event loop.
        c->dropped = true;
        c->socket->disconnectFromHost();
        return;
    }
    if (FaultSet::Any(faults_.noReply, cmd, payload))
        return;
    if (faults_.silentAfter >= 0 && c->requests > faults_.silentAfter)
        return;

    Reply r;
    if (!known || FaultSet::Any(faults_.notRecognised, cmd, payload))
        r = Reply{code::NotRecognised, {cmd}};
    else
        r = logic_.Handle(cmd, payload);
    // Changed before MakePacket, so the packet is built around the wrong answer.
    if (cmd == code::CheckLink && r.code == code::CheckLink && faults_.wrongLinkAnswer && !r.payload.empty())
        r.payload[0] ^= 0x01;

    Bytes packet = MakePacket(r.code, r.payload, rng_);
    if (FaultSet::Any(faults_.badCheck, cmd, payload) ||
        (faults_.garbageAfter >= 0 && c->requests > faults_.garbageAfter))
        packet[3] ^= 0x01;
    if (const int wl = faults_.WrongLength(cmd, payload))
        packet.resize(wl < 0 ? packet.size() - 1 : std::size_t(wl), 0);
    Queue(c, std::move(packet), faults_.DelayMs(cmd, payload));
}

// Example: at time 100 with busyUntil 150, a nominal 200 ms at scale 0.1 gives a delay of 20 and a
// due time of 170. An undelayed reply queued next is also due at 170, behind it.
void PlcServer::Queue(Connection* c, Bytes packet, int delayNominalMs)
{
    // Traced when queued, so a delayed reply shows up before it is sent.
    Trace(">", packet);
    const qint64 now = c->clock.elapsed();
    // A requested delay never rounds down to nothing: 3 ms at scale 0.1 becomes 1 ms.
    const qint64 delay = delayNominalMs > 0 ? std::max<qint64>(1, std::llround(delayNominalMs * timeScale_)) : 0;
    const qint64 due = std::max(now, c->busyUntil) + delay;
    c->busyUntil = due;
    c->outgoing.emplace_back(due, std::move(packet));
    // With older entries waiting, the timer is already set for the front one.
    if (c->outgoing.size() == 1)
        c->sender->start(int(due - now));
}

} // namespace sim
