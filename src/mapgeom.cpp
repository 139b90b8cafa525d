// Polygon mesh finishing: the repair cycle over a level's rings, with ring
// cleanup, T-junction and near-vertex healing, convexification, 8-vertex
// splitting, line ownership and convex subtraction of overlaps.
#include "mapgeom.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <tuple>
#include <unordered_map>

#include "conv/py.h"

namespace mapgeom {

namespace {

using i128 = __int128;

// Cross products and areas are taken in 128 bits: with coordinates inside
// MAX_COORD they equal the 64-bit values wherever those do not overflow.
i128 cross(int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    return static_cast<i128>(ax) * by - static_cast<i128>(ay) * bx;
}

template <class Get> i128 area2_of(size_t n, Get get) {
    i128 sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const Pt& p = get(i);
        const Pt& q = get(i + 1 == n ? 0 : i + 1);
        sum += static_cast<i128>(p.x) * q.y - static_cast<i128>(q.x) * p.y;
    }
    return sum;
}

i128 area2(const IRing& r) {
    return area2_of(r.size(), [&](size_t i) -> const Pt& { return r[i]; });
}

i128 abs128(i128 v) {
    return v < 0 ? -v : v;
}

i128 turn(const Pt& prev, const Pt& cur, const Pt& next, int s) {
    i128 t = cross(cur.x - prev.x, cur.y - prev.y, next.x - cur.x, next.y - cur.y);
    return s > 0 ? t : -t;
}

uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct PtHash {
    size_t operator()(const Pt& p) const {
        uint64_t h = mix(static_cast<uint64_t>(p.x));
        h = mix(h ^ static_cast<uint64_t>(p.y));
        return static_cast<size_t>(mix(h ^ static_cast<uint64_t>(p.tag)));
    }
};

struct Key2Hash {
    size_t operator()(const std::pair<int64_t, int64_t>& k) const {
        return static_cast<size_t>(
            mix(mix(static_cast<uint64_t>(k.first)) ^ static_cast<uint64_t>(k.second)));
    }
};

int64_t floor_cell(int64_t v, int shift) {
    return v >> shift;
} // arithmetic shift: floor division

RPt to_world(const Pt& p) {
    return RPt{static_cast<double>(p.x) / 1024.0, static_cast<double>(p.y) / 1024.0, p.tag};
}

Pt to_int(const RPt& p) {
    return Pt{to_internal(p.x), to_internal(p.y), p.tag};
}

// Not-flat test of one triple: p1 lies more than 4 units off the line p0 -> p1
// continues along.
bool off_line(const Pt& p0, const Pt& p1, const Pt& p2) {
    double c = std::fabs(static_cast<double>(cross(p1.x - p0.x, p1.y - p0.y, p2.x - p1.x, p2.y - p1.y)));
    double len = length(static_cast<double>(p1.x - p0.x), static_cast<double>(p1.y - p0.y));
    return c > 4.0 * std::max(len, 1.0);
}

// Room for `extra` more entries: exactly when the list is made, an eighth
// more than needed when it must grow again, so that the few additions of
// the later cycles do not move the whole list each time.
template <class T> void reserve_more(std::vector<T>& v, size_t extra) {
    const size_t need = v.size() + extra;
    if (need > v.capacity()) {
        v.reserve(v.capacity() == 0 ? need : need + need / 8);
    }
}

// ---- step 1: ring cleanup ---------------------------------------------------

// Cleans a ring in place; false when it must be dropped.
// Buffers of ring cleanup, kept from ring to ring.
struct CleanScratch {
    std::vector<std::pair<int64_t, int64_t>> xy;
    std::vector<size_t> pos;
};

// The ring as it was is moved to `before` when it changes.
bool clean_ring(Ring& ring, CleanScratch& scratch, Ring& before) {
    for (const RPt& p : ring) {
        if (!coord_ok(p.x) || !coord_ok(p.y)) {
            return false;
        }
    }
    const size_t n = ring.size();
    std::vector<std::pair<int64_t, int64_t>>& xy = scratch.xy;
    xy.resize(n);
    for (size_t i = 0; i < n; ++i) {
        xy[i] = {to_internal(ring[i].x), to_internal(ring[i].y)};
    }
    std::vector<size_t>& pos = scratch.pos;
    pos.resize(n);
    std::iota(pos.begin(), pos.end(), size_t{0});
    bool removed = false;
    // Positions before `start` are known not to qualify: a removal changes
    // only its two neighbours (and position 0 when the last one goes).
    size_t start = 0;
    while (pos.size() > 2) {
        const size_t m = pos.size();
        size_t found = m;
        for (size_t i = start; i < m; ++i) {
            const auto& prev = xy[pos[(i + m - 1) % m]];
            const auto& cur = xy[pos[i]];
            const auto& next = xy[pos[(i + 1) % m]];
            if (cur == prev || prev == next) {
                found = i;
                break;
            }
        }
        if (found == m) {
            break;
        }
        pos.erase(pos.begin() + static_cast<std::ptrdiff_t>(found));
        removed = true;
        start = (found == m - 1 || found == 0) ? 0 : found - 1;
    }
    if (removed) {
        Ring kept;
        kept.reserve(pos.size());
        for (size_t i : pos) {
            kept.push_back(ring[i]);
        }
        before = std::move(ring);
        ring = std::move(kept);
    }
    // More than two distinct points and a doubled area of at least 64.
    size_t distinct = 0;
    for (size_t i = 0; i < pos.size() && distinct < 3; ++i) {
        bool seen = false;
        for (size_t k = 0; k < i && !seen; ++k) {
            seen = xy[pos[k]] == xy[pos[i]];
        }
        if (!seen) {
            ++distinct;
        }
    }
    if (distinct < 3) {
        return false;
    }
    i128 a = 0;
    for (size_t i = 0; i < pos.size(); ++i) {
        const auto& p = xy[pos[i]];
        const auto& q = xy[pos[(i + 1) % pos.size()]];
        a += static_cast<i128>(p.first) * q.second - static_cast<i128>(q.first) * p.second;
    }
    return abs128(a) >= 64;
}

// ---- vertex identities -------------------------------------------------------------

// Every point any ring of the call has had gets one identity for the whole
// call, so that a working polygon that did not change keeps its vertex
// lists from cycle to cycle. The vertex table of the result is numbered by
// first appearance only at the end (identities are not in that order).
struct VertexIds {
    std::vector<Pt> pts;
    // Open-addressed: slot -> identity + 1 (0: empty).
    std::vector<uint32_t> slots;
    // Points of the current working rings at each identity; a vertex is in
    // this cycle's vertex table exactly when its count is above 0.
    std::vector<uint32_t> refs;
    // Identities whose count went to or from 0 since the last T-junction
    // pass, once each, with whether they were in the table then (WAS_IN or
    // WAS_OUT; 0: not listed). A ring that is made again drops and adds its
    // points: listed, but the table did not change there.
    std::vector<uint32_t> flipped;
    std::vector<char> flip_mark;
    static constexpr char WAS_OUT = 1, WAS_IN = 2;

    uint32_t intern(const Pt& p) {
        if (2 * (pts.size() + 1) > slots.size()) {
            grow();
        }
        const size_t mask = slots.size() - 1;
        for (size_t at = PtHash{}(p) & mask;; at = (at + 1) & mask) {
            const uint32_t slot = slots[at];
            if (slot == 0) {
                pts.push_back(p);
                refs.push_back(0);
                flip_mark.push_back(0);
                slots[at] = static_cast<uint32_t>(pts.size());
                return static_cast<uint32_t>(pts.size() - 1);
            }
            if (pts[slot - 1] == p) {
                return slot - 1;
            }
        }
    }

    // Room for `count` identities without growing the slots.
    void reserve(size_t count) {
        if (2 * count > slots.size()) {
            grow(count);
        }
        reserve_more(pts, count - pts.size());
        reserve_more(refs, count - refs.size());
        reserve_more(flip_mark, count - flip_mark.size());
    }

    void grow(size_t count = 0) {
        size_t cap = std::max<size_t>(16, 2 * slots.size());
        while (cap < 2 * std::max(count, 2 * (pts.size() + 1))) {
            cap *= 2;
        }
        slots.assign(cap, 0);
        const size_t mask = cap - 1;
        for (size_t v = 0; v < pts.size(); ++v) {
            size_t at = PtHash{}(pts[v]) & mask;
            while (slots[at] != 0) {
                at = (at + 1) & mask;
            }
            slots[at] = static_cast<uint32_t>(v + 1);
        }
    }

