/*
 * Starts a headless Chromium on a throwaway profile, finds its debugging port and the page's
 * WebSocket address, and then sends JSON commands over that socket. Start has to succeed first,
 * because the other commands go through the socket it leaves connected. Navigate, Evaluate and
 * Screenshot all go through Call, which numbers a command and spins a local event loop until the
 * answer with that number arrives. Qt events of the calling thread are therefore still handled
 * during a wait, so a server living in that thread can answer the page meanwhile.
 */
#include "devtools.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

namespace {

// Limits, in milliseconds, the waits for the target list, for the socket to open and for a
// command's answer. On expiry the loop merely quits, so the code after it must check what it got.
constexpr int kCallLimitMs = 30000;

} // namespace

// Defined here because unique_ptr needs the complete QWebSocket type, which the header only
// declares.
DevTools::DevTools() = default;

// The process is waited for because dir_ is destroyed after this body, and a browser still running
// would go on writing its profile there.
DevTools::~DevTools()
{
    // Null when Start was not called or failed before it reached the socket.
    if (socket_)
        socket_->abort();
    if (browser_.state() != QProcess::NotRunning) {
        browser_.kill();
        browser_.waitForFinished(10000);
    }
}

QString DevTools::ChromiumPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

QString DevTools::Output()
{
    // readAll drains the process's buffer, so the text is gathered in output_ and a later call
    // still returns the earlier part.
    output_ += QString::fromLocal8Bit(browser_.readAll());
    return output_;
}

// Gives up at the first stage that fails, with the reason in error; a browser already started is
// left for the destructor to kill.
bool DevTools::Start(const QString& address, QString* error)
{
    const QString profile = dir_.filePath(QStringLiteral("profile"));
    // Merged, so that Output also gets what Chromium writes to standard error.
    browser_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets Chromium pick a free port, so instances side by side do not collide; about:blank
    // gives it a page to attach to.
    browser_.start(ChromiumPath(),
                   {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                    QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--disable-extensions"),
                    // Only the page's loopback address: anything else resolves nowhere.
                    QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE ") + address,
                    QStringLiteral("--remote-debugging-address=127.0.0.1"), QStringLiteral("--remote-debugging-port=0"),
                    QStringLiteral("about:blank")});
    if (!browser_.waitForStarted(30000)) {
        *error = QStringLiteral("chromium does not start: ") + browser_.errorString();
        return false;
    }
    // The browser names its port in the profile once it listens.
    const QString portFile = QDir(profile).filePath(QStringLiteral("DevToolsActivePort"));
    // Only the first line of the file is the port. Waiting also ends when the browser exits, so a
    // crash at start does not cost the full 60 s.
    QByteArray port;
    (void)QTest::qWaitFor(
        [&] {
            QFile f(portFile);
            if (f.open(QIODevice::ReadOnly))
                port = f.readLine().trimmed();
            return !port.isEmpty() || browser_.state() == QProcess::NotRunning;
        },
        60000);
    if (port.isEmpty()) {
        *error = QStringLiteral("chromium gave no DevTools port: ") + Output();
        return false;
    }
    QNetworkAccessManager nam;
    QNetworkReply* reply =
        nam.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(QString::fromLatin1(port)))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCallLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // After a timeout or a failed request this array is empty, and the search below ends in "lists
    // no page".
    const QJsonArray targets = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    QString page;
    for (const QJsonValue& t : targets)
        if (t.toObject()[QStringLiteral("type")].toString() == QLatin1String("page"))
            page = t.toObject()[QStringLiteral("webSocketDebuggerUrl")].toString();
    if (page.isEmpty()) {
        *error = QStringLiteral("chromium lists no page");
        return false;
    }
    socket_ = std::make_unique<QWebSocket>();
    QEventLoop open;
    QObject::connect(socket_.get(), &QWebSocket::connected, &open, &QEventLoop::quit);
    QObject::connect(socket_.get(), &QWebSocket::disconnected, &open, &QEventLoop::quit);
    QTimer::singleShot(kCallLimitMs, &open, &QEventLoop::quit);
    socket_->open(QUrl(page));
    // Connected, disconnected and the timer all end this loop alike; only the socket's state tells
    // which it was.
    open.exec();
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        *error = QStringLiteral("no DevTools connection: ") + socket_->errorString();
        return false;
    }
    return true;
}

std::optional<QJsonObject> DevTools::Call(const QString& method, const QJsonObject& params, QString* error)
{
    const int id = nextId_++;
    QJsonObject message{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    std::optional<QJsonObject> answer;
    QEventLoop loop;
    const auto conn = QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, &loop, [&](const QString& t) {
        const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
        // Messages without an id, such as browser events, read as 0 here; ids start at 1, so they
        // are never taken for an answer.
        if (o[QStringLiteral("id")].toInt() == id) {
            answer = o;
            loop.quit();
        }
    });
    // A connection lost during the call ends the wait at once instead of after the full limit.
    QObject::connect(socket_.get(), &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(kCallLimitMs, &loop, &QEventLoop::quit);
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    loop.exec();
    QObject::disconnect(conn);
    if (!answer) {
        *error = method + QStringLiteral(": no answer from chromium");
        return std::nullopt;
    }
    if (answer->contains(QStringLiteral("error"))) {
        *error = method + QStringLiteral(": ") +
                 QString::fromUtf8(QJsonDocument((*answer)[QStringLiteral("error")].toObject()).toJson());
        return std::nullopt;
    }
    return (*answer)[QStringLiteral("result")].toObject();
}

bool DevTools::Navigate(const QString& url, QString* error)
{
    if (!Call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), url}}, error))
        return false;
    // Loaded once the floor is in the document.
    return QTest::qWaitFor(
        [&] {
            // A failed evaluation counts as not loaded yet, and polling goes on.
            QString why;
            const auto v = Evaluate(QStringLiteral("document.readyState === 'complete'"), &why);
            return v && v->toBool();
        },
        60000);
}

std::optional<QJsonValue> DevTools::Evaluate(const QString& expression, QString* error)
{
    const auto r = Call(QStringLiteral("Runtime.evaluate"),
                        {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}}, error);
    if (!r)
        return std::nullopt;
    // An expression that throws is still an answered command, so Call reports no error and the
    // exception has to be looked for here.
    if (r->contains(QStringLiteral("exceptionDetails"))) {
        *error = QString::fromUtf8(QJsonDocument((*r)[QStringLiteral("exceptionDetails")].toObject()).toJson());
        return std::nullopt;
    }
    return (*r)[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

bool DevTools::Screenshot(const QString& png, int width, int height, QString* error)
{
    // Scale factor 1 makes one CSS pixel one image pixel, so the picture's width is the width
    // asked for.
    if (!Call(QStringLiteral("Emulation.setDeviceMetricsOverride"),
              {{QStringLiteral("width"), width},
               {QStringLiteral("height"), height},
               {QStringLiteral("deviceScaleFactor"), 1},
               {QStringLiteral("mobile"), false}},
              error))
        return false;
    const auto r =
        Call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}}, error);
    if (!r)
        return false;
    QFile f(png);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        return false;
    }
    f.write(QByteArray::fromBase64((*r)[QStringLiteral("data")].toString().toLatin1()));
    return true;
}
