/*
 * Checks text parsing, picture decoding, the external picture converter and the archive store that
 * finds and composes Doom textures. Builders make PNGs, Doom pictures, texture lumps and WADs in
 * memory, so a case can spoil one field and compare exact pixels or error text. A decoder answers
 * with a picture, with none or with an error, and the helpers keep these three apart. The
 * converter tests change PATH and TMPDIR for the whole process through guards, so they must not
 * overlap in time with other tests in the same process. The closing tests run the store over full
 * archives and work out their expectations from the archive's own bytes.
 */
#include "resources.h"

#include <cmath>
#include <gtest/gtest.h>

using resources::py_float;
using resources::upper;

TEST(Upper, FullCaseMapping) {
    struct Row {
        const char* in;
        const char* want;
    };
    // Upper-casing can change the length: one sharp s becomes two letters, and U+0390 becomes
    // three characters. The literal for "strasse" is split after \x9F because a hex escape
    // swallows every hex digit that follows it, and the letter e is one.
    const Row rows[] = {
        {"", ""},
        {"map01 e1m1_!9", "MAP01 E1M1_!9"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"\xC3\xBF", "\xC5\xB8"},                                 // y diaeresis
        {"\xC5\x89", "\xCA\xBCN"},                                // U+0149 -> U+02BC N
        {"\xCE\x90", "\xCE\x99\xCC\x88\xCC\x81"},                 // U+0390 -> three characters
        {"\xC2\xB5", "\xCE\x9C"},                                 // micro sign
        {"\xC3\xA0\xC3\xB7\xC3\xBE", "\xC3\x80\xC3\xB7\xC3\x9E"}, // division sign unchanged
    };
    for (const Row& r : rows) {
        EXPECT_EQ(upper(r.in), r.want) << r.in;
    }
}

TEST(StripWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Row {
        const char* in;
        const char* want;
    };
    // Only the two ends are stripped, so the blank inside "a b" stays. Multi-byte spaces have to
    // be matched as whole UTF-8 sequences, and bytes that form no valid sequence count as text,
    // which is why the blank between \xFF and x survives.
    const Row rows[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"  a b \t", "a b"},
        {"\xC2\xA0"
         "3\xE2\x80\xA8",
         "3"},                              // no-break space, line separator
        {"\xE3\x80\x80x\xC2\x85", "x"},     // ideographic space, next line
        {"\x1cx\x1f", "\x1cx\x1f"},         // information separators are not White_Space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"}, // zero width space is not either
        {"\xFF x ", "\xFF x"},              // a stray byte ends the strip
        {"x \xC2", "x \xC2"},               // so does a cut sequence at the end
    };
    for (const Row& r : rows) {
        EXPECT_EQ(resources::strip_white_space(r.in), r.want) << r.in;
    }
}

TEST(PyFloat, AcceptsPythonForms) {
    struct Row {
        const char* in;
        double want;
    };
    // Single underscores between digits are skipped, a digit may be missing on one side of the
    // point, and Unicode white space is stripped from both ends. Numbers out of range are no
    // error: 1e400 becomes infinity and 1e-400 becomes zero.
    const Row rows[] = {
        {" 1_000.5\t", 1000.5},
        {"1E5", 100000.0},
        {"-1.5e-3", -0.0015},
        {".5", 0.5},
        {"5.", 5.0},
        {"+7", 7.0},
        {"\xC2\xA0"
         "3\xE2\x80\xA8",
         3.0},
        {"1e400", INFINITY},
        {"-1e400", -INFINITY},
        {"1e-400", 0.0},
        {"0.1", 0.1},
    };
    for (const Row& r : rows) {
        auto v = py_float(r.in);
        ASSERT_TRUE(v) << r.in;
        EXPECT_EQ(*v, r.want) << r.in;
    }
    EXPECT_EQ(*py_float("-Infinity"), -INFINITY);
    EXPECT_EQ(*py_float("iNF"), INFINITY);
    // NaN and negative zero need their own checks: NaN is unequal to itself, and -0.0 compares
    // equal to 0.0, so a lost sign would pass EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*py_float("nan")));
    EXPECT_TRUE(std::signbit(*py_float("-0.0")));
}

TEST(PyFloat, RejectsWithTheTextUnchanged) {
    // An underscore needs a digit on both sides, so "1_.5" and "1e5_" fail although "1_000.5" is
    // accepted. A sign may come once, and the whole text has to be consumed, so "nan1" and "1 2"
    // fail as well.
    for (const char* in : {"1__0", "_1", "1_", "1_.5", "0x10", "", "   ", "1e", "--1", "1.2.3", "+-inf",
                           "1e5_", "abc", "++1", "nan1", "1 2"}) {
        auto v = py_float(in);
        ASSERT_FALSE(v) << in;
        // The message quotes the input as it was given, before stripping: three blanks are
        // reported as three blanks.
        EXPECT_EQ(v.error(), std::string("could not convert string to float: '") + in + "'");
    }
}

// ---- picture fixtures ------------------------------------------------------------

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "doom_fixtures.h"
#include "fixture_paths.h"
#include "wad.h"

namespace {

namespace fs = std::filesystem;
using resources::Decoded;
using textures::Img;

// The program name that is looked up on PATH. FakeConverter writes its script under this same
// name, so both have to change together.
const char* const IM = "convert-im6.q16";

// Most significant byte first, as PNG stores its lengths, sizes and checksums. The shift runs 24,
// 16, 8, 0, so 258 gives the bytes 0, 0, 1, 2.
std::string be32s(uint32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) {
        s[static_cast<size_t>(k)] = static_cast<char>((v >> (24 - 8 * k)) & 0xFF);
    }
    return s;
}

// The length field counts the data alone, while the checksum covers type and data together. A
// chunk is thus 12 bytes longer than its data; an empty IEND is 12 bytes.
std::string chunk(const std::string& type, const std::string& data) {
    std::string td = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
    return be32s(static_cast<uint32_t>(data.size())) + td + be32s(static_cast<uint32_t>(crc));
}

std::string zlib_bytes(const std::string& raw) {
    // n goes in as the room available and comes back as the bytes used. The buffer starts at the
    // worst-case size and is cut afterwards, otherwise padding would follow the stream.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    out.resize(n);
    return out;
}

const std::string PNG_SIG("\x89PNG\r\n\x1a\n", 8);

