// The dialog needs a QApplication; the platform's own one also routes what a
// handler throws to the application-wide handler, as in the program.
#include "platform/app_events.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Listing the cases at ctest time runs without the test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
