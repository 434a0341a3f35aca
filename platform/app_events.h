#pragma once
// The application-wide error handler: anything thrown out of an event handler
// is reported to one place and the program goes on.

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace platform {

class AppEvents {
public:
    // Where reports go; the main window installs its AppEventsException here.
    // Without a handler a report goes to standard error.
    using Handler = std::function<void(const QString& message)>;
    static void SetHandler(Handler handler);
    static void Report(const QString& message);

    // Runs an event handler; whatever it throws is reported.
    template <class F> static void Guard(F&& f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            Report(QString::fromUtf8(e.what()));
        } catch (...) {
            Report(QStringLiteral("Unknown exception"));
        }
    }
};

// Catches what escapes any event delivered through the event loop.
class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace platform
