// The front door of the driver: the built binary's exit codes, usage text and
// error texts, the order in which options are taken, the mode checks, the
// environment switches and the path helpers.
#include "conv/main.h"
#include "conv/main/cli.h"
#include "conv/main/modes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "conv/tables.h"
#include "temp_dir.h"

using namespace conv::main;
namespace fs = std::filesystem;

namespace {

using testutil::TempDir;

// Reads the whole file in binary mode so tests compare exact bytes. A file that cannot be opened
// yields an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The result of one child run. The code is the exit status, or 128 plus the signal number if a
// signal ended the child, so SIGKILL (9) shows up as 137.
struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

// Environment of a child: ours without the converter's switches, plus `extra`.
std::vector<std::string> child_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Dropping inherited names that start with QV_ keeps the developer's shell from changing
        // results. Entries shorter than three characters are fine here, because substr clamps the
        // length.
        if (std::string_view(*e).substr(0, 3) != "QV_") {
            env.emplace_back(*e);
        }
    }
    // Switches passed by a test go in after the filter, so a QV_ name given here cannot clash with
    // an inherited copy.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts the program with the argument bytes given; `started` is called with
// the child's pid before waiting for it.
Ran run_binary(const std::string& binary, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::function<void(pid_t)>& started = {}) {
    // The directory holds the child's captured output, so it has to outlive the two slurp calls at
    // the end.
    TempDir dir;
    fs::path out = dir.path / "out", errp = dir.path / "err";
    // This vector owns the strings that envp points into. It must stay alive and unchanged until
    // the fork, as must the args behind argv.
    std::vector<std::string> envs = child_env(env);
    // execve takes non-const pointers, hence the casts. The first entry is the program's own path,
    // and both arrays need a closing null pointer.
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envs) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = fork();
    // The child does nothing but open, dup2 and execve, since all strings and arrays were built
    // before the fork. If execve fails, _exit(127) ends the child without running the exit
    // handlers and buffered output it shares with the test process.
    if (pid == 0) {
        // Output goes to files rather than pipes, so a child that prints a lot cannot block on a
        // full pipe while the parent sits in waitpid. Separate files let the tests check stdout
        // and stderr apart.
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The callback runs while the child is alive, possibly before it has reached execve, so it
    // must wait for whatever it wants to observe. The default empty function tests false and is
    // skipped.
    if (started) {
        started(pid);
    }
    // The files are read after the wait, when the child has finished writing them.
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ran r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(errp);
    return r;
}

#ifdef ZEV_BINARY
// Declares a local named binary in the test that uses it, so it belongs at the top level of the
// test body, ahead of the first run_binary call.
#define NEED_BINARY() const std::string binary = ZEV_BINARY
#else
#define NEED_BINARY() GTEST_SKIP() << "the zev-convert binary is not built"
#endif

// The exact bytes expected at the start of stdout. Adjacent literals are joined, so just the \n
// escapes break lines: the first synopsis line spans several source lines. The text ends with a
// blank line, after which the binary prints its closing remark.
std::string expected_usage() {
    return "Rough Doom -> Zev map conversion.\n"
           "\n"
           "    zev-convert <doom.wad> <out.sceA> [MAP01 MAP03 ...] [--scale S] [--collection C] "
           "[--deathmatch] "
           "[--full-size] [--scenery] [--mod-sprites] [--texture-map map.json]\n"
           "        [--texture-set infinity|marathon2|marathon] [--texture-kinds kinds.json] [--lua "
           "script.lua] "
           "[--no-scripts]\n"
           "        [--custom-textures [--resources doom2.wad ...] [--no-iwad-search]]\n"
           "    zev-convert --list-textures <doom.wad> [MAP01 ...] [--collection C] [--texture-map "
           "map.json]\n"
           "    zev-convert --list <doom.wad>\n"
           "    zev-convert --print-texture-kinds\n"
           "\n";
}

// Runs front in this process for arguments that should be accepted. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value. On failure the error is reported and a
// default Front lets the caller carry on.
Front front_ok(const Args& args) {
    auto f = front(args);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return f ? *f : Front{};
}

} // namespace

