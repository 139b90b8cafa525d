// The mod's text lumps: LANGUAGE strings, MAPINFO/ZMAPINFO level facts and
// CVARINFO variables. Each reader picks out the few constructs the converter
// uses. They behave as the fixed patterns of the pattern table would when
// scanned left to right, but are written as direct scanners: a backtracking
// search over a hostile lump (unclosed brackets, strings or braces, endless
// blank lines) takes quadratic time, and these must stay linear in the lump.
#include "lumps.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "conv/py.h"
#include "resources.h"
#include "udmf.h"

namespace lumps {

namespace {

// ---- decoding -------------------------------------------------------------

// UTF-8 with every ill-formed sequence replaced by U+FFFD: a maximal prefix of
// a valid sequence counts as one, any other bad byte as one of its own.
std::string utf8_lossy(std::string_view b) {
    std::string out;
    out.reserve(b.size());
    size_t i = 0;
    const size_t n = b.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(b[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        size_t k = 1;
        while (k < len && i + k < n) {
            unsigned char d = byte(i + k);
            bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
            if (!ok) {
                break;
            }
            ++k;
        }
        if (k == len) {
            out.append(b.substr(i, len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

// ---- code points of valid UTF-8 -----------------------------------------------

size_t cp_len(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

char32_t cp_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    len = std::min(cp_len(c), s.size() - i);
    if (len == 1) {
        return c;
    }
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    return cp;
}

size_t next_at(std::string_view s, size_t i) {
    size_t len = 0;
    (void)cp_at(s, i, len);
    return i + len;
}

bool space_at(std::string_view s, size_t i, size_t& len) {
    if (i >= s.size()) {
        len = 0;
        return false;
    }
    return py_space(cp_at(s, i, len));
}

// End of the whitespace run at i.
size_t skip_ws(std::string_view s, size_t i) {
    size_t len = 0;
    while (space_at(s, i, len)) {
        i += len;
    }
    return i;
}

// End of the run of non-whitespace at i.
size_t skip_nonws(std::string_view s, size_t i) {
    size_t len = 0;
    while (i < s.size() && !space_at(s, i, len)) {
        i += len;
    }
    return i;
}

// Word and digit characters as the pattern layer has them (Unicode classes);
// the answer for each code point beyond ASCII is asked once per thread.
bool in_class(char32_t cp, bool digit) {
    if (cp < 0x80) {
        if (cp >= '0' && cp <= '9') {
            return true;
        }
        return !digit && ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_');
    }
    thread_local std::unordered_map<char32_t, uint8_t> known;
    auto it = known.find(cp);
    if (it != known.end()) {
        return ((it->second >> (digit ? 1 : 0)) & 1) != 0;
    }
    std::string one;
    conv::py::append_utf8(one, cp);
    static const rx::Re word = rx::re(R"(\A\w\z)");
    static const rx::Re num = rx::re(R"(\A\d\z)");
    uint8_t bits = static_cast<uint8_t>((rx::is_match(word, one) ? 1 : 0) | (rx::is_match(num, one) ? 2 : 0));
    known.emplace(cp, bits);
    return ((bits >> (digit ? 1 : 0)) & 1) != 0;
}

bool word_at(std::string_view s, size_t i, size_t& len) {
    if (i >= s.size()) {
        len = 0;
        return false;
    }
    return in_class(cp_at(s, i, len), false);
}

// Whether the code point before i is a word character (\b needs it not to be).
bool word_before(std::string_view s, size_t i) {
    if (i == 0) {
        return false;
    }
    size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) {
        --j;
    }
    size_t len = 0;
    return in_class(cp_at(s, j, len), false);
}

// Case-insensitive match of a lower-case ASCII keyword at i; the end, or
// npos. Caseless matching also takes the two letters whose other case is
// outside ASCII: KELVIN SIGN for k and LONG S for s.
size_t keyword(std::string_view s, size_t i, std::string_view kw) {
    for (char k : kw) {
        if (i >= s.size()) {
            return std::string_view::npos;
        }
        char c = s[i];
        if (c == k || (c >= 'A' && c <= 'Z' && static_cast<char>(c + 32) == k)) {
            ++i;
        } else if (k == 'k' && s.compare(i, 3, "\xE2\x84\xAA") == 0) {
            i += 3;
        } else if (k == 's' && s.compare(i, 2, "\xC5\xBF") == 0) {
            i += 2;
        } else {
            return std::string_view::npos;
        }
    }
    return i;
}

// A double-quoted string at i (s[i] == '"'): the position after its closing
// quote, or npos. Inside, a backslash escapes the next character; without
// `dotall` it cannot escape a line feed, and such a string does not close.
size_t quoted(std::string_view s, size_t i, bool dotall) {
    size_t j = i + 1;
    while (j < s.size()) {
        char c = s[j];
        if (c == '"') {
            return j + 1;
        }
        if (c == '\\') {
            if (j + 1 >= s.size() || (!dotall && s[j + 1] == '\n')) {
                return std::string_view::npos;
            }
            j = next_at(s, j + 1);
            continue;
        }
        ++j;
    }
    return std::string_view::npos;
}

bool at(std::string_view s, size_t i, char c) {
    return i < s.size() && s[i] == c;
}

// ---- LANGUAGE -------------------------------------------------------------

bool lang_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool section_active(std::string_view header) {
    for (const std::string& w : py_split(conv::py::lower_ascii(header))) {
        if (w == "*" || w == "en" || w == "enu" || w == "default") {
            return true;
        }
    }
    return false;
}

// The rest of a definition after its key: "=", then one or more quoted
// strings with blanks between, then ";". The end and the joined value.
// Once a chain of strings from an opening quote has failed, every chain that
// reaches that quote fails the same way: `dead` remembers them.
std::optional<std::pair<size_t, std::string>> lang_value(std::string_view s, size_t i,
                                                         std::vector<uint8_t>& dead) {
    i = skip_ws(s, i);
    if (!at(s, i, '=')) {
        return std::nullopt;
    }
    i = skip_ws(s, i + 1);
    if (!at(s, i, '"')) {
        return std::nullopt;
    }
    if (dead.empty()) {
        dead.assign(s.size(), 0);
    }
    std::vector<size_t> openers;
    std::string value;
    auto fail = [&] {
        for (size_t o : openers) {
            dead[o] = 1;
        }
        return std::nullopt;
    };
    for (;;) {
        if (dead[i]) {
            return fail();
        }
        openers.push_back(i);
        size_t end = quoted(s, i, false);
        if (end == std::string_view::npos) {
            return fail();
        }
        value.append(s.substr(i + 1, end - 1 - (i + 1)));
        i = skip_ws(s, end);
        if (at(s, i, ';')) {
            return std::make_pair(i + 1, std::move(value));
        }
        if (!at(s, i, '"')) {
            return fail();
        }
    }
}

// ---- MAPINFO ----------------------------------------------------------------

// A map name as written: ZMAPINFO allows it in quotes (map "MAP01" "Title"),
// which are no part of the name.
std::string map_name(std::string_view token) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        token = token.substr(1, token.size() - 2);
    }
    return std::string(token);
}

// `map NAME ` and an optional `lookup ` from w (just past a word boundary):
// the map name, where what follows them starts, and whether `lookup` was
// there.
struct MapHead {
    std::string name;
    size_t rest = 0;
    bool lookup = false;
};

std::optional<MapHead> map_head(std::string_view s, size_t w) {
    size_t i = keyword(s, w, "map");
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    size_t j = skip_ws(s, i);
    if (j == i) {
        return std::nullopt;
    }
    size_t k = skip_nonws(s, j);
    if (k == j) {
        return std::nullopt;
    }
    size_t q = skip_ws(s, k);
    if (q == k) {
        return std::nullopt;
    }
    MapHead head;
    head.name = map_name(s.substr(j, k - j));
    head.rest = q;
    size_t l = keyword(s, q, "lookup");
    if (l != std::string_view::npos) {
        size_t after = skip_ws(s, l);
        if (after == l) {
            return std::nullopt;
        }
        head.rest = after;
        head.lookup = true;
    }
    return head;
}

// `map NAME [lookup] "title"` at the head of a line, from w (past the line's
// leading blanks): the end, name, title and lookup flag.
struct TitleHit {
    size_t end = 0;
    std::string name, title;
    bool lookup = false;
};

std::optional<TitleHit> map_line(std::string_view s, size_t w) {
    std::optional<MapHead> head = map_head(s, w);
    if (!head || !at(s, head->rest, '"')) {
        return std::nullopt;
    }
    const size_t q = head->rest;
    size_t end = quoted(s, q, false);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    TitleHit hit;
    hit.name = std::move(head->name);
    hit.lookup = head->lookup;
    hit.title = std::string(s.substr(q + 1, end - 1 - (q + 1)));
    hit.end = end;
    return hit;
}

// `map NAME [lookup] ["title"] {` from p (just past a word boundary): the
// name and the position of the opening brace.
std::optional<std::pair<std::string, size_t>> block_head(std::string_view s, size_t p) {
    std::optional<MapHead> head = map_head(s, p);
    if (!head) {
        return std::nullopt;
    }
    size_t brace = head->rest;
    if (at(s, brace, '"')) {
        size_t end = quoted(s, brace, true);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        brace = skip_ws(s, end);
    }
    if (!at(s, brace, '{')) {
        return std::nullopt;
    }
    return std::make_pair(std::move(head->name), brace);
}

// First `kw = "?NAME"?` of a block (NAME of letters, digits and underscores,
// caseless): NAME.
std::optional<std::string> name_field(std::string_view body, std::string_view kw) {
    auto name_char = [&](size_t i, size_t& len) {
        if (i >= body.size()) {
            return false;
        }
        char32_t c = cp_at(body, i, len);
        return (c < 0x80 &&
                (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
               c == 0x212A || c == 0x17F;
    };
    for (size_t p = 0; p < body.size(); ++p) {
        size_t e = keyword(body, p, kw);
        if (e == std::string_view::npos || word_before(body, p)) {
            continue;
        }
        size_t i = skip_ws(body, e);
        if (!at(body, i, '=')) {
            continue;
        }
        i = skip_ws(body, i + 1);
        size_t len = 0;
        if (at(body, i, '"') && name_char(i + 1, len)) {
            ++i;
        }
        size_t j = i;
        while (name_char(j, len)) {
            j += len;
        }
        if (j > i) {
            return std::string(body.substr(i, j - i));
        }
    }
    return std::nullopt;
}

// First `levelnum = DIGITS` of a block: the digits (any decimal digits).
std::optional<std::string> number_field(std::string_view body) {
    for (size_t p = 0; p < body.size(); ++p) {
        size_t e = keyword(body, p, "levelnum");
        if (e == std::string_view::npos || word_before(body, p)) {
            continue;
        }
        size_t i = skip_ws(body, e);
        if (!at(body, i, '=')) {
            continue;
        }
        i = skip_ws(body, i + 1);
        size_t j = i, len = 0;
        while (j < body.size() && in_class(cp_at(body, j, len), true)) {
            j += len;
        }
        if (j > i) {
            return std::string(body.substr(i, j - i));
        }
    }
    return std::nullopt;
}

// First `kw = "text"` of a block: the text between the quotes.
std::optional<std::string> text_field(std::string_view body, std::string_view kw) {
    for (size_t p = 0; p < body.size(); ++p) {
        size_t e = keyword(body, p, kw);
        if (e == std::string_view::npos || word_before(body, p)) {
            continue;
        }
        size_t i = skip_ws(body, e);
        if (!at(body, i, '=')) {
            continue;
        }
        i = skip_ws(body, i + 1);
        if (!at(body, i, '"')) {
            continue;
        }
        size_t end = quoted(body, i, false);
        if (end != std::string_view::npos) {
            return std::string(body.substr(i + 1, end - 1 - (i + 1)));
        }
    }
    return std::nullopt;
}

// A base-10 level number of ASCII digits that fits 64 bits.
std::optional<int64_t> level_number(std::string_view digits) {
    uint64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
            return std::nullopt;
        }
        v = v * 10 + d;
    }
    return static_cast<int64_t>(v);
}

// ---- CVARINFO ---------------------------------------------------------------

// Lower case of a text whose characters are all at most U+00FF (CVARINFO is
// read as Latin-1): A-Z and U+00C0-U+00DE except U+00D7 move by 0x20.
std::string lower_latin1(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        char32_t c = cp_at(s, i, len);
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            c += 0x20;
        }
        conv::py::append_utf8(out, c);
        i += len;
    }
    return out;
}

CVal cvar_value(std::string_view type, std::string_view raw) {
    if (type == "bool") {
        return int64_t{conv::py::lower_ascii(raw) == "true" ? 1 : 0};
    }
    if (type == "float" && !raw.empty()) {
        Result<double> v = resources::py_float(raw);
        if (!v || !std::isfinite(*v) || !std::isfinite(*v * 65536.0)) {
            return int64_t{0};
        }
        return conv::py::sat_i64(*v * 65536.0);
    }
    if (type == "string") {
        size_t a = 0, b = raw.size();
        while (a < b && raw[a] == '"') {
            ++a;
        }
        while (b > a && raw[b - 1] == '"') {
            --b;
        }
        return std::string(raw.substr(a, b - a));
    }
    return py_int0(raw);
}

constexpr std::string_view CVAR_TYPES[] = {"int", "float", "bool", "color", "string"};

} // namespace

// ---- public readers ---------------------------------------------------------

std::string strip_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool closers = true; // a "*/" may still follow
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '/' && i + 1 < s.size()) {
            if (s[i + 1] == '/') {
                size_t nl = s.find('\n', i + 2);
                i = nl == std::string_view::npos ? s.size() : nl;
                continue;
            }
            if (s[i + 1] == '*' && closers) {
                size_t close = s.find("*/", i + 2);
                if (close != std::string_view::npos) {
                    i = close + 2;
                    continue;
                }
                closers = false;
            }
        }
        out.push_back(s[i]);
        ++i;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_language(std::string_view bytes) {
    std::string text = strip_comments(utf8_lossy(bytes));
    std::string_view s = text;
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<uint8_t> dead;
    bool active = true;
    bool closers = true; // a "]" may still follow
    size_t p = 0;
    while (p < s.size()) {
        char c = s[p];
        if (c == '[') {
            size_t close = closers ? s.find(']', p + 1) : std::string_view::npos;
            if (close != std::string_view::npos) {
                active = section_active(s.substr(p + 1, close - p - 1));
                p = close + 1;
                continue;
            }
            closers = false;
            ++p;
            continue;
        }
        if (lang_key_char(c)) {
            size_t q = p;
            while (q < s.size() && lang_key_char(s[q])) {
                ++q;
            }
            if (auto v = lang_value(s, q, dead)) {
                if (active) {
                    std::string key(s.substr(p, q - p));
                    for (char& k : key) {
                        if (k >= 'a' && k <= 'z') {
                            k = static_cast<char>(k - 32);
                        }
                    }
                    out.emplace_back(std::move(key), std::move(v->second));
                }
                p = v->first;
                continue;
            }
            // Every start inside the key has the same rest, so none matches.
            p = q;
            continue;
        }
        ++p;
    }
    return out;
}

MapInfo parse_mapinfo(std::string_view bytes) {
    std::string text = strip_comments(utf8_lossy(bytes));
    std::string_view s = text;
    MapInfo out;
    // Pass A: titles on map header lines.
    size_t line = 0;
    while (line < s.size()) {
        size_t w = skip_ws(s, line);
        std::optional<TitleHit> hit = map_line(s, w);
        // The line starts inside the blank run skipped here all lead to w,
        // so the next line start worth trying lies past the attempt.
        size_t from = hit ? hit->end : w;
        if (hit) {
            out.titles.push_back({resources::upper(hit->name), std::move(hit->title), hit->lookup});
        }
        size_t nl = s.find('\n', from);
        if (nl == std::string_view::npos) {
            break;
        }
        line = nl + 1;
    }
    // Pass B: map blocks and their fields.
    std::vector<MapTitle> block_titles;
    for (size_t p = 0; p < s.size(); ++p) {
        char c = s[p];
        if ((c != 'm' && c != 'M') || word_before(s, p)) {
            continue;
        }
        auto head = block_head(s, p);
        if (!head) {
            continue;
        }
        size_t close = s.find('}', head->second + 1);
        if (close == std::string_view::npos) {
            break; // no block can close any more
        }
        std::string_view body = s.substr(head->second + 1, close - head->second - 1);
        std::string name = resources::upper(head->first);
        if (auto next = name_field(body, "next")) {
            out.fields.push_back({name, "next", resources::upper(*next)});
        }
        if (auto secret = name_field(body, "secretnext")) {
            out.fields.push_back({name, "secretnext", resources::upper(*secret)});
        }
        if (auto digits = number_field(body)) {
            if (std::optional<int64_t> n = level_number(*digits)) {
                out.fields.push_back({name, "levelnum", *n});
            }
        }
        if (auto title = text_field(body, "levelname")) {
            block_titles.push_back({name, std::move(*title), false});
        } else if (auto key = text_field(body, "lookup")) {
            block_titles.push_back({name, std::move(*key), true});
        }
        p = close; // the loop steps past the brace
    }
    out.titles.insert(out.titles.end(), std::make_move_iterator(block_titles.begin()),
                      std::make_move_iterator(block_titles.end()));
    return out;
}

std::vector<std::pair<std::string, CVal>> parse_cvarinfo(std::string_view bytes) {
    std::string text = strip_comments(udmf::latin1(bytes));
    std::string_view s = text;
    std::vector<std::pair<std::string, CVal>> out;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = std::string_view::npos;
        std::string_view type;
        if (!word_before(s, p)) {
            for (std::string_view t : CVAR_TYPES) {
                e = keyword(s, p, t);
                if (e != std::string_view::npos) {
                    type = t;
                    break;
                }
            }
        }
        if (e == std::string_view::npos) {
            ++p;
            continue;
        }
        size_t j = skip_ws(s, e);
        size_t k = j, len = 0;
        while (word_at(s, k, len)) {
            k += len;
        }
        if (j == e || k == j) {
            ++p;
            continue;
        }
        size_t i = skip_ws(s, k);
        std::string_view raw;
        size_t end = 0;
        if (at(s, i, '=')) {
            size_t w = skip_ws(s, i + 1);
            size_t closed = at(s, w, '"') ? quoted(s, w, false) : std::string_view::npos;
            if (closed != std::string_view::npos && at(s, closed, ';')) {
                raw = s.substr(w, closed - w);
                end = closed + 1;
            } else {
                size_t semi = s.find(';', w);
                if (semi == std::string_view::npos) {
                    break; // every variable ends with ';' and none follows
                }
                if (semi > w) {
                    raw = s.substr(w, semi - w);
                } else if (w == i + 1) {
                    ++p; // "=;" without a value
                    continue;
                }
                // "= ;": the value is the blank before ';', trimmed to nothing.
                end = semi + 1;
            }
        } else if (at(s, i, ';')) {
            end = i + 1;
        } else {
            ++p;
            continue;
        }
        std::string_view trimmed = py_strip(raw);
        out.emplace_back(lower_latin1(s.substr(j, k - j)), cvar_value(type, trimmed));
        p = end;
    }
    return out;
}

} // namespace lumps
