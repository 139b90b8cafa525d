// Texture kinds and texture choice: which stock engine bitmap stands in for a
// Doom texture or flat when the level carries no custom textures.
#include "conv/level.h"

#include <zlib.h>

#include <array>
#include <limits>
#include <span>

#include "conv/py.h"
#include "resources.h"

namespace conv::level {

namespace {

bool starts(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) {
        if (s.find(p) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

uint32_t crc32_of(std::string_view bytes) {
    uLong c = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed long texts in pieces.
    while (!bytes.empty()) {
        size_t n = std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max());
        c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(c);
}

// One part of a shape: its value, and its text for messages (the number as
// written when it lies beyond the 64-bit range).
struct Part {
    int64_t value = 0;
    bool big = false;
    std::string text;
};

Part part_of(int64_t v) {
    return Part{v, false, conv::py::itos(v)};
}

// A texture-map number: base 10 with an optional sign, blanks around it
// allowed. The error quotes the piece as it stands in the value.
Result<Part> parse_part(std::string_view piece) {
    std::string_view t = resources::strip_white_space(piece);
    auto bad = [&] { return err("invalid literal for int() with base 10: '" + std::string(piece) + "'"); };
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        ++i;
    }
    if (i == t.size()) {
        return bad();
    }
    // Magnitudes are capped just past the 64-bit range: such a number can only
    // be out of range as a shape part.
    constexpr unsigned __int128 cap = static_cast<unsigned __int128>(1) << 64;
    unsigned __int128 mag = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return bad();
        }
        mag = std::min(cap, mag * 10 + static_cast<unsigned>(t[i] - '0'));
    }
    __int128 v = neg ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
    if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
        return Part{0, true, std::string(t)};
    }
    return part_of(static_cast<int64_t>(v));
}

// Shapes are 16-bit fields of the map: a collection or bitmap beyond one byte
// would spill into its neighbour or overflow, so both must lie in 0..255.
Result<int64_t> shape_of(std::string_view upper_name, const Part& collection, const Part& bitmap) {
    auto byte = [](const Part& p) { return !p.big && p.value >= 0 && p.value <= 255; };
    if (!byte(collection) || !byte(bitmap)) {
        return err("ValueError: shape out of range for texture '" + std::string(upper_name) +
                   "': collection " + collection.text + ", bitmap " + bitmap.text +
                   " (each must be 0 to 255)");
    }
    return collection.value * 256 | bitmap.value;
}

// Texture-map entry: "bitmap" (level collection) or "collection:bitmap".
Result<int64_t> mapped_shape(std::string_view upper_name, std::string_view v, int64_t collection) {
    size_t colon = v.find(':');
    std::string_view head = v.substr(0, colon);
    std::string_view tail = colon == std::string_view::npos ? std::string_view{} : v.substr(colon + 1);
    if (tail.empty()) {
        Part bitmap = TRY(parse_part(head));
        return shape_of(upper_name, part_of(collection), bitmap);
    }
    Part coll = TRY(parse_part(head));
    Part bitmap = TRY(parse_part(tail));
    return shape_of(upper_name, coll, bitmap);
}

// The first entry under `kind`, when its list is not empty.
const std::vector<int64_t>* kind_list(const std::vector<std::pair<std::string, std::vector<int64_t>>>& kinds,
                                      std::string_view kind) {
    for (const auto& [k, list] : kinds) {
        if (k == kind) {
            return list.empty() ? nullptr : &list;
        }
    }
    return nullptr;
}

std::string_view fallback_kind(std::string_view k) {
    if (k == "liquid") {
        return "floor";
    }
    if (k == "light") {
        return "ceiling";
    }
    if (k == "ceiling") {
        return "floor";
    }
    return "wall";
}

// Used when a collection lists none of the kinds asked for.
constexpr std::array<int64_t, 25> DEFAULT_BITMAPS = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                                     18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

