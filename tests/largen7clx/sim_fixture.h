#pragma once
// A simulated calibrator on a real pseudo-terminal, registered in a serial device map of the
// test's own (a temporary folder in SERIALCOMM_DIR), under a COM number the test picks.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/calibrator/sim_calibrator.h"

namespace clxtest {

inline std::string MakeTempDir()
{
    char pattern[] = "/tmp/clx-map-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    return dir != nullptr ? std::string(dir) : std::string();
}

inline int OpenFdCount()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

class SimMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        ::setenv("SERIALCOMM_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        sim_.reset();
        ::unsetenv("SERIALCOMM_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Starts a calibrator as COM<port> in this test's map.
    sim::SimCalibrator& StartSim(int port, sim::SimCalibratorOptions options = {})
    {
        options.portNumber = port;
        options.serialcommDir = dir_;
        sim_ = std::make_unique<sim::SimCalibrator>(options);
        std::string error;
        EXPECT_TRUE(sim_->Start(&error)) << error;
        return *sim_;
    }

    std::string dir_;
    std::unique_ptr<sim::SimCalibrator> sim_;
};

} // namespace clxtest
