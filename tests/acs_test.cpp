// ACS module reader: hand-built modules of each header form, every chunk
// kind, truncations, and the real modules of a mod's maps.
#include "conv/acs.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "acs_fixture.h"
#include "fixture_paths.h"

using namespace conv::acs;

namespace {

// Builds little-endian test data. Each append returns the object itself, so a whole record can be
// written as one chain in field order. Values come in as int64_t, so both -1 and 0xFFFFFFFF can be
// passed; only the low bits that fit the field are stored.
struct Bytes {
    std::string b;
    Bytes& u8(int64_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // The low byte goes first and u32 is built the same way from two halves, so 1003 (0x03EB) is
    // stored as EB 03. Bits above the field width are dropped by the mask in u8, which lets a
    // caller write 0xFFFF or -1 for the same two bytes.
    Bytes& u16(int64_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(int64_t v) { return u16(v).u16(v >> 16); }
    Bytes& raw(std::string_view s) {
        b += s;
        return *this;
    }
    // The terminating zero counts in size(), so a caller that works out offsets by hand has to add
    // one per string.
    Bytes& cstr(std::string_view s) { return raw(s).u8(0); }
    size_t size() const { return b.size(); }
};

// The length field counts the data only, not the eight bytes of id and length before it. A chunk
// holding "abc" is therefore 11 bytes long and states a length of 3.
std::string chunk(std::string_view id, const std::string& data) {
    Bytes c;
    c.raw(id).u32(static_cast<int64_t>(data.size())).raw(data);
    return c.b;
}

// A chunked module: header, `code`, then the chunks.
std::string chunked(char fourth, const std::string& code, const std::vector<std::string>& chunks) {
    Bytes m;
    // The word at offset 4 points to the first chunk, just past the code. Code starts at offset 8,
    // so four bytes of code give 12, and script addresses count from the start of the lump rather
    // than from the start of the code.
    m.raw("ACS").u8(fourth).u32(static_cast<int64_t>(8 + code.size())).raw(code);
    for (const std::string& c : chunks) {
        m.raw(c);
    }
    return m.b;
}

std::string names_chunk(const std::vector<std::string>& names) {
    Bytes c;
    c.u32(static_cast<int64_t>(names.size()));
    // Name offsets count from the start of the chunk's data, and the first name follows the count
    // and the offset table. For {"f1", "", "dropped"} that is 4 + 12 = 16, then 19 and 20: each
    // step is the name's length plus its zero, so an empty name still takes one byte.
    size_t off = 4 + 4 * names.size();
    for (const std::string& n : names) {
        c.u32(static_cast<int64_t>(off));
        off += n.size() + 1;
    }
    for (const std::string& n : names) {
        c.cstr(n);
    }
    return c.b;
}

std::string strtable_chunk(const std::vector<std::string>& strings, bool scramble) {
    Bytes c;
    // The count is the second of three header words, so the offset table starts at 12. For
    // {"Hello", "", "xyz"} the strings then start at 24, 30 and 31.
    c.u32(0).u32(static_cast<int64_t>(strings.size())).u32(0);
    size_t off = 12 + 4 * strings.size();
    std::vector<size_t> offs;
    for (const std::string& s : strings) {
        c.u32(static_cast<int64_t>(off));
        // The offsets are kept because the scrambling key of each string depends on where that
        // string starts.
        offs.push_back(off);
        off += s.size() + 1;
    }
    for (size_t i = 0; i < strings.size(); ++i) {
        // The terminating zero is made part of the string so that it is scrambled too. A reader
        // that searched the stored bytes for a zero before decoding them would miss the end.
        std::string s = strings[i] + std::string(1, '\0');
        for (size_t k = 0; k < s.size(); ++k) {
            // The key starts from the string's own offset and rises by one every two bytes, modulo
            // 256. A string at offset 24 gives 207 * 24 = 4968, which is 104 modulo 256, so its
            // bytes use 104, 104, 105, 105, 106 and so on. Without scrambling the key is 0 and the
            // XOR leaves each byte as it is.
            uint8_t key = scramble ? static_cast<uint8_t>((207 * offs[i] + k / 2) % 256) : 0;
            c.u8(static_cast<uint8_t>(s[k]) ^ key);
        }
    }
    return c.b;
}

// Reads a module that is expected to be valid. ASSERT macros need a void function, so a failure is
// recorded with ADD_FAILURE and an empty Module is returned. The calling test goes on running,
// which is why tests assert the size of a list before they index into it.
Module read_ok(const std::string& lump, const std::string& name = "MAP01") {
    AcsResult<Module> r = read_module(name, lump);
    if (!r) {
        ADD_FAILURE() << "read failed: " << r.error().text;
        return {};
    }
    return *r;
}

// Hexen form: code, then a directory of two scripts and two strings.
std::string old_module() {
    Bytes m;
    // The directory offset is 16: eight header bytes and the two code words written next. Changing
    // the amount of code means changing this number and the script addresses below.
    m.raw("ACS").u8(0).u32(16);
    m.u32(1).u32(0); // code: TERMINATE, NOP
    m.u32(2);
    // The Hexen directory packs type and number into one word as type * 1000 + number, so 1003 is
    // script 3 of type 1 and the plain 7 further down is script 7 of type 0. The address and the
    // argument count follow.
    m.u32(1003).u32(8).u32(2); // script 3 of type 1
    m.u32(7).u32(12).u32(0);
    // Taken before the string table is written, so the 12 bytes of its count and two offsets are
    // added by hand. The size here is 8 + 8 + 4 + 24 = 44, which puts the first string at 56 and
    // the second, after "ab" and its zero, at 59.
    size_t strings_at = m.size() + 12;
    m.u32(2).u32(static_cast<int64_t>(strings_at)).u32(static_cast<int64_t>(strings_at + 3));
    m.cstr("ab").cstr("\xe9t\xe9");
    return m.b;
}

} // namespace

TEST(AcsRead, OldDirectory) {
    std::string lump = old_module();
    Module m = read_ok(lump);
    EXPECT_EQ(m.name, "MAP01");
    EXPECT_EQ(m.format, "old");
    // The module keeps the whole lump as its code, header included, so a script address can be
    // used as an index into it without any adjustment.
    EXPECT_EQ(m.code, lump);
    EXPECT_EQ(m.code_end, 16u);
    ASSERT_EQ(m.scripts.size(), 2u);
    EXPECT_EQ(m.scripts[0].number, 3);
    EXPECT_EQ(m.scripts[0].type, 1);
    EXPECT_EQ(m.scripts[0].argc, 2);
    EXPECT_EQ(m.scripts[0].address, 8);
    // The old directory has no field for the number of variables, so 20 is the value a script gets
    // when nothing else sets it.
    EXPECT_EQ(m.scripts[0].vars, 20);
    EXPECT_EQ(m.scripts[1].number, 7);
    EXPECT_EQ(m.scripts[1].type, 0);
    // Strings are Latin-1: the byte E9 is the letter e with acute accent.
    EXPECT_EQ(m.strings, (std::vector<std::string>{"ab", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(m.funcs.empty());
}

TEST(AcsRead, OldDirectoryEveryTruncationFails) {
    std::string lump = old_module();
    // The longest prefix tried lacks just the zero of the last string, so even a single missing
    // byte at the end has to be an error.
    for (size_t n = 0; n < lump.size(); ++n) {
        AcsResult<Module> r = read_module("M", lump.substr(0, n));
        ASSERT_FALSE(r) << n;
        const AcsErr& e = r.error();
        // Under eight bytes there is no complete header, so the signature test rejects the lump
        // before any field is read. The text carries the module name given by the caller.
        if (n < 8) {
            EXPECT_EQ(e.text, "M: not ACS") << n;
            EXPECT_EQ(e.kind, AcsErr::Value);
        } else if (e.kind == AcsErr::Short) {
            // The size needed depends on which field was cut, so only the fixed start of the text
            // is compared. The size available must be the length of the whole prefix, since the
            // old form reads its fields at offsets from the start of the lump.
            EXPECT_TRUE(e.text.starts_with("unpack_from requires a buffer of at least ")) << e.text;
            EXPECT_TRUE(e.text.ends_with(" bytes (" + std::to_string(n) + " available)")) << e.text;
        } else {
            // Here the offset table was complete but a string had lost its zero. With 58 bytes,
            // for example, "ab" at offset 56 runs to the end of the data.
            EXPECT_EQ(e.text, "subsection not found") << n;
        }
    }
    // The first short read names the directory's count field.
    EXPECT_EQ(read_module("M", lump.substr(0, 18)).error().text,
              "unpack_from requires a buffer of at least 20 bytes (18 available)");
}

TEST(AcsRead, HeaderForms) {
    struct Row {
        const char* what;
        std::string lump;
        std::string format; // empty: an error
        std::string error;
    };
    // The length is given explicitly because the literal contains zero bytes; the constructor
    // without a length would stop after the first byte.
    std::string hidden_code("\x01\0\0\0", 4);
    // A chunked module behind a Hexen header: the chunks follow the code,
    // then the chunk-list offset and "ACSE"/"ACSe", which the Hexen header's
    // directory offset points just past.
    auto hidden = [&](std::string_view tag) {
        Bytes m;
        // The sum is header 8, code 4, the SPTR chunk 16 (eight bytes of header and one 8-byte
        // entry), and 8 for the chunk-list offset and the tag. It equals 36, the size of the
        // finished lump, so there is no Hexen directory to fall back on if the tag is not
        // recognised.
        m.raw("ACS").u8(0).u32(8 + 4 + 16 + 8).raw(hidden_code);
        m.raw(chunk("SPTR", Bytes().u16(1).u8(0).u8(0).u32(8).b));
        // The chunk list starts right after the header and the four bytes of code, hence 12.
        m.u32(12).raw(tag);
        return m.b;
    };
    Bytes not_hidden;
    // Same layout as the hidden form, with the directory at 16 and a tag in the four bytes before
    // it, but the tag is unknown. The two zero words at 16 are then read as an ordinary directory
    // of no scripts and no strings.
    not_hidden.raw("ACS").u8(0).u32(16).u32(0).raw("ACSX").u32(0).u32(0);
    const Row rows[] = {
        {"enhanced", chunked('E', hidden_code, {}), "enhanced", ""},
        {"compact", chunked('e', hidden_code, {}), "little", ""},
        {"other fourth byte", chunked('Z', hidden_code, {}), "enhanced", ""},
        {"hidden enhanced", hidden("ACSE"), "enhanced", ""},
        {"hidden compact", hidden("ACSe"), "little", ""},
        {"old with another tag before the directory", not_hidden.b, "old", ""},
        {"seven bytes", std::string("ACS\0\x08\0\0", 7), "", "MAP01: not ACS"},
        {"wrong signature", std::string("ACT\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16), "", "MAP01: not ACS"},
        // Eight bytes pass the signature test and fail on the directory.
        {"eight bytes", std::string("ACS\0\x08\0\0\0", 8), "",
         "unpack_from requires a buffer of at least 12 bytes (8 available)"},
    };
    for (const Row& r : rows) {
        AcsResult<Module> m = read_module("MAP01", r.lump);
        // An empty format marks a row that has to fail. The continue keeps the checks below from
        // dereferencing a result that holds an error.
        if (r.format.empty()) {
            ASSERT_FALSE(m) << r.what;
            EXPECT_EQ(m.error().text, r.error) << r.what;
            continue;
        }
        ASSERT_TRUE(m) << r.what << ": " << m.error().text;
        EXPECT_EQ(m->format, r.format) << r.what;
    }
    Module h = read_ok(hidden("ACSe"));
    // For a hidden module the code ends at the chunk list, offset 12, and not at the Hexen
    // directory offset, which is 36 here.
    EXPECT_EQ(h.code_end, 12u);
    ASSERT_EQ(h.scripts.size(), 1u);
    EXPECT_EQ(h.scripts[0].number, 1);
    EXPECT_EQ(h.scripts[0].address, 8);
}

TEST(AcsRead, ScriptChunks) {
    struct Row {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::vector<int64_t>> want; // number, type, argc, address, vars
    };
    Bytes sptr8;
    // Three entries in the 8-byte layout: number (16 bits), type and argument count (8 bits each),
    // then the address. The number is signed, so 0xFFFF must come back as -1.
    sptr8.u16(0xFFFF).u8(4).u8(1).u32(100).u16(2).u8(0).u8(3).u32(200).u16(5).u8(1).u8(0).u32(300);
    Bytes sptr12;
    // The 12-byte layout widens the type to 16 bits and the argument count to 32, and also moves
    // the count behind the address. With 36 bytes only this layout divides the length evenly, as
    // it does for the single 12-byte entry below.
    sptr12.u16(1).u16(2).u32(100).u32(3).u16(2).u16(0).u32(200).u32(0).u16(3).u16(1).u32(300).u32(1);
    Bytes one12;
    one12.u16(9).u16(1).u32(50).u32(2);
    Bytes svct;
    // Pairs of script number and variable count. Script 2 is listed twice, and its second value,
    // 30, is the one that stays. Script 9 does not exist in the SPTR data it is paired with, so
    // its pair has no effect.
    svct.u16(2).u16(40).u16(2).u16(30).u16(9).u16(7);
    const Row rows[] = {
        {"24 bytes are three 8-byte entries",
         {chunk("SPTR", sptr8.b)},
         {{-1, 4, 1, 100, 20}, {2, 0, 3, 200, 20}, {5, 1, 0, 300, 20}}},
        {"36 bytes are three 12-byte entries",
         {chunk("SPTR", sptr12.b)},
         {{1, 2, 3, 100, 20}, {2, 0, 0, 200, 20}, {3, 1, 1, 300, 20}}},
        {"12 bytes are one 12-byte entry", {chunk("SPTR", one12.b)}, {{9, 1, 2, 50, 20}}},
        {"SVCT after SPTR, the last entry of a number counts",
         {chunk("SPTR", sptr8.b), chunk("SVCT", svct.b)},
         {{-1, 4, 1, 100, 20}, {2, 0, 3, 200, 30}, {5, 1, 0, 300, 20}}},
        {"SVCT before SPTR changes nothing",
         {chunk("SVCT", svct.b), chunk("SPTR", sptr8.b)},
         {{-1, 4, 1, 100, 20}, {2, 0, 3, 200, 20}, {5, 1, 0, 300, 20}}},
        {"a second SPTR appends",
         {chunk("SPTR", one12.b), chunk("SPTR", one12.b)},
         {{9, 1, 2, 50, 20}, {9, 1, 2, 50, 20}}},
        {"a too short SPTR is skipped", {chunk("SPTR", "1234567")}, {}},
    };
    for (const Row& r : rows) {
        // The code is empty, so addresses such as 100 lie outside it under either layout. Reading
        // must still succeed, and the 24-byte chunk is then taken as 8-byte entries.
        Module m = read_ok(chunked('E', "", r.chunks));
        std::vector<std::vector<int64_t>> got;
        for (const Script& s : m.scripts) {
            got.push_back({s.number, s.type, s.argc, s.address, s.vars});
        }
        EXPECT_EQ(got, r.want) << r.what;
    }
}

TEST(AcsRead, FunctionsNamesStringsAndLibraries) {
    Bytes func;
    // Two 8-byte function records: argument count, locals, return flag, import flag, then the
    // address. The second is an import, so its address is 0.
    func.u8(1).u8(2).u8(1).u8(0).u32(40).u8(0).u8(0).u8(0).u8(1).u32(0);
    // The order of the chunks matters. FNAM comes after FUNC and hands out names by position, so
    // its third name has no function to go to. The second SNAM replaces the first, and STRE
    // replaces the strings of STRL. The two zeros in a row in LOAD enclose an empty name, which is
    // left out of the list, and the unknown ZZZZ chunk is passed over.
    std::vector<std::string> chunks = {
        chunk("STRL", strtable_chunk({"first"}, false)),
        chunk("FUNC", func.b),
        chunk("FNAM", names_chunk({"f1", "", "dropped"})),
        chunk("SNAM", names_chunk({"old"})),
        chunk("SNAM", names_chunk({"Open", "Close"})),
        chunk("MEXP", names_chunk({"score"})),
        chunk("STRE", strtable_chunk({"Hello", "", "xyz"}, true)),
        chunk("LOAD", std::string("A\0\0B\0", 5)),
        chunk("ZZZZ", "ignored"),
    };
    Module m = read_ok(chunked('e', "", chunks));
    ASSERT_EQ(m.funcs.size(), 2u);
    EXPECT_EQ(m.funcs[0].argc, 1);
    EXPECT_EQ(m.funcs[0].locals, 2);
    EXPECT_EQ(m.funcs[0].has_return, 1);
    EXPECT_EQ(m.funcs[0].address, 40);
    EXPECT_EQ(m.funcs[0].name, "f1");
    EXPECT_EQ(m.funcs[1].import, 1);
    EXPECT_EQ(m.funcs[1].name, "");
    EXPECT_EQ(m.snames, (std::vector<std::string>{"Open", "Close"}));
    EXPECT_EQ(m.mexp, (std::vector<std::string>{"score"}));
    // The scrambled table has to come back decoded. The empty string keeps its place, because code
    // refers to strings by number and dropping it would shift those that follow.
    EXPECT_EQ(m.strings, (std::vector<std::string>{"Hello", "", "xyz"}));
    EXPECT_EQ(m.loads, (std::vector<std::string>{"A", "B"}));
}

TEST(AcsRead, StringTableEdges) {
    // Under 12 bytes the table is empty; an offset past the chunk is "".
    EXPECT_TRUE(read_strtable(std::string(11, 'x'), false)->empty());
    Bytes t;
    // The header and two offsets take 20 bytes, so the second offset points to "ab", the last two
    // bytes of the chunk. Having no zero there is allowed: the string simply ends with the chunk,
    // unlike a name in a names chunk, where this is an error.
    t.u32(0).u32(2).u32(0).u32(500).u32(20).raw("ab");
    EXPECT_EQ(*read_strtable(t.b, false), (std::vector<std::string>{"", "ab"}));
    Bytes cut;
    // The count promises two offsets but only one is present. The second would occupy bytes 16 to
    // 19, hence a need for 20 bytes with 16 available.
    cut.u32(0).u32(2).u32(0).u32(16);
    EXPECT_EQ(read_strtable(cut.b, false).error().text,
              "unpack_from requires a buffer of at least 20 bytes (16 available)");
    // The second STRL is shorter than a table header, so it reads as an empty table. It still
    // replaces the first one, and "a" is gone.
    Module m =
        read_ok(chunked('E', "", {chunk("STRL", strtable_chunk({"a"}, false)), chunk("STRL", "short")}));
    EXPECT_TRUE(m.strings.empty());
}

TEST(AcsRead, VariablesAndArrays) {
    Bytes mini;
    // The first word is the index of the first variable and the values follow for consecutive
    // indexes: variable 3 is 10 and variable 4 is 0xFFFFFFFF, which reads as the signed value -1.
    mini.u32(3).u32(10).u32(0xFFFFFFFF);
    Bytes aray;
    // Pairs of array number and size: array 0 has 5 elements and array 1 has 6.
    aray.u32(0).u32(5).u32(1).u32(6);
    Bytes aini;
    // The array number, then its first values. Array 1 has six elements but gets only two values;
    // the reader keeps those two and does not pad the list.
    aini.u32(1).u32(7).u32(8);
    Bytes aimp;
    // A count, then number, size and name for each import. Array 1 already has the size 6 from
    // ARAY, so the 99 here must be ignored while the name is still recorded. Array 4 is new and
    // takes its size, 3, from this entry.
    aimp.u32(2).u32(1).u32(99).cstr("kept").u32(4).u32(3).cstr("new");
    Bytes aimp_first;
    // Array 9 is imported with size 2 before the second ARAY chunk gives it 11, which tests the
    // opposite order.
    aimp_first.u32(1).u32(9).u32(2).cstr("early");
    Bytes aray_after;
    aray_after.u32(9).u32(11);
    Bytes mimp;
    // MIMP has no count: pairs of index and name run until the chunk ends. The three-byte MIMP
    // chunk added below is too short for an index and must be ignored without an error, whereas a
    // MINI chunk of that size fails.
    mimp.u32(2).cstr("health").u32(5).cstr("armor");
    Module m = read_ok(chunked('E', "",
                               {chunk("MINI", mini.b), chunk("ARAY", aray.b), chunk("AINI", aini.b),
                                chunk("AIMP", aimp.b), chunk("AIMP", aimp_first.b),
                                chunk("ARAY", aray_after.b), chunk("MIMP", mimp.b), chunk("MIMP", "abc")}));
    EXPECT_EQ(m.mapvars, (std::map<int64_t, int64_t>{{3, 10}, {4, -1}}));
    // AIMP after ARAY keeps the ARAY size; ARAY after AIMP overwrites it.
    EXPECT_EQ(m.arrays, (std::map<int64_t, int64_t>{{0, 5}, {1, 6}, {4, 3}, {9, 11}}));
    EXPECT_EQ(m.array_init, (std::map<int64_t, std::vector<int64_t>>{{1, {7, 8}}}));
    EXPECT_EQ(m.aimp, (std::map<int64_t, std::string>{{1, "kept"}, {4, "new"}, {9, "early"}}));
    EXPECT_EQ(m.mimp, (std::map<int64_t, std::string>{{2, "health"}, {5, "armor"}}));
}

TEST(AcsRead, ChunkErrors) {
    struct Row {
        const char* what;
        std::string chunk;
        AcsErr::Kind kind;
        std::string text;
    };
    Bytes aimp_no_zero;
    aimp_no_zero.u32(1).u32(0).u32(1).raw("abc");
    Bytes mimp_ends_at_index;
    // After the first pair the index 2 takes the last four bytes, 6 to 9. The search for its name
    // then starts exactly at the chunk end, so this is a missing zero and not a short read.
    mimp_ends_at_index.u32(1).cstr("x").u32(2);
    Bytes names_cut;
    // Two names are announced but only one offset follows. The second offset would end at byte 12
    // and the data has 8.
    names_cut.u32(2).u32(12);
    Bytes names_no_zero;
    names_no_zero.u32(1).u32(8).raw("ab");
    Bytes names_past;
    // The offset 8 equals the size of the chunk's data, so it points just past the last byte and
    // no zero can be found from there.
    names_past.u32(1).u32(8);
    const Row rows[] = {
        {"MINI of 3 bytes", chunk("MINI", "abc"), AcsErr::Short,
         "unpack_from requires a buffer of at least 4 bytes (3 available)"},
        {"AINI of 2 bytes", chunk("AINI", "ab"), AcsErr::Short,
         "unpack_from requires a buffer of at least 4 bytes (2 available)"},
        {"AIMP without count", chunk("AIMP", ""), AcsErr::Short,
         "unpack_from requires a buffer of at least 4 bytes (0 available)"},
        {"AIMP name without zero", chunk("AIMP", aimp_no_zero.b), AcsErr::Value, "subsection not found"},
        {"MIMP index at the chunk end", chunk("MIMP", mimp_ends_at_index.b), AcsErr::Value,
         "subsection not found"},
        {"name offsets cut", chunk("SNAM", names_cut.b), AcsErr::Short,
         "unpack_from requires a buffer of at least 12 bytes (8 available)"},
        {"name without zero", chunk("FNAM", names_no_zero.b), AcsErr::Value, "subsection not found"},
        {"name offset past the end", chunk("MEXP", names_past.b), AcsErr::Value, "subsection not found"},
    };
    for (const Row& r : rows) {
        // Each chunk is the only one in its module, so the error must come from it. The sizes in
        // the expected texts count the chunk's data alone: three bytes of MINI give "3 available",
        // although the lump itself is longer.
        AcsResult<Module> m = read_module("MAP01", chunked('E', "", {r.chunk}));
        ASSERT_FALSE(m) << r.what;
        EXPECT_EQ(m.error().kind, r.kind) << r.what;
        EXPECT_EQ(m.error().text, r.text) << r.what;
    }
}

TEST(AcsRead, ChunkPastTheLumpIsClamped) {
    // The LOAD chunk claims 100 bytes: its data is cut at the lump end and
    // the walk ends there.
    std::string lump = chunked('E', "", {chunk("SNAM", names_chunk({"s"}))});
    Bytes load;
    // Only four bytes follow the claimed 100. They are added after the module is built because
    // chunk() would write the true length.
    load.raw("LOAD").u32(100).raw(std::string("lib\0", 4));
    lump += load.b;
    Module m = read_ok(lump);
    EXPECT_EQ(m.loads, (std::vector<std::string>{"lib"}));
    EXPECT_EQ(m.snames, (std::vector<std::string>{"s"}));
    // Every prefix of a chunked module reads or fails with a fixed text.
    for (size_t n = 8; n < lump.size(); ++n) {
        AcsResult<Module> r = read_module("M", lump.substr(0, n));
        if (!r) {
            EXPECT_TRUE(r.error().text == "subsection not found" ||
                        r.error().text.starts_with("unpack_from requires a buffer of at least "))
                << n << ": " << r.error().text;
        }
    }
}

TEST(AcsRead, BoundsCheckedReads) {
    std::string b("\xff\xff\x01\x80", 4);
    EXPECT_EQ(*i16_at(b, 0), -1);
    EXPECT_EQ(*u16_at(b, 0), 65535);
    EXPECT_EQ(*u16_at(b, 2), 0x8001);
    // Little-endian: the bytes FF FF 01 80 form 0x8001FFFF. Its top bit is set, so the unsigned
    // reader must return a positive number and the signed reader a negative one for the same four
    // bytes.
    EXPECT_EQ(*u32_at(b, 0), 0x8001FFFF);
    EXPECT_EQ(*i32_at(b, 0), static_cast<int32_t>(0x8001FFFF));
    EXPECT_EQ(u32_at(b, 1).error().text, "unpack_from requires a buffer of at least 5 bytes (4 available)");
    // The end of the field is the offset plus its size, 4294967295 + 2. In 32 bits this sum would
    // wrap to 1 and appear to lie inside the four-byte buffer.
    EXPECT_EQ(i16_at(b, 0xFFFFFFFFull).error().text,
              "unpack_from requires a buffer of at least 4294967297 bytes (4 available)");
    // The offset just past the field is named exactly, also beyond 2^64 - 1.
    EXPECT_EQ(u16_at(b, UINT64_MAX).error().text,
              "unpack_from requires a buffer of at least 18446744073709551617 bytes (4 available)");
    // The result is a position in the whole buffer and not a distance from the starting offset:
    // the search starts at 1 and the zero is at 2.
    EXPECT_EQ(*index0(std::string("ab\0c", 4), 1), 2u);
    EXPECT_EQ(index0("abc", 0).error().text, "subsection not found");
    // A start equal to the buffer's size leaves nothing to search and gives the same kind of error
    // as data without a zero.
    EXPECT_EQ(index0(std::string("a\0", 2), 2).error().kind, AcsErr::Value);
}

TEST(AcsRead, RealModulesOfAMod) {
    REQUIRE_FIXTURE(testfx::fixture("light.pk3"));
    std::optional<std::string> b1 = acs_fixture::light_behavior("map01");
    std::optional<std::string> b2 = acs_fixture::light_behavior("map02");
    ASSERT_TRUE(b1 && b2) << "light.pk3 holds no maps/map01.wad and maps/map02.wad with BEHAVIOR";
    // Both are compact modules hidden behind a Hexen header.
    Module m = read_ok(*b1);
    EXPECT_EQ(m.format, "little");
    EXPECT_EQ(m.code_end, 168u);
    ASSERT_EQ(m.scripts.size(), 5u);
    EXPECT_EQ(m.scripts[0].number, 1);
    EXPECT_EQ(m.scripts[0].address, 8);
    EXPECT_EQ(m.scripts[1].number, -1);
    EXPECT_EQ(m.scripts[1].type, 4);
    EXPECT_EQ(m.scripts[3].argc, 2);
    EXPECT_EQ(m.snames, (std::vector<std::string>{"Exposit", "FlareHint", "generatorOn", "lightcycle"}));
    ASSERT_EQ(m.strings.size(), 6u);
    EXPECT_EQ(m.strings[0], "light.");
    EXPECT_EQ(m.strings[1], "the sun is not enough");
    Module m2 = read_ok(*b2);
    EXPECT_EQ(m2.format, "little");
    EXPECT_EQ(m2.snames, (std::vector<std::string>{"orblights"}));
}

TEST(AcsRead, HexenMapBuiltByWadc) {
    const std::string example = "/usr/share/doc/wadc/examples/hexen_ex.wl";
    if (std::system("command -v wadccli >/dev/null 2>&1") != 0 || !std::filesystem::exists(example)) {
        GTEST_SKIP() << "Debian's wadc package is not installed";
    }
    std::string dir = (std::filesystem::temp_directory_path() / "zev-acs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string it is given, so it needs the writable buffer of
    // dir; afterwards dir holds the name of the created directory.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string wad = dir + "/hexen_ex.wad";
    std::string cmd = "cd '" + dir + "' && wadccli -nosrc -o '" + wad + "' '" + example + "' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    std::optional<std::string> bytes;
    if (rc == 0) {
        std::ifstream f(wad, std::ios::binary);
        bytes = std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The WAD is already in memory, so the directory is removed before the first assertion that
    // can leave the test. Moving this below the ASSERT on rc would leave the directory behind
    // after a failed build.
    std::filesystem::remove_all(dir);
    // bytes is filled only when the command succeeded, so this check has to come before it is
    // dereferenced.
    ASSERT_EQ(rc, 0) << cmd;
    std::optional<std::string> behavior = acs_fixture::wad_lump(*bytes, "BEHAVIOR");
    ASSERT_TRUE(behavior);
    // wadc writes an empty Hexen-form module: no scripts, no strings.
    Module m = read_ok(*behavior);
    EXPECT_EQ(m.format, "old");
    // With no code at all, the directory follows the header directly at offset 8.
    EXPECT_EQ(m.code_end, 8u);
    EXPECT_TRUE(m.scripts.empty());
    EXPECT_TRUE(m.strings.empty());
}

TEST(AcsRead, ScriptEntrySizeFromLengthAndAddresses) {
    // 64 bytes of code after the header: addresses 8 to 71 lie in the code.
    const std::string code(64, '\0');
    // The two helpers take their columns in the order of the layout they write: the address comes
    // before the argument count here and after it in the other. The expected rows put the count
    // first in both cases.
    auto wide = [](std::vector<std::array<int64_t, 4>> rows) { // number, type, address, argc
        Bytes b;
        for (const auto& r : rows) {
            b.u16(r[0]).u16(r[1]).u32(r[2]).u32(r[3]);
        }
        return b.b;
    };
    auto narrow = [](std::vector<std::array<int64_t, 4>> rows) { // number, type, argc, address
        Bytes b;
        for (const auto& r : rows) {
            b.u16(r[0]).u8(r[1]).u8(r[2]).u32(r[3]);
        }
        return b.b;
    };
    struct Row {
        const char* what;
        std::string sptr;
        std::vector<std::vector<int64_t>> want; // number, type, argc, address
    };
    // Lengths of 24 and 48 bytes fit both entry sizes, so the addresses decide. Read as 8-byte
    // entries, the first row's 12-byte data gives a second entry with address 2, which lies in the
    // header and not in the code, so the 12-byte layout is used. In the last row the 8-byte
    // reading gives the addresses 8, 9 and 10, all inside the code, and so it is preferred.
    const Row rows[] = {
        {"two 12-byte entries (24 bytes)",
         wide({{1, 1, 8, 0}, {2, 0, 12, 1}}),
         {{1, 1, 0, 8}, {2, 0, 1, 12}}},
        {"four 12-byte entries (48 bytes)",
         wide({{1, 1, 8, 0}, {2, 0, 12, 1}, {3, 4, 40, 0}, {-1, 0, 60, 2}}),
         {{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}, {-1, 0, 2, 60}}},
        {"two 8-byte entries", narrow({{1, 1, 0, 8}, {2, 0, 1, 12}}), {{1, 1, 0, 8}, {2, 0, 1, 12}}},
        {"four 8-byte entries",
         narrow({{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}, {-1, 0, 2, 60}}),
         {{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}, {-1, 0, 2, 60}}},
        {"three 8-byte entries (24 bytes, also a multiple of 12)",
         narrow({{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}}),
         {{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}}},
        {"six 8-byte entries (48 bytes)",
         narrow({{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}, {4, 0, 0, 44}, {5, 0, 0, 48}, {6, 0, 0, 52}}),
         {{1, 1, 0, 8}, {2, 0, 1, 12}, {3, 4, 0, 40}, {4, 0, 0, 44}, {5, 0, 0, 48}, {6, 0, 0, 52}}},
        // Both readings keep their addresses in the code: the compiler's form.
        {"two 12-byte entries that also read as 8-byte ones",
         wide({{1, 0, 8, 0}, {9, 0, 16, 10}}),
         {{1, 0, 0, 8}, {0, 0, 0, 9}, {16, 0, 0, 10}}},
    };
    for (const Row& r : rows) {
        Module m = read_ok(chunked('E', code, {chunk("SPTR", r.sptr)}));
        EXPECT_EQ(m.code_end, 72u);
        std::vector<std::vector<int64_t>> got;
        for (const Script& s : m.scripts) {
            got.push_back({s.number, s.type, s.argc, s.address});
        }
        EXPECT_EQ(got, r.want) << r.what;
    }
}

namespace {

// The path is relative, so the tests depend on the working directory. A file that cannot be opened
// gives nullopt, which keeps it apart from a file that is empty.
std::optional<std::string> acs_file(const std::string& name) {
    std::ifstream f("../shared/fixtures/acs/" + name, std::ios::binary);
    if (!f) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Joins the scripts as number:type:argc so that a table row can state them in one string. "1:1:0
// 2:0:1" is script 1 of type 1 without arguments, then script 2 of type 0 with one.
std::string scripts_text(const Module& m) {
    std::string t;
    for (const Script& s : m.scripts) {
        t += (t.empty() ? "" : " ") + std::to_string(s.number) + ":" + std::to_string(s.type) + ":" +
             std::to_string(s.argc);
    }
    return t;
}

// Writes each function as name/argc, with "r" when it returns a value and "@import" when its
// address is 0. Code starts at offset 8, so 0 cannot be the address of a function in the module. A
// function without a name shows as "?", which differs from one whose name is empty.
std::string funcs_text(const Module& m) {
    std::string t;
    for (const Func& f : m.funcs) {
        t += (t.empty() ? "" : " ") + f.name.value_or("?") + "/" + std::to_string(f.argc) +
             (f.has_return ? "r" : "") + (f.address == 0 ? "@import" : "");
    }
    return t;
}

// An empty list and a list holding one empty string both give "", so an expected "" cannot tell
// the two apart.
std::string join(const std::vector<std::string>& v) {
    std::string t;
    for (const std::string& s : v) {
        t += (t.empty() ? "" : ",") + s;
    }
    return t;
}

} // namespace

TEST(AcsRead, CompiledModulesOfEveryForm) {
    struct Row {
        const char* file;
        size_t bytes;
        const char* format;
        uint64_t code_end;
        const char* scripts;
        const char* funcs;
        size_t strings;
        const char* first_string;
        const char* snames;
        const char* loads;
        const char* mexp;
    };
    const Row rows[] = {
        {"a_arith-acs0.o", 1632, "old", 1504, "1:1:0", "", 27, "wrap=", "", "", ""},
        // Built without compact encoding but also without enhanced features:
        // the old form.
        {"a_arith-acse.o", 1632, "old", 1504, "1:1:0", "", 27, "wrap=", "", "", ""},
        {"a_arith-acsec.o", 760, "little", 420, "1:1:0", "", 27, "wrap=", "", "", ""},
        {"a_flow-acse.o", 1924, "enhanced", 1620, "10:1:0",
         "add3/3r fact/1r fib/1r report/2 sparse/1r small/1r", 12, "=", "", "", ""},
        {"a_flow-acsec.o", 864, "little", 560, "10:1:0", "add3/3r fact/1r fib/1r report/2 sparse/1r small/1r",
         12, "=", "", "", ""},
        {"a_strings-acs0.o", 916, "old", 828, "20:1:0", "", 17, "ab", "", "", ""},
        {"a_strings-acsec.o", 476, "little", 240, "20:1:0", "", 17, "ab", "", "", ""},
        {"a_scripts-acse.o", 840, "enhanced", 584, "30:1:0 31:0:3 -1:0:0 32:4:0 33:0:0", "", 6, "Finisher",
         "Finisher", "", ""},
        {"a_scripts-acsec.o", 416, "little", 160, "30:1:0 31:0:3 -1:0:0 32:4:0 33:0:0", "", 6, "Finisher",
         "Finisher", "", ""},
        {"a_specials-acs0.o", 556, "old", 496, "1:1:0 2:0:1 3:4:0", "", 4, "things=", "", "", ""},
        {"a_specials-acsec.o", 284, "little", 120, "1:1:0 2:0:1 3:4:0", "", 4, "things=", "", "", ""},
        {"a_arrays-acse.o", 1768, "enhanced", 1412, "40:1:0", "sumsq/1r", 12, "alpha", "", "", ""},
        {"a_arrays-acsec.o", 804, "little", 448, "40:1:0", "sumsq/1r", 12, "alpha", "", "", ""},
        {"mylib-acse.o", 348, "enhanced", 116, "-1:0:1", "libscale/2r", 1, "lib hello ", "LibHello", "",
         "libtable,libcount"},
        {"mylib-acsec.o", 268, "little", 36, "-1:0:1", "libscale/2r", 1, "lib hello ", "LibHello", "",
         "libtable,libcount"},
        {"a_uselib-acse.o", 564, "enhanced", 332, "52:1:0", "libscale/2r@import", 6, "r=", "", "mylib", ""},
        {"a_uselib-acsec.o", 320, "little", 88, "52:1:0", "libscale/2r@import", 6, "r=", "", "mylib", ""},
    };
    for (const Row& r : rows) {
        std::optional<std::string> bytes = acs_file(r.file);
        if (!bytes) {
            FIXTURE_MISSING("../shared/fixtures/acs/" << r.file);
        }
        // The size is checked first, so a regenerated fixture shows up as a different file and not
        // as a series of puzzling mismatches in the fields below.
        ASSERT_EQ(bytes->size(), r.bytes) << r.file;
        // The module's name is whatever the caller passes in; it is not read from the file, so the
        // same name comes back for each row.
        Module m = read_ok(*bytes, "MYLIB");
        EXPECT_EQ(m.name, "MYLIB");
        EXPECT_EQ(m.format, r.format) << r.file;
        EXPECT_EQ(m.code_end, r.code_end) << r.file;
        EXPECT_EQ(scripts_text(m), r.scripts) << r.file;
        EXPECT_EQ(funcs_text(m), r.funcs) << r.file;
        // This has to be an ASSERT because the next line reads the first string.
        ASSERT_EQ(m.strings.size(), r.strings) << r.file;
        EXPECT_EQ(m.strings[0], r.first_string) << r.file;
        EXPECT_EQ(join(m.snames), r.snames) << r.file;
        EXPECT_EQ(join(m.loads), r.loads) << r.file;
        EXPECT_EQ(join(m.mexp), r.mexp) << r.file;
        // Every script starts inside the code.
        for (const Script& s : m.scripts) {
            EXPECT_GE(s.address, 8) << r.file;
            EXPECT_LT(static_cast<uint64_t>(s.address), m.code_end) << r.file;
        }
    }
}

TEST(AcsRead, CompiledVariablesArraysAndImports) {
    std::optional<std::string> arrays = acs_file("a_arrays-acsec.o");
    std::optional<std::string> lib = acs_file("mylib-acse.o");
    std::optional<std::string> uselib = acs_file("a_uselib-acse.o");
    if (!arrays || !lib || !uselib) {
        FIXTURE_MISSING("../shared/fixtures/acs/ (a_arrays-acsec.o, mylib-acse.o, a_uselib-acse.o)");
    }
    Module a = read_ok(*arrays);
    EXPECT_EQ(a.mapvars, (std::map<int64_t, int64_t>{{0, 7}}));
    // Array 2 has a size but no initial values, so it appears here and is absent from array_init
    // below.
    EXPECT_EQ(a.arrays, (std::map<int64_t, int64_t>{{1, 6}, {2, 12}, {3, 3}}));
    EXPECT_EQ(a.array_init,
              (std::map<int64_t, std::vector<int64_t>>{{1, {2, 3, 5, 7, 11, 13}}, {3, {0, 1, 2}}}));
    Module l = read_ok(*lib);
    EXPECT_EQ(l.arrays, (std::map<int64_t, int64_t>{{0, 4}}));
    EXPECT_EQ(l.array_init, (std::map<int64_t, std::vector<int64_t>>{{0, {10, 20, 30, 40}}}));
    Module u = read_ok(*uselib);
    // Imports are keyed by the importing module's own index, with the library's name for the item
    // as the value. Variable 1 is bound to libcount and array 0 to libtable.
    EXPECT_EQ(u.mimp, (std::map<int64_t, std::string>{{1, "libcount"}}));
    EXPECT_EQ(u.aimp, (std::map<int64_t, std::string>{{0, "libtable"}}));
    // The imported array takes its size from the import entry.
    EXPECT_EQ(u.arrays, (std::map<int64_t, int64_t>{{0, 4}}));
}

TEST(AcsRead, TruncatedCompiledModulesFailWithTheTwoKinds) {
    // Collects the kinds of error met over all prefixes of the four files. Comparing the set at
    // the end shows that both kinds really occurred; without it the loop would also pass if no
    // prefix failed at all.
    std::set<AcsErr::Kind> kinds;
    for (const char* file : {"a_specials-acs0.o", "a_scripts-acsec.o", "a_uselib-acse.o", "mylib-acsec.o"}) {
        std::optional<std::string> bytes = acs_file(file);
        if (!bytes) {
            FIXTURE_MISSING("../shared/fixtures/acs/" << file);
        }
        for (size_t n = 0; n < bytes->size(); ++n) {
            AcsResult<Module> r = read_module("M", bytes->substr(0, n));
            // Some prefixes are still readable modules, for instance one cut between two chunks,
            // so success is no failure of this test.
            if (r) {
                continue;
            }
            const AcsErr& e = r.error();
            kinds.insert(e.kind);
            if (e.kind == AcsErr::Value) {
                EXPECT_TRUE(e.text == "M: not ACS" || e.text == "subsection not found") << file << " " << n;
            } else {
                EXPECT_TRUE(e.text.starts_with("unpack_from requires a buffer of at least ") &&
                            e.text.ends_with(" available)"))
                    << file << " " << n << ": " << e.text;
            }
        }
    }
    EXPECT_EQ(kinds, (std::set<AcsErr::Kind>{AcsErr::Value, AcsErr::Short}));
}

TEST(AcsRead, ModulesOfTheRoomWads) {
    struct Row {
        const char* wad;
        const char* format;
        const char* scripts;
        const char* loads;
    };
    const Row rows[] = {
        {"room-acs0.wad", "old", "1:1:0 2:0:1 3:4:0", ""},
        {"room-acsec.wad", "little", "1:1:0 2:0:1 3:4:0", ""},
        {"room-acse.wad", "enhanced", "52:1:0", "mylib"},
    };
    for (const Row& r : rows) {
        std::optional<std::string> wad = acs_file(r.wad);
        if (!wad) {
            FIXTURE_MISSING("../shared/fixtures/acs/" << r.wad);
        }
        // These modules are taken from the map's BEHAVIOR lump and not from a module file, so the
        // test also covers the lookup in the WAD. An absent lump must stop the test before it is
        // dereferenced.
        std::optional<std::string> behavior = acs_fixture::wad_lump(*wad, "BEHAVIOR");
        ASSERT_TRUE(behavior) << r.wad;
        Module m = read_ok(*behavior);
        EXPECT_EQ(m.format, r.format) << r.wad;
        EXPECT_EQ(scripts_text(m), r.scripts) << r.wad;
        EXPECT_EQ(join(m.loads), r.loads) << r.wad;
    }
}
