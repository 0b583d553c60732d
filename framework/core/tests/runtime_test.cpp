/*
 * Checks the two ways of running work on a Runtime: tasks on a fixed set of workers, and blocking
 * jobs on a pool that grows. Latches make the tests wait for actual completion instead of guessed
 * delays.
 */
#include "fw/runtime.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <stdexcept>

using namespace std::chrono_literals;

TEST(Runtime, TasksRunAndAThrowingTaskDoesNotStopTheWorkers) {
    fw::Runtime rt(2);
    std::atomic<int> done{0};
    std::latch all(100);
    for (int i = 0; i < 100; ++i)
        rt.spawn([&, i] {
            if (i % 10 == 0) {
                // Counted down before the throw, otherwise the latch would never reach zero.
                all.count_down();
                throw std::runtime_error("task failure");
            }
            // Raised before the count down, so all 90 increments are visible once the wait is
            // over.
            ++done;
            all.count_down();
        });
    // try_wait may return false even at zero, so wait settles it.
    ASSERT_TRUE(all.try_wait() || (all.wait(), true));
    EXPECT_EQ(done.load(), 90);
}

TEST(Runtime, BlockingPoolGrowsSoThatWaitingJobsDoNotStarveEachOther) {
    fw::Runtime rt(1);
    // Twenty jobs that each wait until all twenty are running: only a growing pool finishes.
    std::latch running(20);
    std::latch finished(20);
    for (int i = 0; i < 20; ++i)
        rt.spawn_blocking([&] {
            running.count_down();
            running.wait();
            finished.count_down();
        });
    // The deadline turns a pool that stops growing into a failed expectation instead of an endless
    // wait here.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finished.try_wait() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(finished.try_wait());
    EXPECT_GE(rt.blocking_threads(), 20u);
}