TEST(Cli, UsageOnStdoutWithExitTwo) {
    NEED_BINARY();
    // Each case leaves too few positionals once options and their values are taken out: a
    // conversion needs two, the two list modes need one. In the last case r.wad belongs to
    // --resources, so in.wad is the sole positional.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.wad"},
        {"--list"},
        {"--list-textures"},
        {"--deathmatch", "in.wad"},
        {"--scale", "8", "in.wad"},
        {"in.wad", "--custom-textures", "--resources", "r.wad"},
    };
    for (const auto& args : cases) {
        Ran r = run_binary(binary, args);
        EXPECT_EQ(r.code, 2) << testing::PrintToString(args);
        EXPECT_EQ(r.err, "");
        // The closing line is free text in parentheses.
        ASSERT_EQ(r.out.substr(0, expected_usage().size()), expected_usage());
        // The ASSERT above guarantees that stdout is at least as long as the usage text, so this
        // substr cannot throw.
        std::string last = r.out.substr(expected_usage().size());
        EXPECT_EQ(last.front(), '(');
        EXPECT_EQ(last.substr(last.size() - 2), ")\n");
        // The first newline is also the last character, so the remark is a single line.
        EXPECT_EQ(last.find('\n'), last.size() - 1);
    }
}

// Every failure here has the same shape: exit code 1, nothing on stdout, and one stderr line made
// of "error: " and the text. The comparison is exact, so rewording a message means changing its
// row.
TEST(Cli, ErrorTextsWithExitOne) {
    NEED_BINARY();
    TempDir dir;
    const std::string missing = (dir.path / "missing.json").string();
    // Valid up to the missing comma. Counting from 0, the bracket is at 7, the 1 at 8, the space
    // at 9 and the 2 at 10, which is the "char 10" expected below.
    const std::string bad_json = dir.file("bad.json", "{\"17\": [1 2]}");
    const std::string list_json = dir.file("list.json", "[1]");
    // Well-formed JSON of the right outer shape, so it passes the parser and fails when the list
    // entry is turned into an integer.
    const std::string kinds_bad_int = dir.file("kinds.json", "{\"17\": {\"wall\": [\"x\"]}}");
    // The byte 0xFF cannot occur anywhere in valid UTF-8.
    const std::string not_utf8 = dir.file("bad.lua", "print('\xFF')");
    const std::string folder = dir.path.string();
    // A blocking open of a FIFO for reading waits for a writer, and none exists here. The program
    // therefore has to look at the file type before such an open, or this row would hang.
    const std::string fifo = (dir.path / "pipe.wad").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out_map = (dir.path / "out.sceA").string();
    struct Row {
        std::vector<std::string> args;
        std::string text;
    };
    // These values parse as numbers and then fail the range check: 1e400 overflows to infinity and
    // 1e-400 underflows to zero. The message quotes the argument as typed, not the parsed value.
    const std::string not_positive = "--scale must be a finite number greater than 0: ";
    // Some rows pin down order: --scale is checked before --collection even when typed after it,
    // and --texture-kinds is read before --texture-map and --lua. An option takes the next
    // argument whatever it looks like, so --lua tries to open a file called --no-scripts.
    // 9223372036854775808 is 2^63, one above the signed 64-bit maximum, and gets the same text as
    // a non-number.
    const Row rows[] = {
        {{"--scale"}, "--scale needs a value"},
        {{"in.wad", "out.sceA", "--scale"}, "--scale needs a value"},
        {{"--collection"}, "--collection needs a value"},
        {{"--texture-map"}, "--texture-map needs a value"},
        {{"a", "b", "--resources", "r.wad", "--resources"}, "--resources needs a value"},
        {{"--scale", "1_0"}, "could not convert string to float: '1_0'"},
        {{"--scale", " 1_0 "}, "could not convert string to float: ' 1_0 '"},
        {{"--scale", "0x10"}, "could not convert string to float: '0x10'"},
        {{"--scale", ""}, "could not convert string to float: ''"},
        {{"--scale", "0"}, not_positive + "'0'"},
        {{"--scale", "-0.0"}, not_positive + "'-0.0'"},
        {{"--scale", "-2"}, not_positive + "'-2'"},
        {{"--scale", "inf"}, not_positive + "'inf'"},
        {{"--scale", "1e400"}, not_positive + "'1e400'"},
        {{"--scale", "NaN"}, not_positive + "'NaN'"},
        {{"--scale", "1e-400"}, not_positive + "'1e-400'"},
        {{"--collection", "2.5"}, "invalid literal for int() with base 10: '2.5'"},
        {{"--collection", " x "}, "invalid literal for int() with base 10: ' x '"},
        {{"--collection", "1_0"}, "invalid literal for int() with base 10: '1_0'"},
        {{"--collection", "9223372036854775808"},
         "invalid literal for int() with base 10: '9223372036854775808'"},
        {{"--texture-set", "Marathon"}, "KeyError: 'Marathon'"},
        {{"--texture-set", " marathon"}, "KeyError: ' marathon'"},
        {{"--lua", "--no-scripts", "a", "b"}, "--no-scripts: No such file or directory"},
        {{"--lua", not_utf8, "a", "b"}, not_utf8 + ": stream did not contain valid UTF-8"},
        {{"--lua", folder}, folder + ": Is a directory"},
        // Errors come in the order of the front sequence.
        {{"--scale", "x", "--print-texture-kinds"}, "could not convert string to float: 'x'"},
        {{"--collection", "x", "--scale", "y"}, "could not convert string to float: 'y'"},
        {{"--texture-kinds", missing, "--lua", missing},
         "[Errno] No such file or directory: '" + missing + "'"},
        {{"--texture-map", bad_json, "--texture-kinds", list_json}, "--texture-kinds: not a JSON object"},
        {{"--texture-kinds", bad_json}, "JSON: Expecting ',' or ']' at char 10"},
        {{"--texture-kinds", kinds_bad_int}, "invalid literal for int() with base 10: 'x'"},
        {{"--texture-map", list_json, "--list", "in.wad"}, "--texture-map: not a JSON object"},
        {{"--texture-set", "doom", "--list", "in.wad"}, "KeyError: 'doom'"},
        // Only a regular file is read as the archive.
        {{"/dev/zero", out_map}, "/dev/zero: not a regular file"},
        {{"--list", fifo}, fifo + ": not a regular file"},
        {{"--list-textures", folder}, folder + ": not a regular file"},
    };
    for (const Row& row : rows) {
        Ran r = run_binary(binary, row.args);
        EXPECT_EQ(r.code, 1) << testing::PrintToString(row.args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(row.args);
        EXPECT_EQ(r.err, "error: " + row.text + "\n") << testing::PrintToString(row.args);
    }
}

// Three kinds of bad bytes: 0xFF, a lead byte 0xC3 with nothing after it, and ED A0 80, which
// would encode the surrogate U+D800. The second case shows that arguments are checked before
// --print-texture-kinds can act.
TEST(Cli, ArgumentThatIsNotUtf8StopsWith101) {
    NEED_BINARY();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"\xFF"}, {"--print-texture-kinds", "\xC3"}, {"a.wad", "b.sceA", "MAP\xED\xA0\x80"}}) {
        Ran r = run_binary(binary, args);
        EXPECT_EQ(r.code, 101) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    }
}

