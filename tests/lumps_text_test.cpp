// Mod text lumps: LANGUAGE sections and joined values, MAPINFO header titles
// and block fields, CVARINFO variables and their defaults; the readers agree
// with the fixed patterns run by the regular-expression engine on random
// texts, read the fixture mods' lumps, and stay linear on hostile lumps.
#include "lumps.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>

#include "acs_fixture.h"
#include "conv/json.h"
#include "conv/main.h"
#include "conv/py.h"
#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "resources.h"
#include "rx.h"
#include "udmf.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---- the same readers written with the fixed patterns (valid UTF-8 only) ----

std::string ref_strip(const std::string& text) {
    return rx::replace_all(lumps::pat::comment(), text, "");
}

// Walks headers and entries in text order while "active" carries the state of the latest header.
// It starts true, so entries before any header are kept. With "[fr]" then "[enu default]", the
// first HELLO is dropped and the second is kept. Repeated keys are not merged; each match adds its
// own pair.
Pairs ref_language(const std::string& text) {
    Pairs out;
    bool active = true;
    std::string s = ref_strip(text);
    for (const rx::Match& m : rx::find_all(lumps::pat::language_entry(), s)) {
        // Group 1 is set just for a section header. Otherwise the match is an entry, with its key
        // in group 2 and its quoted strings in group 3.
        if (m.has(1)) {
            active = false;
            // A header may name several languages, and one accepted word is enough to switch the
            // section on. Lower-casing first lets "[DEFAULT]" count as "default".
            for (const std::string& w : lumps::py_split(conv::py::lower_ascii(m.str(1)))) {
                active = active || w == "*" || w == "en" || w == "enu" || w == "default";
            }
        } else if (active) {
            // Group 3 still holds the quotes and the gaps between the strings; join_quoted turns
            // "Hello, " "World" into one value. Keys are upper-cased, so lumps that differ just in
            // key case give equal pairs.
            out.emplace_back(resources::upper(m.str(2)), lumps::join_quoted(m.str(3)));
        }
    }
    return out;
}

// The "#" marks an integer, so the number 7 and a map named "7" give different lines. Without it a
// reader that returned the wrong alternative of the variant would still compare equal.
std::string next_text(const lumps::Next& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                                                  : "#" + conv::py::itos(std::get<int64_t>(v));
}

// MAPINFO as one comparable list of lines.
std::vector<std::string> info_lines(const lumps::MapInfo& mi) {
    // Titles come first, then fields, each list in the order the reader gave it. Comparing two
    // results therefore checks the order within each list, while the two lists stay independent of
    // each other.
    std::vector<std::string> out;
    for (const lumps::MapTitle& t : mi.titles) {
        out.push_back("title " + t.map + " [" + t.text + "]" + (t.lookup ? " lookup" : ""));
    }
    for (const lumps::MapField& f : mi.fields) {
        out.push_back(f.map + "." + f.field + " = " + next_text(f.value));
    }
    return out;
}

// A map name without the quotes it may be written in.
std::string ref_map_name(std::string_view token) {
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // where size() - 2 would wrap around. A token of two quotes passes and gives an empty name.
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        token = token.substr(1, token.size() - 2);
    }
    return resources::upper(token);
}

