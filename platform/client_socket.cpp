#include "platform/client_socket.h"

#include "platform/app_events.h"

#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {
// TCP state of a connection, or -1.
int TcpState(int fd)
{
    if (fd < 0)
        return -1;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    return info.tcpi_state;
}
} // namespace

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
    DropWatch();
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
    lastError_.clear();
    socket_->connectToHost(host_, port_);
}

void ClientSocket::DropWatch()
{
    if (watch_ >= 0)
        ::close(watch_);
    watch_ = -1;
}

void ClientSocket::Close()
{
    if (!active_)
        return;
    active_ = false;
    // First, so that the abort really ends the connection.
    DropWatch();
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
        DropWatch();
        watch_ = static_cast<int>(::fcntl(static_cast<int>(socket_->socketDescriptor()), F_DUPFD_CLOEXEC, 0));
        AppEvents::Guard([this] { emit Connected(); });
        break;
    case QAbstractSocket::UnconnectedState:
        DropWatch();
        if (wasConnected_) {
            wasConnected_ = false;
            active_ = false;
            AppEvents::Guard([this] { emit Disconnected(); });
        }
        break;
    default: break;
    }
}

QString ClientSocket::ErrorText(const QString& operation, const QString& host, quint16 port, const QString& reason,
                                int code)
{
    return QStringLiteral("ошибка сокета %1 %2:%3: %4 (%5)").arg(operation, host).arg(port).arg(reason).arg(code);
}

void ClientSocket::OnError(int qtError)
{
    QString reason = socket_->errorString();
    if (qtError == QAbstractSocket::RemoteHostClosedError) {
        // Qt reports a peer's orderly close and its reset alike; the kernel
        // tells them apart: after a FIN the connection waits in CLOSE_WAIT,
        // after a reset it is closed. A close is a disconnect, not an error.
        const bool reset = TcpState(watch_) == TCP_CLOSE;
        DropWatch();
        if (!reset)
            return;
        reason = QStringLiteral("соединение сброшено удалённой стороной");
    }
    const int code = qtError == QAbstractSocket::RemoteHostClosedError ? 10054 : ErrorCode(qtError);
    // Before the connection stands the failure is the connect's; after, the
    // write's while bytes wait to go out, else the read's.
    const QString operation = !wasConnected_            ? QStringLiteral("при подключении к")
                              : socket_->bytesToWrite() ? QStringLiteral("при отправке на")
                                                        : QStringLiteral("при приёме от");
    lastError_ = ErrorText(operation, host_, port_, reason, code);
    AppEvents::Guard([this, code] { emit Error(code); });
    // The handlers do not mark the error as handled, so the socket layer's own
    // report follows.
    AppEvents::Report(lastError_);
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
