// Level input: the BSP walk that gives every subsector its convex floor
// polygon, and the spill pieces that fill floor no subsector polygon covers.
#include "conv/level.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "conv/py.h"
#include "walls.h"

namespace conv::level {

namespace {

bsp::P point_of(const doommap::Vertex& v) {
    return bsp::P{v.x, v.y};
}

double area(const bsp::Poly& p) {
    double s = 0;
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const bsp::P& a = p[i];
        const bsp::P& b = p[i + 1 == n ? 0 : i + 1];
        s += a.x * b.y - b.x * a.y;
    }
    return std::fabs(s) / 2;
}

bsp::P mean(const bsp::Poly& p) {
    double x = 0, y = 0;
    for (const bsp::P& corner : p) {
        x += corner.x;
        y += corner.y;
    }
    const auto n = static_cast<double>(p.size());
    return bsp::P{x / n, y / n};
}

// The working tables of one walk: the BSP, the Doom lines with their sides
// reduced to the ones that exist, and the line bands of the ray casts.
struct Walk {
    const MapIn& in;
    const doommap::DoomMap& map;
    std::vector<std::optional<int64_t>> front, back; // per Doom line
    // A band holds the lines crossing 64 units of y, filed again by 256-unit
    // columns of x, so that a ray to the right reads only the columns up to
    // its nearest hit instead of every line across the map's width. One
    // sorted list of (band, column, line) serves every band: a band's columns
    // lie side by side in it.
    struct Filed {
        int64_t band, column;
        size_t line;
        bool operator<(const Filed& o) const {
            return band != o.band ? band < o.band : column != o.column ? column < o.column : line < o.line;
        }
    };
    std::vector<Filed> filed;
    std::vector<std::pair<int64_t, size_t>> wide; // (band, line): too long or too far out for columns
    bool bands_built = false;
    std::vector<Cell> cells;
    std::vector<Cell> spills;
    bsp::Poly back_scratch, front_scratch; // the plain walk's clip buffers

    explicit Walk(const MapIn& in_) : in(in_), map(*in_.map) {
        const auto nsides = static_cast<int64_t>(map.sides.size());
        auto side = [&](int64_t s) -> std::optional<int64_t> {
            if (s == 0xFFFF || s < 0 || s >= nsides) {
                return std::nullopt;
            }
            return s;
        };
        front.reserve(map.lines.size());
        back.reserve(map.lines.size());
        for (const auto& l : map.lines) {
            front.push_back(side(l.front));
            back.push_back(side(l.back));
        }
    }

    std::optional<int64_t> sector_of(const std::optional<int64_t>& side) const {
        if (!side) {
            return std::nullopt;
        }
        return map.sides[static_cast<size_t>(*side)].sector;
    }

    // The side a seg runs along, and the one facing away from it.
    std::optional<int64_t> own_side(const Seg& s) const {
        const auto l = static_cast<size_t>(s.line);
        return s.side == 0 ? front[l] : back[l];
    }
    std::optional<int64_t> other_side(const Seg& s) const {
        const auto l = static_cast<size_t>(s.line);
        return s.side == 0 ? back[l] : front[l];
    }

    bsp::P seg_start(const Seg& s) const { return point_of(in.vertices[static_cast<size_t>(s.v1)]); }
    bsp::P seg_end(const Seg& s) const { return point_of(in.vertices[static_cast<size_t>(s.v2)]); }