// The 13 data bytes are width, height, depth, colour type, compression method, filter method and
// interlace flag. With 8 signature bytes and 8 bytes of chunk head in front, the width lies at
// file offset 16, the height at 20, the depth at 24 and the interlace flag at 28; later tests read
// those offsets directly.
std::string ihdr(uint32_t w, uint32_t h, int depth, int ctype, int interlace = 0) {
    return chunk("IHDR", be32s(w) + be32s(h) +
                             std::string{static_cast<char>(depth), static_cast<char>(ctype), 0, 0,
                                         static_cast<char>(interlace)});
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c, with ties
// going to a, then b. For a = 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6,
// and b is chosen. The tie order is part of the format, so encoder and decoder must agree on it.
int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Rows of unfiltered bytes, each filtered with its own filter type (cycling
// through `filters`), as a PNG encoder would.
std::string filtered(const std::vector<std::string>& rows, size_t step, const std::vector<int>& filters) {
    std::string out;
    // The row above the first one counts as all zeros, so a filter that looks upward also works on
    // row 0.
    std::string prev(rows.empty() ? 0 : rows[0].size(), '\0');
    for (size_t y = 0; y < rows.size(); ++y) {
        const std::string& r = rows[y];
        int f = filters[y % filters.size()];
        out += static_cast<char>(f);
        for (size_t i = 0; i < r.size(); ++i) {
            int x = static_cast<unsigned char>(r[i]);
            // The left neighbour is the same channel of the previous pixel, step bytes back. In
            // the first pixel there is none, and 0 stands in for both a and c.
            int a = i >= step ? static_cast<unsigned char>(r[i - step]) : 0;
            int b = static_cast<unsigned char>(prev[i]);
            int c = i >= step ? static_cast<unsigned char>(prev[i - step]) : 0;
            // Filter 0, and any number above 4, predicts 0 and so leaves the bytes as they are.
            int pred = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth(a, b, c) : 0;
            // The difference is kept modulo 256: a byte 3 predicted as 250 is stored as 9, and
            // adding 250 back modulo 256 restores 3.
            out += static_cast<char>((x - pred) & 0xFF);
        }
        // The unfiltered row is kept, because a decoder predicts from bytes it has already
        // restored.
        prev = r;
    }
    return out;
}

// Describes a PNG whose parts need not agree, so that a test can also build a contradictory file.
// rows hold packed, unfiltered bytes without the leading filter byte, and filters repeats down the
// picture when it is shorter than rows. An unset plte or trns writes no chunk at all.
struct Png {
    uint32_t w = 1, h = 1;
    int depth = 8, ctype = 6, interlace = 0;
    std::vector<std::string> rows;
    std::vector<int> filters = {0};
    std::optional<std::string> plte, trns;

    Png() = default;
    Png(uint32_t w_, uint32_t h_, int depth_, int ctype_, int interlace_, std::vector<std::string> rows_,
        std::vector<int> filters_ = {0}, std::optional<std::string> plte_ = {},
        std::optional<std::string> trns_ = {})
        : w(w_), h(h_), depth(depth_), ctype(ctype_), interlace(interlace_), rows(std::move(rows_)),
          filters(std::move(filters_)), plte(std::move(plte_)), trns(std::move(trns_)) {}

    std::string bytes() const {
        // The filter distance is the size of a pixel in bytes, but at least 1: 8-bit RGBA gives 4,
        // while 1-bit grey would give 0 and is raised to 1.
        size_t step = std::max<size_t>(static_cast<size_t>(depth) * channels() / 8, 1);
        std::string s = PNG_SIG + ihdr(w, h, depth, ctype, interlace);
        if (plte) {
            s += chunk("PLTE", *plte);
        }
        if (trns) {
            s += chunk("tRNS", *trns);
        }
        std::string z = zlib_bytes(filtered(rows, step, filters));
        // Two IDAT chunks: their data joins into one stream.
        s += chunk("IDAT", z.substr(0, z.size() / 2)) + chunk("IDAT", z.substr(z.size() / 2));
        return s + chunk("IEND", "");
    }
    // RGB has 3 samples, grey with alpha 2 and RGBA 4. Everything else, grey and palette included,
    // counts as one sample per pixel.
    size_t channels() const { return ctype == 2 ? 3 : ctype == 4 ? 2 : ctype == 6 ? 4 : 1; }
};

// Takes ints so that a brace list can hold values such as 200 or 255, which would be a narrowing
// error for char. Each value is cut to its low byte.
std::string bytes_of(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) {
        s += static_cast<char>(b);
    }
    return s;
}

std::vector<uint8_t> rgba_of(std::initializer_list<int> v) {
    std::vector<uint8_t> out;
    for (int b : v) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// A 256-entry palette of distinct colours: entry i is (i, 255 - i, 7i mod 256).
std::string test_palette(size_t entries = 256) {
    // Red equals the entry's own index, which lets column_of turn a pixel back into its index. A
    // shorter palette leaves the later indexes without a colour: 100 entries are 300 bytes, so 99
    // is the last one that resolves.
    std::string p;
    for (size_t i = 0; i < entries; ++i) {
        p += static_cast<char>(i);
        p += static_cast<char>(255 - i);
        p += static_cast<char>((7 * i) & 0xFF);
    }
    return p;
}

// Gives the pixels that test_palette yields for a list of indexes, with a negative index meaning a
// fully transparent pixel. Index 3 becomes (3, 252, 21, 255).
std::vector<uint8_t> pal_rgba(const std::vector<int>& idx) {
    std::vector<uint8_t> out;
    for (int i : idx) {
        if (i < 0) {
            out.insert(out.end(), {0, 0, 0, 0});
        } else {
            out.insert(out.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                   static_cast<uint8_t>((7 * i) & 0xFF), 255});
        }
    }
    return out;
}

::testing::AssertionResult is_image(const Decoded& r, int64_t w, int64_t h) {
    // The error state is tested first, because the picture pointer can be looked at just when
    // there is no error; the pointer itself may still be empty, which means none. Returning an
    // AssertionResult puts the reason in the failure message and lets callers stop before they
    // touch the pixels.
    if (!r) {
        return ::testing::AssertionFailure() << "error: " << r.error();
    }
    if (!*r) {
        return ::testing::AssertionFailure() << "none";
    }
    const Img& img = **r;
    if (img.width != w || img.height != h || img.rgba.size() != static_cast<size_t>(w * h * 4)) {
        return ::testing::AssertionFailure()
               << "size " << img.width << "x" << img.height << " with " << img.rgba.size() << " bytes";
    }
    if (img.xscale != 1.0 || img.yscale != 1.0) {
        return ::testing::AssertionFailure() << "scales not 1";
    }
    return ::testing::AssertionSuccess();
}

// None means that decoding raised no error and yet gave no picture. A plain !*r would not tell
// this apart from an error, so both halves are needed.
bool is_none(const Decoded& r) {
    return r && !*r;
}

std::string error_of(const Decoded& r) {
    return r ? std::string("(no error)") : r.error();
}

// Sets an environment variable for the life of the guard.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not stay valid once the variable changes.
    EnvGuard(const char* n, const std::string& value) : name(n) {
        if (const char* v = std::getenv(n)) {
            old = v;
        }
        setenv(n, value.c_str(), 1);
    }
    // A variable that did not exist before is removed again, not left empty. Guards on the same
    // variable have to end in the reverse order of their making, as nested scopes do, or an inner
    // value would be restored last.
    ~EnvGuard() {
        if (old) {
            setenv(name.c_str(), old->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to let tests compare them
    // with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// A 4 x 2 RGBA picture of distinct colours, the last pixel half transparent.
const std::vector<uint8_t> SMALL =
    rgba_of({255, 0,   0,   255, 0,   255, 0,   255, 0,  0,  255, 255, 255, 255, 0,  255,
             0,   255, 255, 255, 255, 0,   255, 255, 10, 20, 30,  255, 40,  50,  60, 0});

std::string small_raw() {
    return std::string(SMALL.begin(), SMALL.end());
}

// Writes SMALL as raw RGBA and converts it with ImageMagick; the file's
// bytes, or none when the tool failed.
std::optional<std::string> im_make(const fx::TempDir& dir, const std::string& args, const std::string& out) {
    dir.file("small.rgba", small_raw());
    if (fx::run_in(dir.path.string(),
                   std::string(IM) + " -size 4x2 -depth 8 rgba:small.rgba " + args + " " + out) != 0) {
        return std::nullopt;
    }
    // The output argument carries a format prefix, as in "PNG32:i.png", and the file name starts
    // after the colon. Without a colon find gives npos, and npos + 1 wraps to 0, so the whole text
    // is used.
    return fx::read_file(dir.at(out.substr(out.find(':') + 1)));
}

} // namespace

// ---- PNG --------------------------------------------------------------------------

TEST(DecodePng, ColourTypesAndDepths) {
    struct Row {
        const char* what;
        Png png;
        std::vector<uint8_t> want;
    };
    const std::string plte = bytes_of({10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42});
    // Samples are read from the high bits down, and grey ones are spread over 0 to 255: a 2-bit 1
    // becomes 85 and a 4-bit 7 becomes 7 * 17 = 119. Palette indexes are not spread. In "palette
    // 2" the byte 11100100 gives the indexes 3, 2, 1, and its last two bits are padding because
    // the picture is three pixels wide.
    const Row rows[] = {
        {"grey 1",
         {3, 1, 1, 0, 0, {bytes_of({0b10100000})}},
         rgba_of({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255})},
        {"grey 2",
         {3, 1, 2, 0, 0, {bytes_of({0b00011011})}},
         rgba_of({0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255})},
        {"grey 4", {2, 1, 4, 0, 0, {bytes_of({0x0F, 0})}}, rgba_of({0, 0, 0, 255, 255, 255, 255, 255})},
        {"grey 4 odd",
         {1, 2, 4, 0, 0, {bytes_of({0x70}), bytes_of({0x10})}},
         rgba_of({119, 119, 119, 255, 17, 17, 17, 255})},
        {"grey 8", {2, 1, 8, 0, 0, {bytes_of({7, 200})}}, rgba_of({7, 7, 7, 255, 200, 200, 200, 255})},
        {"rgb 8", {2, 1, 8, 2, 0, {bytes_of({1, 2, 3, 4, 5, 6})}}, rgba_of({1, 2, 3, 255, 4, 5, 6, 255})},
        {"palette 1",
         {3, 1, 1, 3, 0, {bytes_of({0b01000000})}, {0}, plte},
         rgba_of({10, 11, 12, 255, 20, 21, 22, 255, 10, 11, 12, 255})},
        {"palette 2",
         {3, 1, 2, 3, 0, {bytes_of({0b11100100})}, {0}, plte},
         rgba_of({40, 41, 42, 255, 30, 31, 32, 255, 20, 21, 22, 255})},
        {"palette 4",
         {3, 1, 4, 3, 0, {bytes_of({0x31, 0x20})}, {0}, plte},
         rgba_of({40, 41, 42, 255, 20, 21, 22, 255, 30, 31, 32, 255})},
        {"palette 8",
         {2, 1, 8, 3, 0, {bytes_of({3, 0})}, {0}, plte},
         rgba_of({40, 41, 42, 255, 10, 11, 12, 255})},
        {"grey alpha 8",
         {2, 1, 8, 4, 0, {bytes_of({9, 128, 250, 0})}},
         rgba_of({9, 9, 9, 128, 250, 250, 250, 0})},
        {"rgba 8", {2, 1, 8, 6, 0, {bytes_of({1, 2, 3, 4, 5, 6, 7, 8})}}, rgba_of({1, 2, 3, 4, 5, 6, 7, 8})},
        // At depths below 8 every colour type but 3 reads one grey sample per pixel.
        {"rgb 4", {2, 1, 4, 2, 0, {bytes_of({0xF0, 0, 0})}}, rgba_of({255, 255, 255, 255, 0, 0, 0, 255})},
    };
    for (const Row& r : rows) {
        Decoded d = resources::decode_png(r.png.bytes());
        ASSERT_TRUE(is_image(d, r.png.w, r.png.h)) << r.what;
        EXPECT_EQ((*d)->rgba, r.want) << r.what;
    }
}

TEST(DecodePng, EveryFilterAtEveryStep) {
    // Each case runs each filter type on every row and all five mixed, plus
    // an unknown filter type (no change).
    struct Case {
        int depth, ctype;
        uint32_t w;
    };
    uint32_t seed = 12345;
    // A fixed seed gives the same rows on every run, so a failure can be repeated. The result
    // comes from bits 16 to 23, as the low bits of such a generator repeat after short periods.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 16);
    };
    for (Case c :
         {Case{8, 6, 33}, Case{8, 2, 33}, Case{8, 4, 33}, Case{8, 0, 65}, Case{1, 0, 121}, Case{4, 3, 67}}) {
        Png png;
        png.w = c.w;
        png.h = 16;
        png.depth = c.depth;
        png.ctype = c.ctype;
        if (c.ctype == 3) {
            // Four-bit indexes run from 0 to 15, so 16 entries give each possible index a colour
            // and the noise rows cannot fail on the palette.
            png.plte = test_palette(16);
        }
        // Rows are padded to whole bytes: 121 pixels of 1 bit take 16 bytes, and 67 pixels of 4
        // bits take 34. The odd widths make sure that unpacking has to stop inside a byte.
        size_t rowlen = (static_cast<size_t>(c.depth) * png.channels() * c.w + 7) / 8;
        for (uint32_t y = 0; y < png.h; ++y) {
            std::string r;
            // Smooth runs (ties between predictors) mixed with noise.
            for (size_t i = 0; i < rowlen; ++i) {
                // Every third row is pure noise. The others are ramps that climb by 3 or, with 251
                // standing for -5 modulo 256, fall by 5 per byte, plus noise of 0 to 3. Both wrap
                // past 255, so the modulo arithmetic of the filters is exercised.
                r += y % 3 == 0 ? next() : static_cast<char>(i * (y % 2 ? 3 : 251) + (next() & 3));
            }
            png.rows.push_back(r);
        }
        // The copy keeps the default filter 0, so the wanted pixels come from rows that need no
        // restoring.
        Png plain = png;
        Decoded want = resources::decode_png(plain.bytes());
        ASSERT_TRUE(is_image(want, c.w, png.h));
        // Each list is repeated over the 16 rows, and its first number lands on row 0, where the
        // row above is zeros. In the longer lists a row is restored from a neighbour that used a
        // different filter.
        for (std::vector<int> f : {std::vector<int>{1}, {2}, {3}, {4}, {0, 1, 2, 3, 4, 4}, {3, 4, 1, 2}}) {
            png.filters = f;
            Decoded got = resources::decode_png(png.bytes());
            ASSERT_TRUE(is_image(got, c.w, png.h)) << c.depth << "/" << c.ctype << " filter " << f[0];
            EXPECT_EQ((*got)->rgba, (*want)->rgba) << c.depth << "/" << c.ctype << " filter " << f[0];
        }
        // Filter type 7 does not exist: the row stays as it stands.
        Png odd = png;
        odd.filters = {0};
        // With filter 0 the step has no influence, so 1 serves for every pixel size here. z[0] is
        // the type byte of the first row, the single byte changed to the unknown type.
        std::string z = filtered(odd.rows, 1, {0});
        z[0] = 7;
        std::string s = PNG_SIG + ihdr(odd.w, odd.h, odd.depth, odd.ctype) +
                        (odd.plte ? chunk("PLTE", *odd.plte) : "") + chunk("IDAT", zlib_bytes(z)) +
                        chunk("IEND", "");
        Decoded got = resources::decode_png(s);
        ASSERT_TRUE(is_image(got, c.w, png.h));
        EXPECT_EQ((*got)->rgba, (*want)->rgba);
    }
}

TEST(DecodePng, Transparency) {
    // Paletted: tRNS shorter than the palette leaves the later entries opaque.
    Png pal{4,
            1,
            8,
            3,
            0,
            {bytes_of({0, 1, 2, 3})},
            {0},
            bytes_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
            bytes_of({0, 77})};
    Decoded d = resources::decode_png(pal.bytes());
    ASSERT_TRUE(is_image(d, 4, 1));
    EXPECT_EQ((*d)->rgba, rgba_of({1, 2, 3, 0, 4, 5, 6, 77, 7, 8, 9, 255, 10, 11, 12, 255}));

    // RGB: the low bytes of the three 16-bit samples name the clear colour.
    Png rgb{2, 1, 8, 2, 0, {bytes_of({5, 6, 7, 5, 6, 8})}, {0}, std::nullopt, bytes_of({9, 5, 9, 6, 9, 7})};
    d = resources::decode_png(rgb.bytes());
    ASSERT_TRUE(is_image(d, 2, 1));
    // The tRNS bytes 9 5 9 6 9 7 hold three 16-bit samples; without their high bytes they name the
    // colour (5, 6, 7). The first pixel matches and turns clear, while the second differs in blue
    // alone and stays opaque.
    EXPECT_EQ((*d)->rgba, rgba_of({5, 6, 7, 0, 5, 6, 8, 255}));
    rgb.trns = bytes_of({0, 5, 0, 6, 0});
    d = resources::decode_png(rgb.bytes());
    EXPECT_EQ((*d)->rgba, rgba_of({5, 6, 7, 255, 5, 6, 8, 255})) << "a tRNS under 6 bytes is no colour key";

    // Grey at depth 8 ignores tRNS.
    Png grey{1, 1, 8, 0, 0, {bytes_of({5})}, {0}, std::nullopt, bytes_of({0, 5})};
    d = resources::decode_png(grey.bytes());
    EXPECT_EQ((*d)->rgba, rgba_of({5, 5, 5, 255}));
}

TEST(DecodePng, ErrorsAndDeclines) {
    Png ok{2, 2, 8, 6, 0, {std::string(8, 'a'), std::string(8, 'b')}};
    const std::string good = ok.bytes();
    // body is the whole IHDR chunk. Its data begins after 4 length and 4 type bytes, so substr(8,
    // 12) below yields header data one byte short of the 13 needed.
    std::string body = ihdr(2, 2, 8, 6);
    std::string idat = chunk("IDAT", zlib_bytes(filtered(ok.rows, 4, {0})));
    struct Row {
        const char* what;
        std::string data;
        const char* error; // null: none
    };
    // Each row spoils one thing, and a null error marks files the decoder declines, leaving them
    // to other decoders. In "index past PLTE" the 7 palette bytes hold two full entries, 0 and 1,
    // so index 2 has no colour. "One row" supplies 9 of the 18 bytes that two rows of 2 RGBA
    // pixels need with their filter bytes.
    const Row rows[] = {
        {"colour type 5", PNG_SIG + ihdr(2, 2, 8, 5) + idat, "KeyError: 5"},
        {"colour type 1", PNG_SIG + ihdr(2, 2, 8, 1) + idat, "KeyError: 1"},
        {"short IHDR", PNG_SIG + chunk("IHDR", body.substr(8, 12)) + idat,
         "unpack requires a buffer of 13 bytes"},
        {"cut chunk length", PNG_SIG + body + idat + std::string(2, '\0'),
         "unpack requires a buffer of 4 bytes"},
        {"broken zlib", PNG_SIG + body + chunk("IDAT", "\x78\x9c\xff\xff\xff") + chunk("IEND", ""), "zlib: "},
        {"one row", PNG_SIG + body + chunk("IDAT", zlib_bytes(filtered({ok.rows[0]}, 4, {0}))),
         "PNG data runs short"},
        {"no PLTE", Png{2, 1, 8, 3, 0, {bytes_of({0, 0})}}.bytes(), "'NoneType' object is not subscriptable"},
        {"index past PLTE",
         Png{2, 1, 8, 3, 0, {bytes_of({0, 2})}, {0}, bytes_of({1, 2, 3, 4, 5, 6, 7})}.bytes(),
         "palette index past PLTE"},
        {"huge IHDR", PNG_SIG + ihdr(65536, 65536, 8, 6) + idat, "picture too large: 65536 x 65536"},
        {"widest IHDR", PNG_SIG + ihdr(0xFFFFFFFF, 0xFFFFFFFF, 8, 2) + idat,
         "picture too large: 4294967295 x 4294967295"},
        {"not a PNG", "\x89PNF\r\n\x1a\n" + body, nullptr},
        {"signature only", PNG_SIG, nullptr},
        {"no IHDR", PNG_SIG + idat + chunk("IEND", ""), nullptr},
        {"interlaced", PNG_SIG + ihdr(2, 2, 8, 6, 1) + idat, nullptr},
        {"16-bit", PNG_SIG + ihdr(2, 2, 16, 6) + idat, nullptr},
        {"depth 3", PNG_SIG + ihdr(2, 2, 3, 0) + idat, nullptr},
        {"depth 32", PNG_SIG + ihdr(2, 2, 32, 0) + idat, nullptr},
    };
    for (const Row& r : rows) {
        Decoded d = resources::decode_png(r.data);
        if (r.error == nullptr) {
            EXPECT_TRUE(is_none(d)) << r.what << ": " << error_of(d);
        } else {
            ASSERT_FALSE(d) << r.what;
            // Only the start is compared, because the zlib row gives just the prefix and leaves
            // the library's own wording open.
            EXPECT_EQ(d.error().substr(0, std::strlen(r.error)), r.error) << r.what;
        }
    }
    // Data after IEND, and rows past the height, are ignored; a chunk that
    // claims more than remains gets what remains.
    EXPECT_TRUE(is_image(resources::decode_png(good + "garbage!"), 2, 2));
    EXPECT_TRUE(is_image(resources::decode_png(PNG_SIG + body + idat + be32s(99) + "IEND"), 2, 2));
    std::string extra =
        PNG_SIG + body + chunk("IDAT", zlib_bytes(filtered({ok.rows[0], ok.rows[1], ok.rows[0]}, 4, {0})));
    EXPECT_TRUE(is_image(resources::decode_png(extra), 2, 2));
    // A later IHDR replaces the first.
    std::string twice = PNG_SIG + ihdr(9, 9, 8, 0) + body + idat + chunk("IEND", "");
    // The stream fits the second header, 2 x 2 RGBA. Read with the first, 9 x 9 grey, it would run
    // short, so success shows which header counted.
    EXPECT_TRUE(is_image(resources::decode_png(twice), 2, 2));
}

TEST(DecodePng, ZeroSizeIsNoPicture) {
    // A picture without pixels counts as not found: later stages divide by
    // its sides.
    Png wide{0, 3, 8, 6, 0, {"", "", ""}};
    // The two cases differ in their streams: the picture of width 0 still has three rows, each
    // with a filter byte, while the one of height 0 has no row data at all.
    Png flat{3, 0, 8, 6, 0, {}};
    for (const Png& p : {wide, flat}) {
        std::string s =
            p.rows.empty() ? PNG_SIG + ihdr(p.w, p.h, 8, 6) + chunk("IDAT", zlib_bytes("")) : p.bytes();
        Decoded d = resources::decode_png(s);
        // decode_png itself answers with a picture that has no bytes; it is decode_any that turns
        // this into none. Both layers are checked, so moving the rule from one to the other shows
        // up here.
        ASSERT_TRUE(d && *d);
        EXPECT_TRUE((*d)->rgba.empty());
        EXPECT_TRUE(is_none(resources::decode_any(s, std::nullopt, false)));
    }
}

TEST(DecodePng, SmallStreamUnderAHugeClaimRunsShort) {
    // 8192 x 8192 RGBA claimed by a tiny stream of zeros: fails on the short
    // data without holding the claimed size first.
    std::string zeros(1 << 20, '\0');
    // The header asks for 8192 rows of 32769 bytes, about 268 million, while the stream inflates
    // to 1048576 bytes, which is 31 whole rows and part of another.
    std::string s = PNG_SIG + ihdr(8192, 8192, 8, 6) + chunk("IDAT", zlib_bytes(zeros)) + chunk("IEND", "");
    Decoded d = resources::decode_png(s);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "PNG data runs short");
}

// ---- the outside picture converter ---------------------------------------------

namespace {

// The temporary folder before any test points TMPDIR elsewhere.
const fs::path ORIGINAL_TMP = fs::temp_directory_path();

// A folder with a stand-in for ImageMagick, put first on the search path.
// The script logs its arguments, folder and process group, keeps a copy of
// "in", then runs `action` in the folder the converter gave it.
struct FakeConverter {
    fs::path dir;
    std::string log;
    // Optional so that the destructor can restore PATH at a chosen moment, before the folder it
    // points to is deleted.
    std::optional<EnvGuard> path;

    explicit FakeConverter(const std::string& action) {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
        // literal.
        std::string tmpl = (ORIGINAL_TMP / "zevfake-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        log = at("log");
        // The script sets its own PATH because the one it inherits holds nothing but the fake's
        // folder, where cp, ps and tr would not be found. The braces send three lines into one
        // log: arguments, working folder, process group, the last with the padding of ps removed.
        // The input is copied before the action runs, so an action that deletes it still leaves
        // the copy.
        std::string script = "#!/bin/sh\nPATH=/usr/bin:/bin\n"
                             "{ echo \"$*\"; pwd; ps -o pgid= -p $$ | tr -d ' '; } > '" +
                             log + "'\ncp in '" + at("in.copy") + "'\n" + action + "\n";
        std::string p = at(IM);
        FILE* f = std::fopen(p.c_str(), "w");
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
        chmod(p.c_str(), 0755);
        // PATH becomes this folder alone, so a converter installed on the machine cannot answer in
        // place of the script.
        path.emplace("PATH", dir.string());
    }
    ~FakeConverter() {
        path.reset();
        // The error_code form keeps remove_all from throwing, which inside a destructor would end
        // the program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Splits the log into lines; text after the last newline would be dropped. Each run of the
    // script overwrites the log, so the lines belong to the latest conversion.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::string all = fx::read_file(log), cur;
        for (char c : all) {
            if (c == '\n') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }
};

const std::string JPEG_HEAD = std::string("\xFF\xD8\xFF\xE0", 4) + "not really a JPEG";

// SMALL is 32 bytes, 4 pixels of 4 bytes in each of 2 rows, so it splits into two rows of 16.
std::string small_png() {
    return Png{4, 2, 8, 6, 0, {small_raw().substr(0, 16), small_raw().substr(16)}}.bytes();
}

} // namespace

TEST(ConvertOutside, ArgumentsFolderAndProcessGroup) {
    fx::TempDir tmp, src;
    // The prepared answer lies outside the folder used as TMPDIR, so that folder can be expected
    // to be empty after each conversion.
    std::string made = src.file("made.png", small_png());
    FakeConverter fake("cp '" + made + "' out.png");
    EnvGuard t("TMPDIR", tmp.path.string());
    struct Row {
        std::string data;
        const char* coder;
    };
    // The coder name is derived from the first bytes of the data. The three PNG rows, 16-bit,
    // interlaced and signature only, are ones decode_png declines, which is why they reach the
    // converter at all.
    const Row rows[] = {
        {JPEG_HEAD, "jpeg"},
        {"GIF89a" + std::string(20, 'x'), "gif"},
        {std::string("II*\0", 4) + "tiff", "tiff"},
        {std::string("MM\0*", 4) + "tiff", "tiff"},
        {"BM" + std::string(30, 'x'), "bmp"},
        {PNG_SIG + ihdr(4, 2, 16, 6) + chunk("IEND", ""), "png"},
        {PNG_SIG + ihdr(4, 2, 8, 6, 1) + chunk("IEND", ""), "png"},
        {PNG_SIG, "png"},
    };
    const std::string folder = tmp.path.string() + "/ridaz-sips-" + std::to_string(getpid()) + "-";
    for (const Row& r : rows) {
        Decoded d = resources::decode_any(r.data, std::nullopt, false);
        ASSERT_TRUE(is_image(d, 4, 2)) << r.coder;
        EXPECT_EQ((*d)->rgba, SMALL);
        auto l = fake.lines();
        ASSERT_EQ(l.size(), 3u);
        // in[0] asks for the first frame or page alone. PNG32 without interlacing makes the output
        // 8-bit RGBA in plain row order, a form that decode_png reads; an interlaced answer would
        // be declined again.
        EXPECT_EQ(l[0], std::string(r.coder) + ":in[0] -interlace none PNG32:out.png");
        EXPECT_EQ(l[1].substr(0, folder.size()), folder);
        EXPECT_EQ(l[2], std::to_string(getpgrp())) << "the converter stays in our process group";
        // The script's copy shows that the converter received the input byte for byte.
        EXPECT_EQ(fx::read_file(fake.at("in.copy")), r.data);
        EXPECT_TRUE(listing(tmp.path).empty()) << "the temporary folder is removed";
    }
}

TEST(ConvertOutside, FailuresAreNone) {
    fx::TempDir tmp, src, empty;
    std::string made = src.file("made.png", small_png());
    std::string file = src.file("plain", "x");
    EnvGuard t("TMPDIR", tmp.path.string());
    // The first two actions leave a perfectly good out.png, so the exit status alone has to make
    // them fail. The others exit cleanly and fail on the output file itself.
    const std::string failing[] = {
        "cp '" + made + "' out.png; exit 1",     // non-zero exit
        "cp '" + made + "' out.png; kill -9 $$", // killed
        "exit 0",                                // no output
        "printf 'not a png' > out.png",          // output that does not decode
        "ln -s '" + made + "' out.png",          // output through a link is not followed
    };
    for (const std::string& a : failing) {
        FakeConverter fake(a);
        EXPECT_FALSE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value()) << a;
        EXPECT_TRUE(listing(tmp.path).empty()) << a;
    }
    {
        // Whatever the child leaves in our folder goes with it.
        FakeConverter fake("cp '" + made + "' out.png; rm in; mkdir in; echo x > magick-1");
        // The child replaced the input file by a folder and added a file of its own. The
        // conversion still succeeds, and the clean-up has to remove entries it did not create.
        EXPECT_TRUE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value());
        EXPECT_TRUE(listing(tmp.path).empty());
    }
    // No converter on the search path at all.
    {
        // The guard ends with this block, so the fake converter set up below starts from the old
        // PATH again.
        EnvGuard p("PATH", empty.path.string());
        EXPECT_FALSE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value());
        EXPECT_TRUE(is_none(resources::decode_any(JPEG_HEAD, std::nullopt, true)));
        EXPECT_TRUE(listing(tmp.path).empty());
    }
    // A TMPDIR that cannot hold a folder.
    FakeConverter fake("cp '" + made + "' out.png");
    // TMPDIR names a regular file, so no folder can be made beneath it. The conversion has to fail
    // even though a working converter is on PATH, and the last check shows that the file was left
    // alone.
    EnvGuard bad("TMPDIR", file);
    EXPECT_FALSE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value());
    EXPECT_EQ(fx::read_file(file), "x");
}

