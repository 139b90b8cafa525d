// Read-only modes: the texture uses of a map and the --list-textures lines,
// on a small built map and on Freedoom.
#include "conv/main.h"
#include "conv/main/cli.h"
#include "conv/main/modes.h"

#include <gtest/gtest.h>

#include "conv/tables.h"
#include "doom_fixtures.h"

using namespace conv::main;

namespace {

// One 26-byte SECTORS record: floor height 0, ceiling height 128, the two flat names, light 160,
// then special and tag 0.
std::string sector(const std::string& floor, const std::string& ceiling) {
    return fx::le16(0) + fx::le16(128) + fx::name8(floor) + fx::name8(ceiling) + fx::le16(160) + fx::le16(0) +
           fx::le16(0);
}

// One 30-byte SIDEDEFS record. The arguments follow the record's own order, upper, lower, middle,
// which is not top to bottom on the wall.
std::string side(const std::string& upper, const std::string& lower, const std::string& middle) {
    return fx::le16(0) + fx::le16(0) + fx::name8(upper) + fx::name8(lower) + fx::name8(middle) + fx::le16(0);
}

// MAP01 gives six distinct uses: the walls BROWN1 and STARTAN3, the floors F_SKY1, FLOOR4_8 and
// NUKAGE1, and the ceiling CEIL3_5. STARTAN3 stands in three sides, once in lower case, and still
// counts once. MAP02 has no SECTORS lump and adds one wall, OTHER. Tests below rely on these
// counts, 6 and 7.
std::string small_wad() {
    std::string sectors =
        sector("F_SKY1", "F_SKY1") + sector("FLOOR4_8", "F_SKY") + sector("nukage1", "CEIL3_5");
    std::string sides =
        side("-", "", "STARTAN3") + side("BROWN1", "startan3", "-") + side("STARTAN3", "-", "-");
    std::vector<std::pair<std::string, std::string>> lumps = {
        {"MAP01", ""},       {"THINGS", ""},   {"LINEDEFS", ""},
        {"SIDEDEFS", sides}, {"VERTEXES", ""}, {"SECTORS", sectors},
        {"MAP02", ""},       {"THINGS", ""},   {"SIDEDEFS", side("OTHER", "-", "-")},
    };
    return fx::wad_image(lumps);
}

// Returns what the mode wrote to stdout and hands its result back through code, so a caller can
// check the lines printed before a failure as well as the error.
std::string printed_mode(const Cli& cli, const std::string& archive, const std::vector<std::string>& names,
                         Result<int>& code) {
    testing::internal::CaptureStdout();
    code = list_textures_mode(cli, archive, names);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Fills in the kind table, which the expected choices below are computed from too, so both sides
// of the comparison use the same one.
Cli default_cli() {
    Cli c;
    c.tex_kinds = conv::level::tex_kinds_of(conv::tables::INFINITY_KINDS);
    return c;
}

} // namespace

TEST(TextureUses, SetOfNameAndKind) {
    doommap::DoomMap m;
    // F_SK is one letter short of the sky prefix, so it must survive as a ceiling.
    m.sectors = {{fx::name8("F_SKY1"), fx::name8("F_SKY1")},
                 {fx::name8("FLOOR4_8"), fx::name8("F_SKY")},
                 {fx::name8("FLAT1"), fx::name8("F_SK")}};
    // STARTAN3 appears in both cases to show that names are merged after upper-casing. Eight zero
    // bytes are an empty name field.
    m.sides = {{fx::name8("-"), std::string(8, '\0'), fx::name8("STARTAN3")},
               {fx::name8("BROWN1"), fx::name8("startan3"), fx::name8("-")}};
    // Sky ceilings (F_SKY and longer) are left out, a sky floor is kept; "-"
    // and empty sides are left out; lower-case names are upper-cased and
    // each pair comes once.
    EXPECT_EQ(texture_uses(m), (std::vector<std::pair<std::string, std::string>>{{"BROWN1", "wall"},
                                                                                 {"FLAT1", "floor"},
                                                                                 {"FLOOR4_8", "floor"},
                                                                                 {"F_SK", "ceiling"},
                                                                                 {"F_SKY1", "floor"},
                                                                                 {"STARTAN3", "wall"}}));
}

TEST(ListTextures, LinesOfTheRequestedMaps) {
    fx::TempDir d;
    std::string wad = d.file("small.wad", small_wad());
    Cli cli = default_cli();
    Result<int> code = 0;
    std::string out = printed_mode(cli, wad, {"map01"}, code);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    std::vector<std::string> lines;
    // Splits at each newline; text after the last newline would be dropped, so a line missing its
    // end shows up as a wrong count.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(out.substr(at, nl - at));
    }
    // An ASSERT, since the loop below indexes lines by the position of each expected use.
    ASSERT_EQ(lines.size(), 6u) << out;
    // In byte order, the underscore sorts after the capital letters, so FLOOR4_8 comes before
    // F_SKY1.
    const std::vector<std::pair<std::string, std::string>> uses = {
        {"BROWN1", "wall"},  {"CEIL3_5", "ceiling"}, {"FLOOR4_8", "floor"},
        {"F_SKY1", "floor"}, {"NUKAGE1", "floor"},   {"STARTAN3", "wall"}};
    for (size_t k = 0; k < uses.size(); ++k) {
        const auto& [name, kind] = uses[k];
        // The choice packs two numbers: the first in bits 8 to 12, the second in the low 8 bits. A
        // choice printed as 5:3 is 5 * 256 + 3 = 1283, and 1283 >> 8 gives 5, 1283 & 255 gives 3.
        int64_t choice = *conv::level::texture_choice(name, kind, 18, nullptr, cli.tex_kinds);
        EXPECT_EQ(lines[k], "tex\t" + name + "\t" + kind + "\t" +
                                std::string(conv::level::texture_kind(name, kind)) + "\t" +
                                std::to_string((choice >> 8) & 31) + ":" + std::to_string(choice & 255));
    }
    // The loop takes its expected kind from texture_kind itself; this literal pins one answer
    // independently. The prefix is 25 characters long, up to and including the tab before the
    // choice.
    EXPECT_EQ(lines[4].substr(0, 25), "tex\tNUKAGE1\tfloor\tliquid\t");
    // A texture map entry decides the choice; a name not in the archive prints nothing.
    cli.tex_map = conv::level::TexMap{{"BROWN1", "5:3"}};
    out = printed_mode(cli, wad, {"MAP02", "MAP09"}, code);
    ASSERT_TRUE(code);
    EXPECT_EQ(out.substr(0, 15), "tex\tOTHER\twall\t");
    out = printed_mode(cli, wad, {"MAP01"}, code);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tex\tBROWN1\twall\twall\t5:3");
    // Stderr is captured around the call because printed_mode captures only stdout. Unknown names
    // go to stderr and do not stop map01 from being listed.
    testing::internal::CaptureStderr();
    out = printed_mode(cli, wad, {"MAP07", "map01", "--colection"}, code);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(code);
    EXPECT_EQ(out.substr(0, out.find('\n')), "tex\tBROWN1\twall\twall\t5:3");
    // A name that names no map is said to be missing, as it was typed.
    EXPECT_EQ(err, "MAP07: not in the archive\n--colection: not in the archive\n");
    // A request in which no name matches is still a success with no lines. It must not fall back
    // to listing all maps, as an empty request does.
    out = printed_mode(cli, wad, {"MAP07"}, code);
    ASSERT_TRUE(code);
    EXPECT_EQ(out, "");
    // Every map when none is named.
    out = printed_mode(default_cli(), wad, {}, code);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
}

