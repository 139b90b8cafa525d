// JSON reader of the driver: values, messages with byte positions, the
// integer and text rules, and the shapes of the two JSON option files.
#include "conv/json.h"
#include "conv/main.h"
#include "conv/main/cli.h"
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

using namespace conv::main;

namespace {

// Debug form of the parsed text, or its error text.
std::string parsed(std::string_view text) {
    auto r = json_parse(text);
    // Value and error share one string, so a table row can expect either outcome in the same
    // column.
    return r ? json_debug(*r) : r.error();
}

// For tests that need a parsed value and not an error. A row that does not parse is reported with
// its text, and the null-constructed Json{} lets the caller go on. ASSERT_TRUE can't be used here,
// since it needs a function returning void.
Json value_of(std::string_view text) {
    auto r = json_parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Json{};
}

using testutil::TempDir;

} // namespace

TEST(Json, ValuesAndMessages) {
    struct Row {
        std::string in;
        std::string want;
    };
    // Positions are byte offsets from 0, taken after blanks are skipped: "[1 2]" fails at 3, where
    // the 2 stands. An object key is read as a value first and checked afterwards, so "{[1, 2]:
    // 3}" fails at 7, just past the array, and "{]" reports a missing value instead of a missing
    // name. When the text ends too early, the position is its length, as with "[1" at 2.
    const Row rows[] = {
        {"[1, 2]", "Arr([Num(\"1\"), Num(\"2\")])"},
        {" [ ] ", "Arr([])"},
        {"{}", "Obj([])"},
        {"null", "Null"},
        {"\t true\r\n", "Bool(true)"},
        {"false", "Bool(false)"},
        // Numbers keep their source text, checked only when read.
        {"1.2.3", "Num(\"1.2.3\")"},
        {"-", "Num(\"-\")"},
        {"e5", "Num(\"e5\")"},
        {"-3.5e2", "Num(\"-3.5e2\")"},
        // A repeated key keeps its first position and takes the last value.
        {R"({"a": 1, "a": 2})", "Obj([(\"a\", Num(\"2\"))])"},
        {R"({"a": 1, "b": [true, null], "a": {"c": "d"}})",
         "Obj([(\"a\", Obj([(\"c\", Str(\"d\"))])), (\"b\", Arr([Bool(true), Null]))])"},
        {"[1 2]", "JSON: Expecting ',' or ']' at char 3"},
        {"[1,]", "JSON: Expecting value at char 3"},
        {"[", "JSON: Expecting value at char 1"},
        {"[1", "JSON: Expecting ',' or ']' at char 2"},
        {"{1: 2}", "JSON: Expecting property name at char 2"},
        {"{[1, 2]: 3}", "JSON: Expecting property name at char 7"},
        {"{]", "JSON: Expecting value at char 1"},
        {"{", "JSON: Expecting value at char 1"},
        {R"({"a")", "JSON: Expecting ':' at char 4"},
        {R"({"a" 1})", "JSON: Expecting ':' at char 5"},
        {R"({"a":1)", "JSON: Expecting ',' or '}' at char 6"},
        {R"({"a":1 "b":2})", "JSON: Expecting ',' or '}' at char 7"},
        {R"({"a":1,})", "JSON: Expecting value at char 7"},
        {"[1]x", "JSON: Extra data at char 3"},
        {"[1] \n\r\t", "Arr([Num(\"1\")])"},
        {"truex", "JSON: Extra data at char 4"},
        {"1 2", "JSON: Extra data at char 2"},
        {"nul", "JSON: Expecting value at char 0"},
        {"", "JSON: Expecting value at char 0"},
        {"  ", "JSON: Expecting value at char 2"},
        {"\xEF\xBB\xBF{}", "JSON: Expecting value at char 0"},
        {"\f1", "JSON: Expecting value at char 0"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(parsed(r.in), r.want) << r.in;
    }
}

TEST(Json, Strings) {
    struct Row {
        std::string in;
        std::string want; // the text, or the error text
    };
    const Row rows[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00C9x")", "\xC3\x89x"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83d")", "\xEF\xBF\xBD"},
        {R"("\ud83dx")", "\xEF\xBF\xBDx"},
        {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // An escape between the halves ends the run of code units.
        {R"("\ud83d\n\ude00")", "\xEF\xBF\xBD\n\xEF\xBF\xBD"},
        {R"("\u0041\u0000b")", std::string("A\0b", 3)},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"\xC3\xA9\xE2\x82\xAC\"", "\xC3\xA9\xE2\x82\xAC"},
        {"\"\x01\x1F\"", "\x01\x1F"},
        // A byte with the continuation bytes after it is one group; an
        // invalid group is one U+FFFD.
        {"\"\xA9x\"", "\xEF\xBF\xBDx"},
        {"\"a\xA9\"", "\xEF\xBF\xBD"},
        {"\"\xE2\x82\"", "\xEF\xBF\xBD"},
        {"\"\xC3\xA9\xA9\"", "\xEF\xBF\xBD"},
        {"\"\xFF\"", "\xEF\xBF\xBD"},
        {R"("\u+123")", "JSON: Invalid \\uXXXX escape at char 3"},
        {R"("ab\u12")", "JSON: Invalid \\uXXXX escape at char 5"},
        {R"("\u12)", "JSON: Invalid \\uXXXX escape at char 3"},
        {R"("\x")", "JSON: Invalid \\escape at char 3"},
        {R"(["ok", "\a"])", "JSON: Invalid \\escape at char 10"},
        {R"("abc)", "JSON: Unterminated string at char 4"},
        {R"("ab\)", "JSON: Unterminated string at char 4"},
        {R"(["a", "b)", "JSON: Unterminated string at char 8"},
    };
    for (const Row& r : rows) {
        auto v = json_parse(r.in);
        // A row that yields something other than a string shows its debug form, so the mismatch
        // can be read in the test output.
        std::string got = !v ? v.error() : v->kind == Json::Str ? v->text : json_debug(*v);
        EXPECT_EQ(got, r.want) << r.in;
    }
}

