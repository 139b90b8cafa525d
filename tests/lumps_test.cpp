/*
 * Runs googletest cases over the `lumps` readers, from whitespace and integer helpers up to whole
 * archives. Most inputs are built in memory: `make_wad` and `make_zip` return raw bytes, `TempDir`
 * puts them on disk where a path is needed, and a WAD can be nested as an entry of a ZIP. Small
 * wrappers such as `classes_of`, `states_in` and `terrain_of` supply the output containers that
 * the readers fill, so table rows can compare plain values. The expected lists are compared in
 * order, so the order of results counts as much as their content. A few cases use fixture files or
 * an installed WAD, and the last one bounds running time.
 */
#include "fixture_paths.h"
#include "lumps.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

// ---- fixtures made on the fly ----------------------------------------------------

using testutil::TempDir;

// Writes the low byte first and drops everything above bit 15: 0x0102 becomes the bytes 02 01, and
// a length of 65536 would be written as 0. Names and entry counts passed through here must stay
// below 65536.
void le16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 comes out as 50 4B 03 04, which is "PK" followed by 3 and
// 4.
void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// A ZIP archive of stored entries with their names as raw bytes (no UTF-8 flag).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Two buffers grow side by side because the central directory must follow every entry yet
    // needs facts known only while the entries are written. `out` takes local headers and data,
    // `central` the matching records.
    std::string out, central;
    for (const auto& [name, data] : entries) {
        uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Taken before the local header is appended, so it points at the header itself. The
        // central record stores this value and readers use it to find the entry; computed any
        // later it would point past the header.
        uint32_t offset = static_cast<uint32_t>(out.size());
        le32(out, 0x04034b50);
        le16(out, 20);
        // These zeros matter to the tests: no flag is set, so names carry no declared encoding,
        // and method 0 means stored data. That is why the same size is written twice below, once
        // as packed and once as unpacked length.
        le16(out, 0);
        le16(out, 0);
        le16(out, 0);
        le16(out, 0x21);
        le32(out, crc);
        le32(out, static_cast<uint32_t>(data.size()));
        le32(out, static_cast<uint32_t>(data.size()));
        le16(out, static_cast<uint32_t>(name.size()));
        le16(out, 0);
        out += name;
        out += data;
        le32(central, 0x02014b50);
        le16(central, 20);
        le16(central, 20);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0x21);
        le32(central, crc);
        le32(central, static_cast<uint32_t>(data.size()));
        le32(central, static_cast<uint32_t>(data.size()));
        le16(central, static_cast<uint32_t>(name.size()));
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, 0);
        le32(central, offset);
        central += name;
    }
    // Must be read before `central` is appended, since the end record gives the position where the
    // directory starts.
    uint32_t cd_at = static_cast<uint32_t>(out.size());
    out += central;
    // With no archive comment the end record is exactly 22 bytes: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2.
    // `OpenErrorsAndTruncation` counts back by that length to hit its first byte.
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<uint32_t>(entries.size()));
    le16(out, static_cast<uint32_t>(entries.size()));
    le32(out, static_cast<uint32_t>(central.size()));
    le32(out, cd_at);
    le16(out, 0);
    return out;
}

// A PWAD with its directory after the lump data.
std::string make_wad(const std::vector<std::pair<std::string, std::string>>& lumps) {
    std::string data, dir;
    for (const auto& [name, bytes] : lumps) {
        // Offsets count from the start of the file, so the 12-byte header is added. If the first
        // lump has 5 bytes, it sits at 12 and the second at 17. The line must run before `data`
        // grows by this lump.
        le32(dir, 12 + static_cast<uint32_t>(data.size()));
        le32(dir, static_cast<uint32_t>(bytes.size()));
        std::string n = name;
        // The name field is always 8 bytes: shorter names are padded with NULs, longer ones are
        // cut. Any other width would shift all following directory entries.
        n.resize(8, '\0');
        dir += n;
        data += bytes;
    }
    std::string out = "PWAD";
    le32(out, static_cast<uint32_t>(lumps.size()));
    le32(out, 12 + static_cast<uint32_t>(data.size()));
    return out + data + dir;
}

using testfx::fixture;

// Binary mode keeps line endings as they are. A file that cannot be opened gives an empty string
// rather than an error, so callers check for the fixture first.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

lumps::ActorClasses classes_of(const std::string& text) {
    lumps::ActorClasses out;
    // A new set for each call, so names met in one table row cannot suppress the same name in the
    // next.
    std::unordered_set<std::string> seen;
    lumps::actor_classes_of(text, out, seen);
    return out;
}

// Returns either all states or the error text. Whatever `states_of` had put into `out` before
// failing is dropped.
Result<lumps::States> states_in(const std::string& text) {
    lumps::States out;
    std::unordered_set<std::string> seen;
    Status st = lumps::states_of(text, out, seen);
    if (!st) {
        return Err{st.error()};
    }
    return out;
}

// Frames of one state as "SPRITE LETTER TICS ACTION" words.
std::vector<std::string> frames_text(const std::vector<lumps::Frame>& frames) {
    std::vector<std::string> out;
    for (const lumps::Frame& f : frames) {
        // A frame "TROO", 'A', 10 with action "A_Look" gives "TROO A 10 A_Look". Without an action
        // the trailing blank is left out too, giving "TROO A 10".
        out.push_back(f.sprite + " " + std::string(1, f.frame) + " " + std::to_string(f.tics) +
                      (f.action.empty() ? "" : " " + f.action));
    }
    return out;
}

// The pointer leads into `cs`, so it is valid only while that object lives unchanged. Labels are
// compared exactly, so callers pass them in upper case, and nullptr means the label is absent.
const std::vector<lumps::Frame>* state(const lumps::ClassStates& cs, const std::string& label) {
    for (const auto& [l, frames] : cs.states) {
        if (l == label) {
            return &frames;
        }
    }
    return nullptr;
}

// One terrain map and one result list serve all the texts in turn. A floor line can therefore use
// a terrain from an earlier text, which the rows of `TerrainTexts` depend on.
lumps::Liquids terrain_of(const std::vector<std::string>& texts) {
    std::unordered_map<std::string, int64_t> terrains;
    lumps::LiquidList out;
    for (const std::string& t : texts) {
        lumps::terrain_text(t, terrains, out);
    }
    return out.list;
}