    void flip(uint32_t v, char was) {
        if (!flip_mark[v]) {
            flip_mark[v] = was;
            flipped.push_back(v);
        }
    }
    void add_ref(uint32_t v) {
        if (refs[v]++ == 0) {
            flip(v, WAS_OUT);
        }
    }
    void drop_ref(uint32_t v) {
        if (--refs[v] == 0) {
            flip(v, WAS_IN);
        }
    }
    // Takes the listed identities; those that came or went stay in `flipped`.
    void settle_flips() {
        size_t to = 0;
        for (uint32_t v : flipped) {
            if ((flip_mark[v] == WAS_IN) != (refs[v] > 0)) {
                flipped[to++] = v;
            }
            flip_mark[v] = 0;
        }
        flipped.resize(to);
    }
};

// ---- the working state of one call ---------------------------------------------

// A working polygon (the lists of a Geo) as kept between cycles: valid while
// its source ring and the vertices inside its box stay as they are, since
// its integer ring depends only on the first and its T-junction insertions
// only on both.
//
// Its lists are stretches of the call's pools (a list made again is appended
// anew), not lists of their own: a polygon would otherwise allocate its
// lists in every cycle it is made in.
struct Kept {
    // The oriented integer ring: ring_pool[ring_at ...], ring_n points, with
    // the identities of its points at the same positions of id_pool.
    size_t ring_at = 0;
    // The healed ring (identities) and the source-ring edge under each of its
    // edges: vring_pool and healed_pool[vring_at ...], vring_n entries.
    size_t vring_at = 0;
    // The lines of the owned edges of the healed ring, made by the last line
    // pass: lines_pool[lines_at ...], lines_n entries.
    size_t lines_at = 0;
    uint32_t ring_n = 0, vring_n = 0, lines_n = 0;
    bool reversed = false; // the ring runs against its source ring
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // box of the ring
    i128 mag = 0;                    // magnitude of the healed ring's doubled area
};

// What of a working polygon is current, in a byte of its own (the cycles
// read it for every polygon): HAS_RING its ring, edge map and ring_ids
// (counted in the vertex counts); HAS_HEAL its vertex ring, healed edge map,
// mag and kind.
constexpr uint8_t HAS_RING = 1, HAS_HEAL = 2;
// Classification of a healed ring.
constexpr uint8_t KIND_PLAIN = 0, KIND_CONCAVE = 1, KIND_OVERFULL = 2;

// The vertex identities in square cells of 2^shift units over their bounding
// box when it was made, sized from their number (about one cell per vertex,
// so that a cell holds a few vertices however large the level or small its
// scale), each cell's identities in identity order. Identities made later
// are kept aside, sorted by cell, until there are enough of them to make the
// grid again; points outside the box fall into the border cells. A cell may
// hold vertices no longer in the table. The candidates of an edge do not
// depend on the cells; only the work of finding them does.
struct VertexGrid {
    int64_t x0 = 0, y0 = 0;
    int shift = 0;
    int64_t nx = 0, ny = 0;
    std::vector<uint32_t> start; // cell c holds items[start[c] .. start[c + 1])
    std::vector<uint32_t> items;
    std::vector<Pt> points;      // points[s] is the vertex items[s]: a cell's points side by side
    size_t built = 0;            // identities below this are in the cells
    std::vector<std::pair<size_t, uint32_t>> later; // (cell, identity) of the rest, sorted

    void make(const std::vector<Pt>& vs) {
        built = vs.size();
        later.clear();
        shift = 0;
        if (vs.empty()) {
            nx = ny = 0;
            return;
        }
        int64_t x1 = vs[0].x, y1 = vs[0].y;
        x0 = x1;
        y0 = y1;
        for (const Pt& p : vs) {
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
        // Coordinates lie within MAX_COORD, so the spans fit 32 bits.
        const uint64_t target = 2 * static_cast<uint64_t>(vs.size()) + 16;
        while (static_cast<uint64_t>(((x1 - x0) >> shift) + 1) * static_cast<uint64_t>(((y1 - y0) >> shift) + 1) >
               target) {
            ++shift;
        }
        nx = ((x1 - x0) >> shift) + 1;
        ny = ((y1 - y0) >> shift) + 1;
        start.assign(static_cast<size_t>(nx * ny) + 1, 0);
        for (const Pt& p : vs) {
            ++start[cell(p.x, p.y) + 1];
        }
        for (size_t c = 1; c < start.size(); ++c) {
            start[c] += start[c - 1];
        }
        items.resize(vs.size());
        points.resize(vs.size());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t v = 0; v < vs.size(); ++v) {
            const uint32_t at = fill[cell(vs[v].x, vs[v].y)]++;
            items[at] = static_cast<uint32_t>(v);
            points[at] = vs[v];
        }
    }

    // Takes in the identities made since; false when the grid must be made
    // again instead.
    bool extend(const std::vector<Pt>& vs) {
        if (vs.empty() || nx == 0 || vs.size() - built > 1024 + built / 16) {
            return false;
        }
        later.clear();
        for (size_t v = built; v < vs.size(); ++v) {
            later.emplace_back(cell(vs[v].x, vs[v].y), static_cast<uint32_t>(v));
        }
        std::sort(later.begin(), later.end());
        return true;
    }

    int64_t col(int64_t x) const {
        return std::clamp<int64_t>((x - x0) >> shift, 0, nx - 1);
    }
    int64_t row(int64_t y) const {
        return std::clamp<int64_t>((y - y0) >> shift, 0, ny - 1);
    }
    size_t cell(int64_t x, int64_t y) const {
        return static_cast<size_t>(col(x) * ny + row(y));
    }
};

struct State {
    std::vector<Ring> rings;
    // Whether ring r has been through cleanup since it last changed: cleanup
    // leaves a cleaned ring as it is, so it is not done again.
    std::vector<char> cleaned;
    std::vector<size_t> polys; // source indexes of the current polygons
    size_t input_count = 0;
    int split_cycles = 0;
    int overlap_cycles = 0;
    int heal_cycles = 0;
    int convex_cycles = 0;
    uint32_t cycle = 0; // number of the current cycle, from 1
    // Redo every working polygon in every cycle (the reference the reuse
    // must agree with).
    bool from_scratch = false;
    Output out;

    // The working polygons by source index, so that they stay where they
    // are when the polygon list changes; kept(k) is polygon k's.
    std::vector<Kept> kept_of;
    std::vector<uint8_t> has_of;  // HAS_* bits
    std::vector<uint8_t> kind_of; // KIND_*
    std::vector<uint32_t> healed_in; // cycle in which the vertex ring was last made
    VertexIds ids;
    // The pools of the working polygons' lists (see Kept).
    std::vector<Pt> ring_pool;
    std::vector<uint32_t> id_pool;
    std::vector<uint32_t> vring_pool, healed_pool;
    std::vector<uint32_t> lines_pool;
    VertexGrid grid;
    // During the cycles vertex indexes are identities: `vertices` is ids.pts.
    std::vector<Line> lines;
    // The lines by their lower vertex: line_first[v] and line_next chain the
    // lines whose lower end is v (a vertex has few); line_next also holds
    // each line's higher end, so that a lookup stays in these two arrays.
    struct LineLink {
        uint32_t next, hi;
    };
    static constexpr uint32_t NO_LINE = UINT32_MAX;
    std::vector<uint32_t> line_first;
    std::vector<LineLink> line_next;

    // The line with the end points {a, b}, or NO_LINE.
    uint32_t find_line(size_t a, size_t b) const {
        const size_t lo = std::min(a, b), hi = std::max(a, b);
        uint32_t at = lo < line_first.size() ? line_first[lo] : NO_LINE;
        while (at != NO_LINE && line_next[at].hi != hi) {
            at = line_next[at].next;
        }
        return at;
    }
    // When the last full line pass found no conflict: its cycle and the
    // polygon list it numbered (else lines_cycle is 0).
    uint32_t lines_cycle = 0;
    std::vector<size_t> lines_polys;

    std::vector<size_t> noted;

    const std::vector<Pt>& vertices() const { return ids.pts; }
    Kept& kept(size_t k) { return kept_of[polys[k]]; }
    const Kept& kept(size_t k) const { return kept_of[polys[k]]; }
    // Polygon k's lists.
    template <class T> static std::span<const T> stretch(const std::vector<T>& pool, size_t at, uint32_t n) {
        return {pool.data() + at, n};
    }
    std::span<const Pt> ring(size_t k) const { return stretch(ring_pool, kept(k).ring_at, kept(k).ring_n); }
    std::span<const uint32_t> ring_ids(size_t k) const { return stretch(id_pool, kept(k).ring_at, kept(k).ring_n); }
    std::span<const uint32_t> vring(size_t k) const { return stretch(vring_pool, kept(k).vring_at, kept(k).vring_n); }
    std::span<const uint32_t> healed_edges(size_t k) const {
        return stretch(healed_pool, kept(k).vring_at, kept(k).vring_n);
    }
    std::span<const uint32_t> owned_lines(size_t k) const {
        return stretch(lines_pool, kept(k).lines_at, kept(k).lines_n);
    }
    uint8_t& has(size_t k) { return has_of[polys[k]]; }
    uint8_t kind(size_t k) const { return kind_of[polys[k]]; }

    // Room for the working polygons of every ring.
    void size_working() {
        kept_of.resize(rings.size());
        has_of.resize(rings.size());
        kind_of.resize(rings.size());
        healed_in.resize(rings.size());
    }

    // With lent rings (build_lean), the input rings as given, before cleanup
    // or the near-vertex pass first changed them: given[r] when changed[r].
    bool lent = false;
    std::vector<char> changed;
    std::vector<std::pair<size_t, Ring>> given;