std::string_view kind_of_upper(std::string_view u, std::string_view role) {
    if (role == "door") {
        return "door";
    }
    if ((starts(u, "DOOR") || starts(u, "BIGDOOR") || starts(u, "SPCDOOR")) && !starts(u, "DOORTRAK") &&
        !starts(u, "DOORSTOP")) {
        return "door";
    }
    if (starts(u, "SW1") || starts(u, "SW2")) {
        return "switch";
    }
    if (contains_any(u, {"NUKAGE", "FWATER", "SWATER", "LAVA", "BLOOD", "SLIME", "FIRE", "SFALL", "BFALL",
                         "WFALL", "RROCK05", "RROCK06", "RROCK07", "RROCK08"})) {
        return "liquid";
    }
    if (contains_any(u, {"LITE", "LIGHT", "LAMP", "TLITE"})) {
        return "light";
    }
    if (role == "ceiling") {
        return "ceiling";
    }
    if (role == "floor") {
        return "floor";
    }
    return "wall";
}

} // namespace

LiquidMap liquid_map(const lumps::Liquids& liquids) {
    LiquidMap out;
    out.reserve(liquids.size());
    for (const auto& [name, kind] : liquids) {
        out[name] = kind;
    }
    return out;
}

std::string_view texture_kind(std::string_view name, std::string_view role) {
    return kind_of_upper(resources::upper(name), role);
}

Result<int64_t> texture_choice(std::string_view name, std::string_view role, int64_t collection,
                               const TexMap* texture_map, const TexKinds& kinds) {
    std::string u = resources::upper(name);
    // 1. The user's texture map decides alone for the names it holds.
    if (texture_map && !texture_map->empty()) {
        auto it = texture_map->find(u);
        if (it != texture_map->end()) {
            return mapped_shape(u, it->second, collection);
        }
    }
    // 2. A collection the table does not describe: hash of the name as spelled.
    const std::vector<std::pair<std::string, std::vector<int64_t>>>* entry = nullptr;
    for (const auto& [c, list] : kinds) {
        if (c == collection) {
            entry = &list;
            break;
        }
    }
    if (!entry || entry->empty()) {
        return shape_of(u, part_of(collection), part_of(crc32_of(name) % 30));
    }
    // 3. Switches are drawn from the wall bitmaps.
    std::string_view k = kind_of_upper(u, role);
    if (k == "switch") {
        k = "wall";
    }
    // 4. The kind's list, else its fallback's, else the walls', else the default.
    const std::vector<int64_t>* list = kind_list(*entry, k);
    if (!list) {
        list = kind_list(*entry, fallback_kind(k));
    }
    if (!list) {
        list = kind_list(*entry, "wall");
    }
    std::span<const int64_t> pick =
        list ? std::span<const int64_t>(*list) : std::span<const int64_t>(DEFAULT_BITMAPS);
    // 5. Stable across runs and levels: CRC-32 of kind and name.
    uint32_t h = crc32_of(std::string(k) + u);
    return shape_of(u, part_of(collection), part_of(pick[h % pick.size()]));
}

rx::Re fall_re() {
    static const rx::Re r =
        rx::re("^(NUKAGE|FWATER|SWATER|BLOOD|LAVA|SLIME0)\\d+$|^SLIME[1-8]$|^([A-Z]{1,3}|[A-Z]\\d)?"
               "FALL[A-Z]?\\d*$|(WAT|WATER|LAV|LAVA|BLOOD|BLD|SLM|SLIME|NUK|NUKE|NUKAGE|GRY|"
               "SLUDGE|GOO|OIL|TAR)_?FALL");
    return r;
}

bool liquid_wall(std::string_view name, const LiquidMap& liquids) {
    std::string u = resources::upper(name);
    if (liquids.count(u) != 0) {
        return true;
    }
    return rx::find(fall_re(), u).has_value();
}

} // namespace conv::level
