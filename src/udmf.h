// UDMF map text: the value type of its keys and the parser that turns one map
// text into keyed blocks. Hexen-format maps reach the parser as generated
// UDMF text (see wad::hexen_text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace udmf {

// Value of one key. Texts are UTF-8 (each source byte read as Latin-1).
struct Val {
    enum Kind { Str, Bool, Int, Float };
    std::variant<std::string, bool, int64_t, double> v;

    Kind kind() const { return static_cast<Kind>(v.index()); }
    const std::string& str() const { return std::get<std::string>(v); }
    bool boolean() const { return std::get<bool>(v); }
    int64_t integer() const { return std::get<int64_t>(v); }
    double real() const { return std::get<double>(v); }
};

bool operator==(const Val& a, const Val& b);

// Keys of one block in source order, lower-case, repeats kept (readers take
// the last occurrence).
using Keys = std::vector<std::pair<std::string, Val>>;

struct Block {
    std::string type; // lower-case
    Keys keys;
};

// One parsed map text. `ns` is the value of the first top-level `namespace`
// assignment (empty when the text has none); top-level assignments are not
// blocks.
struct Text {
    std::string ns;
    std::vector<Block> blocks;
};

// Bytes -> text with one character per byte (U+0000 to U+00FF). Never fails.
std::string latin1(std::string_view bytes);

// Parses one map text: comments removed, then blocks and keys scanned.
// Malformed text gives fewer or odd blocks, never an error. Runs in time
// linear in the text; safe to call from any thread.
Text parse(std::string_view text);

// Converts one bare (unquoted) value text: true/false, integer, float, else
// the text itself.
Val bare_value(std::string_view bytes);

// Converts the bytes between the quotes of a quoted value: \" becomes ", then
// \\ becomes \.
Val quoted_value(std::string_view bytes);

} // namespace udmf
