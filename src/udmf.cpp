// UDMF map text parser: comment removal, block scanning, key scanning and
// value conversion. Malformed text never fails; it yields fewer blocks.
//
// The scanning rules retry one byte later whenever a block or key does not
// match, which read naively is quadratic on hostile text (long identifiers,
// unterminated strings or bodies). The scanner below gives the same result
// in linear time: every retry inside one identifier run has the same outcome,
// and the "where does this string / body end" questions are answered from
// tables built right to left, made only once the text proves malformed.
#include "udmf.h"

#include <iterator>

#include <cstring>
#include <limits>
#include <optional>

#include "conv/py.h"
#include "resources.h"

namespace udmf {

bool operator==(const Val& a, const Val& b) {
    if (a.v.index() != b.v.index()) {
        return false;
    }
    if (a.kind() == Val::Float) {
        // Bit-exact, so that NaN equals NaN in tests of parsed values.
        double x = a.real(), y = b.real();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a.v == b.v;
}

std::string latin1(std::string_view bytes) {
    return conv::py::latin1(bytes);
}

namespace {

constexpr size_t NPOS = std::numeric_limits<size_t>::max();

bool is_ws(unsigned char c) {
    return (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x1F) || c == ' ' || c == 0x85 || c == 0xA0;
}
bool is_ident_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident(unsigned char c) {
    return is_ident_start(c) || (c >= '0' && c <= '9');
}

// Where strings and bodies end, over one byte string. A string "content
// start" p is the byte after an opening quote; its end is the closing quote,
// a backslash skipping the byte after it. A body start is the byte after an
// opening brace; its end is the first closing brace outside strings.
struct Ends {
    std::string_view s;
    bool built = false;
    std::vector<uint32_t> str_end;  // by content start; UINT32_MAX: unterminated
    std::vector<uint32_t> body_end; // by body start; UINT32_MAX: no end

    explicit Ends(std::string_view text) : s(text) {}

    size_t string_end_fwd(size_t p) const {
        while (p < s.size()) {
            char c = s[p];
            if (c == '"') {
                return p;
            }
            p += c == '\\' ? 2 : 1;
        }
        return NPOS;
    }

    size_t body_end_fwd(size_t p) const {
        while (p < s.size()) {
            char c = s[p];
            if (c == '}') {
                return p;
            }
            if (c == '"') {
                size_t e = string_end_fwd(p + 1);
                if (e == NPOS) {
                    return NPOS;
                }
                p = e + 1;
                continue;
            }
            ++p;
        }
        return NPOS;
    }

    // Right-to-left tables; only texts below 4 GiB (WAD lumps always are).
    void build() {
        built = true;
        size_t n = s.size();
        if (n >= std::numeric_limits<uint32_t>::max() - 2) {
            return;
        }
        constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
        str_end.assign(n + 2, NONE);
        body_end.assign(n + 2, NONE);
        for (size_t k = n; k-- > 0;) {
            char c = s[k];
            if (c == '"') {
                str_end[k] = static_cast<uint32_t>(k);
            } else if (c == '\\') {
                str_end[k] = k + 1 < n ? str_end[k + 2] : NONE;
            } else {
                str_end[k] = str_end[k + 1];
            }
        }
        for (size_t k = n; k-- > 0;) {
            char c = s[k];
            if (c == '}') {
                body_end[k] = static_cast<uint32_t>(k);
            } else if (c == '"') {
                uint32_t e = str_end[k + 1];
                body_end[k] = e == NONE ? NONE : body_end[e + 1];
            } else {
                body_end[k] = body_end[k + 1];
            }
        }
    }

    bool tables() const { return !str_end.empty(); }

    // A failed forward scan means the text is malformed: from then on answer
    // from the tables, so later retries cost O(1).
    size_t string_end(size_t p) {
        if (tables()) {
            return p < s.size() && str_end[p] != std::numeric_limits<uint32_t>::max() ? str_end[p] : NPOS;
        }
        size_t e = string_end_fwd(p);
        if (e == NPOS && !built) {
            build();
        }
        return e;
    }

    size_t body_close(size_t p) {
        if (tables()) {
            return p < s.size() && body_end[p] != std::numeric_limits<uint32_t>::max() ? body_end[p] : NPOS;
        }
        size_t e = body_end_fwd(p);
        if (e == NPOS && !built) {
            build();
        }
        return e;
    }
};

// Step 1: comments out, strings copied unchanged.
std::string strip_comments(std::string_view s) {
    Ends ends(s);
    std::string out;
    out.reserve(s.size());
    size_t n = s.size();
    // Smallest start from which a search for "*/" found none: every later
    // search fails too.
    size_t no_close_from = NPOS;
    size_t i = 0;
    while (i < n) {
        char c = s[i];
        if (c == '"') {
            size_t e = ends.string_end(i + 1);
            if (e != NPOS) {
                out.append(s.substr(i, e + 1 - i));
                i = e + 1;
            } else {
                out += '"';
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = NPOS;
            if (n - i - 2 >= 2 && i + 2 < no_close_from) {
                e = s.find("*/", i + 2);
                if (e == std::string_view::npos) {
                    e = NPOS;
                    no_close_from = i + 2;
                }
            }
            if (e != NPOS) {
                out += ' ';
                i = e + 2;
            } else {
                out += '/';
                ++i;
            }
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            size_t e = s.find('\n', i + 2);
            i = e == std::string_view::npos ? n : e;
            out += ' ';
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

size_t ws_end(std::string_view s, size_t p) {
    while (p < s.size() && is_ws(static_cast<unsigned char>(s[p]))) {
        ++p;
    }
    return p;
}

size_t ident_end(std::string_view s, size_t p) {
    while (p < s.size() && is_ident(static_cast<unsigned char>(s[p]))) {
        ++p;
    }
    return p;
}

struct KeyHit {
    Val val;
    size_t next; // where scanning goes on
};

// The key rule at identifier end `ie`, within [.., e): "=", a value, then
// optional blanks and ";".
std::optional<KeyHit> key_at(Ends& ends, std::string_view s, size_t ie, size_t e) {
    size_t w = ws_end(s, ie);
    if (w >= e || s[w] != '=') {
        return std::nullopt;
    }
    size_t v = ws_end(s, w + 1);
    if (v >= e) {
        return std::nullopt;
    }
    KeyHit hit;
    size_t after;
    if (s[v] == '"') {
        size_t c = ends.string_end(v + 1);
        if (c == NPOS || c >= e) {
            return std::nullopt;
        }
        hit.val = quoted_value(s.substr(v + 1, c - v - 1));
        after = c + 1;
    } else {
        size_t b = v;
        while (b < e) {
            unsigned char c = static_cast<unsigned char>(s[b]);
            if (is_ws(c) || c == '"' || c == ';' || c == '}') {
                break;
            }
            ++b;
        }
        if (b == v) {
            return std::nullopt;
        }
        hit.val = bare_value(s.substr(v, b - v));
        after = b;
    }
    after = ws_end(s, after);
    if (after < e && s[after] == ';') {
        ++after;
    }
    hit.next = after;
    return hit;
}

// Step 3 over one body [b, e).
Keys body_keys(Ends& ends, std::string_view s, size_t b, size_t e) {
    // Gathered in a buffer kept between blocks, then moved into a list of
    // exactly their number: a map has hundreds of thousands of blocks, and
    // growing each list step by step costs time and leaves unused room.
    thread_local Keys gathered;
    Keys& keys = gathered;
    keys.clear();
    size_t at = b;
    while (at < e) {
        if (!is_ident_start(static_cast<unsigned char>(s[at]))) {
            ++at;
            continue;
        }
        size_t name_end = ident_end(s, at);
        auto hit = key_at(ends, s, name_end, e);
        if (!hit) {
            // Every later start inside this identifier meets the same "=" and
            // value, so it fails the same way.
            at = name_end;
            continue;
        }
        keys.emplace_back(conv::py::lower_ascii(s.substr(at, name_end - at)), std::move(hit->val));
        at = hit->next;
    }
    Keys out(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
    keys.clear();
    return out;
}

// Integer text: sign, digits with single underscores between digits, at most
// 9223372036854775807 before the sign is applied.
bool int_text(std::string_view s, int64_t& out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    if (i >= s.size()) {
        return false;
    }
    unsigned __int128 v = 0;
    bool prev_digit = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            if (v <= static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
                v = v * 10 + static_cast<unsigned>(c - '0');
            }
            prev_digit = true;
        } else if (c == '_' && prev_digit && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            prev_digit = false;
        } else {
            return false;
        }
    }
    if (!prev_digit || v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
        return false;
    }
    int64_t x = static_cast<int64_t>(v);
    out = neg ? -x : x;
    return true;
}

} // namespace

Val bare_value(std::string_view bytes) {
    if (bytes == "true") {
        return Val{true};
    }
    if (bytes == "false") {
        return Val{false};
    }
    int64_t i = 0;
    if (int_text(bytes, i)) {
        return Val{i};
    }
    std::string text = latin1(bytes);
    if (bytes.find('_') == std::string_view::npos) {
        auto f = resources::py_float(text);
        if (f) {
            return Val{*f};
        }
    }
    return Val{std::move(text)};
}

Val quoted_value(std::string_view bytes) {
    std::string t = latin1(bytes);
    auto replace_all = [](const std::string& in, std::string_view from, std::string_view to) {
        std::string out;
        out.reserve(in.size());
        size_t i = 0;
        while (true) {
            size_t j = in.find(from, i);
            if (j == std::string::npos) {
                out.append(in, i, std::string::npos);
                return out;
            }
            out.append(in, i, j - i);
            out.append(to);
            i = j + from.size();
        }
    };
    if (t.find('\\') != std::string::npos) {
        t = replace_all(replace_all(t, "\\\"", "\""), "\\\\", "\\");
    }
    return Val{std::move(t)};
}

Text parse(std::string_view text) {
    std::string s = strip_comments(text);
    Ends ends(s);
    Text out;
    bool seen_ns = false;
    size_t n = s.size();
    size_t p = 0;
    while (p < n) {
        if (!is_ident_start(static_cast<unsigned char>(s[p]))) {
            ++p;
            continue;
        }
        size_t ie = ident_end(s, p);
        size_t w = ws_end(s, ie);
        if (w < n && s[w] == '{' && w + 1 < n) {
            size_t close = ends.body_close(w + 1);
            if (close != NPOS) {
                Block b;
                b.type = conv::py::lower_ascii(std::string_view(s).substr(p, ie - p));
                b.keys = body_keys(ends, s, w + 1, close);
                out.blocks.push_back(std::move(b));
                p = close + 1;
                continue;
            }
        } else if (!seen_ns && conv::py::lower_ascii(std::string_view(s).substr(p, ie - p)) == "namespace") {
            auto hit = key_at(ends, s, ie, n);
            if (hit) {
                seen_ns = true;
                if (hit->val.kind() == Val::Str) {
                    out.ns = hit->val.str();
                }
            }
        }
        // Any later start inside this identifier sees the same brace or
        // assignment, so it is not a block either.
        p = ie;
    }
    return out;
}

} // namespace udmf
