// Text helpers of the mod-lump readers: whitespace, splitting, integer
// literals, the file probe, the ZIP helpers, and the fixed patterns.
#include "lumps.h"


#include "conv/py.h"
#include "resources.h"
#include "wad.h"

namespace lumps {

namespace {

// Next code point of valid UTF-8 at byte i; advances i.
char32_t next_cp(std::string_view s, size_t& i) {
    // The high bits of the lead byte give the length and its low bits start the value: E2 80 A8
    // has length 3 and builds 0x2, 0x80, then 0x2028.
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence cut off by the end of the text stops early, so i moves by at least one byte and
    // never passes s.size().
    size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += k;
    return cp;
}

// Start of the code point that ends at byte `end` (exclusive).
size_t prev_start(std::string_view s, size_t end) {
    // `end` must be above zero, or the subtraction wraps; py_strip ensures it by looping only
    // while b > a.
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

} // namespace

// ---- whitespace, splitting, integers, file probe ------------------------------

bool py_space(char32_t c) {
    // Python counts these four separators as blanks, but the Unicode White_Space property leaves
    // them out, so they are added by hand.
    return (c >= 0x1C && c <= 0x1F) || resources::is_white_space(c);
}

// The result is a view into `text`, which must outlive it.
std::string_view py_strip(std::string_view text) {
    size_t a = 0;
    while (a < text.size()) {
        size_t j = a;
        if (!py_space(next_cp(text, j))) {
            break;
        }
        a = j;
    }
    size_t b = text.size();
    // For all-blank text a already equals b, so this scan is skipped and the result is empty.
    while (b > a) {
        size_t s = prev_start(text, b);
        size_t j = s;
        if (!py_space(next_cp(text, j))) {
            break;
        }
        b = s;
    }
    return text.substr(a, b - a);
}

// Runs of blanks act as one separator and outer blanks add nothing: " a  b " gives "a" and "b",
// and blank text gives an empty vector.
std::vector<std::string> py_split(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0, piece = 0;
    bool in_piece = false;
    while (i < text.size()) {
        // Kept before next_cp moves i, so a piece ends ahead of the whole blank even when that
        // blank takes several bytes.
        size_t at = i;
        bool space = py_space(next_cp(text, i));
        if (space && in_piece) {
            out.emplace_back(text.substr(piece, at - piece));
            in_piece = false;
        } else if (!space && !in_piece) {
            piece = at;
            in_piece = true;
        }
    }
    if (in_piece) {
        out.emplace_back(text.substr(piece));
    }
    return out;
}

// Follows Python's int(text, 0), but returns 0 for text that is no valid literal, so callers can't
// tell a failure from a real zero. "-0x1F" drops the sign and prefix, sums 1 * 16 + 15 = 31 and
// returns -31.
int64_t py_int0(std::string_view text) {
    std::string_view s = py_strip(text);
    if (s.empty()) {
        return 0;
    }
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return 0;
    }
    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        // Setting bit 0x20 folds upper-case prefix letters to lower case, so "0X" works like "0x".
        char p = static_cast<char>(s[1] | 0x20);
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    }
    if (base != 10) {
        if (s.size() <= 2) {
            return 0;
        }
        s.remove_prefix(2);
        // One underscore may follow the prefix, as in "0x_1F". The emptiness test must come before
        // s[0] is read again, since "0x_" has nothing left.
        if (s[0] == '_') {
            s.remove_prefix(1);
            if (s.empty() || s[0] == '_') {
                return 0;
            }
        }
    } else if (s[0] == '_') {
        return 0;
    }
    if (s.back() == '_' || s.find("__") != std::string_view::npos) {
        return 0;
    }
    std::string digits;
    digits.reserve(s.size());
    for (char c : s) {
        if (c != '_') {
            digits += c;
        }
    }
    // A decimal with a leading zero is rejected unless it is all zeros: "007" and "0_7" both give
    // 0 through this path.
    if (base == 10 && digits.size() >= 2 && digits[0] == '0' &&
        digits.find_first_not_of('0') != std::string::npos) {
        return 0;
    }
    uint64_t mag = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return 0;
        }
        // The letters up to f pass the decoding above in any base, so this is what turns down
        // "0b12" or "1f".
        if (d >= base) {
            return 0;
        }
        // Tests before multiplying, so mag stays at or below INT64_MAX and the negation at the end
        // can't overflow. A magnitude of 9223372036854775808 gives 0, even with a minus sign.
        if (mag >
            (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
            return 0;
        }
        mag = mag * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    int64_t v = static_cast<int64_t>(mag);
    return neg ? -v : v;
}