TEST(ConvertOutside, PlantedFolderAndLinksChangeNothingOutside) {
    fx::TempDir tmp, outside;
    std::string target = outside.file("precious", "keep me");
    std::string made = outside.file("made.png", small_png());
    FakeConverter fake("cp '" + made + "' out.png");
    EnvGuard t("TMPDIR", tmp.path.string());
    // The folder of the next conversion: one conversion shows the counter.
    ASSERT_TRUE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value());
    std::string used = fake.lines().at(1);
    std::string prefix = tmp.path.string() + "/ridaz-sips-" + std::to_string(getpid()) + "-";
    ASSERT_EQ(used.substr(0, prefix.size()), prefix);
    // Folder names end in a running number, so the one after the number just used is next. This
    // holds because nothing else in the process converts between here and the loop.
    long next = std::stol(used.substr(prefix.size())) + 1;
    // Plant the next folders as someone sharing TMPDIR could: an "in" link to
    // a file outside and an "out.png" ready to be read back; then a link in
    // place of the folder itself, pointing outside.
    for (long k = next; k < next + 4; ++k) {
        fs::path d = prefix + std::to_string(k);
        fs::create_directory(d);
        fs::create_symlink(target, d / "in");
        fs::copy_file(made, d / "out.png");
    }
    // This name is a link to a real folder. Following it would put the conversion's files among
    // those in outside.
    fs::create_directory_symlink(outside.path, prefix + std::to_string(next + 4));
    // One attempt for each planted name: four folders and one link. Each attempt uses up a number
    // and has to fail on the existing name, not work in the folder it finds there.
    for (int k = 0; k < 5; ++k) {
        EXPECT_FALSE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value()) << k;
    }
    EXPECT_EQ(fx::read_file(target), "keep me");
    EXPECT_EQ(listing(outside.path), (std::vector<std::string>{"made.png", "precious"}));
    for (long k = next; k < next + 4; ++k) {
        fs::path d = prefix + std::to_string(k);
        // Both planted entries are still in place, so a failed attempt did not clean up a folder
        // it had not made.
        EXPECT_EQ(listing(d), (std::vector<std::string>{"in", "out.png"}));
        EXPECT_TRUE(fs::is_symlink(d / "in"));
    }
    // Past the planted names the converter works again and leaves only them.
    EXPECT_TRUE(resources::convert_outside(JPEG_HEAD, "jpeg").has_value());
    // The five names left are the four planted folders and the link; the folder of the last,
    // successful conversion is gone.
    EXPECT_EQ(listing(tmp.path).size(), 5u);
}

TEST(ConvertOutside, AConverterPastTheTimeLimitIsKilled) {
    fx::TempDir tmp, src;
    std::string made = src.file("made.png", small_png());
    EnvGuard t("TMPDIR", tmp.path.string());
    EXPECT_EQ(resources::OUTSIDE_TIME_LIMIT, std::chrono::seconds(30));
    {
        // The stand-in becomes a sleep that would outlast the test.
        FakeConverter fake("echo $$ > '" + src.at("pid") + "'; cp '" + made + "' out.png; exec sleep 60");
        // steady_clock cannot be set back or forward, so a change of the system time does not
        // disturb the measured span.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(
            resources::convert_outside(JPEG_HEAD, "jpeg", std::chrono::milliseconds(300)).has_value());
        const auto took = std::chrono::steady_clock::now() - start;
        // The lower bound shows that the child was given its full limit. The upper one is wide
        // enough for a slow machine and still far below the 60 seconds the child would sleep.
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(20));
        // exec replaces the shell by sleep under the same process id, so the number written with
        // $$ is that of the process that has to be stopped.
        const pid_t child = static_cast<pid_t>(std::stol(fx::read_file(src.at("pid"))));
        errno = 0;
        // Signal 0 delivers nothing and just tests whether the process exists. A child that was
        // killed but not waited for would still be found, so ESRCH shows that it was reaped as
        // well.
        EXPECT_EQ(::kill(child, 0), -1) << "the converter is killed and waited for";
        EXPECT_EQ(errno, ESRCH);
        EXPECT_TRUE(listing(tmp.path).empty()) << "its folder goes, output and all";
    }
    // One that answers within the limit is read as usual.
    FakeConverter quick("sleep 0.1; cp '" + made + "' out.png");
    EXPECT_TRUE(resources::convert_outside(JPEG_HEAD, "jpeg", std::chrono::seconds(10)).has_value());
    EXPECT_TRUE(listing(tmp.path).empty());
}

TEST(ConvertOutside, ConcurrentConversionsUseTheirOwnFolders) {
    fx::TempDir tmp, src;
    std::string made = src.file("made.png", small_png());
    // Each child answers after a pause, so the conversions overlap.
    FakeConverter fake("sleep 0.2; cp '" + made + "' out.png");
    // Both environment changes are made before the threads start and undone after they are joined,
    // since setenv must not run while other threads may read the environment.
    EnvGuard t("TMPDIR", tmp.path.string());
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < 6; ++k) {
        ts.emplace_back([&] {
            // The pixels are compared as well as the success, because conversions sharing a folder
            // could overwrite or remove each other's files.
            if (auto img = resources::convert_outside(JPEG_HEAD, "jpeg"); img && img->rgba == SMALL) {
                ++good;
            }
        });
    }
    for (auto& th : ts) {
        // Joining first also keeps the loop's captured locals alive for as long as a thread uses
        // them, and makes the count final.
        th.join();
    }
    EXPECT_EQ(good.load(), 6);
    EXPECT_TRUE(listing(tmp.path).empty());
}