TEST(Cli, PrintTextureKindsIsOneJsonLine) {
    NEED_BINARY();
    // The expected text comes from the library function in this process, so the loop proves that
    // the binary prints it unchanged. The checks after the loop pin the content itself.
    const std::string want = texture_kinds_json();
    // The last case succeeds despite an unknown texture set, so printing happens before
    // --texture-set is looked up. A bad --scale, by contrast, still fails ahead of this mode, as
    // the error table shows.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--print-texture-kinds"},
             {"--scale", "8", "--print-texture-kinds"},
             {"--deathmatch", "--collection", "3", "--print-texture-kinds", "--texture-set", "nonsense"}}) {
        Ran r = run_binary(binary, args);
        EXPECT_EQ(r.code, 0) << testing::PrintToString(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 1);
    EXPECT_EQ(want.back(), '\n');
    // The first 64 characters fix the separators, the order of the keys and the order inside each
    // list. Lists are not sorted: 8 comes after 26.
    EXPECT_EQ(want.substr(0, 64), R"({"infinity": {"17": {"switch": [0, 1], "door": [15, 18, 26, 8], )");
    // The empty liquid list and the sky kind of the marathon set, and its
    // collection 19 without a sky kind, closing the line.
    EXPECT_NE(want.find(R"("marathon": {"17": {"switch": [27], "door": [13, 19, 20, 23, 25, 9], )"
                        R"("light": [5, 6, 21], "liquid": [], )"),
              std::string::npos);
    EXPECT_NE(want.find(R"("ceiling": [10, 12, 20, 22], "sky": [21]}, "19": {)"), std::string::npos);
    EXPECT_TRUE(want.ends_with(R"("19": {"switch": [16, 15, 24], "door": [12, 20, 21], "light": [9, 26, 4], )"
                               R"("liquid": [4], "wall": [0, 1, 2, 3, 8, 13, 14, 17, 18, 19, 23, 27], )"
                               R"("floor": [5, 6, 7, 10, 22, 25], "ceiling": [5, 10, 25, 6]}}})"
                               "\n"));
    EXPECT_NE(want.find(R"("marathon2": {"17": {"switch": [0, 1], "door": [18, 26, 10, 15])"),
              std::string::npos);
}

