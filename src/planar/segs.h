// Segment lists of the arrangement as the planar stages keep them: end points
// with whole coordinates (nearly all of them) stay plain integers, and only
// the few exact rational ones (the far ends of hole cuts) are kept aside as
// RPt, so that sorting and testing whole segments never touches GMP. Internal
// to the stage files in src/planar/.
#pragma once

#include <cstdint>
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

} // namespace planar::detail
