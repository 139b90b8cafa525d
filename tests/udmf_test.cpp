/*
 * Checks udmf::parse and its two value readers, bare_value and quoted_value, against small
 * hand-written texts. Parse results go through show, which flattens the blocks to one line, so a
 * table row can state the expected block order, key order and value kinds as a plain string. Value
 * readers are compared as Val objects directly. The last test drops the results and only bounds
 * the time that large malformed texts take. The tests share no state.
 */
#include "udmf.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "map_builders.h"

using mapfx::B;
using mapfx::F;
using mapfx::I;
using mapfx::S;
using udmf::Val;

namespace {

// "type: key=value key=value | type: ..." with values in a debug form.
std::string show(const udmf::Text& t) {
    // The kind letter is part of the output, so an integer 5 shows as I(5) and a string "5" as
    // S(5). Two parses that differ only in the type of a value therefore do not compare equal.
    std::string o;
    for (const auto& b : t.blocks) {
        o += (o.empty() ? "" : " | ") + b.type + ":";
        for (const auto& [k, v] : b.keys) {
            o += " " + k + "=";
            switch (v.kind()) {
            case Val::Str:
                o += "S(" + v.str() + ")";
                break;
            case Val::Bool:
                o += v.boolean() ? "B(1)" : "B(0)";
                break;
            case Val::Int:
                o += "I(" + std::to_string(v.integer()) + ")";
                break;
            case Val::Float:
                // std::to_string prints six decimals, so -25.0 must be written as -25.000000 in a
                // row, and differences past the sixth decimal do not show.
                o += "F(" + std::to_string(v.real()) + ")";
                break;
            }
        }
    }
    return o;
}

} // namespace

