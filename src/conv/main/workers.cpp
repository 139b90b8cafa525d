// The conversion workers (the worker pool with large stacks) and whole-file
// output: files that appear complete or not at all.
#include "conv/main.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conv/main/run.h"
#include "conv/py.h"
#include "pool.h"

namespace conv::main {

namespace {

// Deep recursion in the geometry of big maps needs far more than the default
// 8 MiB.
constexpr size_t WORKER_STACK = size_t{256} << 20;
constexpr size_t MAX_JOBS = 8;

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

// Writes all of `bytes` into a file that exists and is no regular file.
Status write_in_place(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return err(sys_error(errno));
    }
    bool ok = write_all(fd, bytes);
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    return ok ? Status{} : err(sys_error(e));
}

} // namespace

size_t job_count(size_t maps, bool serial) {
    if (serial) {
        return 1;
    }
    size_t jobs = std::min(pool::usable_processors(), maps);
    return std::clamp<size_t>(jobs, 1, MAX_JOBS);
}

std::vector<std::string> run_workers(size_t jobs, size_t count, const std::function<void(size_t)>& job) {
    return pool::run(jobs, count, job, WORKER_STACK);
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
    // A device or FIFO takes the bytes itself; replacing it with a regular
    // file would break whatever relies on it (/dev/null, a reader's pipe).
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return write_in_place(target, bytes);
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