// Works in two passes over the stripped text: header lines with a title, then blocks in braces.
// One map can match in both, so "map map02 "The Second" { ... levelname = ... }" gives two titles
// for MAP02. Matching names are not merged.
lumps::MapInfo ref_mapinfo(const std::string& text) {
    lumps::MapInfo out;
    std::string s = ref_strip(text);
    for (const rx::Match& m : rx::find_all(lumps::pat::mapinfo_map_line(), s)) {
        out.titles.push_back({ref_map_name(m.str(1)), std::string(m.str(3)), m.has(2)});
    }
    // Titles found inside blocks wait here, so that they end up behind every header title, even
    // one that stands later in the lump.
    std::vector<lumps::MapTitle> later;
    for (const rx::Match& m : rx::find_all(lumps::pat::mapinfo_map_block(), s)) {
        std::string name = ref_map_name(m.str(1));
        std::string body(m.str(2));
        // Each field search takes the first match in the body, and the searches run in a fixed
        // order. Fields therefore come out as next, secretnext, levelnum, whatever their order in
        // the block.
        const auto& nx = lumps::pat::mapinfo_next();
        if (auto n = rx::find(nx[0], body)) {
            out.fields.push_back({name, "next", resources::upper(n->str(1))});
        }
        if (auto n = rx::find(nx[1], body)) {
            out.fields.push_back({name, "secretnext", resources::upper(n->str(1))});
        }
        const auto& f = lumps::pat::mapinfo_fields();
        if (auto n = rx::find(f[0], body)) {
            // The field is dropped unless the digits are plain ASCII and fit 64 bits. U+0663, an
            // Arabic-Indic three, fails the first test; 123456789012345678901 fails in parse_i64,
            // being above 9223372036854775807.
            std::string d(n->str(1));
            bool ascii = d.find_first_not_of("0123456789") == std::string::npos;
            Result<int64_t> v = conv::main::parse_i64(d);
            if (ascii && v) {
                out.fields.push_back({name, "levelnum", *v});
            }
        }
        // levelname wins over lookup, and a block adds at most one title. E1M1 has both fields and
        // yields just "Hangar", without the lookup mark.
        if (auto n = rx::find(f[1], body)) {
            later.push_back({name, std::string(n->str(1)), false});
        } else if (auto k = rx::find(f[2], body)) {
            later.push_back({name, std::string(k->str(1)), true});
        }
    }
    out.titles.insert(out.titles.end(), later.begin(), later.end());
    return out;
}

// Quotes around strings keep the text '1' apart from the integer 1, so a comparison of lines also
// checks the type of each default.
std::string cval_text(const lumps::CVal& v) {
    return std::holds_alternative<std::string>(v) ? "'" + std::get<std::string>(v) + "'"
                                                  : conv::py::itos(std::get<int64_t>(v));
}

std::vector<std::string> cvar_lines(const std::vector<std::pair<std::string, lumps::CVal>>& vars) {
    std::vector<std::string> out;
    for (const auto& [name, v] : vars) {
        out.push_back(name + " = " + cval_text(v));
    }
    return out;
}

// Takes raw bytes, unlike the other reference readers. Each byte is first turned into the Latin-1
// character of that value, so the patterns get valid UTF-8 for every input: byte 0xC9 is matched
// as U+00C9.
std::vector<std::string> ref_cvarinfo(const std::string& bytes) {
    std::vector<std::string> out;
    std::string s = ref_strip(udmf::latin1(bytes));
    for (const rx::Match& m : rx::find_all(lumps::pat::cvarinfo_var(), s)) {
        std::string type = conv::py::lower_ascii(m.str(1));
        std::string raw(lumps::py_strip(m.str(3)));
        lumps::CVal v;
        // Just the bare word true, in any letter case, gives 1. A quoted "true" keeps its quotes
        // in raw and gives 0, and so does the number 1.
        if (type == "bool") {
            v = int64_t{conv::py::lower_ascii(raw) == "true" ? 1 : 0};
        } else if (type == "float" && !raw.empty()) {
            // Floats are stored as 16.16 fixed point: 1.5 * 65536 = 98304. The product needs its
            // own finite test, because 1e308 is finite but overflows once multiplied, which gives
            // 0. For 1e300 the product is still finite, so sat_i64 clamps it to the largest 64-bit
            // value.
            Result<double> d = resources::py_float(raw);
            v = (!d || !std::isfinite(*d) || !std::isfinite(*d * 65536.0)) ? int64_t{0}
                                                                           : conv::py::sat_i64(*d * 65536.0);
        } else if (type == "string") {
            // Trims whole runs of quotes at both ends, not one pair, so three quotes on each side
            // of x still give x. If raw is empty or holds nothing but quotes, no other character
            // is found and the value is the empty string.
            size_t a = raw.find_first_not_of('"');
            size_t b = raw.find_last_not_of('"');
            v = a == std::string::npos ? std::string() : raw.substr(a, b - a + 1);
        } else {
            // Serves int, color and a float without a value. The number follows Python's int(text,
            // 0): 0x1F is 31, 1_000 is 1000, and 010 is refused for its leading zero. Refused text
            // gives 0.
            v = lumps::py_int0(raw);
        }
        // Latin-1 names: Python's lower case moves A-Z and U+00C0-U+00DE (but
        // the multiplication sign) by 0x20.
        std::vector<char32_t> name = conv::py::decode_utf8(m.str(2));
        for (char32_t& c : name) {
            if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
                c += 0x20;
            }
        }
        out.push_back(conv::py::encode_utf8(name) + " = " + cval_text(v));
    }
    return out;
}

