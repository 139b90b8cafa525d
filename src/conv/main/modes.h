// Read-only modes: the built-in texture-kind tables as JSON, and what the map
// list and the texture list read of a map.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doommap.h"

namespace conv::main {

// The three built-in texture-kind tables as one line of JSON (with its final
// line feed), and printing it on standard output.
std::string texture_kinds_json();
void print_texture_kinds();

// What --list prints of a map: its x and y spans and the largest scale that
// fits it (at most 16); none for a map without vertices or sectors.
struct MapSize {
    double x_span = 0, y_span = 0, fit = 0;
};
std::optional<MapSize> map_size(const doommap::DoomMap& map);

// The (texture name, kind) pairs a map uses, ordered by name then kind, each
// once: sector ceilings ("ceiling", sky flats F_SKY* left out), floors
// ("floor"), and side textures other than "" and "-" ("wall").
std::vector<std::pair<std::string, std::string>> texture_uses(const doommap::DoomMap& map);

} // namespace conv::main
