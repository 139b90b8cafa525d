// Level script writers: Lua literals, the Doom mechanisms tables, the ACS
// tables, the assembled script, the embedded runtime texts, and the scripts
// of real levels under Lua 5.2.
#include "conv/lua.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

#include "fixture_paths.h"
#include "acs_fixture.h"
#include "conv/level.h"
#include "conv/main.h"
#include "conv/py.h"
#include "conv/tables.h"
#include "doom_fixtures.h"
#include "lumps.h"
#include "mapfile_reader.h"
#include "rx.h"

namespace {

namespace mb = conv::mapbuild;
namespace lv = conv::level;
using conv::acs::lua_quote;
using conv::lua::Runtime;
using conv::lua::Switches;

// GTEST_SKIP works by returning from the enclosing function, so this has to be a macro used
// directly in a test body. Inside a helper function it would leave just the helper and the test
// would run on.
#define NEED_LUA()                                                                                           \
    if (!fx::have("luac5.2") || !fx::have("lua5.2")) {                                                       \
        GTEST_SKIP() << "lua5.2 and luac5.2 are not installed (scripts/setup installs them)";                \
    }

// luac5.2 -p of a text: empty when it loads, else luac's message.
std::string luac_problem(const std::string& text) {
    // The directory object is held until the function returns, so the chunk file is still there
    // while the shell command runs.
    fx::TempDir d;
    std::string p = d.file("chunk.lua", text);
    // The shell appends luac's exit status to the captured text, and 2>&1 brings the error message
    // into the same string. With -p luac parses the chunk and writes no bytecode file.
    std::string out = fx::capture("luac5.2 -p '" + p + "' 2>&1; echo \"rc=$?\"");
    // The size test comes first because out.size() - 5 would wrap round for shorter output. On
    // failure the whole capture is returned, including its last line such as rc=1, so the result
    // is not empty even if luac printed nothing.
    return out.size() >= 5 && out.substr(out.size() - 5) == "rc=0\n" ? std::string() : out;
}

// Standard output (and errors) of lua5.2 running a text.
std::string lua_output(const std::string& text) {
    // No exit status is taken here. Since errors go to the same stream, a script that stops early
    // shows up as an error message in the text the caller compares.
    fx::TempDir d;
    std::string p = d.file("run.lua", text);
    return fx::capture("lua5.2 '" + p + "' 2>&1");
}

// A Lua function that prints a string as hexadecimal, so that texts of any
// bytes come back unambiguously.
const char* LUA_HEX = "local function hx(s) return (tostring(s):gsub('.', function(c) "
                      "return string.format('%02x', c:byte()) end)) end\n";

// Gives the same two lower-case digits a byte as hx does in Lua, so expected and printed texts can
// be compared directly. The loop variable is unsigned: byte 0xe9 must index digits[14] and
// digits[9], where a signed char would give a negative index.
std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Splits at line feeds and keeps what follows the last one, so "a\n" gives "a" and an empty line,
// and an empty text gives one empty line. The result therefore has at least one element, and a
// trailing line feed counts as a difference in expect_lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    // The loop ends on the piece that has no line feed after it. That piece is pushed before the
    // return, which is what keeps the final, possibly empty, line.
    while (true) {
        size_t nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) {
            return out;
        }
        at = nl + 1;
    }
}

// Compares texts line by line, so that a failure names the first line that differs.
void expect_lines(const std::string& got, const std::string& want) {
    // The ASSERT macros return from this helper alone, so a mismatch is reported once and the
    // calling test goes on. The sizes are compared last: when one text is a prefix of the other,
    // the common lines pass and the length check still fails.
    std::vector<std::string> g = lines_of(got), w = lines_of(want);
    for (size_t k = 0; k < std::min(g.size(), w.size()); ++k) {
        ASSERT_EQ(g[k], w[k]) << "line " << k + 1;
    }
    ASSERT_EQ(g.size(), w.size());
}

// Runtime stand-ins: each begins with a line feed like the stored texts.
Runtime sample_runtime() {
    // The interpreter text holds "return ACS" twice, first inside a function as "return
    // ACS.level_start". Wrapping must cut at the second one, or the function would be torn apart.
    // The other four texts end without a line feed, so a line feed after them in the golden texts
    // was added by the writer.
    Runtime rt;
    rt.acs_vm = "\nlocal ACS = {}\nfunction ACS.start() return ACS.level_start end\nreturn ACS\n";
    rt.acs_host = "\n-- host glue\nACS_HOST = {}";
    rt.doom_po = "\n-- polyobject chunk";
    rt.doom_doors = "\n-- door chunk";
    rt.doom_mech = "\n-- mechanisms chunk";
    return rt;
}

// An output polygon made of one record.
size_t add_polygon(mb::Builder& b, std::optional<int64_t> sector, std::optional<int64_t> door = {},
                   std::optional<std::string> lock = {}) {
    // A record goes into polygons, and polygon_map gets one output polygon pointing at it. The
    // returned value is the output polygon's number, which equals the record number as long as a
    // test adds polygons through this helper alone.
    mb::Poly p;
    p.sector = sector;
    p.door = door;
    p.lock = std::move(lock);
    b.polygons.push_back(std::move(p));
    b.polygon_map.push_back(b.polygons.size() - 1);
    return b.polygon_map.size() - 1;
}

// The argument is an index into the level's acts. Tests also add sides without an action to shift
// the numbering, so that a side number and an action number cannot be mixed up unnoticed.
mb::Side side_with(std::optional<int64_t> act) {
    mb::Side s;
    s.act = act;
    return s;
}

// Everything else keeps its default, so a row built from this alone is written as tag, once and
// key=nil, with no further fields.
lv::ActionRec act(int64_t tag, bool once) {
    lv::ActionRec a;
    a.tag = tag;
    a.once = once;
    return a;
}

// The generated row of the action with index 0 of a level.
std::string first_row(const lv::LevelOut& level) {
    return lines_of(conv::lua::mech_lua(level, Switches{}, Runtime{}))[2];
}

} // namespace

// ---- Lua literals ----------------------------------------------------------------------

TEST(LuaLiterals, QuoteEscapesWhatLuaAndTheMapFileCannotHold) {
    struct Row {
        std::string text, want;
    };
    // Characters past Latin-1 are judged by their low byte. U+0141 has low byte 0x41, a printable
    // letter, so the character itself is kept; Mac Roman lacks it, so its UTF-8 bytes C5 81 are
    // written as \197\129. U+0100 has low byte 0, which is not printable, and becomes \000. The
    // text with a zero byte is given its length because a C string would end there.
    const Row rows[] = {
        {"", R"("")"},
        {"a\nb\"\\", R"("a\nb\"\\")"},               // the three escapes of Lua
        {"tab\there", R"("tab\009here")"},           //
        {"\t1", R"("\0091")"},                       // three digits keep the next digit out
        {"cr\r", R"("cr\013")"},                     //
        {std::string("nul\0x", 5), R"("nul\000x")"}, //
        {"\x7f~ ", R"("\127~ ")"},                   // 126 and 32 are the printable bounds
        {"\xc3\xa9t\xc3\xa9", R"("\233t\233")"},     // e acute: its code 233 is not printable
        {"\xc5\x81", R"("\197\129")"},               // U+0141: copied by its low byte, but Mac Roman lacks it
        {"\xc5\x92", "\"\xc5\x92\""},                // U+0152 (low byte 'R') is in Mac Roman: copied
        {"\xe2\x84\xa2", "\"\xe2\x84\xa2\""},        // U+2122 likewise
        {"\xe2\x98\xba", R"("\226\152\186")"},       // U+263A (low byte ':'): not in Mac Roman
        {"\xc4\x80", R"("\000")"},                   // U+0100: low byte 0
        {"\xff\xc3", R"("\255\195")"},               // bytes that are not UTF-8 stand for themselves
        {"\xed\xa0\x80", R"("\237\160\128")"},       // an encoded surrogate is not a character
        {"\xf0\x9f\x98\x80", R"("\000")"},           // U+1F600: its low byte, 0
    };
    for (const Row& r : rows) {
        // Failures show the input in hexadecimal, since several rows hold control bytes or broken
        // UTF-8 that would not print.
        EXPECT_EQ(lua_quote(r.text), r.want) << hex(r.text);
        // What the map file stores must always encode.
        EXPECT_TRUE(conv::py::mac_roman(lua_quote(r.text)).ok()) << hex(r.text);
    }
}

// Goes round the full circle: raw bytes are decoded as Latin-1, quoted, loaded by Lua and printed
// in hexadecimal. Byte E9 becomes U+00E9, is written as \233, and comes back as e9.
TEST(LuaLiterals, QuotedModuleTextsReadBackAsTheirBytes) {
    NEED_LUA();
    // Module texts are Latin-1 decoded lump bytes: every byte value must come
    // back in Lua as that byte.
    std::string all;
    // The counter is an int because a char-sized one could not reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // Besides the run of byte values, these place quotes, backslashes and line feeds next to each
    // other, and digits right after control characters, where a short escape would swallow the
    // digit.
    const std::string texts[] = {all, "\"\\\n", "a\\\"", "\\", "x\n\n\"\"", "0\t1\r2"};
    // hx is a local function, so its definition has to stand before the print lines in the same
    // chunk.
    std::string script = LUA_HEX;
    std::string want;
    for (const std::string& t : texts) {
        script += "print(hx(" + lua_quote(conv::py::latin1(t)) + "))\n";
        want += hex(t) + "\n";
    }
    // Texts beyond Latin-1 keep the bytes the writer chose: low bytes, or
    // UTF-8 for what Mac Roman lacks.
    script += "print(hx(" + lua_quote("\xc5\x81\xc4\x80") + "))\n";
    // C5 81 are the two UTF-8 bytes of U+0141, escaped because Mac Roman lacks it, and 00 is the
    // low byte of U+0100.
    want += "c58100\n";
    EXPECT_EQ(lua_output(script), want);
}