// Random texts built from the pieces that steer the patterns.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, size_t max_pieces) {
    // Both bounds are inclusive, so the empty text is drawn too. The list of pieces must not be
    // empty, or size() - 1 below would wrap around.
    std::uniform_int_distribution<size_t> count(0, max_pieces);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::string t;
    for (size_t n = count(rng); n > 0; --n) {
        t += pieces[pick(rng)];
    }
    return t;
}

// Measures elapsed time, not processor time, so a busy machine lengthens the result. The steady
// clock is used because a change of the system time cannot move it.
double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Appends whole pieces until the size is reached, so the result can run past "bytes" by up to one
// piece less a byte; the reserve allows for that. The piece must not be empty, or the loop would
// never end.
std::string repeat(std::string_view piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    return out;
}

} // namespace

// ---- comments -------------------------------------------------------------------

TEST(TextLumps, CommentsAreCutEverywhere) {
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"a // b\nc", "a \nc"},
        {"a /* b\n c */d", "a d"},
        {"\"x // y\"\nz", "\"x \nz"}, // also inside quoted strings
        {"/* open // line\nnext", "/* open \nnext"},
        {"/*/ still open */x", "x"},
        {"/**/", ""},
        {"a/", "a/"},
        {"a /* b */ c /* d", "a  c /* d"},
        {"////\n", "\n"},
    };
    // Both readers are held to the written result, not just to each other, so a mistake they share
    // would still show.
    for (const Row& r : rows) {
        EXPECT_EQ(lumps::strip_comments(r.in), r.out) << r.in;
        EXPECT_EQ(ref_strip(r.in), r.out) << r.in;
    }
}

// ---- LANGUAGE -------------------------------------------------------------------

TEST(TextLumps, LanguageSectionsAndValues) {
    // The dropped entries matter as much as the kept ones: HELLO under [fr] and LATE under [de]
    // are in inactive sections, KEY has no semicolon, and X has no quoted value. SEQ shows that
    // two strings may touch without a blank between them.
    std::string lump = "early = \"before any header\";\n"
                       "[fr]\nHELLO = \"Bonjour\";\n"
                       "[enu default]\nhello = \"Hello, \" \"World\";\n"
                       "ESC=\"line\\nbreak \\\"q\\\"\";\n"
                       "[en]\nColor = \"\\cDgreen\";\n"
                       "[*]\n$dollar_1 = \"d\"\n   \"e\";\n"
                       "[de]\nLATE = \"spaet\";\n"
                       "[DEFAULT]\nurl = \"http://x\";\n" // the // starts a comment
                       "key = \"no semicolon\"\n"
                       "broken = \"a\\\nb\";\n" // a backslash cannot escape a line feed
                       "x = y;\n"
                       "SEQ = \"1\"\"2\";\n";
    Pairs got = lumps::parse_language(lump);
    // Escapes are not decoded here: ESC keeps its backslash and n as two characters, and COLOR
    // keeps its backslash and c.
    EXPECT_EQ(got, (Pairs{{"EARLY", "before any header"},
                          {"HELLO", "Hello, World"},
                          {"ESC", "line\\nbreak \\\"q\\\""},
                          {"COLOR", "\\cDgreen"},
                          {"$DOLLAR_1", "de"},
                          {"SEQ", "12"}}));
    EXPECT_EQ(got, ref_language(lump));
    // Ill-formed UTF-8 becomes U+FFFD, one per maximal bad sequence.
    EXPECT_EQ(lumps::parse_language("K=\"a\xff\xe2\x82z\xc3\xa9\";"),
              (Pairs{{"K", "a\xef\xbf\xbd\xef\xbf\xbdz\xc3\xa9"}}));
}

