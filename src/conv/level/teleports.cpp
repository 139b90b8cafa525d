// Teleports and exits (step K): the map's teleport destinations, a monster-
// teleport row per teleport line, teleporter and exit polygons along the
// lines the player crosses, and the switch bitmap of the wall collection.
#include "conv/level/steps.h"

#include <cmath>
#include <algorithm>
#include <unordered_map>

#include "conv/py.h"
#include "conv/tables.h"
#include "walls.h"

namespace conv::level {

namespace {

using Point = std::pair<double, double>;

// Turns teleport and exit lines into engine data in two forms: rows for monsters and polygon types
// for the player. Destinations are gathered first, since both forms look them up by sector tag,
// and the polygons that carry platforms are noted before any marking so that they keep their type.
// A Marker then indexes the floor pieces by sector, and each map line passes through
// monster_teleport, if its special is a teleport, and through line_marks. The ring tests at the
// end decide which pieces lie along a line or hold a destination.
int64_t degrees_of(int64_t angle) {
    // (-angle) mod 360 without negating a 64-bit angle itself.
    return conv::py::floormod(-(angle % 360), 360);
}

void destinations(Work& w) {
    for (const doommap::Thing& t : w.map.things) {
        if (t.type != 14) {
            continue;
        }
        const auto x = static_cast<double>(t.x), y = static_cast<double>(t.y);
        const auto [ix, iy] = internal_point(w.frame, x, y);
        // setdefault keeps the first destination of a sector, so later ones in thing order are
        // ignored. A point outside all sectors is filed under the empty key, which no tag lookup
        // asks for.
        w.tele_dests.setdefault(w.in.sector_at(x, y), TeleDest{ix, iy, degrees_of(t.angle)});
    }
}

// The first sector of the tag that holds a destination.
std::optional<int64_t> dest_sector(const Work& w, int64_t tag) {
    // The tag's list ascends by sector index, so the lowest sector with a destination wins.
    for (int64_t s : bt_get(w.by_tag, TK{0, tag})) {
        if (w.tele_dests.contains(std::optional<int64_t>(s))) {
            return s;
        }
    }
    return std::nullopt;
}

const doommap::Vertex& vertex(const Work& w, int64_t v) {
    return w.map.vertices[static_cast<size_t>(v)];
}

// Adds nothing when no sector of the line's tag holds a destination.
void monster_teleport(Work& w, const doommap::Line& l) {
    const std::optional<int64_t> s = dest_sector(w, l.tag);
    if (!s) {
        return;
    }
    const TeleDest& d = w.tele_dests.at(s);
    const doommap::Vertex& p1 = vertex(w, l.v1);
    const doommap::Vertex& p2 = vertex(w, l.v2);
    // A hundredth of a unit in front of the line's middle, on its right.
    const double mx = (p1.x + p2.x) / 2 + 0.01 * (p2.y - p1.y);
    // The offset grows with the line's length: from (0,0) to (64,0) the point is (32,-0.64).
    const double my = (p1.y + p2.y) / 2 - 0.01 * (p2.x - p1.x);
    const Point a = world_point(w.frame, p1.x, p1.y);
    const Point b = world_point(w.frame, p2.x, p2.y);
    const Point m = world_point(w.frame, mx, my);
    MonsterTele row;
    row.x1 = a.first;
    row.y1 = a.second;
    row.x2 = b.first;
    row.y2 = b.second;
    // Destinations are stored in internal units, 1024 to a world unit, while the row is in world
    // units.
    row.dx = d.x / 1024;
    row.dy = d.y / 1024;
    row.facing = d.facing;
    // The sign of the cross product tells on which side of a-b the front point falls, 1 for left.
    // It is taken after the conversion to world points because a frame that mirrors an axis swaps
    // the sides: the point (32,-0.64) above gives -1 unmirrored and 1 with y flipped.
    row.side =
        (m.second - a.second) * (b.first - a.first) > (m.first - a.first) * (b.second - a.second) ? 1 : -1;
    // 39 and 125 fire once; 97 and 126, the other specials sent here, repeat.
    row.once = l.special == 39 || l.special == 125;
    w.out.monster_teles.push_back(row);
}

// Finds and marks floor pieces by sector. The index is built once in the constructor, so
// piece_recs must not change while a Marker is in use. The marking methods are const yet write to
// the polygons through the Work reference.
struct Marker {
    Work& w;
    // The piece records by sector, ascending in each: one list sorted by
    // (sector, record), so that no sector needs a list of its own.
    std::vector<std::pair<int64_t, size_t>> by_sector;

