// Doom-format maps of a WAD file for the geometry tests and benchmarks: found
// and decoded by the converter's archive reader and map loader, with a plain
// BSP walk that turns a map's nodes into convex cells (local to the tests
// until the level input model takes over).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bsp.h"
#include "conv/main.h"
#include "doom_fixtures.h"
#include "doommap.h"
#include "planar.h"
#include "result.h"
#include "wad.h"

namespace testmaps {

struct Line {
    uint16_t v1, v2, right, left;
};

struct Seg {
    uint16_t v1, v2, line, dir;
};

struct Node {
    int16_t x, y, dx, dy;
    uint16_t right, left;
};

struct Map {
    std::string name;
    std::vector<bsp::P> verts;
    std::vector<Line> lines;
    std::vector<uint16_t> side_sector;
    std::vector<Seg> segs;
    std::vector<std::pair<uint16_t, uint16_t>> ssectors; // (count, first seg)
    std::vector<Node> nodes;
};

inline std::optional<std::string> read_file(const std::string& path) {
    Result<std::string> bytes = wad::read_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// Each whole record of a lump.
template <class F> void records(const std::string_view* lump, size_t size, F&& f) {
    if (!lump) {
        return;
    }
    for (size_t o = 0; o + size <= lump->size(); o += size) {
        f(lump->substr(o, size));
    }
}

// Every Doom-format map of a WAD image, found and decoded as the converter
// does; the BSP lumps are read here. A broken directory gives no maps.
inline std::vector<Map> read_maps(const std::string& image) {
    std::vector<Map> maps;
    Result<wad::Lumps> lumps = wad::read_wad_bytes(image);
    if (!lumps) {
        return maps;
    }
    wad::MapList found;
    wad::maps_in_lumps(*lumps, found);
    for (const auto& [name, f] : found) {
        if (f.kind != wad::Kind::Doom) {
            continue;
        }
        const doommap::DoomMap dm = doommap::classic_decode(f.lumps.list);
        Map m;
        m.name = name;
        for (const doommap::Vertex& v : dm.vertices) {
            m.verts.push_back({v.x, v.y});
        }
        for (const doommap::Line& l : dm.lines) {
            m.lines.push_back({static_cast<uint16_t>(l.v1), static_cast<uint16_t>(l.v2),
                               static_cast<uint16_t>(l.front), static_cast<uint16_t>(l.back)});
        }
        for (const doommap::Side& sd : dm.sides) {
            m.side_sector.push_back(static_cast<uint16_t>(sd.sector));
        }
        records(f.lumps.find("SEGS"), 12, [&](std::string_view r) {
            m.segs.push_back({wad::le_u16(r, 0), wad::le_u16(r, 2), wad::le_u16(r, 6), wad::le_u16(r, 8)});
        });
        records(f.lumps.find("SSECTORS"), 4, [&](std::string_view r) {
            m.ssectors.push_back({wad::le_u16(r, 0), wad::le_u16(r, 2)});
        });
        records(f.lumps.find("NODES"), 28, [&](std::string_view r) {
            m.nodes.push_back({wad::le_i16(r, 0), wad::le_i16(r, 2), wad::le_i16(r, 4), wad::le_i16(r, 6),
                               wad::le_u16(r, 24), wad::le_u16(r, 26)});
        });
        maps.push_back(std::move(m));
    }
    return maps;
}

// The maps of every installed Freedoom IWAD: (file name, its maps) in the
// order of fx::FREEDOOM; empty when none is installed.
inline std::vector<std::pair<std::string, std::vector<Map>>> freedoom_maps() {
    std::vector<std::pair<std::string, std::vector<Map>>> out;
    for (const char* path : fx::FREEDOOM) {
        if (std::optional<std::string> image = read_file(path)) {
            std::string name(path);
            out.emplace_back(name.substr(name.rfind('/') + 1), read_maps(*image));
        }
    }
    return out;
}

// The sector of a subsector: that of the side its first seg runs along.
inline uint64_t sector_of(const Map& m, size_t ss) {
    const Seg& s = m.segs.at(m.ssectors.at(ss).second);
    const Line& l = m.lines.at(s.line);
    const uint16_t side = s.dir ? l.left : l.right;
    return side < m.side_sector.size() ? m.side_sector[side] : 0;
}

struct Cell {
    uint64_t id;
    bsp::Poly poly;
};

// The convex polygon of every subsector: a rectangle 64 units around the
// vertices, cut by each node's partition on the way down (front part to the
// right child, back part, delta negated, to the left child; back first) and
// by the lines of the subsector's segs. Cells carry their sector number.
inline std::vector<Cell> cells(const Map& m) {
    std::vector<Cell> out;
    if (m.nodes.empty() || m.verts.empty()) {
        return out;
    }
    double x0 = m.verts[0].x, x1 = x0, y0 = m.verts[0].y, y1 = y0;
    for (const bsp::P& p : m.verts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    bsp::Poly start{{x0 - 64, y0 - 64}, {x1 + 64, y0 - 64}, {x1 + 64, y1 + 64}, {x0 - 64, y1 + 64}};
    std::vector<std::pair<uint32_t, bsp::Poly>> stack{{uint32_t(m.nodes.size() - 1), start}};
    while (!stack.empty()) {
        auto [child, poly] = std::move(stack.back());
        stack.pop_back();
        if (child & 0x8000) {
            const size_t ss = child & 0x7fff;
            const auto [count, first] = m.ssectors.at(ss);
            for (uint32_t k = first; k < uint32_t(first) + count && poly.size() >= 3; ++k) {
                const Seg& s = m.segs.at(k);
                const bsp::P a = m.verts.at(s.v1), b = m.verts.at(s.v2);
                poly = bsp::clip(poly, a.x, a.y, b.x - a.x, b.y - a.y);
            }
            if (poly.size() >= 3) {
                out.push_back({sector_of(m, ss), std::move(poly)});
            }
            continue;
        }
        const Node& n = m.nodes.at(child);
        bsp::Poly front = bsp::clip(poly, n.x, n.y, n.dx, n.dy);
        bsp::Poly back = bsp::clip(poly, n.x, n.y, -double(n.dx), -double(n.dy));
        if (front.size() >= 3) {
            stack.push_back({n.right, std::move(front)});
        }
        if (back.size() >= 3) {
            stack.push_back({n.left, std::move(back)});
        }
    }
    return out;
}

// The input of the exact pieces as level conversion builds it: origin at the
// centre of the vertices' box (often a half-integer), cells tagged by sector.
inline planar::Input planar_input(const Map& m, double scale) {
    planar::Input in;
    in.verts = m.verts;
    for (const Line& l : m.lines) {
        in.lines.push_back({l.v1, l.v2});
    }
    for (Cell& c : cells(m)) {
        in.cells.push_back(planar::Cell{c.id, std::move(c.poly)});
    }
    double x0 = m.verts.at(0).x, x1 = x0, y0 = m.verts.at(0).y, y1 = y0;
    for (const bsp::P& p : m.verts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    in.scale = scale;
    in.ox = (x0 + x1) / 2;
    in.oy = (y0 + y1) / 2;
    in.max_verts = 8;
    return in;
}

// Area of the cells in map units and of pieces in piece units / scale².
inline double cells_area(const planar::Input& in) {
    double total = 0;
    for (const planar::Cell& c : in.cells) {
        double s = 0;
        for (size_t i = 0; i < c.poly.size(); ++i) {
            const bsp::P& a = c.poly[i];
            const bsp::P& b = c.poly[(i + 1) % c.poly.size()];
            s += a.x * b.y - b.x * a.y;
        }
        total += std::fabs(s / 2);
    }
    return total;
}

inline double pieces_area(const std::vector<planar::Piece>& pieces, double scale) {
    double total = 0;
    for (const planar::Piece& p : pieces) {
        __int128 a = planar::area2(p.ring);
        total += static_cast<double>(a < 0 ? -a : a) / 2;
    }
    return total / (scale * scale);
}

} // namespace testmaps
