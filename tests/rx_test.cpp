/*
 * Exercises a regular expression wrapper over UTF-8 text by compiling, matching, finding and
 * replacing. A pattern is compiled first, and its handle is passed with a subject to the match,
 * find or replace calls, whose captures are read by group number. The later tests turn to scale
 * and failure: long subjects, many matches, and a subject that is not UTF-8, which must end the
 * process.
 */
#include "rx.h"

#include <gtest/gtest.h>

TEST(Rx, WhiteSpaceClassIsUnicodeWhiteSpace) {
    // The anchors allow exactly one character, so the two-byte and three-byte rows pass only if
    // the subject is decoded as UTF-8 and not matched byte by byte.
    rx::Re ws = rx::re("^\\s$");
    struct Row {
        const char* ch;
        bool space;
    };
    const Row rows[] = {
        {" ", true},           {"\t", true},          {"\r", true},         {"\xC2\x85", true},  // U+0085
        {"\xC2\xA0", true},    {"\xE2\x80\xA8", true}, {"\xE3\x80\x80", true}, {"\xE1\xA0\x8E", false},  // U+180E
        {"\xE2\x80\x8B", false},  // U+200B
        {"\x1f", false},       {"a", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rx::is_match(ws, r.ch), r.space) << r.ch;
    }
}

TEST(Rx, NestedClassesAreUnions) {
    // What the mod-lump layer makes of [^\s"] once \s is widened.
    rx::Re r = rx::re("^[^[\\s\\x1c-\\x1f]\"]+$");
    EXPECT_TRUE(rx::is_match(r, "abc"));
    // The literal is split because a hex escape takes every hex digit after it, so the b would
    // otherwise join the \x1f.
    EXPECT_FALSE(rx::is_match(r, "a\x1f" "b"));
    EXPECT_FALSE(rx::is_match(r, "a\xE2\x80\xA8"));
    EXPECT_FALSE(rx::is_match(r, "a\"b"));
    rx::Re w = rx::re("^[\\s\\x1c-\\x1f]$");
    for (const char* s : {"\x1c", "\x1f", "\xC2\x85", " "}) {
        EXPECT_TRUE(rx::is_match(w, s)) << s;
    }
}

TEST(Rx, DollarIsEndOfTextUnlessMultiLine) {
    EXPECT_FALSE(rx::is_match(rx::re("abc$"), "abc\n"));
    EXPECT_TRUE(rx::is_match(rx::re("(?m)abc$"), "abc\nx"));
    EXPECT_TRUE(rx::is_match(rx::re("abc\\n?\\z"), "abc\n"));
}

TEST(Rx, CapturesAndUnsetGroups) {
    auto m = rx::find(rx::re("(?i)actor\\s+(\\w+)(?:\\s*:\\s*(\\w+))?"), "ACTOR Imp2 {");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "Imp2");
    EXPECT_FALSE(m->has(2));
    EXPECT_EQ(m->str(2), "");
    auto u = rx::find(rx::re("(\\w+)"), "  \xC3\xA9t\xC3\xA9!");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->str(1), "\xC3\xA9t\xC3\xA9");
}

TEST(Rx, FindAllAndReplace) {
    auto all = rx::find_all(rx::re("\\d+"), "a1b22c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].str(), "333");
    EXPECT_EQ(rx::replace_all(rx::re("(?s)/\\*.*?\\*/"), "a/* x\n */b/**/c", ""), "abc");
    // x* matches emptily at offsets 0, 1, 2 and 3, hence four dashes; the scan must step forward
    // after an empty match or it would never end.
    EXPECT_EQ(rx::replace_all(rx::re("x*"), "abc", "-"), "-a-b-c-");
    auto first = rx::replace(rx::re("o"), "foo boo", [](const rx::Match&) { return std::string("0"); }, 2);
    EXPECT_EQ(first, "f00 boo");
}

TEST(Rx, CompilesOncePerPattern) {
    rx::Re a = rx::re("(a)(b)?");
    rx::Re b = rx::re("(a)(b)?");
    EXPECT_EQ(a.c, b.c);
    EXPECT_EQ(a.groups(), 2u);
}

TEST(Rx, LongSubjectsDoNotHitEngineLimits) {
    // A quoted string of repeated alternations overflows the JIT stack; the
    // interpreter must take over instead of failing.
    std::string text = "\"" + std::string(200000, 'a') + "\\\"" + std::string(1000, 'b') + "\"";
    auto m = rx::find(rx::re("\"((?:[^\"\\\\]|\\\\.)*)\""), text);
    ASSERT_TRUE(m);
    // 200000 letters, the two characters of the escaped quote, then 1000 letters.
    EXPECT_EQ(m->str(1).size(), 201002u);
    std::string big(3000000, 'x');
    big += "/* unclosed";
    EXPECT_EQ(rx::replace_all(rx::re("(?s)/\\*.*?\\*/"), big, "").size(), big.size());
}

TEST(Rx, ManyMatchesOverALongTextStayLinear) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "actor A" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(rx::find_all(rx::re("(?m)^actor\\s+(\\w+)"), text).size(), 20000u);
}

TEST(RxDeath, InvalidSubjectStops) {
    EXPECT_EXIT(rx::find(rx::re("a"), "\xFF"), ::testing::ExitedWithCode(101), "not valid UTF-8");
}
