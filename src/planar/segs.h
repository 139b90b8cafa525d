// Segment lists of the arrangement as the planar stages keep them: end points
// with whole coordinates (nearly all of them) stay plain integers, and only
// the few exact rational ones (the far ends of hole cuts) are kept aside as
// RPt, so that sorting and testing whole segments never touches GMP. Internal
// to the stage files in src/planar/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "planar.h"

namespace planar::detail {

// A segment end point: whole coordinates (x, y) when `exact` < 0, else the
// point exact[exact] of the list it belongs to.
struct XPt {
    int64_t x = 0, y = 0;
    int32_t exact = -1;
};

struct SegList {
    std::vector<std::pair<XPt, XPt>> segs;
    std::vector<RPt> exact;

    void add(const Pt& a, const Pt& b) { segs.push_back({XPt{a.x, a.y, -1}, XPt{b.x, b.y, -1}}); }
    void add(const RPt& a, const RPt& b) { segs.push_back({point(a), point(b)}); }
    // Whole when both coordinates are integers that fit 64 bits.
    XPt point(const RPt& p);
    RPt rpt(const XPt& p) const;
};

// The sorted unique integer edges of the arrangement of the list's segments.
std::vector<Edge> edges_of(const SegList& list);

// The arrangement of a segment list that only grows (the level's lines, then
// the hole cuts pass by pass): each call of `edges` takes in the segments
// added to the list since the last call and returns what edges_of(list)
// would, testing only the pairs with a new segment. The list must outlive it.
struct SplitState;
struct Arrangement {
    const SegList& list;
    std::unique_ptr<SplitState> state;

    explicit Arrangement(const SegList& l);
    ~Arrangement();
    std::vector<Edge> edges();
};

// A hash of an integer point.
inline size_t point_hash(const Pt& p) {
    uint64_t h = static_cast<uint64_t>(p.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(p.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
}

// Keys numbered 0, 1, ... in order of first appearance, found through an
// open-addressed table: no allocation per key.
template <class Key, size_t (*Hash)(const Key&)>
struct Ids {
    std::vector<Key> keys;
    std::vector<uint32_t> slots; // number + 1; 0 is empty

    // `expected`: about the number of keys (room is made for that many).
    explicit Ids(size_t expected = 0) {
        slots.assign(capacity_for(expected), 0);
        keys.reserve(expected);
    }

    // The number of k, numbering it when it is new.
    uint32_t id(const Key& k) {
        if (2 * (keys.size() + 1) > slots.size()) {
            grow();
        }
        const size_t mask = slots.size() - 1;
        for (size_t at = Hash(k) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                keys.push_back(k);
                slots[at] = static_cast<uint32_t>(keys.size());
                return slots[at] - 1;
            }
            if (keys[slots[at] - 1] == k) {
                return slots[at] - 1;
            }
        }
    }

    // The number of k, or UINT32_MAX when it has none.
    uint32_t find(const Key& k) const {
        const size_t mask = slots.size() - 1;
        for (size_t at = Hash(k) & mask;; at = (at + 1) & mask) {
            if (slots[at] == 0) {
                return UINT32_MAX;
            }
            if (keys[slots[at] - 1] == k) {
                return slots[at] - 1;
            }
        }
    }

  private:
    static size_t capacity_for(size_t n) {
        size_t cap = 16;
        while (cap < 2 * n + 2) {
            cap *= 2;
        }
        return cap;
    }
    void grow() {
        slots.assign(slots.size() * 2, 0);
        const size_t mask = slots.size() - 1;
        for (size_t k = 0; k < keys.size(); ++k) {
            size_t at = Hash(keys[k]) & mask;
            while (slots[at] != 0) {
                at = (at + 1) & mask;
            }
            slots[at] = static_cast<uint32_t>(k + 1);
        }
    }
};

// Integer points numbered in order of first appearance.
using PointIds = Ids<Pt, point_hash>;

} // namespace planar::detail
