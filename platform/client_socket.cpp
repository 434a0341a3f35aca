#include "platform/client_socket.h"

#include "platform/app_events.h"

#include <QTcpSocket>

namespace platform {

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), socket_(new QTcpSocket(this))
{
    connect(socket_, &QTcpSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState s) { OnStateChanged(static_cast<int>(s)); });
    connect(socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) { OnError(static_cast<int>(e)); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        if (socket_->bytesAvailable() > 0)
            AppEvents::Guard([this] { emit DataPending(); });
    });
}

ClientSocket::~ClientSocket()
{
    // No events for a socket that goes away with its owner.
    socket_->disconnect(this);
    socket_->abort();
}

void ClientSocket::SetActive(bool active)
{
    if (active == active_)
        return;
    if (!active) {
        Close();
        return;
    }
    active_ = true;
    wasConnected_ = false;
    socket_->connectToHost(host_, port_);
}

void ClientSocket::Close()
{
    if (!active_)
        return;
    active_ = false;
    // abort() drops unsent bytes at once: a closed link is given up, not
    // flushed. A connected socket still reports its disconnect.
    socket_->abort();
}

qint64 ClientSocket::BytesPending() const
{
    return socket_->bytesAvailable();
}

qint64 ClientSocket::Read(void* buffer, qint64 max)
{
    return socket_->read(static_cast<char*>(buffer), max);
}

qint64 ClientSocket::Send(const void* data, qint64 size)
{
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return -1; // lost, but the caller counts it as sent all the same
    return socket_->write(static_cast<const char*>(data), size);
}

void ClientSocket::OnStateChanged(int state)
{
    switch (static_cast<QAbstractSocket::SocketState>(state)) {
    case QAbstractSocket::ConnectingState: AppEvents::Guard([this] { emit Connecting(); }); break;
    case QAbstractSocket::ConnectedState:
        wasConnected_ = true;
        AppEvents::Guard([this] { emit Connected(); });
        break;
    case QAbstractSocket::UnconnectedState:
        if (wasConnected_) {
            wasConnected_ = false;
            active_ = false;
            AppEvents::Guard([this] { emit Disconnected(); });
        }
        break;
    default: break;
    }
}

void ClientSocket::OnError(int qtError)
{
    // A peer closing the connection is a disconnect, not an error.
    if (qtError == QAbstractSocket::RemoteHostClosedError)
        return;
    const int code = ErrorCode(qtError);
    const QString text = socket_->errorString();
    AppEvents::Guard([this, code] { emit Error(code); });
    // The handlers do not mark the error as handled, so the socket layer's own
    // report follows.
    AppEvents::Report(QStringLiteral("Windows socket error: %1 (%2), on API 'connect'").arg(text).arg(code));
    if (!wasConnected_)
        active_ = false;
}

int ClientSocket::ErrorCode(int qtSocketError)
{
    switch (static_cast<QAbstractSocket::SocketError>(qtSocketError)) {
    case QAbstractSocket::ConnectionRefusedError: return 10061;
    case QAbstractSocket::RemoteHostClosedError: return 10054;
    case QAbstractSocket::HostNotFoundError: return 11001;
    case QAbstractSocket::SocketAccessError: return 10013;
    case QAbstractSocket::SocketResourceError: return 10055;
    case QAbstractSocket::SocketTimeoutError: return 10060;
    case QAbstractSocket::NetworkError: return 10065;
    case QAbstractSocket::AddressInUseError: return 10048;
    case QAbstractSocket::SocketAddressNotAvailableError: return 10049;
    case QAbstractSocket::UnsupportedSocketOperationError: return 10045;
    default: return 10000 + qtSocketError;
    }
}

} // namespace platform
