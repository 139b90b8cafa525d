// Doom graphics resources of the input and resource archives. This header also
// holds the program-wide text rules for names and mod-lump floats.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace resources {

// Full Unicode upper-casing (unconditional SpecialCasing mappings, else the
// simple mapping; no locale, no context): "straße" -> "STRASSE". Thread-safe.
std::string upper(std::string_view text);

// Python's float(): surrounding white space trimmed, underscores between
// digits allowed, inf/infinity/nan in any case. Fails with
// "could not convert string to float: '{}'" quoting the argument unchanged.
Result<double> py_float(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The UTF-8 text without White_Space code points at either end (a view into
// `text`). Thread-safe.
std::string_view strip_white_space(std::string_view text);

} // namespace resources