TEST(Cli, PrintTextureKindsReadsBackWithPythonJson) {
    NEED_BINARY();
    // The shell returns nonzero if python3 cannot be started, in which case the test is skipped
    // rather than failed.
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not installed";
    }
    TempDir dir;
    // A standard parser accepts the line, keeps the set order, and writing it
    // back with the default separators gives the same bytes.
    const std::string check =
        dir.file("check.py", "import json, sys\n"
                              "line = sys.stdin.read()\n"
                              "d = json.loads(line)\n"
                              "assert list(d) == ['infinity', 'marathon2', 'marathon'], list(d)\n"
                              "assert json.dumps(d) + '\\n' == line\n"
                              "assert list(d['marathon']['19']) == ['switch', 'door', 'light', "
                              "'liquid', 'wall', 'floor', 'ceiling']\n"
                              "print('ok')\n");
    // The shell reports the status of the last command in a pipeline, here python3. A failed
    // assertion in the script therefore reaches pclose as a nonzero status.
    const std::string cmd = std::string(ZEV_BINARY) + " --print-texture-kinds | python3 " + check;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    // Reads up to end of file before pclose. One byte of the buffer is held back, and the count n,
    // not a terminator, sets the length of the string compared below.
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(buf, n), "ok\n");
}

TEST(Cli, OwnProcessGroupIsMadeBeforeWork) {
    NEED_BINARY();
    TempDir dir;
    // The --lua file is a FIFO: the program blocks reading it, and its process
    // group can be looked at in the meantime.
    const std::string fifo = (dir.path / "script.lua").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both runs share one FIFO. The false case sets the switch to an empty value, which counts as
    // not set.
    for (bool own : {true, false}) {
        pid_t seen_group = -1, child = -1;
        Ran r = run_binary(binary, {"--lua", fifo},
                           own ? std::vector<std::string>{"QV_OWN_PGRP=1"}
                               : std::vector<std::string>{"QV_OWN_PGRP="},
                           [&](pid_t pid) {
                               child = pid;
                               // Opening for writing succeeds once the program reads.
                               int fd = -1;
                               // A non-blocking open for writing fails until some process has the
                               // FIFO open for reading, so success means the child has got that
                               // far. The limit is 1000 tries 10 ms apart, about ten seconds,
                               // where a blocking open could hang the test for good.
                               for (int i = 0; i < 1000 && fd < 0; ++i) {
                                   fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                                   if (fd < 0) {
                                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                   }
                               }
                               // The child must be killed before returning, because run_binary
                               // goes on to wait for it and would otherwise never come back.
                               if (fd < 0) {
                                   ::kill(pid, SIGKILL);
                                   ADD_FAILURE() << "the program never opened its --lua file";
                                   return;
                               }
                               // Has to come before the write: the child is still held at its
                               // script file, so it is alive and its group can be read.
                               seen_group = ::getpgid(pid);
                               // These bytes and the close that follows give the child its script
                               // and an end of file, which lets it run on.
                               ssize_t w = ::write(fd, "x = 1\n", 6);
                               (void)w;
                               ::close(fd);
                           });
        // With --lua and its value removed no positionals remain, so the run ends in the usage
        // text with code 2.
        EXPECT_EQ(r.code, 2);
        if (own) {
            // A process that leads its own group has a group id equal to its pid.
            EXPECT_EQ(seen_group, child);
        } else {
            // Without the switch the child keeps the group it inherited from this test process.
            EXPECT_EQ(seen_group, ::getpgrp());
        }
    }
}