Result<lumps::Liquids> animdefs_of(const std::string& text) {
    lumps::LiquidList out;
    Status st = lumps::animdefs_text(text, out);
    if (!st) {
        return Err{st.error()};
    }
    return out.list;
}

using Rows = std::vector<std::pair<std::string, int64_t>>;

} // namespace

// ---- whitespace, splitting, integers ------------------------------------------

TEST(LumpText, WhitespaceSetIsUnicodeWhiteSpaceAndInformationSeparators) {
    for (char32_t c : {U'\t',     U'\n',     U'\v',     U'\f',     U'\r',     U' ',      U'\x1c',
                       U'\x1d',   U'\x1e',   U'\x1f',   U'\x85',   U'\xa0',   U'\u1680', U'\u2000',
                       U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
        EXPECT_TRUE(lumps::py_space(c)) << static_cast<uint32_t>(c);
    }
    // Near misses: U+001B lies just below the separators U+001C to U+001F, and U+200B just above
    // the blanks that end at U+200A. U+180E, U+FEFF and NUL are not white space either.
    for (char32_t c : {U'a', U'\x1b', U'\u200b', U'\u180e', U'\ufeff', U'\0'}) {
        EXPECT_FALSE(lumps::py_space(c)) << static_cast<uint32_t>(c);
    }
}

TEST(LumpText, StripAndSplit) {
    // U+001F separates like a blank; U+200B (zero width space) is no whitespace.
    EXPECT_EQ(lumps::py_split("  a\x1f"
                              "b  c "),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(lumps::py_split(""), std::vector<std::string>{});
    // E3 80 80 is U+3000, so a text of mixed one-byte and three-byte blanks still yields no words
    // at all, not one empty word.
    EXPECT_EQ(lumps::py_split(" \t\xE3\x80\x80\n"), std::vector<std::string>{});
    // C2 85 is U+0085. Splitting has to work on code points: the C3 A9 pairs must stay whole while
    // the C2 85 pair vanishes as a separator.
    EXPECT_EQ(lumps::py_split("\xC3\xA9t\xC3\xA9\xC2\x85x"),
              (std::vector<std::string>{"\xC3\xA9t\xC3\xA9", "x"}));
    // The literals are written in two pieces because a hex escape swallows every hex digit after
    // it; in one piece, "\x8B" and the letter a would form a single escape.
    EXPECT_EQ(lumps::py_strip("\xE2\x80\x8B"
                              "a\xE2\x80\x8B"),
              "\xE2\x80\x8B"
              "a\xE2\x80\x8B");
    // Both ends lose a mix of separators, U+00A0 and U+3000, while the blank between a and b
    // stays.
    EXPECT_EQ(lumps::py_strip("\x1f\xC2\xA0 a b\xE3\x80\x80\x1c"), "a b");
    EXPECT_EQ(lumps::py_strip(" \x1f "), "");
}

TEST(LumpText, IntegerLiterals) {
    // Zero stands both for a real zero ("00") and for text that is refused ("012", "1.5"), so a
    // caller cannot tell them apart. A single underscore may stand between digits or right after
    // the base prefix, as in "0X_ff", but not doubled, leading or trailing. The range is
    // symmetric: -9223372036854775808 gives 0 although it would fit in 64 bits.
    const std::pair<const char*, int64_t> rows[] = {
        {"0x1F", 31},
        {"0X_ff", 255},
        {"-0b101", -5},
        {"0o17", 15},
        {"1_000", 1000},
        {"00", 0},
        {"  42\t", 42},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"0x7fffffffffffffff", INT64_MAX},
        {"012", 0},
        {"1__0", 0},
        {"10_", 0},
        {"_1", 0},
        {"0x", 0},
        {"0x_", 0},
        {"0x__1", 0},
        {"0b2", 0},
        {"0o8", 0},
        {"+", 0},
        {"", 0},
        {"1.5", 0},
        {"9223372036854775808", 0},
        {"-9223372036854775808", 0},
        {"\xD9\xA3", 0}, // ARABIC-INDIC DIGIT THREE
        {"12a", 0},
    };
    for (const auto& [text, want] : rows) {
        EXPECT_EQ(lumps::py_int0(text), want) << text;
    }
}

TEST(LumpText, Head4) {
    TempDir d;
    // Three bytes, a missing path and a directory all give no value; a short read is never handed
    // back as a shorter string.
    EXPECT_FALSE(lumps::head4(d.file("three", "PK\x03")).has_value());
    EXPECT_FALSE(lumps::head4((d.path / "missing").string()).has_value());
    EXPECT_FALSE(lumps::head4(d.path.string()).has_value());
    EXPECT_EQ(lumps::head4(d.file("pk3", std::string("PK\x03\x04rest", 8))), std::string("PK\x03\x04", 4));
}

// ---- ZIP helpers ----------------------------------------------------------------

TEST(LumpZip, NamesUtf8OrCodePage437AndReads) {
    TempDir d;
    // 0x82 alone is no UTF-8: code page 437 reads it as e acute. The second name
    // is valid UTF-8 although the archive does not flag it so.
    std::string path = d.file(
        "a.pk3", make_zip({{"caf\x82.txt", "one"}, {"caf\xC3\xA9/", ""}, {"caf\xC3\xA9/x.txt", "two"}}));
    Result<lumps::Zip> z = lumps::zip_open(path);
    ASSERT_TRUE(z) << z.error();
    // Names come back in archive order, and the folder entry keeps its trailing slash.
    EXPECT_EQ(lumps::zip_names(*z),
              (std::vector<std::string>{"caf\xC3\xA9.txt", "caf\xC3\xA9/", "caf\xC3\xA9/x.txt"}));
    // Lookup goes by the decoded name, not by the raw bytes stored in the archive, so what
    // `zip_names` lists can be passed straight to `zip_read`.
    Result<std::string> one = lumps::zip_read(*z, "caf\xC3\xA9.txt");
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, "one");
    EXPECT_EQ(*lumps::zip_read(*z, "caf\xC3\xA9/x.txt"), "two");
    Result<std::string> none = lumps::zip_read(*z, "nope");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No such file");
}