// The same formats through the real ImageMagick.
TEST(ConvertOutside, ImageMagickFormats) {
    // The test needs the real program and is skipped, not failed, on machines without it.
    if (!fx::have(IM)) {
        GTEST_SKIP() << IM << " (Debian imagemagick) is not installed";
    }
    fx::TempDir tmp, work;
    EnvGuard t("TMPDIR", tmp.path.string());
    struct Row {
        const char* what;
        std::string args, out;
        bool exact;     // lossless formats give the pixels back
        bool has_alpha; // formats that keep the transparent pixel
    };
    const Row rows[] = {
        {"interlaced PNG", "-interlace PNG", "PNG32:i.png", true, true},
        {"16-bit PNG", "-depth 16", "PNG64:d.png", true, true},
        {"BMP", "", "BMP3:a.bmp", true, false},
        {"TIFF", "", "TIFF:a.tif", true, true},
        {"GIF", "", "GIF:a.gif", true, false},
        {"JPEG", "-quality 100", "JPEG:a.jpg", false, false},
    };
    for (const Row& r : rows) {
        auto bytes = im_make(work, r.args, r.out);
        ASSERT_TRUE(bytes) << r.what;
        if (std::string(r.what) == "interlaced PNG") {
            // Offset 28 is the interlace flag and offset 24 below is the depth. Without these
            // checks the tool might write a plain PNG that decode_png handles itself, and the
            // converter would go untested.
            ASSERT_EQ((*bytes)[28], 1) << "the fixture is interlaced";
        }
        if (std::string(r.what) == "16-bit PNG") {
            ASSERT_EQ((*bytes)[24], 16) << "the fixture is 16 bits deep";
        }
        Decoded d = resources::decode_any(*bytes, std::nullopt, false);
        ASSERT_TRUE(is_image(d, 4, 2)) << r.what;
        const auto& got = (*d)->rgba;
        for (size_t i = 0; i < 28; ++i) { // the first seven pixels are opaque
            int diff = std::abs(int(got[i]) - int(SMALL[i]));
            // Lossless formats must match exactly; JPEG may be off by up to 40 per channel, since
            // its compression smears neighbouring colours in such a small picture.
            EXPECT_LE(diff, r.exact ? 0 : 40) << r.what << " byte " << i;
        }
        if (r.has_alpha) {
            // Byte 31 is the alpha of the eighth and last pixel, 4 * 7 + 3.
            EXPECT_EQ(got[31], 0) << r.what;
        }
        EXPECT_TRUE(listing(tmp.path).empty()) << r.what;
    }
    // An animated GIF gives its first frame.
    ASSERT_EQ(fx::run_in(work.path.string(),
                         std::string(IM) + " -size 3x2 xc:red xc:blue xc:lime -loop 0 anim.gif"),
              0);
    Decoded d = resources::decode_any(fx::read_file(work.at("anim.gif")), std::nullopt, false);
    ASSERT_TRUE(is_image(d, 3, 2));
    for (size_t i = 0; i < 6; ++i) {
        // All six pixels have to be red, the first frame; blue or lime would mean that another
        // frame was taken.
        EXPECT_EQ(std::vector<uint8_t>((*d)->rgba.begin() + 4 * i, (*d)->rgba.begin() + 4 * i + 4),
                  rgba_of({255, 0, 0, 255}));
    }
    // Data that only looks like a format gives none and leaves nothing.
    EXPECT_TRUE(is_none(resources::decode_any(JPEG_HEAD, std::nullopt, false)));
    EXPECT_TRUE(is_none(resources::decode_any(PNG_SIG, std::nullopt, false)));
    EXPECT_TRUE(listing(tmp.path).empty());
}

TEST(ConvertOutside, DeclinedPngsWithoutImageMagickAreNone) {
    fx::TempDir tmp, empty;
    EnvGuard t("TMPDIR", tmp.path.string());
    EnvGuard p("PATH", empty.path.string());
    // These are the three PNG kinds that decode_png declines. With an empty search path nothing
    // else can take them, and the outcome is none and not an error.
    for (const std::string& s : {PNG_SIG + ihdr(4, 2, 16, 6) + chunk("IEND", ""),
                                 PNG_SIG + ihdr(4, 2, 8, 6, 1) + chunk("IEND", ""), PNG_SIG}) {
        EXPECT_TRUE(is_none(resources::decode_any(s, std::nullopt, false)));
    }
    // Everything else still decodes.
    EXPECT_TRUE(is_image(resources::decode_any(small_png(), std::nullopt, false), 4, 2));
    EXPECT_TRUE(listing(tmp.path).empty());
}

TEST(ConvertOutside, ColourType5NeverRunsTheConverter) {
    fx::TempDir tmp;
    FakeConverter fake("exit 0");
    EnvGuard t("TMPDIR", tmp.path.string());
    Decoded d = resources::decode_any(PNG_SIG + ihdr(2, 2, 8, 5) + chunk("IEND", ""), std::nullopt, false);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "KeyError: 5");
    // decode_png answers colour type 5 with an error, and an error ends the search, while none
    // would go on to the converter. The script writes its log on every run, so a missing log shows
    // that it did not start.
    EXPECT_FALSE(fx::exists(fake.log));
    EXPECT_TRUE(listing(tmp.path).empty());
}

// ---- Doom flats and pictures ---------------------------------------------------

namespace {

// A Doom picture: header, column table, then each column's post bytes as
// given (posts and the 255 end written by the caller).
std::string doom_picture(int w, int h, const std::vector<std::string>& columns) {
    // Width, height and two zero offsets fill the 8-byte header. The width is written as given and
    // need not match the number of columns, which lets a test claim more or fewer than the table
    // holds.
    std::string head = fx::le16(w) + fx::le16(h) + fx::le16(0) + fx::le16(0);
    std::string table, data;
    // Column offsets count from the start of the picture, past header and table: with three
    // columns the first one begins at 8 + 12 = 20.
    int64_t base = 8 + 4 * static_cast<int64_t>(columns.size());
    for (const std::string& c : columns) {
        // The offset is taken before the column is appended. An empty last column therefore points
        // exactly at the end of the data.
        table += fx::le32(base + static_cast<int64_t>(data.size()));
        data += c;
    }
    return head + table + data;
}

// One post: top delta, pixel indexes, with the pad bytes around them.
std::string post(int delta, const std::vector<int>& pixels) {
    // The layout is top delta, pixel count, a pad byte, the pixels and another pad byte: post(0,
    // {1, 2}) gives 0, 2, 0, 1, 2, 0. The count does not include the pads.
    std::string s{static_cast<char>(delta), static_cast<char>(pixels.size()), 0};
    for (int p : pixels) {
        s += static_cast<char>(p);
    }
    return s + '\0';
}

// 255 in the place of a top delta ends the column.
const std::string END = "\xFF";

// Reads a column back as palette indexes, with -1 for transparent pixels. It takes the red channel
// as the index, so it works just for pictures decoded with test_palette.
std::vector<int> column_of(const Img& img, int64_t x) {
    std::vector<int> out;
    for (int64_t y = 0; y < img.height; ++y) {
        const uint8_t* px = img.rgba.data() + 4 * (y * img.width + x);
        out.push_back(px[3] == 0 ? -1 : px[0]);
    }
    return out;
}

} // namespace

TEST(DecodeFlat, SizesAndPalette) {
    const std::string pal = test_palette();
    struct Row {
        size_t len;
        int64_t side; // 0: none
    };
    for (Row r : {Row{4096, 64}, Row{4160, 64}, Row{64, 8}, Row{16384, 128}, Row{49, 0}, Row{36, 0},
                  Row{4097, 0}, Row{0, 0}}) {
        std::string d;
        for (size_t k = 0; k < r.len; ++k) {
            // A step of 13 per byte alone would repeat every four rows of 64, as 4 * 64 * 13 is a
            // multiple of 256. The added k / 64 shifts each row by one more, so rows taken from
            // the wrong place are noticed.
            d += static_cast<char>(k * 13 + k / 64);
        }
        Decoded f = resources::decode_flat(d, pal);
        // 4160 bytes are 64 more than a 64 x 64 flat and still read as one. 49 and 36 are squares
        // too, but not accepted sizes.
        if (r.side == 0) {
            EXPECT_TRUE(is_none(f)) << r.len;
            continue;
        }
        ASSERT_TRUE(is_image(f, r.side, r.side)) << r.len;
        std::vector<int> idx;
        // Just the first side * side bytes are pixels, so for 4160 bytes the last 64 have no say
        // in the picture.
        for (size_t k = 0; k < static_cast<size_t>(r.side * r.side); ++k) {
            idx.push_back(static_cast<unsigned char>(d[k]));
        }
        EXPECT_EQ((*f)->rgba, pal_rgba(idx)) << r.len;
    }
    EXPECT_TRUE(is_none(resources::decode_flat(std::string(4096, 'a'), std::nullopt)));
    // A palette of 100 entries: byte 100 has no colour.
    std::string d(64, '\x05');
    // A single bad byte at the very end fails the whole flat. With 99, the last entry of the
    // palette, the same data decodes.
    d[63] = 100;
    Decoded f = resources::decode_flat(d, test_palette(100));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "index out of range (palette)");
    d[63] = 99;
    EXPECT_TRUE(is_image(resources::decode_flat(d, test_palette(100)), 8, 8));
}

TEST(DecodePicture, PostsAndTallPictures) {
    const std::string pal = test_palette();
    // Column 0: two posts; column 1: transparent; column 2: a post running
    // past the height is cut.
    std::string pic =
        doom_picture(3, 4, {post(0, {1, 2}) + post(3, {4}) + END, END, post(2, {7, 8, 9}) + END});
    Decoded d = resources::decode_picture(pic, pal);
    ASSERT_TRUE(is_image(d, 3, 4));
    // Row 2 lies between the two posts and stays transparent. In the third column the post starts
    // at row 2 of 4, so 7 and 8 are drawn and 9 falls outside.
    EXPECT_EQ(column_of(**d, 0), (std::vector<int>{1, 2, -1, 4}));
    EXPECT_EQ(column_of(**d, 1), (std::vector<int>{-1, -1, -1, -1}));
    EXPECT_EQ(column_of(**d, 2), (std::vector<int>{-1, -1, 7, 8}));

    // Tall picture: a second top delta not above the current top counts on
    // from it (254 + 10 = row 264).
    std::vector<int> run(254, 3);
    // The first post covers rows 0 to 253. The empty post moves the top to 254, being above 0, and
    // draws nothing. The next delta, 10, is not above 254, so it is added to it and the pixels
    // land on rows 264 and 265.
    std::string tall = doom_picture(1, 300, {post(0, run) + post(254, {}) + post(10, {5, 6}) + END});
    d = resources::decode_picture(tall, pal);
    ASSERT_TRUE(is_image(d, 1, 300));
    std::vector<int> col = column_of(**d, 0);
    EXPECT_EQ(col[253], 3);
    EXPECT_EQ(col[254], -1);
    EXPECT_EQ(col[264], 5);
    EXPECT_EQ(col[265], 6);
    // Row 10 still shows the first post, so the last delta was not read as a row of its own.
    EXPECT_EQ(col[10], 3);
    // A delta above the current top is taken as the row itself.
    d = resources::decode_picture(doom_picture(1, 8, {post(2, {1}) + post(5, {2}) + END}), pal);
    EXPECT_EQ(column_of(**d, 0), (std::vector<int>{-1, -1, 1, -1, -1, 2, -1, -1}));
    // ... and a delta of 1 after row 2 lands on row 3.
    d = resources::decode_picture(doom_picture(1, 8, {post(2, {1}) + post(1, {2}) + END}), pal);
    EXPECT_EQ(column_of(**d, 0), (std::vector<int>{-1, -1, 1, 2, -1, -1, -1, -1}));
}

TEST(DecodePicture, EdgesAndErrors) {
    const std::string pal = test_palette();
    // Data that ends inside a post: the pixels there are drawn, the rest cut.
    std::string cut = doom_picture(1, 4, {post(0, {1, 2, 3})});
    // The post is the bytes 0, 3, 0, 1, 2, 3, 0. Dropping the last two removes the closing pad and
    // the third pixel, while the count still says three.
    cut.resize(cut.size() - 2);
    Decoded d = resources::decode_picture(cut, pal);
    ASSERT_TRUE(is_image(d, 1, 4));
    EXPECT_EQ(column_of(**d, 0), (std::vector<int>{1, 2, -1, -1}));
    // A column offset at or past the end is an empty column; a column that
    // runs off the data without its 255 simply ends.
    std::string off = doom_picture(2, 2, {post(0, {1, 1}), ""});
    // The second column is empty, so its offset equals the size of the data, 16 + 6 = 22. The
    // first one has no closing 255 and ends with the data.
    d = resources::decode_picture(off, pal);
    ASSERT_TRUE(is_image(d, 2, 2));
    EXPECT_EQ(column_of(**d, 1), (std::vector<int>{-1, -1}));

    struct Row {
        const char* what;
        std::string data;
        const char* error; // null: none
    };
    // The only column is a single top delta of 0, and the data stops where the pixel count should
    // follow.
    std::string lenless = doom_picture(1, 4, {std::string(1, '\0')});
    // "Width 4097" comes with a complete column table, so it is not a short table that has it
    // declined. "Column table cut" keeps 20 of the 24 bytes that the header and four offsets need.
    const Row rows[] = {
        {"length byte missing", lenless, "index out of range"},
        {"index beyond the palette", doom_picture(1, 2, {post(0, {200}) + END}),
         "index out of range (palette)"},
        {"width 0", doom_picture(0, 4, {}), nullptr},
        {"width 4097", fx::le16(4097) + fx::le16(4) + std::string(4 + 4 * 4097, '\0'), nullptr},
        {"height 0", doom_picture(1, 0, {END}), nullptr},
        {"negative height", doom_picture(1, -3, {END}), nullptr},
        {"column table cut", doom_picture(4, 4, {END, END, END, END}).substr(0, 20), nullptr},
        {"seven bytes", std::string(7, '\x01'), nullptr},
    };
    for (const Row& r : rows) {
        // The palette has 100 entries, so index 200 has no colour; the rows that give none do so
        // before any colour matters.
        Decoded got = resources::decode_picture(r.data, test_palette(100));
        if (r.error == nullptr) {
            EXPECT_TRUE(is_none(got)) << r.what;
        } else {
            ASSERT_FALSE(got) << r.what;
            EXPECT_EQ(got.error(), r.error) << r.what;
        }
    }
    // Pixels past the height are not drawn, so their colours are never
    // looked up.
    d = resources::decode_picture(doom_picture(1, 1, {post(0, {5, 200}) + END}), test_palette(100));
    EXPECT_TRUE(is_image(d, 1, 1));
    EXPECT_TRUE(is_none(resources::decode_picture(doom_picture(1, 1, {END}), std::nullopt)));
}

