// DECORATE: gathering the texts of a PK3, the actor classes (header,
// inheritance, health, monster verdict) and the state blocks of each actor.
#include "lumps.h"

#include <charconv>
#include <functional>
#include <set>
#include <tuple>

#include "conv/py.h"
#include "resources.h"
#include "wad.h"

namespace lumps {

namespace {

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a + 32);
        }
        if (a != prefix[i]) {
            return false;
        }
    }
    return true;
}

// An ASCII decimal integer that fits 64 bits (the digits patterns find may be
// of other scripts, which count as unreadable).
std::optional<int64_t> parse_i64(std::string_view s) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

// ---- #include ------------------------------------------------------------------

// Finds the next `#include "file"` outside comments and strings from byte
// `from`; gives (directive start, directive end, file name).
std::optional<std::tuple<size_t, size_t, std::string>> next_include(std::string_view t, size_t from) {
    size_t i = from, n = t.size();
    while (i < n) {
        char c = t[i];
        if (c == '/' && i + 1 < n && t[i + 1] == '/') {
            size_t e = t.find('\n', i);
            i = e == std::string_view::npos ? n : e + 1;
        } else if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            size_t e = t.find("*/", i + 2);
            i = e == std::string_view::npos ? n : e + 2;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < n && t[j] != '"') {
                j += t[j] == '\\' ? 2 : 1;
            }
            i = j + 1;
        } else if (c == '#' && starts_with_ci(t.substr(i + 1), "include")) {
            size_t j = i + 8;
            while (j < n && (t[j] == ' ' || t[j] == '\t')) {
                ++j;
            }
            if (j < n && t[j] == '"') {
                size_t e = t.find('"', j + 1);
                if (e != std::string_view::npos &&
                    t.substr(j + 1, e - j - 1).find('\n') == std::string_view::npos) {
                    return std::make_tuple(i, e + 1, std::string(t.substr(j + 1, e - j - 1)));
                }
            }
            i = j;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// Loads an included file by name: its Latin-1 text, none when there is no
// such file, or the read error.
using Loader = std::function<std::optional<Result<std::string>>(const std::string&)>;

// Replaces each include directive by the named file's text, recursively. A
// file is inlined once per top-level text, which also ends include cycles.
Result<std::string> inline_includes(std::string_view text, const Loader& load, std::set<std::string>& done) {
    std::string out;
    size_t pos = 0;
    while (auto inc = next_include(text, pos)) {
        auto [start, end, name] = *inc;
        out.append(text.substr(pos, start - pos));
        pos = end;
        std::string key = resources::upper(name);
        for (char& c : key) {
            if (c == '\\') {
                c = '/';
            }
        }
        if (!done.insert(key).second) {
            continue;
        }
        std::optional<Result<std::string>> got = load(key);
        if (!got) {
            continue;
        }
        if (!*got) {
            return Err{got->error()};
        }
        std::string inner = TRY(inline_includes(**got, load, done));
        // Line breaks around the inlined text keep its first header at a line
        // start and the rest of the directive's line apart from its last line.
        out += '\n';
        out += inner;
        out += '\n';
    }
    out.append(text.substr(pos));
    return out;
}

// The lumps of a WAD image as (name, data) views through the strict rules of
// the one directory reader: names keep non-ASCII bytes as they are, ASCII
// letters upper-cased.
Result<std::vector<std::pair<std::string, std::string_view>>> wad_directory(std::string_view data) {
    std::vector<wad::RawDirEntry> entries = TRY(wad::wad_directory(data, wad::DirRules::Strict));
    std::vector<std::pair<std::string, std::string_view>> out;
    out.reserve(entries.size());
    for (const wad::RawDirEntry& e : entries) {
        std::string name(e.name);
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 32);
            }
        }
        out.emplace_back(std::move(name), wad::clamped(data, e.pos, e.pos + e.size));
    }
    return out;
}