TEST(LumpZip, OpenErrorsAndTruncation) {
    TempDir d;
    Result<lumps::Zip> missing = lumps::zip_open((d.path / "missing.pk3").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    std::string zip = make_zip({{"DECORATE", "actor A"}});
    // Every shorter prefix is no readable archive: a BadZipFile text, no crash.
    for (size_t n = 0; n < zip.size(); ++n) {
        Result<lumps::Zip> z = lumps::zip_open(d.file("cut.pk3", zip.substr(0, n)));
        ASSERT_FALSE(z) << n;
        EXPECT_TRUE(z.error().starts_with("BadZipFile: ")) << n << ": " << z.error();
    }
    // A corrupted end-of-directory record.
    std::string bad = zip;
    // The 22-byte end record is the tail of the file, so this replaces the 'P' that opens its
    // signature while the length and everything else stay intact.
    bad[bad.size() - 22] = 'X';
    Result<lumps::Zip> z = lumps::zip_open(d.file("bad.pk3", bad));
    ASSERT_FALSE(z);
    EXPECT_TRUE(z.error().starts_with("BadZipFile: ")) << z.error();
}

// ---- patterns -------------------------------------------------------------------

TEST(LumpPatterns, WideningReachesClassesAndSeparators) {
    // The frame line with U+001F between its fields.
    auto m = rx::find(lumps::pat::frame_line(), "TROO\x1f"
                                                "AB\x1f"
                                                "10\x1f"
                                                "A_Look");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "TROO");
    EXPECT_EQ(m->str(2), "AB");
    EXPECT_EQ(m->str(3), "10");
    // Group 4 includes the separator in front of the action, so whoever uses it has to strip it.
    EXPECT_EQ(m->str(4), "\x1f"
                         "A_Look");
    // [^\s"] in the floor line: a separator ends the flat name.
    auto f = rx::find(lumps::pat::floor_line(), "floor LAVA1\x1d"
                                                "Lava");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->str(1), "LAVA1");
    EXPECT_EQ(f->str(2), "Lava");
    // \S of the MAPINFO map line is the complement of the same set.
    auto ml = rx::find(lumps::pat::mapinfo_map_line(), "map MAP01\x1e\"Entry\"");
    ASSERT_TRUE(ml);
    EXPECT_EQ(ml->str(1), "MAP01");
    EXPECT_EQ(ml->str(3), "Entry");
    // Group 2 took no part in this match. The title is in group 3, so a caller must ask `has` to
    // learn which of the groups was filled.
    EXPECT_FALSE(ml->has(2));
    // A header that is not at a line start is no header.
    EXPECT_FALSE(rx::is_match(lumps::pat::actor_header(), "x actor Foo"));
}

TEST(LumpPatterns, LanguageValueJoiner) {
    EXPECT_EQ(lumps::join_quoted("\"Hello, \"\n  \"world\""), "Hello, world");
    // Escapes are kept exactly as written: the value holds a backslash and an n, not a line break.
    // An escaped quote does not end its piece, so the text gives a\nb followed by \"q\" with the
    // backslashes still there.
    EXPECT_EQ(lumps::join_quoted("\"a\\nb\" \"\\\"q\\\"\""), "a\\nb\\\"q\\\"");
    EXPECT_EQ(lumps::join_quoted(""), "");
}

// ---- DECORATE texts -------------------------------------------------------------

TEST(Decorate, EntriesTakenByName) {
    TempDir d;
    std::string wad =
        make_wad({{"THINGS", "x"}, {"DECORATE", "actor InWad 5"}, {"decorate", "actor Lower 6"}});
    // An entry counts when its file name up to the first dot is "decorate" in any case, even in a
    // subfolder, or when it lies under "actors/". A folder called "decorate" does not help, and
    // the bare "actors/" entry adds no text. "junk.wad" lacks the WAD magic and is passed over
    // without an error. Texts from inner WADs come after those of the archive's own entries.
    std::string path = d.file("m.pk3", make_zip({
                                           {"decorate.txt", "actor A 1"},
                                           {"Actors/Imps.txt", "actor B 2"},
                                           {"filter/game/DECORATE.monsters", "actor C 3"},
                                           {"decorate/monsters.txt", "actor NotTaken 4"},
                                           {"actors/", ""},
                                           {"maps/inner.wad", make_wad({{"DECORATE", "actor Deep 7"}})},
                                           {"top.WAD", wad},
                                           {"junk.wad", "not a wad"},
                                       }));
    Result<lumps::Zip> z = lumps::zip_open(path);
    ASSERT_TRUE(z) << z.error();
    Result<std::vector<std::string>> texts = lumps::decorate_texts(*z);
    ASSERT_TRUE(texts) << texts.error();
    // WAD lump names are upper-cased, so "decorate" counts too; WADs in
    // folders are not looked into.
    EXPECT_EQ(*texts, (std::vector<std::string>{"actor A 1", "actor B 2", "actor C 3", "actor InWad 5",
                                                "actor Lower 6"}));
}

TEST(Decorate, InnerWadDirectoryTruncationAndCorruption) {
    TempDir d;
    std::string wad = make_wad({{"DECORATE", "actor A 1"}});
    // The WAD has 37 bytes: 12 of header, 9 of lump data and 16 of directory. Only the inner WAD
    // is cut and the ZIP around it stays whole, so opening always works. Below 4 bytes there is no
    // magic and the entry is ignored; from 4 to 11 the count and offset are incomplete; from 12 to
    // 36 the directory entry is, for example 15 of its 16 bytes at n = 36.
    for (size_t n = 0; n < wad.size(); ++n) {
        std::string path = d.file("t.pk3", make_zip({{"x.wad", wad.substr(0, n)}}));
        Result<lumps::Zip> z = lumps::zip_open(path);
        ASSERT_TRUE(z) << z.error();
        Result<std::vector<std::string>> texts = lumps::decorate_texts(*z);
        if (n < 4) {
            ASSERT_TRUE(texts) << n;
            EXPECT_TRUE(texts->empty());
        } else {
            ASSERT_FALSE(texts) << n;
            EXPECT_EQ(texts.error(),
                      n < 12 ? "unpack requires a buffer of 8 bytes" : "unpack requires a buffer of 16 bytes")
                << n;
        }
    }
    struct Row {
        int32_t count, offset;
        const char* error; // nullptr: read, no DECORATE
    };
    // A count of zero or less reads no directory entry, so even an offset of -5 does no harm. The
    // offset -16 must fail: counted back from the end it would land exactly on the valid directory
    // entry. With a count of 1000000 the first entry is fine and the second runs off the end,
    // which must give an error and not a partial result.
    const Row rows[] = {
        {0, -5, nullptr},
        {-3, 12, nullptr},
        {1, -16, "unpack requires a buffer of 16 bytes"},
        {1000000, 12, "unpack requires a buffer of 16 bytes"},
    };
    for (const Row& r : rows) {
        std::string bad = wad;
        std::string fields;
        le32(fields, static_cast<uint32_t>(r.count));
        le32(fields, static_cast<uint32_t>(r.offset));
        // Overwrites the count and the directory offset, 8 bytes for 8, so the magic and all later
        // positions stay as they were.
        bad.replace(4, 8, fields);
        Result<lumps::Zip> z = lumps::zip_open(d.file("c.pk3", make_zip({{"x.wad", bad}})));
        ASSERT_TRUE(z);
        Result<std::vector<std::string>> texts = lumps::decorate_texts(*z);
        if (r.error == nullptr) {
            ASSERT_TRUE(texts) << r.count;
            EXPECT_TRUE(texts->empty());
        } else {
            ASSERT_FALSE(texts) << r.count;
            EXPECT_EQ(texts.error(), r.error);
        }
    }
}

