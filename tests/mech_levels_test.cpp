// The Doom mechanisms runtime on real converted levels: Freedoom and a wadc
// polyobject map converted by the program, read back from the map file into
// the Lua engine mock and driven there (tests/lua/real_levels.lua).
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "doom_fixtures.h"
#include "level_maps.h"
#include "mock_levels.h"

namespace {

#define NEED_PROGRAM_AND_LUA()                                                                              \
    if (!fx::have("lua5.2")) {                                                                              \
        GTEST_SKIP() << "lua5.2 is not installed (scripts/setup installs it)";                              \
    }                                                                                                       \
    if (!mocklv::have_program()) {                                                                          \
        GTEST_SKIP() << "the zev-convert binary is not built";                                              \
    }

// Converts the maps of a WAD into a fresh folder and writes the mock's
// level files; the level names in file order.
std::vector<std::string> converted(const fx::TempDir& d, const std::string& wad, const std::string& maps = "") {
    const std::string abs = std::filesystem::absolute(wad).string();
    EXPECT_EQ(mocklv::convert(d.path.string(), abs, maps), 0) << wad << " " << maps;
    mocklv::Written w = mocklv::write_levels(d.path.string());
    EXPECT_EQ(w.problems, std::vector<std::string>{}) << wad;
    return w.names;
}

// Runs a scenario; a failure shows the driver's report.
void expect_scenario(const std::string& scenario, const fx::TempDir& d, const std::vector<std::string>& names) {
    ASSERT_FALSE(names.empty()) << scenario;
    mocklv::Run r = mocklv::drive(scenario, d.path.string(), names);
    EXPECT_EQ(r.rc, 0) << r.output;
}

} // namespace

// Every level of each Freedoom WAD (one test per WAD, so they run side by
// side): a thousand ticks of walking, using and picking up, no Lua error.
class EveryFreedoomLevel : public testing::TestWithParam<const char*> {};

TEST_P(EveryFreedoomLevel, RunsAThousandTicks) {
    NEED_PROGRAM_AND_LUA();
    if (!fx::exists(GetParam())) {
        GTEST_SKIP() << GetParam() << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    expect_scenario("soak", d, converted(d, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(RealLevelMechanisms, EveryFreedoomLevel, testing::ValuesIn(fx::FREEDOOM),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = std::filesystem::path(info.param).stem().string();
                             return n;
                         });

// Freedoom 2's first two levels (the third converted too, as MAP02's exit):
// every walk-over line and switch fires on its platforms or exit, W1 and S1
// once, WR and SR on each of three crossings or uses.
TEST(RealLevelMechanisms, SwitchesAndWalkOverLinesOfMap01AndMap02) {
    NEED_PROGRAM_AND_LUA();
    if (!fx::exists(fx::FREEDOOM[1])) {
        GTEST_SKIP() << fx::FREEDOOM[1] << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    std::vector<std::string> names = converted(d, fx::FREEDOOM[1], "MAP01 MAP02 MAP03");
    ASSERT_EQ(names, (std::vector<std::string>{"MAP01", "MAP02", "MAP03"}));
    expect_scenario("lines", d, {"MAP01", "MAP02"});
}

// Freedoom 2 MAP02's locked doors: its key switches and the locked doors the
// engine opens say which key they need, stay shut, and open after the key.
TEST(RealLevelMechanisms, LockedDoorsOfMap02) {
    NEED_PROGRAM_AND_LUA();
    if (!fx::exists(fx::FREEDOOM[1])) {
        GTEST_SKIP() << fx::FREEDOOM[1] << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    ASSERT_EQ(converted(d, fx::FREEDOOM[1], "MAP02"), std::vector<std::string>{"MAP02"});
    expect_scenario("locks", d, {"MAP02"});
}

// The use ray on the used lines of real levels (Freedoom 2 MAP26, Freedoom
// E4M9): each fires from its front only, and from behind as well once its
// row carries the use-back flag.
TEST(RealLevelMechanisms, UseRayHonoursUseBack) {
    NEED_PROGRAM_AND_LUA();
    size_t done = 0;
    for (const auto& [wad, map] : {std::pair<const char*, const char*>{fx::FREEDOOM[1], "MAP26"},
                                   {fx::FREEDOOM[0], "E4M9"}}) {
        if (!fx::exists(wad)) {
            continue;
        }
        fx::TempDir d;
        ASSERT_EQ(converted(d, wad, map), std::vector<std::string>{map});
        expect_scenario("use", d, {map});
        ++done;
    }
    if (done == 0) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
}

// Freedoom 2 MAP01's teleport lines: the player walking on from the front is
// sent to the destination by the teleporter polygon beyond the line; a real
// monster of the level crossing from the front is moved there by the script,
// one crossing from behind is not.
TEST(RealLevelMechanisms, TeleportLinesOfMap01) {
    NEED_PROGRAM_AND_LUA();
    if (!fx::exists(fx::FREEDOOM[1])) {
        GTEST_SKIP() << fx::FREEDOOM[1] << " is missing (Debian's freedoom package)";
    }
    fx::TempDir d;
    ASSERT_EQ(converted(d, fx::FREEDOOM[1], "MAP01"), std::vector<std::string>{"MAP01"});
    expect_scenario("teleports", d, {"MAP01"});
}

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
