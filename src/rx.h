// The one regular-expression layer (PCRE2, UTF and Unicode properties on).
// Patterns are fixed texts in the program, written in the Rust-style syntax the
// converter has always used; this layer translates what PCRE2 spells otherwise
// (`\s` as exactly the Unicode White_Space set, nested classes, `$` as end of
// text). The mod-lump layer widens `\s` further before compiling.
// Each pattern compiles once per process on first use; compiled patterns are
// shared read-only and safe to use from many threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rx {

struct Compiled;

// A compiled pattern; cheap to copy, lives for the whole process.
struct Re {
    const Compiled* c = nullptr;
    // Number of capture groups (group 0, the whole match, not counted).
    size_t groups() const;
};

// One match: byte spans of the whole match (group 0) and each group in the
// subject; an unset group has no span.
struct Match {
    std::string_view subject;
    std::vector<std::optional<std::pair<size_t, size_t>>> spans;

    bool has(size_t group) const { return group < spans.size() && spans[group].has_value(); }
    // Text of a group; empty for an unset group.
    std::string_view str(size_t group = 0) const;
    size_t start(size_t group = 0) const;
    size_t end(size_t group = 0) const;
};

// Compiles (once) and returns the pattern. An invalid pattern is a fault of
// the program: it stops the run (exit 101). Subjects must be valid UTF-8
// (anything else stops the run too).
Re re(std::string_view pattern);

// First match at or after byte offset `from`.
std::optional<Match> find(Re r, std::string_view text, size_t from = 0);
bool is_match(Re r, std::string_view text);
// Every non-overlapping match, left to right (an empty match advances by one
// character).
std::vector<Match> find_all(Re r, std::string_view text);
// Replaces the first `limit` matches (0: all) with what `with` returns.
std::string replace(Re r, std::string_view text, const std::function<std::string(const Match&)>& with,
                    size_t limit = 0);
// Replaces every match with a literal text (no group references).
std::string replace_all(Re r, std::string_view text, std::string_view literal);

// The translated PCRE2 source of a pattern (for tests and error messages).
std::string translate(std::string_view pattern);

} // namespace rx