TEST(LuaLiterals, FixedPointNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double x;
        int decimals;
        const char* want;
    };
    // Rounding works on the exact value of the double. 0.03125 and 0.09375 are exact ties at four
    // places and go to the even digit, 2 and 8. The decimals 0.00005 and 0.00015 have no exact
    // double, so the side on which the stored value lies decides.
    const Row rows[] = {
        {0.03125, 4, "0.0312"}, // an exact tie goes to even
        {0.09375, 4, "0.0938"}, // and the other way
        {0.00005, 4, "0.0001"}, // the double lies just above the half
        {0.00015, 4, "0.0001"}, // just below
        {2.5, 4, "2.5000"},
        {-1e-9, 4, "-0.0000"}, // the sign of a negative stays
        {-0.0, 4, "-0.0000"},
        {0.0, 4, "0.0000"},
        {1e20, 4, "100000000000000000000.0000"},
        {-123456.78125, 4, "-123456.7812"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {90.0, 2, "90.00"},
        {1.25, 1, "1.2"},
        {1.35, 1, "1.4"}, // 1.35 is stored a little above
        {-359.96, 1, "-360.0"},
        {0.0005, 3, "0.001"},
        {-2.25, 3, "-2.250"},
        {16.0 / 1024, 6, "0.015625"},
        {8.1 / 1024, 6, "0.007910"},
        {nan, 4, "(0/0)"}, // Lua has no literal for these
        {-nan, 1, "(0/0)"},
        {inf, 4, "math.huge"},
        {-inf, 6, "-math.huge"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(conv::lua::fixed(r.x, r.decimals), r.want) << r.x << " with " << r.decimals;
        // f4 must be the same as fixed with four decimals, so the four-decimal rows check both
        // functions.
        if (r.decimals == 4) {
            EXPECT_EQ(conv::lua::f4(r.x), r.want);
        }
    }
}

// Loads the texts instead of comparing them. NaN is recognised by being unequal to itself, and the
// long digits written for 1e20 must read back as exactly that double.
TEST(LuaLiterals, NonFiniteNumbersAreLuaValues) {
    NEED_LUA();
    const double inf = std::numeric_limits<double>::infinity();
    std::string script = "local t = {" + conv::lua::f4(std::nan("")) + "," + conv::lua::f4(inf) + "," +
                         conv::lua::fixed(-inf, 2) + "," + conv::lua::f4(1e20) + "}\n" +
                         "print(t[1] ~= t[1], t[2] == math.huge, t[3] == -math.huge, t[4] == 1e20)\n";
    EXPECT_EQ(lua_output(script), "true\ttrue\ttrue\ttrue\n");
}

TEST(LuaLiterals, ScriptReferencesAndIntegerLists) {
    using S = doommap::Script;
    // The explicit types choose what the reference holds. A number is written bare and a name as a
    // quoted string, which is how Lua can tell script 52 from a script named "52".
    EXPECT_EQ(conv::lua::script_q(S{int64_t{-3}}), "-3");
    EXPECT_EQ(conv::lua::script_q(S{int64_t{52}}), "52");
    // Names are escaped, never cut: the lookup needs every character.
    EXPECT_EQ(conv::lua::script_q(S{std::string("a\"b")}), R"("a\"b")");
    EXPECT_EQ(conv::lua::script_q(S{std::string("back\\slash\nline")}), R"("back\\slash\nline")");
    // An empty name is still a name: it is written as an empty string, not as nil.
    EXPECT_EQ(conv::lua::script_q(S{std::string()}), R"("")");

    EXPECT_EQ(conv::lua::join(std::vector<int64_t>{}), "");
    EXPECT_EQ(conv::lua::join(std::vector<int64_t>{1, -2, 3}), "1,-2,3");
    // The smallest 64-bit value has no positive counterpart, so a writer that negated it before
    // printing the digits would overflow.
    EXPECT_EQ(conv::lua::join(std::vector<int64_t>{std::numeric_limits<int64_t>::min()}),
              "-9223372036854775808");
    EXPECT_EQ(conv::lua::join(std::vector<size_t>{}), "");
    EXPECT_EQ(conv::lua::join(std::vector<size_t>{0, 7, 4096}), "0,7,4096");
}

// ---- Doom mechanisms tables --------------------------------------------------------------

TEST(MechTables, ActionRows) {
    // Polygons: 0 and 1 stand in sector 3's platforms (0 through a source
    // record, 1 through its output polygon), 2 in sector 7's, 3 in sector 9
    // without a platform.
    lv::LevelOut base;
    // This level is the common base. The rows below receive copies of it, so the sides one row
    // adds do not reach the next.
    base.scale = 16;
    mb::Builder& b = base.builder;
    add_polygon(b, 3);
    add_polygon(b, 3);
    add_polygon(b, 7);
    add_polygon(b, 9);
    mb::Platform p0, p1, p2;
    p0.source = 0;
    p1.polygon = 1;
    p2.source = 2;
    b.platforms = {p0, p1, p2};

    using Moves = std::vector<std::pair<int64_t, std::optional<std::string>>>;
    // A row's make function gets the level as well as the action, because whether a use segment is
    // written depends on the sides of the level, not on the action alone.
    struct Row {
        const char* what;
        std::function<void(lv::ActionRec&, lv::LevelOut&)> make;
        std::string want;
    };
    const Row rows[] = {
        {"used line",
         [](lv::ActionRec& a, lv::LevelOut&) {
             // A false ub leaves no trace in the row; it is written just when it is true, as in
             // the next case.
             a = act(3, false);
             a.used = {{1, 2, 3, 2}};
             a.ub = false;
         },
         "  {tag=3, once=false, key=nil, u0=1.0000, u1=2.0000, u2=3.0000, u3=2.0000},"},
        {"used line that works from behind",
         [](lv::ActionRec& a, lv::LevelOut&) {
             // 1e-5 is below half of the last of four decimals and is written as 0.0000.
             a = act(0, true);
             a.used = {{-0.5, 0.25, 1e-5, 2}};
             a.ub = true;
         },
         "  {tag=0, once=true, key=nil, u0=-0.5000, u1=0.2500, u2=0.0000, u3=2.0000, ub=true},"},
        {"switched action: fired through its side, no use segment",
         [](lv::ActionRec& a, lv::LevelOut& l) {
             a = act(4, false);
             a.used = {{1, 2, 3, 2}};
             a.ub = true;
             // Side 1 carries action 0, the index of the action under test. That is enough to drop
             // both the segment and ub from its row, although both are set.
             l.builder.sides = {side_with(std::nullopt), side_with(0)};
         },
         "  {tag=4, once=false, key=nil},"},
        {"once-only walk-over exit behind the blue key",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(0, true);
             a.key = "blue";
             // 3.03125 is an exact tie at four decimals and goes to the even digit, giving 3.0312.
             a.walk = {{1.5, -2.25, 3.03125, 4}};
             a.exit = 2;
         },
         "  {tag=0, once=true, key=\"blue\", x0=1.5000, y0=-2.2500, x1=3.0312, y1=4.0000, exit=2},"},
        {"script start by name, polyobject call, line special, teleport",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(0, false);
             // The record holds arguments, script, flag, while the Lua row puts the script first:
             // {script,{arguments},flag}. The quotes inside the name must come out escaped.
             a.acs = lv::ActionRec::Acs{{1, -2}, std::string("Open \"Sesame\""), true};
             a.po = std::vector<int64_t>{2, 1, 8, 64};
             a.sp = std::vector<int64_t>{80, 5, 0, 9};
             a.tele = lv::ActionRec::Tele{-1.25, 7, 270};
         },
         "  {tag=0, once=false, key=nil, acs={\"Open \\\"Sesame\\\"\",{1,-2},true}, po={2,1,8,64}, "
         "sp={80,5,0,9}, tele={-1.2500,7.0000,270.00}},"},
        {"script by number without arguments; empty call lists are left out",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(6, false);
             a.acs = lv::ActionRec::Acs{{}, int64_t{12}, false};
             // po and sp are set but empty, and their fields disappear. The empty argument list of
             // acs is different: it stays as {} because the flag after it is found by position.
             a.po = std::vector<int64_t>{};
             a.sp = std::vector<int64_t>{};
         },
         "  {tag=6, once=false, key=nil, acs={12,{},false}},"},
        {"moves: sectors sorted, polygons ascending, written for one end letter",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(5, false);
             // Sector 3 sorts before sector 7 and stands for polygons 0 and 1, sector 7 for
             // polygon 2, so two moves become three entries. One end letter is enough to have the
             // list written, and the entries without a letter then say nil.
             a.moves = Moves{{7, "x"}, {3, std::nullopt}};
         },
         "  {tag=5, once=false, key=nil, moves={{0,nil},{1,nil},{2,\"x\"}}},"},
        {"moves without end letters are not written",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(5, false);
             a.moves = Moves{{7, std::nullopt}, {3, std::nullopt}};
         },
         "  {tag=5, once=false, key=nil},"},
        {"moves of sectors without platform polygons are not written",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(5, false);
             // Sector 9 has polygon 3 but no platform, and sector 42 has no polygon. Both end
             // letters are lost with their sectors, and the empty list is not written.
             a.moves = Moves{{9, "c"}, {42, "x"}};
         },
         "  {tag=5, once=false, key=nil},"},
        {"a sector moved twice keeps both entries",
         [](lv::ActionRec& a, lv::LevelOut&) {
             a = act(5, true);
             // Moves are not merged by sector: polygon 2 appears once for each of the two end
             // letters.
             a.moves = Moves{{7, "c"}, {7, "x"}};
         },
         "  {tag=5, once=true, key=nil, moves={{2,\"c\"},{2,\"x\"}}},"},
    };
    for (const Row& r : rows) {
        lv::LevelOut level = base;
        // The action is added before make runs, because make receives a reference to it. A make
        // function must not add further actions, since growing the vector would leave that
        // reference dangling.
        level.acts.emplace_back();
        r.make(level.acts.back(), level);
        EXPECT_EQ(first_row(level), r.want) << r.what;
    }
}

TEST(MechTables, GroupsKeysLocksAndTeleports) {
    lv::LevelOut level;
    level.scale = 16;
    // The seven calls number the polygons 0 to 6. Door 7 gets 0 and 2, door 5 gets 4 and 5, and
    // the blue lock gets 3 and 6. The groups in the expected text follow their first polygon, not
    // the door number, while the lock colours are in alphabetical order.
    mb::Builder& b = level.builder;
    add_polygon(b, 1, 7);           // door 7, first part
    add_polygon(b, 2, 8);           // door 8 stayed one polygon: no group
    add_polygon(b, 1, 7, "yellow"); // door 7, second part
    add_polygon(b, 3, std::nullopt, "blue");
    add_polygon(b, 4, 5);
    add_polygon(b, 4, 5, ""); // an empty colour locks nothing
    add_polygon(b, 5, std::nullopt, "blue");
    // Sides 1 and 3 both switch action 0: the later side wins; side 2 switches action 2.
    b.sides = {side_with(std::nullopt), side_with(0), side_with(2), side_with(0)};
    level.acts = {act(1, false), act(2, false), act(3, true)};
    // Given out of order on purpose of the check: the pairs must come out sorted by tag and then
    // by value, with both entries of tag 2 kept.
    level.po_tags = {{2, 9}, {1, 4}, {2, 5}};
    // Key positions have three decimals, so 0.0005 is written as 0.001 and 1e-4 as 0.000.
    level.keys = {{1.5, -2.25, "red"}, {0.0005, 1e-4, "blue"}};
    lv::MonsterTele t;
    t.x1 = 1;
    t.y1 = 2;
    t.x2 = 3;
    t.y2 = 4.5;
    t.dx = -1;
    t.dy = 0.03125;
    t.facing = 90;
    // The side is written as a plain integer and once as a Lua boolean, after coordinates with
    // four decimals and a facing with one.
    t.side = -1;
    t.once = true;
    level.monster_teles = {t};

    std::string text = conv::lua::mech_lua(level, Switches{}, sample_runtime());
    // The stored chunks stand between the generated tables in a fixed order. Lua locals are
    // visible just to the code after them, so a table has to be declared before the chunk that
    // uses it.
    std::string want = "-- Doom mechanisms (tools/wadmorph): walk-over lines, switches, keys.\n"
                       "local acts = {\n"
                       "  {tag=1, once=false, key=nil},\n"
                       "  {tag=2, once=false, key=nil},\n"
                       "  {tag=3, once=true, key=nil},\n"
                       "}\n"
                       "PO_TAGS = {[1]=4,[2]=5,[2]=9}\n"
                       "\n-- polyobject chunk\n"
                       "local door_groups = {{0,2},{4,5}}\n"
                       "\n-- door chunk\n"
                       "local switch_at = {[3]=1,[2]=3}\n"
                       "USE_RANGE = 1.0000\n"
                       "local TEST_USE = nil\n"
                       "local TEST_BUTTONS = false\n"
                       "local START_AT = nil\n"
                       "local keys = {{x=1.500, y=-2.250, c=\"red\"},{x=0.001, y=0.000, c=\"blue\"}}\n"
                       "local monster_teles = {{1.0000,2.0000,3.0000,4.5000,-1.0000,0.0312,90.0,-1,true}}\n"
                       "local locked = {blue={3,6},yellow={2}}\n"
                       "\n-- mechanisms chunk";
    expect_lines(text, want);

    // The three test switches, given.
    Switches sw;
    // The text of these switches is placed between braces as it stands, so it has to be a valid
    // Lua list. It is neither parsed nor rounded: 1.5 stays 1.5.
    sw.test_use = "1.5, 2, 90, 30";
    sw.test_buttons = true;
    sw.start_at = "0, 0, 180";
    std::vector<std::string> lines = lines_of(conv::lua::mech_lua(level, sw, Runtime{}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "local TEST_USE = {1.5, 2, 90, 30}"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "local TEST_BUTTONS = true"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "local START_AT = {0, 0, 180}"), lines.end());
    // The use range follows the scale: 64 Doom units.
    level.scale = 8.1;
    lines = lines_of(conv::lua::mech_lua(level, Switches{}, Runtime{}));
    // 64 * 8.1 / 1024 is 0.50625, written as 0.5062. At scale 16 the same formula gives the 1.0000
    // of the golden text above.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "USE_RANGE = 0.5062"), lines.end());
}