std::optional<std::string> head4(const std::string& path) {
    wad::FileBytes head = wad::read_prefix(path, 4);
    // A file shorter than four bytes counts as a failed probe, just like a read error;
    // read_mod_liquids skips such paths.
    if (head.errnum != 0 || head.bytes.size() != 4) {
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return, so the move is spelled out to avoid a
    // copy.
    return std::move(head.bytes);
}

// ---- ZIP archives -------------------------------------------------------------

// Thin calls into the one ZIP reader of the archive module.

Result<Zip> zip_open(const std::string& path) {
    return wad::open_zip(path);
}

std::vector<std::string> zip_names(const Zip& z) {
    std::vector<std::string> out;
    out.reserve(z.entries.size());
    for (const auto& e : z.entries) {
        out.push_back(e.first);
    }
    return out;
}

Result<std::string> zip_read(Zip& z, std::string_view name) {
    return wad::read_zip_name(z, name);
}

// `index` is the second half of a pair in z.entries, as read_mod_liquids passes it.
Result<std::string> zip_read_index(Zip& z, uint64_t index) {
    return wad::read_zip_index(z, index);
}

// ---- pattern compiler and fixed patterns --------------------------------------

namespace {

// Replaces the escape `\<letter>` by `with`, leaving other escapes alone.
std::string rewrite_escape(std::string_view pattern, char letter, std::string_view with) {
    std::string p;
    p.reserve(pattern.size() + 16);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Escapes are consumed in pairs, so in `\\s` the second backslash belongs to the first and
        // the s stays a plain letter. A lone backslash at the end is copied as it is.
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == letter) {
                p += with;
            } else {
                p += pattern[i];
                p += pattern[i + 1];
            }
            ++i;
            continue;
        }
        p += pattern[i];
    }
    return p;
}

} // namespace

// Mod lumps treat the four information separators U+001C-U+001F as blanks.
// Inside a class the widened `\s` nests, which the regex layer splices into
// one class with the same meaning.
rx::Re re(std::string_view pattern) {
    return rx::re(rewrite_escape(pattern, 's', "[\\s\\x1c-\\x1f]"));
}

rx::Re re_nonspace(std::string_view pattern) {
    // `\S` has to be replaced first: its replacement contains `\s`, which re() then widens in
    // turn.
    return re(rewrite_escape(pattern, 'S', "[^\\s\\x1c-\\x1f]"));
}