TEST(Decorate, IncludesAreInlined) {
    TempDir d;
    // Include paths are matched without regard to case: "Sub/One.txt" finds "sub/one.txt". That
    // file includes DECORATE again and "sub/two.txt" includes "sub/one.txt" again, so without a
    // record of files already taken the expansion would never end or would repeat actors.
    std::string path = d.file("i.pk3", make_zip({
                                           {"DECORATE", "// #include \"gone.txt\"\n"
                                                        "#include \"Sub/One.txt\"\n"
                                                        "actor Last 3\n"
                                                        "#include \"missing.txt\"\n"
                                                        "#INCLUDE \"sub/two.txt\""},
                                           {"sub/one.txt", "actor One 1\n#include \"DECORATE\""},
                                           {"sub/two.txt", "actor Two 2\n#include \"sub/one.txt\""},
                                           {"gone.txt", "actor Gone 9"},
                                       }));
    // The archive is closed when the lambda returns, so the texts have to hold their own
    // characters.
    Result<std::vector<std::string>> texts = [&] {
        Result<lumps::Zip> z = lumps::zip_open(path);
        return lumps::decorate_texts(*z);
    }();
    ASSERT_TRUE(texts) << texts.error();
    ASSERT_EQ(texts->size(), 1u);
    // The order shows where included text ends up: ONE precedes LAST because its include line
    // comes first, and TWO follows because its line comes after the LAST actor. Had the files been
    // appended at the end, LAST would lead.
    std::vector<std::string> names;
    for (const auto& [name, c] : classes_of((*texts)[0])) {
        names.push_back(name + " " + std::to_string(c.ednum.value_or(-1)));
    }
    // Commented-out and missing includes are passed over; a file already
    // inlined (or the including file itself) is not inlined again.
    EXPECT_EQ(names, (std::vector<std::string>{"ONE 1", "LAST 3", "TWO 2"}));
}

// ---- actor classes --------------------------------------------------------------

TEST(Decorate, HeaderForms) {
    struct Row {
        const char* text;
        const char* name;
        std::optional<std::string> parent;
        std::optional<int64_t> ednum;
    };
    // An explicit parent wins over the replaced class; only when there is none does the name after
    // "replaces" serve as parent. An editor number too large for 64 bits is dropped while the
    // actor is kept. Upper-casing follows Unicode, so the sharp s becomes two letters and the name
    // grows to STRASSE.
    const Row rows[] = {
        {"actor Foo : Bar replaces Baz 3004", "FOO", "BAR", 3004},
        {"actor Foo replaces Baz", "FOO", "BAZ", std::nullopt},
        {"actor Foo", "FOO", std::nullopt, std::nullopt},
        {"  ACTOR foo.bar:Base 12 // note", "FOO.BAR", "BASE", 12},
        {"actor Stra\xC3\x9F"
         "e 99999999999999999999",
         "STRASSE", std::nullopt, std::nullopt},
        {"Actor x\x1f:\x1fy", "X", "Y", std::nullopt},
    };
    for (const Row& r : rows) {
        lumps::ActorClasses c = classes_of(r.text);
        ASSERT_EQ(c.size(), 1u) << r.text;
        EXPECT_EQ(c[0].first, r.name) << r.text;
        EXPECT_EQ(c[0].second.parent, r.parent) << r.text;
        EXPECT_EQ(c[0].second.ednum, r.ednum) << r.text;
    }
    EXPECT_TRUE(classes_of("// actor Foo 1\nx actor Bar").empty());
}

TEST(Decorate, HealthAndVerdicts) {
    using lumps::Mon;
    struct Row {
        const char* text;
        Mon verdict;
        std::optional<int64_t> health;
    };
    // An actor without a parent needs states as well as the monster flag, as the first two rows
    // show. With a parent the flag is enough, unless -SHOOTABLE is set or the speed is 0 with a
    // small radius: radius 2 is refused, 3 is accepted, and a missing radius does not count
    // against it. A flag is seen only at the start of a line, and only as a whole word, so
    // "MonsterType" and "-ISMONSTERX" decide nothing. The first Health line settles the value: if
    // it overflows there is no health, and the later 5 is not used.
    const Row rows[] = {
        {"actor A\n{\n +ISMONSTER\n Health 70\n}", Mon::NotMonster, 70},
        {"actor A\n{\n +ISMONSTER\n States {\n See:\n TROO A 1\n }\n}", Mon::Monster, std::nullopt},
        {"actor A : B\n{\n Monster\n Speed 0\n Radius 2\n See:\n}", Mon::NotMonster, std::nullopt},
        {"actor A : B\n{\n Monster\n Speed 0\n Radius 3\n}", Mon::Monster, std::nullopt},
        {"actor A : B\n{\n Monster\n Speed 0\n}", Mon::Monster, std::nullopt},
        {"actor A : B\n{\n +SOLID +ISMONSTER\n}", Mon::Undecided, std::nullopt},
        {"actor A : B\n{\n -SHOOTABLE\n +ISMONSTER\n}", Mon::NotMonster, std::nullopt},
        {"actor A replaces B\n{\n monster\n}", Mon::Monster, std::nullopt},
        {"actor A : B\n{\n MonsterType 3\n}", Mon::Undecided, std::nullopt},
        {"actor A : B\n{\n Health 99999999999999999999\n Health 5\n}", Mon::Undecided, std::nullopt},
        {"actor A : B\n{\n // Health 5\n Health 6\n}", Mon::Undecided, 6},
        {"actor A : B\n{\n -ISMONSTERX\n}", Mon::Undecided, std::nullopt},
    };
    for (const Row& r : rows) {
        lumps::ActorClasses c = classes_of(r.text);
        ASSERT_EQ(c.size(), 1u) << r.text;
        EXPECT_EQ(c[0].second.verdict, r.verdict) << r.text;
        EXPECT_EQ(c[0].second.health, r.health) << r.text;
    }
}

