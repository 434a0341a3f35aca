#include "platform/app_events.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Listing the cases at ctest time runs without the test environment; the
    // window tests never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own application class, so that what a handler throws during
    // event delivery reaches the application-wide handler as in the program.
    platform::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
