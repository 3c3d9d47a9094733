// AssetLockTests.cpp: one run at a time, refused rather than queued, across threads.
#include <Setup/AssetLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvalen::setup {
namespace {

TEST(AssetLock, SecondCallerIsRefusedUntilTheHoldEnds) {
    AssetLock lock;
    EXPECT_FALSE(lock.isHeld());
    {
        auto hold = lock.tryAcquire();
        ASSERT_TRUE(hold.has_value());
        EXPECT_TRUE(hold->holds());
        EXPECT_TRUE(lock.isHeld());
        EXPECT_FALSE(lock.tryAcquire().has_value());

        AssetLock::Hold movedTo = std::move(*hold);
        EXPECT_FALSE(hold->holds());
        EXPECT_TRUE(movedTo.holds());
        hold.reset();  // the moved-from Hold releases nothing
        EXPECT_TRUE(lock.isHeld());
        EXPECT_FALSE(lock.tryAcquire().has_value());
    }
    EXPECT_FALSE(lock.isHeld());
    EXPECT_TRUE(lock.tryAcquire().has_value());
}

TEST(AssetLock, RequireNamesTheOperationOfACallerWithoutTheLock) {
    AssetLock lock;
    auto hold = lock.tryAcquire();
    EXPECT_NO_THROW(hold->require("Fetching the runtime assets"));
    AssetLock::Hold other = std::move(*hold);
    try {
        hold->require("Fetching the runtime assets");
        FAIL() << "a moved-from hold passed";
    } catch (const AssetLockError& error) {
        EXPECT_STREQ(error.what(),
                     "Fetching the runtime assets needs the asset lock, which this caller does not hold");
    }
}

TEST(AssetLock, AtMostOneThreadHoldsItAtATime) {
    AssetLock lock;
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> acquisitions{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (auto hold = lock.tryAcquire()) {
                    if (holders.fetch_add(1) != 0) {
                        overlaps.fetch_add(1);
                    }
                    acquisitions.fetch_add(1);
                    holders.fetch_sub(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(acquisitions.load(), 0);
    EXPECT_FALSE(lock.isHeld());
}

// A run hops between the pool's threads: the Hold taken on one is released on another.
TEST(AssetLock, AHoldMayEndOnAnotherThread) {
    AssetLock lock;
    auto hold = lock.tryAcquire();
    std::thread([h = std::move(*hold)]() mutable { AssetLock::Hold ending = std::move(h); }).join();
    EXPECT_FALSE(lock.isHeld());
}

}  // namespace
}  // namespace orvalen::setup