TEST(MechTables, WhatGivesALevelAScript) {
    struct Row {
        const char* what;
        std::function<void(lv::LevelOut&)> make;
        bool want;
    };
    const Row rows[] = {
        {"nothing", [](lv::LevelOut&) {}, false},
        {"an action", [](lv::LevelOut& l) { l.acts.push_back(act(0, false)); }, true},
        {"a key",
         [](lv::LevelOut& l) {
             l.keys.push_back({0, 0, "red"});
         },
         true},
        {"a polyobject tag",
         [](lv::LevelOut& l) {
             // A single tag pair is enough, even though the level has no polygon and no action to
             // go with it.
             l.po_tags.push_back({1, 1});
         },
         true},
        {"ACS output", [](lv::LevelOut& l) { l.acs.emplace(); }, true},
        {"monster teleports alone still need the script that moves monsters",
         [](lv::LevelOut& l) { l.monster_teles.emplace_back(); }, true},
        {"a door of two polygons",
         [](lv::LevelOut& l) {
             // Two output polygons with the same door number form a group, which needs the script.
             // The last row has two doors of one polygon each and must come out false.
             add_polygon(l.builder, 1, 4);
             add_polygon(l.builder, 1, 4);
         },
         true},
        {"a door of one polygon, locks, platforms and switch sides alone",
         [](lv::LevelOut& l) {
             add_polygon(l.builder, 1, 4, "red");
             add_polygon(l.builder, 2, 5);
             mb::Platform p;
             p.source = 0;
             l.builder.platforms.push_back(p);
             l.builder.sides.push_back(side_with(0));
         },
         false},
    };
    for (const Row& r : rows) {
        lv::LevelOut level;
        // The scale is set before make runs, so a row starts from a complete but empty level.
        level.scale = 16;
        r.make(level);
        // The two functions must agree: doom_lua gives the empty text exactly where has_mechanisms
        // says no. No ACS context is passed, so the row with ACS output also shows that a null
        // context is accepted for such a level.
        EXPECT_EQ(conv::lua::has_mechanisms(level), r.want) << r.what;
        EXPECT_EQ(conv::lua::doom_lua(level, nullptr, Switches{}, Runtime{}).empty(), !r.want) << r.what;
    }
}

TEST(MechTables, NoActionsButAKey) {
    lv::LevelOut level;
    level.scale = 16;
    level.keys = {{0, 0, "red"}};
    std::vector<std::string> lines = lines_of(conv::lua::doom_lua(level, nullptr, Switches{}, Runtime{}));
    // An assertion rather than an expectation, because the four index accesses below would run
    // past the end of a shorter text.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "local ACS = nil");
    EXPECT_EQ(lines[1], "-- Doom mechanisms (tools/wadmorph): walk-over lines, switches, keys.");
    // Without actions the table is still declared, and its closing brace follows at once, so code
    // that walks over acts finds an empty table instead of nil.
    EXPECT_EQ(lines[2], "local acts = {");
    EXPECT_EQ(lines[3], "}");
}

// ---- assembled level scripts ---------------------------------------------------------------

namespace {

// A small level with a walk-over line and a switch.
lv::LevelOut walk_and_switch_level() {
    lv::LevelOut level;
    level.scale = 16;
    add_polygon(level.builder, 0);
    add_polygon(level.builder, 1);
    // Side 1 fires action 1, the second one. In the expected text this becomes switch_at =
    // {[1]=2}, since Lua counts the actions from 1.
    level.builder.sides = {side_with(std::nullopt), side_with(1)};
    lv::ActionRec walk = act(1, true);
    walk.walk = {{0.5, 1, 0.5, 2}};
    lv::ActionRec sw = act(2, false);
    // The use segment is set although a side fires this action, so the row in walk_and_switch_text
    // must not show it.
    sw.used = {{1, 0, 2, 0}};
    sw.ub = false;
    level.acts = {walk, sw};
    return level;
}

// The generated mechanisms text of walk_and_switch_level with the stored texts given.
std::string walk_and_switch_text(std::string_view po, std::string_view doors, std::string_view mech) {
    // The writer puts one line feed after the polyobject and door chunks and none after the
    // mechanisms chunk, which ends the script. With the chunks left empty the blank lines remain.
    return "-- Doom mechanisms (tools/wadmorph): walk-over lines, switches, keys.\n"
           "local acts = {\n"
           "  {tag=1, once=true, key=nil, x0=0.5000, y0=1.0000, x1=0.5000, y1=2.0000},\n"
           "  {tag=2, once=false, key=nil},\n"
           "}\n"
           "PO_TAGS = {}\n" +
           std::string(po) +
           "\n"
           "local door_groups = {}\n" +
           std::string(doors) +
           "\n"
           "local switch_at = {[1]=2}\n"
           "USE_RANGE = 1.0000\n"
           "local TEST_USE = nil\n"
           "local TEST_BUTTONS = false\n"
           "local START_AT = nil\n"
           "local keys = {}\n"
           "local monster_teles = {}\n"
           "local locked = {}\n" +
           std::string(mech);
}

// The path is relative, so the tests have to run from a directory beside shared. Callers take an
// empty string to mean that the fixture is not there.
std::string fixture_bytes(const std::string& name) {
    return fx::read_file("../shared/fixtures/acs/" + name);
}

// The library pair of the fixtures: a_uselib as the map's module, mylib as
// the library it loads.
std::optional<std::vector<conv::acs::Module>> uselib_modules() {
    std::string map = fixture_bytes("a_uselib-acsec.o"), lib = fixture_bytes("mylib-acsec.o");
    if (map.empty() || lib.empty()) {
        return std::nullopt;
    }
    // The map's module has to be the first. The golden text lists MAP01 before mylib, and the test
    // of the odd names reaches them as elements 0 and 1.
    std::vector<conv::acs::Module> out;
    out.push_back(*conv::acs::read_module("MAP01", map));
    out.push_back(*conv::acs::read_module("mylib", lib));
    return out;
}

// The 80 tag specials written as ACS_TAG_SPECIALS.
std::string tag_specials_line() {
    const int specials[] = {10,  11,  12,  13,  14,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,
                            31,  35,  36,  37,  40,  41,  42,  43,  44,  45,  46,  47,  60,  61,  62,  63,
                            64,  65,  66,  67,  68,  69,  94,  95,  96,  97,  98,  99,  168, 172, 192, 193,
                            194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 206, 207, 217, 228, 230, 231,
                            238, 239, 240, 241, 242, 245, 246, 247, 249, 250, 251, 252, 253, 254, 255, 256};
    std::string out = "ACS_TAG_SPECIALS = {";
    for (int sp : specials) {
        out += "[" + std::to_string(sp) + "]=true,";
    }
    // The loop leaves a comma after the last entry, which is overwritten by the closing brace.
    // This relies on the list not being empty.
    out.back() = '}';
    return out;
}

// A level with ACS output for the fixture library pair.
lv::LevelOut acs_level() {
    lv::LevelOut level = walk_and_switch_level();
    level.acs.emplace();
    lv::AcsOut& a = *level.acs;
    a.exits.normal = 1;
    // MAP01 is given twice, and the later value 2 must win in ACS_LEVELS.
    a.exits.levels = {{"MAP01", 0}, {"MAP02", 1}, {"MAP01", 2}};
    a.tags = {{2, 3}, {1, 1}, {2, 1}};
    // The first thing starts a script by name with two arguments, the second one by number with
    // none and with the death flag set, so both forms of s and a appear in ACS_THINGS.
    a.things = {{{4, 5}, std::string("LibHello"), 1, 2, 7, false}, {{}, int64_t{52}, -0.5, 0.25, 0, true}};
    // Tid 5 appears twice, and the second position replaces the first together with its angle and
    // pitch. The angle 359.96 has one decimal in the output and is written as 360.0, not wrapped
    // to 0.
    a.tids = {{5, 1, 2, 0.5, 90, -10}, {3, 0, 0, 0, 359.96, 0}, {5, 3, 4, 0, 0, 0}};
    // Just LIBHELLO is written, because no string of the two modules names CLIP.
    a.spawn_items = {{"CLIP", 3}, {"LIBHELLO", 9}};
    a.paths = {{9, {{1, 2, 3, 45, 0, 30}, {2, 2, 3, 90, 5, 1000000000}}}};
    a.monster_tids = {{7, 1, 2, 100}};
    // Output polygon 1 holds record 1; record 5 has no output polygon.
    level.lua_moved = {{4, {"floor", {1}}}, {2, {"ceiling", {5}}}};
    return level;
}

// The context stores a pointer to the caller's vector, not a copy. The vector must outlive the
// context, and a change made to it later is seen by the next call that writes a script.
conv::lua::AcsCtx acs_context(const std::vector<conv::acs::Module>& modules) {
    conv::lua::AcsCtx ctx;
    ctx.modules = &modules;
    ctx.pictures = {"M_DOOM", "TITLEPIC"};
    // A key is matched against the upper-cased strings of the modules. "LibHello" in the map's
    // module selects LIBHELLO, and OTHER is left out.
    ctx.language = {{"LIBHELLO", "Hello from the library"}, {"OTHER", "not named"}};
    // The names are given in reverse order, and one value is a text while the other is a number.
    // ACS_CVARS must be sorted by name and quote just the text.
    ctx.cvars = {{"zev_b", std::string("t\"x")}, {"zev_a", int64_t{3}}};
    // Kind 12 is also the index into MONSTER_COLLECTION, whose entry 12 is 12. This is where
    // CollectionsUsed = {12} comes from; ZOMBIEMAN is not named by a module string and adds
    // nothing.
    ctx.spawn_kinds = {{"ZOMBIEMAN", 3}, {"LIBHELLO", 12}};
    ctx.level_num = 7;
    return ctx;
}

} // namespace