TEST(Cli, EnvSwitchRule) {
    struct Row {
        const char* value; // nullptr: unset
        bool set;
    };
    // A switch is on when its value is non-empty and valid UTF-8. The content is not interpreted,
    // so "0" turns it on, while the lone byte 0xFF counts as unset.
    const Row rows[] = {{nullptr, false}, {"", false},     {"1", true},
                        {"0", true},      {"\xFF", false}, {"\xC3\xA9", true}};
    for (const Row& r : rows) {
        if (r.value == nullptr) {
            ::unsetenv("QV_TEST_SWITCH");
        } else {
            ::setenv("QV_TEST_SWITCH", r.value, 1);
        }
        EXPECT_EQ(env_set("QV_TEST_SWITCH"), r.set) << (r.value ? r.value : "(unset)");
    }
    ::unsetenv("QV_TEST_SWITCH");
}

// front runs in this process and reads its real environment. The variable is cleared first so an
// inherited value cannot decide the result, and cleared again at the end for later tests.
TEST(Cli, SceneryFromFlagOrSwitch) {
    ::unsetenv("QV_SCENERY");
    EXPECT_FALSE(front_ok({"a", "b"}).cli.scenery);
    EXPECT_TRUE(front_ok({"a", "b", "--scenery"}).cli.scenery);
    ::setenv("QV_SCENERY", "1", 1);
    EXPECT_TRUE(front_ok({"a", "b"}).cli.scenery);
    ::setenv("QV_SCENERY", "", 1);
    EXPECT_FALSE(front_ok({"a", "b"}).cli.scenery);
    ::unsetenv("QV_SCENERY");
}

TEST(Cli, OptionsAndPositionals) {
    // Options may stand anywhere and are removed together with their values. The first two
    // arguments left become input and output, and the rest become map names in upper case. The
    // last literal is split so that the final e is not read as part of the \x9F escape.
    Front f = front_ok({"in.wad",
                        "--resources",
                        "r1.wad",
                        "out.sceA",
                        "--scale",
                        " 8.5\t",
                        "map01",
                        "--collection",
                        "+20",
                        "--resources",
                        "r2.pk3",
                        "--no-scripts",
                        "--no-scripts",
                        "--deathmatch",
                        "e1m1",
                        "--full-size",
                        "--mod-sprites",
                        "--custom-textures",
                        "--no-iwad-search",
                        "stra\xC3\x9F"
                        "e"});
    ASSERT_EQ(f.mode, Front::Convert);
    const Cli& c = f.cli;
    EXPECT_EQ(c.input, "in.wad");
    EXPECT_EQ(c.output, "out.sceA");
    // A flag given twice is taken once; the second copy is a positional.
    EXPECT_EQ(c.names, (std::vector<std::string>{"MAP01", "--NO-SCRIPTS", "E1M1", "STRASSE"}));
    // Unlike a flag, --resources is collected every time it appears, in the order given.
    EXPECT_EQ(c.resources, (std::vector<std::string>{"r1.wad", "r2.pk3"}));
    // Spaces and tabs around a number are ignored, so " 8.5\t" gives 8.5. An integer may also
    // carry a plus sign.
    EXPECT_EQ(c.scale, 8.5);
    EXPECT_EQ(c.collection, 20);
    EXPECT_TRUE(c.deathmatch && c.full_size && c.mod_sprites && c.custom_textures && c.no_iwad_search &&
                c.no_scripts);
    EXPECT_FALSE(c.lua || c.tex_map);

    // The defaults when no options are given.
    Front d = front_ok({"a", "b"});
    EXPECT_EQ(d.cli.scale, 16.0);
    EXPECT_EQ(d.cli.collection, 18);
    EXPECT_EQ(d.cli.tex_kinds, conv::level::tex_kinds_of(conv::tables::INFINITY_KINDS));
    EXPECT_TRUE(d.cli.names.empty() && d.cli.resources.empty());
    EXPECT_FALSE(d.cli.deathmatch || d.cli.no_scripts || d.cli.custom_textures);

    EXPECT_EQ(front_ok({"a", "b", "--collection", " +3 "}).cli.collection, 3);
    EXPECT_EQ(front_ok({"a", "b", "--scale", "1E1"}).cli.scale, 10.0);
    EXPECT_EQ(front_ok({"a", "b", "--scale", "5."}).cli.scale, 5.0);
}

