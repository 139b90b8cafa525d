// The worker pool of every parallel stage (map-text parsing, per-map
// conversions, texture groups): a fixed number of threads take job positions
// from one shared atomic counter until none are left, and the caller gets
// control back only when all of them have ended. Callers put their results
// back by position, so nothing depends on thread timing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pool {

// The number of online processors the system reports; 1 when it cannot tell.
size_t online_processors();

// The number of processors this process may run on: the processors in its
// CPU affinity mask (`taskset -c 0` gives 1), else the online count; at
// least 1. What worker counts are taken from.
size_t usable_processors();

// Runs job(k) for every k below `count` on `threads` threads (at least one is
// started, even for no jobs), each position taken once. `stack` is each
// thread's stack size in bytes (0: the system's default). A broken invariant
// in a job (`fatal`) prints its message on standard error and ends that
// thread; the others take the remaining positions. Returns those messages in
// the order they happened (none: empty). A thread that cannot be started
// stops the run (101).
std::vector<std::string> run(size_t threads, size_t count, const std::function<void(size_t)>& job,
                             size_t stack = 0);

} // namespace pool
