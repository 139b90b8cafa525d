// The outside picture converter: JPEG, GIF, TIFF, BMP and PNG files that the
// built-in reader declines go through ImageMagick into an 8-bit RGBA PNG.
// The temporary folder lives in a possibly shared TMPDIR, so it is made
// exclusively and private, every file in it is reached through the folder's
// descriptor without following links, and the child works inside it by
// relative names (no part of TMPDIR reaches ImageMagick's file-name syntax).
#include "resources.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "conv/py.h"

extern char** environ;

namespace resources {

namespace {

// Named explicitly: another `convert` may come first on the search path.
constexpr const char* PROGRAM = "convert-im6.q16";

std::atomic<uint64_t> folder_counter{0};

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

std::string parent_folder() {
    const char* t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? std::string(t) : std::string("/tmp");
}

// Opens the parent folder, creating missing components (mode 0700).
int open_parent(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return -1;
            }
        }
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t k = ::write(fd, data.data(), data.size());
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(k));
    }
    return true;
}

std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t k = ::read(fd, buf, sizeof buf);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k < 0) {
            return std::nullopt;
        }
        if (k == 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(k));
    }
}

// Removes the entries of our own folder (files the call and its child made;
// the folder is private, so nothing else can be in it) and then the folder.
void remove_folder(int parent, const std::string& name, int dir) {
    int probe = ::dup(dir);
    if (probe >= 0) {
        if (DIR* ds = ::fdopendir(probe)) {
            std::vector<std::string> names;
            while (dirent* e = ::readdir(ds)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    names.emplace_back(e->d_name);
                }
            }
            ::closedir(ds);
            for (const std::string& n : names) {
                if (::unlinkat(dir, n.c_str(), 0) != 0 && errno == EISDIR) {
                    ::unlinkat(dir, n.c_str(), AT_REMOVEDIR);
                }
            }
        } else {
            ::close(probe);
        }
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The child's environment: ours, with ImageMagick's own temporary files sent
// into our folder, so they go when it goes.
std::vector<std::string> child_env(const std::string& folder) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string_view v(*e);
        if (v.substr(0, 7) != "TMPDIR=" && v.substr(0, 22) != "MAGICK_TEMPORARY_PATH=") {
            env.emplace_back(v);
        }
    }
    env.push_back("TMPDIR=" + folder);
    env.push_back("MAGICK_TEMPORARY_PATH=" + folder);
    return env;
}

// Runs the converter inside `dir`; whether it exited normally with status 0
// within `limit`. The child stays in our process group, so a group kill
// reaches it, and only its own pid is waited for.
bool run_converter(int dir, const std::string& folder, std::string_view coder,
                   std::chrono::milliseconds limit) {
    std::string input = std::string(coder) + ":in[0]";
    std::vector<std::string> args = {PROGRAM, input, "-interlace", "none", "PNG32:out.png"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = child_env(folder);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        return false;
    }
    if (posix_spawnattr_init(&at) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return false;
    }
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    bool ok = posix_spawn_file_actions_addfchdir_np(&fa, dir) == 0 &&
              posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&fa, 1, 2) == 0 &&
              posix_spawnattr_setsigmask(&at, &none) == 0 && posix_spawnattr_setsigdefault(&at, &dflt) == 0 &&
              posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    if (ok) {
        ok = posix_spawnp(&pid, PROGRAM, &fa, &at, argv.data(), envp.data()) == 0;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (!ok) {
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(500);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::optional<textures::Img> convert_outside(std::string_view data, std::string_view coder,
                                             std::chrono::milliseconds limit) {
    std::string parent_path = parent_folder();
    std::string name = "ridaz-sips-" + conv::py::itos(static_cast<int64_t>(::getpid())) + "-" +
                       conv::py::utos(folder_counter.fetch_add(1));
    Fd parent(open_parent(parent_path));
    if (parent.fd < 0) {
        return std::nullopt;
    }
    // An existing entry of that name, planted or left over, is never reused.
    if (::mkdirat(parent.fd, name.c_str(), 0700) != 0) {
        return std::nullopt;
    }
    Fd dir(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat own;
    if (dir.fd < 0 || ::fstat(dir.fd, &own) != 0 || own.st_uid != ::geteuid() || (own.st_mode & 077) != 0) {
        // Replaced between the two calls: not ours to fill or to empty.
        return std::nullopt;
    }
    std::optional<textures::Img> out;
    {
        Fd in(::openat(dir.fd, "in", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        bool written = in.fd >= 0 && write_all(in.fd, data);
        std::string folder = parent_path + "/" + name;
        if (written && run_converter(dir.fd, folder, coder, limit)) {
            Fd png(::openat(dir.fd, "out.png", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            if (png.fd >= 0 && ::fstat(png.fd, &st) == 0 && S_ISREG(st.st_mode)) {
                if (auto bytes = read_all(png.fd)) {
                    Decoded r = decode_png(*bytes);
                    if (r && *r) {
                        out = std::move(**r);
                    }
                }
            }
        }
    }
    remove_folder(parent.fd, name, dir.fd);
    return out;
}

} // namespace resources