TEST(Cli, TextureTablesAndFiles) {
    TempDir dir;
    const std::string kinds = dir.file("kinds.json", R"({"5": {"wall": [1, 2]}, "6": {}})");
    // Covers both key and value forms: texture names are raised to upper case, and a bare number
    // is stored as text, so 3 becomes "3".
    const std::string map = dir.file("map.json", R"({"startan3": "20:7", "FLAT1": 3})");
    const std::string lua = dir.file("s.lua", "-- \xC3\xA9\nprint(1)\n");
    using conv::level::tex_kinds_of;
    namespace t = conv::tables;
    EXPECT_EQ(front_ok({"--texture-set", "marathon", "a", "b"}).cli.tex_kinds,
              tex_kinds_of(t::MARATHON_KINDS));
    EXPECT_EQ(front_ok({"--texture-set", "marathon2", "a", "b"}).cli.tex_kinds,
              tex_kinds_of(t::MARATHON2_KINDS));
    EXPECT_EQ(front_ok({"--texture-set", "infinity", "a", "b"}).cli.tex_kinds,
              tex_kinds_of(t::INFINITY_KINDS));
    // A kinds file replaces the table entirely, whatever the texture set.
    Front f = front_ok({"--texture-kinds", kinds, "--texture-set", "marathon", "--texture-map", map, "--lua",
                        lua, "a", "b"});
    // Collection 6 stays in the result with no kinds, so an empty object is kept rather than
    // dropped.
    EXPECT_EQ(f.cli.tex_kinds, (conv::level::TexKinds{{5, {{"wall", {1, 2}}}}, {6, {}}}));
    ASSERT_TRUE(f.cli.tex_map);
    EXPECT_EQ(*f.cli.tex_map, (conv::level::TexMap{{"STARTAN3", "20:7"}, {"FLAT1", "3"}}));
    EXPECT_EQ(f.cli.lua, "-- \xC3\xA9\nprint(1)\n");
    // An empty script file still counts as a script: the field is set and holds an empty string,
    // which differs from no --lua at all.
    EXPECT_EQ(front_ok({"--lua", dir.file("empty.lua", ""), "a", "b"}).cli.lua, "");
}

TEST(Cli, ModeChecks) {
    struct Row {
        Args args;
        Front::Mode mode;
        Args rest;
    };
    // The mode word must be the first argument left after the early options are taken. Those
    // include --scale, --collection and --full-size, but not --custom-textures, which therefore
    // hides a following --list. The rest field holds what follows the mode word in the two list
    // modes and is empty in the others.
    const Row rows[] = {
        {{"--print-texture-kinds"}, Front::PrintKinds, {}},
        {{"--scale", "8", "--print-texture-kinds"}, Front::PrintKinds, {}},
        {{"--full-size", "--print-texture-kinds", "x"}, Front::PrintKinds, {}},
        // Not the first argument: a conversion into a file of that name.
        {{"in.wad", "--print-texture-kinds"}, Front::Convert, {}},
        {{"--list", "a.wad"}, Front::List, {"a.wad"}},
        {{"--list", "a.wad", "b"}, Front::List, {"a.wad", "b"}},
        {{"--collection", "5", "--list-textures", "a.wad", "map01"}, Front::ListTextures, {"a.wad", "map01"}},
        {{"--list"}, Front::Usage, {}},
        {{"--list-textures"}, Front::Usage, {}},
        // A flag of the conversion before the mode word is still in the list.
        {{"--custom-textures", "--list", "a.wad"}, Front::Convert, {}},
        {{"--list", "--custom-textures"}, Front::List, {"--custom-textures"}},
        {{"--print-texture-kinds", "--list", "a.wad"}, Front::PrintKinds, {}},
    };
    for (const Row& r : rows) {
        Front f = front_ok(r.args);
        EXPECT_EQ(f.mode, r.mode) << testing::PrintToString(r.args);
        EXPECT_EQ(f.rest, r.rest) << testing::PrintToString(r.args);
    }
    Front t = front_ok({"--collection", "5", "--list-textures", "a.wad"});
    EXPECT_EQ(t.cli.collection, 5);
    // Once --custom-textures is finally removed, the unused mode word and the file name become
    // input and output.
    Front c = front_ok({"--custom-textures", "--list", "a.wad"});
    EXPECT_EQ(c.cli.input, "--list");
    EXPECT_EQ(c.cli.output, "a.wad");
    Front p = front_ok({"in.wad", "--print-texture-kinds"});
    EXPECT_EQ(p.cli.output, "--print-texture-kinds");
}