    // Ring r as it is replaced: kept when it is an input ring lent and not
    // changed before.
    void keep_given(size_t r, Ring ring) {
        if (lent && r < input_count && !changed[r]) {
            changed[r] = 1;
            given.emplace_back(r, std::move(ring));
        }
    }

    void add_piece(Ring ring, size_t source) {
        noted.push_back(rings.size());
        out.pieces.push_back(NewPiece{ring, source});
        rings.push_back(std::move(ring));
        cleaned.push_back(0);
    }

    // The points of polygon k's healed ring at `positions`, in world units.
    Ring world_ring(size_t k, const std::vector<size_t>& positions) const {
        const std::span<const uint32_t> vr = vring(k);
        Ring r;
        r.reserve(positions.size());
        for (size_t p : positions) {
            r.push_back(to_world(ids.pts[vr[p]]));
        }
        return r;
    }

    // Takes polygon position k's ring points out of the vertex counts.
    void forget_ring(size_t k) {
        if (has(k) & HAS_RING) {
            for (uint32_t v : ring_ids(k)) {
                ids.drop_ref(v);
            }
        }
        has(k) = 0;
    }

    // Keeps the polygon positions marked in `keep` (order kept). A ring that
    // leaves the polygon list never comes back, so its working polygon goes.
    void compact(const std::vector<bool>& keep) {
        size_t to = 0;
        for (size_t k = 0; k < polys.size(); ++k) {
            if (!keep[k]) {
                forget_ring(k);
                kept_of[polys[k]] = Kept{};
                continue;
            }
            polys[to++] = polys[k];
        }
        polys.resize(to);
    }

    // Drops the marked polygon positions (order of the rest kept) and appends
    // the pieces noted in this cycle.
    void replace(const std::vector<bool>& drop) {
        std::vector<bool> keep(drop.size());
        for (size_t k = 0; k < drop.size(); ++k) {
            keep[k] = !drop[k];
        }
        compact(keep);
        polys.insert(polys.end(), noted.begin(), noted.end());
        noted.clear();
        // Only now: the steps hold references to working polygons while
        // they add pieces.
        size_working();
    }

    // The points of polygon k's healed ring.
    IRing vpoints(size_t k) const {
        const std::span<const uint32_t> vr = vring(k);
        IRing r;
        r.reserve(vr.size());
        for (uint32_t v : vr) {
            r.push_back(ids.pts[v]);
        }
        return r;
    }
};

// Convexification cycles are not bounded by the other counters; this cap only
// guards against a pathological input cycling forever (never reached by
// converted maps): past it, concave polygons are left as they are.
constexpr int MAX_CONVEX_CYCLES = 200;

void cleanup_step(State& st) {
    CleanScratch scratch;
    std::vector<bool> keep(st.polys.size(), true);
    bool any = false;
    for (size_t k = 0; k < st.polys.size(); ++k) {
        const size_t src = st.polys[k];
        if (st.cleaned[src]) {
            continue;
        }
        Ring before;
        const bool ok = clean_ring(st.rings[src], scratch, before);
        if (!before.empty()) {
            st.keep_given(src, std::move(before));
        }
        if (ok) {
            st.cleaned[src] = 1;
        } else {
            keep[k] = false;
            any = true;
        }
    }
    if (any) {
        st.compact(keep);
    }
}

// Integer ring, edge map and vertex identities of each working polygon whose
// source ring changed.
void integer_rings(State& st) {
    if (st.from_scratch) {
        for (size_t k = 0; k < st.polys.size(); ++k) {
            st.forget_ring(k);
        }
    }
    size_t points = 0;
    for (size_t k = 0; k < st.polys.size(); ++k) {
        if (!(st.has(k) & HAS_RING)) {
            points += st.rings[st.polys[k]].size();
        }
    }
    st.ids.reserve(st.ids.pts.size() + points);
    reserve_more(st.id_pool, points);
    reserve_more(st.ring_pool, points);
    for (size_t k = 0; k < st.polys.size(); ++k) {
        if (st.has(k) & HAS_RING) {
            continue;
        }
        Kept& c = st.kept(k);
        const Ring& src = st.rings[st.polys[k]];
        const size_t n = src.size();
        c.vring_n = 0;
        c.lines_n = 0;
        c.ring_at = st.ring_pool.size();
        c.ring_n = static_cast<uint32_t>(n);
        for (size_t i = 0; i < n; ++i) {
            st.ring_pool.push_back(to_int(src[i]));
        }
        const auto ring = st.ring_pool.begin() + static_cast<std::ptrdiff_t>(c.ring_at);
        c.reversed = area2_of(n, [&](size_t i) -> const Pt& { return ring[static_cast<std::ptrdiff_t>(i)]; }) < 0;
        if (c.reversed) {
            std::reverse(ring, ring + static_cast<std::ptrdiff_t>(n));
        }
        c.x0 = c.x1 = ring->x;
        c.y0 = c.y1 = ring->y;
        for (size_t i = 0; i < n; ++i) {
            const Pt& p = ring[static_cast<std::ptrdiff_t>(i)];
            const uint32_t v = st.ids.intern(p);
            st.id_pool.push_back(v);
            st.ids.add_ref(v);
            c.x0 = std::min(c.x0, p.x);
            c.x1 = std::max(c.x1, p.x);
            c.y0 = std::min(c.y0, p.y);
            c.y1 = std::max(c.y1, p.y);
        }
        st.has(k) = HAS_RING;
    }
}

// The source-ring edge under edge i of an integer ring of n points: the ring
// is its source ring, or that ring reversed.
size_t source_edge(const Kept& c, size_t i) {
    const size_t n = c.ring_n;
    return c.reversed ? (2 * n - 2 - i) % n : i;
}

// ---- step 4: T-junction healing -------------------------------------------------

// floor(n / d) and ceil(n / d) for d > 0.
int64_t floor_q(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return q * d > n ? q - 1 : q;
}
int64_t ceil_q(int64_t n, int64_t d) {
    const int64_t q = n / d;
    return q * d < n ? q + 1 : q;
}

// A polygon's insertions depend only on its ring and on the vertices of the
// table inside its box, so the T-junction pass keeps every healed ring
// whose box gained or lost no vertex since it was made.
void mark_changed_boxes(State& st) {
    VertexIds& ids = st.ids;
    const VertexGrid& grid = st.grid;
    ids.settle_flips();
    if (ids.flipped.empty()) {
        return;
    }
    if (st.from_scratch || ids.flipped.size() * 4 > st.polys.size()) {
        for (size_t k = 0; k < st.polys.size(); ++k) {
            st.has(k) &= static_cast<uint8_t>(~HAS_HEAL);
        }
    } else {
        // Vertices that came or went, counted per cell and summed over the
        // cells below and left of each, so that a box's count is four reads.
        const size_t w = static_cast<size_t>(grid.ny) + 1;
        std::vector<uint32_t> sum(static_cast<size_t>(grid.nx + 1) * w, 0);
        for (uint32_t v : ids.flipped) {
            const Pt& p = ids.pts[v];
            ++sum[static_cast<size_t>(grid.col(p.x) + 1) * w + static_cast<size_t>(grid.row(p.y) + 1)];
        }
        for (size_t cx = 1; cx <= static_cast<size_t>(grid.nx); ++cx) {
            for (size_t cy = 1; cy < w; ++cy) {
                sum[cx * w + cy] += sum[(cx - 1) * w + cy] + sum[cx * w + cy - 1] - sum[(cx - 1) * w + cy - 1];
            }
        }
        for (size_t k = 0; k < st.polys.size(); ++k) {
            if (!(st.has(k) & HAS_HEAL)) {
                continue;
            }
            const Kept& c = st.kept(k);
            const size_t cx0 = static_cast<size_t>(grid.col(c.x0)), cx1 = static_cast<size_t>(grid.col(c.x1)) + 1;
            const size_t cy0 = static_cast<size_t>(grid.row(c.y0)), cy1 = static_cast<size_t>(grid.row(c.y1)) + 1;
            if (sum[cx1 * w + cy1] - sum[cx0 * w + cy1] - sum[cx1 * w + cy0] + sum[cx0 * w + cy0] != 0) {
                st.has(k) &= static_cast<uint8_t>(~HAS_HEAL);
            }
        }
    }
    ids.flipped.clear();
}

void tjunctions(State& st) {
    VertexGrid& grid = st.grid;
    const VertexIds& ids = st.ids;
    if (grid.built != ids.pts.size() && !grid.extend(ids.pts)) {
        grid.make(ids.pts);
    }
    mark_changed_boxes(st);
    struct Cand {
        i128 key;
        size_t v;
    };
    std::vector<Cand> cands;
    size_t points = 0;
    for (size_t k = 0; k < st.polys.size(); ++k) {
        if (!(st.has(k) & HAS_HEAL)) {
            points += st.kept(k).ring_n;
        }
    }
    // The healed rings hold the ring points and the insertions (few: room
    // for them is made when they come).
    reserve_more(st.vring_pool, points);
    reserve_more(st.healed_pool, points);
    for (size_t k = 0; k < st.polys.size(); ++k) {
        if (st.has(k) & HAS_HEAL) {
            continue;
        }
        Kept& c = st.kept(k);
        const std::span<const Pt> ring = st.ring(k);
        const std::span<const uint32_t> ring_ids = st.ring_ids(k);
        const size_t n = ring.size();
        std::vector<uint32_t>& vring = st.vring_pool;
        std::vector<uint32_t>& healed = st.healed_pool;
        c.vring_at = vring.size();
        for (size_t i = 0; i < n; ++i) {
            const Pt& a = ring[i];
            const Pt& b = ring[(i + 1) % n];
            const auto edge = static_cast<uint32_t>(source_edge(c, i));
            vring.push_back(ring_ids[i]);
            healed.push_back(edge);
            const int64_t xmin = std::min(a.x, b.x), xmax = std::max(a.x, b.x);
            const int64_t ymin = std::min(a.y, b.y), ymax = std::max(a.y, b.y);
            cands.clear();
            // The tests only reject, so their order is free: the box first,
            // which turns away most of a cell's points.
            auto consider = [&](const Pt& p, uint32_t v) {
                if (p.x < xmin || p.x > xmax || p.y < ymin || p.y > ymax) {
                    return;
                }
                if ((p.x == a.x && p.y == a.y) || (p.x == b.x && p.y == b.y)) {
                    return;
                }
                if (p.tag != a.tag && p.tag != b.tag) {
                    return;
                }
                if (cross(b.x - a.x, b.y - a.y, p.x - a.x, p.y - a.y) != 0 || ids.refs[v] == 0) {
                    return;
                }
                const i128 key =
                    static_cast<i128>(p.x - a.x) * (b.x - a.x) + static_cast<i128>(p.y - a.y) * (b.y - a.y);
                cands.push_back(Cand{key, v});
            };
            // Only the cells the edge passes through can hold a vertex on it:
            // in each column, the rows between the edge's heights at the
            // column's sides (a border column reaches beyond the grid).
            const int64_t cx0 = grid.col(xmin), cx1 = grid.col(xmax);
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                int64_t ylo = ymin, yhi = ymax;
                // An edge within one column, or level, is all in its box's
                // rows; else the rows between its heights at the column's
                // sides. Coordinates within MAX_COORD keep these sums below
                // 2^63.
                if (cx0 != cx1 && a.y != b.y) {
                    const int64_t xl = cx == cx0 ? xmin : grid.x0 + (cx << grid.shift);
                    const int64_t xr = cx == cx1 ? xmax : grid.x0 + ((cx + 1) << grid.shift) - 1;
                    // y(x) = a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x), as fractions.
                    int64_t d = b.x - a.x;
                    int64_t nl = a.y * d + (xl - a.x) * (b.y - a.y);
                    int64_t nr = a.y * d + (xr - a.x) * (b.y - a.y);
                    if (d < 0) {
                        d = -d;
                        nl = -nl;
                        nr = -nr;
                    }
                    ylo = std::max(ymin, floor_q(std::min(nl, nr), d));
                    yhi = std::min(ymax, ceil_q(std::max(nl, nr), d));
                }
                const size_t base = static_cast<size_t>(cx * grid.ny);
                const size_t c0 = base + static_cast<size_t>(grid.row(ylo));
                const size_t c1 = base + static_cast<size_t>(grid.row(yhi));
                for (uint32_t s = grid.start[c0]; s < grid.start[c1 + 1]; ++s) {
                    consider(grid.points[s], grid.items[s]);
                }
                if (!grid.later.empty()) {
                    auto it = std::lower_bound(grid.later.begin(), grid.later.end(), std::make_pair(c0, uint32_t{0}));
                    for (; it != grid.later.end() && it->first <= c1; ++it) {
                        consider(ids.pts[it->second], it->second);
                    }
                }
            }
            if (cands.size() > 1) {
                std::sort(cands.begin(), cands.end(), [&](const Cand& l, const Cand& r) {
                    const Pt& pl = ids.pts[l.v];
                    const Pt& pr = ids.pts[r.v];
                    return std::tie(l.key, pl.x, pl.y, pl.tag) < std::tie(r.key, pr.x, pr.y, pr.tag);
                });
            }
            for (const Cand& cd : cands) {
                vring.push_back(static_cast<uint32_t>(cd.v));
                healed.push_back(edge);
            }
        }
        c.vring_n = static_cast<uint32_t>(vring.size() - c.vring_at);
        // Classification (step 5) and the area the line pass compares.
        const std::span<const uint32_t> vr = st.vring(k);
        const size_t m = vr.size();
        auto at = [&](size_t i) -> const Pt& { return ids.pts[vr[i]]; };
        const i128 a2 = area2_of(m, at);
        c.mag = abs128(a2);
        uint8_t kind = KIND_PLAIN;
        if (m > 8) {
            kind = KIND_OVERFULL;
        } else if (m > 3) {
            const int s = a2 >= 1 ? 1 : -1;
            for (size_t i = 0; i < m; ++i) {
                if (turn(at((i + m - 1) % m), at(i), at((i + 1) % m), s) < 0) {
                    kind = KIND_CONCAVE;
                    break;
                }
            }
        }
        st.kind_of[st.polys[k]] = kind;
        st.healed_in[st.polys[k]] = st.cycle;
        st.has(k) |= HAS_HEAL;
    }
}

