// PCRE2 behind the program's fixed patterns.
#include "rx.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <map>
#include <memory>
#include <mutex>
#include <pcre2.h>

#include "conv/py.h"
#include "result.h"

namespace rx {

struct Compiled {
    pcre2_code* code = nullptr;
    size_t groups = 0;
    Compiled() = default;
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

// Unicode White_Space, spelled out: PCRE2's own \s leaves out U+0085.
constexpr std::string_view WHITE_SPACE = "\\t-\\r\\x20\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}"
                                         "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}";

[[noreturn]] void bad_pattern(std::string_view pattern, std::string_view why) {
    fatal("invalid built-in pattern " + std::string(pattern) + ": " + std::string(why));
}

// Copies one escape sequence starting at p[i] == '\\' into out; returns the
// index after it. \x{...}, \p{...}, \P{...} keep their braces.
size_t copy_escape(std::string_view p, size_t i, std::string& out) {
    out += p[i];
    if (i + 1 >= p.size()) {
        return i + 1;
    }
    char c = p[i + 1];
    out += c;
    size_t j = i + 2;
    if ((c == 'x' || c == 'p' || c == 'P') && j < p.size() && p[j] == '{') {
        while (j < p.size() && p[j] != '}') {
            out += p[j++];
        }
        if (j < p.size()) {
            out += p[j++];
        }
    }
    return j;
}

// Translates the inside of a bracket expression starting after '[' (and an
// optional '^'); nested classes are unions and are spliced in. Returns the
// index after the closing ']'.
size_t translate_class(std::string_view p, size_t i, std::string& out, bool nested) {
    bool first = true;
    while (i < p.size()) {
        char c = p[i];
        if (c == ']' && !first) {
            return i + 1;
        }
        first = false;
        if (c == '\\' && i + 1 < p.size()) {
            if (p[i + 1] == 's') {
                out += WHITE_SPACE;
                i += 2;
            } else if (p[i + 1] == 'S') {
                bad_pattern(p, "\\S inside a class");
            } else {
                i = copy_escape(p, i, out);
            }
        } else if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            // POSIX class [:name:] stays as it is.
            size_t e = p.find(":]", i + 2);
            if (e == std::string_view::npos) {
                bad_pattern(p, "unterminated POSIX class");
            }
            out += p.substr(i, e + 2 - i);
            i = e + 2;
        } else if (c == '[') {
            if (i + 1 < p.size() && p[i + 1] == '^') {
                bad_pattern(p, "negated nested class");
            }
            i = translate_class(p, i + 1, out, true);
        } else if (c == '&' && i + 1 < p.size() && p[i + 1] == '&') {
            bad_pattern(p, "class intersection");
        } else {
            out += c;
            ++i;
        }
    }
    bad_pattern(p, nested ? "unterminated nested class" : "unterminated class");
}

std::map<std::string, std::unique_ptr<Compiled>, std::less<>>& cache() {
    static std::map<std::string, std::unique_ptr<Compiled>, std::less<>> c;
    return c;
}
std::mutex cache_lock;

} // namespace

std::string translate(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            if (p[i + 1] == 's') {
                out += "[";
                out += WHITE_SPACE;
                out += "]";
                i += 2;
            } else if (p[i + 1] == 'S') {
                out += "[^";
                out += WHITE_SPACE;
                out += "]";
                i += 2;
            } else {
                i = copy_escape(p, i, out);
            }
        } else if (c == '[') {
            out += '[';
            ++i;
            if (i < p.size() && p[i] == '^') {
                out += '^';
                ++i;
            }
            i = translate_class(p, i, out, false);
            out += ']';
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

size_t Re::groups() const { return c ? c->groups : 0; }

Re re(std::string_view pattern) {
    std::lock_guard<std::mutex> hold(cache_lock);
    auto& c = cache();
    auto it = c.find(pattern);
    if (it != c.end()) {
        return Re{it->second.get()};
    }
    std::string src = translate(pattern);
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int errcode = 0;
    PCRE2_SIZE erroff = 0;
    // `$` is the end of the text unless (?m) is given, as in the patterns' home syntax.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src.data()), src.size(),
                                     PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NO_UTF_CHECK, &errcode,
                                     &erroff, ctx);
    pcre2_compile_context_free(ctx);
    if (!code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(errcode, msg, sizeof msg);
        bad_pattern(pattern, reinterpret_cast<const char*>(msg));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    uint32_t n = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &n);
    auto comp = std::make_unique<Compiled>();
    comp->code = code;
    comp->groups = n;
    const Compiled* out = comp.get();
    c.emplace(std::string(pattern), std::move(comp));
    return Re{out};
}

std::string_view Match::str(size_t group) const {
    if (!has(group)) {
        return {};
    }
    return subject.substr(spans[group]->first, spans[group]->second - spans[group]->first);
}