TEST(ListTextures, ErrorsEndTheMode) {
    fx::TempDir d;
    Result<int> code = 0;
    // A file that cannot be opened comes back as a failed Result carrying the system's message.
    printed_mode(default_cli(), d.at("missing.wad"), {}, code);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "No such file or directory (os error 2)");
    Cli cli = default_cli();
    // The bad entry sits on STARTAN3, the last of MAP01's six uses in sorted order, so five good
    // lines come out first. An entry is thus parsed when its texture's turn comes, not before the
    // listing starts.
    cli.tex_map = conv::level::TexMap{{"STARTAN3", "x:1"}};
    std::string out = printed_mode(cli, d.file("small.wad", small_wad()), {"MAP01"}, code);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "invalid literal for int() with base 10: 'x'");
    // Lines before the error stay printed.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5);
}

TEST(ListTextures, Freedoom2Map01) {
    const std::string wad = "/usr/share/games/doom/freedoom2.wad";
    if (!fx::exists(wad)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    Result<int> code = 0;
    std::string out = printed_mode(default_cli(), wad, {"map01"}, code);
    ASSERT_TRUE(code) << code.error();
    // The leading newline ties the match to the start of a line, so this use cannot be the first
    // one listed.
    EXPECT_NE(out.find("\ntex\tAQF001\tceiling\tceiling\t18:"), std::string::npos);
    EXPECT_EQ(out.find("F_SKY1\tceiling"), std::string::npos);
    EXPECT_EQ(out.find("\t-\t"), std::string::npos);
    // Sorted by name, then kind, each pair once.
    std::vector<std::string> keys;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = out.substr(at, nl - at);
        ASSERT_EQ(line.substr(0, 4), "tex\t");
        // Finds the tab that ends the kind, so the key is name, tab, kind. For AQF001 and ceiling
        // the tabs are at 10 and 18, and the key is the 14 characters from 4. A tab sorts below
        // the characters used in names, so plain string order equals order by name, then kind.
        size_t third = line.find('\t', line.find('\t', 4) + 1);
        keys.push_back(line.substr(4, third - 4));
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Looking at neighbours is enough to find duplicates only because the keys were just shown to
    // be sorted.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    // Keeps the order and duplicate checks from passing on a nearly empty list.
    EXPECT_GT(keys.size(), 50u);
}

namespace {

// The counterpart of printed_mode for list_mode, which takes no map names.
std::string printed_list(const std::string& archive, Result<int>& code) {
    testing::internal::CaptureStdout();
    code = list_mode(default_cli(), archive);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// One 4-byte VERTEXES record.
std::string vertex(int x, int y) {
    return fx::le16(x) + fx::le16(y);
}

} // namespace

TEST(ListMaps, SpansFitAndNodes) {
    fx::TempDir d;
    // MAP01: no nodes; MAP02: no sectors; MAP03: a 31000-unit span and a
    // sector whose ceiling lies below its floor; MAP04: no vertices.
    std::string sectors = sector("FLOOR", "CEIL");
    // The ceiling at -200 lies under the floor at 100, so the lowest z comes from a ceiling
    // height.
    std::string low = fx::le16(100) + fx::le16(-200) + fx::name8("F") + fx::name8("C") + fx::le16(0) +
                      fx::le16(0) + fx::le16(0);
    // MAP01 spans x from -1024 to 1024 and y from -512 to 512, so 2048 by 1024. 62000 / 2048 is
    // about 30.3, but the fit is capped at 16.0. MAP02 and MAP04 each lack a lump the spans need
    // and are left out without an error.
    std::vector<std::pair<std::string, std::string>> lumps = {
        {"MAP01", ""},
        {"THINGS", ""},
        {"VERTEXES", vertex(-1024, 0) + vertex(1024, 512) + vertex(0, -512)},
        {"SECTORS", sectors},
        {"MAP02", ""},
        {"THINGS", ""},
        {"VERTEXES", vertex(0, 0)},
        {"MAP03", ""},
        {"THINGS", ""},
        {"VERTEXES", vertex(-15500, 0) + vertex(15500, 10)},
        {"SECTORS", low + sectors},
        {"MAP04", ""},
        {"THINGS", ""},
        {"SECTORS", sectors},
    };
    Result<int> code = 0;
    std::string out = printed_list(d.file("maps.wad", fx::wad_image(lumps)), code);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    // 62000 / 31000 = 2.0; a z span of 328 (from -200 to 128) does not count.
    EXPECT_EQ(out, "map\tMAP01\t2048\t1024\t16.0\t0\t0\n"
                   "map\tMAP03\t31000\t10\t2.0\t0\t0\n");
}

// A map with no node lumps at all is listed with zeros, but one that has SSECTORS and NODES
// without SEGS fails the whole listing. The error text is the missing lump's name in quotes.
TEST(ListMaps, NodeErrorsEndTheMode) {
    fx::TempDir d;
    std::vector<std::pair<std::string, std::string>> lumps = {
        {"MAP01", ""},
        {"THINGS", ""},
        {"VERTEXES", vertex(0, 0)},
        {"SECTORS", sector("F", "C")},
        // Nodes without segs.
        {"SSECTORS", std::string(4, '\0')},
        {"NODES", std::string(28, '\0')},
    };
    Result<int> code = 0;
    printed_list(d.file("maps.wad", fx::wad_image(lumps)), code);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), "'SEGS'");
}

