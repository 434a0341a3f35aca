// A released handle stays dead, also when the allocator hands its memory to the
// next handle: a caller keeping a stale handle must never drive somebody else's
// instrument. This binary turns the allocator's quarantine off so that freed
// memory is reused at once, as it is without the sanitizer.
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "largen7clx/largen7clx.h"

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

TEST(HandleRegistry, ReleasedHandlesNeverComeBack)
{
    std::vector<CLXHandle> released;
    std::vector<CLXHandle> live;
    for (int round = 0; round < 200; ++round) {
        CLXHandle h = CreateLargen7CLX();
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, CLX_INVALID_HANDLE);
        ASSERT_EQ(std::count(released.begin(), released.end(), h), 0)
            << "round " << round << ": a released handle was issued again";
        ASSERT_EQ(CLXSetComPortNo(h, 7), 0);
        if (round % 3 == 0) {
            live.push_back(h); // some stay alive while others come and go
        } else {
            ReleaseLargen7CLX(h);
            released.push_back(h);
        }
        for (CLXHandle old : released) {
            int port = -5;
            ASSERT_EQ(CLXGetComPortNo(old, &port), 1) << "round " << round;
            ASSERT_EQ(port, -5);
            ASSERT_EQ(CLXSetComPortNo(old, 9), 1);
        }
    }
    for (CLXHandle h : live) {
        int port = 0;
        EXPECT_EQ(CLXGetComPortNo(h, &port), 0);
        EXPECT_EQ(port, 7); // no stale handle changed a live one
        ReleaseLargen7CLX(h);
        EXPECT_EQ(CLXGetComPortNo(h, &port), 1);
    }
}

TEST(HandleRegistry, MadeUpHandlesAreRefusedWithoutReadingThem)
{
    // Any read through these addresses faults, so a refusal proves nothing was read.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    CLXHandle live = CreateLargen7CLX();
    for (CLXHandle h : {reinterpret_cast<CLXHandle>(page), reinterpret_cast<CLXHandle>(static_cast<char*>(page) + 64),
                        static_cast<CLXHandle>(nullptr), CLX_INVALID_HANDLE}) {
        int port = -5;
        EXPECT_EQ(CLXGetComPortNo(h, &port), 1);
        EXPECT_EQ(port, -5);
        EXPECT_EQ(CLXCheckConnection(h), 1);
        ReleaseLargen7CLX(h); // does nothing, and leaves the live handle alone
    }
    int port = 0;
    EXPECT_EQ(CLXGetComPortNo(live, &port), 0);
    ReleaseLargen7CLX(live);
    munmap(page, 4096);
}
