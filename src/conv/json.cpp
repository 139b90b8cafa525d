// JSON reader of the --texture-kinds and --texture-map files: a small parser
// with byte positions and fixed messages.
#include "conv/json.h"

#include <charconv>
#include <system_error>
#include <unordered_map>

#include "conv/py.h"
#include "resources.h"
#include "wad.h"

namespace conv::main {

namespace {

// Formats a parse error with the zero-based byte offset, so a multi-byte character before the
// error counts once per byte. For "[1 2]" the array parser stops at the 2 and reports "JSON:
// Expecting ',' or ']' at char 3".
Err jerr(std::string_view message, size_t pos) {
    return err("JSON: " + std::string(message) + " at char " + py::utos(pos));
}

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Tells which bytes JP::val gathers into a number. It is a character set, not a grammar: the order
// of signs, points and exponents is not checked while gathering.
bool is_num_byte(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Returns -1 for a non-digit, the same value parse_string uses for a digit past the end of the
// input, so one test covers both.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void skip_ws(JP& p) {
    while (p.pos < p.s.size() && is_ws(p.s[p.pos])) {
        ++p.pos;
    }
}

// A run of \u escapes decoded together as UTF-16; unpaired surrogates
// become U+FFFD.
void flush_units(std::vector<char16_t>& units, std::string& out) {
    // A high surrogate directly followed by a low one is combined and consumes two units; D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate left alone, in either half,
    // falls to the second branch.
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            py::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            py::append_utf8(out, 0xFFFD);
        } else {
            py::append_utf8(out, u);
        }
    }
    // Emptying the run here lets parse_string call this before every piece of other content; with
    // no pending units the call does nothing.
    units.clear();
}

bool is_cont(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The string whose opening quote is at p.pos.
Result<std::string> parse_string(JP& p) {
    // Works on a local index and moves p.pos only at the closing quote, so after an error p.pos
    // still stands on the opening quote.
    const std::string_view s = p.s;
    size_t i = p.pos + 1;
    std::string out;
    std::vector<char16_t> units;
    while (true) {
        if (i >= s.size()) {
            return jerr("Unterminated string", s.size());
        }
        char c = s[i];
        if (c == '\\') {
            if (i + 1 >= s.size()) {
                return jerr("Unterminated string", s.size());
            }
            char e = s[i + 1];
            if (e == 'u') {
                size_t h = i + 2;
                int unit = 0;
                for (size_t k = 0; k < 4; ++k) {
                    // Input that ends inside the four digits counts as a bad digit. The error
                    // position is that of the first digit, not of the backslash or the offending
                    // character.
                    int d = h + k < s.size() ? hex_digit(s[h + k]) : -1;
                    if (d < 0) {
                        return jerr("Invalid \\uXXXX escape", h);
                    }
                    unit = unit * 16 + d;
                }
                // The unit is held back instead of written at once, because the next escape may be
                // the second half of a surrogate pair.
                units.push_back(static_cast<char16_t>(unit));
                i = h + 4;
                continue;
            }
            flush_units(units, out);
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return jerr("Invalid \\escape", i + 2);
            }
            i += 2;
            continue;
        }
        flush_units(units, out);
        if (c == '"') {
            p.pos = i + 1;
            return out;
        }
        // A byte and the continuation bytes after it form one character.
        size_t j = i + 1;
        while (j < s.size() && is_cont(s[j])) {
            ++j;
        }
        // The group is validated as a whole, and an invalid one becomes a single U+FFFD however
        // many bytes it has.
        std::string_view group = s.substr(i, j - i);
        if (py::valid_utf8(group)) {
            out += group;
        } else {
            py::append_utf8(out, 0xFFFD);
        }
        i = j;
    }
}

// Compares a prefix only: "nullx" matches "null", and the leftover x is then rejected by whoever
// reads on. p.pos must not exceed the input size, or substr throws; JP::val checks this first.
bool word_at(const JP& p, std::string_view w) {
    return p.s.substr(p.pos, w.size()) == w;
}

// Expects p.pos on the opening bracket and leaves it just past the closing one. Elements come from
// JP::val, which calls back here for nested arrays and keeps the depth count.
Result<Json> parse_array(JP& p) {
    Json out;
    out.kind = Json::Arr;
    ++p.pos;
    skip_ws(p);
    if (p.pos < p.s.size() && p.s[p.pos] == ']') {
        ++p.pos;
        return out;
    }
    while (true) {
        // After a comma a value is required: in "[1,]" val meets the bracket and fails with
        // "Expecting value".
        out.arr.push_back(TRY(p.val()));
        skip_ws(p);
        if (p.pos < p.s.size() && p.s[p.pos] == ',') {
            ++p.pos;
            continue;
        }
        if (p.pos < p.s.size() && p.s[p.pos] == ']') {
            ++p.pos;
            return out;
        }
        return jerr("Expecting ',' or ']'", p.pos);
    }
}

