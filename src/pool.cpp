// The worker pool: pthreads (std::thread cannot set a stack size) sharing one
// atomic position counter.
#include "pool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "conv/py.h"
#include "result.h"

namespace pool {

namespace {

// Hands the positions 0 to `count` - 1 out to a set of pthreads and gathers the messages of jobs
// that failed. `run` keeps one Shared on its own stack and gives each thread its address; `worker`
// claims positions through `next` until they run out. Once all threads have started, `run` joins
// them before returning, which keeps Shared and the job alive while workers use them.
struct Shared {
    size_t count = 0;
    const std::function<void(size_t)>* job = nullptr;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
};

void* worker(void* arg) {
    Shared& shared = *static_cast<Shared*>(arg);
    FatalScope scope;
    for (;;) {
        // fetch_add returns the old value, so no two threads get the same k. With 3 jobs and 2
        // threads that both finish, `next` ends at 5.
        size_t k = shared.next.fetch_add(1, std::memory_order_seq_cst);
        if (k >= shared.count) {
            break;
        }
        try {
            (*shared.job)(k);
        } catch (const FatalError& e) {
            // This worker stops; the others drain the positions.
            std::string line = e.message + "\n";
            // Pushes out buffered standard output first, since the write below bypasses stdio.
            std::fflush(stdout);
            ssize_t ignored = ::write(2, line.data(), line.size());
            (void)ignored;
            std::lock_guard<std::mutex> g(shared.lock);
            shared.failures.push_back(e.message);
            break;
        }
    }
    return nullptr;
}

} // namespace

size_t online_processors() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's mask does not fit cpu_set_t; the online count then answers instead.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) {
            return static_cast<size_t>(n);
        }
    }
    return online_processors();
}

std::vector<std::string> run(size_t threads, size_t count, const std::function<void(size_t)>& job,
                             size_t stack) {
    Shared shared;
    shared.count = count;
    shared.job = &job;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        fatal("worker pool: cannot set up thread attributes");
    }
    if (stack != 0 && ::pthread_attr_setstacksize(&attr, stack) != 0) {
        fatal("worker pool: cannot set a thread stack of " + conv::py::utos(stack >> 20) + " MiB");
    }
    std::vector<pthread_t> started;
    started.reserve(std::max<size_t>(threads, 1));
    for (size_t t = 0; t < std::max<size_t>(threads, 1); ++t) {
        pthread_t th;
        // pthread_create returns its error code rather than setting errno.
        int rc = ::pthread_create(&th, &attr, worker, &shared);
        if (rc != 0) {
            fatal(std::string("worker pool: cannot start a thread: ") + std::strerror(rc));
        }
        started.push_back(th);
    }
    ::pthread_attr_destroy(&attr);
    for (pthread_t th : started) {
        ::pthread_join(th, nullptr);
    }
    // Read without the lock, as the joins have ended every writer.
    return std::move(shared.failures);
}

} // namespace pool
