#pragma once
// A test suite whose cases share one PostgreSQL server of their own, started
// once for the suite (initdb and a start cost seconds). Suite is the derived
// fixture, so each suite has its own server.

#include "pg_server.h"

#include <gtest/gtest.h>

template <class Suite> class PgServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PgServer::Installed())
            return;
        server_ = new PgServer;
        QString why;
        if (!server_->Init(&why) || !server_->Start(&why)) {
            startError_ = why;
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!PgServer::Installed())
            GTEST_SKIP() << "postgresql-15 is not installed";
        ASSERT_NE(server_, nullptr) << startError_.toStdString();
    }

    static inline PgServer* server_ = nullptr;
    static inline QString startError_;
};
