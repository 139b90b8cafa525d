// The conversion worker pool (every position once, large stacks, internal
// failures that let the others drain) and whole-file output that never leaves
// a partly written file.
#include "conv/main.h"
#include "conv/main/run.h"
#include "temp_dir.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace conv::main;
namespace fs = std::filesystem;

namespace {

using testutil::TempDir;

// The names in the folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order, so the sort is what makes comparison with a
    // fixed list possible.
    std::sort(out.begin(), out.end());
    return out;
}

// Reads in binary until end of file. A missing file also gives an empty string, so an empty result
// does not prove that the file exists. On a FIFO, the open waits for a writer and the read lasts
// until the writing side is closed.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

TEST(Workers, JobCountRule) {
    // True as the second argument forces one job whatever the number of positions. Zero positions
    // still give one job, never zero.
    EXPECT_EQ(job_count(32, true), 1u);
    EXPECT_EQ(job_count(0, true), 1u);
    EXPECT_EQ(job_count(0, false), 1u);
    EXPECT_EQ(job_count(1, false), 1u);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf can return -1, so the value is raised to at least 1 before the cap of 8. With 16
    // processors, 100 positions give 8 jobs and 2 positions give 2.
    size_t want = std::min<size_t>(std::max<long>(online, 1), 8);
    EXPECT_EQ(job_count(100, false), want);
    EXPECT_EQ(job_count(2, false), std::min<size_t>(want, 2));
}

TEST(Workers, EveryPositionOnceOnLargeStacks) {
    for (size_t jobs : {1, 3, 8}) {
        // Workers update these counters concurrently. Atomics cannot be moved, so the vector is
        // built at its full size and never grows.
        std::vector<std::atomic<int>> seen(500);
        std::atomic<size_t> small_stacks{0};
        std::vector<std::string> failures = run_workers(jobs, seen.size(), [&](size_t k) {
            seen[k].fetch_add(1);
            pthread_attr_t attr;
            size_t size = 0;
            // Asks for the stack of the thread that is running this position. The one-job round is
            // held to the same size, so running the callback on a caller with a smaller stack
            // would fail the test.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
            // 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. Smaller stacks are only
            // counted here and are checked once the pool has returned.
            if (size < (size_t{256} << 20)) {
                small_stacks.fetch_add(1);
            }
        });
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(small_stacks.load(), 0u);
        for (size_t k = 0; k < seen.size(); ++k) {
            ASSERT_EQ(seen[k].load(), 1) << "position " << k << " with " << jobs << " jobs";
        }
    }
    // With four jobs but no positions, the pool must return without calling the callback.
    EXPECT_TRUE(run_workers(4, 0, [](size_t) { FAIL() << "no position to run"; }).empty());
}

TEST(Workers, InternalFailureEndsOneWorkerOthersDrain) {
    // Four workers, one failing early: every other position still runs.
    std::vector<std::atomic<int>> seen(200);
    std::vector<std::string> failures = run_workers(4, seen.size(), [&](size_t k) {
        // The check comes before the counter is raised and fatal does not return, so position 5
        // stays at 0. Its message comes back as the only entry in the failure list.
        if (k == 5) {
            fatal("broken invariant at 5");
        }
        seen[k].fetch_add(1);
        // The short pause keeps the work spread over several workers, so that others are still
        // busy when one of them ends.
        usleep(100);
    });
    EXPECT_EQ(failures, std::vector<std::string>{"broken invariant at 5"});
    int ran = 0;
    for (size_t k = 0; k < seen.size(); ++k) {
        ran += seen[k].load();
        EXPECT_EQ(seen[k].load(), k == 5 ? 0 : 1) << k;
    }
    EXPECT_EQ(ran, 199);
    // A single worker that fails ends the pool there.
    std::vector<size_t> order;
    failures = run_workers(1, 10, [&](size_t k) {
        // The position is recorded before the failure, so 3 is the last entry and 4 to 9 never
        // run. The plain vector needs no lock because there is only one worker.
        order.push_back(k);
        if (k == 3) {
            fatal("stop");
        }
    });
    EXPECT_EQ(failures, std::vector<std::string>{"stop"});
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(WriteReplace, NewReplacedAndLinkedFiles) {
    TempDir d;
    std::string p = (d.path / "out.sceA").string();
    ASSERT_TRUE(write_replace(p, "first"));
    EXPECT_EQ(slurp(p), "first");
    // The changed mode must survive the next write, which replaces the whole contents. The mask
    // used below drops the file-type bits, so only permissions are compared.
    chmod(p.c_str(), 0640);
    ASSERT_TRUE(write_replace(p, std::string(100000, 'x')));
    EXPECT_EQ(slurp(p), std::string(100000, 'x'));
    struct stat st {};
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A link keeps pointing at the file, which gets the new bytes.
    std::string link = (d.path / "link.sceA").string();
    // The relative target is resolved from the link's own folder, not from the working directory
    // of the test.
    fs::create_symlink("out.sceA", link);
    ASSERT_TRUE(write_replace(link, "through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(p), "through the link");
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"link.sceA", "out.sceA"}));
    // An empty file is a file too.
    ASSERT_TRUE(write_replace(p, ""));
    EXPECT_EQ(slurp(p), "");
}

