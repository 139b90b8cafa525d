// Polyobjects: anchor and start-spot things, line chains from a start line
// (special 1) or explicit lines (special 5), moved to their start spots.
#include "doommap.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "conv/py.h"

namespace doommap {

namespace {

// Chains that never return to their start vertex end here.
constexpr size_t MAX_CHAIN = 4096;

// The same shift as side_field in the line translation, needed because the side table passed in
// may already hold its filler at 65535. Negative numbers pass through, so -1 still means no side.
int64_t side_number(int64_t s) {
    if (s >= 65535) {
        return s == std::numeric_limits<int64_t>::max() ? s : s + 1;
    }
    return s;
}

} // namespace

// Collects line lists per polyobject number, then emits one record for each number that also has
// an anchor and a start spot. Unreadable keys and vertices outside the table fail the whole call.
Result<std::vector<Poly>> polyobjects(const std::vector<Vertex>& vertices, const std::vector<Side>& sides,
                                      const std::vector<const udmf::Keys*>& lines,
                                      const std::vector<PolyThing>& things) {
    // 1. Anchors and start spots; later ones replace earlier ones.
    std::unordered_map<int64_t, Vertex> anchors;
    std::unordered_map<int64_t, PolyThing> spots;
    for (const PolyThing& t : things) {
        if (t.type == 9300) {
            anchors[t.number] = {t.x, t.y};
        } else {
            // Every type other than 9300 counts as a start spot. The whole thing is stored because
            // its type later decides crush and hurt.
            spots[t.number] = t;
        }
    }
    // 2. Lines by start vertex.
    std::vector<int64_t> v1(lines.size());
    std::unordered_map<int64_t, std::vector<size_t>> starting;
    for (size_t k = 0; k < lines.size(); ++k) {
        v1[k] = TRY(int_key(*lines[k], "v1", 0));
        // Lines are added in ascending order, so a chain that can continue in several ways takes
        // the lowest-numbered free line.
        starting[v1[k]].push_back(k);
    }
    // 3. Chains and explicit lines.
    std::unordered_map<int64_t, int64_t> mirrors;
    OrderedMap<int64_t, std::vector<std::pair<int64_t, size_t>>> explicit_lines;
    // A sorted map, because the records come out in the order of its keys.
    std::map<int64_t, std::vector<size_t>> line_lists;
    for (size_t k = 0; k < lines.size(); ++k) {
        const udmf::Keys& keys = *lines[k];
        const udmf::Val* sv = last(keys, "special");
        if (!sv) {
            continue;
        }
        int64_t special = TRY(int_of(*sv));
        if (special == 5) {
            int64_t number = TRY(int_key(keys, "arg0", 0));
            int64_t order = TRY(int_key(keys, "arg1", 0));
            explicit_lines.setdefault(number, {}).emplace_back(order, k);
            // An explicit line sets the mirror only when it names one, so lines without it do not
            // erase an earlier value. A start line below always sets it, even to 0.
            if (flag(keys, "arg2")) {
                mirrors[number] = TRY(int_key(keys, "arg2", 0));
            }
        } else if (special == 1) {
            int64_t number = TRY(int_key(keys, "arg0", 0));
            mirrors[number] = TRY(int_key(keys, "arg1", 0));
            std::vector<size_t> chain{k};
            std::unordered_set<size_t> in_chain{k};
            const int64_t start = v1[k];
            int64_t end = TRY(int_key(keys, "v2", 0));
            while (end != start && chain.size() < MAX_CHAIN) {
                auto it = starting.find(end);
                if (it == starting.end()) {
                    break;
                }
                // Lines already in the chain are passed over. Otherwise a loop that misses the
                // start vertex would be walked again and again up to the limit.
                auto pick = std::find_if(it->second.begin(), it->second.end(),
                                         [&](size_t l) { return in_chain.count(l) == 0; });
                if (pick == it->second.end()) {
                    break;
                }
                chain.push_back(*pick);
                in_chain.insert(*pick);
                end = TRY(int_key(*lines[*pick], "v2", 0));
            }
            // With two start lines for one number, the later chain replaces the earlier.
            line_lists[number] = std::move(chain);
        }
    }
    // 4. Explicit lists for numbers without a chain.
    for (int64_t number : explicit_lines.keys) {
        // A chain from a start line wins over explicit lines with the same number.
        if (line_lists.count(number) != 0) {
            continue;
        }
        auto pairs = explicit_lines.at(number);
        // Pairs compare by order first and then by line number, so equal orders stay in map order.
        std::stable_sort(pairs.begin(), pairs.end());
        std::vector<size_t> list;
        for (const auto& p : pairs) {
            list.push_back(p.second);
        }
        line_lists[number] = std::move(list);
    }
    // 5. Records, by ascending number.
    std::vector<Poly> out;
    for (const auto& entry : line_lists) {
        const int64_t number = entry.first;
        const std::vector<size_t>& list = entry.second;
        auto a = anchors.find(number);
        auto s = spots.find(number);
        // A number lacking its anchor or its spot is dropped without an error.
        if (a == anchors.end() || s == spots.end()) {
            continue;
        }
        Poly p;
        p.number = number;
        p.anchor = a->second;
        p.spot = {s->second.x, s->second.y};
        // The polyobject is drawn around its anchor and moved to its spot. With the anchor at
        // (100,0) and the spot at (300,50), vertex (110,0) ends up at (310,50).
        const double dx = p.spot.x - p.anchor.x, dy = p.spot.y - p.anchor.y;
        auto vertex = [&](size_t line, int64_t v) -> Result<Vertex> {
            if (v < 0 || static_cast<uint64_t>(v) >= vertices.size()) {
                return err("polyobject " + conv::py::itos(number) + ": line " +
                           conv::py::itos(static_cast<int64_t>(line)) + " names vertex " + conv::py::itos(v) +
                           " beyond the vertex table");
            }
            const Vertex& q = vertices[static_cast<size_t>(v)];
            return Vertex{q.x + dx, q.y + dy};
        };
        // Start vertices are enough for the outline of a closed chain, as each line ends where the
        // next begins.
        for (size_t line : list) {
            p.points.push_back(TRY(vertex(line, v1[line])));
        }
        for (size_t line : list) {
            const udmf::Keys& keys = *lines[line];
            PoSeg seg;
            Vertex from = TRY(vertex(line, v1[line]));
            Vertex to = TRY(vertex(line, TRY(int_key(keys, "v2", 0))));
            seg.x1 = from.x;
            seg.y1 = from.y;
            seg.x2 = to.x;
            seg.y2 = to.y;
            // A missing front side becomes -1, not 0, which would name a real side.
            seg.side = side_number(TRY(int_key(keys, "sidefront", -1)));
            seg.flags = flag(keys, "dontpegbottom") ? 16 : 0;
            p.segments.push_back(seg);
        }
        p.texture = "-";
        // The list is never empty: a chain begins with its start line, and an explicit list has at
        // least one pair.
        const udmf::Keys& first = *lines[list.front()];
        if (const udmf::Val* fv = last(first, "sidefront")) {
            int64_t side = side_number(TRY(int_of(*fv)));
            if (side >= 0 && static_cast<uint64_t>(side) < sides.size()) {
                const Side& sd = sides[static_cast<size_t>(side)];
                const std::string& mid = sd.middle;
                // The first line's middle texture stands for the whole polyobject; the upper one
                // is used when the middle is empty or "-".
                p.texture = conv::py::latin1(mid.empty() || mid == "-" ? sd.upper : mid);
            }
        }
        p.mirror = mirrors.count(number) ? mirrors[number] : 0;
        p.crush = s->second.type == 9302;
        p.hurt = s->second.type == 9303;
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace doommap
