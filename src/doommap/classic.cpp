// Doom-format maps: the records of their VERTEXES, LINEDEFS, SIDEDEFS,
// SECTORS and THINGS lumps decoded into the model. Hexen and UDMF maps reach
// the model through the lowering instead.
#include "doommap.h"

namespace doommap {

namespace {

using LumpViews = std::vector<std::pair<std::string, std::string_view>>;

// Little-endian fields of a record cut whole. Kept here rather than taken
// from the archive module, which builds on the model and not the other way.
uint16_t le_u16(std::string_view rec, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(rec[at]) |
                                 static_cast<unsigned char>(rec[at + 1]) << 8);
}

int16_t le_i16(std::string_view rec, size_t at) {
    return static_cast<int16_t>(le_u16(rec, at));
}

std::string_view first_lump(const LumpViews& lumps, std::string_view name) {
    for (const auto& [n, b] : lumps) {
        if (n == name) {
            return b;
        }
    }
    return {};
}

// Calls f on each whole record of the lump (room made in `into` for all of
// them); a trailing partial record is ignored.
template <class V, class F> void records(std::string_view lump, size_t size, V& into, F&& f) {
    into.reserve(into.size() + lump.size() / size);
    for (size_t at = 0; at + size <= lump.size(); at += size) {
        f(lump.substr(at, size));
    }
}

} // namespace

LumpViews lump_views(const std::vector<std::pair<std::string, std::string>>& lumps) {
    LumpViews views;
    views.reserve(lumps.size());
    for (const auto& [name, bytes] : lumps) {
        views.emplace_back(name, bytes);
    }
    return views;
}

DoomMap classic_decode(const std::vector<std::pair<std::string, std::string>>& lumps) {
    return classic_decode(lump_views(lumps));
}

DoomMap classic_decode(const LumpViews& lumps) {
    DoomMap m;
    records(first_lump(lumps, "VERTEXES"), 4, m.vertices, [&](std::string_view r) {
        m.vertices.push_back({static_cast<double>(le_i16(r, 0)), static_cast<double>(le_i16(r, 2))});
    });
    // Line fields are unsigned: a tag of FF FF is 65535, a side of FF FF none.
    records(first_lump(lumps, "LINEDEFS"), 14, m.lines, [&](std::string_view r) {
        m.lines.push_back({le_u16(r, 0), le_u16(r, 2), le_u16(r, 4), le_u16(r, 6), le_u16(r, 8),
                           le_u16(r, 10), le_u16(r, 12)});
    });
    // Sides and sectors are filled where they stand: their names are made
    // once, not made and moved twice.
    records(first_lump(lumps, "SIDEDEFS"), 30, m.sides, [&](std::string_view r) {
        Side& s = m.sides.emplace_back();
        s.x_offset = le_i16(r, 0);
        s.y_offset = le_i16(r, 2);
        s.upper.assign(r.substr(4, 8));
        s.lower.assign(r.substr(12, 8));
        s.middle.assign(r.substr(20, 8));
        s.sector = le_u16(r, 28);
    });
    // Sector fields are signed: a tag of FF FF is -1.
    records(first_lump(lumps, "SECTORS"), 26, m.sectors, [&](std::string_view r) {
        Sector& s = m.sectors.emplace_back();
        s.floor_h = le_i16(r, 0);
        s.ceil_h = le_i16(r, 2);
        s.floor_tex.assign(r.substr(4, 8));
        s.ceil_tex.assign(r.substr(12, 8));
        s.light = le_i16(r, 20);
        s.special = le_i16(r, 22);
        s.tag = le_i16(r, 24);
    });
    records(first_lump(lumps, "THINGS"), 10, m.things, [&](std::string_view r) {
        m.things.push_back({le_i16(r, 0), le_i16(r, 2), le_u16(r, 4), le_u16(r, 6), le_u16(r, 8)});
    });
    return m;
}

} // namespace doommap
