#pragma once
// One simulated PLC on its TCP port: splits the byte stream into requests by
// the length each command has, hands them to the PLC's logic, and applies the
// communication faults to what goes back. Runs on the main thread's event loop.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <random>

#include "faults.h"
#include "frame.h"

class QTcpServer;

namespace sim {

struct Reply {
    std::uint8_t code = 0;
    Bytes payload;
};

class PlcLogic {
public:
    virtual ~PlcLogic() = default;
    virtual std::optional<Reply> Greeting() = 0;
    // Whole request length of a command this PLC knows; -1 for any other code.
    virtual int RequestLength(std::uint8_t code) const = 0;
    virtual Reply Handle(std::uint8_t code, const Bytes& payload) = 0;
};

class PlcServer : public QObject {
public:
    PlcServer(QString name, PlcLogic& logic, FaultSet faults, double timeScale, std::uint32_t seed, bool trace,
              QObject* parent = nullptr);
    ~PlcServer() override;

    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    // Closes every open connection (a power cycle of the PLC).
    void DropAll();

    // A request left incomplete this long is dropped.
    static constexpr int kPartialRequestMs = 200;

private:
    class Connection;
    void Accept();
    void Received(Connection* c);
    void Respond(Connection* c, std::uint8_t code, const Bytes& payload, bool known);
    void Queue(Connection* c, Bytes packet, int delayNominalMs);
    void Trace(const char* dir, const Bytes& bytes) const;

    QString name_;
    PlcLogic& logic_;
    FaultSet faults_;
    double timeScale_;
    bool trace_;
    std::mt19937 rng_;
    QTcpServer* server_;
};

} // namespace sim
