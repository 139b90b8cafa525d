// Compiled ACS end to end: the fixture modules in Hexen-format room maps are
// converted by the program, and each level's script (chunk LUAS) runs 1,000
// ticks in the mock engine (tests/lua/acs_level_driver.lua) over the level's
// own polygons and platforms. The prints, HUD messages, specials, variables
// and the ticks they happen at must be what the ACS sources say.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "mapfile_reader.h"

namespace {

const std::string ACS_DIR = "../shared/fixtures/acs/";

// The program and Lua 5.2, or a skip.
#ifdef ZEV_BINARY
#define NEED_PROGRAM()                                                                                       \
    if (!fx::have("luac5.2") || !fx::have("lua5.2")) {                                                       \
        GTEST_SKIP() << "lua5.2 and luac5.2 are not installed (scripts/setup installs them)";                \
    }
#else
#define NEED_PROGRAM() GTEST_SKIP() << "the zev-convert binary is not built"
#endif

using Lumps = std::vector<std::pair<std::string, std::string>>;

uint32_t le32_at(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) {
        v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(k)]);
    }
    return v;
}

// The lumps of a WAD image, in directory order.
Lumps wad_lumps(const std::string& wad) {
    Lumps out;
    if (wad.size() < 12) {
        return out;
    }
    const uint32_t count = le32_at(wad, 4), dir = le32_at(wad, 8);
    for (uint32_t i = 0; i < count && dir + 16 * (i + 1) <= wad.size(); ++i) {
        const size_t at = dir + 16 * i;
        const uint32_t pos = le32_at(wad, at), size = le32_at(wad, at + 4);
        std::string name = wad.substr(at + 8, 8);
        name = name.substr(0, name.find('\0'));
        out.emplace_back(name, pos + uint64_t{size} <= wad.size() ? wad.substr(pos, size) : std::string());
    }
    return out;
}

// The MAP01 group of a WAD's lumps: from its marker up to its BEHAVIOR.
std::pair<size_t, size_t> map01(const Lumps& lumps) {
    size_t from = 0, to = 0;
    for (size_t k = 0; k < lumps.size(); ++k) {
        if (lumps[k].first == "MAP01") {
            from = k;
        } else if (lumps[k].first == "BEHAVIOR" && to == 0) {
            to = k + 1;
        }
    }
    return {from, to};
}

// A room WAD with its map's BEHAVIOR replaced by `behavior` (unless empty),
// the library lump MYLIB (between A_START and A_END) set to `lib` (unless
// empty), the extra lumps at the end, and a copy of the map as MAP02, so
// that MAP01 has a level to exit to.
std::string room_with(const std::string& room, const std::string& behavior, const std::string& lib,
                      const Lumps& extra) {
    Lumps lumps = wad_lumps(fx::read_file(ACS_DIR + room));
    bool has_lib = false;
    for (auto& [name, data] : lumps) {
        if (name == "BEHAVIOR" && !behavior.empty()) {
            data = behavior;
        } else if (name == "MYLIB" && !lib.empty()) {
            data = lib;
            has_lib = true;
        }
    }
    if (!lib.empty() && !has_lib) {
        lumps.insert(lumps.end(), {{"A_START", ""}, {"MYLIB", lib}, {"A_END", ""}});
    }
    lumps.insert(lumps.end(), extra.begin(), extra.end());
    auto [from, to] = map01(lumps);
    Lumps copy(lumps.begin() + static_cast<std::ptrdiff_t>(from),
               lumps.begin() + static_cast<std::ptrdiff_t>(to));
    if (!copy.empty()) {
        copy[0].first = "MAP02";
    }
    lumps.insert(lumps.begin() + static_cast<std::ptrdiff_t>(to), copy.begin(), copy.end());
    return fx::wad_image(lumps);
}

