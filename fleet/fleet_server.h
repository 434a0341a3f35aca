#pragma once
// trimbench-fleet's HTTP side, on Qt's own HTTP server: GET and HEAD only,
// every page built from the server's rows at the moment it is asked for.

#include "fleet/fleet_store.h"

#include <QAbstractHttpServer>

namespace fleet {

class FleetServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    FleetServer(FleetStore& store, QObject* parent = nullptr);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    FleetStore& store_;
};

} // namespace fleet