TEST(Decorate, ActorTextsEndAtTheNextHeader) {
    // The first actor's flags do not leak into the second; a header inside a
    // block comment is read (comments are not removed here).
    lumps::ActorClasses c =
        classes_of("actor A : X\n{\n monster\n health 10\n}\n/*\nactor Hidden 5\n*/\nactor B : X\n{\n}\n");
    // HIDDEN counts here, whereas `states_of` removes block comments first and would not list it.
    // The two readers can therefore give different sets of classes for the same text.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].first, "A");
    EXPECT_EQ(c[0].second.verdict, lumps::Mon::Monster);
    EXPECT_EQ(c[1].first, "HIDDEN");
    EXPECT_EQ(c[2].first, "B");
    EXPECT_EQ(c[2].second.verdict, lumps::Mon::Undecided);
    EXPECT_EQ(c[2].second.health, std::nullopt);
}

TEST(Decorate, ArchivesFirstDefinitionWins) {
    TempDir d;
    std::string a = d.file("a.pk3", make_zip({{"DECORATE", "actor Imp : DoomImp 3001\n{\n health 10\n}"}}));
    std::string b =
        d.file("b.pk3", make_zip({{"DECORATE", "actor IMP 3002\n{\n health 20\n}\nactor Other 5"}}));
    std::string wad = d.file("c.wad", make_wad({{"DECORATE", "actor InWad 1"}}));
    // The first four bytes look like a ZIP, so the file is tried and then fails to open. Such a
    // file is skipped, as is a missing one, and the archives after it are still read.
    std::string notzip = d.file("d.pk3", std::string("PK\x03\x04garbage", 11));
    std::string missing = (d.path / "nothing.pk3").string();
    // List order is priority. "IMP" in the second archive is the same class as "Imp" in the first
    // and is dropped whole: number 3001 and health 10 both come from the first, with no mixing of
    // fields.
    Result<lumps::ActorClasses> c = lumps::read_actor_classes({wad, a, notzip, missing, b});
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->size(), 2u);
    EXPECT_EQ((*c)[0].first, "IMP");
    EXPECT_EQ((*c)[0].second.ednum, 3001);
    EXPECT_EQ((*c)[0].second.health, 10);
    EXPECT_EQ((*c)[1].first, "OTHER");

    Result<lumps::States> s = lumps::decorate_states({wad, a, notzip, missing, b});
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 2u);
    EXPECT_EQ((*s)[0].first, "IMP");
    EXPECT_EQ((*s)[0].second.parent, "DOOMIMP");

    // A WAD alone gives nothing: DECORATE is read from PK3 archives only.
    EXPECT_TRUE(lumps::read_actor_classes({wad})->empty());
    EXPECT_TRUE(lumps::decorate_states({wad})->empty());
}

TEST(Decorate, ReadErrorsOtherThanArchiveFaultsEndTheRead) {
    TempDir d;
    // Five bytes: the magic is there, so the entry is taken for a WAD, but its header is cut
    // short. Unlike a broken ZIP, which is skipped, this error reaches the caller.
    std::string p = d.file("w.pk3", make_zip({{"x.wad", "PWAD\x01"}}));
    Result<lumps::ActorClasses> c = lumps::read_actor_classes({p});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "unpack requires a buffer of 8 bytes");
    Result<lumps::States> s = lumps::decorate_states({p});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "unpack requires a buffer of 8 bytes");
}

// ---- states ---------------------------------------------------------------------

TEST(DecorateStates, LabelsFramesAndFlow) {
    // Labels stay open and collect frames until a flow word such as Loop, Stop or goto closes
    // them. "See: Missile:" opens two labels that gather the same frames, and a line with the
    // letters ABCD gives four frames of 3 tics each. A label that owns no frame yet survives the
    // flow word, so Pain goes on past its goto into Melee. Death has no flow word, and a duration
    // of -1 does not close it, so it runs on into the second Spawn.
    Result<lumps::States> s = states_in(R"(
actor Imp2 : DoomImp replaces DoomImp 3001
{
  States
  {
  Spawn:
    TROO AB 10 A_Look
    Loop
  See: Missile:
    "TROO" "ABCD" 3 a_look // a lower-case action is no action
    TROO E 2 { A_Chase; }
  Pain:
    goto Super::Pain
  Melee: TROO F 8 A_FaceTarget;
    Stop;
  Death:
    TROO G -1
  Spawn:
    TROO H 1
    wait
  }
}
)");
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 1u);
    const lumps::ClassStates& cs = (*s)[0].second;
    EXPECT_EQ((*s)[0].first, "IMP2");
    EXPECT_EQ(cs.parent, "DOOMIMP");
    std::vector<std::string> labels;
    for (const auto& st : cs.states) {
        labels.push_back(st.first);
    }
    // A label defined again keeps its first place and takes the new frames.
    EXPECT_EQ(labels, (std::vector<std::string>{"SPAWN", "SEE", "MISSILE", "PAIN", "MELEE", "DEATH"}));
    EXPECT_EQ(frames_text(*state(cs, "SPAWN")), (std::vector<std::string>{"TROO H 1"}));
    const std::vector<std::string> see = {"TROO A 3", "TROO B 3", "TROO C 3", "TROO D 3", "TROO E 2 A_Chase"};
    EXPECT_EQ(frames_text(*state(cs, "SEE")), see);
    EXPECT_EQ(frames_text(*state(cs, "MISSILE")), see);
    // The goto ends the See sequence; Pain owns no frame before Melee's.
    EXPECT_EQ(frames_text(*state(cs, "PAIN")), (std::vector<std::string>{"TROO F 8 A_FaceTarget"}));
    EXPECT_EQ(frames_text(*state(cs, "MELEE")), (std::vector<std::string>{"TROO F 8 A_FaceTarget"}));
    EXPECT_EQ(frames_text(*state(cs, "DEATH")), (std::vector<std::string>{"TROO G -1", "TROO H 1"}));
}