Result<Json> parse_object(JP& p) {
    Json out;
    out.kind = Json::Obj;
    ++p.pos;
    skip_ws(p);
    if (p.pos < p.s.size() && p.s[p.pos] == '}') {
        ++p.pos;
        return out;
    }
    // Position of each key in out.obj: a repeated key replaces its value in place.
    std::unordered_map<std::string, size_t> where;
    while (true) {
        skip_ws(p);
        // The key is read as a full value and its kind checked afterwards, so the "Expecting
        // property name" position lies just after the wrong key.
        Json key = TRY(p.val());
        if (key.kind != Json::Str) {
            return jerr("Expecting property name", p.pos);
        }
        skip_ws(p);
        if (p.pos >= p.s.size() || p.s[p.pos] != ':') {
            return jerr("Expecting ':'", p.pos);
        }
        ++p.pos;
        Json value = TRY(p.val());
        // try_emplace copies the key, which leaves key.text intact for the move below. For
        // {"a":1,"b":2,"a":3} the third pair finds index 0, and the result is a:3, b:2 in that
        // order.
        auto [it, fresh] = where.try_emplace(key.text, out.obj.size());
        if (fresh) {
            out.obj.emplace_back(std::move(key.text), std::move(value));
        } else {
            out.obj[it->second].second = std::move(value);
        }
        skip_ws(p);
        if (p.pos < p.s.size() && p.s[p.pos] == ',') {
            ++p.pos;
            continue;
        }
        if (p.pos < p.s.size() && p.s[p.pos] == '}') {
            ++p.pos;
            return out;
        }
        return jerr("Expecting ',' or '}'", p.pos);
    }
}

// Text of a debug form: double-quoted, with quotes, backslashes and control
// characters escaped.
void debug_text(std::string& out, std::string_view t) {
    out += '"';
    for (char c : t) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(u), 16);
            out += "\\u{" + std::string(buf, r.ptr) + "}";
        } else {
            out += c;
        }
    }
    out += '"';
}

// Writes the tree recursively; {"a":[1,true]} becomes Obj([("a", Arr([Num("1"), Bool(true)]))]).
// Numbers are quoted because they are kept as their source text.
void debug_into(std::string& out, const Json& v) {
    switch (v.kind) {
    case Json::Null:
        out += "Null";
        return;
    case Json::Bool:
        out += v.b ? "Bool(true)" : "Bool(false)";
        return;
    case Json::Num:
        out += "Num(";
        debug_text(out, v.text);
        out += ')';
        return;
    case Json::Str:
        out += "Str(";
        debug_text(out, v.text);
        out += ')';
        return;
    case Json::Arr:
        out += "Arr([";
        for (size_t i = 0; i < v.arr.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            debug_into(out, v.arr[i]);
        }
        out += "])";
        return;
    case Json::Obj:
        out += "Obj([";
        for (size_t i = 0; i < v.obj.size(); ++i) {
            if (i > 0) {
                out += ", ";
            }
            out += '(';
            debug_text(out, v.obj[i].first);
            out += ", ";
            debug_into(out, v.obj[i].second);
            out += ')';
        }
        out += "])";
        return;
    }
}

// Decides by spelling, not by value: "1e3" and "2.0" count as floats although they are whole, and
// json_int refuses them.
bool is_float_text(std::string_view t) {
    return t.find_first_of(".eE") != std::string_view::npos;
}

} // namespace

