#pragma once
// Debian's headless Chromium driven over its DevTools socket: one page that
// stays loaded while the test reads it, so a test can see a page change by
// itself without a reload.

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>

class QWebSocket;

class DevTools {
public:
    DevTools();
    ~DevTools();

    static QString ChromiumPath(); // empty when not installed

    // Pages are fetched from this loopback address only; nothing else resolves.
    bool Start(const QString& address, QString* error);
    bool Navigate(const QString& url, QString* error);
    // The expression's value (returned by value); nullopt with the reason.
    std::optional<QJsonValue> Evaluate(const QString& expression, QString* error);
    // A PNG of the page at this size.
    bool Screenshot(const QString& png, int width, int height, QString* error);
    QString Output(); // what the browser wrote, for a failure message

private:
    std::optional<QJsonObject> Call(const QString& method, const QJsonObject& params, QString* error);

    QTemporaryDir dir_;
    QProcess browser_;
    std::unique_ptr<QWebSocket> socket_;
    int nextId_ = 1;
    QString output_;
};