TEST(LevelScript, NothingToDriveGivesTheEmptyText) {
    lv::LevelOut level;
    level.scale = 16;
    // A plain polygon without a door, lock or action gives the script nothing to do.
    add_polygon(level.builder, 0);
    EXPECT_EQ(conv::lua::doom_lua(level, nullptr, Switches{}, sample_runtime()), "");
    // Not even a map's ACS context makes a script without ACS output.
    std::vector<conv::acs::Module> none;
    conv::lua::AcsCtx ctx;
    ctx.modules = &none;
    EXPECT_EQ(conv::lua::doom_lua(level, &ctx, Switches{}, sample_runtime()), "");
}

TEST(LevelScript, GoldenMechanismsOnly) {
    Runtime rt = sample_runtime();
    std::string text = conv::lua::doom_lua(walk_and_switch_level(), nullptr, Switches{}, rt);
    // Without ACS output the script opens with "local ACS = nil", so the stored chunks can test
    // ACS without reaching for a global.
    expect_lines(text, "local ACS = nil\n" + walk_and_switch_text(rt.doom_po, rt.doom_doors, rt.doom_mech));
    // An ACS context without ACS output changes nothing.
    std::vector<conv::acs::Module> none;
    conv::lua::AcsCtx ctx;
    ctx.modules = &none;
    EXPECT_EQ(conv::lua::doom_lua(walk_and_switch_level(), &ctx, Switches{}, rt), text);
}

TEST(LevelScript, GoldenWithAcs) {
    std::optional<std::vector<conv::acs::Module>> modules = uselib_modules();
    if (!modules) {
        FIXTURE_MISSING("../shared/fixtures/acs/a_uselib-acsec.o and mylib-acsec.o");
    }
    conv::lua::AcsCtx ctx = acs_context(*modules);
    Switches sw;
    // The start script is a name, so it is quoted and its own quote escaped. The kill switch is a
    // list of numbers and goes between braces unchanged.
    sw.acs_start = "Finisher\"";
    sw.acs_kill = "7, 300";
    sw.acs_debug = true;
    Runtime rt = sample_runtime();
    std::string text = conv::lua::doom_lua(acs_level(), &ctx, sw, rt);

    // The opcode table is checked on its own below.
    std::vector<std::string> lines = lines_of(text);
    ASSERT_GT(lines.size(), 10u);
    std::string opinfo = lines[9];
    lines[9] = "(opcodes)";
    std::string got;
    for (size_t k = 0; k < lines.size(); ++k) {
        // The line feed is put before each line but the first, so the joined text has the same
        // ending as the original and not one line more.
        got += (k ? "\n" : "") + lines[k];
    }
    // The texts of the runtime appear in the order host glue, wrapped interpreter, mechanisms. The
    // interpreter is assigned to the global ACS, so the opening "local ACS = nil" of the other
    // form must not be here, as a local of that name would hide it.
    std::string want =
        "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm\n"
        "ACS_START = \"Finisher\\\"\"\n"
        "ACS_TEST_KILL = {7, 300}\n"
        "ACS_DEBUG = true\n"
        "ACS_AUTO_USE = false\n"
        "ACS_MODULES = {\n"
        "  {name=\"MAP01\", little=true, "
        "code=\"414353002c010000b00302cb00190055a700571c0058a70157a703cf0058a702571d"
        "015856b00063d000b30300050000f06f05270036a703f07955a70457a700cf0058a702571d0158a70557b00100cb00585601"
        "01000000\", "
        "strings={\"r=\",\" t3=\",\" n=\",\"LibHello\",\"after t0=\",\" r2=\"}, "
        "scripts={{n=52,t=1,a=0,pc=8,v=20}}, "
        "funcs={{a=2,l=2,r=1,pc=0,name=\"libscale\"}}, mapvars={}, arrays={[0]=4}, array_init={}, "
        "mimp={[1]=\"libcount\"}, aimp={[0]=\"libtable\"}, mexp={}, snames={}},\n"
        "  {name=\"mylib\", little=true, "
        "code=\"41435300040100002f011c001c01101c01cf000ece1c00200155a700e1571d0158560100\", "
        "strings={\"lib hello \"}, scripts={{n=-1,t=0,a=1,pc=21,v=20}}, "
        "funcs={{a=2,l=0,r=1,pc=8,name=\"libscale\"}}, "
        "mapvars={}, arrays={[0]=4}, array_init={[0]={10,20,30,40}}, mimp={}, aimp={}, "
        "mexp={\"libtable\",\"libcount\"}, snames={[\"LIBHELLO\"]=-1}},\n"
        "}\n"
        "(opcodes)\n"
        "ACS_TAGS = {[1]=1,[2]=1,[2]=3}\n"
        "ACS_TIDS = {[3]={0.0000,0.0000,0.0000,360.0,0.0},[5]={3.0000,4.0000,0.0000,0.0,0.0}}\n"
        "ACS_EXITS = {normal=1, secret=nil}\n"
        "ACS_LEVELS = {[\"MAP01\"]=2,[\"MAP02\"]=1}\n"
        "ACS_LEVELNUM = 7\n"
        "ACS_CVARS = {[\"zev_a\"]=3,[\"zev_b\"]=\"t\\\"x\"}\n"
        "ACS_LANGUAGE = {[\"LIBHELLO\"]=\"Hello from the library\"}\n"
        "ACS_PATHS = {[9]={{1.0000,2.0000,3.0000,45.0,0.0,30},{2.0000,2.0000,3.0000,90.0,5.0,1000000000}}}\n"
        "ACS_GRAPHICS = {[\"M_DOOM\"]=true,[\"TITLEPIC\"]=true}\n"
        "ACS_SPAWN_KINDS = {[\"LIBHELLO\"]=12}\n"
        "CollectionsUsed = {12}\n"
        "ACS_SPAWN_ITEMS = {[\"LIBHELLO\"]=9}\n" +
        tag_specials_line() +
        "\n"
        "ACS_THINGS = {{x=1.0000,y=2.0000,s=\"LibHello\",a={4,5},tid=7,death=false},"
        "{x=-0.5000,y=0.2500,s=52,a={},tid=0,death=true}}\n"
        "LUA_MOVED = {[4]={what=\"floor\",polys={1}}}\n"
        "DOOM_UNIT = 0.015625\n"
        "ACS_MONSTER_TIDS = {{7,1.0000,2.0000,100}}\n"
        "\n-- host glue\nACS_HOST = {}\n"
        "ACS = (function()\n"
        "\nlocal ACS = {}\nfunction ACS.start() return ACS.level_start end\n"
        "\nreturn ACS\nend)()\n" +
        walk_and_switch_text(rt.doom_po, rt.doom_doors, rt.doom_mech);
    expect_lines(got, want);

    // The opcode table: 385 rows in opcode order, each name and operand kinds.
    const std::string head =
        "ACS_OPINFO = {[0]={\"NOP\",\"\"},[1]={\"TERMINATE\",\"\"},[2]={\"SUSPEND\",\"\"},"
        "[3]={\"PUSHNUMBER\",\"w\"},[4]={\"LSPEC1\",\"b\"},";
    EXPECT_EQ(opinfo.substr(0, head.size()), head);
    const std::string tail = ",[383]={\"TRANSLATIONRANGE4\",\"\"},[384]={\"TRANSLATIONRANGE5\",\"\"}}";
    // Without this check a short table would make the subtraction in the next line wrap round and
    // substr throw.
    ASSERT_GT(opinfo.size(), tail.size());
    EXPECT_EQ(opinfo.substr(opinfo.size() - tail.size()), tail);
    for (const char* row : {"[175]={\"PUSHBYTES\",\"pushbytes\"}",
                            "[256]={\"CASEGOTOSORTED\",\"casesorted\"}", "[351]={\"CALLFUNC\",\"bs\"}",
                            "[13]={\"LSPEC5DIRECT\",\"bwwwww\"}", "[176]={\"PUSH2BYTES\",\"BB\"}"}) {
        // The commas on both sides make sure that a whole row is found, not part of a longer one.
        EXPECT_NE(opinfo.find(std::string(",") + row + ","), std::string::npos) << row;
    }
    // One brace opens the table and one opens each row, so the count proves 385 rows from opcode 0
    // to 384.
    EXPECT_EQ(std::count(opinfo.begin(), opinfo.end(), '{'), 1 + 385);
}

TEST(LevelScript, StoredRuntimeTextsByteForByte) {
    // The stored texts as they stand in tools/ (empty while a text is missing).
    auto tool = [](const char* name) {
        std::string path = std::string(ZEV_SOURCE_DIR) + "/tools/" + name + ".lua";
        return fx::exists(path) ? fx::read_file(path) : std::string();
    };
    // The two-argument calls below are given no switches. Clearing these variables keeps values
    // exported by the calling shell out of the text, which is expected to have the test switches
    // off.
    for (const char* name : {"QV_ACS_START", "QV_ACS_KILL", "QV_ACS_DEBUG", "QV_ACS_AUTO_USE", "QV_TEST_USE",
                             "QV_START_AT", "QV_TEST_BUTTONS"}) {
        unsetenv(name);
    }
    std::string po = tool("doom_po"), doors = tool("doom_doors"), mech = tool("doom_mech");
    // Comparing with == inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
    // complete scripts.
    EXPECT_TRUE(conv::lua::doom_lua(walk_and_switch_level(), nullptr) ==
                "local ACS = nil\n" + walk_and_switch_text(po, doors, mech));

    std::optional<std::vector<conv::acs::Module>> modules = uselib_modules();
    if (!modules) {
        FIXTURE_MISSING("../shared/fixtures/acs/a_uselib-acsec.o and mylib-acsec.o");
    }
    conv::lua::AcsCtx ctx = acs_context(*modules);
    std::string text = conv::lua::doom_lua(acs_level(), &ctx);
    std::string host = tool("acs_host"), vm = tool("acs_vm");
    // Just the end of the script is compared here, from the last generated ACS table on. That
    // stretch holds the five stored texts, and the tables before it are covered by the golden
    // test.
    std::string ending = "ACS_MONSTER_TIDS = {{7,1.0000,2.0000,100}}\n" + host + "\n" +
                         conv::lua::wrap_interpreter(vm) + "\n" + walk_and_switch_text(po, doors, mech);
    ASSERT_GT(text.size(), ending.size());
    EXPECT_TRUE(text.substr(text.size() - ending.size()) == ending);
}

// ---- ACS tables ------------------------------------------------------------------------------