// Reads one value after optional white space and leaves pos just past it. Whatever follows is the
// caller's to check: a separator or bracket in the containers, the end of the text in json_parse.
Result<Json> JP::val() {
    skip_ws(*this);
    if (pos >= s.size()) {
        return jerr("Expecting value", pos);
    }
    char c = s[pos];
    if (c == '[' || c == '{') {
        // A hostile file must not exhaust the stack: the descent is bounded.
        if (depth >= JSON_MAX_DEPTH) {
            return jerr("Nesting too deep", pos);
        }
        ++depth;
        Result<Json> r = c == '[' ? parse_array(*this) : parse_object(*this);
        // Errors come back in r rather than leaving this function early, so the count is restored
        // on failure too. It measures open containers only; siblings do not add up.
        --depth;
        return r;
    }
    if (c == '"') {
        Json out;
        out.kind = Json::Str;
        out.text = TRY(parse_string(*this));
        return out;
    }
    Json out;
    if (word_at(*this, "null")) {
        pos += 4;
        // A freshly made Json stands for null, so this relies on Null being the default kind.
        return out;
    }
    if (word_at(*this, "true") || word_at(*this, "false")) {
        out.kind = Json::Bool;
        out.b = c == 't';
        pos += out.b ? 4 : 5;
        return out;
    }
    size_t end = pos;
    while (end < s.size() && is_num_byte(s[end])) {
        ++end;
    }
    if (end == pos) {
        return jerr("Expecting value", pos);
    }
    out.kind = Json::Num;
    // The number stays text, so no precision is lost here; json_int and json_str interpret it when
    // asked.
    out.text = std::string(s.substr(pos, end - pos));
    pos = end;
    return out;
}

Result<Json> json_parse(std::string_view text) {
    JP p{text};
    Json v = TRY(p.val());
    skip_ws(p);
    // Only white space may follow the top-level value; "1 2" fails here at char 2. Empty text
    // fails earlier, in val, with "Expecting value" at char 0.
    if (p.pos < text.size()) {
        return jerr("Extra data", p.pos);
    }
    return v;
}

Result<std::string> read_whole(const std::string& path) {
    wad::FileBytes f = wad::read_prefix(path);
    if (f.errnum != 0) {
        return err(std::generic_category().message(f.errnum));
    }
    // The explicit move is needed because a member of a local is not moved implicitly on return.
    return std::move(f.bytes);
}

Result<Json> json_load(const std::string& path) {
    auto bytes = read_whole(path);
    if (!bytes) {
        // Only a failed read names the path; parse errors from json_parse are passed on without
        // it.
        return err("[Errno] " + bytes.error() + ": '" + path + "'");
    }
    return json_parse(*bytes);
}

std::string json_debug(const Json& v) {
    std::string out;
    debug_into(out, v);
    return out;
}

// Takes the whole text as decimal digits with one optional sign and no white space. Leading zeros
// are allowed; a lone sign is an invalid digit, while empty text has its own message.
Result<int64_t> parse_i64(std::string_view t) {
    if (t.empty()) {
        return err("cannot parse integer from empty string");
    }
    size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) {
        return err("invalid digit found in string");
    }
    // Accumulated toward the sign, so that the most negative value fits;
    // an overflow is reported where it happens, before any later bad digit.
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c < '0' || c > '9') {
            return err("invalid digit found in string");
        }
        int d = c - '0';
        // For "-12" v goes 0, -1, -12.
        if (__builtin_mul_overflow(v, 10, &v) ||
            (neg ? __builtin_sub_overflow(v, d, &v) : __builtin_add_overflow(v, d, &v))) {
            return err(neg ? "number too small to fit in target type"
                           : "number too large to fit in target type");
        }
    }
    return v;
}

Result<int64_t> py_int(std::string_view text) {
    auto r = parse_i64(resources::strip_white_space(text));
    if (!r) {
        // Replaces every parse_i64 message, overflow included, and quotes the text as given,
        // before stripping.
        return err("invalid literal for int() with base 10: '" + std::string(text) + "'");
    }
    return *r;
}

// Plain numbers are parsed directly and keep the parse_i64 messages; strings go through py_int,
// which also tolerates surrounding white space. Booleans, null, containers and float spellings are
// refused with their debug form.
Result<int64_t> json_int(const Json& v) {
    if (v.kind == Json::Num && !is_float_text(v.text)) {
        return parse_i64(v.text);
    }
    if (v.kind == Json::Str) {
        return py_int(v.text);
    }
    return err("int() argument must be a string or a number: " + json_debug(v));
}

std::string json_str(const Json& v) {
    switch (v.kind) {
    case Json::Null:
        return "None";
    case Json::Bool:
        return v.b ? "True" : "False";
    case Json::Str:
        return v.text;
    case Json::Num:
        if (is_float_text(v.text)) {
            auto f = resources::py_float(v.text);
            // A spelling that py_float rejects, which the loose number scan lets through, is
            // returned as written.
            return f ? py::repr(*f) : v.text;
        }
        // Drops leading plus signs, so "+5" gives "5". The min covers text made of plus signs
        // alone, where the search returns npos and substr would throw; the result is then empty.
        return v.text.substr(std::min(v.text.find_first_not_of('+'), v.text.size()));
    case Json::Arr:
    case Json::Obj:
        break;
    }
    return json_debug(v);
}

} // namespace conv::main
