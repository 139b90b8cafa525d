// JSON reader of the --texture-kinds and --texture-map files: a small
// recursive-descent parser with byte positions and fixed messages, the value
// readers that turn values into integers and texts, and the whole-file read
// the driver's file options share. Part of the driver (namespace conv::main);
// it reads nothing of the other modules' records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace conv::main {

// One JSON value. Num keeps the number's source text unchecked; Obj keeps each
// key once, at its first position, with the last value given for it.
struct Json {
    enum Kind { Null, Bool, Num, Str, Arr, Obj };
    Kind kind = Null;
    bool b = false;
    std::string text; // Num source text or Str text (UTF-8)
    std::vector<Json> arr;
    std::vector<std::pair<std::string, Json>> obj;
};

// Debug form: Null, Bool(true), Num("12"), Str("text"), Arr([...]),
// Obj([("key", value), ...]).
std::string json_debug(const Json& v);

// Recursive-descent parser over the bytes of one file. Every error is
// "JSON: {} at char {}" with a message and a byte position from 0; nesting
// deeper than JSON_MAX_DEPTH arrays and objects fails with "Nesting too deep".
struct JP {
    std::string_view s;
    size_t pos = 0;
    size_t depth = 0;

    // One value from `pos`, leaving `pos` just past it.
    Result<Json> val();
};

inline constexpr size_t JSON_MAX_DEPTH = 512;

// Parses a whole text: one value, then only white space ("Extra data").
Result<Json> json_parse(std::string_view text);
// Reads and parses a file; an unreadable file fails with
// "[Errno] {}: '{}'" (system message, path).
Result<Json> json_load(const std::string& path);

// Integer of a value: Num without ".", "e", "E" and Str (trimmed) as a signed
// 64-bit decimal. Texts: "int() argument must be a string or a number: {}"
// (debug form), the integer-reading texts of parse_i64 for a Num, and
// "invalid literal for int() with base 10: '{}'" for a Str.
Result<int64_t> json_int(const Json& v);
// Text of a value: None/True/False, a Str as is, a float Num as its repr, an
// integer Num without leading "+", an Arr or Obj as its debug form.
std::string json_str(const Json& v);

// Signed 64-bit decimal: optional "+" or "-", then digits only, read left to
// right. Texts: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Result<int64_t> parse_i64(std::string_view text);
// parse_i64 of the text with Unicode white space trimmed; any failure is
// "invalid literal for int() with base 10: '{}'" quoting the text untrimmed.
Result<int64_t> py_int(std::string_view text);

// Whole file as bytes; the error text is the system's message alone (for
// example "No such file or directory").
Result<std::string> read_whole(const std::string& path);

} // namespace conv::main