TEST(UdmfValues, BareAndQuoted) {
    struct Row {
        const char* text;
        Val want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // An underscore counts only when it stands singly between the digits of an integer; 1__0, _1,
    // 1_ and 1.5_0 stay strings. An integer outside the accepted range becomes a Float, and that
    // includes -9223372036854775808, whose magnitude is one above the largest int64.
    const Row rows[] = {
        {"true", B(true)},
        {"false", B(false)},
        {"True", S("True")},
        {"1_000", I(1000)},
        {"-1_0", I(-10)},
        {"+7", I(7)},
        {"1__0", S("1__0")},
        {"_1", S("_1")},
        {"1_", S("1_")},
        {"9223372036854775807", I(std::numeric_limits<int64_t>::max())},
        {"-9223372036854775807", I(-std::numeric_limits<int64_t>::max())},
        {"-9223372036854775808", F(-9223372036854775808.0)},
        {"12345678901234567890", F(12345678901234567890.0)},
        {"-2.5e1", F(-25.0)},
        {"1.", F(1.0)},
        {".5", F(0.5)},
        {"1e999", F(inf)},
        {"-Infinity", F(-inf)},
        {"0x10", S("0x10")},
        {"1.5_0", S("1.5_0")},
        {"1e", S("1e")},
        {"-", S("-")},
        {"\xE9t\xE9", S("\xC3\xA9t\xC3\xA9")}, // Latin-1 bytes become text
    };
    for (const Row& r : rows) {
        EXPECT_EQ(udmf::bare_value(r.text), r.want) << r.text;
    }
    // NaN is unequal to itself, so an ordinary comparison in the table could not match it.
    EXPECT_TRUE(std::isnan(udmf::bare_value("nan").real()));
    EXPECT_EQ(udmf::quoted_value("A\\\"B"), S("A\"B"));
    EXPECT_EQ(udmf::quoted_value("a\\\\b"), S("a\\b"));
    // Read in pairs from the left: two backslashes give one, then backslash and quote give a
    // quote.
    EXPECT_EQ(udmf::quoted_value("\\\\\\\""), S("\\\""));
    EXPECT_EQ(udmf::quoted_value("x\\ny"), S("x\\ny")); // other escapes stay
    EXPECT_EQ(udmf::quoted_value("12"), S("12"));
}

TEST(UdmfParse, Cases) {
    struct Row {
        const char* what;
        std::string text;
        std::string want;
    };
    // An empty want means that no block came out at all, since a block without keys would still
    // show its type. In the nested row the body of a ends at the first closing brace, so it holds
    // x, while y = 2 falls outside every block and is dropped.
    const Row rows[] = {
        {"top-level assignment ignored, comments, strings, numbers",
         "a = 1;\nthing { x = 1_000; y = -2.5e1; // note\n type = \"A\\\"B\"; skill1 = true; }",
         "thing: x=I(1000) y=F(-25.000000) type=S(A\"B) skill1=B(1)"},
        {"block types and keys lower-cased", "LineDef{V1=0;SideFront=1}", "linedef: v1=I(0) sidefront=I(1)"},
        {"repeated keys kept", "sector { id = 1; id = 2; }", "sector: id=I(1) id=I(2)"},
        {"block without closing brace", "thing { x = 1;", ""},
        {"unterminated string in a body", "thing { type = \"abc }", ""},
        {"brace inside a string does not close", "thing { a = \"}\"; b = 2; }", "thing: a=S(}) b=I(2)"},
        {"block comment removed", "thing { /* x = 1; */ y = 2; }", "thing: y=I(2)"},
        {"block comment markers inside a string stay", "thing { s = \"/* no */\"; }", "thing: s=S(/* no */)"},
        {"unterminated block comment leaves the slash", "thing { y = 2; } /* thing { x = 1; }",
         "thing: y=I(2) | thing: x=I(1)"},
        {"line comment to end of text", "thing { y = 2; } // thing { x = 1; }", "thing: y=I(2)"},
        {"missing semicolons", "v { x = 1 y = 2 }", "v: x=I(1) y=I(2)"},
        {"key without value is skipped", "v { x = ; y = 2; }", "v: y=I(2)"},
        {"value runs to the brace", "v { x = abc}", "v: x=S(abc)"},
        {"a block needs an identifier", "{ x = 1; } 9 { y = 2; }", ""},
        {"identifier tail can start a block", "9abc { x = 1; }", "abc: x=I(1)"},
        {"nested block is a key scan inside the outer body", "a { b { x = 1; } y = 2; }", "a: x=I(1)"},
        {"strings are copied with their escapes", "t { s = \"a\\\\\"; n = 1; }", "t: s=S(a\\) n=I(1)"},
        {"unterminated top-level quote", "\"thing { x = 1; }", "thing: x=I(1)"},
        {"empty", "", ""},
        {"brace at the very end", "thing {", ""},
        {"whitespace set includes 0x85 and 0xA0",
         "thing\x85{\xA0x\x1C=\x1F"
         "5;}",
         "thing: x=I(5)"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(show(udmf::parse(r.text)), r.want) << r.what;
    }
}

TEST(UdmfParse, Namespace) {
    EXPECT_EQ(udmf::parse("namespace = \"ZDoom\"; thing { }").ns, "ZDoom");
    EXPECT_EQ(udmf::parse("// c\nnamespace=doom;").ns, "doom");
    EXPECT_EQ(udmf::parse("namespace = \"a\"; namespace = \"b\";").ns, "a");
    EXPECT_EQ(udmf::parse("thing { namespace = \"inside\"; }").ns, "");
    EXPECT_EQ(udmf::parse("xnamespace = \"no\";").ns, "");
}

// Hostile texts that make a naive scanner quadratic parse in linear time.
TEST(UdmfParse, HostileTextsStayLinear) {
    // A scan that restarts at each of 400000 characters needs on the order of 10^11 steps, which
    // the two-second bound cannot miss.
    const size_t n = 400000;
    std::vector<std::string> texts;
    texts.push_back(std::string(n, 'a')); // one long identifier, no brace
    std::string braces;
    for (size_t k = 0; k < n / 2; ++k) {
        braces += "a{";
    }
    texts.push_back(braces); // every brace unterminated
    std::string quotes = "thing { a = ";
    for (size_t k = 0; k < n / 2; ++k) {
        quotes += "\\\"";
    }
    texts.push_back(quotes); // escaped quotes, none closing
    std::string comments;
    for (size_t k = 0; k < n / 3; ++k) {
        comments += "/*a";
    }
    texts.push_back(comments); // block comments never closed
    std::string keys = "thing { " + std::string(n, 'k') + " = \"";
    keys += std::string(n / 4, ' ') + "}";
    texts.push_back(keys); // long key with unterminated value
    // Each value is missing, so the next key stands where a value should be.
    std::string eqs = "t { ";
    for (size_t k = 0; k < n / 4; ++k) {
        eqs += "a = ";
    }
    eqs += "}";
    texts.push_back(eqs);
    for (const std::string& t : texts) {
        auto t0 = std::chrono::steady_clock::now();
        (void)udmf::parse(t);
        // The message is cut to 20 characters, or a failure would print the whole text.
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(s, 2.0) << t.substr(0, 20);
    }
}
