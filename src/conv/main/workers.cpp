// The conversion worker pool and whole-file output: pthreads with large
// stacks sharing one atomic work counter, and files that appear complete or
// not at all.
#include "conv/main.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conv/py.h"

namespace conv::main {

namespace {

// Deep recursion in the geometry of big maps needs far more than the default
// 8 MiB; std::thread cannot set a stack size.
constexpr size_t WORKER_STACK = size_t{256} << 20;
constexpr size_t MAX_JOBS = 8;

struct Pool {
    size_t count = 0;
    const std::function<void(size_t)>* job = nullptr;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::vector<std::string> failures;
};

void* worker(void* arg) {
    Pool& pool = *static_cast<Pool*>(arg);
    FatalScope scope;
    for (;;) {
        size_t k = pool.next.fetch_add(1, std::memory_order_seq_cst);
        if (k >= pool.count) {
            break;
        }
        try {
            (*pool.job)(k);
        } catch (const FatalError& e) {
            // This worker stops; the others drain the work list.
            std::string line = e.message + "\n";
            std::fflush(stdout);
            ssize_t ignored = ::write(2, line.data(), line.size());
            (void)ignored;
            std::lock_guard<std::mutex> g(pool.lock);
            pool.failures.push_back(e.message);
            break;
        }
    }
    return nullptr;
}

std::string sys_error(int e) {
    return std::strerror(e);
}

// Writes all of `bytes` to fd, through short writes and interruptions.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::atomic<uint64_t> temp_counter{0};

} // namespace

size_t job_count(size_t maps, bool serial) {
    if (serial) {
        return 1;
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    size_t jobs = online > 0 ? static_cast<size_t>(online) : 1;
    jobs = std::min(jobs, maps);
    return std::clamp<size_t>(jobs, 1, MAX_JOBS);
}

std::vector<std::string> run_workers(size_t jobs, size_t count, const std::function<void(size_t)>& job) {
    Pool pool;
    pool.count = count;
    pool.job = &job;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0 || ::pthread_attr_setstacksize(&attr, WORKER_STACK) != 0) {
        fatal("worker pool: cannot set a thread stack of 256 MiB");
    }
    std::vector<pthread_t> threads;
    for (size_t t = 0; t < jobs; ++t) {
        pthread_t th;
        int rc = ::pthread_create(&th, &attr, worker, &pool);
        if (rc != 0) {
            fatal("worker pool: cannot start a conversion thread: " + sys_error(rc));
        }
        threads.push_back(th);
    }
    ::pthread_attr_destroy(&attr);
    for (pthread_t th : threads) {
        ::pthread_join(th, nullptr);
    }
    return std::move(pool.failures);
}

Status write_replace(const std::string& path, std::string_view bytes) {
    // Through a link the file it names is replaced, as writing would.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir + "." + base + ".tmp" + py::itos(::getpid()) + "-" + py::utos(temp_counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            return err(sys_error(errno));
        }
    }
    bool ok = write_all(fd, bytes);
    int e = errno;
    if (ok && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Replacing a file keeps its permission bits.
        ::fchmod(fd, st.st_mode & 07777);
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        e = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return err(sys_error(e));
    }
    return {};
}

} // namespace conv::main
