#include "platform/app_events.h"

int main(int argc, char** argv)
{
    platform::Application app(argc, argv);
    app.setApplicationName(QStringLiteral("АТ ТРОМ"));
    return 0;
}
