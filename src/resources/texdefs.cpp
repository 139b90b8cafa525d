// Composite texture definitions: the ZDoom TEXTURES text and the binary
// TEXTURE1/TEXTURE2 lumps of the Doom and Strife layouts.
#include "resources.h"

#include <cmath>

#include "conv/py.h"
#include "udmf.h"
#include "wad.h"

namespace resources {

namespace {

// Whitespace of the text: Unicode White_Space and U+001C to U+001F, as the
// Latin-1 bytes that carry them.
bool space(unsigned char c) {
    return (c >= 9 && c <= 13) || (c >= 28 && c <= 32) || c == 0x85 || c == 0xA0;
}

// Copies the text while dropping both comment forms. Quotation marks have no meaning here, as
// strings are recognised only later by `tokens`.
std::string without_comments(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    size_t i = 0;
    while (i < t.size()) {
        if (t.compare(i, 2, "//") == 0) {
            size_t nl = t.find('\n', i);
            // Stops on the newline instead of after it, so the next pass copies it and it still
            // separates the tokens on either side.
            i = nl == std::string_view::npos ? t.size() : nl;
        } else if (t.compare(i, 2, "/*") == 0) {
            size_t close = t.find("*/", i + 2);
            if (close == std::string_view::npos) {
                out += t[i++];
            } else {
                i = close + 2;
            }
        } else {
            out += t[i++];
        }
    }
    return out;
}

// Splits the text into commas, braces, quoted strings and bare words. A quoted string keeps its
// quotes and may hold spaces, commas or braces: `patch "A B", 0` gives `patch`, `"A B"`, `,` and
// `0`.
std::vector<std::string> tokens(const std::string& t) {
    std::vector<std::string> out;
    size_t i = 0, n = t.size();
    auto ends_word = [&](size_t k) {
        unsigned char c = static_cast<unsigned char>(t[k]);
        return space(c) || c == ',' || c == '{' || c == '}';
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (space(c)) {
            ++i;
        } else if (c == ',' || c == '{' || c == '}') {
            out.emplace_back(1, static_cast<char>(c));
            ++i;
        } else {
            // A quote opens a string only as the first byte of a token and only if a closing quote
            // follows; otherwise it is part of a bare word. So `ab"c d"` splits into `ab"c` and
            // `d"`.
            size_t close = c == '"' ? t.find('"', i + 1) : std::string::npos;
            size_t end = i + 1;
            if (close != std::string::npos) {
                end = close + 1;
            } else {
                while (end < n && !ends_word(end)) {
                    ++end;
                }
            }
            out.push_back(t.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

// Strips every quote at both ends, so a token made of quotes alone yields an empty text before the
// conversion.
std::string unquoted_name(std::string_view tok) {
    while (!tok.empty() && tok.front() == '"') {
        tok.remove_prefix(1);
    }
    while (!tok.empty() && tok.back() == '"') {
        tok.remove_suffix(1);
    }
    return upper(udmf::latin1(tok));
}

const char* const OUT_OF_RANGE = "list index out of range";

// Bounds-checked access to the token list. It holds a reference, and `at` returns views into the
// strings, so the list must outlive both and stay unchanged.
struct Scan {
    const std::vector<std::string>& t;

    Result<std::string_view> at(size_t i) const {
        if (i >= t.size()) {
            return err(OUT_OF_RANGE);
        }
        return std::string_view(t[i]);
    }
    // The index of the value after `i`, skipping one "," token.
    size_t after_comma(size_t i) const { return i + 1 < t.size() && t[i + 1] == "," ? i + 2 : i + 1; }
};

Result<double> token_float(std::string_view tok) {
    return py_float(udmf::latin1(tok));
}

} // namespace

// Reads a number through floating point, so a fraction or exponent is accepted by the parse. NaN
// gets an error like that for unparsable text, and infinity has its own.
Result<int64_t> int_float_req(std::string_view token) {
    std::string text = udmf::latin1(token);
    auto v = py_float(text);
    if (!v) {
        return err(v.error());
    }
    if (std::isnan(*v)) {
        return err("could not convert string to float: '" + text + "'");
    }
    if (std::isinf(*v)) {
        return err("cannot convert float infinity to integer");
    }
    return conv::py::sat_i64(*v);
}

// Looks for a definition keyword, reads name, width and height, then an optional body. Tokens that
// start no definition are skipped one at a time, but an error passed up by TRY discards the whole
// result.
Result<Definitions> parse_textures_lump(std::string_view bytes) {
    std::string text = without_comments(bytes);
    std::vector<std::string> t = tokens(text);
    Scan s{t};
    Definitions out;
    std::unordered_map<std::string, size_t> seen;
    auto add = [&](std::string name, bool flat, Composite c) {
        // The map holds positions in `out`. A repeated name replaces the earlier definition but
        // keeps its place, so the last one wins without changing the order.
        auto [it, fresh] = seen.try_emplace(name, out.size());
        if (fresh) {
            out.emplace_back(std::move(name), std::make_pair(flat, std::move(c)));
        } else {
            out[it->second].second = {flat, std::move(c)};
        }
    };
    size_t i = 0;
    while (i < t.size()) {
        std::string kw = ascii_lower(t[i]);
        bool keyword =
            kw == "texture" || kw == "walltexture" || kw == "flat" || kw == "sprite" || kw == "graphic";
        // `texture A , 64 , 64` has exactly five tokens after the keyword. With `optional` and
        // both commas six are needed, so the height read below can still run off the end and
        // return an error.
        if (!keyword || t.size() - i - 1 < 5) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (ascii_lower(t[j]) == "optional") {
            ++j;
        }
        std::string name = unquoted_name(TRY(s.at(j)));
        j = s.after_comma(j);
        auto w = token_float(TRY(s.at(j)));
        // A width that is no number means the keyword was not the start of a definition, so the
        // scan resumes at the next token. A bad height, by contrast, is an error.
        if (!w || std::isnan(*w)) {
            ++i;
            continue;
        }
        if (std::isinf(*w)) {
            return err("cannot convert float infinity to integer");
        }
        Composite c;
        c.name = name;
        c.width = conv::py::sat_i64(*w);
        j = s.after_comma(j);
        c.height = TRY(int_float_req(TRY(s.at(j))));
        size_t next = j + 1;
        // The body is optional, and a "{" that is the very last token does not open one; the
        // definition is then stored without patches.
        if (next < t.size() && t[next] == "{" && next + 1 < t.size()) {
            size_t k = next + 1;
            // Scales and patches count only at depth 1; deeper blocks are walked just to balance
            // braces. If the text ends first, what was read so far is still stored.
            int depth = 1;
            while (k < t.size() && depth > 0) {
                const std::string& tok = t[k];
                std::string low = ascii_lower(tok);
                if (tok == "}") {
                    --depth;
                    ++k;
                } else if (depth == 1 && (low == "xscale" || low == "yscale")) {
                    double v = TRY(token_float(TRY(s.at(k + 1))));
                    (low == "xscale" ? c.xscale : c.yscale) = v;
                    k += 2;
                } else if (depth == 1 && (low == "patch" || low == "sprite" || low == "graphic")) {
                    Patch p;
                    // `m` runs ahead through the patch. For `patch P , 0 , 16 {` the name is at
                    // k+1, x at k+3, y at k+5 and the brace at k+6.
                    size_t m = k + 1;
                    p.name = unquoted_name(TRY(s.at(m)));
                    m = s.after_comma(m);
                    p.x = TRY(int_float_req(TRY(s.at(m))));
                    m = s.after_comma(m);
                    p.y = TRY(int_float_req(TRY(s.at(m))));
                    ++m;
                    if (m < t.size() && t[m] == "{") {
                        ++m;
                        // The first "}" ends the patch block, with no nesting. Words other than
                        // the three properties are stepped over one token at a time.
                        while (m < t.size() && t[m] != "}") {
                            std::string f = ascii_lower(t[m]);
                            if (f == "flipx") {
                                p.flipx = true;
                            } else if (f == "flipy") {
                                p.flipy = true;
                            } else if (f == "rotate") {
                                // Floor modulo brings negative angles into range, so -90 becomes
                                // 270. The extra step below passes the value.
                                p.rotate = conv::py::floormod(TRY(int_float_req(TRY(s.at(m + 1)))), 360);
                                ++m;
                            }
                            ++m;
                        }
                        if (m < t.size()) {
                            ++m; // the closing brace
                        }
                    }
                    c.patches.push_back(std::move(p));
                    k = m;
                } else {
                    if (tok == "{") {
                        ++depth;
                    }
                    ++k;
                }
            }
            next = k;
        }
        add(std::move(name), kw == "flat", std::move(c));
        // Resuming after the body matters because `sprite` and `graphic` also name patches inside
        // it and would otherwise be tried as definitions.
        i = next;
    }
    return out;
}

std::string PatchNames::name(int64_t i) const {
    // Names are 8 bytes each after a 4-byte field, so entry 2 starts at pos + 20. The index is not
    // checked here; `parse_texture_lump` compares it with `count` first.
    int64_t at = pos + 4 + 8 * i;
    return name8(wad::clamped(image, at, at + 8));
}

std::string name8(std::string_view bytes) {
    return conv::py::name(bytes);
}

namespace {

std::string short_buffer(int64_t n) {
    return "unpack requires a buffer of " + conv::py::itos(n) + " bytes";
}

// Signed 16-bit fields of the slice [a, a + 2 * count) as sequence slices
// take it; an error when the slice is short.
Result<std::vector<int64_t>> i16s(std::string_view d, int64_t a, int count) {
    std::string_view s = wad::clamped(d, a, a + 2 * count);
    if (static_cast<int64_t>(s.size()) != 2 * count) {
        return err(short_buffer(2 * count));
    }
    std::vector<int64_t> out;
    for (int k = 0; k < count; ++k) {
        out.push_back(wad::le_i16(s, static_cast<size_t>(2 * k)));
    }
    return out;
}

} // namespace

// Follows a table of n offsets, each counted from the start of the lump, to the texture records. A
// lump under 4 bytes gives an empty list, while a truncated table or record gives an error.
Result<std::vector<Composite>> parse_texture_lump(std::string_view d, const PatchNames& pnames) {
    std::vector<Composite> out;
    if (d.size() < 4) {
        return out;
    }
    const int64_t len = static_cast<int64_t>(d.size());
    const int64_t n = wad::le_i32(d, 0);
    if (n < 0) {
        return err("bad char in struct format");
    }
    if (len < 4 + 4 * n) {
        return err(short_buffer(4 * n));
    }
    std::unordered_map<std::string, size_t> seen;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t o = wad::le_i32(d, static_cast<size_t>(4 + 4 * t));
        Composite c;
        c.name = name8(wad::clamped(d, o, o + 8));
        auto size = TRY(i16s(d, o + 12, 2));
        c.width = size[0];
        c.height = size[1];
        const int64_t doom_count = TRY(i16s(d, o + 20, 1))[0];
        int64_t count = doom_count, first = o + 22, stride = 10;
        // The layout is chosen per record. Doom is taken if its count is positive and its 10-byte
        // patches fit: with o = 100 and 2 patches the lump needs 142 bytes. Otherwise the Strife
        // positions apply, where o + 20 holds the first patch's y.
        if (!(doom_count > 0 && o + 22 + 10 * doom_count <= len)) {
            count = std::max<int64_t>(TRY(i16s(d, o + 16, 1))[0], 0);
            first = o + 18;
            stride = 6;
        }
        for (int64_t k = 0; k < count; ++k) {
            // Both layouts begin a patch with x, y and name index; the stride skips the other 4
            // bytes of a Doom patch.
            auto e = TRY(i16s(d, first + stride * k, 3));
            int64_t idx = e[2];
            // A patch whose index lies outside the name list is dropped, and the texture keeps its
            // others.
            if (idx >= 0 && idx < pnames.count) {
                Patch p;
                p.name = pnames.name(idx);
                p.x = e[0];
                p.y = e[1];
                c.patches.push_back(std::move(p));
            }
        }
        // As in the text form, a repeated name overwrites the earlier entry in place.
        auto [it, fresh] = seen.try_emplace(c.name, out.size());
        if (fresh) {
            out.push_back(std::move(c));
        } else {
            out[it->second] = std::move(c);
        }
    }
    return out;
}

} // namespace resources