// Runs the built program in `dir` with none of the level-script switches set.
int convert(const std::string& dir, const std::string& args, const std::string& env = "") {
#ifdef ZEV_BINARY
    return fx::run_in(dir,
                      "env -u QV_SERIAL -u QV_ACS_START -u QV_ACS_KILL -u QV_ACS_DEBUG -u QV_ACS_AUTO_USE "
                      "-u QV_TEST_USE -u QV_START_AT -u QV_TEST_BUTTONS " +
                          env + " '" + std::string(ZEV_BINARY) + "' " + args);
#else
    return -1;
#endif
}

std::string ints(const std::vector<int64_t>& v) {
    std::string out = "{";
    for (size_t k = 0; k < v.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        out += std::to_string(v[k]);
    }
    return out + "}";
}

// The level's map records as the driver reads them (internal units).
std::string level_records(const mapread::Level& lv) {
    std::string out = "return {\npts = {";
    for (const auto& [x, y] : lv.pts) {
        out += ints({x, y}) + ",";
    }
    out += "},\npolys = {";
    for (const mapread::RPoly& p : lv.polys) {
        std::vector<int64_t> pts(p.pts, p.pts + std::min<size_t>(p.count, 8));
        out += "{" + std::to_string(p.type) + "," + std::to_string(p.perm) + "," + ints(pts) + "," +
               std::to_string(p.fh) + "," + std::to_string(p.ch) + "},";
    }
    out += "},\nplats = {";
    const std::string& plat = lv.data.count("plat") ? lv.data.at("plat") : std::string();
    for (size_t at = 0; at + 32 <= plat.size(); at += 32) {
        mapread::Rd r{plat, at};
        const int64_t type = r.s16(), speed = r.s16(), delay = r.s16(), max = r.s16(), min = r.s16();
        const int64_t flags = r.u32(), polygon = r.s16(), tag = r.s16();
        out += ints({type, speed, delay, max, min, flags, polygon, tag}) + ",";
    }
    out += "},\nobjs = {";
    for (const mapread::RObj& o : lv.objs) {
        out += ints({o.type, o.index, o.facing, o.polygon, o.x, o.y}) + ",";
    }
    return out + "},\n}\n";
}

struct Level {
    std::string name;
    std::string script;                // the LUAS text
    std::string records;               // level_records
    std::vector<std::string> switches; // control panels as "side,tag"
    mapread::Level map;
};