TEST(DecodeAny, FlatFirstOrder) {
    const std::string pal = test_palette();
    // 4096 bytes that also read as a 2 x 2 Doom picture.
    std::string pic = doom_picture(2, 2, {post(0, {1, 2}) + END, post(1, {3}) + END});
    // Bytes after the last column do not disturb a Doom picture, because columns are found through
    // their offsets. Padding to 4096 therefore makes data that is valid in both formats, and the
    // size of the result tells which decoder ran.
    std::string both = pic + std::string(4096 - pic.size(), '\x09');
    Decoded d = resources::decode_any(both, pal, false);
    ASSERT_TRUE(is_image(d, 2, 2));
    d = resources::decode_any(both, pal, true);
    ASSERT_TRUE(is_image(d, 64, 64));
    // Each order falls back to the other.
    EXPECT_TRUE(is_image(resources::decode_any(pic, pal, true), 2, 2));
    EXPECT_TRUE(is_image(resources::decode_any(std::string(4096, '\x30'), pal, false), 64, 64));
    // Without a palette only PNG decodes.
    EXPECT_TRUE(is_none(resources::decode_any(both, std::nullopt, true)));
    EXPECT_TRUE(is_image(resources::decode_any(small_png(), std::nullopt, true), 4, 2));
    // An error of the first decoder is the answer.
    std::string bad(64, '\x05');
    // 64 bytes read as an 8 x 8 flat whose index 5 lies past a palette of three entries.
    Decoded e = resources::decode_any(bad, test_palette(3), true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "index out of range (palette)");
}

// ---- TEXTURES -------------------------------------------------------------------

namespace {

// A definition is a pair of the name and a second pair: whether it was made as a flat, then the
// composite itself. at() turns a wrong index into an exception.
const resources::Composite& def(const resources::Definitions& d, size_t i) {
    return d.at(i).second.second;
}

} // namespace

TEST(TexturesLump, Definitions) {
    auto d = resources::parse_textures_lump("texture \"WALL1\", 64, 128 { patch \"P1\", 0, 0 }");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "WALL1");
    EXPECT_FALSE(d->at(0).second.first);
    EXPECT_EQ(def(*d, 0).name, "WALL1");
    EXPECT_EQ(def(*d, 0).width, 64);
    EXPECT_EQ(def(*d, 0).height, 128);
    ASSERT_EQ(def(*d, 0).patches.size(), 1u);
    EXPECT_EQ(def(*d, 0).patches[0].name, "P1");
    EXPECT_EQ(def(*d, 0).patches[0].x, 0);

    // "optional" is skipped and not taken as the name, commas may be left out, and an empty block
    // gives a composite without patches.
    d = resources::parse_textures_lump("WallTexture optional Foo 32 32 { }");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "FOO");
    EXPECT_TRUE(def(*d, 0).patches.empty());

    d = resources::parse_textures_lump("Flat F1, 64, 64");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_TRUE(d->at(0).second.first) << "made as a flat";
    // Commas are tokens of their own: the text with commas has six tokens and is accepted, the
    // same words without them are just four.
    d = resources::parse_textures_lump("Flat F1 64 64");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->empty()) << "four tokens are no definition";

    // A bad width skips the keyword and the scan goes on after it.
    d = resources::parse_textures_lump("texture X1, abc, 64 { } sprite S1, 8, 8");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "S1");
    // A width of nan is treated like a word that is no number: the definition is skipped. In the
    // second one the word after the keyword is its name even though it is a keyword too, and the
    // loose 3 and 4 after the size are passed over.
    d = resources::parse_textures_lump("texture X nan 64 { } texture texture 1 2 3 4");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "TEXTURE");

    // Scales, nesting, flips and rotation.
    d = resources::parse_textures_lump("Texture \"Big\" 10.9, -5.9 { XScale 2.0 YScale 0.5 Offset 1, 2\n"
                                       "  SomeBlock { XScale 9 }\n"
                                       "  Patch \"A\", 1.7, -2 { FlipX Rotate -90 }\n"
                                       "  Patch B 3 4 { flipy rotate 45 rotate 180 }\n"
                                       "  Graphic C, 5, 6\n"
                                       "  Sprite D 7 8 }");
    ASSERT_TRUE(d) << d.error();
    // Sizes and offsets are cut toward zero: 10.9 gives 10, -5.9 gives -5 and 1.7 gives 1. The
    // XScale 9 sits in an unknown inner block and must not replace the 2.0 outside it.
    const resources::Composite& c = def(*d, 0);
    EXPECT_EQ(c.name, "BIG");
    EXPECT_EQ(c.width, 10);
    EXPECT_EQ(c.height, -5);
    EXPECT_EQ(c.xscale, 2.0);
    EXPECT_EQ(c.yscale, 0.5);
    ASSERT_EQ(c.patches.size(), 4u);
    EXPECT_EQ(c.patches[0].name, "A");
    EXPECT_EQ(c.patches[0].x, 1);
    EXPECT_EQ(c.patches[0].y, -2);
    EXPECT_TRUE(c.patches[0].flipx);
    EXPECT_FALSE(c.patches[0].flipy);
    // Turns are brought into the range from 0, so -90 becomes 270. When rotate appears twice, as
    // in patch B, the later value counts.
    EXPECT_EQ(c.patches[0].rotate, 270);
    EXPECT_TRUE(c.patches[1].flipy);
    EXPECT_EQ(c.patches[1].rotate, 180);
    EXPECT_EQ(c.patches[2].name, "C");
    EXPECT_EQ(c.patches[3].name, "D");
    EXPECT_EQ(c.patches[3].y, 8);

    // A name defined twice stands at the place of the first definition.
    d = resources::parse_textures_lump("texture A 1 1 texture B 2 2 flat a 3 3 { }");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 2u);
    // "flat a" folds to the name A, so it replaces the first definition, size and kind included,
    // but keeps its place ahead of B.
    EXPECT_EQ(d->at(0).first, "A");
    EXPECT_EQ(def(*d, 0).width, 3);
    EXPECT_TRUE(d->at(0).second.first);
    EXPECT_EQ(d->at(1).first, "B");
}

TEST(TexturesLump, CommentsQuotesAndNames) {
    // A // inside a quoted name cuts the rest of that line.
    auto d = resources::parse_textures_lump("texture \"A//B\", 1, 2\n3 4 5 6");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    // The cut leaves an opening quote without a partner, so the name is read as a plain word and
    // loses its quote. Everything after the // on that line is gone, which makes 3 and 4 from the
    // next line the size.
    EXPECT_EQ(d->at(0).first, "A");
    EXPECT_EQ(def(*d, 0).width, 3);
    // Block comments, the shortest one being /**/; an unclosed /* is text.
    d = resources::parse_textures_lump("/**/texture /* x */ N1 /*\n*/ 5 6 7 8");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "N1");
    d = resources::parse_textures_lump("texture N/*2 7 8 9 10");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at(0).first, "N/*2");
    // An unclosed quote starts a plain word; quotes come off both ends.
    d = resources::parse_textures_lump("texture \"Q\" 1 1 texture X\"\" 2 2 texture \"open 2 2 3 4");
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 3u);
    EXPECT_EQ(d->at(0).first, "Q");
    // The two quotes at the end of X are stripped, as is the single one in front of "open".
    EXPECT_EQ(d->at(1).first, "X");
    EXPECT_EQ(d->at(2).first, "OPEN");
    // "" is a token of its own: here the name, and Q a bad width.
    d = resources::parse_textures_lump("texture \"\"Q\"\" 1 1");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->empty());
    // Names are Latin-1 upper-cased with full rules; commas and braces split
    // words; 0xA0 is white space.
    d = resources::parse_textures_lump("texture stra\xDF"
                                       "e,1\xA0"
                                       "2{}texture \xE0x 3 4{}");
    // The input literal is split after \xDF and \xA0, since the letter e and the digit 2 behind
    // them would be read as more hex digits. 0xA0 separates the width 1 from the height 2.
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 2u);
    EXPECT_EQ(d->at(0).first, "STRASSE");
    EXPECT_EQ(def(*d, 0).height, 2);
    EXPECT_EQ(d->at(1).first, "\xC3\x80X");
}

TEST(TexturesLump, Errors) {
    struct Row {
        const char* text;
        const char* error;
    };
    // A width that is no number skips the definition, but a height that is none is an error, and
    // so is infinity in either place. In "B 1 , , x" the first comma is taken as the separator,
    // leaving the second one as the height. Text that ends where a value is due reports an index
    // out of range.
    const Row rows[] = {
        {"texture X1, 64, abc { }", "could not convert string to float: 'abc'"},
        {"texture X1, 64, nan { }", "could not convert string to float: 'nan'"},
        {"texture X1, inf, 2 { }", "cannot convert float infinity to integer"},
        {"texture X1, 2, -inf { }", "cannot convert float infinity to integer"},
        {"texture A 1 2 texture B 1 , , x", "could not convert string to float: ','"},
        {"texture optional A , 1 ,", "list index out of range"},
        {"texture A 1 2 { xscale", "list index out of range"},
        {"texture A 1 2 { yscale abc }", "could not convert string to float: 'abc'"},
        {"texture A 1 2 { patch }", "list index out of range"},
        {"texture A 1 2 { patch P } x", "could not convert string to float: '}'"},
        {"texture A 1 2 { patch P 1", "list index out of range"},
        {"texture A 1 2 { patch P 1 2 { rotate", "list index out of range"},
        {"texture A 1 2 { patch P 1 2 { rotate x } }", "could not convert string to float: 'x'"},
        {"texture A 1 2 { patch P 1 inf }", "cannot convert float infinity to integer"},
        {"texture optional", nullptr},
    };
    for (const Row& r : rows) {
        auto d = resources::parse_textures_lump(r.text);
        if (r.error == nullptr) {
            EXPECT_TRUE(d && d->empty()) << r.text;
            continue;
        }
        ASSERT_FALSE(d) << r.text;
        EXPECT_EQ(d.error(), r.error) << r.text;
    }
}

TEST(TexturesLump, HugeAndOddNumbersSaturate) {
    // Offsets and sizes past 64 bits saturate; scales keep any double.
    auto d = resources::parse_textures_lump(
        "texture A 1e300 -1e300 { xscale nan yscale -inf patch P 1e30 -1e30 }");
    ASSERT_TRUE(d) << d.error();
    const resources::Composite& c = def(*d, 0);
    // 1e300 is finite and saturates to the largest 64-bit value, while an infinite size is an
    // error, as the tests above show. Scales stay doubles, so nan and -inf pass through unchanged.
    EXPECT_EQ(c.width, INT64_MAX);
    EXPECT_EQ(c.height, INT64_MIN);
    EXPECT_TRUE(std::isnan(c.xscale));
    EXPECT_EQ(c.yscale, -INFINITY);
    EXPECT_EQ(c.patches.at(0).x, INT64_MAX);
    EXPECT_EQ(c.patches.at(0).y, INT64_MIN);
    EXPECT_EQ(*resources::int_float_req("-7.9"), -7);
    EXPECT_EQ(*resources::int_float_req("1_000"), 1000);
    // 1e999 overflows to infinity while it is parsed, and so fails on the conversion to an integer
    // instead of saturating.
    EXPECT_EQ(resources::int_float_req("1e999").error(), "cannot convert float infinity to integer");
}

// ---- TEXTURE1 / TEXTURE2 ---------------------------------------------------------

namespace {

// One texture as the builder writes it. A patch index is not checked against a name list, so tests
// can use indexes such as 3 or -1 that match no name.
struct Tex {
    std::string name;
    int w, h;
    std::vector<std::array<int, 3>> patches; // x, y, patch index
};

// A TEXTURE lump in the Doom layout (10-byte patch entries), or the Strife
// layout (6-byte entries) when `strife`.
std::string texture_lump(const std::vector<Tex>& texes, bool strife = false) {
    std::string head = fx::le32(static_cast<int64_t>(texes.size()));
    std::string body;
    // Offsets count from the start of the lump, behind the texture count and the offset table: for
    // three textures the first record lies at 4 + 12 = 16.
    int64_t base = 4 + 4 * static_cast<int64_t>(texes.size());
    std::string offsets;
    for (const Tex& t : texes) {
        offsets += fx::le32(base + static_cast<int64_t>(body.size()));
        body += fx::name8(t.name) + fx::le32(0) + fx::le16(t.w) + fx::le16(t.h);
        // The layouts differ in the four bytes before the patch count. A Doom record has 22 bytes
        // before its patches, with the count at 20; a Strife record has 18, with the count at 16.
        if (strife) {
            body += fx::le16(static_cast<int>(t.patches.size()));
        } else {
            body += fx::le32(0) + fx::le16(static_cast<int>(t.patches.size()));
        }
        for (const auto& p : t.patches) {
            body += fx::le16(p[0]) + fx::le16(p[1]) + fx::le16(p[2]);
            if (!strife) {
                // Doom entries carry two more 16-bit fields than Strife ones, which makes them 10
                // bytes and not 6.
                body += fx::le16(1) + fx::le16(0);
            }
        }
    }
    return head + offsets + body;
}

std::string pnames_lump(const std::vector<std::string>& names) {
    std::string s = fx::le32(static_cast<int64_t>(names.size()));
    for (const std::string& n : names) {
        s += fx::name8(n);
    }
    return s;
}

} // namespace

