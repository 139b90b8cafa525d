// Level conversion, step B and the tag lists of step C: which sectors touch,
// the working sector list, how far a closed door opens, sectors by tag.
#include "conv/level/steps.h"

#include <algorithm>

namespace conv::level {

namespace {

// Adds the sectors in [b, e) (any order, repeats allowed) to sector s's list,
// which stays ascending with each sector once.
void add_neighbours(Work& w, int64_t s, std::vector<int64_t>::iterator b, std::vector<int64_t>::iterator e) {
    std::sort(b, e);
    e = std::unique(b, e);
    std::vector<int64_t>& list = w.neighbours[s];
    const bool had = !list.empty();
    list.insert(list.end(), b, e);
    if (had) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
}

} // namespace

void sector_neighbours(Work& w) {
    const doommap::DoomMap& m = w.map;
    const auto nsides = static_cast<int64_t>(m.sides.size());
    const auto nsec = static_cast<int64_t>(m.sectors.size());
    // The two sectors of each two-sided line between different sectors.
    auto touching = [&](const doommap::Line& l, int64_t& a, int64_t& b) {
        if (l.front == 0xFFFF || l.back == 0xFFFF || l.front >= nsides || l.back >= nsides) {
            return false;
        }
        a = m.sides[static_cast<size_t>(l.front)].sector;
        b = m.sides[static_cast<size_t>(l.back)].sector;
        return a != b;
    };
    // Every sector a map sector (as the map checks make sure): each one's
    // neighbours are counted, then filed side by side in one flat list, and
    // each sector's short run sorted; no set or pair list per sector.
    std::vector<size_t> first(static_cast<size_t>(nsec) + 1, 0);
    bool counted = true;
    for (const auto& l : m.lines) {
        int64_t a = 0, b = 0;
        if (touching(l, a, b)) {
            if (a < 0 || a >= nsec || b < 0 || b >= nsec) {
                counted = false;
                break;
            }
            ++first[static_cast<size_t>(a) + 1];
            ++first[static_cast<size_t>(b) + 1];
        }
    }
    if (counted) {
        for (size_t k = 1; k < first.size(); ++k) {
            first[k] += first[k - 1];
        }
        std::vector<int64_t> flat(first.back());
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (const auto& l : m.lines) {
            int64_t a = 0, b = 0;
            if (touching(l, a, b)) {
                flat[next[static_cast<size_t>(a)]++] = b;
                flat[next[static_cast<size_t>(b)]++] = a;
            }
        }
        for (size_t k = 0; k + 1 < first.size(); ++k) {
            if (first[k] != first[k + 1]) {
                add_neighbours(w, static_cast<int64_t>(k), flat.begin() + static_cast<std::ptrdiff_t>(first[k]),
                               flat.begin() + static_cast<std::ptrdiff_t>(first[k + 1]));
            }
        }
    } else {
        // Sectors out of the map's range: both directions of every pair,
        // sorted, give each sector's run.
        std::vector<std::pair<int64_t, int64_t>> pairs;
        for (const auto& l : m.lines) {
            int64_t a = 0, b = 0;
            if (touching(l, a, b)) {
                pairs.emplace_back(a, b);
                pairs.emplace_back(b, a);
            }
        }
        std::sort(pairs.begin(), pairs.end());
        std::vector<int64_t> run;
        for (size_t i = 0; i < pairs.size();) {
            run.clear();
            size_t j = i;
            for (; j < pairs.size() && pairs[j].first == pairs[i].first; ++j) {
                run.push_back(pairs[j].second);
            }
            add_neighbours(w, pairs[i].first, run.begin(), run.end());
            i = j;
        }
    }

    w.sectors = m.sectors;
    w.open_ceiling.clear();
    w.open_ceiling.reserve(w.sectors.size());
    for (const auto& s : w.sectors) {
        w.open_ceiling.push_back(s.ceil_h);
    }
    // A closed sector opens to 4 below its lowest neighbouring ceiling, but
    // only when that leaves more than 56 units of room.
    for (size_t i = 0; i < w.sectors.size(); ++i) {
        const auto& s = w.sectors[i];
        auto it = w.neighbours.find(static_cast<int64_t>(i));
        if (it == w.neighbours.end() || it->second.empty() || s.ceil_h - s.floor_h > 8) {
            continue;
        }
        int64_t lowest = 0;
        bool any = false;
        for (int64_t n : it->second) {
            const int64_t c = w.sectors[static_cast<size_t>(n)].ceil_h;
            lowest = any ? std::min(lowest, c) : c;
            any = true;
        }
        const int64_t opens_to = lowest - 4;
        if (opens_to > s.floor_h + 56) {
            w.open_ceiling[i] = opens_to;
        }
    }
}

void sectors_by_tag(Work& w) {
    for (size_t i = 0; i < w.sectors.size(); ++i) {
        const int64_t tag = w.sectors[i].tag;
        if (tag != 0) {
            w.by_tag[TK{0, tag}].push_back(static_cast<int64_t>(i));
        }
    }
}

} // namespace conv::level
