// Level input: the node readers of every standard, extended and GL form, the
// checks that keep the walk inside its tables, and the point-to-sector query.
#include "conv/level.h"

#include <string_view>

#include "conv/py.h"
#include "wad.h"

namespace conv::level {

namespace {

using Lumps = std::vector<std::pair<std::string, std::string_view>>;

const std::string_view* first_lump(const Lumps& lumps, std::string_view name) {
    for (const auto& [n, bytes] : lumps) {
        if (n == name) {
            return &bytes;
        }
    }
    return nullptr;
}

const std::string NO_NODES = "ValueError: no standard BSP nodes (this map needs a node builder first)";
const std::string OUT_OF_RANGE = "list index out of range";

Result<int64_t> u16(wad::Rd& rd) {
    int16_t v = TRY(rd.i16());
    return static_cast<int64_t>(static_cast<uint16_t>(v));
}

Result<int64_t> u32(wad::Rd& rd) {
    int32_t v = TRY(rd.i32());
    return static_cast<int64_t>(static_cast<uint32_t>(v));
}

// Standard Doom nodes: fixed-size records, trailing partial records ignored
// (so every field read lies inside its record).
Status read_standard(MapIn& in, std::string_view nodes, const std::string_view* segs,
                     const std::string_view* ssectors) {
    if (segs == nullptr) {
        return err("'SEGS'");
    }
    using wad::le_i16, wad::le_u16;
    in.segs.reserve(segs->size() / 12);
    for (size_t off = 0; off + 12 <= segs->size(); off += 12) {
        const std::string_view r = segs->substr(off, 12);
        // Bytes 4-5 hold the angle, which the walk does not use.
        in.segs.push_back(Seg{le_u16(r, 0), le_u16(r, 2), le_u16(r, 6), le_i16(r, 8)});
    }
    if (ssectors != nullptr) {
        in.subsectors.reserve(ssectors->size() / 4);
        for (size_t off = 0; off + 4 <= ssectors->size(); off += 4) {
            const std::string_view r = ssectors->substr(off, 4);
            Subsector ss;
            ss.count = le_u16(r, 0);
            ss.first = le_u16(r, 2);
            in.subsectors.push_back(ss);
        }
    }
    auto child = [](int64_t c) { return (c & 0x8000) != 0 ? SUBSECTOR_BIT + (c & 0x7FFF) : c; };
    in.nodes.reserve(nodes.size() / 28);
    for (size_t off = 0; off + 28 <= nodes.size(); off += 28) {
        const std::string_view r = nodes.substr(off, 28);
        Node n;
        n.x = le_i16(r, 0);
        n.y = le_i16(r, 2);
        n.dx = le_i16(r, 4);
        n.dy = le_i16(r, 6);
        // Bytes 8-23 hold the bounding boxes.
        n.right = child(le_u16(r, 24));
        n.left = child(le_u16(r, 26));
        in.nodes.push_back(n);
    }
    return {};
}

enum class Form { Extended, Gl, Gl2, Gl3 };

// A counted block must fit the bytes left; a count beyond them can only end in
// a short read, so reserving for it would only waste memory.
size_t capped(int64_t count, const wad::Rd& rd, size_t record) {
    const size_t left = rd.b.size() - std::min(rd.b.size(), rd.pos);
    return std::min(static_cast<size_t>(count), left / record);
}

// Extended and GL nodes (ZDoom formats), after the 4 signature bytes and any
// inflation.
Status read_extended(MapIn& in, std::string_view payload, Form form, size_t map_vertices) {
    wad::Rd rd{payload, 0};
    {
        // The vertex block may only name vertices the map has: more would
        // shift every new vertex and send segs to the wrong corners.
        wad::Rd peek = rd;
        const int64_t base = TRY(u32(peek));
        if (static_cast<uint64_t>(base) > map_vertices) {
            return err("ValueError: node vertex block names " + conv::py::itos(base) +
                       " map vertices, the map has " + conv::py::itos(static_cast<int64_t>(map_vertices)));
        }
    }
    TRY_OK(wad::bsp::vertex_block(rd, in.vertices));

    const int64_t nsub = TRY(u32(rd));
    std::vector<int64_t> counts;
    counts.reserve(capped(nsub, rd, 4));
    for (int64_t i = 0; i < nsub; ++i) {
        counts.push_back(TRY(u32(rd)));
    }

    const int64_t nseg = TRY(u32(rd));
    struct Raw {
        int64_t v1, v2_or_partner, line, side;
    };
    std::vector<Raw> raw;
    raw.reserve(capped(nseg, rd, form == Form::Extended || form == Form::Gl ? 11 : 13));
    const bool wide_line = form == Form::Gl2 || form == Form::Gl3;
    for (int64_t i = 0; i < nseg; ++i) {
        Raw r;
        r.v1 = TRY(u32(rd));
        r.v2_or_partner = TRY(u32(rd));
        r.line = wide_line ? TRY(u32(rd)) : TRY(u16(rd));
        r.side = TRY(rd.u8());
        raw.push_back(r);
    }

    const int64_t nnode = TRY(u32(rd));
    in.nodes.reserve(capped(nnode, rd, form == Form::Gl3 ? 32 : 24));
    auto child = [](int64_t c) { return (c & 0x80000000LL) != 0 ? SUBSECTOR_BIT + (c & 0x7FFFFFFFLL) : c; };
    for (int64_t i = 0; i < nnode; ++i) {
        Node n;
        if (form == Form::Gl3) {
            n.x = TRY(rd.i32()) / 65536.0;
            n.y = TRY(rd.i32()) / 65536.0;
            n.dx = TRY(rd.i32()) / 65536.0;
            n.dy = TRY(rd.i32()) / 65536.0;
        } else {
            n.x = TRY(rd.i16());
            n.y = TRY(rd.i16());
            n.dx = TRY(rd.i16());
            n.dy = TRY(rd.i16());
        }
        TRY(rd.take()); // bounding boxes
        n.right = child(TRY(u32(rd)));
        n.left = child(TRY(u32(rd)));
        in.nodes.push_back(n);
    }

    if (form == Form::Extended) {
        int64_t first = 0;
        for (int64_t c : counts) {
            in.subsectors.push_back(Subsector{c, first});
            first += c;
        }
        for (const Raw& r : raw) {
            in.segs.push_back(Seg{r.v1, r.v2_or_partner, r.line, r.side});
        }
        return {};
    }

    // GL segs carry only their start vertex; each ends where the next seg of
    // its subsector starts. Mini-segs (no line) are left out.
    const int64_t none = wide_line ? 0xFFFFFFFFLL : 0xFFFFLL;
    const auto total = static_cast<int64_t>(raw.size());
    int64_t start = 0;
    for (int64_t c : counts) {
        Subsector ss{0, static_cast<int64_t>(in.segs.size())};
        for (int64_t k = 0; k < c; ++k) {
            const int64_t g = start + k;
            const int64_t next = k + 1 < c ? g + 1 : start;
            if (g >= total || next >= total) {
                return err(OUT_OF_RANGE);
            }
            const Raw& r = raw[static_cast<size_t>(g)];
            if (r.line != none) {
                in.segs.push_back(Seg{r.v1, raw[static_cast<size_t>(next)].v1, r.line, r.side});
                ++ss.count;
            }
        }
        in.subsectors.push_back(ss);
        start += c;
    }
    return {};
}

std::string range_error(std::string_view what, int64_t index, std::string_view field, int64_t value) {
    return OUT_OF_RANGE + " (" + std::string(what) + " " + conv::py::itos(index) + " " + std::string(field) +
           " " + conv::py::itos(value) + ")";
}

// Every reference the walk and the point query follow is checked once here,
// so that a broken node lump fails its map instead of reading out of range.
// `subsector_flag` is the bit that marks a subsector child in the lump, so
// that a bad child is reported by the number the file holds.
Status check_tables(const MapIn& in, size_t lines, int64_t subsector_flag) {
    const auto vertex_count = static_cast<int64_t>(in.vertices.size());
    const auto line_count = static_cast<int64_t>(lines);
    for (size_t i = 0; i < in.segs.size(); ++i) {
        const Seg& s = in.segs[i];
        const auto seg = static_cast<int64_t>(i);
        if (s.v1 < 0 || s.v1 >= vertex_count) {
            return err(range_error("seg", seg, "vertex", s.v1));
        }
        if (s.v2 < 0 || s.v2 >= vertex_count) {
            return err(range_error("seg", seg, "vertex", s.v2));
        }
        if (s.line < 0 || s.line >= line_count) {
            return err(range_error("seg", seg, "line", s.line));
        }
    }
    const auto seg_count = static_cast<int64_t>(in.segs.size());
    for (size_t i = 0; i < in.subsectors.size(); ++i) {
        const Subsector& ss = in.subsectors[i];
        if (ss.first < 0 || ss.count < 0 || ss.first + ss.count > seg_count) {
            return err(range_error("subsector", static_cast<int64_t>(i), "seg", ss.first + ss.count - 1));
        }
    }
    const auto node_count = static_cast<int64_t>(in.nodes.size());
    const auto subsector_count = static_cast<int64_t>(in.subsectors.size());
    for (size_t i = 0; i < in.nodes.size(); ++i) {
        for (int64_t c : {in.nodes[i].right, in.nodes[i].left}) {
            const bool ok =
                c >= SUBSECTOR_BIT ? c - SUBSECTOR_BIT < subsector_count : c >= 0 && c < node_count;
            if (!ok) {
                const int64_t in_file = c >= SUBSECTOR_BIT ? (c - SUBSECTOR_BIT) | subsector_flag : c;
                return err(range_error("node", static_cast<int64_t>(i), "child", in_file));
            }
        }
    }
    // Every node reachable from the root must be reached once: a node named
    // twice (a cycle above all) would make the walk repeat or never end.
    if (node_count > 0) {
        std::vector<char> seen(static_cast<size_t>(node_count), 0);
        std::vector<int64_t> stack{node_count - 1};
        seen[static_cast<size_t>(node_count - 1)] = 1;
        while (!stack.empty()) {
            const Node& n = in.nodes[static_cast<size_t>(stack.back())];
            stack.pop_back();
            for (int64_t c : {n.right, n.left}) {
                if (c >= SUBSECTOR_BIT) {
                    continue;
                }
                if (seen[static_cast<size_t>(c)] != 0) {
                    return err("ValueError: BSP node " + conv::py::itos(c) +
                               " is reached twice (the node tree is not a tree)");
                }
                seen[static_cast<size_t>(c)] = 1;
                stack.push_back(c);
            }
        }
    }
    return {};
}

} // namespace

Result<MapIn> MapIn::create(const doommap::DoomMap& map,
                            const std::vector<std::pair<std::string, std::string>>& lumps, bool udmf) {
    return create(map, doommap::lump_views(lumps), udmf);
}

Result<MapIn> MapIn::create(const doommap::DoomMap& map, const Lumps& lumps, bool udmf) {
    if (!has_nodes(lumps)) {
        return err(NO_NODES);
    }
    const std::string_view* nodes = first_lump(lumps, "NODES");
    const std::string_view* segs = first_lump(lumps, "SEGS");
    const std::string_view* ssectors = first_lump(lumps, "SSECTORS");

    MapIn in;
    in.map = &map;
    in.udmf = udmf;
    in.vertices = map.vertices;

    const std::string_view sig = nodes->size() >= 4 ? nodes->substr(0, 4) : std::string_view();
    struct Kind {
        std::string_view sig;
        Form form;
    };
    static constexpr Kind KINDS[] = {
        {"XNOD", Form::Extended}, {"ZNOD", Form::Extended}, {"XGLN", Form::Gl},  {"ZGLN", Form::Gl},
        {"XGL2", Form::Gl2},      {"ZGL2", Form::Gl2},      {"XGL3", Form::Gl3}, {"ZGL3", Form::Gl3},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : KINDS) {
        if (sig == k.sig) {
            kind = &k;
        }
    }
    if (kind == nullptr) {
        TRY_OK(read_standard(in, *nodes, segs, ssectors));
    } else {
        std::string_view payload = nodes->substr(4);
        std::string inflated;
        if (sig[0] == 'Z') {
            inflated = TRY(wad::inflate(payload));
            payload = inflated;
        }
        TRY_OK(read_extended(in, payload, kind->form, map.vertices.size()));
    }
    TRY_OK(check_tables(in, map.lines.size(), kind == nullptr ? 0x8000 : 0x80000000LL));
    return in;
}

std::optional<int64_t> MapIn::root() const {
    if (!nodes.empty()) {
        return static_cast<int64_t>(nodes.size()) - 1;
    }
    // Node data of a map with a single subsector has no node at all.
    if (subsectors.size() == 1) {
        return SUBSECTOR_BIT;
    }
    return std::nullopt;
}

std::optional<int64_t> MapIn::sector_at(double x, double y) const {
    std::optional<int64_t> at = root();
    if (!at) {
        return std::nullopt;
    }
    int64_t c = *at;
    // Bounded by the node count even though the tree was checked on entry.
    for (size_t steps = 0; c < SUBSECTOR_BIT; ++steps) {
        if (c < 0 || static_cast<size_t>(c) >= nodes.size() || steps > nodes.size()) {
            return std::nullopt;
        }
        const Node& n = nodes[static_cast<size_t>(c)];
        const double s = n.dy * (x - n.x) - n.dx * (y - n.y);
        c = s >= 0 ? n.right : n.left;
    }
    const int64_t subsector = c - SUBSECTOR_BIT;
    if (static_cast<size_t>(subsector) >= subsectors.size()) {
        return std::nullopt;
    }
    const Subsector& ss = subsectors[static_cast<size_t>(subsector)];
    if (ss.first < 0 || static_cast<size_t>(ss.first) >= segs.size()) {
        return std::nullopt;
    }
    const Seg& seg = segs[static_cast<size_t>(ss.first)];
    if (seg.line < 0 || static_cast<size_t>(seg.line) >= map->lines.size()) {
        return std::nullopt;
    }
    const auto& line = map->lines[static_cast<size_t>(seg.line)];
    const int64_t side = seg.side == 0 ? line.front : line.back;
    if (side < 0 || static_cast<size_t>(side) >= map->sides.size()) {
        return std::nullopt;
    }
    return map->sides[static_cast<size_t>(side)].sector;
}

} // namespace conv::level