namespace {

// The line of the ACS half that starts with `head`; empty when none does.
std::string line_starting(const std::string& text, const std::string& head) {
    // The first match wins and the comparison is a plain prefix test, so the head must be long
    // enough to be unique: "ACS_LEVEL" would fit both ACS_LEVELS and ACS_LEVELNUM.
    for (const std::string& l : lines_of(text)) {
        if (l.compare(0, head.size(), head) == 0) {
            return l;
        }
    }
    return std::string();
}

// The moved rows and the unit are worked out from the level at the time of the call, so a test can
// change the scale or the rows and call again. Scale 16 gives 16 / 1024 = 0.015625.
std::string acs_text(const lv::LevelOut& level, const conv::lua::AcsCtx& ctx) {
    return conv::lua::acs_lua(level, ctx, conv::lua::moved_rows(level), level.scale / 1024, Switches{},
                              Runtime{});
}

} // namespace

TEST(AcsTables, ModuleLine) {
    conv::acs::Module m;
    m.name = "lib";
    m.format = "enhanced";
    // The length is given because the code starts with a zero byte, at which a C string would end.
    m.code = std::string("\x00\x01\xab\xff", 4);
    m.code_end = 1000; // past the lump: all of it
    m.strings = {"a\"b", "\\", conv::py::latin1("l\xe9")};
    // The last number is the count of variables, which is raised to at least 20: the first
    // script's 4 is written as v=20, while the second one's 30 stays.
    m.scripts = {{1, 1, 0, 8, 4}, {-1, 0, 3, 40, 30}};
    m.funcs.resize(3);
    // A function without a name and one with an empty name are both written as name=nil.
    m.funcs[0].name = std::nullopt;
    m.funcs[1].name = "";
    // Written as a=1, l=3, r=1 and pc=96. The fourth value, the 0 before the address, has no field
    // in the Lua row.
    m.funcs[2] = {1, 3, 1, 0, 96, "Go\"Now"};
    // Given out of order, since the indices must be written in ascending order.
    m.mapvars = {{2, -5}, {0, 7}};
    m.arrays = {{1, 3}};
    m.array_init = {{1, {9, -8}}};
    m.mimp = {{3, "imp\\var"}};
    m.aimp = {{0, "arr\nay"}};
    m.mexp = {"ex\"p", "plain"};
    // Named scripts get the numbers -1, -2 and so on by position, under upper-cased keys; the
    // sharp s becomes SS. The literal is split because a hexadecimal escape takes as many digits
    // as follow, and the "e" would be read as part of it.
    m.snames = {"finisher", conv::py::latin1("stra\xdf"
                                             "e")};
    std::vector<conv::acs::Module> modules = {m};
    conv::lua::AcsCtx ctx;
    ctx.modules = &modules;
    lv::LevelOut level;
    level.scale = 16;
    level.acs.emplace();
    EXPECT_EQ(
        lines_of(acs_text(level, ctx))[6],
        R"(  {name="lib", little=false, code="0001abff", strings={"a\"b","\\","l\233"}, )"
        R"(scripts={{n=1,t=1,a=0,pc=8,v=20},{n=-1,t=0,a=3,pc=40,v=30}}, )"
        R"(funcs={{a=0,l=0,r=0,pc=0,name=nil},{a=0,l=0,r=0,pc=0,name=nil},{a=1,l=3,r=1,pc=96,name="Go\"Now"}}, )"
        R"(mapvars={[0]=7,[2]=-5}, arrays={[1]=3}, array_init={[1]={9,-8}}, mimp={[3]="imp\\var"}, )"
        R"(aimp={[0]="arr\nay"}, mexp={"ex\"p","plain"}, snames={["FINISHER"]=-1,["STRASSE"]=-2}},)");
    // The code up to where the p-code ends; a compact module says so.
    modules[0].code_end = 2;
    // "little" is the format that sets the flag to true; "enhanced" above gave false. With the end
    // at 2, just the first two of the four code bytes are written.
    modules[0].format = "little";
    EXPECT_NE(lines_of(acs_text(level, ctx))[6].find(R"(little=true, code="0001", )"), std::string::npos);
    // An end of 0 is taken literally and gives empty code, not the whole lump.
    modules[0].code_end = 0;
    EXPECT_NE(lines_of(acs_text(level, ctx))[6].find(R"(code="", )"), std::string::npos);
}

TEST(AcsTables, WhatTheModuleStringsSelect) {
    conv::acs::Module m;
    // "Clip" and "DoomImp" check that the lookup ignores case, and the lone "$" checks what
    // remains when the sign is dropped from a string of one character.
    m.strings = {"Greeting", "$Farewell", "DoomImp", "$", "Clip"};
    conv::acs::Module lib;
    lib.strings = {"cyberdemon", conv::py::latin1("stra\xdf"
                                                  "e")};
    std::vector<conv::acs::Module> modules = {m, lib};
    conv::lua::AcsCtx ctx;
    ctx.modules = &modules;
    // PRINTLOCALIZED drops the "$": "$FAREWELL" names FAREWELL. "GREETING"
    // is named plainly, "$" alone names the empty key, "STRASSE" through
    // full upper-casing; DOOMIMP is no LANGUAGE key of any string.
    ctx.language = {{"FAREWELL", "Bye"},   {"GREETING", "Hi"},      {"UNUSED", "x"},    {"", "empty"},
                    {"STRASSE", "Street"}, {"$FAREWELL", "dollar"}, {"GREETING2", "no"}};
    ctx.spawn_kinds = {{"DOOMIMP", 14},  {"CYBERDEMON", 47}, {"CLIP", -1},
                       {"ZOMBIEMAN", 3}, {"STRASSE", 40},    {"DOOMIMP", 13}};
    lv::LevelOut level;
    level.scale = 16;
    level.acs.emplace();
    // SHELL is named by no module string and is dropped, and the second CLIP replaces the first.
    level.acs->spawn_items = {{"CLIP", 5}, {"SHELL", 6}, {"CLIP", 7}};
    std::string text = acs_text(level, ctx);
    EXPECT_EQ(
        line_starting(text, "ACS_LANGUAGE"),
        R"(ACS_LANGUAGE = {[""]="empty",["$FAREWELL"]="dollar",["FAREWELL"]="Bye",["GREETING"]="Hi",["STRASSE"]="Street"})");
    // Kinds past the monster collections are written but use no collection;
    // a repeated class keeps its last kind.
    EXPECT_EQ(line_starting(text, "ACS_SPAWN_KINDS"),
              R"(ACS_SPAWN_KINDS = {["CLIP"]=-1,["CYBERDEMON"]=47,["DOOMIMP"]=13,["STRASSE"]=40})");
    // STRASSE has kind 40, which is entry 9 of the collection list, and DOOMIMP's kind 13 is entry
    // 12. Kinds -1 and 47 lie outside the 47 entries and must not be used as an index.
    EXPECT_EQ(line_starting(text, "CollectionsUsed"), "CollectionsUsed = {9,12}");
    EXPECT_EQ(line_starting(text, "ACS_SPAWN_ITEMS"), R"(ACS_SPAWN_ITEMS = {["CLIP"]=7})");

    // Collections come out distinct and ascending.
    ctx.spawn_kinds = {{"DOOMIMP", 46}, {"CLIP", 0}, {"CYBERDEMON", 45}, {"STRASSE", 21}};
    // Kinds 46 and 45 both lead to collection 13, which is written once; kind 0 leads to 6 and
    // kind 21 to 31.
    EXPECT_EQ(line_starting(acs_text(level, ctx), "CollectionsUsed"), "CollectionsUsed = {6,13,31}");
    // Without module strings nothing is named.
    modules.clear();
    text = acs_text(level, ctx);
    EXPECT_EQ(line_starting(text, "ACS_LANGUAGE"), "ACS_LANGUAGE = {}");
    EXPECT_EQ(line_starting(text, "ACS_SPAWN_KINDS"), "ACS_SPAWN_KINDS = {}");
    EXPECT_EQ(line_starting(text, "CollectionsUsed"), "CollectionsUsed = {}");
    EXPECT_EQ(lines_of(text)[5], "ACS_MODULES = {");
    EXPECT_EQ(lines_of(text)[6], "}");
}

TEST(AcsTables, MovedSurfacesInPolygonNumbers) {
    lv::LevelOut level;
    level.scale = 16;
    level.acs.emplace();
    mb::Builder& b = level.builder;
    // Records 0..4; record 2 is kept in output polygons 1 and 3 (the last
    // counts), record 4 in none.
    b.polygons.resize(5);
    // Read backwards, the map gives record 0 to polygon 0, record 1 to 2, record 2 to 3 and record
    // 3 to 4. Record 2 is listed first for polygon 1, and the later entry replaces it.
    b.polygon_map = {0, 2, 1, 2, 3};
    level.lua_moved = {
        {9, {"floor", {2, 4, 0}}}, {3, {"ceiling", {4}}}, {3, {"floor", {1, 3}}}, {-1, {"floor", {0}}}};
    std::vector<conv::lua::Moved> moved = conv::lua::moved_rows(level);
    ASSERT_EQ(moved.size(), 4u);
    // Records 2, 4, 0 become polygons 3 and 0: the order of the records is kept and record 4 drops
    // out. moved_rows keeps the rows in their given order, even an empty one; sorting and leaving
    // out happen when the table is written.
    EXPECT_EQ(moved[0].polys, (std::vector<size_t>{3, 0}));
    EXPECT_TRUE(moved[1].polys.empty());
    EXPECT_EQ(moved[2].polys, (std::vector<size_t>{2, 4}));
    // Rows without polygons are left out; the others by tag, ties in order.
    EXPECT_EQ(
        line_starting(acs_text(level, conv::lua::AcsCtx{}), "LUA_MOVED"),
        R"(LUA_MOVED = {[-1]={what="floor",polys={0}},[3]={what="floor",polys={2,4}},[9]={what="floor",polys={3,0}}})");
    level.scale = 8.1;
    EXPECT_EQ(line_starting(acs_text(level, conv::lua::AcsCtx{}), "DOOM_UNIT"), "DOOM_UNIT = 0.007910");
}