    void build_bands() {
        bands_built = true;
        const auto nv = static_cast<int64_t>(map.vertices.size());
        for (size_t i = 0; i < map.lines.size(); ++i) {
            const auto& l = map.lines[i];
            if (l.v1 < 0 || l.v1 >= nv || l.v2 < 0 || l.v2 >= nv) {
                continue;
            }
            const bsp::P p = point_of(map.vertices[static_cast<size_t>(l.v1)]);
            const bsp::P q = point_of(map.vertices[static_cast<size_t>(l.v2)]);
            if (p.y == q.y) {
                continue;
            }
            const int64_t lo = conv::py::sat_i64(std::floor(std::min(p.y, q.y) / 64));
            const int64_t hi = conv::py::sat_i64(std::floor(std::max(p.y, q.y) / 64));
            // The crossing x of a ray lies between the end points up to a
            // rounding far below one unit while coordinates stay under 2^40;
            // one unit of margin each way keeps every crossing in its columns.
            const double x0 = std::min(p.x, q.x) - 1, x1 = std::max(p.x, q.x) + 1;
            const bool columned = std::fabs(x0) < RAY_FAR && std::fabs(x1) < RAY_FAR &&
                                  column_of(x1) - column_of(x0) < RAY_MAX_COLUMNS;
            for (int64_t k = lo; k <= hi; ++k) {
                if (columned) {
                    const int64_t c0 = column_of(x0), c1 = column_of(x1);
                    for (int64_t c = c0; c <= c1; ++c) {
                        filed.push_back(Filed{k, c, i});
                    }
                } else {
                    wide.emplace_back(k, i);
                }
                if (k == std::numeric_limits<int64_t>::max()) {
                    break;
                }
            }
        }
        sort_filed();
        std::sort(wide.begin(), wide.end());
    }

    // Sorts `filed` by band, column and line. The records come line by line
    // in ascending line order, and no line files one (band, column) twice:
    // a stable counting sort by column and then by band orders them so, in
    // time linear in the records when the bands and columns span few values.
    void sort_filed() {
        const size_t n = filed.size();
        if (n == 0) {
            return;
        }
        int64_t b0 = filed[0].band, b1 = b0, c0 = filed[0].column, c1 = c0;
        for (const Filed& f : filed) {
            b0 = std::min(b0, f.band);
            b1 = std::max(b1, f.band);
            c0 = std::min(c0, f.column);
            c1 = std::max(c1, f.column);
        }
        // Spans as unsigned differences: no overflow even at the limits.
        const uint64_t bands = static_cast<uint64_t>(b1) - static_cast<uint64_t>(b0);
        const uint64_t columns = static_cast<uint64_t>(c1) - static_cast<uint64_t>(c0);
        const uint64_t limit = 4 * static_cast<uint64_t>(n) + 4096;
        if (bands >= limit || columns >= limit) {
            std::sort(filed.begin(), filed.end());
            return;
        }
        std::vector<Filed> other(n);
        std::vector<size_t> start;
        auto by = [&](const std::vector<Filed>& from, std::vector<Filed>& to, size_t span, auto key) {
            start.assign(span + 1, 0);
            for (const Filed& f : from) {
                ++start[key(f) + 1];
            }
            for (size_t k = 1; k <= span; ++k) {
                start[k] += start[k - 1];
            }
            for (const Filed& f : from) {
                to[start[key(f)]++] = f;
            }
        };
        by(filed, other, static_cast<size_t>(columns) + 1,
           [&](const Filed& f) { return static_cast<size_t>(static_cast<uint64_t>(f.column) - static_cast<uint64_t>(c0)); });
        by(other, filed, static_cast<size_t>(bands) + 1,
           [&](const Filed& f) { return static_cast<size_t>(static_cast<uint64_t>(f.band) - static_cast<uint64_t>(b0)); });
    }

    static constexpr double RAY_FAR = 1099511627776.0; // 2^40
    static constexpr int64_t RAY_MAX_COLUMNS = 4096;
    static int64_t column_of(double x) { return conv::py::sat_i64(std::floor(x / 256)); }