// ---- actor texts ---------------------------------------------------------------

// Actor k's text runs from the end of its header to the next header's start.
std::string_view actor_text(std::string_view text, const std::vector<rx::Match>& heads, size_t k) {
    size_t from = heads[k].end();
    size_t to = k + 1 < heads.size() ? heads[k + 1].start() : text.size();
    return text.substr(from, to - from);
}

std::optional<std::string> parent_of(const rx::Match& head) {
    std::string_view p = head.has(2) ? head.str(2) : head.has(3) ? head.str(3) : std::string_view{};
    if (p.empty()) {
        return std::nullopt;
    }
    return resources::upper(p);
}

std::optional<int64_t> first_number(rx::Re r, std::string_view text) {
    auto m = rx::find(r, text);
    if (!m) {
        return std::nullopt;
    }
    return parse_i64(m->str(1));
}

Mon verdict_of(std::string_view body, const rx::Match& head) {
    const auto& p = pat::actor_props();
    if (rx::is_match(p[2], body)) {
        return Mon::NotMonster;
    }
    if (!rx::is_match(p[1], body)) {
        return Mon::Undecided;
    }
    // A monster that cannot move and is tiny is scenery dressed as one.
    std::optional<int64_t> speed = first_number(p[3], body);
    std::optional<int64_t> radius = first_number(p[4], body);
    if (speed && radius && *speed == 0 && *radius < 3) {
        return Mon::NotMonster;
    }
    // A stand-alone class that never chases anyone is no real monster.
    if (!head.has(2) && !head.has(3) && !rx::is_match(p[5], body)) {
        return Mon::NotMonster;
    }
    return Mon::Monster;
}

// ---- states --------------------------------------------------------------------

// Text of the state block that opens at byte `open` (just after its brace):
// up to the brace that closes it, or, unclosed, up to the actor text's last
// character (excluded).
std::string_view state_text(std::string_view body, size_t open) {
    int64_t depth = 1;
    for (size_t i = open; i < body.size(); ++i) {
        if (body[i] == '{') {
            ++depth;
        } else if (body[i] == '}') {
            if (--depth == 0) {
                return body.substr(open, i - open);
            }
        }
    }
    if (open >= body.size()) {
        return {};
    }
    size_t last = body.size() - 1;
    while (last > open && (static_cast<unsigned char>(body[last]) & 0xC0) == 0x80) {
        --last;
    }
    return body.substr(open, last - open);
}

// The line without its "//" comment, stripped, trailing semicolons removed.
std::string_view prepare_line(std::string_view line) {
    size_t c = line.find("//");
    if (c != std::string_view::npos) {
        line = line.substr(0, c);
    }
    line = py_strip(line);
    while (!line.empty() && line.back() == ';') {
        line.remove_suffix(1);
    }
    return line;
}

bool is_flow(std::string_view line) {
    std::string low = conv::py::lower_ascii(line);
    if (low.starts_with("goto")) {
        return true;
    }
    std::vector<std::string> words = py_split(low);
    if (words.empty()) {
        return false;
    }
    const std::string& w = words[0];
    return w == "loop" || w == "stop" || w == "wait" || w == "fail";
}