TEST(DecorateStates, SpawnLoopFromTheEdgeCases) {
    Result<lumps::States> s = states_in("actor A {\n states {\n Spawn:\n TROO AB 10 A_Look\n Loop\n }\n}");
    ASSERT_TRUE(s) << s.error();
    // Each sprite letter becomes a frame of its own with the full duration and action of the line;
    // Loop adds no frame.
    EXPECT_EQ(frames_text(*state((*s)[0].second, "SPAWN")),
              (std::vector<std::string>{"TROO A 10 A_Look", "TROO B 10 A_Look"}));
}

TEST(DecorateStates, CommentsAndBlocks) {
    struct Row {
        const char* text;
        std::vector<std::string> spawn; // frames of Spawn
    };
    // In the two unclosed rows the lost last character decides: "TROO B 2" loses its 2 and is no
    // longer a frame line, while with a newline at the end only that newline is lost and both
    // frames stand.
    const Row rows[] = {
        // A block comment spanning lines is removed before reading.
        {"actor A { states {\n Spawn:\n/* TROO Z 1\n TROO Y 1 */ TROO A 1\n stop } }", {"TROO A 1"}},
        // A line comment after a frame is cut off.
        {"actor A { states {\n Spawn:\n TROO A 1 // A_Scream\n stop } }", {"TROO A 1"}},
        // Nested braces of an anonymous action stay in the block.
        {"actor A { states {\n Spawn:\n TROO A 1 { A_Look; }\n TROO B 1\n stop } }",
         {"TROO A 1 A_Look", "TROO B 1"}},
        // An unclosed block runs to the end of the actor text less its last
        // character, here the duration of the last frame.
        {"actor A { states {\n Spawn:\n TROO A 1\n TROO B 2", {"TROO A 1"}},
        {"actor A { states {\n Spawn:\n TROO A 1\n TROO B 2\n", {"TROO A 1", "TROO B 2"}},
        // Frames before a label belong to none.
        {"actor A { states {\n TROO Q 1\n Spawn:\n TROO A 1\n } }", {"TROO A 1"}},
    };
    for (const Row& r : rows) {
        Result<lumps::States> s = states_in(r.text);
        ASSERT_TRUE(s) << s.error();
        ASSERT_EQ(s->size(), 1u) << r.text;
        const auto* spawn = state((*s)[0].second, "SPAWN");
        ASSERT_NE(spawn, nullptr) << r.text;
        EXPECT_EQ(frames_text(*spawn), r.spawn) << r.text;
    }
    // An opening brace at the very end gives no states; a header inside a
    // block comment is not read here.
    Result<lumps::States> s = states_in("/*\nactor Hidden\n*/\nactor A\n{\n states {");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), 1u);
    EXPECT_EQ((*s)[0].first, "A");
    EXPECT_TRUE((*s)[0].second.states.empty());
}

TEST(DecorateStates, BadTics) {
    // A duration that does not fit ends the whole read with an error, unlike an oversized editor
    // number or health value, which is merely left out of its class.
    Result<lumps::States> s = states_in("actor A { states {\n Spawn:\n TROO A 99999999999999999999\n } }");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "bad tics 99999999999999999999");
    // Digits of another script are no tics either.
    s = states_in("actor A { states {\n Spawn:\n TROO A \xD9\xA3\n } }");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "bad tics \xD9\xA3");
    // A repeated definition is dropped, but its states are still read.
    s = states_in("actor A {}\nactor A { states {\n Spawn:\n TROO A 99999999999999999999\n } }");
    ASSERT_FALSE(s);
}

// ---- real DECORATE --------------------------------------------------------------

TEST(DecorateReal, PdaStarterKit) {
    std::string pk3 = fixture("pda-starter-kit.pk3");
    REQUIRE_FIXTURE(pk3);
    Result<lumps::ActorClasses> c = lumps::read_actor_classes({pk3});
    ASSERT_TRUE(c) << c.error();
    std::vector<std::string> rows;
    for (const auto& [name, a] : *c) {
        // A missing parent shows as "-" and a missing number as -1. The verdict is compared as the
        // enumerator's number, so reordering the values of `Mon` can break these rows.
        rows.push_back(name + " " + a.parent.value_or("-") + " " + std::to_string(a.ednum.value_or(-1)) +
                       " " + std::to_string(static_cast<int>(a.verdict)));
    }
    // The actors live in PDAs/PDAs.dec, reached through decorate.dec's include.
    EXPECT_EQ(rows, (std::vector<std::string>{"TESTPDA PDA 20001 2", "TESTPOEM PDA 20002 2",
                                              "TESTNOTE PDA 20003 2", "TESTSTRANGEMAP PDA 20004 2"}));

    Result<lumps::States> s = lumps::decorate_states({pk3});
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->size(), 4u);
    EXPECT_EQ((*s)[0].first, "TESTPDA");
    EXPECT_EQ((*s)[0].second.parent, "PDA");
    EXPECT_EQ(frames_text(*state((*s)[0].second, "SPAWN")), (std::vector<std::string>{"PMAP A -1"}));
    EXPECT_EQ(frames_text(*state((*s)[3].second, "SPAWN")), (std::vector<std::string>{"NOTE A -1"}));
}

// ---- liquids --------------------------------------------------------------------

TEST(Liquids, LiquidWord) {
    // Kinds are 0 for water, 1 for lava, 2 for blood and 3 for nukage, slime or acid; names are
    // matched without regard to case. Position matters: WAT and SEA count at the end of a name
    // with three characters before them, so XYZWAT is water while XYWAT and ABCSEA1 are nothing.
    // ACIDWAT is 3 and not 0 because the acid word takes precedence over the ending. One final
    // newline is tolerated, two are not.
    const std::pair<const char*, std::optional<int64_t>> rows[] = {
        {"NUKAGE1", 3},
        {"nukage1", 3},
        {"FWATER1", 0},
        {"LAVA1", 1},
        {"FIREBLU1", 1},
        {"RROCK05", 1},
        {"RROCK09", std::nullopt},
        {"BLOOD1", 2},
        {"BLOODY1", std::nullopt},
        {"XBLOODY", 2},
        {"BFALL1", 2},
        {"SFALL1", 3},
        {"WFALL1", 0},
        {"ACIDWAT", 3},
        {"XYZWAT", 0},
        {"XYWAT", std::nullopt},
        {"ABCSEA1", std::nullopt},
        {"xyzsea", 0},
        {"ABCWAT\n", 0},
        {"ABCWAT\n\n", std::nullopt},
        {"magma", 1},
        {"", std::nullopt},
    };
    for (const auto& [name, want] : rows) {
        EXPECT_EQ(lumps::liquid_word(name), want) << name;
    }
}