    // The sector whose side of the nearest line to the right of c faces c.
    std::optional<int64_t> ray_sector(const bsp::P& c) {
        if (!bands_built) {
            build_bands();
        }
        if (std::isnan(c.x)) {
            return std::nullopt;
        }
        const int64_t band = conv::py::sat_i64(std::floor(c.y / 64));
        // The nearest crossing right of c; of equal ones the first line.
        double best = 0;
        std::optional<size_t> hit;
        auto consider = [&](size_t line) {
            const auto& l = map.lines[line];
            const bsp::P p = point_of(map.vertices[static_cast<size_t>(l.v1)]);
            const bsp::P q = point_of(map.vertices[static_cast<size_t>(l.v2)]);
            if ((p.y > c.y) == (q.y > c.y)) {
                return;
            }
            const double x = p.x + (c.y - p.y) * (q.x - p.x) / (q.y - p.y);
            if (x > c.x && (!hit || x < best || (x == best && line < *hit))) {
                best = x;
                hit = line;
            }
        };
        for (auto w = std::lower_bound(wide.begin(), wide.end(), std::pair<int64_t, size_t>{band, 0});
             w != wide.end() && w->first == band; ++w) {
            consider(w->second);
        }
        // A crossing at x is filed under column_of(x), so once a hit is
        // known no column past the hit's own can hold a nearer one.
        for (auto f = std::lower_bound(filed.begin(), filed.end(), Filed{band, column_of(c.x), 0});
             f != filed.end() && f->band == band; ++f) {
            if (hit && f->column > column_of(best)) {
                break;
            }
            consider(f->line);
        }
        if (!hit) {
            return std::nullopt;
        }
        const auto& l = map.lines[*hit];
        const bool up = map.vertices[static_cast<size_t>(l.v2)].y > map.vertices[static_cast<size_t>(l.v1)].y;
        return sector_of(up ? back[*hit] : front[*hit]);
    }

    // Whether a seg's line cuts P in a way the subsector's own side test
    // cannot settle: a part of P (of area back_area, P behind the line) lies
    // behind it and the line reaches well beyond the seg inside P (a seg of a
    // sector that wraps around another).
    static bool ambiguous(const bsp::Poly& p, double back_area, const bsp::P& a, const bsp::P& b) {
        if (back_area <= 1.0) {
            return false;
        }
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len = walls::py_hypot(dx, dy);
        if (len < 1e-9) {
            return false;
        }
        auto side = [&](const bsp::P& c) { return dy * (c.x - a.x) - dx * (c.y - a.y); };
        int places = 0;
        double tmin = 0, tmax = 0;
        const size_t n = p.size();
        for (size_t i = 0; i < n; ++i) {
            const bsp::P& pi = p[i];
            const bsp::P& pj = p[i + 1 == n ? 0 : i + 1];
            const double si = side(pi), sj = side(pj);
            if (!(std::fabs(si) <= 1e-6 || ((si > 1e-6) != (sj > 1e-6)))) {
                continue;
            }
            bsp::P place = pi;
            if (std::fabs(si - sj) > 1e-12) {
                const double fraction = si / (si - sj);
                place = bsp::P{pi.x + (pj.x - pi.x) * fraction, pi.y + (pj.y - pi.y) * fraction};
            }
            const double t = (dx * (place.x - a.x) + dy * (place.y - a.y)) / len;
            tmin = places == 0 ? t : std::min(tmin, t);
            tmax = places == 0 ? t : std::max(tmax, t);
            ++places;
        }
        if (places < 2) {
            return false;
        }
        return std::max(tmax - len, std::max(0.0, -tmin)) > 1.5;
    }

    void subsector(const Subsector& ss, const bsp::Poly& p0) {
        std::optional<int64_t> sector;
        for (int64_t k = 0; k < ss.count && !sector; ++k) {
            sector = sector_of(own_side(in.segs[static_cast<size_t>(ss.first + k)]));
        }
        if (!sector) {
            return;
        }
        // The plain walk: P clipped to the front of each seg in turn, the
        // part behind a seg with another sector beyond it kept as a spill
        // piece. A seg whose line is ambiguous for P sends the whole
        // subsector to the split walk instead, its spill pieces dropped.
        const size_t spills_before = spills.size();
        bsp::Poly p = p0;
        for (int64_t k = 0; k < ss.count; ++k) {
            const Seg& s = in.segs[static_cast<size_t>(ss.first + k)];
            const bsp::P a = seg_start(s), b = seg_end(s);
            bsp::split_into(p, a.x, a.y, b.x - a.x, b.y - a.y, a.x - b.x, a.y - b.y, front_scratch, back_scratch);
            // The part behind the seg: its area settles both the ambiguity
            // and whether it can be a spill piece (none below 4 square units,
            // see add_spill).
            const double back_area = area(back_scratch);
            if (ambiguous(p, back_area, a, b)) {
                spills.resize(spills_before);
                split_and_classify(ss, p0, *sector);
                return;
            }
            if (auto other = sector_of(other_side(s))) {
                if (back_scratch.size() >= 3 && !(back_area < 4.0)) {
                    spills.push_back(Cell{back_scratch, *other});
                }
            }
            p.swap(front_scratch);
            if (p.size() < 3) {
                return;
            }
        }
        cells.push_back(Cell{std::move(p), *sector});
    }

