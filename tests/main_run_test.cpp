// The run sequence with a stand-in per-map conversion: the level order and
// exits that reach the written file (also after failed levels), progress
// lines, "nothing converted", internal failures in workers, the map file and
// the script pictures folder.
#include "conv/main.h"
#include "conv/main/cli.h"
#include "conv/main/run.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

#include "conv/py.h"
#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "mapfile_reader.h"

using namespace conv::main;

namespace {

// A Doom-format map whose lumps only need to exist: the stand-in
// conversion never reads them. `lines` sets the LINEDEFS record count.
std::vector<std::pair<std::string, std::string>> map_lumps(const std::string& name, int lines,
                                                           bool nodes = true) {
    // Apart from LINEDEFS and VERTEXES, each filled lump holds a single record of its Doom size,
    // such as 10 bytes for a thing and 28 for a node. Without nodes, the three node lumps stay in
    // the directory but are empty.
    return {{name, ""},
            {"THINGS", std::string(10, '\0')},
            {"LINEDEFS", std::string(static_cast<size_t>(14 * lines), '\0')},
            {"SIDEDEFS", std::string(30, '\0')},
            {"VERTEXES", std::string(8, '\0')},
            {"SEGS", nodes ? std::string(12, '\0') : ""},
            {"SSECTORS", nodes ? std::string(4, '\0') : ""},
            {"NODES", nodes ? std::string(28, '\0') : ""},
            {"SECTORS", std::string(26, '\0')}};
}

// Each tuple is the map name, its number of lines and whether it has nodes; the maps are written
// in the order given.
std::string wad_of(const std::vector<std::tuple<std::string, int, bool>>& maps) {
    std::vector<std::pair<std::string, std::string>> lumps;
    for (const auto& [name, lines, nodes] : maps) {
        auto l = map_lumps(name, lines, nodes);
        lumps.insert(lumps.end(), l.begin(), l.end());
    }
    return fx::wad_image(lumps);
}

// Puts the exits into one comparable text: normal/secret, then each level with its position. The
// first of two maps reads "1/1 [MAP01=0 MAP02=1]", and a missing exit reads "none".
std::string exits_text(const conv::level::Exits& e) {
    auto opt = [](const std::optional<int64_t>& v) { return v ? conv::py::itos(*v) : std::string("none"); };
    std::string t = opt(e.normal) + "/" + opt(e.secret) + " [";
    for (size_t k = 0; k < e.levels.size(); ++k) {
        t += (k ? " " : "") + e.levels[k].first + "=" + conv::py::itos(e.levels[k].second);
    }
    return t + "]";
}

// Stand-in conversion: fails the names in `fail`, stops with an internal
// failure on `fatal_on`, else makes a level whose one chunk holds the exits
// it was given.
struct Fake {
    std::set<std::string> fail;
    std::string fatal_on;
    // Guards calls, as the conversion may run on several workers at once. The tests read calls
    // without the lock, after the run has returned.
    std::mutex lock;
    // Counts tries per map over all passes and over all runs that share this object.
    std::map<std::string, int> calls;