TEST(Liquids, LiquidWordFromManyThreads) {
    std::vector<std::thread> pool;
    // One slot per thread, sized before the threads start, so no two threads write to the same
    // element and no lock is needed.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        pool.emplace_back([t, &bad] {
            for (int i = 0; i < 2000; ++i) {
                // The whole condition is added as 0 or 1, so a slot counts the rounds in which
                // either the hit or the miss came out wrong.
                bad[t] += lumps::liquid_word("XYZWAT") != 0 || lumps::liquid_word("FLOOR4_8").has_value();
            }
        });
    }
    for (auto& th : pool) {
        // All threads must have ended before `bad` is compared, and a joinable `std::thread` may
        // not be destroyed.
        th.join();
    }
    EXPECT_EQ(bad, std::vector<int>(8, 0));
}

TEST(Liquids, TerrainTexts) {
    struct Row {
        std::vector<std::string> texts;
        Rows want;
    };
    // A terrain with a liquid block gets its kind from its own name, and a floor line passes that
    // kind on to a flat: Lava gives 1, so LAVA1 becomes 1. Terrain names match in any case, while
    // "optional" and quotes around a flat are skipped. A floor line that names a terrain not yet
    // known is dropped, not held back until the terrain turns up.
    const Row rows[] = {
        {{"terrain Lava\n{\n liquid\n}\nfloor LAVA1 Lava\nfloor optional \"LAVA2\" \"Lava\"\n"},
         {{"LAVA1", 1}, {"LAVA2", 1}}},
        // No fragment of Ooze names a kind: water.
        {{"terrain Ooze { liquid }\nfloor OOZ1 ooze"}, {{"OOZ1", 0}}},
        // Only // comments are removed: a commented liquid does not count, one
        // inside a block comment does.
        {{"terrain Wet {\n // liquid\n}\nfloor W1 Wet"}, {}},
        {{"terrain Wet {\n/*\n liquid\n*/\n}\nfloor W1 Wet"}, {{"W1", 0}}},
        // Floors see the terrains of their own and earlier texts only.
        {{"floor EARLY Slime", "terrain Slime { liquid }\nfloor LATE slime"}, {{"LATE", 3}}},
        {{"terrain Slime { liquid }", "floor LATE slime"}, {{"LATE", 3}}},
        // The first kind given to a flat stands.
        {{"terrain Lava { liquid }\nterrain Water { liquid }\nfloor F Water\nfloor F Lava"}, {{"F", 0}}},
        // A later liquid block of the same name sets the kind again.
        {{"terrain T { liquid }\nterrain T { liquid }\nfloor F T"}, {{"F", 0}}},
        {{"terrain Ice { friction 2 }\nfloor ICE1 Ice"}, {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(terrain_of(r.texts), r.want) << r.texts[0];
    }
}

TEST(Liquids, AnimdefsTexts) {
    struct Row {
        const char* text;
        Rows want;
    };
    // In the ANIM1 row all three pictures are warped. AA1 has no kind, LAVA2 gives 1 and NUKAGE3
    // gives 3, so the animation takes 1 from the first that has one. A comment on the same line as
    // a warp serves that line only: XX1 becomes water through "sewer water", and the XX2 on the
    // next line gets nothing.
    const Row rows[] = {
        {"// Nukage fall\ntexture NFALL1\n pic NFALL1 tics 8\n pic NFALL2 tics 8\n", {{"NFALL1", 3}}},
        {"warp flat FWATER1\n", {{"FWATER1", 0}}},
        {"warp flat XX1 // sewer water\nwarp flat XX2\n", {{"XX1", 0}}},
        // An animation of warped pictures takes the first known kind.
        {"warp flat AA1\nwarp flat LAVA2\nwarp flat NUKAGE3\nflat ANIM1\n pic AA1 tics 1\n pic LAVA2 tics 1\n"
         " pic NUKAGE3 tics 1\n",
         {{"LAVA2", 1}, {"NUKAGE3", 3}, {"ANIM1", 1}}},
        // One picture not warped: nothing for the animation.
        {"warp flat LAVA2\nflat ANIM1\n pic LAVA2 tics 1\n pic OTHER tics 1\n", {{"LAVA2", 1}}},
        // Without any warp line, animations are not judged.
        {"// lava fall\nflat optional \"FALL9\"\n pic A tics 1\n", {{"FALL9", 1}}},
        // A comment without "fall" names nothing; "warp flat" alone is no warp.
        {"// lava\ntexture T1\nwarp flat\nwarp2 texture BLOOD9 10\n", {{"BLOOD9", 2}}},
        // The current comment carries over lines; CR LF and U+2028 break lines.
        {"// slime fall\r\n\r\nflat S1\xE2\x80\xA8texture S2\n", {{"S1", 3}, {"S2", 3}}},
    };
    for (const Row& r : rows) {
        Result<lumps::Liquids> got = animdefs_of(r.text);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, r.want) << r.text;
    }
    // With no name after "optional" the read ends in an error and does not just skip the line.
    Result<lumps::Liquids> bad = animdefs_of("flat optional\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "list index out of range");
}

TEST(Liquids, ArchivesAndEntrySelection) {
    TempDir d;
    // Unlike DECORATE, a TERRAIN text in a subfolder is not taken, so NOPE never appears. At the
    // top level the name up to the first dot decides, which lets in "terrain.lmp" and
    // "animdefs.doom.txt".
    std::string pk3 = d.file("m.pk3", make_zip({
                                          {"textures/terrain.txt", "terrain A { liquid }\nfloor NOPE A"},
                                          {"TERRAIN.txt", "terrain Lava { liquid }"},
                                          {"terrain.lmp", "floor LAVA9 lava"},
                                          {"animdefs.doom.txt", "warp flat FWATER4"},
                                      }));
    std::string wad =
        d.file("m.wad", make_wad({{"ANIMDEFS", "warp flat BLOOD3"}, {"TERRAIN", "floor LAVA8 Lava"}}));
    std::string tiny = d.file("tiny", "PW");
    // Known terrains carry over between archives: LAVA8 in the WAD gets its kind from the Lava
    // terrain defined in the PK3. The entries passed in stay at the front, and the two-byte file
    // and the missing path are skipped without an error.
    Result<lumps::Liquids> got =
        lumps::read_mod_liquids({tiny, pk3, (d.path / "none").string(), wad}, {{"KEEP", 2}});
    ASSERT_TRUE(got) << got.error();
    // TERRAIN texts are all read before the ANIMDEFS ones.
    EXPECT_EQ(*got, (Rows{{"KEEP", 2}, {"LAVA9", 1}, {"LAVA8", 1}, {"FWATER4", 0}, {"BLOOD3", 2}}));
}

TEST(Liquids, ArchiveErrors) {
    TempDir d;
    std::string wad = make_wad({{"TERRAIN", "floor X Y"}});
    // Starts at 4 because a shorter file has no complete magic and is skipped, like the two-byte
    // one above. Here the 12-byte header is read in one piece, hence a different text from the 8
    // bytes reported for a WAD inside a PK3.
    for (size_t n = 4; n < wad.size(); ++n) {
        Result<lumps::Liquids> got = lumps::read_mod_liquids({d.file("cut.wad", wad.substr(0, n))}, {});
        ASSERT_FALSE(got) << n;
        EXPECT_EQ(got.error(),
                  n < 12 ? "unpack requires a buffer of 12 bytes" : "unpack requires a buffer of 16 bytes")
            << n;
    }
    // A PK3 that cannot be opened is an error here, whereas `read_actor_classes` and
    // `decorate_states` pass over it.
    Result<lumps::Liquids> bad =
        lumps::read_mod_liquids({d.file("bad.pk3", std::string("PK\x03\x04xx", 6))}, {});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("BadZipFile: ")) << bad.error();
    Result<lumps::Liquids> opt =
        lumps::read_mod_liquids({d.file("o.pk3", make_zip({{"ANIMDEFS", "flat optional"}}))}, {});
    ASSERT_FALSE(opt);
    EXPECT_EQ(opt.error(), "list index out of range");
}

TEST(LiquidsReal, GzdoomTerrainAndAnimdefs) {
    std::string terrain = fixture("lumps/TERRAIN.txt"), animdefs = fixture("lumps/ANIMDEFS.txt");
    REQUIRE_FIXTURE(terrain);
    REQUIRE_FIXTURE(animdefs);
    TempDir d;
    // The two files are packed under names that the entry selection accepts, so this runs the full
    // path from archive to list, not just the text parsers.
    std::string pk3 =
        d.file("g.pk3", make_zip({{"TERRAIN.txt", read_all(terrain)}, {"ANIMDEFS.txt", read_all(animdefs)}}));
    Result<lumps::Liquids> got = lumps::read_mod_liquids({pk3}, {});
    ASSERT_TRUE(got) << got.error();
    // Water, Sludge, Lava and JustASound are the splashy terrains (the last
    // one's name suggests no kind: water); Ice is none. The ANIMDEFS has one
    // warp, b@ckdrop, whose name suggests nothing.
    const Rows want = {
        {"FLTWAWA1", 0}, {"FLTFLWW1", 0}, {"FLTLAVA1", 1}, {"FLATHUH1", 1}, {"FLTSLUD1", 3},
        {"X_005", 0},    {"X_001", 1},    {"X_009", 3},    {"F_WATR03", 0}, {"F_WATR02", 0},
        {"F_WATR01", 0}, {"F_VWATR3", 0}, {"F_VWATR2", 0}, {"P_VWATR1", 0}, {"F_HWATR3", 0},
        {"F_HWATR2", 0}, {"F_HWATR1", 0}, {"F_PWATR3", 0}, {"F_PWATR2", 0}, {"F_PWATR1", 0},
    };
    EXPECT_EQ(*got, want);
}

TEST(LiquidsReal, FreedoomHasNoModLiquids) {
    std::string iwad = "/usr/share/games/doom/freedoom2.wad";
    if (!fs::exists(iwad)) {
        GTEST_SKIP() << "freedoom2.wad (Debian package freedoom) not installed";
    }
    Result<lumps::Liquids> got = lumps::read_mod_liquids({iwad}, {});
    ASSERT_TRUE(got) << got.error();
    // Only the range of the kinds is checked; an empty list passes too.
    for (const auto& [name, kind] : *got) {
        EXPECT_TRUE(kind >= 0 && kind <= 3) << name;
    }
}

// ---- pathological inputs --------------------------------------------------------

TEST(LumpsSpeed, UnterminatedCommentsAndStringsOverAMegabyte) {
    // Each repeated line is 15 characters and opens a comment that is never closed, which makes
    // about 70,000 openings in a megabyte. A reader that searched from each one to the end of the
    // text would need some 37 billion steps, so a missing end must be found once and not looked
    // for again.
    const std::string comments = "actor A\n{\n states {\n" + std::string(1, '/') + "*" + [] {
        std::string s;
        while (s.size() < (1u << 20)) {
            s += "/* TROO A 1 \" \n";
        }
        return s;
    }();
    const std::string strings = "actor A { states {\n" + std::string(1 << 20, '"');
    // Tens of thousands of terrain blocks open and one brace at the very end closes, so a search
    // for the closing brace that restarts at every block would cross the whole text again and
    // again.
    const std::string blocks = [] {
        std::string s;
        while (s.size() < (1u << 20)) {
            s += "terrain t { liquid\n";
        }
        return s + "}";
    }();
    // A header followed by a megabyte of line breaks. A pattern that retries the same run of
    // blanks from each line start would take quadratic time here.
    const std::string blanks = "actor A\n" + std::string(1 << 20, '\n');
    auto t0 = std::chrono::steady_clock::now();
    // Unclosed comments and strings must also count as readable input: the result has to be a
    // success, not merely come quickly.
    ASSERT_TRUE(states_in(comments));
    ASSERT_TRUE(states_in(strings));
    (void)classes_of(comments);
    (void)classes_of(strings);
    (void)terrain_of({blocks, comments});
    ASSERT_TRUE(animdefs_of(comments));
    ASSERT_TRUE(animdefs_of(strings));
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // One second covers all seven calls together. The limit is far above what linear reading of a
    // few megabytes needs and far below quadratic cost.
    EXPECT_LT(secs, 1.0);
    // The clock restarts so that the blank-line input has a full second of its own.
    t0 = std::chrono::steady_clock::now();
    (void)classes_of(blanks);
    ASSERT_TRUE(states_in(blanks));
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 1.0);
}