    // A spill piece below 4 square units never counts (place_spills): it is
    // left out at once rather than copied and dropped later.
    void add_spill(bsp::Poly&& polygon, int64_t sector) {
        if (!(area(polygon) < 4.0)) {
            spills.push_back(Cell{std::move(polygon), sector});
        }
    }

    void split_and_classify(const Subsector& ss, const bsp::Poly& p0, int64_t sector) {
        std::vector<bsp::Poly> parts{p0};
        // Most segs leave a part whole: both halves are cut into scratch
        // buffers, which only a real split hands on.
        bsp::Poly front_part, back_part;
        for (int64_t k = 0; k < ss.count; ++k) {
            const Seg& s = in.segs[static_cast<size_t>(ss.first + k)];
            const bsp::P a = seg_start(s), b = seg_end(s);
            std::vector<bsp::Poly> next;
            next.reserve(parts.size() * 2);
            for (bsp::Poly& part : parts) {
                front_part.reserve(part.size() + 1);
                back_part.reserve(part.size() + 1);
                bsp::split_into(part, a.x, a.y, b.x - a.x, b.y - a.y, a.x - b.x, a.y - b.y, front_part, back_part);
                if (front_part.size() >= 3 && back_part.size() >= 3 && area(front_part) > 0.01 &&
                    area(back_part) > 0.01) {
                    next.push_back(std::move(front_part));
                    next.push_back(std::move(back_part));
                    front_part = {};
                    back_part = {};
                } else {
                    next.push_back(std::move(part));
                }
            }
            parts = std::move(next);
        }
        for (bsp::Poly& part : parts) {
            if (area(part) < 0.5) {
                continue;
            }
            bsp::P c = mean(part);
            c.y += 0.0137; // off any horizontal vertex row the ray could graze
            const std::optional<int64_t> found = ray_sector(c);
            if (!found) {
                continue;
            }
            if (*found == sector) {
                cells.push_back(Cell{std::move(part), sector});
            } else {
                add_spill(std::move(part), *found);
            }
        }
    }

    void run() {
        const std::optional<int64_t> root = in.root();
        if (!root || in.vertices.empty()) {
            return;
        }
        double minx = std::numeric_limits<double>::infinity(), miny = minx;
        double maxx = -minx, maxy = -minx;
        for (const auto& v : in.vertices) {
            if (v.x == v.x) {
                minx = std::min(minx, v.x);
                maxx = std::max(maxx, v.x);
            }
            if (v.y == v.y) {
                miny = std::min(miny, v.y);
                maxy = std::max(maxy, v.y);
            }
        }
        bsp::Poly start{
            {minx - 64, miny - 64}, {maxx + 64, miny - 64}, {maxx + 64, maxy + 64}, {minx - 64, maxy + 64}};

        // Explicit stack; the left subtree is finished before the right one.
        // A node's polygon is done once both halves are cut from it: its
        // buffer is kept for the halves of a later node.
        std::vector<std::pair<int64_t, bsp::Poly>> stack;
        std::vector<bsp::Poly> spare;
        auto buffer = [&spare] {
            bsp::Poly p;
            if (!spare.empty()) {
                p = std::move(spare.back());
                spare.pop_back();
            }
            return p;
        };
        stack.emplace_back(*root, std::move(start));
        while (!stack.empty()) {
            auto [child, poly] = std::move(stack.back());
            stack.pop_back();
            if (poly.size() >= 3) {
                if (child >= SUBSECTOR_BIT) {
                    subsector(in.subsectors[static_cast<size_t>(child - SUBSECTOR_BIT)], poly);
                } else {
                    const Node& n = in.nodes[static_cast<size_t>(child)];
                    bsp::Poly front_part = buffer();
                    bsp::Poly back_part = buffer();
                    bsp::split_into(poly, n.x, n.y, n.dx, n.dy, -n.dx, -n.dy, front_part, back_part);
                    stack.emplace_back(n.right, std::move(front_part));
                    stack.emplace_back(n.left, std::move(back_part));
                }
            }
            spare.push_back(std::move(poly));
        }
        place_spills();
    }