// ---- step 8: lines ----------------------------------------------------------------

struct LinesResult {
    std::vector<bool> conflicting;
    std::vector<int64_t> winner;
    bool any = false;
};

LinesResult make_lines(State& st) {
    const size_t np = st.polys.size();
    LinesResult r;
    r.conflicting.assign(np, false);
    r.winner.assign(np, -1);
    st.lines.clear();
    std::vector<uint32_t>& first_line = st.line_first;
    std::vector<State::LineLink>& next_line = st.line_next;
    first_line.assign(st.vertices().size(), State::NO_LINE);
    next_line.clear();
    // At most a line per edge (room not used is never touched).
    size_t edges = 0;
    for (size_t k = 0; k < np; ++k) {
        edges += st.kept(k).vring_n;
    }
    reserve_more(st.lines, edges);
    reserve_more(next_line, edges);
    // The owned lines of every polygon, in polygon order: one stretch each.
    std::vector<uint32_t>& owned_lines = st.lines_pool;
    owned_lines.clear();
    reserve_more(owned_lines, edges);
    for (size_t k = 0; k < np; ++k) {
        Kept& c = st.kept(k);
        const std::span<const uint32_t> vr = st.vring(k);
        const std::span<const uint32_t> healed = st.healed_edges(k);
        const size_t n = vr.size();
        c.lines_at = owned_lines.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t a = vr[i];
            const size_t b = vr[(i + 1) % n];
            if (a == b) {
                r.conflicting[k] = true;
                continue;
            }
            size_t at = st.find_line(a, b);
            if (at == State::NO_LINE) {
                const size_t lo = std::min(a, b), hi = std::max(a, b);
                at = st.lines.size();
                Line l;
                l.start = a;
                l.end = b;
                st.lines.push_back(l);
                next_line.push_back(State::LineLink{first_line[lo], static_cast<uint32_t>(hi)});
                first_line[lo] = static_cast<uint32_t>(at);
            }
            Line& line = st.lines[at];
            const bool side_a = line.start == a;
            int64_t& slot = side_a ? line.poly_a : line.poly_b;
            if (slot < 0) {
                slot = static_cast<int64_t>(k);
                (side_a ? line.a_edge : line.b_edge) = healed[i];
                owned_lines.push_back(at);
                continue;
            }
            const size_t o = static_cast<size_t>(slot);
            const size_t loser = c.mag <= st.kept(o).mag ? k : o;
            const size_t win = loser == k ? o : k;
            r.conflicting[loser] = true;
            if (r.winner[loser] < 0) {
                r.winner[loser] = static_cast<int64_t>(win);
            }
        }
        c.lines_n = static_cast<uint32_t>(owned_lines.size() - c.lines_at);
    }
    r.any = std::find(r.conflicting.begin(), r.conflicting.end(), true) != r.conflicting.end();
    st.lines_cycle = r.any || st.from_scratch ? 0 : st.cycle;
    if (st.lines_cycle != 0) {
        st.lines_polys = st.polys;
    }
    return r;
}