Result<ClassStates> read_states(std::string_view body, const rx::Match& head) {
    ClassStates cs;
    cs.parent = parent_of(head);
    auto open = rx::find(pat::states_open(), body);
    if (!open) {
        return cs;
    }
    std::string_view st = state_text(body, open->end());

    std::vector<std::pair<std::string, size_t>> labels;
    std::vector<Frame> frames;
    std::set<int64_t> ends;
    size_t pos = 0;
    while (pos <= st.size()) {
        size_t nl = st.find('\n', pos);
        std::string_view raw =
            st.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? st.size() + 1 : nl + 1;

        std::string_view line = prepare_line(raw);
        if (line.empty()) {
            continue;
        }
        // Labels, possibly several and followed by a frame on the same line;
        // "Super::Spawn" is a jump target, no label.
        // A label match ends its head at the line's first colon (no character
        // before it can be one) and its rest is the remainder of the line, so
        // the pattern is tried on the head only: a line of many labels stays
        // linear.
        bool consumed = false;
        for (;;) {
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                break;
            }
            auto m = rx::find(pat::state_label(), line.substr(0, colon + 1));
            std::string_view rest = line.substr(colon + 1);
            if (!m || rest.starts_with(":")) {
                break;
            }
            labels.emplace_back(resources::upper(m->str(1)), frames.size());
            line = py_strip(rest);
            if (line.empty()) {
                consumed = true;
                break;
            }
        }
        if (consumed) {
            continue;
        }
        if (is_flow(line)) {
            ends.insert(static_cast<int64_t>(frames.size()) - 1);
            continue;
        }
        auto f = rx::find(pat::frame_line(), line);
        if (!f) {
            continue;
        }
        std::optional<int64_t> tics = parse_i64(f->str(3));
        if (!tics) {
            return err("bad tics " + std::string(f->str(3)));
        }
        std::string action;
        if (auto a = rx::find(pat::action_call(), f->str(4))) {
            action = std::string(a->str(1));
        }
        std::string sprite = resources::upper(f->str(1));
        for (char letter : resources::upper(f->str(2))) {
            frames.push_back(Frame{sprite, letter, *tics, action});
        }
    }

    std::unordered_map<std::string, size_t> slot;
    for (const auto& [label, start] : labels) {
        std::vector<Frame> seq;
        if (start < frames.size()) {
            auto e = ends.lower_bound(static_cast<int64_t>(start));
            size_t last = e == ends.end() ? frames.size() - 1 : static_cast<size_t>(*e);
            seq.assign(frames.begin() + static_cast<std::ptrdiff_t>(start),
                       frames.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        }
        auto [it, fresh] = slot.try_emplace(label, cs.states.size());
        if (fresh) {
            cs.states.emplace_back(label, std::move(seq));
        } else {
            cs.states[it->second].second = std::move(seq);
        }
    }
    return cs;
}

// Removes every block comment. Cutting at the last "*/" first keeps an
// unclosed comment from being rescanned to the end from every later "/*".
std::string strip_block_comments(std::string_view text) {
    size_t last = text.rfind("*/");
    if (last == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = rx::replace_all(pat::block_comment(), text.substr(0, last + 2), "");
    out.append(text.substr(last + 2));
    return out;
}

// ---- archives ------------------------------------------------------------------

bool is_pk3(const std::string& path) {
    std::optional<std::string> h = head4(path);
    return h && *h == std::string("PK\x03\x04", 4);
}

} // namespace