TEST(AcsTables, InterpreterWrap) {
    struct Row {
        std::string vm, want;
    };
    // A line feed is added before the new "return ACS", so a text that already ended its last line
    // gets a blank one. What follows the last "return ACS" in the text is dropped, such as the
    // final line feed of the first row.
    const Row rows[] = {
        // The cut is the last "return ACS": calls inside the text stay.
        {"\nlocal ACS = {}\nfunction ACS.x() return ACS.start end\nreturn ACS\n",
         "ACS = (function()\n\nlocal ACS = {}\nfunction ACS.x() return ACS.start end\n\nreturn ACS\nend)()"},
        {"x = 1\nreturn ACS", "ACS = (function()\nx = 1\n\nreturn ACS\nend)()"},
        {"x = 1", "ACS = (function()\nx = 1\nreturn ACS\nend)()"}, // no return: all of it
        {"", "ACS = (function()\n\nreturn ACS\nend)()"},
        {"return ACS -- first\nreturn ACS", "ACS = (function()\nreturn ACS -- first\n\nreturn ACS\nend)()"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(conv::lua::wrap_interpreter(r.vm), r.want);
    }
}

TEST(AcsTables, SwitchesOfTheEnvironment) {
    const char* names[] = {"QV_ACS_START", "QV_ACS_KILL", "QV_ACS_DEBUG",   "QV_ACS_AUTO_USE",
                           "QV_TEST_USE",  "QV_START_AT", "QV_TEST_BUTTONS"};
    // Clears what the calling shell may have set, so the first reading shows the defaults.
    for (const char* n : names) {
        unsetenv(n);
    }
    Switches none = conv::lua::read_switches();
    EXPECT_FALSE(none.acs_start || none.acs_kill || none.test_use || none.start_at);
    EXPECT_FALSE(none.acs_debug || none.acs_auto_use || none.test_buttons);

    // The last argument lets setenv replace an existing value.
    setenv("QV_ACS_START", "Intro \"A\"", 1);
    setenv("QV_ACS_KILL", "5, 90", 1);
    setenv("QV_ACS_DEBUG", "0", 1);       // any value sets a switch
    setenv("QV_ACS_AUTO_USE", "\xff", 1); // not UTF-8: unset
    setenv("QV_TEST_USE", "", 1);         // empty: unset
    setenv("QV_START_AT", "1, 2, 90", 1);
    setenv("QV_TEST_BUTTONS", "yes", 1);
    Switches sw = conv::lua::read_switches();
    // The variables are removed as soon as they have been read, before the checks, so that other
    // tests in the same process do not see them.
    for (const char* n : names) {
        unsetenv(n);
    }
    EXPECT_EQ(sw.acs_start, "Intro \"A\"");
    EXPECT_EQ(sw.acs_kill, "5, 90");
    EXPECT_TRUE(sw.acs_debug);
    EXPECT_FALSE(sw.acs_auto_use);
    EXPECT_FALSE(sw.test_use);
    EXPECT_EQ(sw.start_at, "1, 2, 90");
    EXPECT_TRUE(sw.test_buttons);

    lv::LevelOut level;
    level.scale = 16;
    level.acs.emplace();
    conv::lua::AcsCtx ctx;
    // Carries the values on into a script, which shows that the name gets quoted, the lists get
    // braces and the flags become Lua booleans.
    std::vector<std::string> lines = lines_of(conv::lua::doom_lua(level, &ctx, sw, Runtime{}));
    ASSERT_GT(lines.size(), 5u);
    EXPECT_EQ(lines[1], R"(ACS_START = "Intro \"A\"")");
    EXPECT_EQ(lines[2], "ACS_TEST_KILL = {5, 90}");
    EXPECT_EQ(lines[3], "ACS_DEBUG = true");
    EXPECT_EQ(lines[4], "ACS_AUTO_USE = false");
    for (const char* l :
         {"local TEST_USE = nil", "local TEST_BUTTONS = true", "local START_AT = {1, 2, 90}"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    }
}

TEST(AcsTables, BuiltInTables) {
    const conv::val::V& ops = conv::tables::ACS_OPCODES;
    // The count is asserted against opcodes 0 to 384, the rows the golden test finds in
    // ACS_OPINFO.
    ASSERT_EQ(ops.dict().size(), 385u);
    const std::vector<int64_t> specials = conv::tables::ACS_TAG_SPECIALS.ints();
    EXPECT_EQ(specials.size(), 80u);
    EXPECT_TRUE(std::is_sorted(specials.begin(), specials.end()));
    // In a sorted list equal values stand side by side, so finding no equal neighbours proves that
    // the specials are distinct.
    EXPECT_EQ(std::adjacent_find(specials.begin(), specials.end()), specials.end());
    // The position is the monster kind and the value its collection. The 47 entries cover kinds 0
    // to 46, so changing the order would change CollectionsUsed for existing kinds.
    EXPECT_EQ(conv::tables::MONSTER_COLLECTION.ints(),
              (std::vector<int64_t>{6,  3,  3,  3,  16, 16, 16, 16, 9,  9,  9,  9,  12, 12, 12, 12,
                                    15, 15, 15, 15, 15, 31, 31, 31, 31, 14, 14, 5,  5,  8,  8,  31,
                                    5,  11, 11, 11, 10, 10, 2,  2,  9,  12, 11, 13, 13, 13, 13}));
}

TEST(AcsTables, NeedTheLevelsAcsOutput) {
    lv::LevelOut level;
    level.scale = 16;
    // acs_lua requires the level to have ACS output and ends the process with code 101 otherwise.
    // EXPECT_EXIT runs the call in a child process and looks for the message on its error output,
    // so the test program itself goes on.
    EXPECT_EXIT(conv::lua::acs_lua(level, conv::lua::AcsCtx{}, {}, 1, Switches{}, Runtime{}),
                testing::ExitedWithCode(101), "ACS output");
}

// ---- hostile names -----------------------------------------------------------------------------

TEST(LevelScript, HostileNamesLoadAndFindWhatTheyName) {
    NEED_LUA();
    std::optional<std::vector<conv::acs::Module>> modules = uselib_modules();
    if (!modules) {
        FIXTURE_MISSING("../shared/fixtures/acs/a_uselib-acsec.o and mylib-acsec.o");
    }
    // Quote, backslash and line feed in every name that comes from the input.
    const std::string lib = "my\"li\\b\nx", fn = "lib\"sc\\ale\n", table = "lib\\\"table",
                      count = "lib\ncount\\", script = "Lib\"Hel\\lo\n", map = "MAP\"0\\1\n",
                      pic = "PIC\\\"\n", cvar = "zev\"\\\n", value = "v\"\\\n", key = "KEY\"\\\n";
    // These references point into the vector, so no module may be added to it while they are in
    // use.
    conv::acs::Module& m = (*modules)[0];
    conv::acs::Module& l = (*modules)[1];
    l.name = lib;
    // The name in loads must be the same text as the library's own name. The names below are
    // changed in pairs for the same reason: an import without its matching export would not link.
    m.loads = {lib};
    m.funcs[0].name = fn;
    l.funcs[0].name = fn;
    m.aimp[0] = table;
    m.mimp[1] = count;
    // The order matters: it is the original one, the array first and the variable second, and the
    // checks read mexp[1] and mexp[2] by it.
    l.mexp = {table, count};
    l.snames = {script};
    // This element held "LibHello", the name by which the compiled code starts the script, so the
    // code needs no change. Lua counts from 1 and finds it as strings[4].
    m.strings[3] = script; // the string argument a script names it by
    // The module had six strings, so the new one is seventh and is read as strings[7] in Lua. It
    // names the LANGUAGE key, which would otherwise not be written.
    m.strings.push_back(key);
    lv::LevelOut level = acs_level();
    level.acs->exits.levels = {{map, 4}};
    level.acs->things[0].script = script;
    level.acts[0].acs = lv::ActionRec::Acs{{1}, script, false};
    conv::lua::AcsCtx ctx = acs_context(*modules);
    ctx.pictures = {pic};
    ctx.cvars = {{cvar, value}};
    ctx.language = {{key, value}};
    Switches sw;
    sw.acs_start = script;
    std::string text = conv::lua::doom_lua(level, &ctx, sw, sample_runtime());
    // Asserted before the script is run, so a broken escape is reported with luac's own message
    // instead of as odd output.
    ASSERT_EQ(luac_problem(text), "");
    EXPECT_TRUE(conv::py::mac_roman(text).ok());

    // funcs, strings and mexp are plain lists counted from 1, while aimp and mimp carry explicit
    // keys that start at 0. ACS_LEVELS, ACS_GRAPHICS and ACS_CVARS have one entry here, so next
    // gives its key without the test having to spell it.
    std::string checks =
        std::string(LUA_HEX) +
        "local M, L = ACS_MODULES[1], ACS_MODULES[2]\n"
        "print(hx(L.name))\n"
        "print(hx(M.funcs[1].name), hx(L.funcs[1].name))\n"
        "print(hx(M.aimp[0]), hx(M.mimp[1]), hx(L.mexp[1]), hx(L.mexp[2]))\n"
        // The interpreter upper-cases a name to look it up.
        "print(L.snames[string.upper(M.strings[4])], L.snames[string.upper(ACS_START)],\n"
        "      L.snames[string.upper(ACS_THINGS[1].s)], L.snames[string.upper(acts[1].acs[1])])\n"
        "print(hx(next(ACS_LEVELS)), ACS_LEVELS[next(ACS_LEVELS)])\n"
        "print(hx(next(ACS_GRAPHICS)), hx(next(ACS_CVARS)), hx(ACS_CVARS[next(ACS_CVARS)]))\n"
        "print(hx(ACS_LANGUAGE[M.strings[7]]))\n";
    // Just the ASCII letters change; the quote, the backslash and the line feed stay as they are.
    std::string upper_script = "LIB\"HEL\\LO\n";
    std::string want = hex(lib) + "\n" + hex(fn) + "\t" + hex(fn) + "\n" + hex(table) + "\t" + hex(count) +
                       "\t" + hex(table) + "\t" + hex(count) + "\n" + "-1\t-1\t-1\t-1\n" + hex(map) +
                       "\t4\n" + hex(pic) + "\t" + hex(cvar) + "\t" + hex(value) + "\n" + hex(value) + "\n";
    // The checks are appended to the script and not run apart from it, because acts is a local of
    // that chunk and would be out of reach from a second one.
    EXPECT_EQ(lua_output(text + "\n" + checks), want);
    EXPECT_NE(text.find("[" + lua_quote(upper_script) + "]=-1"), std::string::npos);

    // With the stored interpreter the map's script links the library's
    // function, array and variable and starts its named script by those names.
    text = conv::lua::doom_lua(level, &ctx, sw, conv::lua::stored_runtime());
    ASSERT_EQ(luac_problem(text), "");
    // Plain Lua has no Game table, so one is supplied, and the host's print is replaced before
    // anything runs so that script messages reach the output. The three ticks let the script that
    // waits go on and print its last line.
    std::string run = "Game = {ticks = 0}\n"
                      "ACS_HOST.print = function(text) print(text) end\n"
                      "ACS.load()\nACS.level_start(nil)\nfor _ = 1, 3 do ACS.tick() end\n";
    EXPECT_EQ(lua_output(text + "\n" + run), "r=36 t3=40 n=1\nlib hello 6\nafter t0=99 n=6 r2=99\n");
}

TEST(LevelScript, CasedNamesMeetTheInterpreter) {
    NEED_LUA();
    std::string bytes = fixture_bytes("a_scripts-acsec.o");
    if (bytes.empty()) {
        FIXTURE_MISSING("../shared/fixtures/acs/a_scripts-acsec.o");
    }
    // Module texts and CVARINFO are read one byte a character; the tables
    // carry their names cased by Unicode's rules, the interpreter cases what
    // scripts give it the same way. Latin-1 letters whose capitals are no
    // single Latin-1 letter: sharp s, micro, y with diaeresis.
    std::vector<conv::acs::Module> modules = {*conv::acs::read_module("MAP01", bytes)};
    // The name holds e acute, sharp s, micro and y with diaeresis, in that order. The lookups
    // below give it in small letters, partly in capitals, and with "ss" for the sharp s, and these
    // must find the script; the shortened name must not.
    modules[0].snames = {conv::py::latin1("fin\xe9\xdf\xb5\xff")};
    lv::LevelOut level = acs_level();
    conv::lua::AcsCtx ctx = acs_context(modules);
    // The variables of the common context are replaced, so the table holds just the two parsed
    // here. The second name is split after its escape because "b" is a hexadecimal digit and would
    // be taken into it.
    ctx.cvars.clear();
    for (auto& [name, value] : lumps::parse_cvarinfo("int Zev\xC9l = 3;\nstring \xC0"
                                                     "b = \"t\";\n")) {
        ctx.cvars.emplace_back(name, value);
    }
    std::string text = conv::lua::doom_lua(level, &ctx, Switches{}, conv::lua::stored_runtime());
    ASSERT_EQ(luac_problem(text), "");
    // The doubled backslashes leave decimal escapes for Lua to read, so this source stays ASCII
    // while Lua sees single Latin-1 bytes.
    std::string checks =
        "ACS.load()\n"
        "print(ACS.start('Fin\\233\\223\\181\\255'), ACS.start('FIN\\201\\223\\181\\255'),\n"
        "      ACS.start('fin\\233ss\\181\\255'), ACS.start('fin\\201'))\n"
        "print(ACS.cvar('ZEV\\201L'), ACS.cvar('zev\\233l'), ACS.cvar('\\192B'), ACS.cvar('\\224b'))\n"
        "print(ACS.upper('a\\233\\247\\254'), ACS.upper('ABC'))\n";
    // The escapes here are octal: 311 is 201, the capital of 233, and 336 is 222, the capital of
    // 254. Byte 247 is the division sign, which has no capital and stays 367.
    EXPECT_EQ(lua_output(text + "\n" + checks), "true\ttrue\ttrue\tfalse\n3\t3\tt\tt\nA\311\367\336\tABC\n");
}

// ---- embedded runtime texts ------------------------------------------------------------------

TEST(StoredRuntime, EmbeddedTextsAreTheToolsFilesByteForByte) {
    std::vector<std::string> names;
    std::filesystem::path tools = std::filesystem::path(ZEV_SOURCE_DIR) / "tools";
    // Without a tools directory the list stays empty, and then the program must have no stored
    // texts either.
    if (std::filesystem::is_directory(tools)) {
        for (const auto& e : std::filesystem::directory_iterator(tools)) {
            if (e.is_regular_file() && e.path().extension() == ".lua") {
                names.push_back(e.path().stem().string());
            }
        }
    }
    // Directory iteration has no defined order. Sorting makes the lists comparable and requires
    // stored_names to be in ascending order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> stored;
    for (std::string_view n : conv::lua::stored_names()) {
        stored.emplace_back(n);
    }
    EXPECT_EQ(stored, names) << "rebuild after adding or removing a tools/*.lua file";
    for (const std::string& n : names) {
        std::optional<std::string_view> text = conv::lua::stored_text(n);
        // Asserted because the next line dereferences the result.
        ASSERT_TRUE(text) << n;
        EXPECT_TRUE(*text == fx::read_file((tools / (n + ".lua")).string()))
            << n << ".lua differs from its copy";
    }
    EXPECT_FALSE(conv::lua::stored_text("no_such_text"));
    // The runtime's five parts are those files, or empty while one is missing.
    const Runtime& rt = conv::lua::stored_runtime();
    const std::pair<const char*, std::string_view> parts[] = {{"acs_vm", rt.acs_vm},
                                                              {"acs_host", rt.acs_host},
                                                              {"doom_po", rt.doom_po},
                                                              {"doom_doors", rt.doom_doors},
                                                              {"doom_mech", rt.doom_mech}};
    // An absent text counts as an empty one on both sides, so the runtime can be built while a
    // file is still to be added.
    for (const auto& [n, text] : parts) {
        EXPECT_EQ(text, conv::lua::stored_text(n).value_or(std::string_view())) << n;
        // The map file stores the script in Mac OS Roman.
        EXPECT_TRUE(conv::py::mac_roman(std::string(text)).ok())
            << n << ".lua has a character Mac Roman lacks";
    }
}

TEST(StoredRuntime, EmbeddingScriptKeepsEveryByte) {
#ifndef ZEV_CMAKE
    GTEST_SKIP() << "the tests were built without the cmake path";
#else
    fx::TempDir d;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    // The literal is split between the question marks and the equals sign so that the compiler of
    // this test does not see a trigraph itself.
    all += "\r\n??"
           "=\\\"*/ // \n"; // a trigraph, a comment end
    // Covers the edges of embedding: every byte value, a single byte, no bytes, and a run of 1000
    // bytes above 127 that are not valid UTF-8.
    const std::map<std::string, std::string> files = {
        {"all", all}, {"b", "x"}, {"empty", ""}, {"long", std::string(1000, '\x80') + "end"}};
    std::filesystem::create_directory(d.at("tools"));
    for (const auto& [n, bytes] : files) {
        d.file("tools/" + n + ".lua", bytes);
    }
    // A file with another extension, which must not turn up among the embedded names.
    d.file("tools/notes.txt", "not a Lua text");
    std::string script = std::string(ZEV_SOURCE_DIR) + "/cmake/embed_lua.cmake";
    // Runs the script in the temporary directory, so tools and out.cpp are relative to it, and
    // returns the exit code. Successive runs write the same out.cpp, so it has to be read before
    // the next one.
    auto run = [&](const std::string& extra) {
        return fx::run_in(d.path.string(), "'" + std::string(ZEV_CMAKE) + "' -DSRC_DIR=tools -DOUT=out.cpp " +
                                               extra + " -P '" + script + "'");
    };
    ASSERT_EQ(run(""), 0);
    std::string out = fx::read_file(d.at("out.cpp"));
    // Each text is an array of byte values after a "// NAME.lua, N bytes" line.
    std::map<std::string, std::string> got;
    std::vector<std::string> order;
    // The texts are stored as hexadecimal numbers, so the generated source is valid UTF-8 even
    // though the inputs are not.
    ASSERT_TRUE(conv::py::valid_utf8(out));
    const rx::Re head = rx::re(R"(// ([a-z]+)\.lua, ([0-9]+) bytes\n)");
    const rx::Re byte = rx::re(R"(0x([0-9a-f]{2}),)");
    for (const rx::Match& h : rx::find_all(head, out)) {
        const std::string name(h.str(1));
        // A block runs from the end of its heading to the first "};". The contents cannot end it
        // early, because the bytes stand there as numbers and not as characters.
        size_t to = out.find("};", h.end());
        std::string block = out.substr(h.end(), to - h.end());
        std::string bytes;
        for (const rx::Match& b : rx::find_all(byte, block)) {
            bytes += static_cast<char>(std::stoi(std::string(b.str(1)), nullptr, 16));
        }
        // The size in the heading is compared with the bytes read back, so a dropped byte is
        // noticed even before the contents are compared.
        EXPECT_EQ(bytes.size(), std::stoul(std::string(h.str(2)))) << name;
        got[name] = bytes;
        order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"all", "b", "empty", "long"}));
    for (const auto& [n, bytes] : files) {
        // The index operator would create an empty entry for an absent name, but the comparison of
        // order above has already reported that case.
        EXPECT_TRUE(got[n] == bytes) << n;
        EXPECT_NE(out.find("{\"" + n + "\", text"), std::string::npos) << n;
    }
    EXPECT_NE(out.find("const size_t TEXT_COUNT = 4;"), std::string::npos);
    // A build configured for other files refuses to embed a stale set.
    EXPECT_EQ(run("-DNAMES=all.lua,b.lua,empty.lua,long.lua,"), 0);
    EXPECT_NE(run("-DNAMES=all.lua,b.lua,"), 0);
    // No texts at all: an empty table.
    std::filesystem::remove_all(d.at("tools"));
    std::filesystem::create_directory(d.at("tools"));
    // Asserted because out.cpp still holds the earlier result if the script stops, and the next
    // line would then read that.
    ASSERT_EQ(run(""), 0);
    EXPECT_NE(fx::read_file(d.at("out.cpp")).find("const size_t TEXT_COUNT = 0;"), std::string::npos);
#endif
}