// The conflicts of step 8 without making the lines, when the last full line
// pass found none: the polygons whose vertex ring is the same as then still
// run each edge alone, so every conflict has a polygon with a new vertex
// ring on one side, and the edges of those are looked up in that pass's
// lines. The slot of a line goes to the first edge that reaches it in
// (polygon, edge) order and every later edge on it meets that holder, so the
// events are replayed in that order. Returns whether it found conflicts
// (the full pass must make the lines otherwise).
bool conflicts_only(State& st, LinesResult& r) {
    if (st.lines_cycle == 0) {
        return false;
    }
    const size_t np = st.polys.size();
    std::vector<size_t> changed;
    for (size_t k = 0; k < np; ++k) {
        if (st.healed_in[st.polys[k]] > st.lines_cycle) {
            changed.push_back(k);
        }
    }
    // With much changed, the full pass is about as cheap.
    if (changed.empty() || changed.size() > np / 8) {
        return false;
    }
    constexpr size_t NONE = SIZE_MAX;
    std::vector<size_t> pos_of(st.rings.size(), NONE);
    for (size_t k = 0; k < np; ++k) {
        pos_of[st.polys[k]] = k;
    }
    r.conflicting.assign(np, false);
    r.winner.assign(np, -1);
    bool any = false;
    struct Hold {
        size_t a, b; // the directed edge
        size_t k, i; // polygon position and edge index
        auto key() const { return std::tie(a, b, k, i); }
    };
    std::vector<Hold> holds;
    for (size_t k : changed) {
        const std::span<const uint32_t> vr = st.vring(k);
        const size_t n = vr.size();
        for (size_t i = 0; i < n; ++i) {
            const size_t a = vr[i], b = vr[(i + 1) % n];
            if (a == b) {
                r.conflicting[k] = true;
                any = true;
                continue;
            }
            holds.push_back(Hold{a, b, k, i});
            // The holder of this side in the last full pass, when its ring
            // is still the same.
            const uint32_t at = st.find_line(a, b);
            if (at == State::NO_LINE) {
                continue;
            }
            const Line& l = st.lines[at];
            const int64_t held = l.start == a ? l.poly_a : l.poly_b;
            if (held < 0) {
                continue;
            }
            const size_t src = st.lines_polys[static_cast<size_t>(held)];
            const size_t o = pos_of[src];
            if (o == NONE || st.healed_in[src] > st.lines_cycle) {
                continue;
            }
            const std::span<const uint32_t> ovr = st.vring(o);
            for (size_t j = 0; j < ovr.size(); ++j) {
                if (ovr[j] == a && ovr[(j + 1) % ovr.size()] == b) {
                    holds.push_back(Hold{a, b, o, j});
                    break;
                }
            }
        }
    }
    std::sort(holds.begin(), holds.end(), [](const Hold& x, const Hold& y) { return x.key() < y.key(); });
    holds.erase(std::unique(holds.begin(), holds.end(), [](const Hold& x, const Hold& y) { return x.key() == y.key(); }),
                holds.end());
    struct Event {
        size_t k, i; // the edge that meets the holder
        size_t o;    // the holder's polygon
    };
    std::vector<Event> events;
    for (size_t g = 0; g < holds.size();) {
        size_t h = g + 1;
        while (h < holds.size() && holds[h].a == holds[g].a && holds[h].b == holds[g].b) {
            events.push_back(Event{holds[h].k, holds[h].i, holds[g].k});
            ++h;
        }
        g = h;
    }
    std::sort(events.begin(), events.end(),
              [](const Event& x, const Event& y) { return std::tie(x.k, x.i) < std::tie(y.k, y.i); });
    for (const Event& ev : events) {
        const size_t loser = st.kept(ev.k).mag <= st.kept(ev.o).mag ? ev.k : ev.o;
        const size_t win = loser == ev.k ? ev.o : ev.k;
        r.conflicting[loser] = true;
        any = true;
        if (r.winner[loser] < 0) {
            r.winner[loser] = static_cast<int64_t>(win);
        }
    }
    r.any = any;
    return any;
}

// ---- the cycle ----------------------------------------------------------------------

// Step 6; true when a new cycle must start.
bool convex_step(State& st, const std::vector<size_t>& concave) {
    std::vector<bool> drop(st.polys.size(), false);
    bool made = false;
    for (size_t k : concave) {
        auto parts = convexify(st.vpoints(k));
        drop[k] = true;
        if (!parts) {
            continue;
        }
        for (const auto& part : *parts) {
            st.add_piece(st.world_ring(k, part), st.polys[k]);
            made = true;
        }
    }
    if (!made) {
        return false;
    }
    st.replace(drop);
    return true;
}

void split_step(State& st, const std::vector<size_t>& overfull) {
    ++st.split_cycles;
    std::vector<bool> drop(st.polys.size(), false);
    for (size_t k : overfull) {
        for (const auto& piece : split8(st.vpoints(k), st.split_cycles)) {
            st.add_piece(st.world_ring(k, piece), st.polys[k]);
        }
        drop[k] = true;
    }
    st.replace(drop);
}

void overlap_step(State& st, const LinesResult& lr) {
    if (st.overlap_cycles < 4) {
        for (size_t k = 0; k < st.polys.size(); ++k) {
            if (!lr.conflicting[k] || lr.winner[k] < 0) {
                continue;
            }
            const size_t w = static_cast<size_t>(lr.winner[k]);
            if (lr.conflicting[w]) {
                continue;
            }
            for (const IRing& part : convex_minus(st.vpoints(k), st.vpoints(w))) {
                Ring ring;
                ring.reserve(part.size());
                for (const Pt& p : part) {
                    ring.push_back(to_world(p));
                }
                st.add_piece(std::move(ring), st.polys[k]);
            }
        }
    }
    ++st.overlap_cycles;
    st.replace(lr.conflicting);
}

// Step 11. The vertex table is numbered by first appearance in the working
// rings, and the vertex rings and lines are given those numbers. With `lean`
// the polygons' integer rings and edge maps are left empty.
Output finish(State& st, bool lean) {
    Output& out = st.out;
    constexpr size_t NONE = SIZE_MAX;
    std::vector<size_t> number(st.ids.pts.size(), NONE);
    for (size_t k = 0; k < st.polys.size(); ++k) {
        for (const uint32_t v : st.ring_ids(k)) {
            if (number[v] == NONE) {
                number[v] = out.vertices.size();
                out.vertices.push_back(st.ids.pts[v]);
            }
        }
    }
    out.polygons.reserve(st.polys.size());
    for (size_t k = 0; k < st.polys.size(); ++k) {
        FinalPoly f;
        // Each ring is the source of one polygon at most, and the list ends here.
        f.source_ring = std::move(st.rings[st.polys[k]]);
        const std::span<const uint32_t> vr = st.vring(k);
        f.vring.reserve(vr.size());
        for (const uint32_t v : vr) {
            f.vring.push_back(number[v]);
        }
        const std::span<const uint32_t> lines = st.owned_lines(k);
        f.lines.assign(lines.begin(), lines.end());
        if (!lean) {
            const Kept& c = st.kept(k);
            const std::span<const Pt> ring = st.ring(k);
            f.ring.assign(ring.begin(), ring.end());
            f.edge_map.reserve(ring.size());
            for (size_t i = 0; i < ring.size(); ++i) {
                f.edge_map.push_back(source_edge(c, i));
            }
            const std::span<const uint32_t> healed = st.healed_edges(k);
            f.healed_edge_map.assign(healed.begin(), healed.end());
        }
        f.source = st.polys[k];
        out.polygons.push_back(std::move(f));
    }
    out.lines = std::move(st.lines);
    for (Line& l : out.lines) {
        l.start = number[l.start];
        l.end = number[l.end];
    }
    return std::move(out);
}

} // namespace

int64_t to_internal(double v) {
    return conv::py::round_i64(v * 1024.0);
}


double length(double dx, double dy) {
    double ax = std::fabs(dx);
    double ay = std::fabs(dy);
    double m = std::max(ax, ay);
    if (std::isnan(dx) || std::isnan(dy)) {
        return (std::isinf(dx) || std::isinf(dy)) ? INFINITY : NAN;
    }
    if (m == 0.0 || std::isinf(m)) {
        return m;
    }
    double x = (ax / m) * (ax / m);
    double f = x + 1.0;
    double y = (ay / m) * (ay / m);
    double g = y + f;
    return m * std::sqrt((g - 1.0) + ((x + (1.0 - f)) + (y + (f - g))));
}

bool not_flat(const IRing& pts) {
    const size_t n = pts.size();
    for (size_t i = 0; i < n; ++i) {
        if (off_line(pts[i], pts[(i + 1) % n], pts[(i + 2) % n])) {
            return true;
        }
    }
    return false;
}

