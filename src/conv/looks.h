// Texture looks of custom-texture levels: every textured surface's texture
// name with the alignment its Doom map asks for, held to 256 looks a level,
// and each look rendered into a picture for a level scale. Also the look
// tables that level conversion reads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "align.h"
#include "doommap.h"
#include "textures.h"

namespace conv::looks {

// Kinds of a look: wall textures and flats.
inline constexpr char WALL = 'W';
inline constexpr char FLAT = 'F';

// One look of a level's collection, as level conversion reads it.
struct Custom {
    bool uneven = false; // its size fits none of the repeat periods U, 2U, 4U
    double width = 0;    // map units of the rendered picture (padding included)
    double height = 0;
    int64_t shape = 0;        // collection * 256 + bitmap
    int64_t transfer = 0;     // transfer mode of the bitmap
    double source_height = 0; // map units of the picture before turns and padding
    double x_scale = 1;       // pixels per map unit before whole-unit rounding
    double y_scale = 1;
    double x_offset = 0; // the look's offsets
    double y_offset = 0;
};

// The look keys of one level.
struct Looks {
    std::vector<std::array<std::string, 3>> sides;   // per Doom side: top, mid, bottom
    std::vector<std::array<std::string, 2>> sectors; // per Doom sector: floor, ceiling
    uint64_t turned_flats = 0;                       // flats whose rotation was no quarter turn
};

// A level's look table: (kind, key) -> Custom, held under table_key.
using Table = std::unordered_map<std::string, Custom>;
std::string table_key(char kind, std::string_view key);

// The Custom of (kind, key), else the one of (kind, base name of the key),
// else none.
const Custom* find(const Table& table, char kind, std::string_view key);

// (kind, upper-cased base name) -> picture, null when the name does not
// resolve. Filled once per run; its pictures are shared read-only.
using Cache = std::map<std::pair<char, std::string>, std::shared_ptr<const textures::Img>>;

// The picture of (kind, name), or null when absent or unresolved.
const textures::Img* cached(const Cache& cache, char kind, const std::string& name);

// A look: (kind, key).
using Look = std::pair<char, std::string>;

// The looks of one level.
struct LevelLooks {
    Looks looks;
    std::vector<Look> list; // at most 256, sorted by kind then key
    std::string messages;   // the level's limit lines, each ending in a line feed
};

// The looks of one level at level scale s from its Doom map and the cache:
// side keys with their offsets, pegging and repeat heights, flat keys with
// quarter turns, counted and folded or dropped to 256. Never fails.
LevelLooks level_looks(std::string_view level, const doommap::DoomMap& map, double s, const Cache& cache);

// A look drawn for scale s, with the measurements its Custom carries.
struct Rendered {
    textures::Img picture;
    bool uneven = false;
    double width = 0, height = 0, source_height = 0;
    double x_scale = 1, y_scale = 1, x_offset = 0, y_offset = 0;
};

// Mirrors, turns, pads and rolls the cached picture of the look's base name.
// Deterministic. The picture must be in the cache (a broken invariant stops
// the run).
Rendered render(const Cache& cache, const Look& look, double s);

// The scale that makes n pixels at look scale k and picture scale i span a
// whole number of map units: |k| * i (i when k is 0 or not finite), kept for
// 1 and for flats, else n over the repeat count (rounded when `exact_one`,
// else taken up).
double whole_unit(double k, bool exact_one, double n, double i, bool flat);

// Whether a length fits a repeat period: a whole number (at least one) of
// repetitions fills it within 0.02 map units.
bool fits(double length, double period);

} // namespace conv::looks