    explicit Marker(Work& w_) : w(w_) {
        const size_t n = w.piece_recs.size();
        by_sector.reserve(n);
        // Records come in ascending order: a counting pass by sector keeps
        // that order within each sector (any other sector: a plain sort).
        const auto nsec = static_cast<int64_t>(w.sectors.size());
        // Sector numbers index the counting table below, so a single one out of range sends the
        // whole list to the plain sort.
        const bool counted = std::all_of(w.piece_recs.begin(), w.piece_recs.end(),
                                         [&](const PieceRec& r) { return r.sector >= 0 && r.sector < nsec; });
        if (!counted) {
            for (size_t i = 0; i < n; ++i) {
                by_sector.emplace_back(w.piece_recs[i].sector, i);
            }
            std::sort(by_sector.begin(), by_sector.end());
            return;
        }
        std::vector<size_t> next(static_cast<size_t>(nsec) + 1, 0);
        for (const PieceRec& r : w.piece_recs) {
            // Counting one slot higher makes the running sum leave in next[s] the first position
            // of sector s. Records in sectors 2, 0, 2 of three give 0,1,0,2, then 0,1,1,3, and are
            // placed as (0,1), (2,0), (2,2).
            ++next[static_cast<size_t>(r.sector) + 1];
        }
        for (size_t k = 1; k < next.size(); ++k) {
            next[k] += next[k - 1];
        }
        by_sector.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const auto s = static_cast<size_t>(w.piece_recs[i].sector);
            by_sector[next[s]++] = {w.piece_recs[i].sector, i};
        }
    }

    // The records of sector s, in record order.
    struct Records {
        std::vector<std::pair<int64_t, size_t>>::const_iterator b, e;
        struct It {
            std::vector<std::pair<int64_t, size_t>>::const_iterator at;
            size_t operator*() const { return at->second; }
            It& operator++() {
                ++at;
                return *this;
            }
            bool operator!=(const It& o) const { return at != o.at; }
        };
        It begin() const { return It{b}; }
        It end() const { return It{e}; }
    };
    // The range points into by_sector and must not outlive the Marker. A sector without pieces
    // gives an empty range.
    Records pieces(int64_t s) const {
        auto b = std::lower_bound(by_sector.begin(), by_sector.end(), std::pair<int64_t, size_t>{s, 0});
        auto e = b;
        while (e != by_sector.end() && e->first == s) {
            ++e;
        }
        return Records{b, e};
    }

    // Marks the pieces of sector s along the segment a-b (platforms and the
    // destination excepted); returns how many.
    int64_t mark(int64_t s, Point a, Point b, int64_t type, conv::mapbuild::Perm perm,
                 std::optional<size_t> skip) const {
        int64_t n = 0;
        for (size_t i : pieces(s)) {
            const PieceRec& r = w.piece_recs[i];
            // Entry numbers index the builder's polygons, whereas i indexes the piece records;
            // skip and platform_polys both hold entries.
            if ((skip && r.entry == *skip) || w.platform_polys.count(r.entry) != 0 ||
                !ring_touches(r.ring, a, b)) {
                continue;
            }
            conv::mapbuild::Poly& p = w.out.builder.polygons[r.entry];
            p.type = type;
            p.permutation = perm;
            // The count is per call: a piece along two lines is counted for each, and the later
            // line's type and permutation stay.
            ++n;
        }
        return n;
    }

