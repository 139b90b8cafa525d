// Level conversion, step B and the tag lists of step C: which sectors touch,
// the working sector list, how far a closed door opens, sectors by tag.
#include "conv/level/steps.h"

#include <algorithm>

namespace conv::level {

void sector_neighbours(Work& w) {
    const doommap::DoomMap& m = w.map;
    const auto nsides = static_cast<int64_t>(m.sides.size());
    // Both directions of every touching pair, sorted: each sector's list is
    // then one run of them, without a set per sector.
    std::vector<std::pair<int64_t, int64_t>> pairs;
    pairs.reserve(2 * m.lines.size());
    const auto nsec = static_cast<int64_t>(m.sectors.size());
    bool counted = true; // every sector a map sector: sorted by counting
    for (const auto& l : m.lines) {
        if (l.front == 0xFFFF || l.back == 0xFFFF || l.front >= nsides || l.back >= nsides) {
            continue;
        }
        const int64_t a = m.sides[static_cast<size_t>(l.front)].sector;
        const int64_t b = m.sides[static_cast<size_t>(l.back)].sector;
        if (a != b) {
            pairs.emplace_back(a, b);
            pairs.emplace_back(b, a);
            counted = counted && a >= 0 && a < nsec && b >= 0 && b < nsec;
        }
    }
    if (counted) {
        // By the first sector, counted; each sector's short run sorted then.
        std::vector<size_t> first(static_cast<size_t>(nsec) + 1, 0);
        for (const auto& [a, b] : pairs) {
            ++first[static_cast<size_t>(a) + 1];
        }
        for (size_t k = 1; k < first.size(); ++k) {
            first[k] += first[k - 1];
        }
        std::vector<std::pair<int64_t, int64_t>> by_first(pairs.size());
        std::vector<size_t> next(first.begin(), first.end() - 1);
        for (const auto& p : pairs) {
            by_first[next[static_cast<size_t>(p.first)]++] = p;
        }
        for (size_t k = 0; k + 1 < first.size(); ++k) {
            std::sort(by_first.begin() + static_cast<std::ptrdiff_t>(first[k]),
                      by_first.begin() + static_cast<std::ptrdiff_t>(first[k + 1]));
        }
        pairs = std::move(by_first);
    } else {
        std::sort(pairs.begin(), pairs.end());
    }
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    w.neighbours.reserve(w.neighbours.size() + pairs.size() / 2);
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        while (j < pairs.size() && pairs[j].first == pairs[i].first) {
            ++j;
        }
        std::vector<int64_t>& list = w.neighbours[pairs[i].first];
        const bool had = !list.empty();
        list.reserve(list.size() + (j - i));
        for (size_t k = i; k < j; ++k) {
            list.push_back(pairs[k].second);
        }
        if (had) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
        i = j;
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
