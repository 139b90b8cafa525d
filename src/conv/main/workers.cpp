// The conversion workers (the worker pool with large stacks) and whole-file
// output: files that appear complete or not at all, and no temporary file
// left behind when the run is interrupted.
#include "conv/main.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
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
bool write_all(int fd, std::string_view bytes);

bool write_all(int fd, const std::vector<std::string_view>& pieces) {
    for (std::string_view piece : pieces) {
        if (!write_all(fd, piece)) {
            return false;
        }
    }
    return true;
}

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

// Named temporary files, from their creation to their rename or removal, so
// that SIGINT, SIGTERM or SIGHUP can remove them before the process dies.
// Plain slots of strdup'ed paths: the handler may only read and unlink.
constexpr size_t TEMP_SLOTS = 64;
std::atomic<char*> temp_slots[TEMP_SLOTS];
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void remove_temps_and_die(int sig) {
    for (std::atomic<char*>& slot : temp_slots) {
        if (char* p = slot.load()) {
            ::unlink(p);
        }
    }
    // End as the signal would have ended the process without the handler.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Once per process; a signal that is ignored (nohup) or handled elsewhere is
// left as it is.
void install_cleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : CLEANUP_SIGNALS) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
                (old.sa_flags & SA_SIGINFO) == 0) {
                struct sigaction sa {};
                sa.sa_handler = remove_temps_and_die;
                sigemptyset(&sa.sa_mask);
                ::sigaction(sig, &sa, nullptr);
            }
        }
    });
}

// The cleanup signals held back while a name is created and listed, so that
// no signal falls between the two.
struct HeldSignals {
    sigset_t old;
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : CLEANUP_SIGNALS) {
            sigaddset(&set, sig);
        }
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

void list_temp(const std::string& path) {
    char* copy = ::strdup(path.c_str());
    for (std::atomic<char*>& slot : temp_slots) {
        char* none = nullptr;
        if (copy != nullptr && slot.compare_exchange_strong(none, copy)) {
            return;
        }
    }
    std::free(copy); // all slots taken: the file is only removed on errors
}

void unlist_temp(const std::string& path) {
    for (std::atomic<char*>& slot : temp_slots) {
        char* p = slot.load();
        if (p != nullptr && path == p && slot.compare_exchange_strong(p, nullptr)) {
            std::free(p);
            return;
        }
    }
}

std::string temp_name(const std::string& dir, const std::string& base) {
    return dir + "." + base + ".tmp" + py::itos(::getpid()) + "-" + py::utos(temp_counter.fetch_add(1));
}

// Creates a named file for `t` with the next free temporary name and lists it.
Status name_temp(TempFile& t, const std::function<int(const std::string&)>& create) {
    install_cleanup();
    for (int attempt = 0;; ++attempt) {
        std::string name = temp_name(t.dir, t.base);
        HeldSignals held;
        if (create(name) == 0) {
            list_temp(name);
            t.path = std::move(name);
            return {};
        }
        if (errno != EEXIST || attempt > 100) {
            return err(sys_error(errno));
        }
    }
}

// Makes sure the rename reaches the disk. A folder that cannot be synced (some
// file systems refuse) is not an error; a failed write-back is.
Status sync_folder(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0 && e == EIO) {
        return err(sys_error(e));
    }
    return {};
}

// Gives an unnamed temporary file its temporary name: a link cannot replace
// an existing file, a rename can. Fails where neither /proc nor
// AT_EMPTY_PATH (which needs a capability) can name the file.
Status link_temp(TempFile& t) {
    const std::string self = "/proc/self/fd/" + py::itos(t.fd);
    return name_temp(t, [&](const std::string& name) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        return errno == EEXIST ? -1 : ::linkat(t.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    });
}

// Writes all of `bytes` into a file that exists and is no regular file.
Status write_in_place(const std::string& path, const std::vector<std::string_view>& bytes) {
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

Result<TempFile> temp_file(const std::string& target, bool unnamed) {
    TempFile t;
    size_t slash = target.rfind('/');
    t.dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    t.base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (unnamed) {
        // Unnamed until it is complete: nothing is left behind whatever ends
        // the process, even SIGKILL.
        t.fd = ::open(t.dir.empty() ? "." : t.dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (t.fd >= 0) {
            return t;
        }
    }
    TRY_OK(name_temp(t, [&t](const std::string& name) {
        t.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return t.fd < 0 ? -1 : 0;
    }));
    return t;
}

void temp_drop(TempFile& t) {
    if (t.fd >= 0) {
        ::close(t.fd);
        t.fd = -1;
    }
    if (!t.path.empty()) {
        ::unlink(t.path.c_str());
        unlist_temp(t.path);
        t.path.clear();
    }
}

Status temp_commit(TempFile& t, const std::string& target) {
    auto fail = [&t](int e) {
        temp_drop(t);
        return err(sys_error(e));
    };
    if (::fsync(t.fd) != 0) {
        return fail(errno);
    }
    if (t.path.empty()) {
        if (Status named = link_temp(t); !named) {
            temp_drop(t);
            return named;
        }
    }
    if (::close(t.fd) != 0) {
        t.fd = -1;
        return fail(errno);
    }
    t.fd = -1;
    if (::rename(t.path.c_str(), target.c_str()) != 0) {
        return fail(errno);
    }
    unlist_temp(t.path);
    t.path.clear();
    return sync_folder(t.dir);
}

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
    return write_replace(path, std::vector<std::string_view>{bytes});
}

Status write_replace(const std::string& path, const std::vector<std::string_view>& bytes) {
    // Through a link the file it names is replaced, as writing would.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A device or FIFO takes the bytes itself; replacing it with a regular
    // file would break whatever relies on it (/dev/null, a reader's pipe).
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        return write_in_place(target, bytes);
    }
    std::optional<mode_t> mode;
    if (exists && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }
    for (bool unnamed : {true, false}) {
        TempFile t = TRY(temp_file(target, unnamed));
        if (!write_all(t.fd, bytes)) {
            int e = errno;
            temp_drop(t);
            return err(sys_error(e));
        }
        if (mode) {
            // Replacing a file keeps its permission bits.
            ::fchmod(t.fd, *mode);
        }
        if (t.path.empty() && !link_temp(t)) {
            // No way to name an unnamed file here: write a named one.
            temp_drop(t);
            continue;
        }
        return temp_commit(t, target);
    }
    return err(sys_error(EINVAL));
}

} // namespace conv::main
