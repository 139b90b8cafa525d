// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conv/val.h"
#include "result.h"

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------

// Offsets 0, size, 2*size, ... of the whole records of `size` bytes in a lump
// of `length` bytes (a trailing partial record is left out; none for size 0).
std::vector<size_t> classic_map(size_t size, size_t length);

// Whether a map's lumps (name, bytes) carry BSP nodes: the first NODES lump is
// not empty and starts with an extended or GL node signature, or else the
// first SSECTORS lump is not empty. Never fails; safe on workers.
bool has_nodes(const std::vector<std::pair<std::string, std::string>>& lumps);

// One collection's kinds: (kind name, bitmap numbers) in table order.
using TexKindList = std::vector<std::pair<std::string, std::vector<int64_t>>>;
// Texture-kind table: (collection, kinds) in table order.
using TexKinds = std::vector<std::pair<int64_t, TexKindList>>;
// Texture map of --texture-map: upper-cased texture name -> choice text.
using TexMap = std::unordered_map<std::string, std::string>;

// The list form of a texture-kind table value (a built-in table of
// conv::tables). A table of the wrong shape is a fault of the program and
// stops the run with the value accessors' messages.
TexKinds tex_kinds_of(const conv::val::V& table);


// ---- level input model ----------------------------------------------------------



// ---- exits -------------------------------------------------------------------

// One map's exit targets. An index is a position in the run's level order;
// 256 marks the end of the game.
struct Exits {
    std::optional<int64_t> normal;                       // next level
    std::optional<int64_t> secret;                       // secret next level
    std::vector<std::pair<std::string, int64_t>> levels; // (map name, index) of the level order
};

} // namespace conv::level