TEST(TextureLump, DoomAndStrifeLayouts) {
    std::string pn = pnames_lump({"PA", "pb", "PC"});
    // The arguments are the bytes, the position where the name list starts in them, and the number
    // of names.
    resources::PatchNames names{pn, 0, 3};
    for (bool strife : {false, true}) {
        // First patches with y <= 0, which the layout test reads as no
        // Doom patch count.
        std::string lump = texture_lump({{"WALL", 64, 32, {{1, -2, 0}, {-3, 4, 2}, {5, 5, 3}, {6, 6, -1}}},
                                         {"other", 8, 8, {{0, 0, 1}}},
                                         {"WALL", 16, 16, {{0, -5, 0}}}},
                                        strife);
        auto t = resources::parse_texture_lump(lump, names);
        ASSERT_TRUE(t) << t.error();
        ASSERT_EQ(t->size(), 2u) << "a later WALL replaces the first in place";
        // The result keeps the order of first sight: WALL holds its first place with the size of
        // the later definition, 16 x 16.
        EXPECT_EQ((*t)[0].name, "WALL");
        EXPECT_EQ((*t)[0].width, 16);
        EXPECT_EQ((*t)[1].name, "OTHER");
        ASSERT_EQ((*t)[1].patches.size(), 1u);
        EXPECT_EQ((*t)[1].patches[0].name, "PB");
        std::string one =
            texture_lump({{"WALL", 64, 32, {{1, -2, 0}, {-3, 4, 2}, {5, 5, 3}, {6, 6, -1}}}}, strife);
        auto w = resources::parse_texture_lump(one, names);
        ASSERT_TRUE(w) << w.error();
        const resources::Composite& c = w->at(0);
        EXPECT_EQ(c.width, 64);
        EXPECT_EQ(c.height, 32);
        // The list has names for 0, 1 and 2. The patches with index 3 and -1 match none of them
        // and are left out without an error, so PA and PC remain.
        ASSERT_EQ(c.patches.size(), 2u) << "indexes outside PNAMES drop their patch";
        EXPECT_EQ(c.patches[0].name, "PA");
        EXPECT_EQ(c.patches[0].x, 1);
        EXPECT_EQ(c.patches[0].y, -2);
        EXPECT_EQ(c.patches[1].name, "PC");
        EXPECT_EQ(c.patches[1].x, -3);
    }
    // A Doom patch count that overruns the lump reads the Strife layout:
    // here the count at 16 is 1 and its one entry starts at 18.
    std::string odd = fx::le32(1) + fx::le32(8) + fx::name8("ODD") + fx::le32(0) + fx::le16(4) + fx::le16(4) +
                      fx::le16(1) + fx::le16(0) + fx::le16(7) + fx::le16(0);
    // Eight bytes of count and offset, then a 24-byte record. Read as Doom, the count at 20 is 7,
    // and seven entries of 10 bytes cannot fit. Read as Strife, the count at 16 is 1 and the entry
    // at 18 is x = 0, y = 7, patch 0.
    ASSERT_EQ(odd.size(), 8u + 24u);
    auto t = resources::parse_texture_lump(odd, names);
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->at(0).patches.size(), 1u);
    EXPECT_EQ(t->at(0).patches[0].x, 0);
    EXPECT_EQ(t->at(0).patches[0].y, 7);
    EXPECT_EQ(t->at(0).patches[0].name, "PA");
}

TEST(TextureLump, Errors) {
    resources::PatchNames none{"", 0, 0};
    struct Row {
        const char* what;
        std::string lump;
        const char* error; // null: no textures
    };
    std::string one = texture_lump({{"A", 1, 1, {{0, -1, 0}}}}, true);
    // "Offsets cut" announces three textures, 12 bytes of offsets, and supplies four. A Strife
    // record without patches is just 18 bytes, so as the last thing in the lump it ends before the
    // Doom count at 20, and telling the layouts apart already fails.
    const Row rows[] = {
        {"short lump", "abc", nullptr},
        {"no textures", fx::le32(0), nullptr},
        {"negative count", fx::le32(-1), "bad char in struct format"},
        {"offsets cut", fx::le32(3) + fx::le32(0), "unpack requires a buffer of 12 bytes"},
        {"size cut", fx::le32(1) + fx::le32(8) + "ABCDEFGH" + "1234" + "xx",
         "unpack requires a buffer of 4 bytes"},
        {"count cut", fx::le32(1) + fx::le32(8) + std::string(21, '\0'),
         "unpack requires a buffer of 2 bytes"},
        {"patch cut", one.substr(0, one.size() - 2), "unpack requires a buffer of 6 bytes"},
        {"Strife texture at the end", texture_lump({{"A", 1, 1, {}}}, true),
         "unpack requires a buffer of 2 bytes"},
    };
    for (const Row& r : rows) {
        auto t = resources::parse_texture_lump(r.lump, none);
        if (r.error == nullptr) {
            EXPECT_TRUE(t && t->empty()) << r.what;
        } else {
            ASSERT_FALSE(t) << r.what;
            EXPECT_EQ(t.error(), r.error) << r.what;
        }
    }
    // Offsets count from the end when negative, as sequence slices do (a
    // field whose slice would cross the end is short).
    std::string tail =
        fx::name8("TAIL") + fx::le32(0) + fx::le16(2) + fx::le16(3) + fx::le32(0) + fx::le16(0) + "!";
    // tail is 23 bytes, so the offset -23 points at its start, byte 8 of the lump. The closing "!"
    // keeps the last field away from the end: counted from the end, a slice running up to it would
    // stop at 0 and come out empty.
    std::string neg = fx::le32(1) + fx::le32(-static_cast<int64_t>(tail.size())) + tail;
    auto t = resources::parse_texture_lump(neg, none);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->at(0).name, "TAIL");
    EXPECT_EQ(t->at(0).height, 3);
}

TEST(TextureLump, PatchNamesReadWhereTheyLie) {
    // Names past the image are empty; a huge count costs nothing.
    std::string pn = pnames_lump({"AA", "BB"});
    resources::PatchNames names{pn, 0, 2000000000};
    // Names are looked up when asked for, so two billion announced entries take no memory, and one
    // past the bytes at hand reads as empty.
    EXPECT_EQ(names.name(1), "BB");
    EXPECT_EQ(names.name(2), "");
    EXPECT_EQ(names.name(1999999999), "");
    std::string moved = "xyz" + pn;
    // The list starts three bytes in, behind "xyz", and index 0 still finds the first name.
    resources::PatchNames shifted{moved, 3, 2};
    EXPECT_EQ(shifted.name(0), "AA");
    EXPECT_EQ(resources::name8(std::string("a\0b\0\0", 5)), std::string("A\0B", 3));
}

// ---- the resource store -----------------------------------------------------------

namespace {

using Px = std::array<int, 4>;

// x and y have to lie inside the picture, as nothing is checked here; the tests assert the size
// first or know it from the definition.
Px px(const Img& img, int64_t x, int64_t y) {
    const uint8_t* p = img.rgba.data() + 4 * (y * img.width + x);
    return {p[0], p[1], p[2], p[3]};
}

// A PNG whose pixel (x, y) is (x, y, blue, alpha).
std::string coord_png(uint32_t w, uint32_t h, int blue = 100, int alpha = 255) {
    // Each pixel names its own origin in red and green, so a test can tell where a drawn pixel
    // came from after turns, flips and clipping. Coordinates are cut to a byte, which keeps them
    // unique up to 256 x 256.
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < h; ++y) {
        std::string r;
        for (uint32_t x = 0; x < w; ++x) {
            r += bytes_of({static_cast<int>(x), static_cast<int>(y), blue, alpha});
        }
        rows.push_back(r);
    }
    return Png(w, h, 8, 6, 0, rows).bytes();
}

resources::Resources store_of(const std::vector<std::string>& wads) {
    // The archives are added in the order given, which matters because later ones replace earlier
    // entries.
    resources::Resources r = resources::Resources::new_();
    for (const std::string& w : wads) {
        Status s = r.add_wad(std::make_shared<const std::string>(w));
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(s) << s.error();
    }
    return r;
}

// Missing entries and read errors come back as marked text, so a comparison that fails shows which
// of the two happened.
std::string slice_bytes(const resources::Resources& r, const std::string& ns, const std::string& name) {
    const resources::Src* s = r.get(ns, name);
    if (s == nullptr) {
        return "(absent)";
    }
    auto b = r.read(*s);
    return b ? *b : "(error " + b.error() + ")";
}

} // namespace

// Stores are handed around by value (the driver keeps one in its settings).
static_assert(std::is_move_constructible_v<resources::Resources> &&
              std::is_move_assignable_v<resources::Resources>);

TEST(Store, AddRejectsWhatIsNoArchive) {
    fx::TempDir dir;
    struct Row {
        const char* what;
        std::string bytes;
        const char* error; // with the path in front when it starts with ':'
    };
    // "Short WAD" has a signature but 8 bytes in place of a 12-byte header. The next row announces
    // two directory entries at offset 12 in a file of 28 bytes, so the first 16-byte entry is
    // there and the second is not.
    const Row rows[] = {
        {"PK and two other bytes", "PK\x01\x02 and more", ": not a WAD or PK3"},
        {"three bytes", "IWA", ": not a WAD or PK3"},
        {"empty", "", ": not a WAD or PK3"},
        {"short WAD", "PWAD\x01\0\0\0", "unpack requires a buffer of 12 bytes"},
        {"WAD directory past the end",
         std::string("IWAD") + fx::le32(2) + fx::le32(12) + std::string(16, 'x'),
         "unpack requires a buffer of 16 bytes"},
        {"broken PK3", std::string("PK\x03\x04", 4) + "broken", "BadZipFile: "},
    };
    for (const Row& r : rows) {
        std::string p = dir.file("f.bin", r.bytes);
        resources::Resources store = resources::Resources::new_();
        Status s = store.add(p);
        ASSERT_FALSE(s) << r.what;
        // Errors about the kind of file are prefixed with its path, which is known just here; a
        // leading colon marks those rows.
        std::string want = r.error[0] == ':' ? p + r.error : r.error;
        EXPECT_EQ(s.error().substr(0, want.size()), want) << r.what;
    }
    resources::Resources store = resources::Resources::new_();
    Status s = store.add(dir.at("missing.wad"));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("No such file"), std::string::npos) << s.error();
}

TEST(Store, NamespacesMarkersAndLaterArchivesWin) {
    // Lumps between a pair of markers go to the namespace of that pair, and those outside go to
    // "global". The doubled forms, such as FF_START and PP_START, open the same namespaces as the
    // single ones. F1_START has content here and opens nothing, so it is stored like any other
    // lump.
    std::string w1 = fx::wad_image({{"GLOB", "g1"},
                                    {"F_START", ""},
                                    {"FLAT1", "f1"},
                                    {"F1_START", "inner"},
                                    {"F_END", ""},
                                    {"P_START", ""},
                                    {"PAT1", "p1"},
                                    {"P_END", ""},
                                    {"SS_START", ""},
                                    {"TROOA1", "s1"},
                                    {"SS_END", ""},
                                    {"TX_START", ""},
                                    {"TXA", "t1"},
                                    {"EMPTY", ""},
                                    {"TX_END", ""},
                                    {"PP_START", ""},
                                    {"PAT2", "p2"},
                                    {"PP_END", ""},
                                    {"AFTER", "a1"}});
    std::string w2 =
        fx::wad_image({{"FF_START", ""}, {"FLAT2", "f2"}, {"FLAT1", "f1b"}, {"FF_END", ""}, {"GLOB", "g2"}});
    resources::Resources r = store_of({w1, w2});
    EXPECT_EQ(slice_bytes(r, "global", "GLOB"), "g2");
    EXPECT_EQ(slice_bytes(r, "flats", "FLAT1"), "f1b");
    EXPECT_EQ(slice_bytes(r, "flats", "F1_START"), "inner") << "F1_START is an ordinary lump";
    EXPECT_EQ(slice_bytes(r, "patches", "PAT1"), "p1");
    EXPECT_EQ(slice_bytes(r, "patches", "PAT2"), "p2");
    EXPECT_EQ(slice_bytes(r, "sprites", "TROOA1"), "s1");
    EXPECT_EQ(slice_bytes(r, "textures", "TXA"), "t1");
    EXPECT_EQ(slice_bytes(r, "global", "AFTER"), "a1");
    EXPECT_EQ(slice_bytes(r, "textures", "EMPTY"), "(absent)") << "empty lumps are skipped";
    EXPECT_EQ(r.get("flats", "GLOB"), nullptr);
    // FLAT1 is replaced by the second archive but keeps its first place, while FLAT2, new there,
    // goes to the end although it came before FLAT1 in that WAD.
    EXPECT_EQ(r.namespaces.at("flats").order, (std::vector<std::string>{"FLAT1", "F1_START", "FLAT2"}));
    EXPECT_EQ(r.namespaces.at("global").order, (std::vector<std::string>{"GLOB", "AFTER"}));
    // put and get directly: a new name is appended, a known one replaced.
    r.put("hires", "H", resources::WadSlice{std::make_shared<const std::string>("abcdef"), 1, 3});
    r.put("hires", "H", resources::WadSlice{std::make_shared<const std::string>("abcdef"), -2, 8});
    // -2 counts from the end of the six bytes and 8 lies past it, which leaves the last two.
    EXPECT_EQ(slice_bytes(r, "hires", "H"), "ef") << "a slice clamps like a sequence slice";
    EXPECT_EQ(r.namespaces.at("hires").order.size(), 1u);
}

TEST(Store, PlaypalReadsPastItsSize) {
    std::string pal = test_palette();
    // PLAYPAL says 10 bytes but the WAD has the rest after it.
    std::string w = std::string("PWAD") + fx::le32(1) + fx::le32(12 + 768);
    // The palette fills bytes 12 to 779, so the directory starts at 780, as the header says. Its
    // single entry names the start 12 and a size of just 10.
    w += pal;
    w += fx::le32(12) + fx::le32(10) + fx::name8("PLAYPAL");
    resources::Resources r = store_of({w});
    ASSERT_TRUE(r.palette);
    EXPECT_EQ(r.palette->size(), 768u);
    EXPECT_EQ(*r.palette, pal);
    // The palette is kept in a field of its own and is not listed among the global lumps.
    EXPECT_EQ(r.get("global", "PLAYPAL"), nullptr);
    // The last palette seen wins.
    resources::Resources r2 = store_of({w, fx::wad_image({{"PLAYPAL", "abc"}})});
    EXPECT_EQ(r2.palette->substr(0, 3), "abc");
}