TEST(WriteReplace, FailuresLeaveNothingBehind) {
    TempDir d;
    Status s = write_replace((d.path / "missing" / "out.sceA").string(), "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "No such file or directory");
    fs::create_directory(d.path / "dir.sceA");
    // The target name is taken by a folder. The listing below shows that the folder stays and that
    // no temporary file is left beside it.
    s = write_replace((d.path / "dir.sceA").string(), "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Is a directory");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"dir.sceA"});
}

TEST(WriteReplace, ShortWriteKeepsTheOldFile) {
    // A file-size limit makes the write fail half way (as a full disk would):
    // the old file must stay whole and no temporary file may remain.
    TempDir d;
    std::string p = (d.path / "out.sceA").string();
    ASSERT_TRUE(write_replace(p, "old contents"));
    // The size limit and the ignored signal belong to the child process alone, so the other tests
    // keep their normal settings.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process. When it is ignored, the write fails with "File too
        // large", which the function can report.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        getrlimit(RLIMIT_FSIZE, &lim);
        // The limit of 4096 bytes is far below the 100000 to be written, so the failure comes
        // after some bytes may already have been stored.
        lim.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
        Status r = write_replace(p, std::string(100000, 'n'));
        // _exit skips destructors, so the child does not delete the temporary folder that the
        // parent inspects next. The exit code carries the result across.
        _exit(!r && r.error() == "File too large" ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(p), "old contents");
    EXPECT_EQ(d.entries(), std::vector<std::string>{"out.sceA"});
}