namespace {

// The lent input rings back into `rings` after finish: ring i as it was
// given, or empty when it is the source ring of a final polygon (finish
// moved that one into the polygon).
void give_back(State& st, std::vector<Ring>& rings) {
    std::vector<char> final_source(st.input_count, 0);
    for (size_t src : st.polys) {
        if (src < st.input_count) {
            final_source[src] = 1;
        }
    }
    for (auto& [r, ring] : st.given) {
        if (!final_source[r]) {
            st.rings[r] = std::move(ring);
        }
    }
    st.rings.resize(st.input_count);
    rings = std::move(st.rings);
}

template <class VringOf>
std::vector<std::pair<size_t, Ring>> heal_rings(VringOf vring_of, const std::vector<Pt>& vertices,
                                                const std::vector<Line>& lines, const Options& options);

// With `lean` the rings are lent: see build_lean.
Output run(std::vector<Ring>& rings, const Options& options, bool from_scratch, bool lean) {
    State st;
    st.from_scratch = from_scratch;
    st.rings = std::move(rings);
    st.input_count = st.rings.size();
    st.lent = lean;
    if (lean) {
        st.changed.assign(st.input_count, 0);
    }
    st.cleaned.assign(st.rings.size(), 0);
    st.polys.resize(st.rings.size());
    std::iota(st.polys.begin(), st.polys.end(), size_t{0});
    // Room for the pieces of a few cycles, so that the working polygons are
    // seldom moved.
    const size_t room = st.rings.size() + st.rings.size() / 8 + 64;
    st.kept_of.reserve(room);
    st.size_working();
    for (;;) {
        ++st.cycle;
        cleanup_step(st);
        integer_rings(st);
        tjunctions(st);

        // Step 5: classification (made with the healed rings).
        std::vector<size_t> overfull, concave;
        for (size_t k = 0; k < st.polys.size(); ++k) {
            if (st.kind(k) == KIND_OVERFULL) {
                overfull.push_back(k);
            } else if (st.kind(k) == KIND_CONCAVE) {
                concave.push_back(k);
            }
        }

        if (!concave.empty() && overfull.empty() && st.convex_cycles < MAX_CONVEX_CYCLES) {
            if (convex_step(st, concave)) {
                ++st.convex_cycles;
                continue;
            }
        }
        if (!overfull.empty()) {
            split_step(st, overfull);
            continue;
        }
        LinesResult lr;
        if (!conflicts_only(st, lr)) {
            lr = make_lines(st);
        }
        if (lr.any) {
            overlap_step(st, lr);
            continue;
        }
        if (options.near_tolerance != 0 && st.heal_cycles < 2) {
            ++st.heal_cycles;
            auto changed = heal_rings(
                [&](size_t k) { return st.vring(k); }, st.vertices(), st.lines,
                options);
            if (!changed.empty()) {
                for (auto& [k, ring] : changed) {
                    st.keep_given(st.polys[k], std::move(st.rings[st.polys[k]]));
                    st.rings[st.polys[k]] = std::move(ring);
                    st.cleaned[st.polys[k]] = 0;
                    st.forget_ring(k);
                }
                continue;
            }
        }
        Output out = finish(st, lean);
        if (lean) {
            give_back(st, rings);
        }
        return out;
    }
}

} // namespace

Output build(std::vector<Ring> rings, const Options& options) {
    return run(rings, options, false, false);
}

Output build_lean(std::vector<Ring>& rings, const Options& options) {
    return run(rings, options, false, true);
}

Output build_from_scratch(std::vector<Ring> rings, const Options& options) {
    return run(rings, options, true, false);
}

// ---- convex subtraction ------------------------------------------------------------

namespace {

struct DPt {
    double x, y;
};

std::vector<DPt> clip(const std::vector<DPt>& poly, DPt e0, DPt e1, bool keep_left) {
    const double h = keep_left ? 1.0 : -1.0;
    auto side = [&](const DPt& p) {
        return h * ((e1.x - e0.x) * (p.y - e0.y) - (e1.y - e0.y) * (p.x - e0.x));
    };
    std::vector<DPt> out;
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
        const DPt& g = poly[i];
        const DPt& f = poly[(i + 1) % n];
        const double sg = side(g);
        const double sf = side(f);
        if (sg >= 0) {
            out.push_back(g);
        }
        if (sg != sf && ((sg >= 0) != (sf >= 0))) {
            out.push_back(DPt{g.x + (f.x - g.x) * sg / (sg - sf), g.y + (f.y - g.y) * sg / (sg - sf)});
        }
    }
    return out;
}

} // namespace