TEST(TextLumps, LanguageAgreesWithThePatterns) {
    // Every multi-byte piece is a complete UTF-8 sequence, because the pattern reader handles
    // valid UTF-8 only. 0x1C, U+00A0 and U+2028 are blanks to Python but not to a plain ASCII
    // test, so they check that both readers agree on what a blank is.
    const std::vector<std::string> pieces = {"KEY",
                                             "a",
                                             "$_7",
                                             " = ",
                                             "=",
                                             "\"v\"",
                                             "\"",
                                             "\\",
                                             ";",
                                             " ",
                                             "\n",
                                             "\t",
                                             "[en]",
                                             "[fr]",
                                             "[enu default]",
                                             "[",
                                             "]",
                                             "*",
                                             "//",
                                             "/*",
                                             "*/",
                                             "\\\n",
                                             "\x1c",
                                             "\xc2\xa0",
                                             "\xc3\xa9",
                                             "\xe2\x80\xa8",
                                             "\"x\\\"y\"",
                                             "\r",
                                             "\"\"",
                                             "K=\"w\";"};
    // The fixed seed repeats the same engine output on each run. The distributions in random_text
    // may differ between standard libraries, so a failing text is sure to come back only with the
    // same library.
    std::mt19937 rng(19);
    int hits = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string t = random_text(rng, pieces, 30);
        // An ASSERT stops at the first mismatch and prints that one text, where an EXPECT could
        // print thousands.
        ASSERT_EQ(lumps::parse_language(t), ref_language(t)) << t;
        hits += !ref_language(t).empty();
    }
    // Enough of the texts hold matches for the agreement to mean something.
    EXPECT_GT(hits, 2000);
}

// ---- MAPINFO --------------------------------------------------------------------

TEST(TextLumps, MapinfoTitlesAndFields) {
    // BIG and ARAB must leave no trace: their level numbers are too large or not ASCII, and the
    // empty next is no field. "defaultmap" must not be taken for a map header. NOBRACE keeps its
    // title but loses its next, since fields count only inside braces.
    std::string lump =
        "map MAP01 lookup \"HUSTR_1\"\n"
        "{\n  next = MAP02\n  secretnext = \"map31\"\n  levelnum = 7\n}\n"
        "map map02 \"The Second\" { next = \"EndGame1\" levelname = \"ignored by the header\" }\n"
        "map E1M1 { levelname = \"Hangar\" lookup = \"NOPE\" }\n"
        "map E1M2 { lookup = \"HUSTR_E1M2\" secretnext = MAP31 }\n"
        "map BIG { levelnum = 123456789012345678901 }\n"
        "map ARAB { levelnum = \xd9\xa3 next = \"\" }\n"
        "  Map   M7\n\n  \"Two lines\"\n"
        "defaultmap { next = NOPE }\n"
        "map NOBRACE \"x\" next = MAP09\n"
        "map \"Q1\" \"Quoted\" { next = \"q2\" }\n"
        "map \"\" \"empty\"\n";
    lumps::MapInfo mi = lumps::parse_mapinfo(lump);
    // MAP02 appears twice: its header title stands among the header titles, its levelname after
    // the last of them.
    EXPECT_EQ(info_lines(mi), (std::vector<std::string>{
                                  "title MAP01 [HUSTR_1] lookup",
                                  "title MAP02 [The Second]",
                                  "title M7 [Two lines]",
                                  "title NOBRACE [x]",
                                  "title Q1 [Quoted]",
                                  "title  [empty]",
                                  "title MAP02 [ignored by the header]",
                                  "title E1M1 [Hangar]",
                                  "title E1M2 [HUSTR_E1M2] lookup",
                                  "MAP01.next = MAP02",
                                  "MAP01.secretnext = MAP31",
                                  "MAP01.levelnum = #7",
                                  "MAP02.next = ENDGAME1",
                                  "E1M2.secretnext = MAP31",
                                  "Q1.next = Q2",
                              }));
    EXPECT_EQ(info_lines(mi), info_lines(ref_mapinfo(lump)));
    // Old-style MAPINFO without braces gives titles only.
    lumps::MapInfo old = lumps::parse_mapinfo("map MAP01 \"Entryway\"\nsky1 SKY1 0\nnext MAP02\n");
    // The next line after the title is not reported, because no block encloses it.
    EXPECT_EQ(info_lines(old), (std::vector<std::string>{"title MAP01 [Entryway]"}));
}