// Coordinates from a TEXTMAP keep their fraction: the x span prints as 2048.0, where the same span
// from a binary VERTEXES lump prints as 2048.
TEST(ListMaps, UdmfSpansAreFloats) {
    fx::TempDir d;
    std::string text =
        "namespace = \"zdoom\";\n"
        "vertex { x = 0.0; y = 0.0; }\nvertex { x = 2048.0; y = 0.0; }\n"
        "vertex { x = 0.0; y = 1000.5; }\n"
        "sector { texturefloor = \"F\"; textureceiling = \"C\"; heightfloor = 0; heightceiling = 64; }\n";
    std::string wad = d.file("udmf.wad", fx::wad_image({{"MAP01", ""}, {"TEXTMAP", text}, {"ENDMAP", ""}}));
    Result<int> code = 0;
    std::string out = printed_list(wad, code);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(out, "map\tMAP01\t2048.0\t1000.5\t16.0\t0\t0\n");
}

TEST(ListMaps, Freedoom2) {
    const std::string wad = "/usr/share/games/doom/freedoom2.wad";
    if (!fx::exists(wad)) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    Result<int> code = 0;
    std::string out = printed_list(wad, code);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 32);
    // The larger span sets the fit: 62000 / 6096 is 10.17, printed as 10.2, and 62000 / 10593 is
    // 5.85, printed as 5.9. MAP01's 62000 / 3460 is 17.9 and meets the cap of 16.0.
    for (const char* line :
         {"map\tMAP01\t2504\t3460\t16.0\t553\t1\n", "map\tMAP03\t6096\t5024\t10.2\t1507\t1\n",
          "map\tMAP20\t10593\t7040\t5.9\t1867\t1\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
}
