// Runs the C client (compiled as C, linked to the shared library) against the simulated calibrator.
#include <cstdio>
#include <string>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/largen7clx/sim_fixture.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to the child.
extern char** environ;

namespace {

class CClient : public clxtest::SimMap {};

TEST_F(CClient, EndToEndAgainstTheSimulator)
{
    sim::SimCalibratorOptions o;
    o.inputCurrentMa = 7.5;
    // The client pauses 20 ms between read-backs, so 300 ms of settling takes it more than one
    // round.
    o.settleMs = 300;
    StartSim(51, o);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv wants pointers to writable char, so the arguments are arrays and not literals.
    char exe[] = CLX_C_CLIENT;
    char port[] = "51";
    char volts[] = "2.5";
    char* argv[] = {exe, port, volts, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe, &actions, nullptr, argv, environ), 0);
    // The parent's write end is closed right after this: while the parent held it, read would not
    // report the end and the loop below would hang.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n = 0;
    // Reading to the end before waitpid keeps the client from blocking on a full pipe.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("voltage 2.50000 after "), std::string::npos) << text;
    EXPECT_EQ(text.find("after 1 read-backs"), std::string::npos) << "the output should take a few rounds to settle";
    EXPECT_NE(text.find("current 7.50000 overload 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("thermocouple 25.00 cold junction 23.00 overload 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("done\n"), std::string::npos) << text;
}

} // namespace