    // The first piece of a destination sector that holds the destination.
    std::optional<size_t> dest_poly(int64_t tag) const {
        for (int64_t s : bt_get(w.by_tag, TK{0, tag})) {
            const TeleDest* d = w.tele_dests.find(std::optional<int64_t>(s));
            if (d == nullptr) {
                // A tagged sector without a destination, or whose pieces all miss the point, does
                // not end the search; the next sector of the tag is tried.
                continue;
            }
            for (size_t i : pieces(s)) {
                if (ring_contains(w.piece_recs[i].ring, d->x, d->y)) {
                    return w.piece_recs[i].entry;
                }
            }
        }
        return std::nullopt;
    }
};

// Empty for a special that the exit table does not list.
std::optional<int64_t> exit_target(const Work& w, int64_t special) {
    for (const auto& r : conv::tables::EXIT_SPECIALS) {
        if (r.special == special) {
            return r.target == "secret" ? w.opts.exits.secret : w.opts.exits.normal;
        }
    }
    return std::nullopt;
}

void line_marks(Work& w, const Marker& marker, const doommap::Line& l) {
    const int64_t t = l.special;
    int64_t side = 0;
    if (t == 39 || t == 52 || t == 97 || t == 124) {
        side = l.back; // entered by walking across from the front
    } else if (t == 11 || t == 51 || t == 197 || t == 198) {
        // These are used or shot from the front, so the pieces the player stands on are marked.
        side = l.front;
    } else {
        return;
    }
    // A one-sided line has no back sector to mark, and a side index outside the map's list is
    // skipped before it is used.
    if (side == doommap::NO_SIDE || side < 0 || side >= static_cast<int64_t>(w.map.sides.size())) {
        return;
    }
    const int64_t s = w.map.sides[static_cast<size_t>(side)].sector;
    const doommap::Vertex& p1 = vertex(w, l.v1);
    const doommap::Vertex& p2 = vertex(w, l.v2);
    const Point a = internal_point(w.frame, p1.x, p1.y);
    const Point b = internal_point(w.frame, p2.x, p2.y);
    if (t == 52 || t == 124 || t == 197 || t == 198) {
        if (std::optional<int64_t> level = exit_target(w, t)) {
            w.exit_count += marker.mark(s, a, b, 18, conv::mapbuild::Perm::of(*level), std::nullopt);
        }
        return;
    }
    // Switch exits (11, 51) are actions of the level script.
    if (t == 39 || t == 97) {
        if (std::optional<size_t> dest = marker.dest_poly(l.tag)) {
            // The destination is both the target and the piece to skip; otherwise a destination
            // polygon bordering the line would teleport onto itself.
            w.teleport_count += marker.mark(s, a, b, 10, conv::mapbuild::Perm::poly(*dest), dest);
        }
    }
}

} // namespace

// True when a whole edge of the ring runs along the segment within 3 internal units; a corner
// touching it is not enough. Segments shorter than 1 unit never match, which also keeps the
// divisions by len sound.
bool ring_touches(const planar::Ring& ring, Point a, Point b) {
    const double ux = b.first - a.first, uy = b.second - a.second;
    const double len = walls::py_hypot(ux, uy);
    if (len < 1 || ring.empty()) {
        return false;
    }
    auto along = [&](const planar::Pt& q) {
        const double qx = static_cast<double>(q.x) - a.first, qy = static_cast<double>(q.y) - a.second;
        const double t = (ux * qx + uy * qy) / len;
        const double d = std::fabs(ux * qy - uy * qx) / len;
        // t is the distance along the segment and d the distance from it. For a segment from (0,0)
        // to (1024,0), the corner (1027,2) passes and (1030,0) fails.
        return t >= -3 && t <= len + 3 && d <= 3;
    };
    const size_t n = ring.size();
    for (size_t i = 1; i <= n; ++i) {
        // The modulus closes the ring by pairing the last corner with the first.
        if (along(ring[i - 1]) && along(ring[i % n])) {
            return true;
        }
    }
    return false;
}

// Even-odd test: each edge crossed to the right of the point flips the result, so an empty ring
// holds nothing.
bool ring_contains(const planar::Ring& ring, double x, double y) {
    bool in = false;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const planar::Pt& p = ring[i == 0 ? n - 1 : i - 1];
        const planar::Pt& q = ring[i];
        const auto py = static_cast<double>(p.y), qy = static_cast<double>(q.y);
        // Counting a corner at height y as above makes two edges that meet there count
        // consistently. It also rules out level edges, so qy - py is never zero below.
        if ((py < y) != (qy < y)) {
            const auto px = static_cast<double>(p.x), qx = static_cast<double>(q.x);
            if (x < px + (y - py) * (qx - px) / (qy - py)) {
                in = !in;
            }
        }
    }
    return in;
}

Status teleports_and_exits(Work& w) {
    destinations(w);
    // Must come before the marking loop, since mark() consults this set to leave platforms alone.
    for (const conv::mapbuild::Platform& p : w.out.builder.platforms) {
        if (p.source) {
            w.platform_polys.insert(*p.source);
        }
    }
    const Marker marker(w);
    for (const doommap::Line& l : w.map.lines) {
        if (l.special == 39 || l.special == 97 || l.special == 125 || l.special == 126) {
            monster_teleport(w, l);
        }
        line_marks(w, marker, l);
    }
    // A collection missing from the table leaves switch_bitmap unset.
    if (const conv::val::V* bitmap = conv::tables::TAG_SWITCH.get_i(w.opts.collection)) {
        w.switch_bitmap = bitmap->i();
    }
    return {};
}

} // namespace conv::level