    ConvertFn fn() {
        // The function holds a pointer to this object, so the object must outlive the run.
        return [this](const std::string& name, const M& m, const Shared& s) -> Result<Converted> {
            {
                // Only the counter is locked, so the conversions themselves can still overlap.
                // Counting comes first, so that failed tries are included.
                std::lock_guard<std::mutex> g(lock);
                ++calls[name];
            }
            if (name == fatal_on) {
                fatal("broken invariant in " + name);
            }
            if (fail.count(name) != 0) {
                return err("ValueError: no standard BSP nodes (this map needs a node builder first)");
            }
            auto it = s.exits.find(name);
            // A map handed over without an entry in the exits breaks a rule of the run, so it ends
            // the process and does not count as a skipped map.
            if (it == s.exits.end()) {
                fatal("no exits for " + name);
            }
            Converted c;
            c.level.name = name;
            c.level.entry_flags = 1;
            // The exits travel through the real file writer in this chunk, so the tests can read
            // back what the conversion was given for each level.
            c.level.chunks.push_back({"EXIT", exits_text(it->second)});
            // The line count comes from the loaded map, so the summary shows that name and map
            // belong together.
            c.summary = name + ": " + conv::py::utos(m.map.lines.size()) + " lines";
            return c;
        };
    }
};

struct Ran {
    // Starts as an error, so a run that never happened can't look like a success.
    Result<int> code = err("not run");
    std::string out;
};

// Runs the sequence once in the chosen mode and returns its result with all it printed. The mode
// is chosen through an environment variable, which belongs to the whole process, so runs can't
// overlap.
Ran run_fake(const Cli& cli, Fake& fake, bool serial) {
    if (serial) {
        setenv("QV_SERIAL", "1", 1);
    } else {
        // Removes a value that the calling shell may have set, which would otherwise turn the
        // parallel run into a serial one.
        unsetenv("QV_SERIAL");
    }
    testing::internal::CaptureStdout();
    Ran r;
    r.code = run_with(cli, fake.fn());
    // Text still in the stdio buffer has to reach the captured stream before that is read back.
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    unsetenv("QV_SERIAL");
    return r;
}

// An empty list of names asks for all maps of the archive.
Cli cli_for(const std::string& input, const std::string& output, std::vector<std::string> names = {}) {
    Cli c;
    c.input = input;
    c.output = output;
    c.names = std::move(names);
    return c;
}

// (level name, EXIT chunk) of every level of a written map file.
std::vector<std::pair<std::string, std::string>> file_levels(const std::string& path) {
    // The reader also checks the file's structure and lists what it finds wrong. front() is
    // evaluated only if that list is not empty.
    mapread::MapFile f = mapread::read_file(fx::read_file(path));
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    std::vector<std::pair<std::string, std::string>> out;
    for (const mapread::FileLevel& l : f.levels) {
        // Stays empty for a level without an EXIT chunk, which then shows up as a mismatch in the
        // caller.
        std::string exits;
        for (const auto& [tag, data] : l.chunks) {
            if (tag == "EXIT") {
                exits = data;
            }
        }
        out.emplace_back(l.name, exits);
    }
    return out;
}

using Levels2 = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(RunSequence, ExitsAndOrderOfTheWrittenFile) {
    fx::TempDir d;
    // The line counts differ and do not rise with the map order, so a parallel run has maps of
    // unequal size to put back in order.
    std::string in = d.file("in.wad", wad_of({{"MAP01", 3, true},
                                              {"MAP02", 9, true},
                                              {"MAP03", 1, true},
                                              {"NONODES", 5, false},
                                              {"MAP04", 2, true}}));
    // Both modes must give the same levels, exits and call counts.
    for (bool serial : {true, false}) {
        Fake fake;
        fake.fail = {"NONODES"};
        std::string out = d.at(serial ? "one.sceA" : "many.sceA");
        Ran r = run_fake(cli_for(in, out), fake, serial);
        ASSERT_TRUE(r.code) << r.code.error();
        EXPECT_EQ(*r.code, 0);
        // Positions start at 0, so MAP01 at 0 leads to 1, which is MAP02. MAP04 is last and has no
        // exit. NONODES takes no position although it lies between MAP03 and MAP04 in the archive.
        const std::string all = "[MAP01=0 MAP02=1 MAP03=2 MAP04=3]";
        EXPECT_EQ(file_levels(out), (Levels2{{"MAP01", "1/1 " + all},
                                             {"MAP02", "2/2 " + all},
                                             {"MAP03", "3/3 " + all},
                                             {"MAP04", "none/none " + all}}));
        // A map outside the level order changes no position: one pass.
        for (const auto& [name, n] : fake.calls) {
            EXPECT_EQ(n, 1) << name;
        }
        EXPECT_NE(r.out.find("NONODES: skipped (ValueError: no standard BSP nodes (this map needs a node "
                             "builder first))\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("wrote " + out + "\n"), std::string::npos);
        mapread::MapFile f = mapread::read_file(fx::read_file(out));
        // The level file takes its inner name from the output file's name without the extension.
        EXPECT_EQ(f.name, serial ? "one" : "many");
    }
    // The first 128 bytes are the header, which differs with the file name. From there on the
    // serial and the parallel file must be equal byte for byte.
    EXPECT_EQ(fx::read_file(d.at("one.sceA")).substr(128), fx::read_file(d.at("many.sceA")).substr(128));
}

// When a map in the level order fails, the positions worked out beforehand no longer hold. The
// other maps are then converted a second time with exits counted over the remaining levels.
// Without MAP02, MAP03 moves from position 2 to 1, and MAP01 leads to it with exit 1.
TEST(RunSequence, FailedLevelsLeaveNoGapInTheExits) {
    fx::TempDir d;
    std::string in = d.file("in.wad", wad_of({{"MAP01", 1, true},
                                              {"MAP02", 1, true},
                                              {"MAP03", 1, true},
                                              {"MAP04", 1, true},
                                              {"MAP05", 1, true}}));
    struct Row {
        std::set<std::string> fail;
        Levels2 want;
    };
    const Row rows[] = {
        // MAP02 missing: MAP01 goes on to MAP03, now the second level of the file.
        {{"MAP02"},
         {{"MAP01", "1/1 [MAP01=0 MAP03=1 MAP04=2 MAP05=3]"},
          {"MAP03", "2/2 [MAP01=0 MAP03=1 MAP04=2 MAP05=3]"},
          {"MAP04", "3/3 [MAP01=0 MAP03=1 MAP04=2 MAP05=3]"},
          {"MAP05", "none/none [MAP01=0 MAP03=1 MAP04=2 MAP05=3]"}}},
        // The last level missing: no exit may point past the end of the file.
        {{"MAP05"},
         {{"MAP01", "1/1 [MAP01=0 MAP02=1 MAP03=2 MAP04=3]"},
          {"MAP02", "2/2 [MAP01=0 MAP02=1 MAP03=2 MAP04=3]"},
          {"MAP03", "3/3 [MAP01=0 MAP02=1 MAP03=2 MAP04=3]"},
          {"MAP04", "none/none [MAP01=0 MAP02=1 MAP03=2 MAP04=3]"}}},
        // The first two missing.
        {{"MAP01", "MAP02"},
         {{"MAP03", "1/1 [MAP03=0 MAP04=1 MAP05=2]"},
          {"MAP04", "2/2 [MAP03=0 MAP04=1 MAP05=2]"},
          {"MAP05", "none/none [MAP03=0 MAP04=1 MAP05=2]"}}},
    };
    for (const Row& row : rows) {
        for (bool serial : {true, false}) {
            Fake fake;
            fake.fail = row.fail;
            std::string out = d.at("out.sceA");
            Ran r = run_fake(cli_for(in, out), fake, serial);
            ASSERT_TRUE(r.code) << r.code.error();
            EXPECT_EQ(file_levels(out), row.want) << *row.fail.begin();
            // The failed maps are tried and reported once; each written level
            // was converted again against the final order, its summary
            // printed once.
            for (const std::string& f : row.fail) {
                // A map that failed in the first pass is not tried again in the second.
                EXPECT_EQ(fake.calls[f], 1);
                std::string line = f + ": skipped (";
                EXPECT_EQ(r.out.find(line), r.out.rfind(line));
            }
            for (const auto& [name, exits] : row.want) {
                // This holds even for levels whose own position did not change, because the list
                // of levels they were given did.
                EXPECT_EQ(fake.calls[name], 2) << name;
                std::string line = name + ": 1 lines\n";
                // Equal results of find and rfind mean a single occurrence only if the text is
                // there at all, so that is asserted first.
                ASSERT_NE(r.out.find(line), std::string::npos);
                EXPECT_EQ(r.out.find(line), r.out.rfind(line));
            }
        }
    }
}

TEST(RunSequence, ProgressLines) {
    fx::TempDir d;
    std::string in = d.file("in.wad", wad_of({{"MAP01", 1, true}, {"MAP02", 7, true}, {"MAP03", 4, true}}));
    Fake fake;
    Ran one = run_fake(cli_for(in, d.at("o.sceA")), fake, true);
    // In a serial run each map's summary follows its own start line, so the whole output can be
    // compared.
    EXPECT_EQ(one.out, "converting MAP01\nMAP01: 1 lines\nconverting MAP02\nMAP02: 7 lines\n"
                       "converting MAP03\nMAP03: 4 lines\nwrote " +
                           d.at("o.sceA") + "\n");
    // Asks how many workers three maps would get; with fewer than two the order tested below does
    // not arise.
    if (job_count(3, false) < 2) {
        GTEST_SKIP() << "one online processor: no parallel run to check";
    }
    Ran many = run_fake(cli_for(in, d.at("o.sceA")), fake, false);
    // All "converting" lines first, in level order; the summaries as maps end.
    EXPECT_EQ(many.out.substr(0, 51), "converting MAP01\nconverting MAP02\nconverting MAP03\n");
    for (const char* line : {"MAP01: 1 lines\n", "MAP02: 7 lines\n", "MAP03: 4 lines\n"}) {
        // The summaries are looked for one by one, since their order depends on which worker ends
        // first.
        EXPECT_NE(many.out.find(line), std::string::npos);
    }
}

TEST(RunSequence, RequestedMapsAndNothingConverted) {
    fx::TempDir d;
    std::string in = d.file("in.wad", wad_of({{"MAP01", 1, true}, {"MAP05", 1, true}}));
    Fake fake;
    // One name exists and one does not. The unknown one does not stop the run, and MAP01, which
    // was not asked for, is left alone.
    Ran r = run_fake(cli_for(in, d.at("o.sceA"), {"MAP05", "MAP99"}), fake, true);
    ASSERT_TRUE(r.code);
    // A file of one level has no level names in its directory.
    EXPECT_EQ(file_levels(d.at("o.sceA")), (Levels2{{"", "none/none [MAP05=0]"}}));
    // The exits of that file count only the requested map, so MAP05 has position 0 and nowhere to
    // lead.
    EXPECT_EQ(fake.calls, (std::map<std::string, int>{{"MAP05", 1}}));

    Ran none = run_fake(cli_for(in, d.at("n.sceA"), {"MAP99"}), fake, true);
    ASSERT_TRUE(none.code);
    // Converting nothing is an ordinary result with exit code 1, not an error of the run.
    EXPECT_EQ(*none.code, 1);
    // The whole output is this line: no map was started and no file announced.
    EXPECT_EQ(none.out, "nothing converted\n");
    EXPECT_FALSE(fx::exists(d.at("n.sceA")));

    // The same outcome is reached the other way, with maps that are found but all fail.
    Fake failing;
    failing.fail = {"MAP01", "MAP05"};
    Ran all_failed = run_fake(cli_for(in, d.at("f.sceA")), failing, true);
    ASSERT_TRUE(all_failed.code);
    EXPECT_EQ(*all_failed.code, 1);
    EXPECT_FALSE(fx::exists(d.at("f.sceA")));
}

TEST(RunSequence, RequestedNamesNotInTheArchiveAreReported) {
    fx::TempDir d;
    // MAP07 fails to load: it is in the archive, only skipped.
    std::vector<std::pair<std::string, std::string>> lumps = map_lumps("MAP05", 1);
    // The angle is text where a number is needed, so MAP07 is dropped while loading, before any
    // conversion.
    lumps.insert(lumps.end(), {{"MAP07", ""}, {"TEXTMAP", "thing { angle = \"east\"; }"}, {"ENDMAP", ""}});
    std::string in = d.file("in.wad", fx::wad_image(lumps));
    struct Row {
        std::vector<std::string> args;
        std::string err; // standard error
        int code;
    };
    // Names match without regard to case: map05 finds MAP05, and NOPE is not reported again after
    // nope. A misspelled option counts as an unknown map name. Unknown names alone do not change
    // the exit code: the second row still gives 0 because MAP05 was converted, while the last two
    // give 1 because nothing was.
    const Row rows[] = {
        {{"map05"}, "", 0},
        {{"map05", "nope", "MAP99", "NOPE", "--scenry"},
         "nope: not in the archive\nMAP99: not in the archive\n--scenry: not in the archive\n",
         0},
        {{"MAP07"}, "", 1},
        {{"e1m1"}, "e1m1: not in the archive\n", 1},
    };
    for (const Row& r : rows) {
        Args args{in, d.at("o.sceA")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // Goes through the real command line reading, so the names reach the run just as a user's
        // would.
        auto f = front(args);
        ASSERT_TRUE(f) << f.error();
        Fake fake;
        testing::internal::CaptureStderr();
        Ran ran = run_fake(f->cli, fake, true);
        // The capture is closed before the ASSERT, which could leave the loop body early.
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran.code) << ran.code.error();
        EXPECT_EQ(*ran.code, r.code) << r.args[0];
        EXPECT_EQ(err, r.err) << r.args[0];
    }
}

TEST(RunSequence, ArchiveAndWriteErrors) {
    fx::TempDir d;
    Fake fake;
    Ran missing = run_fake(cli_for(d.at("none.wad"), d.at("o.sceA")), fake, true);
    ASSERT_FALSE(missing.code);
    // The loader's message is passed on as it is, without the path.
    EXPECT_EQ(missing.code.error(), "No such file or directory (os error 2)");
    std::string in = d.file("in.wad", wad_of({{"MAP01", 1, true}}));
    // The run does not create missing folders for the map file; write_pictures, tested below, does
    // so for its own folder.
    std::string out = d.at("no/such/dir/o.sceA");
    Ran unwritable = run_fake(cli_for(in, out), fake, true);
    ASSERT_FALSE(unwritable.code);
    EXPECT_EQ(unwritable.code.error(), out + ": No such file or directory");
}

TEST(RunSequence, Pk3MapFilesEachGiveALevel) {
    // Three map files of one mod, each with the marker MAP01, as mods ship
    // them: three levels, named by their files.
    fx::TempDir d;
    std::string pk3 = d.at("mod.pk3");
    ASSERT_TRUE(fx::write_zip(pk3, {{"maps/frostbite.wad", wad_of({{"MAP01", 1, true}})},
                                    {"maps/cave.wad", wad_of({{"MAP01", 2, true}})},
                                    {"maps/map01.wad", wad_of({{"MAP01", 3, true}})}}));
    Fake fake;
    Ran r = run_fake(cli_for(pk3, d.at("o.sceA")), fake, true);
    ASSERT_TRUE(r.code) << r.code.error();
    EXPECT_EQ(*r.code, 0);
    // The levels stand in name order, not in archive order, and the names are the file names in
    // upper case. None of the three leads to another.
    const std::string all = "[CAVE=0 FROSTBITE=1 MAP01=2]";
    EXPECT_EQ(file_levels(d.at("o.sceA")), (Levels2{{"CAVE", "none/none " + all},
                                                    {"FROSTBITE", "none/none " + all},
                                                    {"MAP01", "none/none " + all}}));
    // The name MAPINFO uses reaches the map.
    Fake one;
    Ran frost = run_fake(cli_for(pk3, d.at("f.sceA"), {"FROSTBITE"}), one, true);
    ASSERT_TRUE(frost.code) << frost.code.error();
    EXPECT_EQ(*frost.code, 0);
    // Only the requested file's map is converted, though all three carry the same marker.
    EXPECT_EQ(one.calls, (std::map<std::string, int>{{"FROSTBITE", 1}}));
}

TEST(RunSequence, OutputThatNamesAnInputIsRefused) {
    fx::TempDir d;
    const std::string wad = wad_of({{"MAP01", 1, true}});
    std::string in = d.file("in.wad", wad);
    // Has the same bytes as in.wad but is another file. A refusal must name the file that the
    // output really points to, not one with equal content.
    std::string res = d.file("res.wad", wad);
    // The link's target is relative, so it is resolved from the folder the link lies in.
    std::filesystem::create_symlink("in.wad", d.at("soft.sceA"));
    std::filesystem::create_hard_link(in, d.at("hard.sceA"));
    struct Row {
        std::string output;
        std::vector<std::string> resources;
        std::string named; // the input it names
    };
    // The same input is reached by its own path, a longer spelling, a symbolic link and a hard
    // link. The last row covers a resource file, which is an input as well.
    const Row rows[] = {
        {in, {}, in},
        {d.path.string() + "/./in.wad", {}, in},
        {d.at("soft.sceA"), {}, in},
        {d.at("hard.sceA"), {}, in},
        {res, {res}, res},
    };
    for (const Row& r : rows) {
        Cli cli = cli_for(in, r.output);
        cli.resources = r.resources;
        Fake fake;
        Ran ran = run_fake(cli, fake, true);
        ASSERT_FALSE(ran.code) << r.output;
        EXPECT_EQ(ran.code.error(),
                  r.output + ": the output names the input " + r.named + "; nothing written");
        // The refusal comes before any conversion, not only when the file is about to be written.
        EXPECT_TRUE(fake.calls.empty()) << r.output;
        EXPECT_EQ(fx::read_file(in), wad);
        EXPECT_EQ(fx::read_file(res), wad);
    }
    // The link itself must survive too, not just the file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(d.at("soft.sceA")));
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(d.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 4u); // in, res and the two links: no temporary file
    // Another file is written as before.
    Fake fake;
    Ran ok = run_fake(cli_for(in, d.at("o.sceA")), fake, true);
    ASSERT_TRUE(ok.code) << ok.code.error();
    EXPECT_EQ(*ok.code, 0);
}

TEST(RunSequence, OutputToADeviceStaysTheDevice) {
    fx::TempDir d;
    std::string in = d.file("in.wad", wad_of({{"MAP01", 1, true}}));
    Fake fake;
    Ran r = run_fake(cli_for(in, "/dev/null"), fake, true);
    ASSERT_TRUE(r.code) << r.code.error();
    EXPECT_EQ(*r.code, 0);
    EXPECT_NE(r.out.find("wrote /dev/null\n"), std::string::npos);
    // Writing to a temporary file and renaming it over the target would put a regular file in the
    // device's place.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(RunSequenceDeath, InternalFailureInAWorkerWritesNothing) {
    // In this style the child process runs the test binary afresh and does not fork in the middle,
    // which matters as the code under test starts threads. The lines above therefore run again in
    // the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fx::TempDir d;
    std::string in = d.file(
        "in.wad", wad_of({{"MAP01", 1, true}, {"MAP02", 1, true}, {"MAP03", 1, true}, {"MAP04", 1, true}}));
    std::string out = d.at("o.sceA");
    for (bool serial : {true, false}) {
        // The child must end with code 101 and name the map on standard error. The exit with 0 is
        // reached only if the failure was swallowed and the run returned.
        EXPECT_EXIT(
            {
                Fake fake;
                fake.fatal_on = "MAP02";
                Ran r = run_fake(cli_for(in, out), fake, serial);
                std::exit(0);
            },
            testing::ExitedWithCode(101), "broken invariant in MAP02");
        EXPECT_FALSE(fx::exists(out));
    }
}

TEST(WritePictures, FolderBesideTheMapFile) {
    fx::TempDir d;
    testing::internal::CaptureStdout();
    // Without pictures the call succeeds with 0 and makes no folder.
    auto none = write_pictures(d.at("out.sceA"), {});
    // The folder is named after the map file, its extension replaced by " Images". Missing parent
    // folders are created with it.
    auto two = write_pictures(d.at("sub/dir/out.sceA"), {{"TITLE", "png1"}, {"ALOGO", "png2"}});
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(fx::exists(d.at("out Images")));
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(*two, 2u);
    EXPECT_EQ(fx::read_file(d.at("sub/dir/out Images/TITLE.png")), "png1");
    EXPECT_EQ(fx::read_file(d.at("sub/dir/out Images/ALOGO.png")), "png2");
    // This is all that both calls print together, so the empty one is silent.
    EXPECT_EQ(printed, "script pictures: " + d.at("sub/dir/out Images") + " (2)\n");
    // A file where the folder should be.
    d.file("blocked Images", "x");
    auto blocked = write_pictures(d.at("blocked.sceA"), {{"A", "b"}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Not a directory");
}

// ---- the whole program on real maps ------------------------------------------

namespace {

using fx::program;
using fx::Shell;

// Moves on by one character after each hit, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(Program, FreedoomConvertsWholeAndAlikeOnOneAndManyWorkers) {
#ifndef ZEV_BINARY
    // The skip returns from the test when the binary was not built, and the rest is still
    // compiled.
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    struct Row {
        const char* wad;
        size_t maps;
    };
    const Row rows[] = {{"freedoom2.wad", 32}, {"freedoom1.wad", 36}, {"freedm.wad", 32}};
    for (const Row& r : rows) {
        std::string wad = std::string("/usr/share/games/doom/") + r.wad;
        if (!fx::exists(wad)) {
            GTEST_SKIP() << "Debian's freedoom package is not installed";
        }
        fx::TempDir d;
        // The two outputs get different names so that both files are there to compare.
        Shell many = program(d.path.string(), "", "'" + wad + "' many.sceA");
        Shell one = program(d.path.string(), "QV_SERIAL=1", "'" + wad + "' one.sceA");
        ASSERT_EQ(many.code, 0) << many.out;
        ASSERT_EQ(one.code, 0) << one.out;
        EXPECT_EQ(count_of(many.out, "converting "), r.maps);
        // This piece of text occurs once in each map's summary line, so it counts the maps that
        // were converted, not merely started.
        EXPECT_EQ(count_of(many.out, "% of Doom size), "), r.maps);
        EXPECT_EQ(count_of(one.out, "% of Doom size), "), r.maps);
        EXPECT_NE(many.out.find("wrote many.sceA\n"), std::string::npos);
        mapread::MapFile f = mapread::read_file(fx::read_file(d.at("many.sceA")));
        EXPECT_TRUE(f.problems.empty()) << r.wad << ": " << (f.problems.empty() ? "" : f.problems[0]);
        EXPECT_EQ(f.levels.size(), r.maps);
        // The same bytes but the header's file name and checksum.
        std::string a = fx::read_file(d.at("many.sceA")), b = fx::read_file(d.at("one.sceA"));
        ASSERT_EQ(a.size(), b.size());
        // Compared as a plain truth value, so a failure does not print the contents of two binary
        // files.
        EXPECT_TRUE(a.substr(128) == b.substr(128)) << r.wad;
        if (std::string_view(r.wad) == "freedoom2.wad") {
            // Under the same file name every byte is the same.
            Shell again = program(d.path.string(), "", "'" + wad + "' one.sceA");
            EXPECT_EQ(again.code, 0);
            // The second parallel run has overwritten one.sceA, and b still holds the serial bytes
            // read before it. With the file name equal, the header has to match as well.
            EXPECT_TRUE(fx::read_file(d.at("one.sceA")) == b) << r.wad << ": many workers differ from one";
        }
    }
}

TEST(Program, RequestedMapsAndMapsWithoutNodes) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    const std::string wad = "/usr/share/games/doom/freedoom2.wad";
    if (!fx::exists(wad)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    // The name given in lower case must be printed and converted as MAP05, and MAP99 must not
    // change the exit code.
    Shell some = program(d.path.string(), "", "'" + wad + "' o.sceA map05 MAP99");
    ASSERT_EQ(some.code, 0) << some.out;
    EXPECT_EQ(some.out.substr(0, 17), "converting MAP05\n");
    EXPECT_EQ(count_of(some.out, "converting "), 1u);
    EXPECT_EQ(mapread::read_file(fx::read_file(d.at("o.sceA"))).levels.size(), 1u);

    Shell none = program(d.path.string(), "", "'" + wad + "' n.sceA MAP99");
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "nothing converted\n");
    EXPECT_FALSE(fx::exists(d.at("n.sceA")));

    // MAP01 of Freedoom with its node lumps left out.
    doommap::Synths synths = doommap::Synths::make({});
    auto maps = load_maps(wad, synths);
    ASSERT_TRUE(maps);
    // The marker is added by hand because the kept lumps do not include it.
    std::vector<std::pair<std::string, std::string>> lumps = {{"MAP01", ""}};
    for (const auto& [name, bytes] : maps->front().second.lumps.list) {
        if (name != "NODES" && name != "SSECTORS" && name != "SEGS") {
            lumps.emplace_back(name, bytes);
        }
    }
    std::string pwad = d.file("nonodes.wad", fx::wad_image(lumps));
    Shell skipped = program(d.path.string(), "", "nonodes.wad s.sceA");
    EXPECT_EQ(skipped.code, 1);
    // The start line comes before the skip, so the map is loaded first and refused only in its
    // conversion.
    EXPECT_EQ(skipped.out,
              "converting MAP01\nMAP01: skipped (ValueError: no standard BSP nodes (this map needs a "
              "node builder first))\nnothing converted\n");
    EXPECT_FALSE(fx::exists(d.at("s.sceA")));
}

TEST(Program, RealModMapFilesWithOneMarkerEachConvertEach) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    const std::string fixture = testfx::fixture("pda-starter-kit.pk3");
    REQUIRE_FIXTURE(fixture);
    auto z = wad::open_zip(fixture);
    ASSERT_TRUE(z) << z.error();
    auto map01 = wad::read_zip_name(*z, "maps/map01.wad");
    ASSERT_TRUE(map01) << map01.error();
    // The mod's one map (marker MAP01) under three file names.
    fx::TempDir d;
    // All three files have the same bytes, so only their file names can tell the levels apart.
    ASSERT_TRUE(
        fx::write_zip(d.at("three.pk3"),
                      {{"maps/alpha.wad", *map01}, {"maps/beta.wad", *map01}, {"maps/gamma.wad", *map01}}));
    Shell r = program(d.path.string(), "", "three.pk3 o.sceA");
    ASSERT_EQ(r.code, 0) << r.out;
    for (const char* name : {"ALPHA", "BETA", "GAMMA"}) {
        // Each level's summary carries the upper-case file name, not the shared marker.
        EXPECT_NE(r.out.find(std::string(name) + ": scale x16.0"), std::string::npos) << name;
    }
    mapread::MapFile f = mapread::read_file(fx::read_file(d.at("o.sceA")));
    EXPECT_TRUE(f.problems.empty()) << (f.problems.empty() ? "" : f.problems[0]);
    EXPECT_EQ(f.levels.size(), 3u);
}

TEST(Program, OneSubsectorMapWithEmptyNodesConverts) {
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    // wadc's Hexen example is one square room: zdbsp gives it one subsector
    // and an empty NODES lump.
    const std::string example = "/usr/share/doc/wadc/examples/hexen_ex.wl";
    if (!fx::have("wadccli") || !fx::exists(example)) {
        GTEST_SKIP() << "Debian's wadc package is not installed";
    }
    if (!fx::have("zdbsp")) {
        GTEST_SKIP() << "zdbsp is not installed";
    }
    fx::TempDir d;
    ASSERT_EQ(fx::run_in(d.path.string(), "wadccli -nosrc -o plain.wad '" + example + "'"), 0);
    ASSERT_EQ(fx::run_in(d.path.string(), "zdbsp -o built.wad plain.wad"), 0);
    auto lumps = wad::read_wad_bytes(fx::read_file(d.at("built.wad")));
    ASSERT_TRUE(lumps) << lumps.error();
    // Keeps one size per lump name, which is enough for a file with a single map.
    std::map<std::string, size_t> sizes;
    for (const auto& [name, bytes] : *lumps) {
        sizes[name] = bytes.size();
    }
    // These two checks secure the premise: no nodes, and a single subsector record of 4 bytes. If
    // zdbsp built anything else, the conversion below would not test this case.
    ASSERT_EQ(sizes["NODES"], 0u);
    ASSERT_EQ(sizes["SSECTORS"], 4u);
    Shell r = program(d.path.string(), "", "built.wad o.sceA");
    ASSERT_EQ(r.code, 0) << r.out;
    // An empty NODES lump alone must not be taken for missing nodes. With one subsector there is
    // nothing to divide, and that subsector becomes the one polygon.
    EXPECT_NE(r.out.find("MAP01: scale x16.0 (100% of Doom size), 1 subsectors -> 1 polygons"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(mapread::read_file(fx::read_file(d.at("o.sceA"))).levels.size(), 1u);
}