TEST(Json, NestingIsBounded) {
    const size_t max = JSON_MAX_DEPTH;
    // Exactly max open brackets must still parse; the next test text has one more.
    std::string ok = std::string(max, '[') + std::string(max, ']');
    EXPECT_TRUE(json_parse(ok));
    std::string deep = std::string(max + 1, '[') + std::string(max + 1, ']');
    // Offsets start at 0, so the bracket numbered max + 1 stands at offset max.
    EXPECT_EQ(parsed(deep), "JSON: Nesting too deep at char " + std::to_string(max));
    std::string objs;
    // The loop runs max + 1 times, one level past the limit. The objects are left unclosed,
    // because the depth error must come before the reader gets to the missing end.
    for (size_t i = 0; i <= max; ++i) {
        objs += "{\"k\": ";
    }
    // Each level is the six bytes {"k": and a blank, so the first brace that is too deep stands at
    // 6 * max.
    EXPECT_EQ(parsed(objs), "JSON: Nesting too deep at char " + std::to_string(6 * max));
    // A hostile file far past any stack: an error, not a crash.
    EXPECT_EQ(parsed(std::string(1000000, '[')), "JSON: Nesting too deep at char " + std::to_string(max));
}

TEST(Json, IntRule) {
    struct Row {
        std::string in;
        std::string want; // the number in decimal, or the error text
    };
    // Bare numbers and quoted ones follow different rules. Quoted text is stripped of white space,
    // including U+00A0 and U+2028, and any failure, overflow too, quotes the unstripped text. A
    // bare number keeps the reason: too large, too small or a bad digit. Digits are taken from the
    // left, so "99999999999999999999-" overflows before its stray minus is seen. A fraction or
    // exponent is refused even when the value is whole, as in 1e2.
    const Row rows[] = {
        {"12", "12"},
        {R"(" 12 ")", "12"},
        {"\"\xC2\xA0"
         "7\xE2\x80\xA8\"",
         "7"},
        {"+5", "5"},
        {"-0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "number too large to fit in target type"},
        {"-9223372036854775809", "number too small to fit in target type"},
        {"99999999999999999999-", "number too large to fit in target type"},
        {"1-2", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"++5", "invalid digit found in string"},
        {"1e2", "int() argument must be a string or a number: Num(\"1e2\")"},
        {"2.5", "int() argument must be a string or a number: Num(\"2.5\")"},
        {R"("1.5")", "invalid literal for int() with base 10: '1.5'"},
        {R"(" x ")", "invalid literal for int() with base 10: ' x '"},
        {R"("")", "invalid literal for int() with base 10: ''"},
        {R"("99999999999999999999")", "invalid literal for int() with base 10: '99999999999999999999'"},
        {"true", "int() argument must be a string or a number: Bool(true)"},
        {"null", "int() argument must be a string or a number: Null"},
        {"[1]", "int() argument must be a string or a number: Arr([Num(\"1\")])"},
        {R"({"a\"b": 1})", "int() argument must be a string or a number: Obj([(\"a\\\"b\", Num(\"1\"))])"},
    };
    for (const Row& r : rows) {
        auto v = json_int(value_of(r.in));
        EXPECT_EQ(v ? std::to_string(*v) : v.error(), r.want) << r.in;
    }
}

TEST(Json, StrRule) {
    struct Row {
        std::string in;
        std::string want;
    };
    // A number with a point or exponent goes through a double and is printed in Python's style:
    // 1E+2 gives 100.0, 0.00001 gives 1e-05. If it does not convert, as with 1.2.3 or 1e, the
    // source text stays. Integers stay text as well: 007 keeps its zeros, but leading plus signs
    // are dropped, even two of them, which json_int refuses.
    const Row rows[] = {
        {"1.0", "1.0"},
        {"1E+2", "100.0"},
        {"1.50", "1.5"},
        {"1e3", "1000.0"},
        {"0.00001", "1e-05"},
        {"1e999", "inf"},
        {"1.2.3", "1.2.3"},
        {"1e", "1e"},
        {"+7", "7"},
        {"++7", "7"},
        {"007", "007"},
        {"-3", "-3"},
        {"null", "None"},
        {"true", "True"},
        {"false", "False"},
        {R"(" x ")", " x "},
        {R"([1, "a"])", "Arr([Num(\"1\"), Str(\"a\")])"},
        {R"({"k": null})", "Obj([(\"k\", Null)])"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(json_str(value_of(r.in)), r.want) << r.in;
    }
}

TEST(Json, TextureKindsShape) {
    using conv::level::TexKinds;
    // Collection keys and shapes both pass through the integer rule, so the key " 18 " becomes 18
    // and the shape "3" becomes 3. An empty list keeps its kind in the result.
    auto kinds =
        json_tex_kinds(value_of(R"({"17": {"wall": [0, 1, 2], "door": []}, " 18 ": {"x": ["3", 4]}})"));
    ASSERT_TRUE(kinds) << kinds.error();
    EXPECT_EQ(*kinds, (TexKinds{{17, {{"wall", {0, 1, 2}}, {"door", {}}}}, {18, {{"x", {3, 4}}}}}));

    struct Row {
        std::string in;
        std::string want;
    };
    // Errors of structure carry the option's name, while errors of a single number are passed on
    // as json_int words them. One bad collection fails the whole file, even after a good one.
    const Row rows[] = {
        {"[]", "--texture-kinds: not a JSON object"},
        {R"({"17": []})", "--texture-kinds: a collection's kinds aren't an object"},
        {R"({"17": {"wall": 3}})", "--texture-kinds: a kind's shapes aren't a list"},
        {R"({"17": {"wall": [1.5]}})", "int() argument must be a string or a number: Num(\"1.5\")"},
        {R"({"17": {"wall": [true]}})", "int() argument must be a string or a number: Bool(true)"},
        {R"({"x": {"wall": [1]}})", "invalid literal for int() with base 10: 'x'"},
        // The kinds are checked before the collection key.
        {R"({"x": {"wall": 3}})", "--texture-kinds: a kind's shapes aren't a list"},
        {R"({"17": {"wall": [1]}, "18": 5})", "--texture-kinds: a collection's kinds aren't an object"},
    };
    for (const Row& r : rows) {
        auto v = json_tex_kinds(value_of(r.in));
        // Stops the test here, because error() may be read only when there is no value.
        ASSERT_FALSE(v) << r.in;
        EXPECT_EQ(v.error(), r.want) << r.in;
    }
}

TEST(Json, TextureMapShape) {
    // The bytes of the sharp s sit in an ordinary literal, since a raw one does not process \x.
    // Keeping the following e in a separate literal also matters: it is a hex digit and would be
    // taken into \x9F.
    auto m = json_tex_map(value_of(R"({"startan3": 5, "Stra)"
                                   "\xC3\x9F"
                                   R"(e": "20:7", "STARTAN3": 6, "a": null, "b": 1.50, "c": [1]})"));
    ASSERT_TRUE(m);
    // Six keys give five entries, because startan3 and STARTAN3 are equal once upper-cased. The
    // sharp s grows to SS.
    EXPECT_EQ(m->size(), 5u);
    EXPECT_EQ(m->at("STARTAN3"), "6");
    EXPECT_EQ(m->at("STRASSE"), "20:7");
    EXPECT_EQ(m->at("A"), "None");
    EXPECT_EQ(m->at("B"), "1.5");
    EXPECT_EQ(m->at("C"), "Arr([Num(\"1\")])");
    // With the order reversed the lower-case key wins, so the later entry decides, not the one
    // already spelled in capitals.
    EXPECT_EQ(json_tex_map(value_of(R"({"STARTAN3": 6, "startan3": 5})"))->at("STARTAN3"), "5");
    EXPECT_EQ(json_tex_map(value_of("[1]")).error(), "--texture-map: not a JSON object");
}

TEST(Json, LoadFile) {
    TempDir dir;
    auto good = json_load(dir.file("k.json", "{\"17\": {\"wall\": [0]}}\n"));
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(json_debug(*good), "Obj([(\"17\", Obj([(\"wall\", Arr([Num(\"0\")]))]))])");
    // An empty file is read successfully and fails in the parser, unlike the two paths below,
    // whose errors come from the system and name the path.
    EXPECT_EQ(json_load(dir.file("e.json", "")).error(), "JSON: Expecting value at char 0");
    std::string missing = (dir.path / "nope.json").string();
    EXPECT_EQ(json_load(missing).error(), "[Errno] No such file or directory: '" + missing + "'");
    EXPECT_EQ(json_load(dir.path.string()).error(), "[Errno] Is a directory: '" + dir.path.string() + "'");
}

namespace {

// Whether an error text has the reader's form with a position inside the text.
bool reader_error(const std::string& e, size_t size) {
    const std::string head = "JSON: ";
    // Searched from the end, so that the position is taken from the last match in the message.
    size_t at = e.rfind(" at char ");
    if (e.compare(0, head.size(), head) != 0 || at == std::string::npos) {
        return false;
    }
    // 9 is the length of " at char ", both blanks included.
    std::string num = e.substr(at + 9);
    // The digit checks come before std::stoul, which throws on text without a number. A position
    // equal to size is allowed, since errors at the end of the text point just past its last byte.
    return !num.empty() && num.find_first_not_of("0123456789") == std::string::npos &&
           std::stoul(num) <= size;
}

} // namespace

TEST(Json, TruncationSweep) {
    const std::string doc =
        "{\"17\": {\"wall\": [0, 1, -2.5e3], \"n\\u00e9\\ud83d\\ude00\": [true, false, null]},"
        " \"x\": \"\xC3\xA9\\\"\"}";
    ASSERT_TRUE(json_parse(doc));
    for (size_t n = 0; n < doc.size(); ++n) {
        auto r = json_parse(doc.substr(0, n));
        ASSERT_FALSE(r) << n;
        // The bound is n, the length of the cut text, not that of the whole document.
        EXPECT_TRUE(reader_error(r.error(), n)) << n << ": " << r.error();
    }
}

TEST(Json, MutatedInputsGiveValuesOrReaderErrors) {
    const std::string doc = R"({"a": [1, 2.5, "s\n\u0041"], "b": {"c": null, "d": [true, [false, {}]]}})";
    // A fixed seed makes each run try the same inputs, so a failure can be repeated.
    uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        // The high bits are used because the low bits of a generator modulo 2^64 repeat after
        // short periods, which would show in the small remainders taken below.
        return static_cast<size_t>(seed >> 33);
    };
    // Mostly bytes that mean something to the reader: brackets, separators, parts of escapes and
    // numbers, and bytes that form or break UTF-8.
    const std::string alphabet = "{}[],:\"\\u0aeE+-. \xC3\xA9\xFF";
    for (int round = 0; round < 20000; ++round) {
        // Each round starts again from the intact document, so the one to four edits do not pile
        // up and many inputs stay close to valid JSON.
        std::string s = doc;
        for (size_t k = 0, edits = 1 + next() % 4; k < edits; ++k) {
            // The range includes s.size(), which lets an insertion append at the end. Erasing and
            // overwriting need an existing byte, hence their checks.
            size_t at = next() % (s.size() + 1);
            switch (next() % 3) {
            case 0:
                s.insert(at, 1, alphabet[next() % alphabet.size()]);
                break;
            case 1:
                if (at < s.size()) {
                    s.erase(at, 1);
                }
                break;
            default:
                if (at < s.size()) {
                    s[at] = alphabet[next() % alphabet.size()];
                }
            }
        }
        auto r = json_parse(s);
        if (r) {
            // A value that parsed must print and read its parts without faults.
            (void)json_debug(*r);
            (void)json_str(*r);
            (void)json_int(*r);
            (void)json_tex_kinds(*r);
            (void)json_tex_map(*r);
        } else {
            // The message prints the mutated text, and the test ends at the first error that lacks
            // the reader's form or points outside the input.
            ASSERT_TRUE(reader_error(r.error(), s.size())) << s << " -> " << r.error();
        }
    }
}