size_t Match::start(size_t group) const { return has(group) ? spans[group]->first : 0; }
size_t Match::end(size_t group) const { return has(group) ? spans[group]->second : 0; }

namespace {

struct MatchData {
    pcre2_match_data* md;
    explicit MatchData(const Compiled* c) : md(pcre2_match_data_create_from_pattern(c->code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(md); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// Limits of the interpreter fallback: high enough that no real mod lump hits
// them (a failed match of a fixed pattern must not end the run), low enough
// that a hostile text cannot take the machine's memory.
constexpr uint32_t MATCH_LIMIT = 4000000000u;
constexpr uint32_t HEAP_LIMIT_KIB = 1u << 20; // 1 GiB

pcre2_match_context* interp_context() {
    static pcre2_match_context* ctx = [] {
        pcre2_match_context* c = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(c, MATCH_LIMIT);
        pcre2_set_depth_limit(c, MATCH_LIMIT);
        pcre2_set_heap_limit(c, HEAP_LIMIT_KIB);
        return c;
    }();
    return ctx;
}

// Subjects are checked for valid UTF-8 once, not on every match call (that
// made a scan over a long text quadratic); the last subject checked on this
// thread is remembered.
thread_local const char* checked_data = nullptr;
thread_local size_t checked_size = 0;

void check_subject(std::string_view text) {
    if (text.data() == checked_data && text.size() == checked_size) {
        return;
    }
    if (!conv::py::valid_utf8(text)) {
        fatal("regex subject is not valid UTF-8");
    }
    checked_data = text.data();
    checked_size = text.size();
}

// One match attempt; nullopt when there is none. A pattern that needs more
// than the JIT stack is run again by the interpreter, whose frames live on the
// heap.
std::optional<Match> match_at(const Compiled* c, MatchData& md, std::string_view text, size_t from,
                              uint32_t options) {
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(c->code, subject, text.size(), from, options | PCRE2_NO_UTF_CHECK, md.md, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT) {
        rc = pcre2_match(c->code, subject, text.size(), from, options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md.md,
                         interp_context());
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
        return std::nullopt;
    }
    if (rc < 0) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(rc, msg, sizeof msg);
        fatal(std::string("regex match failed: ") + reinterpret_cast<const char*>(msg));
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
    Match m;
    m.subject = text;
    m.spans.resize(c->groups + 1);
    for (size_t g = 0; g <= c->groups; ++g) {
        if (g < static_cast<size_t>(rc) && ov[2 * g] != PCRE2_UNSET) {
            m.spans[g] = std::make_pair(static_cast<size_t>(ov[2 * g]), static_cast<size_t>(ov[2 * g + 1]));
        }
    }
    return m;
}

size_t next_char(std::string_view text, size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        ++i;
    }
    return i;
}

// Successive non-overlapping matches; `each` returns false to stop.
template <class F> void scan(Re r, std::string_view text, F each) {
    check_subject(text);
    MatchData md(r.c);
    size_t pos = 0;
    bool after_empty = false;
    while (pos <= text.size()) {
        std::optional<Match> m;
        if (after_empty) {
            // An empty match must not repeat at the same place: try a non-empty
            // one there, else move on by one character.
            m = match_at(r.c, md, text, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
            if (!m) {
                if (pos >= text.size()) {
                    break;
                }
                pos = next_char(text, pos);
                after_empty = false;
                continue;
            }
        } else {
            m = match_at(r.c, md, text, pos, 0);
        }
        if (!m) {
            break;
        }
        size_t s = m->start(), e = m->end();
        if (!each(*m)) {
            return;
        }
        pos = e;
        after_empty = s == e;
    }
}

} // namespace

std::optional<Match> find(Re r, std::string_view text, size_t from) {
    if (from > text.size()) {
        return std::nullopt;
    }
    check_subject(text);
    MatchData md(r.c);
    return match_at(r.c, md, text, from, 0);
}

bool is_match(Re r, std::string_view text) { return find(r, text).has_value(); }

std::vector<Match> find_all(Re r, std::string_view text) {
    std::vector<Match> out;
    scan(r, text, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::string replace(Re r, std::string_view text, const std::function<std::string(const Match&)>& with,
                    size_t limit) {
    std::string out;
    size_t last = 0, done = 0;
    scan(r, text, [&](const Match& m) {
        out.append(text.substr(last, m.start() - last));
        out += with(m);
        last = m.end();
        ++done;
        return limit == 0 || done < limit;
    });
    out.append(text.substr(last));
    return out;
}

std::string replace_all(Re r, std::string_view text, std::string_view literal) {
    std::string lit(literal);
    return replace(r, text, [&](const Match&) { return lit; });
}

} // namespace rx