TEST(TextLumps, MapinfoAgreesWithThePatterns) {
    // U+212A (Kelvin sign) and U+017F (long s) fold to k and s under Unicode case rules, so
    // "lookup" and "secretnext" spelled with them test how keywords ignore case. The long s stands
    // in a literal of its own because the "ec" after it would otherwise be read as more digits of
    // the hex escape.
    const std::vector<std::string> pieces = {"map ",
                                             "MAP",
                                             "Map\t",
                                             "lookup ",
                                             "loo\xe2\x84\xaaup ",
                                             " ",
                                             "\n",
                                             "\n\n",
                                             "{",
                                             "}",
                                             "\"",
                                             "\\",
                                             "=",
                                             " = ",
                                             "next",
                                             "secretnext",
                                             "\xc5\xbf"
                                             "ecretnext",
                                             "levelnum",
                                             "levelname",
                                             "MAP01",
                                             "x",
                                             "_",
                                             "9",
                                             "\xd9\xa3",
                                             "-",
                                             "//",
                                             "/*",
                                             "*/",
                                             "\xc3\xa9",
                                             "\x1d",
                                             "\xe3\x80\x80",
                                             "\"t\"",
                                             "a\xe2\x84\xaa",
                                             "\xc5\xbf",
                                             "\"\\\"\"",
                                             "\\\n",
                                             "map M { next = A }",
                                             "map M \"T\" {",
                                             "lookup = \"L\""};
    std::mt19937 rng(23);
    int hits = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string t = random_text(rng, pieces, 30);
        ASSERT_EQ(info_lines(lumps::parse_mapinfo(t)), info_lines(ref_mapinfo(t))) << t;
        hits += !info_lines(ref_mapinfo(t)).empty();
    }
    // Enough of the texts hold matches for the agreement to mean something.
    EXPECT_GT(hits, 2000);
}

// ---- CVARINFO -------------------------------------------------------------------

