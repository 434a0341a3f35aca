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
            Report(QStringLiteral("неизвестная ошибка"));
        }
    }
};

// A slot of ours for connect(): the member function runs under AppEvents::Guard,
// so that nothing it throws unwinds through Qt's frames (they have no unwind
// tables; what they hold would leak and their clean-up would be skipped).
template <class Obj, class R, class... A> auto Guarded(Obj* object, R (Obj::*slot)(A...))
{
    return [object, slot](A... args) { AppEvents::Guard([&] { (object->*slot)(args...); }); };
}

// Catches what escapes any event delivered through the event loop; the last
// resort, since by then the exception has crossed Qt's frames.
class Application : public QApplication {
public:
    Application(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;

    // How many exceptions reached notify, that is, escaped a handler of ours
    // into Qt. Every handler guards itself, so this stays 0.
    static int EscapedExceptions();
};

} // namespace platform
