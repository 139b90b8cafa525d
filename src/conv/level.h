// Level conversion: one loaded Doom map becomes one engine level. Stage files
// live in src/conv/level/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"
#include "rx.h"

namespace conv::level {

// ---- map kind and texture-kind tables -------------------------------------------



// ---- level input model ----------------------------------------------------------



// ---- texture kinds and texture choice ------------------------------------------

// Texture-kind table: rows (collection, kinds) in table order; kinds are
// (kind text, bitmap numbers) in table order. The built-in tables and a
// --texture-kinds file both become this through tex_kinds_of.
using TexKinds = std::vector<std::pair<int64_t, std::vector<std::pair<std::string, std::vector<int64_t>>>>>;
// --texture-map: upper-cased Doom texture name -> "bitmap" or "collection:bitmap".
using TextureMap = std::unordered_map<std::string, std::string>;
// Mod liquids: upper-cased flat name -> liquid type.
using Liquids = std::unordered_map<std::string, int64_t>;

// Kind of a texture name ("door", "switch", "liquid", "light", "wall", "floor"
// or "ceiling") from its upper-cased name and its role ("wall", "floor",
// "ceiling" or "door"). `name` is UTF-8 text. Pure; workers may call it.
std::string_view texture_kind(std::string_view name, std::string_view role);

// Engine shape (collection * 256 | bitmap) for a Doom texture: the texture
// map's entry when it names the texture, else a stable pick from the kind
// table's bitmaps of the texture's kind in `collection`. Errors:
// "invalid literal for int() with base 10: '{}'" for a texture-map number that
// does not parse; "ValueError: shape out of range for texture '{}': collection
// {}, bitmap {} (each must be 0 to 255)" when the parts do not form a 16-bit
// shape. `texture_map` may be null. Pure; workers may call it.
Result<int64_t> texture_choice(std::string_view name, std::string_view role, int64_t collection,
                               const TextureMap* texture_map, const TexKinds& kinds);

// The liquid-fall pattern, compiled once per process and shared read-only.
rx::Re fall_re();

// Whether a wall texture is a liquid fall: a mod liquid name, or a name the
// liquid-fall pattern matches. Pure; workers may call it.
bool liquid_wall(std::string_view name, const Liquids& liquids);

} // namespace conv::level