    static bool inside(const bsp::Poly& poly, const bsp::P& m) {
        bool in = false;
        const size_t n = poly.size();
        for (size_t i = 0; i < n; ++i) {
            const bsp::P& a = poly[i];
            const bsp::P& b = poly[i + 1 == n ? 0 : i + 1];
            if ((a.y > m.y) != (b.y > m.y) && m.x < a.x + (m.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
                in = !in;
            }
        }
        return in;
    }

    // A spill piece keeps floor that only a neighbour's seg saw; it counts
    // only where no cell (nor an earlier spill piece) covers it already.
    // Only the grid squares of the spill pieces' centres are ever asked
    // about, so the cells are filed under those squares alone, in one flat
    // list (counted, then filled); accepted spill pieces join a list per
    // square.
    void place_spills() {
        if (spills.empty()) {
            return;
        }
        using Square = std::pair<int64_t, int64_t>;
        std::vector<bsp::P> centres;
        std::vector<Square> asked;
        centres.reserve(spills.size());
        asked.reserve(spills.size());
        for (const Cell& spill : spills) {
            const bsp::P m = mean(spill.polygon);
            centres.push_back(m);
            asked.push_back(bsp::cell_of(m.x, m.y));
        }
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        // Calls f with the index of each asked square inside the box.
        auto each_asked = [&](const bsp::CellBox& box, auto&& f) {
            const int64_t x0 = std::max(box.x0, asked.front().first);
            const int64_t x1 = std::min(box.x1, asked.back().first);
            for (int64_t cx = x0; cx <= x1; ++cx) {
                for (auto it = std::lower_bound(asked.begin(), asked.end(), Square{cx, box.y0});
                     it != asked.end() && it->first == cx && it->second <= box.y1; ++it) {
                    f(static_cast<size_t>(it - asked.begin()));
                }
                if (cx == x1) {
                    break;
                }
            }
        };
        std::vector<std::optional<bsp::CellBox>> boxes;
        boxes.reserve(cells.size());
        std::vector<size_t> first(asked.size() + 1, 0);
        for (const Cell& c : cells) {
            boxes.push_back(bsp::cell_box(c.polygon));
            if (boxes.back()) {
                each_asked(*boxes.back(), [&](size_t k) { ++first[k + 1]; });
            }
        }
        for (size_t k = 1; k < first.size(); ++k) {
            first[k] += first[k - 1];
        }
        std::vector<size_t> filed(first.back());
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i]) {
                each_asked(*boxes[i], [&](size_t k) { filed[next[k]++] = i; });
            }
        }
        std::vector<std::vector<size_t>> accepted(asked.size());
        for (size_t s = 0; s < spills.size(); ++s) {
            const bsp::P m = centres[s];
            const auto k = static_cast<size_t>(
                std::lower_bound(asked.begin(), asked.end(), bsp::cell_of(m.x, m.y)) - asked.begin());
            bool covered = false;
            for (size_t j = first[k]; j < first[k + 1] && !covered; ++j) {
                covered = inside(cells[filed[j]].polygon, m);
            }
            for (size_t j = 0; j < accepted[k].size() && !covered; ++j) {
                covered = inside(cells[accepted[k][j]].polygon, m);
            }
            if (!covered) {
                cells.push_back(std::move(spills[s]));
                if (auto box = bsp::cell_box(cells.back().polygon)) {
                    each_asked(*box, [&](size_t q) { accepted[q].push_back(cells.size() - 1); });
                }
            }
        }
    }
};

} // namespace

std::vector<Cell> MapIn::cells() const {
    Walk w(*this);
    w.run();
    return std::move(w.cells);
}

} // namespace conv::level
