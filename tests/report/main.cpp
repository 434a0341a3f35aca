#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // QImage reads the screenshots; the offscreen platform is enough.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
