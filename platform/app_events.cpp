/*
 * Routes error messages to one replaceable handler and runs each Qt event delivery under Guard, so
 * an exception becomes a report and the event loop continues.
 */
#include "platform/app_events.h"

#include <cstdio>

namespace platform {

namespace {
AppEvents::Handler& CurrentHandler()
{
    static AppEvents::Handler handler;
    return handler;
}
} // namespace

void AppEvents::SetHandler(Handler handler)
{
    CurrentHandler() = std::move(handler);
}

void AppEvents::Report(const QString& message)
{
    if (CurrentHandler())
        CurrentHandler()(message);
    else
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

namespace {
int g_escaped = 0;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    bool result = false;
    bool completed = false;
    AppEvents::Guard([&] {
        result = QApplication::notify(receiver, event);
        completed = true;
    });
    // Still false only if the delivery threw; result cannot show this, since false is also an
    // ordinary return value of notify.
    if (!completed)
        ++g_escaped;
    return result;
}

int Application::EscapedExceptions()
{
    return g_escaped;
}

} // namespace platform