TEST(Store, Texture1CompositesFromPatches) {
    std::string pal = test_palette();
    // Column 0 of the patch holds 1 over 2, and column 1 holds 3 over a transparent pixel. The
    // clear pixel shows later whether a drawn patch lets the background through.
    std::string patch = doom_picture(2, 2, {post(0, {1, 2}) + END, post(0, {3}) + END});
    std::string tex1 =
        texture_lump({{"WALL", 4, 3, {{0, 0, 0}, {2, 1, 1}, {0, 0, 5}}}, {"BOTH", 2, 2, {{0, 0, 0}}}});
    // A TEXTURES lump later in the same WAD loses to TEXTURE1 for BOTH.
    std::string w = fx::wad_image({{"PLAYPAL", pal},
                                   {"PNAMES", pnames_lump({"PA", "pb"})},
                                   {"TEXTURE1", tex1},
                                   {"TEXTURES", "texture BOTH 9 9 { } texture ONLY 1 1 { patch PA 0 0 }"},
                                   {"P_START", ""},
                                   {"PA", patch},
                                   {"PB", patch},
                                   {"P_END", ""}});
    resources::Resources r = store_of({w});
    auto t = r.texture("wall", false);
    ASSERT_TRUE(t) << t.error();
    ASSERT_TRUE(*t);
    const Img& img = **t;
    ASSERT_EQ(img.width, 4);
    ASSERT_EQ(img.height, 3);
    // The first patch fills columns 0 and 1 from the top. The second stands at (2, 1), so the same
    // pixels appear in columns 2 and 3 one row lower. The third entry has index 5, for which
    // PNAMES has no name, and it leaves no trace.
    EXPECT_EQ(column_of(img, 0), (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(column_of(img, 1), (std::vector<int>{3, -1, -1}));
    EXPECT_EQ(column_of(img, 2), (std::vector<int>{-1, 1, 2}));
    EXPECT_EQ(column_of(img, 3), (std::vector<int>{-1, 3, -1}));
    // BOTH keeps the width 2 of TEXTURE1 and not the 9 of TEXTURES, while ONLY shows that the rest
    // of the TEXTURES lump was still read.
    EXPECT_EQ(r.composites.at("BOTH").second.width, 2);
    EXPECT_EQ(r.composites.at("ONLY").second.width, 1);
    // A later archive replaces the definition.
    resources::Resources r2 = store_of({w, fx::wad_image({{"TEXTURES", "texture WALL 1 1 { }"}})});
    EXPECT_EQ((*r2.texture("WALL", false))->width, 1);
}

TEST(Store, CompositeDrawing) {
    // Patches are PNGs in the patches namespace; TEXTURES gives the flips
    // and turns.
    std::string textures = "texture T90 40 70 { patch P 1 2 { rotate 90 } }\n"
                           "texture T180 64 32 { patch P 0 0 { rotate 180 } }\n"
                           "texture T270 32 64 { patch P 0 0 { rotate 270 } }\n"
                           "texture FX 64 32 { patch P 0 0 { flipx } }\n"
                           "texture FY 64 32 { patch P 0 0 { flipy rotate 45 } }\n"
                           "texture ALPHA 2 1 { patch BASE 0 0 patch SEE 0 0 }\n"
                           "texture CLIP 8 8 { patch P -60 -30 patch P 7 7 }\n"
                           "texture FAR 8 8 { patch P 1e300 -1e300 patch P -9223372036854775808 3 }\n"
                           "texture SELF 5 6 { patch SELF 0 0 }\n";
    // SEE: left pixel alpha 127 (keeps the base), right alpha 128 (replaces).
    std::string see = Png(2, 1, 8, 6, 0, {bytes_of({9, 9, 9, 127, 8, 8, 8, 128})}).bytes();
    std::string w =
        fx::wad_image({{"TEXTURES", textures},
                       {"P_START", ""},
                       {"P", coord_png(64, 32)},
                       {"BASE", Png(2, 1, 8, 6, 0, {bytes_of({1, 1, 1, 255, 2, 2, 2, 255})}).bytes()},
                       {"SEE", see},
                       {"P_END", ""}});
    resources::Resources r = store_of({w});
    auto get = [&](const char* n) {
        auto t = r.texture(n, false);
        EXPECT_TRUE(t && *t) << n << (t ? "" : t.error());
        return t && *t ? **t : Img{};
    };
    // 90: 64 x 32 covers 64 rows and 32 columns; the source's top-left
    // pixel lands at the top-right of the covered area.
    Img t90 = get("T90");
    // A turn of 90 sends source pixel (x, y) to column 31 - y and row x, and the patch offset (1,
    // 2) is added. Source (0, 0) thus lands at (32, 2), and (63, 31) at (1, 65).
    EXPECT_EQ(px(t90, 1 + 31, 2), (Px{0, 0, 100, 255}));
    EXPECT_EQ(px(t90, 1, 2), (Px{0, 31, 100, 255}));
    EXPECT_EQ(px(t90, 1, 2 + 63), (Px{63, 31, 100, 255}));
    // The covered area is columns 1 to 32 and rows 2 to 65. These three pixels lie just right of
    // it, below it and left of it, and have to stay clear.
    EXPECT_EQ(px(t90, 33, 2)[3], 0);
    EXPECT_EQ(px(t90, 1, 66)[3], 0);
    EXPECT_EQ(px(t90, 0, 2)[3], 0);
    Img t180 = get("T180");
    EXPECT_EQ(px(t180, 0, 0), (Px{63, 31, 100, 255}));
    EXPECT_EQ(px(t180, 63, 31), (Px{0, 0, 100, 255}));
    Img t270 = get("T270");
    // The opposite turn sends source (x, y) to column y and row 63 - x, so the source's top-right
    // pixel comes first.
    EXPECT_EQ(px(t270, 0, 0), (Px{63, 0, 100, 255}));
    EXPECT_EQ(px(t270, 31, 63), (Px{0, 31, 100, 255}));
    Img fx_ = get("FX");
    EXPECT_EQ(px(fx_, 0, 5), (Px{63, 5, 100, 255}));
    Img fy = get("FY");
    EXPECT_EQ(px(fy, 7, 0), (Px{7, 31, 100, 255})) << "rotate 45 draws unturned";
    Img alpha = get("ALPHA");
    // Drawing does not blend. A patch pixel with alpha 127 leaves the one below untouched, while
    // alpha 128 replaces it completely, its own alpha of 128 included.
    EXPECT_EQ(px(alpha, 0, 0), (Px{1, 1, 1, 255}));
    EXPECT_EQ(px(alpha, 1, 0), (Px{8, 8, 8, 128}));
    Img clip = get("CLIP");
    // With the offset (-60, -30) the picture starts at source pixel (60, 30), and the source's
    // last pixel (63, 31) falls on (3, 1). The second patch, at (7, 7), shows its first pixel
    // alone.
    EXPECT_EQ(px(clip, 0, 0), (Px{60, 30, 100, 255}));
    EXPECT_EQ(px(clip, 3, 1), (Px{63, 31, 100, 255}));
    EXPECT_EQ(px(clip, 7, 7), (Px{0, 0, 100, 255}));
    Img far = get("FAR");
    // The offsets sit at or near the limits of 64 bits, where adding the size of a patch can
    // overflow, so clipping has to manage without wrapping round. Just the alpha bytes are looked
    // at.
    for (size_t i = 3; i < far.rgba.size(); i += 4) {
        EXPECT_EQ(far.rgba[i], 0) << "offsets far outside draw nothing";
    }
    Img self = get("SELF");
    // A texture that names itself as its patch finds none for the inner reference, so it comes out
    // at its defined size and blank, and without endless recursion.
    EXPECT_EQ(self.width, 5);
    EXPECT_EQ(self.height, 6);
    EXPECT_EQ(self.rgba, std::vector<uint8_t>(5 * 6 * 4, 0));
}

TEST(Store, CompositeSizesAndNesting) {
    std::string w = fx::wad_image(
        {{"TEXTURES", "texture ZW 0 64 { patch P 0 0 } texture ZH 64 0 { }\n"
                      "texture NEG -1 5 { } texture HUGE 100000 100000 { }\n"
                      "texture A 4 4 { patch B 0 0 } texture B 4 4 { patch A 0 0 patch P 0 0 }\n"
                      "texture SC 2 2 { xscale 2 yscale nan patch P 0 0 }"},
         {"P_START", ""},
         {"P", coord_png(2, 2)},
         {"P_END", ""}});
    resources::Resources r = store_of({w});
    // Width 0 and height 0 are checked separately, one with a patch and one without.
    for (const char* n : {"ZW", "ZH"}) {
        auto t = r.texture(n, false);
        ASSERT_TRUE(t) << t.error();
        EXPECT_FALSE(*t) << n << ": a composite without pixels is not found";
    }
    auto t = r.texture("NEG", false);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "negative composite size");
    t = r.texture("HUGE", false);
    ASSERT_FALSE(t);
    // At 4 bytes per pixel this would be 40 thousand million bytes, so the size has to be refused
    // before memory is taken for it.
    EXPECT_EQ(t.error(), "picture too large: 100000 x 100000");
    // A and B refer to each other: the inner reference finds none.
    t = r.texture("A", false);
    ASSERT_TRUE(t && *t);
    // A draws B, and B first asks for A, which is still being built and gives none, then draws P.
    // The pixel seen in A has therefore come from P by way of B.
    EXPECT_EQ(px(**t, 1, 1), (Px{1, 1, 100, 255}));
    auto s = r.texture("SC", false);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->xscale, 2.0);
    EXPECT_TRUE(std::isnan((*s)->yscale));

    // A long chain of composites ends in none past the nesting limit
    // instead of exhausting the stack.
    std::string chain;
    // Every link C(k) draws the next one, and the real picture P stands just at the far end, 5000
    // steps from C0.
    for (int k = 0; k < 5000; ++k) {
        chain += "texture C" + std::to_string(k) + " 2 2 { patch C" + std::to_string(k + 1) + " 0 0 }\n";
    }
    chain += "texture C5000 2 2 { patch P 0 0 }\n";
    resources::Resources deep = store_of(
        {fx::wad_image({{"TEXTURES", chain}, {"P_START", ""}, {"P", coord_png(2, 2)}, {"P_END", ""}})});
    auto top = deep.texture("C0", false);
    ASSERT_TRUE(top && *top);
    // The chain was cut off before P, so C0 has its size but no pixels. C4990 is ten steps from
    // the end and gets through.
    EXPECT_EQ(px(**top, 0, 0)[3], 0);
    auto near = deep.texture("C4990", false);
    ASSERT_TRUE(near && *near);
    EXPECT_EQ(px(**near, 1, 0), (Px{1, 0, 100, 255}));
}