TEST(WriteReplace, DevicesAndFifosAreWrittenDirectly) {
    TempDir d;
    // A device stays the device.
    ASSERT_TRUE(write_replace("/dev/null", "into the void"));
    struct stat st {};
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A FIFO, named directly and through a link, hands the bytes to its reader.
    std::string fifo = (d.path / "pipe.sceA").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = (d.path / "link.sceA").string();
    fs::create_symlink("pipe.sceA", link);
    for (const std::string& target : {fifo, link}) {
        std::string got;
        // Opening a FIFO for writing waits for a reader, and 200000 bytes are more than a Linux
        // pipe holds by default, so the reader must run at the same time as the write.
        std::thread reader([&] { got = slurp(fifo); });
        Status s = write_replace(target, std::string(200000, 'f'));
        // The join comes before the assertion, because leaving the loop with a joinable thread
        // would terminate the program. It also makes reading got safe from a race.
        reader.join();
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(got, std::string(200000, 'f')) << target;
        EXPECT_TRUE(fs::is_fifo(fifo)) << target;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(d.entries(), (std::vector<std::string>{"link.sceA", "pipe.sceA"}));
}

TEST(WriteReplaceDeath, SignalsLeaveNoTemporaryFile) {
    // Each case dies in a fresh process (the handlers are installed there from
    // the signals' default actions). That process runs this test again up to
    // its dying statement and finds the folder through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* ENV = "ZEV_TEST_SIGNAL_FOLDER";
    const bool child = std::getenv(ENV) != nullptr;
    std::string root;
    if (child) {
        root = std::getenv(ENV);
    } else {
        std::string tmpl = (fs::temp_directory_path() / "zev-signals-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl then
        // holds the real folder name.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // Set before the first death test, so that the re-run process inherits it and takes the
        // child branch above.
        setenv(ENV, root.c_str(), 1);
    }
    struct Cleanup {
        bool parent;
        std::string root;
        const char* env;
        // Cleanup sits in a destructor because a failed assertion returns early. Only the parent
        // removes the folder; a child that left the test normally would otherwise delete it while
        // the parent still needs it.
        ~Cleanup() {
            if (parent) {
                fs::remove_all(root);
                unsetenv(env);
            }
        }
    } cleanup{!child, root, ENV};
    // Can this folder hold unnamed files? Only those survive SIGKILL unseen.
    bool unnamed_here = false;
    // Asking for an unnamed file can still yield a named one, so the empty path is the sign that
    // it worked. The probe is dropped in both cases.
    if (Result<TempFile> probe = temp_file((fs::path(root) / "probe").string(), true)) {
        unnamed_here = probe->path.empty();
        temp_drop(*probe);
    }
    struct Case {
        int sig;
        bool unnamed;
    };
    // SIGKILL cannot be handled, so a process killed by it has no chance to remove a named file.
    // It is therefore tried with the unnamed kind only.
    for (Case c : {Case{SIGINT, true}, Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGTERM, false},
                   Case{SIGHUP, true}, Case{SIGHUP, false}, Case{SIGKILL, true}}) {
        if (c.sig == SIGKILL && !unnamed_here) {
            continue;
        }
        const std::string label = std::to_string(c.sig) + (c.unnamed ? "-unnamed" : "-named");
        SCOPED_TRACE(label);
        const fs::path dir = fs::path(root) / label;
        // The child passes through these lines again, so the call must accept a folder that
        // already exists. Each case has its own, such as "2-unnamed" for SIGINT on Linux.
        fs::create_directories(dir);
        const std::string p = (dir / "out.sceA").string();
        ASSERT_TRUE(write_replace(p, "old contents"));
        // The child writes 1 MiB to the temporary file and dies before any commit. Exit codes 2 to
        // 5 mark a wrong setup or a signal that did not kill; none of them matches KilledBySignal,
        // so each fails the case.
        EXPECT_EXIT(
            {
                Result<TempFile> t = temp_file(p, c.unnamed);
                if (!t || (!c.unnamed && t->path.empty())) {
                    _exit(2);
                }
                std::string half(1 << 20, 'h');
                if (write(t->fd, half.data(), half.size()) != static_cast<ssize_t>(half.size())) {
                    _exit(3);
                }
                // Only a named temporary file shows in the folder.
                if (names_in(dir).size() != (t->path.empty() ? 1u : 2u)) {
                    _exit(4);
                }
                kill(getpid(), c.sig);
                _exit(5);
            },
            testing::KilledBySignal(c.sig), "");
        // The parent looks after the child is dead: the half-written file must be gone and the
        // target must still hold its old bytes.
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.sceA"});
        EXPECT_EQ(slurp(p), "old contents");
    }
    // The skip is reported only after the loop, so the six cases with the other signals have
    // already run.
    if (!unnamed_here) {
        GTEST_SKIP() << "the temporary folder's file system makes no unnamed files (O_TMPFILE): SIGKILL not tried";
    }
}

TEST(WriteReplace, TemporaryFileCommittedOrDropped) {
    for (bool unnamed : {true, false}) {
        TempDir d;
        std::string p = (d.path / "out.sceA").string();
        Result<TempFile> t = temp_file(p, unnamed);
        ASSERT_TRUE(t) << t.error();
        ASSERT_EQ(write(t->fd, "new", 3), 3);
        // The new bytes appear under the target name through the commit, and the listing shows no
        // second name left over. The later drop must leave this committed file untouched.
        ASSERT_TRUE(temp_commit(*t, p));
        EXPECT_EQ(slurp(p), "new");
        EXPECT_EQ(d.entries(), std::vector<std::string>{"out.sceA"});
        Result<TempFile> dropped = temp_file(p, unnamed);
        ASSERT_TRUE(dropped) << dropped.error();
        temp_drop(*dropped);
        EXPECT_EQ(d.entries(), std::vector<std::string>{"out.sceA"});
        EXPECT_EQ(slurp(p), "new");
    }
}