TEST(Cli, TakeOptAndFlag) {
    // Both helpers edit the list in place and take the first match, leaving later copies where
    // they are. That is how a caller can repeat take_opt to gather several values.
    Args a{"x", "--o", "v", "--o", "w", "--f", "--f"};
    auto v = take_opt(a, "--o");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, std::optional<std::string>("v"));
    EXPECT_EQ(a, (Args{"x", "--o", "w", "--f", "--f"}));
    EXPECT_TRUE(take_flag(a, "--f"));
    EXPECT_EQ(a, (Args{"x", "--o", "w", "--f"}));
    // Names match whole arguments only, case-sensitively, with no "=" form.
    Args b{"--O", "1", "--o=2", "--oo", "3"};
    // The result has two layers: an absent option is a success holding nullopt, and an error is
    // kept for an option with no value after it.
    EXPECT_EQ(*take_opt(b, "--o"), std::nullopt);
    EXPECT_FALSE(take_flag(b, "--f"));
    EXPECT_EQ(b, (Args{"--O", "1", "--o=2", "--oo", "3"}));
    Args c{"a", "--o"};
    EXPECT_EQ(take_opt(c, "--o").error(), "--o needs a value");
    // A value may itself look like an option.
    Args d{"--o", "--o"};
    EXPECT_EQ(*take_opt(d, "--o"), std::optional<std::string>("--o"));
    EXPECT_TRUE(d.empty());
}

TEST(Cli, BasenameAndSplitext) {
    struct Row {
        const char* path;
        const char* base;
        const char* root;
        const char* ext;
    };
    // Root and extension joined give back the path. The extension starts at the last dot of the
    // final component, and leading dots do not count: "a/..x" has none, while "..x.y" splits into
    // "..x" and ".y". A dot in a directory name is ignored, and a trailing dot is itself the
    // extension.
    const Row rows[] = {
        {"a/b.c.sceA", "b.c.sceA", "a/b.c", ".sceA"},
        {"out.sceA", "out.sceA", "out", ".sceA"},
        {".bashrc", ".bashrc", ".bashrc", ""},
        {"a/..x", "..x", "a/..x", ""},
        {"..x.y", "..x.y", "..x", ".y"},
        {"x.", "x.", "x", "."},
        {"dir.d/file", "file", "dir.d/file", ""},
        {"dir/", "", "dir/", ""},
        {"/", "", "/", ""},
        {"", "", "", ""},
        {"noext", "noext", "noext", ""},
        {"/abs/p.a.b", "p.a.b", "/abs/p.a", ".b"},
        {"a/.", ".", "a/.", ""},
        {"a/...", "...", "a/...", ""},
    };
    for (const Row& r : rows) {
        // The name is qualified because the C library can declare a basename of its own, which
        // would compete with this one.
        EXPECT_EQ(conv::main::basename(r.path), r.base) << r.path;
        auto [root, ext] = splitext(r.path);
        EXPECT_EQ(root, r.root) << r.path;
        EXPECT_EQ(ext, r.ext) << r.path;
    }
}

TEST(Cli, PatternsCompileOnce) {
    rx::Re a = conv::main::re("^MAP(\\d\\d)$");
    EXPECT_EQ(a.c, conv::main::re("^MAP(\\d\\d)$").c);
    auto m = rx::find(a, "MAP07");
    ASSERT_TRUE(m);
    // Group 1 is the two digits, so "MAP07" gives "07" with its leading zero kept.
    EXPECT_EQ(m->str(1), "07");
    // Here $ matches at the very end of the text, not before a final newline as it does by default
    // in Perl or Python.
    EXPECT_FALSE(rx::is_match(a, "MAP07\n"));
}
