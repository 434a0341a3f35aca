// trimbench --check on folders of the test's choosing, for the tests that
// must run it as another user (root reads every file) or without Qt's SQL
// drivers: setup_check_helper HOME SYSTEM_DIGEST MAP DEV [data]
// ("data": HOME is the installed program's folder in the user's data folder).

#include "app/setup_check.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 5) {
        std::fputs("usage: setup_check_helper HOME SYSTEM_DIGEST MAP DEV [data]\n", stderr);
        return 2;
    }
    SetupInputs in;
    const bool data = argc > 5 && QByteArray(argv[5]) == "data";
    in.folder = {QString::fromLocal8Bit(argv[1]),
                 data ? platform::ProgramFolder::Choice::Why::DataHome : platform::ProgramFolder::Choice::Why::Home};
    in.systemDigest = QString::fromLocal8Bit(argv[2]);
    in.mapFolder = QString::fromLocal8Bit(argv[3]);
    in.devFolder = QString::fromLocal8Bit(argv[4]);
    in.target = in.service = QStringLiteral("127.0.0.188"); // nothing listens there: refused at once
    in.connectTimeoutMs = 500;
    in.platform = QStringLiteral("offscreen"); // as the tests run it
    int code = 0;
    std::fputs(FormatCheck(RunSetupCheck(in), &code).toUtf8().constData(), stdout);
    return code;
}
