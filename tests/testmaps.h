// Test-only reading of Doom-format maps from a WAD file, and the plain BSP
// walk that turns a map's nodes into convex cells. Local to the tests and the
// benchmarks until the archive reader and the level input model take over.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bsp.h"
#include "planar.h"

namespace testmaps {

inline const char* FREEDOOM[] = {"/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad",
                                 "/usr/share/games/doom/freedm.wad"};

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

inline uint16_t u16(const std::string& b, size_t o) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[o]) | (static_cast<uint8_t>(b[o + 1]) << 8));
}
inline int16_t s16(const std::string& b, size_t o) {
    return static_cast<int16_t>(u16(b, o));
}
inline uint32_t u32(const std::string& b, size_t o) {
    return u16(b, o) | (uint32_t(u16(b, o + 2)) << 16);
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every Doom-format map of a WAD (12-byte header, 16-byte directory entries).
inline std::vector<Map> read_maps(const std::string& wad) {
    std::vector<Map> maps;
    if (wad.size() < 12) {
        return maps;
    }
    const uint32_t count = u32(wad, 4), dir = u32(wad, 8);
    struct Lump {
        std::string name, data;
    };
    std::vector<Lump> lumps;
    for (uint32_t i = 0; i < count && dir + 16 * (i + 1) <= wad.size(); ++i) {
        const size_t e = dir + 16 * i;
        const uint32_t pos = u32(wad, e), size = u32(wad, e + 4);
        std::string name(wad.data() + e + 8, 8);
        name = name.substr(0, name.find('\0'));
        lumps.push_back({name, pos + size <= wad.size() ? wad.substr(pos, size) : std::string()});
    }
    for (size_t i = 0; i + 10 < lumps.size(); ++i) {
        if (lumps[i + 1].name != "THINGS") {
            continue;
        }
        Map m;
        m.name = lumps[i].name;
        for (size_t k = i + 1; k < i + 11; ++k) {
            const std::string& n = lumps[k].name;
            const std::string& d = lumps[k].data;
            if (n == "VERTEXES") {
                for (size_t o = 0; o + 4 <= d.size(); o += 4) {
                    m.verts.push_back({double(s16(d, o)), double(s16(d, o + 2))});
                }
            } else if (n == "LINEDEFS") {
                for (size_t o = 0; o + 14 <= d.size(); o += 14) {
                    m.lines.push_back({u16(d, o), u16(d, o + 2), u16(d, o + 10), u16(d, o + 12)});
                }
            } else if (n == "SIDEDEFS") {
                for (size_t o = 0; o + 30 <= d.size(); o += 30) {
                    m.side_sector.push_back(u16(d, o + 28));
                }
            } else if (n == "SEGS") {
                for (size_t o = 0; o + 12 <= d.size(); o += 12) {
                    m.segs.push_back({u16(d, o), u16(d, o + 2), u16(d, o + 6), u16(d, o + 8)});
                }
            } else if (n == "SSECTORS") {
                for (size_t o = 0; o + 4 <= d.size(); o += 4) {
                    m.ssectors.push_back({u16(d, o), u16(d, o + 2)});
                }
            } else if (n == "NODES") {
                for (size_t o = 0; o + 28 <= d.size(); o += 28) {
                    m.nodes.push_back({s16(d, o), s16(d, o + 2), s16(d, o + 4), s16(d, o + 6), u16(d, o + 24),
                                       u16(d, o + 26)});
                }
            }
        }
        maps.push_back(std::move(m));
    }
    return maps;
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
