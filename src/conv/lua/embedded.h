// The Lua runtime texts of tools/*.lua, embedded byte for byte by the build
// (cmake/embed_lua.cmake writes their definitions).
#pragma once

#include <cstddef>

namespace conv::lua::embedded {

// One file: its name without ".lua" and its bytes.
struct Text {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// In name order; TEXT_COUNT entries (the array is never empty).
extern const Text TEXTS[];
extern const size_t TEXT_COUNT;

} // namespace conv::lua::embedded