// The levels of a written map file, in file order.
std::vector<Level> levels_of(const std::string& map_file) {
    std::vector<Level> out;
    mapread::MapFile f = mapread::read_file(fx::read_file(map_file));
    for (const mapread::FileLevel& l : f.levels) {
        Level v;
        v.name = l.name;
        v.map = mapread::read_level(l.chunks);
        auto it = v.map.data.find("LUAS");
        if (it != v.map.data.end() && it->second.size() >= 76) {
            // u16 0, u32 0, 66-byte name, u32 length, then the text.
            v.script = it->second.substr(76);
        }
        v.records = level_records(v.map);
        for (size_t k = 0; k < v.map.sides.size(); ++k) {
            if (v.map.sides[k].flags & 2) {
                v.switches.push_back(std::to_string(k) + "," + std::to_string(v.map.sides[k].panel_perm));
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}

// The driver's lines for one level run 1,000 ticks with the actions given.
std::string run_level(const Level& level, const std::vector<std::string>& actions) {
    fx::TempDir d("zev-acs-level");
    std::string records = d.file("level.lua", level.records);
    std::string script = d.file("script.lua", level.script);
    std::string cmd = "cd '" + std::string(ZEV_SOURCE_DIR) + "' && lua5.2 tests/lua/acs_level_driver.lua '" +
                      records + "' '" + script + "' 1000";
    for (const std::string& a : actions) {
        cmd += " '" + a + "'";
    }
    return fx::capture(cmd + " 2>&1");
}

// luac5.2 -p of a text: empty when it loads, else luac's message.
std::string luac_problem(const std::string& text) {
    fx::TempDir d("zev-acs-level");
    std::string out = fx::capture("luac5.2 -p '" + d.file("chunk.lua", text) + "' 2>&1; echo \"rc=$?\"");
    return out.size() >= 5 && out.substr(out.size() - 5) == "rc=0\n" ? std::string() : out;
}

// Makes the tag of a_specials' second Floor_LowerByValue a constant
// (PUSHSCRIPTVAR 0 becomes PUSHNUMBER 1, the same length): with two constant
// calls on the floor of tag 1 the level moves that floor by value.
bool constant_second_lower(std::string& module) {
    auto words = [](std::vector<int32_t> v) {
        std::string out;
        for (int32_t w : v) {
            out += fx::le32(w);
        }
        return out;
    };
    size_t at = module.find(words({28, 0, 3, 8, 3, 8})); // PUSHSCRIPTVAR 0, PUSHNUMBER 8, PUSHNUMBER 8
    if (at == std::string::npos || module.find(words({28, 0, 3, 8, 3, 8}), at + 1) != std::string::npos) {
        return false;
    }
    module.replace(at, 8, words({3, 1}));
    return true;
}

// A fixture set: the room WAD it is built on and the modules put in it.
struct Case {
    std::string room;      // a room WAD of the fixtures
    std::string behavior;  // a module for the map's BEHAVIOR, or empty to keep the room's own
    std::string lib;       // a module for MYLIB, or empty
    bool by_value = false; // constant_second_lower applied to the module
    std::string module;    // the module's bytes, in place of a module file
    Lumps extra;           // further lumps of the WAD
};

Case in_room(std::string room, std::string behavior, std::string lib = "", bool by_value = false) {
    return Case{std::move(room), std::move(behavior), std::move(lib), by_value, "", {}};
}

std::string describe(const Case& c) {
    return c.room + " " + c.behavior + " " + c.lib + (c.by_value ? " (by value)" : "");
}

// Converts a case; its levels, or nothing when a fixture is missing.
std::optional<std::vector<Level>> converted(const Case& c, fx::TempDir& d) {
    for (const std::string& f : {c.room, c.behavior, c.lib}) {
        if (!f.empty() && !testfx::have_fixture(ACS_DIR + f)) {
            return std::nullopt;
        }
    }
    std::string behavior = c.behavior.empty() ? c.module : fx::read_file(ACS_DIR + c.behavior);
    if (c.by_value && !constant_second_lower(behavior)) {
        ADD_FAILURE() << describe(c) << ": the module is not the one expected";
        return std::nullopt;
    }
    d.file("in.wad", room_with(c.room, behavior,
                               c.lib.empty() ? std::string() : fx::read_file(ACS_DIR + c.lib), c.extra));
    if (convert(d.path.string(), "in.wad out.sceA") != 0) {
        ADD_FAILURE() << describe(c) << ": the conversion failed";
        return std::nullopt;
    }
    return levels_of(d.at("out.sceA"));
}

// A table row: fixture sets that must run alike, the actions of the run and
// the driver's lines expected for MAP01 (given the level, for lines that
// name its polygons and control panels).
struct Row {
    std::vector<Case> cases;
    std::function<std::vector<std::string>(const Level&)> actions;
    std::function<std::string(const Level&)> want;
};

// Converts every case of the rows and checks each: every level's script
// loads, and MAP01's run gives the expected lines.
void check_rows(const std::vector<Row>& rows) {
    size_t ran = 0;
    for (const Row& row : rows) {
        for (const Case& c : row.cases) {
            fx::TempDir d("zev-acs-level");
            std::optional<std::vector<Level>> levels = converted(c, d);
            if (!levels) {
                continue;
            }
            ASSERT_EQ(levels->size(), 2u) << describe(c);
            for (const Level& l : *levels) {
                ASSERT_EQ(l.script.compare(0, 62,
                                           "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm\n"),
                          0)
                    << describe(c) << " " << l.name;
                EXPECT_EQ(luac_problem(l.script), "") << describe(c) << " " << l.name;
            }
            const Level& map01 = levels->front();
            EXPECT_EQ(run_level(map01, row.actions ? row.actions(map01) : std::vector<std::string>{}),
                      row.want(map01))
                << describe(c);
            ++ran;
        }
    }
    if (ran == 0) {
        FIXTURE_MISSING(ACS_DIR);
    }
}

std::function<std::string(const Level&)> lines(const std::vector<std::string>& want) {
    return [text = joined(want)](const Level&) { return text; };
}

// Polygons of the room: the raised block (the highest floor) and the door
// (the polygon of the platform that comes from the ceiling).
size_t block_of(const Level& l) {
    size_t best = 0;
    for (size_t k = 0; k < l.map.polys.size(); ++k) {
        if (l.map.polys[k].fh > l.map.polys[best].fh) {
            best = k;
        }
    }
    return best;
}
size_t door_of(const Level& l) {
    const std::string& plat = l.map.data.count("plat") ? l.map.data.at("plat") : std::string();
    for (size_t at = 0; at + 32 <= plat.size(); at += 32) {
        mapread::Rd r{plat, at + 10};
        const uint32_t flags = r.u32();
        const int16_t polygon = r.s16();
        if (flags & 0x80) { // comes from the ceiling
            return static_cast<size_t>(polygon);
        }
    }
    return l.map.polys.size();
}

} // namespace

TEST(AcsLevels, ModulesRunAsTheirSourcesSay) {
    NEED_PROGRAM();
    std::vector<Row> rows;
    rows.push_back(
        {{in_room("room-acs0.wad", "a_arith-acs0.o"), in_room("room-acs0.wad", "a_arith-acse.o"),
          in_room("room-acs0.wad", "a_arith-acsec.o")},
         nullptr,
         lines({"print 0 wrap=-2147483648", "print 0 mulmax=1 mul64k=0 mulq=-2147479015",
                "print 0 div=-3 mod=-1 div2=-1 mod2=3 div3=3",
                "print 0 shl=-2147483648 shr=-4 shr8=-4 shr31=-1 shlw=-2147483646",
                "print 0 fm=196608 fmn=-2 fd=21845 fdn=-21845",
                "print 0 and=48 or=255 xor=240 not=-1 lnot=0 neg=-2147483648", "print 0 wsum=55 last=1 g=1",
                "mapvar 1 0 -2147483648", "mapvar 1 1 1", "world 1 55", "global 2 1"})});
    // fib(15) needs more than one tick's instructions: its lines come a tick later.
    rows.push_back(
        {{in_room("room-acs0.wad", "a_flow-acse.o"), in_room("room-acs0.wad", "a_flow-acsec.o")},
         nullptr,
         lines({"print 0 add3=6", "print 0 fact10=3628800", "print 0 fact13=1932053504", "print 1 fib15=610",
                "print 1 sp=1,8,10,0,9 sm=200,-1", "print 1 steps=8 odd=80 do=35 calls=1", "mapvar 1 0 1"})});
    // HUD lines: id x y seconds width height colour font|text.
    rows.push_back(
        {{in_room("room-acs0.wad", "a_strings-acs0.o"), in_room("room-acs0.wad", "a_strings-acsec.o")},
         nullptr,
         lines({"print 0 Hello 42A", "print 0 Bold ab12C len 5", "print 0 four=4 empty=0",
                "print 0 hex FF bin 101 fix 1.5", "hud 0 1 0.500 0.250 2.00 0 0 6 SMALLFONT|plain",
                "hud 0 2 0.500 0.500 3.00 0 0 5 SMALLFONT|fade 5",
                "hud 0 3 0.500 0.750 4.25 0 0 3 SMALLFONT|typed", "print 0 Greetings from set A",
                "print 0 neg -12 long 2147483647-2147483648", "mapvar 1 0 5",
                "mapvar 1 1 2130706433 =ab12C"})});
    // Delay(35) is 30 ticks, Delay(1) a yield; each wait ends a tick. The NET
    // script runs when started (tick 300).
    rows.push_back(
        {{in_room("room-acs0.wad", "a_scripts-acse.o"), in_room("room-acs0.wad", "a_scripts-acsec.o")},
         [](const Level&) { return std::vector<std::string>{"start:33@300"}; },
         lines({"print 0 enter player 0", "print 31 31 got 34", "print 34 order=12345 ticks=36",
                "print 300 net script", "mapvar 1 0 12345", "mapvar 1 1 36", "mapvar 1 2 1"})});
    std::vector<std::string> arrays = {"print 0 sum=41 grid23=23 grid10=10 loc4=25 lsum=55",
                                       "print 0 beta 7 40 0", "print 0 p5=113 g0=7 sq=54", "mapvar 1 0 7"};
    for (int k = 0; k < 6; ++k) {
        arrays.push_back("maparray 1 1 " + std::to_string(k) + " " +
                         std::to_string(std::array{2, 3, 5, 7, 11, 113}[k]));
    }
    for (int k = 0; k < 12; ++k) {
        arrays.push_back("maparray 1 2 " + std::to_string(k) + " " + std::to_string(k / 4 * 10 + k % 4));
    }
    for (int k = 0; k < 3; ++k) {
        arrays.push_back("maparray 1 3 " + std::to_string(k) + " " + std::to_string(k)); // string numbers
    }
    arrays.insert(arrays.end(), {"worldarray 5 3 41", "worldarray 5 100 -1", "globalarray 6 0 7"});
    rows.push_back(
        {{in_room("room-acs0.wad", "a_arrays-acse.o"), in_room("room-acs0.wad", "a_arrays-acsec.o")},
         nullptr,
         lines(arrays)});
    // The map module imports the library's array (shared) and variable.
    std::vector<std::string> uselib = {"print 0 r=36 t3=40 n=1", "print 0 lib hello 6",
                                       "print 1 after t0=99 n=6 r2=99"};
    for (int m : {1, 2}) {
        if (m == 2) {
            uselib.push_back("mapvar 2 1 7");
        }
        for (int k = 0; k < 4; ++k) {
            uselib.push_back("maparray " + std::to_string(m) + " 0 " + std::to_string(k) + " " +
                             std::to_string(std::array{99, 20, 30, 40}[k]));
        }
    }
    rows.push_back(
        {{in_room("room-acse.wad", "", ""), in_room("room-acse.wad", "a_uselib-acsec.o", "mylib-acsec.o")},
         nullptr,
         lines(uselib)});
    check_rows(rows);
}

// a_specials in the room: ThingCount of the teleport destination, Door_Open
// (tag 2, a door platform), Floor_LowerByValue (tag 1), ACS_Execute, Teleport
// and Exit_Normal, at the ticks their delays give (tic 70 is tick 60, 105 is
// 90, 140 is 120); the room's use line (a control panel) starts script 2
// with 9. The room's floor is world height -1, the block's top 0.
TEST(AcsLevels, SpecialsReachTheEngineThroughTheHostGlue) {
    NEED_PROGRAM();
    auto press = [](const Level& l) {
        return l.switches.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"switch:" + l.switches[0] + "@200"};
    };
    auto ending = std::vector<std::string>{"print 90 teleported", "player 90 3.0000 -0.0000",
                                           "exit 120 1",          "print 200 script 2 arg 9 stage 109",
                                           "mapvar 1 0 1",        "mapvar 1 1 109"};
    std::vector<Row> rows;
    // The floor of tag 1 is a platform that lowers once: the second call
    // (its tag held in a variable) activates it again where it already is.
    rows.push_back(
        {{in_room("room-acs0.wad", ""), in_room("room-acsec.wad", "")}, press, [&](const Level& l) {
             std::vector<std::string> want = {"print 0 things=1",
                                              "tag 0 1 true",
                                              "tag 0 2 true",
                                              "surface 28 " + std::to_string(block_of(l)) + " -1.0000 1.0000",
                                              "surface 54 " + std::to_string(door_of(l)) + " -1.0000 0.9375",
                                              "print 60 script 2 arg 7 stage 8",
                                              "tag 60 1 true"};
             want.insert(want.end(), ending.begin(), ending.end());
             return joined(want);
         }});
    // Two constant calls: the floor is moved by value, 64 units at 2 a tic,
    // then 8 more at 1 a tic; no tag is activated for it.
    rows.push_back({{in_room("room-acs0.wad", "a_specials-acs0.o", "", true)}, press, [&](const Level& l) {
                        std::vector<std::string> want = {
                            "print 0 things=1",
                            "tag 0 2 true",
                            "surface 29 " + std::to_string(block_of(l)) + " -1.0000 1.0000",
                            "surface 54 " + std::to_string(door_of(l)) + " -1.0000 0.9375",
                            "print 60 script 2 arg 7 stage 8",
                            "surface 68 " + std::to_string(block_of(l)) + " -1.1250 1.0000"};
                        want.insert(want.end(), ending.begin(), ending.end());
                        return joined(want);
                    }});
    check_rows(rows);
}

namespace {

// A Hexen-format (old) module of scripts {number, type, argc, code words}
// and strings, for what the fixture sources do not do.
struct Script0 {
    int number, type, argc;
    std::vector<int32_t> code;
};
std::string acs0(const std::vector<Script0>& scripts, const std::vector<std::string>& strings) {
    std::string code;
    std::vector<size_t> at;
    for (const Script0& s : scripts) {
        at.push_back(8 + code.size());
        for (int32_t w : s.code) {
            code += fx::le32(w);
        }
    }
    const size_t dir = 8 + code.size();
    std::string d = fx::le32(static_cast<int64_t>(scripts.size()));
    for (size_t k = 0; k < scripts.size(); ++k) {
        d += fx::le32(scripts[k].type * 1000 + scripts[k].number) + fx::le32(static_cast<int64_t>(at[k])) +
             fx::le32(scripts[k].argc);
    }
    d += fx::le32(static_cast<int64_t>(strings.size()));
    size_t text_at = dir + d.size() + 4 * strings.size();
    std::string texts;
    for (const std::string& t : strings) {
        d += fx::le32(static_cast<int64_t>(text_at + texts.size()));
        texts += t + '\0';
    }
    return std::string("ACS\0", 4) + fx::le32(static_cast<int64_t>(dir)) + code + d + texts;
}

} // namespace

// Names written by the tables and read by the runtime meet: console
// variables from CVARINFO (names lower-cased, a Latin-1 capital too), and a
// script bound to a line by SetLineSpecial starts on the next use, once.
TEST(AcsLevels, NamesOfTheTablesMeetTheRuntime) {
    NEED_PROGRAM();
    REQUIRE_FIXTURE(ACS_DIR + "room-acs0.wad");
    enum : int32_t {
        TERMINATE = 1,
        PUSH = 3,
        PUSHSCRIPTVAR = 28,
        BEGINPRINT = 85,
        ENDPRINT = 86,
        PRINTSTRING = 87,
        PRINTNUMBER = 88,
        SETLINESPECIAL = 99,
        GETCVAR = 255
    };
    const std::vector<std::string> strings = {"cvars ", "zev_COUNT",
                                              "\xC9"
                                              "CLAT",
                                              " ", "bound "};
    std::vector<Script0> scripts = {
        {1,
         1,
         0,
         {PUSH,        1,    PUSH, 80,          PUSH,           2,        PUSH,     0,           PUSH, 9,
          PUSH,        0,    PUSH, 0,           SETLINESPECIAL, // line 1: ACS_Execute(2, 0, 9)
          BEGINPRINT,  PUSH, 0,    PRINTSTRING, PUSH,           1,        GETCVAR,  PRINTNUMBER, PUSH, 3,
          PRINTSTRING, PUSH, 2,    GETCVAR,     PRINTNUMBER,    ENDPRINT, TERMINATE}},
        {2, 0, 1, {BEGINPRINT, PUSH, 4, PRINTSTRING, PUSHSCRIPTVAR, 0, PRINTNUMBER, ENDPRINT, TERMINATE}},
    };
    Case c = in_room("room-acs0.wad", "");
    c.module = acs0(scripts, strings);
    c.extra = {{"CVARINFO", "server int Zev_Count = 7;\nuser int \xC9"
                            "clat = 3;\n"}};
    std::vector<Row> rows;
    rows.push_back({{c},
                    [](const Level&) {
                        return std::vector<std::string>{"press:@200", "press:@300"};
                    },
                    lines({"print 0 cvars 7 3", "print 200 bound 9"})});
    check_rows(rows);
}

// A PK3 of nine scripted maps (maps/mapNN.wad, each the room with another
// fixture module; the library in acs/, LANGUAGE at the top): the map file is
// the same, byte for byte, made on one worker or on eight.
TEST(AcsLevels, SameMapFileOnOneAndEightWorkers) {
    NEED_PROGRAM();
    const char* modules[] = {"a_arith-acs0.o",   "a_flow-acse.o",    "a_strings-acsec.o",
                             "a_scripts-acse.o", "a_arrays-acsec.o", "a_specials-acs0.o",
                             "a_uselib-acsec.o", "a_arith-acsec.o",  "a_scripts-acsec.o"};
    for (const std::string f : {"room-acs0.wad", "mylib-acsec.o", "LANGUAGE.txt"}) {
        REQUIRE_FIXTURE(ACS_DIR + f);
    }
    std::vector<std::pair<std::string, std::string>> entries;
    int n = 0;
    for (const char* m : modules) {
        REQUIRE_FIXTURE(ACS_DIR + m);
        Lumps lumps = wad_lumps(fx::read_file(ACS_DIR + "room-acs0.wad"));
        auto [from, to] = map01(lumps);
        Lumps map(lumps.begin() + static_cast<std::ptrdiff_t>(from),
                  lumps.begin() + static_cast<std::ptrdiff_t>(to));
        map.back().second = fx::read_file(ACS_DIR + m);
        entries.emplace_back("maps/map0" + std::to_string(++n) + ".wad", fx::wad_image(map));
    }
    entries.emplace_back("acs/mylib.o", fx::read_file(ACS_DIR + "mylib-acsec.o"));
    entries.emplace_back("language.txt", fx::read_file(ACS_DIR + "LANGUAGE.txt"));
    fx::TempDir one("zev-acs-level"), many("zev-acs-level");
    for (fx::TempDir* d : {&one, &many}) {
        ASSERT_TRUE(fx::write_zip(d->at("in.pk3"), entries));
    }
    ASSERT_EQ(convert(one.path.string(), "in.pk3 out.sceA", "QV_SERIAL=1"), 0);
    ASSERT_EQ(convert(many.path.string(), "in.pk3 out.sceA"), 0);
    std::vector<Level> levels = levels_of(one.at("out.sceA"));
    ASSERT_EQ(levels.size(), std::size(modules));
    for (const Level& l : levels) {
        EXPECT_EQ(l.script.compare(0, 62, "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm\n"),
                  0)
            << l.name;
    }
    EXPECT_NE(levels[6].script.find("{name=\"mylib\""), std::string::npos) << "the library was not found";
    EXPECT_TRUE(fx::read_file(one.at("out.sceA")) == fx::read_file(many.at("out.sceA")));
}