TEST(TextLumps, CvarinfoTypesAndDefaults) {
    struct Row {
        std::string lump;
        std::vector<std::string> want;
    };
    // A value ends at the first semicolon, even inside quotes, so "a;b" gives a. An integer beyond
    // 64 bits gives 0, while a large finite float is clamped. A lone blank after the equals sign
    // counts as an empty value and gives 0 (e), but with nothing at all before the semicolon the
    // variable is not reported (f).
    const Row rows[] = {
        {"server int foo = 0x1F;", {"foo = 31"}},
        {"user float spd = 1.5;", {"spd = 98304"}},
        {"float neg = -0.5;", {"neg = -32768"}},
        {"float inf = 1e308;", {"inf = 0"}}, // the 16.16 product is infinite
        {"float big = 1e300;", {"big = 9223372036854775807"}},
        {"float huge = 1e15;", {"huge = 9223372036854775807"}},
        {"float bad = abc;", {"bad = 0"}},
        {"float none;", {"none = 0"}},
        {"bool b = true; bool c = TRUE; bool d = \"true\"; bool e = 1;",
         {"b = 1", "c = 1", "d = 0", "e = 0"}},
        {"string s = \"abc\";", {"s = 'abc'"}},
        {"string q = \"a;b\" ;", {"q = 'a'"}},
        {"string t = \"\"\"x\"\"\";", {"t = 'x'"}},
        {"int i = 010; int j = 1_000; int k; int l = 0b_101; int m = 0x; int n = 9223372036854775808;",
         {"i = 0", "j = 1000", "k = 0", "l = 5", "m = 0", "n = 0"}},
        {"Int MyVar = 3;", {"myvar = 3"}},
        {"color c = \"ff 00 00\";", {"c = 0"}},
        {"int e = ; int f =; int g = 4;", {"e = 0", "g = 4"}},
        {"noarchive int \xc9t\xe9 = 2;", {"\xc3\xa9t\xc3\xa9 = 2"}},
        // Comments go first: "int/*c*/b" becomes "intb".
        {"xint a = 1; int/*c*/b = 2; int c = 3 // x\n;", {"c = 3"}},
        {"int a = 1", {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(cvar_lines(lumps::parse_cvarinfo(r.lump)), r.want) << r.lump;
    }
}

TEST(TextLumps, CvarinfoAgreesWithThePatterns) {
    // Single bytes above 0x7F are fine here, since this format is read as Latin-1. 0x85 and 0xA0
    // become U+0085 and U+00A0, which are white space in Unicode, and 0xB2 is a superscript two,
    // which Python's int() refuses.
    const std::vector<std::string> pieces = {
        "int ", "Float ", "bool ", "color ", "string ", "server ", "int",  " ",         "\n",
        "=",    " = ",    ";",     "\"",     "\\",      "x",       "1",    "0x1F",      "true",
        "_",    "//",     "/*",    "*/",     ".",       "5",       "\x85", "\xa0",      "\xe9",
        "\xb2", "\xc9",   "\x1f",  "-",      "e",       "\"s\"",   "\\\n", "int v = 2;"};
    std::mt19937 rng(29);
    int hits = 0;
    for (int n = 0; n < 20000; ++n) {
        std::string t = random_text(rng, pieces, 30);
        ASSERT_EQ(cvar_lines(lumps::parse_cvarinfo(t)), ref_cvarinfo(t)) << t;
        hits += !ref_cvarinfo(t).empty();
    }
    // Enough of the texts hold matches for the agreement to mean something.
    EXPECT_GT(hits, 2000);
}

// ---- hostile lumps and real ones -------------------------------------------------

TEST(TextLumps, HostileLumpsTakeLinearTime) {
    // Each of these makes a backtracking search quadratic; read directly they
    // take milliseconds. The bound is loose so that a loaded machine passes.
    const size_t size = 2 << 20;
    struct Row {
        const char* what;
        std::string piece;
    };
    const Row rows[] = {
        {"unclosed brackets", "["},
        {"one long key", "a"},
        {"keys without values", "a = "},
        {"strings without a semicolon", "a = \"x\" "},
        {"an unclosed string", "k = \"" + std::string(64, 'x')},
        {"unclosed block comments", "/*"},
        {"blank lines", "\n"},
        {"blank lines with blanks", " \t\n"},
        {"map headers without braces", "map x {"},
        {"map words", "map "},
        {"unclosed titles", "map a \"\\\n"},
        {"variables without a semicolon", "int x = "},
        {"variables with unclosed strings", "string s = \""},
        {"type words", "int "},
    };
    for (const Row& r : rows) {
        // The lump is 2 << 20 = 2,097,152 bytes. Quadratic work on that is about 4.4 * 10^12
        // steps, far beyond the bound, so the limit tells the two growth rates apart without being
        // tight.
        std::string lump = repeat(r.piece, size);
        // Each lump goes through all three readers, including those its piece was not made for,
        // and one bound covers their total time. The results are dropped because just the time is
        // tested.
        double t = seconds_of([&] {
            (void)lumps::parse_language(lump);
            (void)lumps::parse_mapinfo(lump);
            (void)lumps::parse_cvarinfo(lump);
        });
        EXPECT_LT(t, 5.0) << r.what;
    }
    // A block that holds many unclosed field strings.
    std::string block = "map M {" + repeat("levelname = \"\\\n", size) + "}";
    // The final brace closes the block, so the whole 2 MiB is one body for the field searches. The
    // "map x {" row above never closes a block and does not test this.
    EXPECT_LT(seconds_of([&] { (void)lumps::parse_mapinfo(block); }), 5.0);
    // 10 MB of random bytes.
    std::mt19937 rng(7);
    // This is 10,485,760 bytes, mostly ill-formed as UTF-8, so the LANGUAGE and MAPINFO readers
    // must also cope with bad sequences at nearly every step. The pattern readers are left out, as
    // they need valid text.
    std::string garbage(10 << 20, '\0');
    for (char& c : garbage) {
        c = static_cast<char>(rng() & 0xFF);
    }
    double t = seconds_of([&] {
        (void)lumps::parse_language(garbage);
        (void)lumps::parse_mapinfo(garbage);
        (void)lumps::parse_cvarinfo(garbage);
    });
    EXPECT_LT(t, 5.0);
}

TEST(TextLumps, RealModLumps) {
    // The fixture paths are relative, so they are found only when the test runs from the matching
    // working directory.
    std::optional<std::string> light = acs_fixture::zip_entry("../shared/fixtures/light.pk3", "language.enu");
    std::optional<std::string> pda =
        acs_fixture::zip_entry("../shared/fixtures/pda-starter-kit.pk3", "language.enu");
    std::optional<std::string> pda_info =
        acs_fixture::zip_entry("../shared/fixtures/pda-starter-kit.pk3", "mapinfo.lmp");
    std::optional<std::string> light_info =
        acs_fixture::zip_entry("../shared/fixtures/light.pk3", "mapinfo.lmp");
    std::optional<std::string> si_info =
        acs_fixture::zip_entry("../shared/fixtures/space-invaders.pk3", "mapinfo.txt");
    std::string hexen = fx::read_file("../shared/fixtures/lumps/MAPINFO-hexen.txt");
    // The code below dereferences the five optionals, so this check has to stay ahead of it. The
    // Hexen text is a plain string, for which empty stands for missing.
    if (!light || !pda || !pda_info || !light_info || !si_info || hexen.empty()) {
        FIXTURE_MISSING("a fixture of ../shared/fixtures (light.pk3, pda-starter-kit.pk3, space-invaders.pk3, "
                        "lumps/MAPINFO-hexen.txt)");
    }
    // light: the old [enu default] form.
    Pairs l = lumps::parse_language(*light);
    EXPECT_EQ(l, ref_language(*light));
    // Guards the index into l below: an ASSERT leaves the test, where an EXPECT would go on to
    // read l[0] of an empty list.
    ASSERT_GE(l.size(), 8u);
    EXPECT_EQ(l[0], (std::pair<std::string, std::string>{"TXT_GAME_NAME", "l i g h t"}));
    EXPECT_NE(std::find(l.begin(), l.end(), std::pair<std::string, std::string>{"TXT_MAP02", "Underdark"}),
              l.end());
    Pairs p = lumps::parse_language(*pda);
    EXPECT_EQ(p, ref_language(*pda));
    // The brackets in this value are inside quotes and must not be taken for a section header,
    // which would switch off the entries after it.
    EXPECT_NE(std::find(p.begin(), p.end(),
                        std::pair<std::string, std::string>{"PDA_DEFAULT_TITLE", "[Untitled PDA]"}),
              p.end());
    EXPECT_EQ(info_lines(lumps::parse_mapinfo(*pda_info)),
              (std::vector<std::string>{"title MAP01 [PDA Test Map]"}));
    EXPECT_EQ(info_lines(lumps::parse_mapinfo(*si_info)),
              (std::vector<std::string>{"title MAP01 [Space Invaders]"}));
    // light names its maps in quotes, which are no part of the names.
    EXPECT_EQ(info_lines(lumps::parse_mapinfo(*light_info)),
              (std::vector<std::string>{"title MAP01 [$TXT_MAP01]", "title MAP02 [$TXT_MAP02]"}));
    // Hexen's own MAPINFO holds game settings and no map: nothing to take.
    lumps::MapInfo h = lumps::parse_mapinfo(hexen);
    EXPECT_TRUE(h.titles.empty());
    EXPECT_TRUE(h.fields.empty());
}
