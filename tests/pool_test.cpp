#include "pool.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "result.h"

namespace {

size_t own_stack_size() {
    pthread_attr_t attr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

} // namespace

TEST(Pool, OnlineProcessorsAsTheSystemReports) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(pool::online_processors(), online > 0 ? static_cast<size_t>(online) : 1u);
}

// Worker counts follow the affinity mask, not the online count: a thread
// bound to one processor (as under `taskset -c 0`) may use one.
TEST(Pool, UsableProcessorsFollowTheAffinityMask) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(pool::usable_processors(), static_cast<size_t>(CPU_COUNT(&mask)));
    int first = 0;
    while (!CPU_ISSET(first, &mask)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const size_t bound = pool::usable_processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(bound, 1u);
}

// Each stage asks for its own stack: the conversions a large one, the parse
// the system's default. The threads asked for really run (none is reused
// from the caller), and zero threads still start one.
TEST(Pool, StackSizesAndThreadCounts) {
    struct Row {
        size_t threads, count, stack;
        size_t min_stack, max_threads;
    };
    const size_t big = size_t{64} << 20;
    const Row rows[] = {
        {1, 50, big, big, 1},
        {4, 200, big, big, 4},
        {3, 100, 0, 1, 3},
        {0, 20, 0, 1, 1},
    };
    for (const Row& r : rows) {
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<size_t> small{0}, ran{0};
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<std::string> failures = pool::run(r.threads, r.count, [&](size_t) {
            if (own_stack_size() < r.min_stack) {
                small.fetch_add(1);
            }
            ran.fetch_add(1);
            std::lock_guard<std::mutex> g(lock);
            threads.insert(std::this_thread::get_id());
        }, r.stack);
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(ran.load(), r.count) << r.threads;
        EXPECT_EQ(small.load(), 0u) << r.threads;
        EXPECT_LE(threads.size(), r.max_threads);
        EXPECT_EQ(threads.count(caller), 0u) << "jobs run on pool threads only";
    }
}

// Results put back by position come out the same whatever the thread count.
TEST(Pool, ResultsByPositionIndependentOfThreads) {
    std::vector<uint64_t> want;
    for (size_t threads : {1, 2, 7}) {
        std::vector<uint64_t> out(1000);
        pool::run(threads, out.size(), [&](size_t k) {
            uint64_t h = k * 0x9E3779B97F4A7C15ull;
            for (int i = 0; i < 100; ++i) {
                h ^= h >> 13;
                h *= 0xff51afd7ed558ccdull;
            }
            out[k] = h;
        });
        if (want.empty()) {
            want = out;
        }
        EXPECT_EQ(out, want) << threads;
    }
}

// A broken invariant outside any pool still ends the caller's thread of
// control as before: the scope a pool thread sets does not leak to it.
TEST(Pool, FatalScopeStaysOnPoolThreads) {
    std::vector<std::string> failures = pool::run(2, 4, [](size_t k) {
        if (k == 1) {
            fatal("broken at 1");
        }
    });
    EXPECT_EQ(failures, std::vector<std::string>{"broken at 1"});
    EXPECT_DEATH(fatal("outside the pool"), "outside the pool");
}