// ---- scripts of real levels ----------------------------------------------------------------------

namespace {

// The level scripts of a written map file: (level name, Lua text).
std::vector<std::pair<std::string, std::string>> level_scripts(const std::string& map_file) {
    std::vector<std::pair<std::string, std::string>> out;
    mapread::MapFile f = mapread::read_file(fx::read_file(map_file));
    for (const mapread::FileLevel& l : f.levels) {
        for (const auto& [tag, data] : l.chunks) {
            // u16 0, u32 0, 66-byte name, u32 length, then the text.
            if (tag == "LUAS" && data.size() >= 76) {
                // The header is 2 + 4 + 66 + 4 = 76 bytes, so the text starts at offset 76. Levels
                // without this chunk add nothing, which lets the caller compare the number of
                // scripts with the number of levels.
                out.emplace_back(l.name, data.substr(76));
            }
        }
    }
    return out;
}

// Runs the built program; its exit code.
int convert_with_program(const std::string& dir, const std::string& args) {
#ifdef ZEV_BINARY
    // QV_SERIAL is removed from the program's environment, so a value set in the calling shell has
    // no effect on the conversion.
    return fx::run_in(dir, "env -u QV_SERIAL '" + std::string(ZEV_BINARY) + "' " + args);
#else
    // Without the program the result differs from 0, so a caller that did not skip fails its
    // assertion.
    return -1;
#endif
}

// luac5.2 -p over many texts at once: empty when all load, else luac's message.
std::string luac_all(const std::vector<std::pair<std::string, std::string>>& scripts) {
    // With no file on the command line luac would not be checking any of these scripts, so an
    // empty set counts as loaded.
    if (scripts.empty()) {
        return std::string();
    }
    fx::TempDir d;
    std::string args;
    for (size_t k = 0; k < scripts.size(); ++k) {
        // The running number keeps file names apart when two scripts have the same level name, and
        // the name itself tells in luac's message which level failed.
        args += " '" + d.file(std::to_string(k) + "-" + scripts[k].first + ".lua", scripts[k].second) + "'";
    }
    std::string out = fx::capture("luac5.2 -p" + args + " 2>&1; echo \"rc=$?\"");
    return out.size() >= 5 && out.substr(out.size() - 5) == "rc=0\n" ? std::string() : out;
}

// Whether a generated script starts as one of its two forms.
bool starts_as_level_script(const std::string& text) {
    for (const char* head : {"local ACS = nil\n-- Doom mechanisms (tools/wadmorph)",
                             "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm\n"}) {
        // A text shorter than the head compares unequal, so no length check is needed.
        if (text.compare(0, std::strlen(head), head) == 0) {
            return true;
        }
    }
    return false;
}

// Lua refuses a chunk that exceeds its limits for these two numbers, and both grow with what the
// generated script declares.
struct LuaUse {
    size_t locals = 0;   // most locals alive at once in the main chunk
    size_t upvalues = 0; // most upvalues of one function
};

// The main chunk's locals and the functions' upvalues, from luac's listing.
LuaUse lua_use(const std::string& text) {
    fx::TempDir d;
    // Giving -l twice adds the tables of locals to the listing, and -p keeps luac from writing a
    // bytecode file.
    std::string listing = fx::capture("luac5.2 -l -l -p '" + d.file("chunk.lua", text) + "' 2>&1");
    LuaUse use;
    std::istringstream in(listing);
    std::string line;
    bool main = false, in_locals = false;
    std::vector<std::pair<long, int>> events;
    const rx::Re header = rx::re(R"(^\d+\+? params?, \d+ slots?, (\d+) upvalues?, )");
    while (std::getline(in, line)) {
        // A listing describes one function after another. The flag remembers whether the current
        // one is the main chunk, because just its locals are counted, while the upvalue maximum is
        // taken over the functions as well.
        if (line.rfind("main <", 0) == 0) {
            main = true;
        } else if (line.rfind("function <", 0) == 0) {
            main = false;
        }
        // Function headers start with a digit (and are ASCII, as the whole listing).
        if (!line.empty() && line[0] >= '0' && line[0] <= '9' && conv::py::valid_utf8(line)) {
            if (std::optional<rx::Match> mt = rx::find(header, line)) {
                use.upvalues =
                    std::max(use.upvalues, static_cast<size_t>(std::stoul(std::string(mt->str(1)))));
            }
        }
        if (line.rfind("locals (", 0) == 0) {
            in_locals = main;
            continue;
        }
        // The rows of a table start with a tab, so the first line that does not ends it.
        if (line.empty() || line[0] != '\t') {
            in_locals = false;
            continue;
        }
        if (in_locals) {
            // "\tindex\tname\tstartpc\tendpc": alive from start up to end.
            size_t b = line.rfind('\t'), a = line.rfind('\t', b - 1);
            // Each local becomes two events, +1 where it starts and -1 where it ends. Reading the
            // numbers from the end of the line avoids depending on the columns before them.
            events.emplace_back(std::stol(line.substr(a + 1, b - a - 1)), 1);
            events.emplace_back(std::stol(line.substr(b + 1)), -1);
        }
    }
    // Pairs sort by position and then by step, so at the same position the -1 comes before the +1.
    // A local that ends where another starts is thus not counted together with it.
    std::sort(events.begin(), events.end());
    long alive = 0;
    for (const auto& [pc, step] : events) {
        alive += step;
        // A local that starts and ends at the same position is taken away before it is added, so
        // the count can dip below zero for a moment. It is raised to 0 before the cast, which
        // would otherwise turn it into a huge number.
        use.locals = std::max(use.locals, static_cast<size_t>(std::max(alive, 0L)));
    }
    return use;
}

} // namespace

