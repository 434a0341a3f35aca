#pragma once
// Non-blocking TCP client whose events the links are built on: connecting,
// connected, disconnected, error(code) and "data pending", plus Active, host,
// port and close. Nothing blocks: every outcome arrives as an event.

#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;

namespace platform {

// What the send queues and the reply dispatchers need of a link's socket.
// Tests put a scripted fake behind it.
class SocketPort {
public:
    virtual ~SocketPort() = default;
    virtual bool Active() const = 0;
    // Closes the connection and deactivates the socket.
    virtual void Close() = 0;
    virtual qint64 BytesPending() const = 0;
    virtual qint64 Read(void* buffer, qint64 max) = 0;
    // The result is the byte count handed to the system (or -1); callers need not look.
    virtual qint64 Send(const void* data, qint64 size) = 0;
};

class ClientSocket : public QObject, public SocketPort {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    void SetHost(const QString& host) { host_ = host; }
    QString Host() const { return host_; }
    void SetPort(quint16 port) { port_ = port; }
    quint16 Port() const { return port_; }

    // Active = true starts connecting in the background; false closes.
    void SetActive(bool active);
    bool Active() const override { return active_; }
    void Close() override;
    qint64 BytesPending() const override;
    qint64 Read(void* buffer, qint64 max) override;
    qint64 Send(const void* data, qint64 size) override;

    // The last error since the socket was activated, in the words of the
    // error report (operation, peer, reason, code); empty when there was none.
    const QString& LastError() const { return lastError_; }
    // One line for the error report: the operation that failed ("при подключении к"),
    // the peer, the system's reason (Russian where Qt's translation has it) and the code.
    static QString ErrorText(const QString& operation, const QString& host, quint16 port, const QString& reason,
                             int code);

    // Error codes are given as WinSock numbers (10061 refused, 10060 timed out,
    // 10054 reset, ...): the numbers the bench staff look for in the event log.
    static int ErrorCode(int qtSocketError);

signals:
    void Connecting();
    void Connected();
    void Disconnected();
    void Error(int code);
    void DataPending();

private:
    void OnStateChanged(int state);
    void OnError(int qtError);
    void DropWatch();

    QTcpSocket* socket_;
    QString host_;
    quint16 port_ = 0;
    bool active_ = false;
    bool wasConnected_ = false;
    QString lastError_;
    // A second descriptor of the connection, held while it stands: Qt closes
    // its own before it reports a peer's close, and only the kernel can tell
    // a reset from an orderly close.
    int watch_ = -1;
};

} // namespace platform