Result<std::vector<std::string>> decorate_texts(Zip& z) {
    std::vector<std::string> first, second;
    // Included files are looked up by their whole path, ignoring case.
    std::unordered_map<std::string, uint64_t> by_upper;
    for (const auto& [name, index] : z.entries) {
        by_upper.try_emplace(resources::upper(name), index);
    }
    Loader from_zip = [&](const std::string& key) -> std::optional<Result<std::string>> {
        auto it = by_upper.find(key);
        if (it == by_upper.end()) {
            return std::nullopt;
        }
        Result<std::string> bytes = zip_read_index(z, it->second);
        if (!bytes) {
            return Result<std::string>(Err{bytes.error()});
        }
        return Result<std::string>(conv::py::latin1(*bytes));
    };

    for (const auto& [name, index] : z.entries) {
        size_t slash = name.rfind('/');
        std::string_view last =
            slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
        bool take = resources::upper(last).starts_with("DECORATE") || starts_with_ci(name, "actors/");
        if (!take || name.ends_with("/")) {
            continue;
        }
        std::string bytes = TRY(zip_read_index(z, index));
        std::set<std::string> done = {resources::upper(name)};
        first.push_back(TRY(inline_includes(conv::py::latin1(bytes), from_zip, done)));
    }

    for (const auto& [name, index] : z.entries) {
        if (name.find('/') != std::string::npos || !conv::py::lower_ascii(name).ends_with(".wad")) {
            continue;
        }
        std::string bytes = TRY(zip_read_index(z, index));
        if (bytes.size() < 4 || (bytes.compare(0, 4, "IWAD") != 0 && bytes.compare(0, 4, "PWAD") != 0)) {
            continue;
        }
        auto dir = TRY(wad_directory(bytes));
        // Inside a WAD an include names another lump of the same WAD.
        Loader from_wad = [&](const std::string& key) -> std::optional<Result<std::string>> {
            for (const auto& [lump, data] : dir) {
                if (lump == key) {
                    return Result<std::string>(conv::py::latin1(data));
                }
            }
            return std::nullopt;
        };
        for (const auto& [lump, data] : dir) {
            if (lump == "DECORATE") {
                std::set<std::string> done = {lump};
                second.push_back(TRY(inline_includes(conv::py::latin1(data), from_wad, done)));
            }
        }
    }
    first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    return first;
}

void actor_classes_of(std::string_view text, ActorClasses& out, std::unordered_set<std::string>& seen) {
    std::vector<rx::Match> heads = rx::find_all(pat::actor_header_ednum(), text);
    for (size_t k = 0; k < heads.size(); ++k) {
        const rx::Match& head = heads[k];
        std::string name = resources::upper(head.str(1));
        if (!seen.insert(name).second) {
            continue;
        }
        std::string_view body = actor_text(text, heads, k);
        ActorClass c;
        c.health = first_number(pat::actor_props()[0], body);
        c.verdict = verdict_of(body, head);
        c.parent = parent_of(head);
        if (head.has(4)) {
            c.ednum = parse_i64(head.str(4));
        }
        out.emplace_back(std::move(name), std::move(c));
    }
}

Result<ActorClasses> read_actor_classes(const std::vector<std::string>& paths) {
    ActorClasses out;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        if (!is_pk3(path)) {
            continue;
        }
        Result<Zip> z = zip_open(path);
        Result<std::vector<std::string>> texts =
            z ? decorate_texts(*z) : Result<std::vector<std::string>>(Err{z.error()});
        if (!texts) {
            const std::string& e = texts.error();
            // An archive that is no ZIP after all, or vanished, adds nothing.
            if (e.starts_with("BadZipFile") || e.find("os error") != std::string::npos) {
                continue;
            }
            return Err{e};
        }
        for (const std::string& t : *texts) {
            actor_classes_of(t, out, seen);
        }
    }
    return out;
}

Status states_of(std::string_view text, States& out, std::unordered_set<std::string>& seen) {
    std::string clean = strip_block_comments(text);
    std::vector<rx::Match> heads = rx::find_all(pat::actor_header(), clean);
    for (size_t k = 0; k < heads.size(); ++k) {
        const rx::Match& head = heads[k];
        // Read before the name check: a bad duration fails the read even in a
        // definition that is dropped as a repeat.
        ClassStates cs = TRY(read_states(actor_text(clean, heads, k), head));
        std::string name = resources::upper(head.str(1));
        if (!seen.insert(name).second) {
            continue;
        }
        out.emplace_back(std::move(name), std::move(cs));
    }
    return {};
}

Result<States> decorate_states(const std::vector<std::string>& paths) {
    States out;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        if (!is_pk3(path)) {
            continue;
        }
        Result<Zip> z = zip_open(path);
        if (!z) {
            continue;
        }
        std::vector<std::string> texts = TRY(decorate_texts(*z));
        for (const std::string& t : texts) {
            TRY_OK(states_of(t, out, seen));
        }
    }
    return out;
}

} // namespace lumps