TEST(RealLevels, EveryLevelScriptLoads) {
    NEED_LUA();
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    struct Row {
        std::string wad;
        bool scripted; // every level has something to drive
    };
    std::vector<Row> rows = {{fx::FREEDOOM[0], true}, {fx::FREEDOOM[1], true}, {fx::FREEDOOM[2], true}};
    for (const char* room : {"room-acs0.wad", "room-acse.wad", "room-acsec.wad"}) {
        // The room maps are not required to give a script for every level; the scripts they do
        // give are checked like the others.
        rows.push_back({std::string("../shared/fixtures/acs/") + room, false});
    }
    size_t checked = 0;
    for (const Row& r : rows) {
        if (!fx::exists(r.wad)) {
            std::cout << "missing, not checked: " << r.wad << "\n";
            continue;
        }
        fx::TempDir d;
        // The program runs in the temporary directory, from which a relative path would not lead
        // to the WAD.
        std::string wad = std::filesystem::absolute(r.wad).string();
        ASSERT_EQ(convert_with_program(d.path.string(), "'" + wad + "' out.sceA"), 0) << r.wad;
        std::vector<std::pair<std::string, std::string>> scripts = level_scripts(d.at("out.sceA"));
        size_t levels = mapread::read_file(fx::read_file(d.at("out.sceA"))).levels.size();
        if (r.scripted) {
            // Levels without a script do not appear in scripts, so equal counts mean that none was
            // left without one.
            EXPECT_EQ(scripts.size(), levels) << r.wad;
        }
        for (const auto& [name, text] : scripts) {
            EXPECT_TRUE(starts_as_level_script(text)) << r.wad << " " << name << ": " << text.substr(0, 80);
        }
        EXPECT_EQ(luac_all(scripts), "") << r.wad;
        checked += scripts.size();
    }
    // A WAD that is not there is just reported. The test is skipped when nothing at all was
    // checked, so it cannot pass without having looked at a script.
    if (checked == 0) {
        GTEST_SKIP() << "neither Debian's freedoom package nor ../shared/fixtures/acs is present";
    }
}

TEST(RealLevels, LargestLevelsStayWithinLuaLimits) {
    NEED_LUA();
#ifndef ZEV_BINARY
    GTEST_SKIP() << "the zev-convert binary is not built";
#endif
    if (!fx::exists(fx::FREEDOOM[1])) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    fx::TempDir d;
    // The level names after the output file limit the conversion to these two, which the count of
    // scripts below confirms.
    ASSERT_EQ(
        convert_with_program(d.path.string(), std::string("'") + fx::FREEDOOM[1] + "' out.sceA MAP12 MAP28"),
        0);
    std::vector<std::pair<std::string, std::string>> scripts = level_scripts(d.at("out.sceA"));
    ASSERT_EQ(scripts.size(), 2u);
    for (const auto& [name, text] : scripts) {
        // Has to hold before the listing is read: for a text that does not load, lua_use would
        // find no tables and report zeros.
        ASSERT_EQ(luac_problem(text), "") << name;
        LuaUse use = lua_use(text);
        // Lua 5.2 allows 200 locals in one function and 255 upvalues.
        EXPECT_GT(use.locals, 0u) << name;
        EXPECT_LE(use.locals, 200u) << name;
        EXPECT_LE(use.upvalues, 255u) << name;
        std::cout << name << ": " << use.locals << " locals in the main chunk, at most " << use.upvalues
                  << " upvalues in a function\n";
    }
}

TEST(RealLevels, FixtureModulesInTheAcsHalf) {
    NEED_LUA();
    // Every compiled fixture module, each as a map's only module (a_uselib
    // with its library), with the level tables of a real room map.
    std::vector<std::vector<std::pair<std::string, std::string>>> sets;
    for (const char* f :
         {"a_arith-acs0", "a_arith-acse", "a_arith-acsec", "a_arrays-acse", "a_arrays-acsec", "a_flow-acse",
          "a_flow-acsec", "a_scripts-acse", "a_scripts-acsec", "a_specials-acs0", "a_specials-acsec",
          "a_strings-acs0", "a_strings-acsec", "mylib-acse", "mylib-acsec"}) {
        // Libraries are loaded as MAP01 here too, so they are tested without a map module beside
        // them.
        sets.push_back({{"MAP01", fixture_bytes(std::string(f) + ".o")}});
    }
    sets.push_back({{"MAP01", fixture_bytes("a_uselib-acse.o")}, {"mylib", fixture_bytes("mylib-acse.o")}});
    sets.push_back({{"MAP01", fixture_bytes("a_uselib-acsec.o")}, {"mylib", fixture_bytes("mylib-acsec.o")}});
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& set : sets) {
        std::vector<conv::acs::Module> modules;
        for (const auto& [name, bytes] : set) {
            if (bytes.empty()) {
                FIXTURE_MISSING("../shared/fixtures/acs");
            }
            conv::acs::AcsResult<conv::acs::Module> m = conv::acs::read_module(name, bytes);
            ASSERT_TRUE(m) << m.error().text;
            modules.push_back(std::move(*m));
        }
        // The context points at the modules of this round, so the script is written before they go
        // out of scope.
        conv::lua::AcsCtx ctx = acs_context(modules);
        std::string text = conv::lua::doom_lua(acs_level(), &ctx, Switches{}, sample_runtime());
        // The code comes back whole up to the end of the p-code.
        std::string check = std::string(LUA_HEX) + "for _, m in ipairs(ACS_MODULES) do print(m.code) end\n";
        std::string want;
        for (const conv::acs::Module& m : modules) {
            // The end of the p-code may lie past the lump, and the smaller of the two sizes is
            // taken. ACS_MODULES holds the code as hexadecimal text already, so the Lua side
            // prints it without hx.
            want +=
                hex(std::string_view(m.code).substr(0, std::min<uint64_t>(m.code_end, m.code.size()))) + "\n";
        }
        EXPECT_EQ(lua_output(text + "\n" + check), want);
        scripts.emplace_back("set" + std::to_string(scripts.size()), text);
    }
    EXPECT_EQ(luac_all(scripts), "");
}

TEST(RealLevels, RoomMapsWithTheirModules) {
    NEED_LUA();
    // The per-map conversion with the modules a script gatherer attaches:
    // each room map's BEHAVIOR, and the library room-acse.wad loads.
    size_t done = 0;
    for (const char* room : {"room-acs0.wad", "room-acsec.wad", "room-acse.wad"}) {
        std::string path = std::string("../shared/fixtures/acs/") + room;
        if (!fx::exists(path)) {
            continue;
        }
        doommap::Synths synths = doommap::Synths::make({});
        auto maps = conv::main::load_maps(path, synths);
        ASSERT_TRUE(maps) << maps.error();
        ASSERT_EQ(maps->size(), 1u);
        // A copy of the loaded map, to which the modules and the level number are added before it
        // is converted.
        conv::main::M m = maps->front().second;
        std::string wad = fx::read_file(path);
        std::optional<std::string> behavior = acs_fixture::wad_lump(wad, "BEHAVIOR");
        ASSERT_TRUE(behavior);
        m.modules.emplace();
        m.modules->push_back(*conv::acs::read_module("MAP01", *behavior));
        // A room without a MYLIB lump gets the map's own module alone. When there is a library it
        // has to come second.
        if (std::optional<std::string> lib = acs_fixture::wad_lump(wad, "MYLIB")) {
            m.modules->push_back(*conv::acs::read_module("mylib", *lib));
        }
        m.levelnum = 1;
        conv::main::Shared s;
        s.synths = synths;
        s.script_data.language = {{"ZEVA_GREETING", "Greetings from set A"}};
        Result<conv::main::Converted> c = conv::main::convert("MAP01", m, s);
        ASSERT_TRUE(c) << c.error();
        std::string text;
        for (const mb::Chunk& ch : c->level.chunks) {
            if (ch.tag == "LUAS") {
                // Skips the same 76-byte header as level_scripts, here on a chunk of the converted
                // level instead of a written file.
                text = ch.data.substr(76);
            }
        }
        ASSERT_FALSE(text.empty()) << room;
        // 62 is the length of the heading with its line feed.
        EXPECT_EQ(text.compare(0, 62, "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm\n"), 0)
            << room;
        // The mechanisms must follow directly on the wrapped interpreter, with no "local ACS =
        // nil" between them to hide it.
        EXPECT_NE(text.find("\nend)()\n-- Doom mechanisms (tools/wadmorph)"), std::string::npos) << room;
        EXPECT_NE(text.find("\nACS_LEVELNUM = 1\n"), std::string::npos) << room;
        EXPECT_EQ(luac_problem(text), "") << room;
        if (std::string_view(room) != "room-acse.wad") {
            // The use line starts script 2 with 9: ACS_Execute(2, 0, 9).
            EXPECT_NE(text.find("\n  {tag=0, once=false, key=nil, acs={2,{9,0,0},false}"), std::string::npos)
                << room;
        }
        ++done;
    }
    // Counted over the rooms so that a run without fixtures is reported instead of passing with
    // nothing tested.
    if (done == 0) {
        FIXTURE_MISSING("../shared/fixtures/acs");
    }
}