TEST(Store, TextureSearchOrderAndCache) {
    std::string pal = test_palette();
    std::string flat(4096, '\x07');
    // Also a valid 2 x 2 Doom picture, so the decoder order shows.
    std::string pic = doom_picture(2, 2, {post(0, {1, 2}) + END, post(1, {3}) + END});
    // Read as a flat this is 64 x 64, read as a picture 2 x 2, so the size of the answer tells
    // which decoder came first.
    std::string both = pic + std::string(4096 - pic.size(), '\x09');
    std::string w = fx::wad_image({{"PLAYPAL", pal},
                                   {"TEXTURES", "flat KIND 3 3 { } texture WKIND 5 5 { } flat LONE 6 6 { }"},
                                   {"F_START", ""},
                                   {"ONLYFLAT", both},
                                   {"KIND", flat},
                                   {"F_END", ""},
                                   {"TX_START", ""},
                                   {"WKIND", coord_png(7, 7)},
                                   {"TX_END", ""},
                                   {"GLOBPIC", pic},
                                   {"ONLYFLAT", coord_png(9, 9)}});
    resources::Resources r = store_of({w});
    // Folds error, none and size into one text, so that one comparison covers all three outcomes.
    auto size_of = [&](const char* n, bool flat_) -> std::string {
        auto t = r.texture(n, flat_);
        if (!t) {
            return "error " + t.error();
        }
        return *t ? std::to_string((*t)->width) + "x" + std::to_string((*t)->height) : "none";
    };
    // A wall texture found only among flats is read as a flat first.
    EXPECT_EQ(size_of("onlyflat", false), "64x64");
    // A composite of the asked kind comes first; of the other kind, only
    // when no picture of the asked kind has its name.
    EXPECT_EQ(size_of("KIND", true), "3x3");
    // A flat picture called KIND exists, but it is of the other kind and does not hide the
    // composite when a wall is asked for.
    EXPECT_EQ(size_of("KIND", false), "3x3") << "no wall picture has its name";
    EXPECT_EQ(size_of("WKIND", false), "5x5");
    EXPECT_EQ(size_of("WKIND", true), "7x7") << "the picture in textures shadows the wall composite";
    EXPECT_EQ(size_of("LONE", false), "6x6");
    // The lump lies outside all markers, in the global namespace, which serves walls and flats
    // alike.
    EXPECT_EQ(size_of("GLOBPIC", false), "2x2");
    EXPECT_EQ(size_of("GLOBPIC", true), "2x2");
    // Not found: none, cached per (name, kind).
    size_t before = r.cache.size();
    EXPECT_EQ(size_of("NOPE", false), "none");
    EXPECT_EQ(r.cache.size(), before + 1);
    // The lower-case name is folded before the lookup, so it hits the entry already made. Asking
    // for the same name as a flat below is a different question and adds an entry.
    EXPECT_EQ(size_of("nope", false), "none");
    EXPECT_EQ(r.cache.size(), before + 1);
    EXPECT_EQ(size_of("NOPE", true), "none");
    EXPECT_EQ(r.cache.size(), before + 2);
    // The cache hands out the same picture.
    EXPECT_EQ(r.texture("KIND", true)->get(), r.texture("kind", true)->get());
    // A load error is returned and leaves none cached.
    // (PLAYPAL reads on past its lump: here into the directory.)
    resources::Resources bad = store_of({fx::wad_image(
        {{"F_START", ""}, {"BAD", std::string(4096, '\xC8')}, {"F_END", ""}, {"PLAYPAL", test_palette(3)}})});
    // Entry 200 would need the bytes 600 to 602. The palette reads on into the directory, so this
    // makes sure that it still ends before them and the index really has no colour.
    ASSERT_LT(bad.palette->size(), 3u * 200);
    auto e = bad.texture("BAD", true);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "index out of range (palette)");
    // The error is reported once; the second call finds the stored none and does not repeat it.
    auto again = bad.texture("BAD", true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(Store, Pk3EntriesByNamespaceAndPath) {
    fx::TempDir dir;
    std::string pal = test_palette();
    std::string inner = fx::wad_image({{"MAPLUMP", "m"}});
    std::string root = fx::wad_image({{"ROOTL", "r"}, {"TEXTURES", "texture FROMWAD 1 1 { }"}});
    std::string troo = coord_png(3, 5);
    std::string p = dir.at("mod.pk3");
    ASSERT_TRUE(fx::write_zip(p, {{"flats/", ""},
                                  {"sprites/monsters/TROOA1.png", troo},
                                  {"Graphics/Foo.Bar.PNG", coord_png(2, 2)},
                                  {"patches/.hidden", "h"},
                                  {"maps/x.wad", inner},
                                  {"other/thing.png", "o"},
                                  {"x.wad", root},
                                  {"notwad.wad", "ZWADxxxx"},
                                  {"TEXTURES.txt", "texture T1 4 4 { patch TROOA1 0 0 }"},
                                  {"textures.more", "flat T2 2 2 { }"},
                                  {"PlayPal.lmp", pal + "extra"},
                                  {"flats/floor1.raw", std::string(4096, '\x03')}}));
    resources::Resources r = resources::Resources::new_();
    Status s = r.add(p);
    ASSERT_TRUE(s) << s.error();
    // The key is the file name without folder and extension, in upper case, and the namespace
    // comes from the top folder, even with another folder in between.
    EXPECT_EQ(slice_bytes(r, "sprites", "TROOA1"), troo);
    ASSERT_TRUE(r.paths.count("SPRITES/MONSTERS/TROOA1.PNG"));
    EXPECT_NE(r.get("graphics", "FOO.BAR"), nullptr) << "the key is the name before its last dot";
    EXPECT_EQ(slice_bytes(r, "patches", ".HIDDEN"), "h") << "a leading dot starts no extension";
    EXPECT_EQ(r.get("global", "MAPLUMP"), nullptr) << "WADs in folders are not indexed";
    // x.wad in the root is opened and its lumps and TEXTURES are indexed, while the one under
    // maps/ is not. notwad.wad has the right extension but a wrong signature, and adding the
    // archive still succeeded.
    EXPECT_EQ(slice_bytes(r, "global", "ROOTL"), "r");
    EXPECT_TRUE(r.composites.count("FROMWAD"));
    EXPECT_TRUE(r.composites.count("T1"));
    ASSERT_TRUE(r.composites.count("T2"));
    EXPECT_TRUE(r.composites.at("T2").first);
    // The entry has five extra bytes behind the palette, and they are cut off.
    EXPECT_EQ(r.palette, pal);
    EXPECT_TRUE(r.paths.count("OTHER/THING.PNG") == 0);
    ASSERT_EQ(r.archives.size(), 1u);
    // A full path names the entry; composites draw PK3 patches.
    auto t = r.texture("sprites/monsters/trooa1.png", false);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->height, 5);
    t = r.texture("T1", false);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(px(**t, 2, 3), (Px{2, 3, 100, 255}));
    t = r.texture("FLOOR1", true);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ(px(**t, 0, 0), (Px{3, 252, 21, 255}));
    // Several threads read entries at once, each under the archive's lock.
    std::vector<std::thread> ts;
    std::atomic<int> good{0};
    // A copy of the entry's location is taken before the threads start, so they share just a
    // read-only value and the store's own locking is what is tested.
    const resources::Src src = *r.get("sprites", "TROOA1");
    for (int k = 0; k < 8; ++k) {
        ts.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                auto b = r.read(src);
                // Each good read adds 1: 8 threads of 50 reads make 400. A reader position shared
                // without the lock would mix up the bytes of some of them.
                good += b && *b == troo;
            }
        });
    }
    for (auto& th : ts) {
        th.join();
    }
    EXPECT_EQ(good.load(), 400);
    // After a fork the child opens its own reader.
    int fds[2];
    // A failed check in the child would not reach the parent's test result, so the child reports
    // through a pipe with a single byte.
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child reads with the store it inherited. The archive then has to carry the child's
        // process id, which shows that a new reader was opened instead of sharing the parent's
        // file position.
        auto b = r.read(src);
        char ok = b && *b == troo && r.archives[0].pid == getpid() ? 'y' : 'n';
        (void)!write(fds[1], &ok, 1);
        // _exit ends the child without exit handlers and without flushing output buffers copied
        // from the parent, which would otherwise be written twice.
        _exit(0);
    }
    char got = 0;
    // The parent gives up its own writing end first. If the child died without an answer, read
    // would then return 0, while with the end still open it would wait for ever.
    close(fds[1]);
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(got, 'y');
    // A missing entry is the reader's error.
    auto miss = r.read(resources::Pk3Entry{0, "no/such.png"});
    ASSERT_FALSE(miss);
    EXPECT_FALSE(miss.error().empty());
}

// ---- real data ------------------------------------------------------------------

namespace {

const char* const FREEDOOM2 = "/usr/share/games/doom/freedoom2.wad";

// Reads a size out of a PNG header. The caller has to make sure that four bytes are there, as
// nothing is checked.
int64_t be32_at(const std::string& d, size_t at) {
    int64_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        v = v << 8 | static_cast<unsigned char>(d[at + k]);
    }
    return v;
}

// The TEXTURE1 definitions and flat names of a WAD, read from its directory.
struct WadFacts {
    std::vector<resources::Composite> textures;
    std::vector<std::string> flats;
    std::string playpal;
};

// Works out what the archive holds without going through the store, so the store is compared with
// a separate reading of the directory. Just the texture parser is shared between the two.
WadFacts facts_of(const std::string& image) {
    WadFacts f;
    auto lumps = wad::read_wad_bytes(image);
    EXPECT_TRUE(lumps);
    std::string pnames, tex1;
    bool in_flats = false;
    for (const auto& [name, bytes] : *lumps) {
        if (name == "F_START") {
            in_flats = true;
        } else if (name == "F_END") {
            // Empty lumps between the flat markers are left out, as the store skips them too;
            // inner markers are usually empty and fall out this way.
            in_flats = false;
        } else if (in_flats && !bytes.empty()) {
            f.flats.push_back(name);
        } else if (name == "PNAMES") {
            pnames = bytes;
        } else if (name == "TEXTURE1") {
            tex1 = bytes;
        } else if (name == "PLAYPAL") {
            f.playpal = bytes;
        }
    }
    // The first four bytes of PNAMES are the number of names, and the list is read from the start
    // of the lump.
    auto t = resources::parse_texture_lump(tex1, resources::PatchNames{pnames, 0, wad::le_i32(pnames, 0)});
    EXPECT_TRUE(t);
    f.textures = *t;
    return f;
}

void expect_resolves(resources::Resources& r, const WadFacts& f) {
    // Both counts guard against an empty listing, with which the loops below would pass without
    // checking anything.
    ASSERT_GT(f.textures.size(), 100u);
    ASSERT_GT(f.flats.size(), 50u);
    size_t opaque_textures = 0;
    for (const resources::Composite& c : f.textures) {
        auto t = r.texture(c.name, false);
        ASSERT_TRUE(t) << c.name << ": " << t.error();
        ASSERT_TRUE(*t) << c.name;
        EXPECT_EQ((*t)->width, c.width) << c.name;
        EXPECT_EQ((*t)->height, c.height) << c.name;
        bool any = false;
        // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
        for (size_t i = 3; i < (*t)->rgba.size(); i += 4) {
            any = any || (*t)->rgba[i] != 0;
        }
        opaque_textures += any;
    }
    EXPECT_EQ(opaque_textures, f.textures.size()) << "every texture draws some pixels";
    for (const std::string& n : f.flats) {
        auto t = r.texture(n, true);
        ASSERT_TRUE(t) << n << ": " << t.error();
        ASSERT_TRUE(*t) << n;
        EXPECT_EQ((*t)->width, 64) << n;
        EXPECT_EQ((*t)->height, 64) << n;
    }
    ASSERT_TRUE(r.palette);
    // PLAYPAL may hold several palettes in a row; the store keeps the first, 256 entries of 3
    // bytes.
    EXPECT_EQ(*r.palette, f.playpal.substr(0, 768));
}

} // namespace

TEST(StoreFreedoom, EveryTextureAndFlatResolves) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << FREEDOOM2 << " (Debian freedoom) is not installed";
    }
    std::string image = fx::read_file(FREEDOOM2);
    WadFacts f = facts_of(image);
    resources::Resources r = resources::Resources::new_();
    Status s = r.add(FREEDOOM2);
    ASSERT_TRUE(s) << s.error();
    // Fatal assertions in a helper end just the helper, so the lines below still run after a
    // failure in it.
    expect_resolves(r, f);
    // A flat texture and a patch compared with their lumps: the flat's
    // first pixel is its first byte's palette colour.
    const std::string& pal = *r.palette;
    auto flat = r.texture(f.flats[0], true);
    std::string lump = slice_bytes(r, "flats", f.flats[0]);
    // The byte is made unsigned first, since a signed char above 127 would become a negative index
    // into the palette.
    unsigned v = static_cast<unsigned char>(lump[0]);
    EXPECT_EQ(px(**flat, 0, 0),
              (Px{static_cast<unsigned char>(pal[3 * v]), static_cast<unsigned char>(pal[3 * v + 1]),
                  static_cast<unsigned char>(pal[3 * v + 2]), 255}));
}

TEST(StoreFreedoom, TheSameInsideAPk3) {
    if (!fx::exists(FREEDOOM2)) {
        GTEST_SKIP() << FREEDOOM2 << " (Debian freedoom) is not installed";
    }
    std::string image = fx::read_file(FREEDOOM2);
    WadFacts f = facts_of(image);
    fx::TempDir dir;
    std::string p = dir.at("fd2.pk3");
    // Quickly deflated: the reader is the same whatever the level.
    int code = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(z, nullptr);
    // The zero after the size means that the archive does not take over the buffer. The data is
    // read when the archive is closed, so image has to live until then.
    zip_int64_t idx =
        zip_file_add(z, "freedoom2.wad", zip_source_buffer(z, image.data(), image.size(), 0), 0);
    ASSERT_GE(idx, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    ASSERT_EQ(zip_close(z), 0);
    resources::Resources r = resources::Resources::new_();
    Status s = r.add(p);
    ASSERT_TRUE(s) << s.error();
    // The facts come from the plain WAD, so the same expectations hold whether the store reads it
    // directly or out of the archive.
    expect_resolves(r, f);
}

TEST(StoreLight, TexturesAndPngsResolve) {
    const std::string light = testfx::fixture("light.pk3");
    REQUIRE_FIXTURE(light);
    resources::Resources r = resources::Resources::new_();
    Status s = r.add(light);
    ASSERT_TRUE(s) << s.error();
    ASSERT_TRUE(r.palette);
    EXPECT_EQ(r.palette->size(), 768u);
    // Every definition of its TEXTURES: the sprites made of a full-path
    // patch and a sprite patch.
    ASSERT_EQ(r.composites.size(), 9u);
    for (const char* n :
         {"PEDLB0", "PEDLC0", "PEDLD0", "PEDLE0", "MEYEA0", "MEYEB0", "MEYEC0", "MEYED0", "MEYEE0"}) {
        auto t = r.texture(n, false);
        ASSERT_TRUE(t) << n << ": " << t.error();
        ASSERT_TRUE(*t) << n;
        const resources::Composite& c = r.composites.at(n).second;
        EXPECT_EQ((*t)->width, c.width) << n;
        EXPECT_EQ((*t)->height, c.height) << n;
        size_t opaque = 0;
        for (size_t i = 3; i < (*t)->rgba.size(); i += 4) {
            // 128 is the same threshold the drawing uses, so these are pixels that would cover
            // others.
            opaque += (*t)->rgba[i] >= 128;
        }
        EXPECT_GT(opaque, 0u) << n;
    }
    // PEDLB0 draws SPRITES/PEDLA0.PNG at row 29, then ORBLA0 at the top.
    auto pedb = r.texture("PEDLB0", false);
    auto base = r.texture("SPRITES/PEDLA0.PNG", false);
    // Sprites are not found by the wall lookup, so the picture is taken from its namespace and
    // loaded directly.
    Decoded orb = r.load(*r.get("sprites", "ORBLA0"), false);
    ASSERT_TRUE(pedb && *pedb && base && *base && orb && *orb);
    size_t checked = 0;
    for (int64_t y = 0; y < (*base)->height && y + 29 < (*pedb)->height; ++y) {
        for (int64_t x = 0; x < (*base)->width && x < (*pedb)->width; ++x) {
            // The second patch is drawn last and hides the first wherever its own alpha reaches
            // 128. Those pixels are left out, since they show the other picture; the row is
            // shifted by 29 because it is counted in the composite.
            bool covered = x < (*orb)->width && y + 29 < (*orb)->height && px(**orb, x, y + 29)[3] >= 128;
            if (px(**base, x, y)[3] >= 128 && !covered) {
                EXPECT_EQ(px(**pedb, x, y + 29), px(**base, x, y)) << x << "," << y;
                ++checked;
            }
        }
    }
    // Without a minimum the loop could skip every pixel and still pass.
    EXPECT_GT(checked, 50u);
    auto ped = r.texture("PEDLA0", false);
    ASSERT_TRUE(ped) << ped.error();
    EXPECT_FALSE(*ped) << "sprites are no wall textures";
    // Every PNG entry decodes at the size its header gives.
    size_t pngs = 0;
    for (const char* ns : {"textures", "flats", "sprites", "graphics"}) {
        for (const std::string& n : r.namespaces.at(ns).order) {
            const resources::Src& src = *r.get(ns, n);
            std::string bytes = *r.read(src);
            // The namespaces also hold entries in other formats, whose size does not stand at
            // fixed PNG offsets, so they are passed over here.
            if (bytes.substr(0, 8) != PNG_SIG) {
                continue;
            }
            Decoded d = r.load(src, false);
            // Width and height are read straight from the file, at the offsets 16 and 20 of the
            // header chunk, and not through the decoder under test.
            ASSERT_TRUE(is_image(d, be32_at(bytes, 16), be32_at(bytes, 20))) << ns << "/" << n;
            ++pngs;
        }
    }
    EXPECT_GT(pngs, 100u);
    for (const char* n : {"MONOGRID", "WEB1", "SKY1"}) {
        auto t = r.texture(n, false);
        ASSERT_TRUE(t && *t) << n;
    }
    auto sky = r.texture("F_SKY1", true);
    ASSERT_TRUE(sky && *sky);
}