std::vector<IRing> convex_minus(const IRing& a, const IRing& b) {
    std::vector<IRing> result;
    if (a.empty()) {
        return result;
    }
    std::vector<DPt> cur;
    cur.reserve(a.size());
    for (const Pt& p : a) {
        cur.push_back(DPt{static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    std::vector<DPt> bd;
    for (const Pt& p : b) {
        bd.push_back(DPt{static_cast<double>(p.x), static_cast<double>(p.y)});
    }
    double F = -0.0;
    for (size_t k = 0; k < bd.size(); ++k) {
        const DPt& p = bd[k];
        const DPt& q = bd[(k + 1) % bd.size()];
        F += p.x * q.y - p.y * q.x;
    }
    std::vector<std::vector<DPt>> parts;
    for (size_t k = 0; k < bd.size(); ++k) {
        const DPt& e0 = bd[k];
        const DPt& e1 = bd[(k + 1) % bd.size()];
        auto outside = clip(cur, e0, e1, !(F > 0));
        auto inside = clip(cur, e0, e1, F > 0);
        if (outside.size() >= 3) {
            parts.push_back(std::move(outside));
        }
        cur = std::move(inside);
        if (cur.size() < 3) {
            break;
        }
    }
    const int64_t tag = a[0].tag;
    for (const auto& part : parts) {
        IRing r;
        for (const DPt& p : part) {
            Pt q{conv::py::round_i64(p.x), conv::py::round_i64(p.y), tag};
            if (!r.empty() && r.back() == q) {
                continue;
            }
            r.push_back(q);
        }
        if (r.size() < 2) {
            continue;
        }
        while (r.size() > 1 && r.back() == r.front()) {
            r.pop_back();
        }
        if (r.size() < 3) {
            continue;
        }
        const double area = static_cast<double>(abs128(area2(r))) / 2.0;
        double perimeter = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            const Pt& p = r[i];
            const Pt& q = r[(i + 1) % r.size()];
            perimeter += length(static_cast<double>(q.x - p.x), static_cast<double>(q.y - p.y));
        }
        if (area >= 256 && perimeter != 0 && 2 * area / perimeter >= 8) {
            result.push_back(std::move(r));
        }
    }
    return result;
}

// ---- convexification ------------------------------------------------------------------

namespace {

using Piece = std::vector<size_t>;

i128 piece_area2(const IRing& pts, const Piece& pc) {
    return area2_of(pc.size(), [&](size_t i) -> const Pt& { return pts[pc[i]]; });
}

size_t piece_neg(const IRing& pts, const Piece& pc, int s) {
    const size_t m = pc.size();
    size_t neg = 0;
    for (size_t i = 0; i < m; ++i) {
        if (turn(pts[pc[(i + m - 1) % m]], pts[pc[i]], pts[pc[(i + 1) % m]], s) < 0) {
            ++neg;
        }
    }
    return neg;
}

// Entries from..to of a piece, going forward cyclically, both ends included.
Piece span(const Piece& pc, size_t from, size_t to) {
    const size_t m = pc.size();
    Piece out;
    for (size_t i = from;; i = (i + 1) % m) {
        out.push_back(pc[i]);
        if (i == to) {
            break;
        }
    }
    return out;
}

// Spike removal and ear clipping for a piece no diagonal improves.
std::optional<std::vector<Piece>> fallback(const IRing& pts, Piece w, int s) {
    if (w.size() < 3) {
        return std::nullopt;
    }
    if (w.size() == 3) {
        return std::vector<Piece>{w};
    }
    for (bool removed = true; removed;) {
        removed = false;
        const size_t m = w.size();
        for (size_t i = 0; i < m; ++i) {
            const Pt& prev = pts[w[(i + m - 1) % m]];
            const Pt& cur = pts[w[i]];
            const Pt& next = pts[w[(i + 1) % m]];
            const int64_t e1x = cur.x - prev.x, e1y = cur.y - prev.y;
            const int64_t e2x = next.x - cur.x, e2y = next.y - cur.y;
            const i128 dot = static_cast<i128>(e1x) * e2x + static_cast<i128>(e1y) * e2y;
            if (dot >= 0) {
                continue;
            }
            const double c = std::fabs(static_cast<double>(cross(e1x, e1y, e2x, e2y)));
            const double l = std::max(length(static_cast<double>(e1x), static_cast<double>(e1y)),
                                      length(static_cast<double>(e2x), static_cast<double>(e2y)));
            if (c <= 1.5 * l) {
                w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
                if (w.size() == 3) {
                    return std::vector<Piece>{w};
                }
                removed = true;
                break;
            }
        }
    }
    std::vector<Piece> tris;
    const size_t limit = 4 * w.size();
    size_t attempts = 0;
    for (;;) {
        ++attempts;
        const size_t m = w.size();
        for (size_t i = 0; i < m; ++i) {
            const size_t ip = (i + m - 1) % m, in = (i + 1) % m;
            const Pt& prev = pts[w[ip]];
            const Pt& cur = pts[w[i]];
            const Pt& next = pts[w[in]];
            if (turn(prev, cur, next, s) <= 0) {
                continue;
            }
            bool blocked = false;
            for (size_t k = 0; k < m && !blocked; ++k) {
                const Pt& q = pts[w[k]];
                if (q == prev || q == cur || q == next) {
                    continue;
                }
                auto sd = [&](const Pt& u, const Pt& v) {
                    i128 c = cross(v.x - u.x, v.y - u.y, q.x - u.x, q.y - u.y);
                    return s > 0 ? c : -c;
                };
                blocked = sd(prev, cur) >= 0 && sd(cur, next) >= 0 && sd(next, prev) >= 0;
            }
            if (!blocked) {
                tris.push_back(Piece{w[ip], w[i], w[in]});
                w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (w.size() < 4 || attempts >= limit) {
            break;
        }
    }
    if (w.size() != 3) {
        return std::nullopt;
    }
    tris.push_back(w);
    return tris;
}

} // namespace

std::optional<std::vector<std::vector<size_t>>> convexify(const IRing& pts) {
    const int s = area2(pts) >= 1 ? 1 : -1;
    std::vector<Piece> stack;
    stack.emplace_back(pts.size());
    std::iota(stack.back().begin(), stack.back().end(), size_t{0});
    std::vector<Piece> parts;
    while (!stack.empty()) {
        Piece pc = std::move(stack.back());
        stack.pop_back();
        const size_t m = pc.size();
        std::vector<i128> turns(m);
        size_t neg = 0;
        for (size_t i = 0; i < m; ++i) {
            turns[i] = turn(pts[pc[(i + m - 1) % m]], pts[pc[i]], pts[pc[(i + 1) % m]], s);
            neg += turns[i] < 0;
        }
        if (neg == 0) {
            parts.push_back(std::move(pc));
            continue;
        }
        size_t r = 0;
        for (size_t i = 1; i < m; ++i) {
            if (turns[i] < turns[r]) {
                r = i;
            }
        }
        std::optional<size_t> best;
        std::pair<size_t, size_t> best_key;
        for (size_t j = 0; j < m; ++j) {
            if (j == r || j == (r + 1) % m || j == (r + m - 1) % m) {
                continue;
            }
            Piece A = span(pc, r, j);
            Piece B = span(pc, j, r);
            if (A.size() < 3 || B.size() < 3) {
                continue;
            }
            if (piece_area2(pts, A) * s < 1 || piece_area2(pts, B) * s < 1) {
                continue;
            }
            const size_t nsum = piece_neg(pts, A, s) + piece_neg(pts, B, s);
            if (nsum >= neg) {
                continue;
            }
            std::pair<size_t, size_t> key{nsum,
                                          A.size() > B.size() ? A.size() - B.size() : B.size() - A.size()};
            if (!best || key < best_key) {
                best = j;
                best_key = key;
            }
        }
        if (best) {
            stack.push_back(span(pc, r, *best));
            stack.push_back(span(pc, *best, r));
            continue;
        }
        auto tris = fallback(pts, std::move(pc), s);
        if (!tris) {
            return std::nullopt;
        }
        for (Piece& t : *tris) {
            parts.push_back(std::move(t));
        }
    }
    return parts;
}

// ---- 8-vertex splitting ------------------------------------------------------------------

std::vector<std::vector<size_t>> split8(const IRing& pts, int split_cycle) {
    std::vector<Piece> pieces;
    if (split_cycle > 6 || !not_flat(pts)) {
        return pieces;
    }
    std::vector<Piece> stack;
    stack.emplace_back(pts.size());
    std::iota(stack.back().begin(), stack.back().end(), size_t{0});
    while (!stack.empty()) {
        Piece pc = std::move(stack.back());
        stack.pop_back();
        const size_t m = pc.size();
        if (m <= 8) {
            pieces.push_back(std::move(pc));
            continue;
        }
        auto P = [&](size_t i) -> const Pt& { return pts[pc[i % m]]; };
        // pre[k] counts the off-line triples (k, k+1, k+2) of the piece among
        // the first k cyclic start positions, over two turns so that a cyclic
        // run of starts is one difference.
        std::vector<size_t> pre(2 * m + 1, 0);
        for (size_t k = 0; k < 2 * m; ++k) {
            pre[k + 1] = pre[k] + (off_line(P(k), P(k + 1), P(k + 2)) ? 1 : 0);
        }
        auto run = [&](size_t from, size_t count) { return pre[from + count] - pre[from] > 0; };
        size_t best_i = 0, best_j = 0, best_score = SIZE_MAX;
        for (size_t i = 0; i + 3 <= m; ++i) {
            for (size_t j = i + 2; j < m; ++j) {
                if (i == 0 && j == m - 1) {
                    continue;
                }
                const size_t na = j - i + 1;
                const size_t nb = m - j + i + 1;
                const size_t score = std::max(na, nb);
                if (score >= best_score) {
                    continue;
                }
                const bool a_ok =
                    run(i, na - 2) || off_line(P(j - 1), P(j), P(i)) || off_line(P(j), P(i), P(i + 1));
                if (!a_ok) {
                    continue;
                }
                const bool b_ok =
                    run(j, nb - 2) || off_line(P(i + m - 1), P(i), P(j)) || off_line(P(i), P(j), P(j + 1));
                if (!b_ok) {
                    continue;
                }
                best_score = score;
                best_i = i;
                best_j = j;
            }
        }
        if (best_score != SIZE_MAX) {
            Piece A(pc.begin() + static_cast<std::ptrdiff_t>(best_i),
                    pc.begin() + static_cast<std::ptrdiff_t>(best_j) + 1);
            Piece B(pc.begin() + static_cast<std::ptrdiff_t>(best_j), pc.end());
            B.insert(B.end(), pc.begin(), pc.begin() + static_cast<std::ptrdiff_t>(best_i) + 1);
            stack.push_back(std::move(A));
            stack.push_back(std::move(B));
        } else {
            const size_t h = m / 2;
            Piece A(pc.begin(), pc.begin() + static_cast<std::ptrdiff_t>(h) + 1);
            Piece B(pc.begin() + static_cast<std::ptrdiff_t>(h), pc.end());
            B.push_back(pc[0]);
            stack.push_back(std::move(A));
            stack.push_back(std::move(B));
        }
    }
    return pieces;
}

// ---- near-vertex pass ------------------------------------------------------------------------

namespace {

// The near-vertex pass with polygon k's vertex ring as vring_of(k).
template <class VringOf>
std::vector<std::pair<size_t, Ring>> heal_rings(VringOf vring_of, const std::vector<Pt>& vertices,
                                                const std::vector<Line>& lines, const Options& options) {
    const double tau = options.near_tolerance;
    const double clear = options.end_clearance;
    auto dp = [&](size_t v) {
        const Pt& p = vertices[v];
        return DPt{static_cast<double>(p.x), static_cast<double>(p.y)};
    };
    // A boundary line carries what the search reads of it (its ends, their
    // points and its 4096-unit cells, set below) rather than reaching into
    // the line and vertex tables for each pair.
    struct Bnd {
        size_t from, to; // directed the way the owner's vertex ring runs
        size_t owner;
        size_t start, end; // the line's own end points
        DPt P, Q;          // the points of from and to
        int64_t cx0, cx1, cy0, cy1;
    };
    std::vector<Bnd> bnd;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        const bool a = l.poly_a >= 0, b = l.poly_b >= 0;
        if (a == b) {
            continue;
        }
        Bnd x{};
        x.start = l.start;
        x.end = l.end;
        if (a) {
            x.from = l.start;
            x.to = l.end;
            x.owner = static_cast<size_t>(l.poly_a);
        } else {
            x.from = l.end;
            x.to = l.start;
            x.owner = static_cast<size_t>(l.poly_b);
        }
        x.P = dp(x.from);
        x.Q = dp(x.to);
        bnd.push_back(x);
    }
    // Each line's box widened by the tolerance (bounds truncated toward
    // zero), and its range of 4096-unit cells, which decides the order in
    // which near vertices are met.
    struct Box {
        int64_t x0, x1, y0, y1;
    };
    std::vector<Box> boxes(bnd.size());
    for (size_t j = 0; j < bnd.size(); ++j) {
        Bnd& l = bnd[j];
        const DPt p = l.from == l.start ? l.P : l.Q, q = l.from == l.start ? l.Q : l.P;
        Box& b = boxes[j];
        b.x0 = conv::py::sat_i64(std::min(p.x, q.x) - tau);
        b.x1 = conv::py::sat_i64(std::max(p.x, q.x) + tau);
        b.y0 = conv::py::sat_i64(std::min(p.y, q.y) - tau);
        b.y1 = conv::py::sat_i64(std::max(p.y, q.y) + tau);
        l.cx0 = floor_cell(b.x0, 12);
        l.cx1 = floor_cell(b.x1, 12);
        l.cy0 = floor_cell(b.y0, 12);
        l.cy1 = floor_cell(b.y1, 12);
        // One unit more for the finding grid, so that rounding in the
        // distance test can never meet a vertex just outside it.
        --b.x0;
        ++b.x1;
        --b.y0;
        ++b.y1;
    }
    // The lines near another are found through cells sized from the number
    // of lines; what decides the order of what is found is the 4096-unit
    // cells: a line is met in the first such cell (cx, then cy) that both
    // boxes touch, lines of one cell in line order, so the candidates of a
    // line are ordered by (that cell, line) whatever grid found them.
    struct LineGrid {
        int64_t x0 = 0, y0 = 0;
        int shift = 0;
        int64_t nx = 0, ny = 0;
        std::vector<uint32_t> start, items;
    } grid;
    if (!bnd.empty()) {
        int64_t x1 = boxes[0].x1, y1 = boxes[0].y1;
        grid.x0 = boxes[0].x0;
        grid.y0 = boxes[0].y0;
        for (const Box& b : boxes) {
            grid.x0 = std::min(grid.x0, b.x0);
            grid.y0 = std::min(grid.y0, b.y0);
            x1 = std::max(x1, b.x1);
            y1 = std::max(y1, b.y1);
        }
        const uint64_t n = bnd.size();
        auto cells = [&](int sh) {
            return static_cast<uint64_t>(((x1 - grid.x0) >> sh) + 1) * static_cast<uint64_t>(((y1 - grid.y0) >> sh) + 1);
        };
        auto filed = [&](int sh) {
            uint64_t total = 0;
            for (const Box& b : boxes) {
                total += static_cast<uint64_t>(((b.x1 - grid.x0) >> sh) - ((b.x0 - grid.x0) >> sh) + 1) *
                         static_cast<uint64_t>(((b.y1 - grid.y0) >> sh) - ((b.y0 - grid.y0) >> sh) + 1);
            }
            return total;
        };
        while (cells(grid.shift) > 2 * n + 16) {
            ++grid.shift;
        }
        while (filed(grid.shift) > 16 * n) {
            ++grid.shift;
        }
        grid.nx = ((x1 - grid.x0) >> grid.shift) + 1;
        grid.ny = ((y1 - grid.y0) >> grid.shift) + 1;
        grid.start.assign(static_cast<size_t>(grid.nx * grid.ny) + 1, 0);
        auto each_cell = [&](const Box& b, auto&& f) {
            const int64_t cx0 = (b.x0 - grid.x0) >> grid.shift, cx1 = (b.x1 - grid.x0) >> grid.shift;
            const int64_t cy0 = (b.y0 - grid.y0) >> grid.shift, cy1 = (b.y1 - grid.y0) >> grid.shift;
            for (int64_t cx = cx0; cx <= cx1; ++cx) {
                for (int64_t cy = cy0; cy <= cy1; ++cy) {
                    f(static_cast<size_t>(cx * grid.ny + cy));
                }
            }
        };
        for (const Box& b : boxes) {
            each_cell(b, [&](size_t c) { ++grid.start[c + 1]; });
        }
        for (size_t c = 1; c < grid.start.size(); ++c) {
            grid.start[c] += grid.start[c - 1];
        }
        grid.items.resize(grid.start.back());
        std::vector<uint32_t> fill(grid.start.begin(), grid.start.end() - 1);
        for (size_t j = 0; j < boxes.size(); ++j) {
            each_cell(boxes[j], [&](size_t c) { grid.items[fill[c]++] = static_cast<uint32_t>(j); });
        }
    }

    // Insertion records keyed by (polygon, edge), keys in first-made order.
    std::unordered_map<std::pair<int64_t, int64_t>, size_t, Key2Hash> rec_index;
    std::vector<std::pair<size_t, size_t>> rec_keys;
    std::vector<std::vector<size_t>> rec_verts;
    std::vector<size_t> seen(bnd.size(), SIZE_MAX);
    struct Found {
        int64_t cx, cy;
        size_t line, end; // end 0: s2, 1: e2
        size_t v;
    };
    std::vector<Found> found;

    for (size_t j = 0; j < bnd.size(); ++j) {
        const Bnd& L1 = bnd[j];
        const DPt A = L1.P, B = L1.Q;
        const double bax = B.x - A.x, bay = B.y - A.y;
        const double len = length(bax, bay);
        if (len < 1) {
            continue;
        }
        const size_t s1 = L1.start, e1 = L1.end;
        const size_t o1 = L1.owner;
        const auto& vr = vring_of(o1);
        size_t e = vr.size();
        for (size_t i = 0; i < vr.size(); ++i) {
            const size_t u = vr[i], w = vr[(i + 1) % vr.size()];
            if ((u == s1 && w == e1) || (u == e1 && w == s1)) {
                e = i;
                break;
            }
        }
        if (e == vr.size()) {
            continue;
        }
        found.clear();
        const Box& b1 = boxes[j];
        const int64_t gx0 = (b1.x0 - grid.x0) >> grid.shift, gx1 = (b1.x1 - grid.x0) >> grid.shift;
        const int64_t gy0 = (b1.y0 - grid.y0) >> grid.shift, gy1 = (b1.y1 - grid.y0) >> grid.shift;
        for (int64_t gx = gx0; gx <= gx1; ++gx) {
            for (int64_t gy = gy0; gy <= gy1; ++gy) {
                const size_t c = static_cast<size_t>(gx * grid.ny + gy);
                for (uint32_t k = grid.start[c]; k < grid.start[c + 1]; ++k) {
                    const size_t j2 = grid.items[k];
                    if (j2 == j || seen[j2] == j) {
                        continue;
                    }
                    seen[j2] = j;
                    // Lines whose boxes are apart are never met: a vertex
                    // that is found lies in both (a coarse grid cell can
                    // hold both). This turns away most, so it comes first.
                    const Box& b2 = boxes[j2];
                    if (b2.x1 < b1.x0 || b1.x1 < b2.x0 || b2.y1 < b1.y0 || b1.y1 < b2.y0) {
                        continue;
                    }
                    const Bnd& L2 = bnd[j2];
                    // Nor are lines whose 4096-unit ranges are apart.
                    if (L2.cx1 < L1.cx0 || L1.cx1 < L2.cx0 || L2.cy1 < L1.cy0 || L1.cy1 < L2.cy0) {
                        continue;
                    }
                    const size_t s2 = L2.start, e2 = L2.end;
                    const bool s2_in = s2 == s1 || s2 == e1;
                    const bool e2_in = e2 == s1 || e2 == e1;
                    if (s2_in && e2_in) {
                        continue;
                    }
                    const DPt P = L2.P, Q = L2.Q;
                    if (!((Q.x - P.x) * bax + (Q.y - P.y) * bay < 0)) {
                        continue;
                    }
                    if (L2.owner == o1) {
                        continue;
                    }
                    for (size_t end = 0; end < 2; ++end) {
                        const size_t v = end == 0 ? s2 : e2;
                        if (v == s1 || v == e1) {
                            continue;
                        }
                        const DPt V = v == L2.from ? P : Q;
                        const double t = (bax * (V.x - A.x) + bay * (V.y - A.y)) / (len * len);
                        const double d = std::fabs(bax * (V.y - A.y) - bay * (V.x - A.x)) / len;
                        if (!(t > 0 && t < 1 && d <= tau)) {
                            continue;
                        }
                        const double m = std::min(length(V.x - A.x, V.y - A.y), length(V.x - B.x, V.y - B.y));
                        if (m > clear) {
                            found.push_back(
                                Found{std::max(L1.cx0, L2.cx0), std::max(L1.cy0, L2.cy0), j2, end, v});
                        }
                    }
                }
            }
        }
        if (found.empty()) {
            continue;
        }
        std::sort(found.begin(), found.end(), [](const Found& l, const Found& r) {
            return std::tie(l.cx, l.cy, l.line, l.end) < std::tie(r.cx, r.cy, r.line, r.end);
        });
        auto [rit, fresh] =
            rec_index.emplace(std::make_pair(static_cast<int64_t>(o1), static_cast<int64_t>(e)), rec_keys.size());
        if (fresh) {
            rec_keys.emplace_back(o1, e);
            rec_verts.emplace_back();
        }
        for (const Found& f : found) {
            rec_verts[rit->second].push_back(f.v);
        }
    }

    // Plans per polygon, polygons in the order of their first key.
    std::vector<size_t> plan_order;
    std::unordered_map<size_t, std::vector<std::pair<size_t, std::vector<size_t>>>> plans;
    for (size_t r = 0; r < rec_keys.size(); ++r) {
        const auto [o, e] = rec_keys[r];
        std::vector<size_t> vs;
        for (size_t v : rec_verts[r]) {
            if (std::find(vs.begin(), vs.end(), v) == vs.end()) {
                vs.push_back(v);
            }
        }
        const auto& vr = vring_of(o);
        const Pt& a = vertices[vr[e]];
        const Pt& b = vertices[vr[(e + 1) % vr.size()]];
        auto dot = [&](size_t v) {
            const Pt& p = vertices[v];
            return static_cast<i128>(p.x - a.x) * (b.x - a.x) + static_cast<i128>(p.y - a.y) * (b.y - a.y);
        };
        std::stable_sort(vs.begin(), vs.end(), [&](size_t l, size_t r2) { return dot(l) < dot(r2); });
        auto [pit, fresh] = plans.try_emplace(o);
        if (fresh) {
            plan_order.push_back(o);
        }
        pit->second.emplace_back(e, std::move(vs));
    }
    std::vector<std::pair<size_t, Ring>> out;
    for (size_t o : plan_order) {
        auto& plan = plans[o];
        std::sort(plan.begin(), plan.end());
        const auto& vr = vring_of(o);
        std::vector<size_t> ring(vr.begin(), vr.end());
        for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
            ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(it->first) + 1, it->second.begin(),
                        it->second.end());
        }
        Ring w;
        w.reserve(ring.size());
        for (size_t v : ring) {
            w.push_back(to_world(vertices[v]));
        }
        out.emplace_back(o, std::move(w));
    }
    return out;
}

} // namespace

std::vector<std::pair<size_t, Ring>> heal(const std::vector<Geo>& geos, const std::vector<Pt>& vertices,
                                          const std::vector<Line>& lines, const Options& options) {
    return heal_rings([&](size_t k) -> const std::vector<size_t>& { return geos[k].vring; }, vertices, lines,
                      options);
}

} // namespace mapgeom
