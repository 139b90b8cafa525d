// The Doom mechanisms runtime on real converted levels: Freedoom and a wadc
// polyobject map converted by the program, read back from the map file into
// the Lua engine mock and driven there (tests/lua/real_levels.lua).
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "doom_fixtures.h"
#include "level_maps.h"
#include "mock_levels.h"

namespace {

#define NEED_PROGRAM_AND_LUA()                                                                               \
    if (!fx::have("lua5.2")) {                                                                               \
        GTEST_SKIP() << "lua5.2 is not installed (scripts/setup installs it)";                               \
    }                                                                                                        \
    if (!mocklv::have_program()) {                                                                           \
        GTEST_SKIP() << "the zev-convert binary is not built";                                               \
    }

// Converts the maps of a WAD into a fresh folder and writes the mock's
// level files; the level names in file order.
std::vector<std::string> converted(const fx::TempDir& d, const std::string& wad,
                                   const std::string& maps = "") {
    const std::string abs = std::filesystem::absolute(wad).string();
    EXPECT_EQ(mocklv::convert(d.path.string(), abs, maps), 0) << wad << " " << maps;
    mocklv::Written w = mocklv::write_levels(d.path.string());
    EXPECT_EQ(w.problems, std::vector<std::string>{}) << wad;
    return w.names;
}

// Runs a scenario; a failure shows the driver's report.
void expect_scenario(const std::string& scenario, const fx::TempDir& d,
                     const std::vector<std::string>& names) {
    ASSERT_FALSE(names.empty()) << scenario;
    mocklv::Run r = mocklv::drive(scenario, d.path.string(), names);
    EXPECT_EQ(r.rc, 0) << r.output;
}

} // namespace

// Every level of each Freedoom WAD: a thousand ticks of walking, using and
// picking up, no Lua error. Each WAD's levels are driven in three parts (a
// test each, so that they run side by side): levels k, k + 3, k + 6, ...
constexpr size_t SOAK_PARTS = 3;

class EveryFreedoomLevel : public testing::TestWithParam<std::tuple<std::string, size_t>> {};

TEST_P(EveryFreedoomLevel, RunsAThousandTicks) {
    NEED_PROGRAM_AND_LUA();
    const auto [wad, part] = GetParam();
    if (!fx::exists(wad)) {
        GTEST_SKIP() << wad << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    std::vector<std::string> names = converted(d, wad), mine;
    for (size_t k = part; k < names.size(); k += SOAK_PARTS) {
        mine.push_back(names[k]);
    }
    expect_scenario("soak", d, mine);
}

INSTANTIATE_TEST_SUITE_P(RealLevelMechanisms, EveryFreedoomLevel,
                         testing::Combine(testing::Values(std::string(fx::FREEDOOM[0]),
                                                          std::string(fx::FREEDOOM[1]),
                                                          std::string(fx::FREEDOOM[2])),
                                          testing::Range<size_t>(0, SOAK_PARTS)),
                         [](const testing::TestParamInfo<std::tuple<std::string, size_t>>& info) {
                             return std::filesystem::path(std::get<0>(info.param)).stem().string() + "_part" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Scenarios on chosen Freedoom levels: the maps converted (all of them in
// the map file, so that exits between them are wired) and those driven.
struct Scenario {
    const char* name;
    const char* wad;
    std::vector<std::string> maps, levels;
    const char* scenario;
};

const Scenario SCENARIOS[] = {
    // Every walk-over line and switch fires on its platforms or exit, W1 and
    // S1 once, WR and SR on each of three crossings or uses (MAP03 is
    // converted as MAP02's exit).
    {"SwitchesAndWalkOverLinesOfMap01AndMap02",
     fx::FREEDOOM[1],
     {"MAP01", "MAP02", "MAP03"},
     {"MAP01", "MAP02"},
     "lines"},
    // Key switches and the locked doors the engine opens say which key they
    // need, stay shut, and open after the key.
    {"LockedDoorsOfMap02", fx::FREEDOOM[1], {"MAP02"}, {"MAP02"}, "locks"},
    // Each used line fires from its front only, and from behind as well once
    // its row carries the use-back flag.
    {"UseRayOfMap26", fx::FREEDOOM[1], {"MAP26"}, {"MAP26"}, "use"},
    {"UseRayOfE4M9", fx::FREEDOOM[0], {"E4M9"}, {"E4M9"}, "use"},
    // The player walking on from a teleport line's front is sent to the
    // destination by the teleporter polygon beyond it; a real monster of the
    // level crossing from the front is moved there by the script, one
    // crossing from behind is not.
    {"TeleportLinesOfMap01", fx::FREEDOOM[1], {"MAP01"}, {"MAP01"}, "teleports"},
};

// Shown by the test listing in place of the record's bytes.
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class FreedoomScenario : public testing::TestWithParam<Scenario> {};

TEST_P(FreedoomScenario, Runs) {
    NEED_PROGRAM_AND_LUA();
    const Scenario& s = GetParam();
    if (!fx::exists(s.wad)) {
        GTEST_SKIP() << s.wad << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    std::string maps;
    for (const std::string& m : s.maps) {
        maps += m + " ";
    }
    ASSERT_EQ(converted(d, s.wad, maps), s.maps);
    expect_scenario(s.scenario, d, s.levels);
}

INSTANTIATE_TEST_SUITE_P(RealLevelMechanisms, FreedoomScenario, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// wadc's polyobject example (polyobject things renumbered to ZDoom's, nodes
// by zdbsp): every switch moves its polyobject, and the sliding and swinging
// doors shut again after their delay.
TEST(RealLevelMechanisms, PolyobjectsOfTheWadcExample) {
    NEED_PROGRAM_AND_LUA();
    if (!lvtest::have_wadc_polyobj()) {
        GTEST_SKIP() << "wadc (with its examples) or zdbsp not installed";
    }
    fx::TempDir d;
    const std::string built = lvtest::wadc_polyobj_wad(d);
    ASSERT_FALSE(built.empty());
    ASSERT_EQ(converted(d, built), std::vector<std::string>{"MAP01"});
    expect_scenario("polyobjects", d, {"MAP01"});
}