namespace pat {

rx::Re actor_header() {
    // Compiled once, on the first call, as are the other patterns here. The groups are the actor,
    // its parent and the actor it replaces; the last two may be unset.
    static const rx::Re r =
        re(R"~((?im)^\s*actor\s+([\w.]+)(?:\s*:\s*([\w.]+))?(?:\s+replaces\s+([\w.]+))?)~");
    return r;
}
rx::Re states_open() {
    static const rx::Re r = re(R"~((?i)\bstates\s*\{)~");
    return r;
}
rx::Re frame_line() {
    // `"POSS" AB 10 A_Look` gives POSS, AB, 10 and " A_Look". The optional line feed sits outside
    // the last group, so it is not part of the captured rest.
    static const rx::Re r =
        re(R"~(^\s*"?([A-Za-z0-9_#-]{4})"?\s+"?([A-Za-z\[\]\\#^]+)"?\s+(-?\d+)\b(.*)\n?\z)~");
    return r;
}
rx::Re state_label() {
    static const rx::Re r = re(R"~(^\s*([A-Za-z_][\w.]*)\s*:(.*)\z)~");
    return r;
}
rx::Re action_call() {
    static const rx::Re r = re(R"~(\b(A_\w+))~");
    return r;
}
rx::Re block_comment() {
    static const rx::Re r = re(R"~((?s)/\*.*?\*/)~");
    return r;
}
rx::Re actor_header_ednum() {
    static const rx::Re r =
        re(R"~((?im)^\s*actor\s+([\w.]+)(?:\s*:\s*([\w.]+))?(?:\s+replaces\s+([\w.]+))?(?:\s+(\d+))?)~");
    return r;
}
const std::array<rx::Re, 6>& actor_props() {
    // Callers can tell these patterns apart only by position, so the order must not change.
    static const std::array<rx::Re, 6> r = {
        re(R"~((?im)^\s*health\s+(\d+))~"),
        re(R"~((?im)^\s*(monster\b|\+ismonster\b))~"),
        re(R"~((?im)^\s*(-ismonster|-shootable)\b)~"),
        re(R"~((?im)^\s*speed\s+(\d+))~"),
        re(R"~((?im)^\s*radius\s+(\d+))~"),
        re(R"~((?im)^\s*see\s*:)~"),
    };
    return r;
}
rx::Re terrain_block() {
    // The lazy body stops at the first closing brace. terrain_text uses group 1 as the terrain
    // name and group 2 as the body.
    static const rx::Re r = re(R"~((?is)\bterrain\s+(\w+)\s*\{(.*?)\})~");
    return r;
}
rx::Re liquid_flag() {
    static const rx::Re r = re(R"~((?im)^\s*liquid\b)~");
    return r;
}
rx::Re floor_line() {
    // `floor optional "FWATER1" Water` captures FWATER1 and Water; the second is looked up among
    // the liquid terrains.
    static const rx::Re r = re(R"~((?im)^\s*floor\s+(?:optional\s+)?"?([^\s"]+)"?\s+"?(\w+)"?)~");
    return r;
}
rx::Re line_comment() {
    static const rx::Re r = re(R"~(//[^\n]*)~");
    return r;
}
rx::Re liquid_ending() {
    // Matches capitals only, so liquid_word upper-cases the name first. Three letters must precede
    // the ending: "ABCWAT" matches, "FWAT" does not.
    static const rx::Re r = re(R"~([A-Z]{3}(WAT|SEA)\n?\z)~");
    return r;
}
rx::Re mapinfo_map_line() {
    // A backslash is taken together with the character after it, so an escaped quote does not end
    // the title.
    static const rx::Re r = re_nonspace(R"~((?im)^\s*map\s+(\S+)\s+(lookup\s+)?"((?:[^"\\]|\\.)*)")~");
    return r;
}
rx::Re mapinfo_map_block() {
    static const rx::Re r =
        re_nonspace(R"~((?is)\bmap\s+(\S+)\s+(?:lookup\s+)?(?:"(?:[^"\\]|\\.)*"\s*)?\{(.*?)\})~");
    return r;
}
const std::array<rx::Re, 2>& mapinfo_next() {
    // The `\b` keeps the first pattern from matching inside "secretnext".
    static const std::array<rx::Re, 2> r = {
        re(R"~((?i)\bnext\s*=\s*"?([A-Za-z0-9_]+)"?)~"),
        re(R"~((?i)\bsecretnext\s*=\s*"?([A-Za-z0-9_]+)"?)~"),
    };
    return r;
}
const std::array<rx::Re, 3>& mapinfo_fields() {
    static const std::array<rx::Re, 3> r = {
        re(R"~((?i)\blevelnum\s*=\s*(\d+))~"),
        re(R"~((?i)\blevelname\s*=\s*"((?:[^"\\]|\\.)*)")~"),
        re(R"~((?i)\blookup\s*=\s*"((?:[^"\\]|\\.)*)")~"),
    };
    return r;
}
rx::Re cvarinfo_var() {
    // The quoted form is tried before `[^;]+`, so a semicolon inside quotes, as in `= "a;b";`,
    // stays in the value.
    static const rx::Re r =
        re(R"~((?i)\b(int|float|bool|color|string)\s+(\w+)\s*(?:=\s*("(?:[^"\\]|\\.)*"|[^;]+))?;)~");
    return r;
}
rx::Re language_entry() {
    // Either group 1 holds a section header, or groups 2 and 3 hold a key and its chain of quoted
    // strings.
    static const rx::Re r = re(R"~(\[([^\]]*)\]|([A-Za-z0-9_$]+)\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)~");
    return r;
}
rx::Re quoted_string() {
    static const rx::Re r = re(R"~("((?:[^"\\]|\\.)*)")~");
    return r;
}
rx::Re comment() {
    static const rx::Re r = re(R"~((?s)//[^\n]*|/\*.*?\*/)~");
    return r;
}

} // namespace pat

// `"Hello " "world"` becomes `Hello world`. Text outside the quotes is dropped, escapes stay as
// written, and a value without quoted strings gives an empty result.
std::string join_quoted(std::string_view value) {
    std::string out;
    for (const rx::Match& m : rx::find_all(pat::quoted_string(), value)) {
        out += m.str(1);
    }
    return out;
}

} // namespace lumps
