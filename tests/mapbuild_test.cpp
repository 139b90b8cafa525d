/*
 * Checks how a Builder turns rooms, platforms, features and objects into level tables and then
 * into the binary chunks of a map. Many tests add polygons with add_room and call build, which
 * makes the shared points, lines and sides and rewrites the polygon map. Polygons-list entries and
 * output polygons are numbered separately, so tests go from one to the other with out_of and find
 * walls with side_at. Chunk tests then call chunks, on a built level or on tables filled by hand,
 * and parse the bytes back through mapread. Lengths go in as world units and come out as internal
 * units, 1024 to one world unit.
 */
#include "conv/mapbuild.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "conv/sprites.h"
#include "mapfile_reader.h"

using namespace conv::mapbuild;

namespace {

using XY = std::pair<int64_t, int64_t>;

// The other fields keep their defaults, so a texture made here has no offsets of its own unless
// the test sets them afterwards.
T tex(int64_t shape, int64_t transfer = 0) {
    T t;
    t.shape = shape;
    t.transfer = transfer;
    return t;
}

// Dividing by a power of two is exact for the sizes used here, so a coordinate given in internal
// units comes back from the builder as the same integer.
double w(int64_t internal) {
    return static_cast<double>(internal) / 1024.0;
}

// Appends a rectangle (internal-unit corners, counterclockwise) as a new
// polygon with its polygon-map entry; returns its polygons-list index.
size_t add_room(Builder& b, int64_t x0, int64_t y0, int64_t x1, int64_t y1, double floor, double ceiling,
                std::optional<Wall> wall = Wall::texture(tex(0x1105))) {
    // Starting at the lower left corner and going counterclockwise fixes the order of the walls:
    // bottom, right, top, left. Tests that read b.sides[0] as the bottom wall of a lone room
    // depend on this.
    Poly p;
    p.ring = {{w(x0), w(y0), 0}, {w(x1), w(y0), 0}, {w(x1), w(y1), 0}, {w(x0), w(y1), 0}};
    p.floor_height = floor;
    p.ceiling_height = ceiling;
    p.wall = std::move(wall);
    // The polygon map holds list indexes, so the entry is added after the record. The returned
    // index stays valid for b.polygons after build, but it is no index into the output polygons:
    // build may drop or split entries ahead of it.
    b.polygons.push_back(std::move(p));
    b.polygon_map.push_back(b.polygons.size() - 1);
    return b.polygons.size() - 1;
}

// A 12-sided outline of radius 10 world units round the origin: too many
// vertices for one polygon.
std::vector<RingPt> round_ring() {
    // Twelve corners are more than the eight vertex slots of a polygon record, so build has to cut
    // this outline. The points run from 0 to 330 degrees and the first is not repeated at the end.
    std::vector<RingPt> r;
    for (int i = 0; i < 12; ++i) {
        const double a = 6.283185307179586 * i / 12;
        r.push_back({10 * std::cos(a), 10 * std::sin(a), 0});
    }
    return r;
}

// The side of output polygon p running from a to e, or nullptr.
const Side* side_at(const Builder& b, size_t p, XY a, XY e) {
    for (const Side& s : b.sides) {
        if (s.polygon != p) {
            continue;
        }
        const Line& l = b.lines[s.line];
        // Two polygons share one line record: poly1 walks it from p1 to p2 and the other polygon
        // from p2 to p1. For rooms on both sides of x = 4096, the left one sees (4096,0) to
        // (4096,4096) and the right one the reverse. Ends given in the wrong order therefore also
        // end in nullptr.
        const bool first = l.poly1 == static_cast<int64_t>(p);
        const Point& pa = b.points[first ? l.p1 : l.p2];
        const Point& pe = b.points[first ? l.p2 : l.p1];
        if (pa.x == a.first && pa.y == a.second && pe.x == e.first && pe.y == e.second) {
            return &s;
        }
    }
    return nullptr;
}

// Output polygon whose record is polygons-list entry `entry`.
size_t out_of(const Builder& b, size_t entry) {
    // An entry that build dropped or cut into pieces is no longer in the map and gives SIZE_MAX,
    // which must not be used as an index. Cast to int64_t it becomes -1.
    for (size_t k = 0; k < b.polygon_map.size(); ++k) {
        if (b.polygon_map[k] == entry) {
            return k;
        }
    }
    return SIZE_MAX;
}

// Keeps the chunks in order, since some tests check the order of the tags that read_level reports.
std::vector<std::pair<std::string, std::string>> as_pairs(const std::vector<Chunk>& cs) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Chunk& c : cs) {
        out.emplace_back(c.tag, c.data);
    }
    return out;
}

std::string hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    // The bytes are taken as unsigned: where char is signed, a byte such as 0xff would be negative
    // and index before the digit table.
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

} // namespace

// ---- records and adding operations ---------------------------------------------

TEST(Mapbuild, AddingOperations) {
    Builder b;
    b.obj(7, 1.5, -2.25, 2);
    ASSERT_EQ(b.objects.size(), 1u);
    const Obj& o = b.objects[0];
    EXPECT_EQ(o.type, 1);
    EXPECT_EQ(o.index, 7);
    EXPECT_EQ(o.x, 1.5);
    EXPECT_EQ(o.y, -2.25);
    EXPECT_EQ(o.flags, 2);
    EXPECT_EQ(o.layer, 0);
    EXPECT_EQ(o.facing, 0);
    EXPECT_EQ(o.z, 0);
    // An object has no polygon when it is added. The chunks call finds it with the placement rule
    // and stores the index back, as OneRoomLevelChunks checks.
    EXPECT_EQ(o.polygon, -1);
    EXPECT_FALSE(o.sector);
    EXPECT_FALSE(o.fixed_polygon);

    // The source index 3 is accepted although the builder has no polygons yet. Only build turns
    // the source into an output polygon, so the polygon field stays empty until then.
    b.platform(3, PlatformSpec{.type = 2,
                               .speed = 30,
                               .delay = 90,
                               .min_height = 0.5,
                               .max_height = 2,
                               .flags = 0x80,
                               .tag = 4});
    ASSERT_EQ(b.platforms.size(), 1u);
    EXPECT_FALSE(b.platforms[0].polygon);
    EXPECT_EQ(b.platforms[0].source, std::optional<size_t>(3));
    EXPECT_EQ(b.platforms[0].max_height, 2);

    // Segment ends are rounded half to even in internal units.
    struct Row {
        double world;
        int64_t internal;
    };
    // 1/2048 of a world unit is 0.5 internal units, a tie that goes to the even 0. 3/2048 is 1.5
    // and goes to 2, where cutting off the fraction would give 1. The negative rows mirror this,
    // and 0.5 and 1.5 world units are whole internal values with nothing to round.
    const Row rows[] = {{0.5, 512},      {1.5, 1536},      {1.0 / 2048, 0},
                        {3.0 / 2048, 2}, {-1.0 / 2048, 0}, {-3.0 / 2048, -2}};
    for (const Row& r : rows) {
        Builder fb;
        // An engaged but empty grid is enough to see whether feature clears it. A grid kept from
        // before the call would not contain the new feature, and panel lookups through it would
        // miss the segment.
        fb.feature_grid.emplace();
        fb.feature(Feature{}, r.world, 0, 0, r.world);
        EXPECT_EQ(fb.features[0].x1, r.internal) << r.world;
        EXPECT_EQ(fb.features[0].y2, r.internal) << r.world;
        EXPECT_FALSE(fb.feature_grid) << "adding a feature drops the grid";
    }
}

// ---- level finishing -------------------------------------------------------------

TEST(Mapbuild, OneSidedLinesGetFullSides) {
    Builder b;
    // Starting at x = 512 instead of 0 gives the horizontal walls a texture offset that is not
    // zero, so a missing or wrongly signed offset shows up.
    size_t r = add_room(b, 512, 0, 2560, 2048, 0, 1.25);
    ASSERT_TRUE(b.build());
    ASSERT_EQ(b.points.size(), 4u);
    ASSERT_EQ(b.lines.size(), 4u);
    ASSERT_EQ(b.sides.size(), 4u);
    EXPECT_EQ(b.polygon_map, (std::vector<size_t>{r}));
    // Each value is the start point projected on the wall's direction. Bottom: 512. Right: y = 0.
    // Top runs left from 2560, and -2560 + 3 * 1024 = 512. Left runs down from 2048, and -2048 is
    // a multiple of 1024, so 0.
    const int64_t xs[4] = {512, 0, 512, 0}; // d . a / len of each side, mod 1024
    for (size_t i = 0; i < 4; ++i) {
        const Side& s = b.sides[i];
        EXPECT_EQ(s.type, 0);
        EXPECT_EQ(s.line, i);
        EXPECT_EQ(b.lines[i].side1, static_cast<int64_t>(i));
        // A line with no room behind it has one side. The value -1 means that there is no second
        // side.
        EXPECT_EQ(b.lines[i].side2, -1);
        EXPECT_EQ(s.shape[0], 0x1105);
        EXPECT_EQ(s.light[0], 8);
        // 65535 marks a texture slot that is not in use. A full wall fills only the first slot.
        EXPECT_EQ(s.shape[1], 65535);
        EXPECT_EQ(s.light[1], 0);
        EXPECT_EQ(s.shape[2], 65535);
        EXPECT_EQ(s.offset[0], (std::pair<int64_t, int64_t>{xs[i], 768})) << i; // -1280 mod 1024
        EXPECT_EQ(s.flags, 0);
        EXPECT_EQ(s.panel_permutation, -1);
    }
    EXPECT_EQ(b.polygons[r].vertices, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_EQ(b.polygons[r].lines, (std::vector<size_t>{0, 1, 2, 3}));
}

// The side a room gets towards a neighbour depends on what of the neighbour's opening is closed:
// nothing, the top, the bottom or both. The types expected are none, 1 for high, 2 for low and 4
// for split.
TEST(Mapbuild, NeighbourSections) {
    struct Row {
        const char* what;
        double f2, c2; // the neighbour's floor and ceiling (room: 0 and 2)
        int64_t type;  // -1: no side
        int64_t shape0, shape1;
    };
    const Row rows[] = {
        {"equal heights: no side", 0, 2, -1, 0, 0},
        {"lower ceiling and higher floor: split", 0.5, 1.5, 4, 0x1106, 0x1107},
        {"lower ceiling: high", 0, 1.5, 1, 0x1106, 65535},
        {"higher floor: low", 0.5, 2, 2, 0x1107, 65535},
    };
    for (const Row& r : rows) {
        Builder b;
        size_t a = add_room(b, 0, 0, 4096, 4096, 0, 2);
        // High and low textures are set on room a alone. They differ from the main wall's 0x1105,
        // so a section textured from the wrong slot would be noticed.
        b.polygons[a].high = Slot::of(tex(0x1106));
        b.polygons[a].low = Slot::of(tex(0x1107));
        size_t n = add_room(b, 4096, 0, 8192, 4096, r.f2, r.c2);
        // A panel along the shared line does not make a side by itself.
        Feature f;
        // The probe (3, 2) lies in room a, which spans x 0 to 4, so the panel belongs to a's side
        // of the shared line and not to the neighbour's.
        f.probe = std::make_pair(3.0, 2.0);
        f.tolerance = 2;
        f.texture = tex(0x1110);
        f.kind = "panel";
        b.feature(f, 4, 0, 4, 4);
        ASSERT_TRUE(b.build()) << r.what;
        const Side* s = side_at(b, out_of(b, a), {4096, 0}, {4096, 4096});
        // In all four rows the neighbour's opening is no larger than room a's. Seen from the
        // neighbour nothing is closed, so no wall exists on its side.
        EXPECT_EQ(side_at(b, out_of(b, n), {4096, 4096}, {4096, 0}), nullptr) << r.what;
        if (r.type < 0) {
            EXPECT_EQ(s, nullptr) << r.what;
            // Three outer walls for each of the two rooms; the shared line has none.
            EXPECT_EQ(b.sides.size(), 6u) << r.what;
            continue;
        }
        ASSERT_NE(s, nullptr) << r.what;
        EXPECT_EQ(s->type, r.type) << r.what;
        EXPECT_EQ(s->flags, 2) << r.what << ": the panel faces room a";
        EXPECT_EQ(s->shape[0], 0x1110) << r.what << ": the panel replaces the primary texture";
        EXPECT_EQ(s->shape[1], r.shape1) << r.what;
        if (r.type == 4) {
            EXPECT_EQ(s->light[1], 8) << r.what;
            // The neighbour's floor at 0.5 world units is 512 internal units.
            EXPECT_EQ(s->offset[1].second, 512) << r.what << ": secondary y from the neighbour floor";
        }
    }
}

// With equal heights in the map, the shared line would get no side, as in the first row of
// NeighbourSections. The platform's travel has to be taken into account during build, or the room
// would have no wall to show when the door comes down.
TEST(Mapbuild, DoorTravelMakesTheRoomSideExist) {
    Builder b;
    size_t room = add_room(b, 0, 0, 4096, 4096, 0, 2);
    size_t door = add_room(b, 4096, 0, 6144, 4096, 0, 2); // open in the map
    // The face is set on the door's polygon but appears on the room's side, so build must look at
    // the neighbour's record when it textures this wall.
    b.polygons[door].door_face = Slot::of(tex(0x1120));
    b.platform(
        door,
        PlatformSpec{
            .type = 0, .speed = 37, .delay = 90, .min_height = 0, .max_height = 2, .flags = 0x80, .tag = 1});
    ASSERT_TRUE(b.build());
    const size_t pr = out_of(b, room), pd = out_of(b, door);
    const Side* s = side_at(b, pr, {4096, 0}, {4096, 4096});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, 1);
    EXPECT_EQ(s->shape[0], 0x1120) << "the door's face slot";
    EXPECT_EQ(side_at(b, pd, {4096, 4096}, {4096, 0}), nullptr);
    // The door record takes type 5, and its permutation becomes the index into b.platforms, here
    // 0.
    EXPECT_EQ(b.polygons[door].type, std::optional<int64_t>(5));
    EXPECT_EQ(b.polygons[door].permutation.kind, Perm::VALUE);
    EXPECT_EQ(b.polygons[door].permutation.value, 0);
    // Both links use output numbering: the platform stores the output polygon, and platform_of
    // leads from that polygon back to platform 0. The list index in door would be the wrong key
    // whenever earlier entries are split or dropped.
    EXPECT_EQ(b.platforms[0].polygon, std::optional<size_t>(pd));
    EXPECT_EQ(b.platform_of.at(pd), 0u);
}

TEST(Mapbuild, PlatformOnASplitPolygonFollowsEveryPiece) {
    Builder b;
    Poly p;
    p.ring = round_ring();
    p.ceiling_height = 2;
    p.wall = Wall::texture(tex(1));
    b.polygons.push_back(p);
    b.polygon_map.push_back(0);
    // A polygon whose permutation names the split one.
    size_t other = add_room(b, 20480, 0, 24576, 4096, 0, 2);
    // The reference is given as polygons-list entry 0. That entry disappears from the polygon map
    // when it is cut, so build must replace the reference with an output index.
    b.polygons[other].permutation = Perm::poly(0);
    b.polygons[other].type = 10;
    b.platform(
        0,
        PlatformSpec{
            .type = 3, .speed = 75, .delay = 90, .min_height = 0, .max_height = 1, .flags = 0x40, .tag = 2});
    ASSERT_TRUE(b.build());
    // Two pieces of the round outline and the other room.
    ASSERT_EQ(b.polygon_map.size(), 3u);
    // One platform was added, but each piece needs its own record, so build copies it. The loop
    // below checks that the copies keep the tag.
    ASSERT_EQ(b.platforms.size(), 2u);
    EXPECT_EQ(b.polygons[0].split_id, std::optional<int64_t>(1));
    EXPECT_EQ(b.split_groups, 1);
    std::vector<size_t> plat_polys;
    for (size_t i = 0; i < 2; ++i) {
        // The platform holds an output index, so the piece's record is reached through the polygon
        // map and not directly in b.polygons.
        const size_t k = *b.platforms[i].polygon;
        plat_polys.push_back(k);
        const Poly& piece = b.polygons[b.polygon_map[k]];
        EXPECT_EQ(piece.group_id, std::optional<int64_t>(1));
        // The first piece copies the source's split id from before it was
        // given; later pieces see the given one.
        EXPECT_EQ(piece.split_id, i == 0 ? std::nullopt : std::optional<int64_t>(1));
        EXPECT_EQ(piece.type, std::optional<int64_t>(5));
        // Each piece names its own copy of the platform: piece 0 has permutation 0 and piece 1 has
        // permutation 1. If both named the same copy, the other would be left without a polygon
        // that refers to it.
        EXPECT_EQ(piece.permutation.value, static_cast<int64_t>(i));
        EXPECT_EQ(b.platforms[i].tag, 2);
    }
    // Without this check, two platforms on the same piece would pass the loop above.
    EXPECT_NE(plat_polys[0], plat_polys[1]);
    // The permutation of the other polygon points at the first piece.
    const Poly& o = b.polygons[other];
    // The kind changes from a polygon reference to a plain value, and type 10 stays because its
    // target still exists. ReferenceToADroppedPolygonBecomesNormal covers the case where it does
    // not.
    EXPECT_EQ(o.permutation.kind, Perm::VALUE);
    EXPECT_EQ(o.permutation.value, static_cast<int64_t>(plat_polys[0]));
    EXPECT_EQ(o.type, std::optional<int64_t>(10));
}

// Records that are no final polygon keep their outline as level conversion
// made it: one cut into pieces, one dropped after cleanup took points out of
// it, one listed twice in the polygon map; a final polygon's record takes its
// cleaned outline.
TEST(Mapbuild, OutlinesOfRecordsAfterBuild) {
    Builder b;
    Poly round;
    round.ring = round_ring();
    round.wall = Wall::texture(tex(1));
    b.polygons.push_back(round);
    b.polygon_map.push_back(0);
    const size_t sliver = add_room(b, 40960, 0, 40968, 4, 0, 2);
    // The inserted copy of the first corner moves the others up by one, so the ring is p0, p0, p1,
    // p2, p3. That is why the next two lines flatten entries 3 and 4, the two upper corners,
    // instead of 2 and 3.
    b.polygons[sliver].ring.insert(b.polygons[sliver].ring.begin() + 1, b.polygons[sliver].ring[0]); // doubled
    b.polygons[sliver].ring[3].y = b.polygons[sliver].ring[2].y; // flat: dropped
    b.polygons[sliver].ring[4].y = b.polygons[sliver].ring[0].y;
    const size_t room = add_room(b, 20480, 0, 24576, 4096, 0, 2);
    b.polygons[room].ring.push_back(b.polygons[room].ring.back()); // doubled last point
    b.polygon_map.push_back(sliver); // listed twice
    std::vector<std::vector<RingPt>> given;
    for (const Poly& p : b.polygons) {
        // Copies are taken before build, since build may write a cleaned outline back into the
        // records that are compared below.
        given.push_back(p.ring);
    }
    auto same = [](const std::vector<RingPt>& x, const std::vector<RingPt>& y) {
        // The form with both end iterators also compares lengths, so an outline that lost or
        // gained a point at its end is not taken for the same.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const RingPt& p, const RingPt& q) {
            return p.x == q.x && p.y == q.y && p.tag == q.tag;
        });
    };
    ASSERT_TRUE(b.build());
    EXPECT_TRUE(same(b.polygons[0].ring, given[0])) << "cut into pieces";
    EXPECT_TRUE(same(b.polygons[sliver].ring, given[sliver])) << "dropped";
    // Cleanup is expected to remove one of the two equal last points. Taking it off the given
    // outline restores the four plain corners.
    std::vector<RingPt> cleaned = given[room];
    cleaned.pop_back();
    EXPECT_TRUE(same(b.polygons[room].ring, cleaned)) << "final";
    // A kept room stays in the map once. The flat entry is gone from both places that listed it,
    // and the cut one is replaced by its pieces, which are separate records.
    EXPECT_EQ(std::count(b.polygon_map.begin(), b.polygon_map.end(), room), 1);
    EXPECT_EQ(std::count(b.polygon_map.begin(), b.polygon_map.end(), sliver), 0);
    EXPECT_EQ(std::count(b.polygon_map.begin(), b.polygon_map.end(), size_t{0}), 0);
}

// The heap-kept optional fields behave as values: copies are deep, and a
// polygon cut into pieces gives each piece its own.
TEST(Mapbuild, RareFieldsAreValues) {
    Rare<std::string> a;
    EXPECT_FALSE(a);
    EXPECT_TRUE(a == std::nullopt);
    a = std::string("blue");
    // Changing the copy below must leave the original at "blue". A copy that shared the heap
    // object would turn both to "red".
    Rare<std::string> b = a;
    *b = "red";
    EXPECT_EQ(*a, "blue");
    EXPECT_TRUE(b == "red");
    EXPECT_TRUE(b == std::optional<std::string>("red"));
    EXPECT_FALSE(b == std::optional<std::string>());
    // Assigning an object to itself must keep its value. An assignment that freed its own heap
    // object before reading the source would lose it.
    const Rare<std::string>& same = a;
    a = same;
    EXPECT_EQ(*a, "blue");
    // An empty optional on the right clears the field, the same as assigning nullopt further down.
    a = std::optional<std::string>{};
    EXPECT_FALSE(a.has_value());
    a = std::optional<std::string>{"x"};
    EXPECT_EQ(*a, "x");
    a = std::nullopt;
    EXPECT_FALSE(a);

    Builder bl;
    Poly round;
    round.ring = round_ring();
    round.wall = Wall::texture(tex(1));
    round.lock = std::string("yellow");
    round.floor_plane = std::array<int64_t, 5>{1, 2, 3, 4, 5};
    bl.polygons.push_back(round);
    bl.polygon_map.push_back(0);
    ASSERT_TRUE(bl.build());
    // The loop below starts at the second piece, so with a single piece it would check nothing and
    // still pass.
    ASSERT_GT(bl.polygon_map.size(), 1u);
    // Only the first piece is changed. If the pieces shared the heap objects behind lock and
    // floor_plane, the change would show in the others, which must still hold "yellow" and 1 to 5.
    bl.polygons[bl.polygon_map[0]].floor_plane->at(0) = 9;
    *bl.polygons[bl.polygon_map[0]].lock = "red";
    for (size_t k = 1; k < bl.polygon_map.size(); ++k) {
        const Poly& piece = bl.polygons[bl.polygon_map[k]];
        EXPECT_TRUE(piece.lock == "yellow") << k;
        EXPECT_TRUE(piece.floor_plane == (std::array<int64_t, 5>{1, 2, 3, 4, 5})) << k;
        // A field the source never had stays empty in the pieces.
        EXPECT_FALSE(piece.ceiling_plane) << k;
    }
}

// Here the target of a reference disappears completely, so there is no piece to point at. The
// referring room falls back to permutation -1 and type 0 instead of keeping a number that would
// name some other polygon.
TEST(Mapbuild, ReferenceToADroppedPolygonBecomesNormal) {
    Builder b;
    size_t room = add_room(b, 0, 0, 4096, 4096, 0, 2);
    size_t sliver = add_room(b, 8192, 0, 8200, 4, 0, 2);
    // Moving the upper corners down to y = 0 leaves an outline without area, which build drops.
    b.polygons[sliver].ring[2].y = b.polygons[sliver].ring[1].y; // flatten it: dropped
    b.polygons[sliver].ring[3].y = b.polygons[sliver].ring[0].y;
    // Type 10 needs a target, which is why losing the polygon has to reset the type together with
    // the permutation.
    b.polygons[room].permutation = Perm::poly(sliver);
    b.polygons[room].type = 10;
    b.platform(
        sliver,
        PlatformSpec{
            .type = 1, .speed = 0, .delay = 0, .min_height = 0, .max_height = 1, .flags = 0, .tag = 0});
    ASSERT_TRUE(b.build());
    EXPECT_EQ(b.polygon_map, (std::vector<size_t>{room}));
    EXPECT_EQ(b.polygons[room].permutation.value, -1);
    EXPECT_EQ(b.polygons[room].type, std::optional<int64_t>(0));
    EXPECT_TRUE(b.platforms.empty()) << "its platform is dropped";
}

TEST(Mapbuild, TextureOffsetsAndSeams) {
    struct Row {
        const char* what;
        T t;
        int64_t x0;     // room starts here: the bottom side's a.x
        int64_t length; // of the bottom wall
        int64_t x, y;   // bottom side's offsets
        int64_t seams;  // over all four walls
    };
    // Builds a texture with explicit offsets and periods for the rows that test wrapping.
    auto wrapped = [](double xo, double period, int64_t transfer) {
        T t = tex(5, transfer);
        t.x_offset = xo;
        t.y_offset = 1024; // the ceiling: y offset 0
        t.wrap = true;
        t.x_period = period;
        t.y_period = 1024;
        return t;
    };
    T plain9 = tex(5, 9);
    T nowrap = tex(5);
    // With wrap off the offset is reduced by 1024 and rounded: 1536.4 - 1024 = 512.4, which gives
    // 512.
    nowrap.x_offset = 1536.4;
    // Traced x values: the default takes the wall's start, 1500 - 1024 = 476. The offset 999.5 is
    // so near the period 1000 that it counts as 0. The offset -250 is brought into the period as
    // 750.
    const Row rows[] = {
        {"default x from the wall position", tex(5), 1500, 2048, 476, 0, 0},
        {"wrapped offset within 1.01 of the period", wrapped(999.5, 1000, 0), 0, 1024, 0, 0, 0},
        {"negative wrapped offset: every wall runs past the seam", wrapped(-250, 1000, 0), 0, 1024, 750, 0,
         4},
        {"offset without wrap, reduced modulo 1024", nowrap, 0, 1024, 512, 0, 0},
        {"landscape default y is 0", plain9, 0, 1024, 0, 0, 0},
        {"mode 27: the two walls 5000 long cross a seam", wrapped(0, 1e9, 27), 0, 5000, 0, 0, 2},
        {"mode 0 without x offset never counts", tex(5), 0, 5000, 0, 0, 0},
    };
    for (const Row& r : rows) {
        Builder b;
        // The room is always 1024 deep, so r.length changes the bottom and top walls only. For the
        // length 5000 just these two are long, which explains the seam count of 2 for mode 27.
        add_room(b, r.x0, 0, r.x0 + r.length, 1024, 0, 1, Wall::texture(r.t));
        ASSERT_TRUE(b.build()) << r.what;
        const Side* s = side_at(b, 0, {r.x0, 0}, {r.x0 + r.length, 0});
        ASSERT_NE(s, nullptr) << r.what;
        EXPECT_EQ(s->offset[0], (std::pair<int64_t, int64_t>{r.x, r.y})) << r.what;
        // The counter belongs to the builder and sums over the room's walls, so each row needs a
        // fresh builder.
        EXPECT_EQ(b.seams, r.seams) << r.what;
    }
}

// A main wall can be a fixed texture or a function asked during build. This test covers the
// function's three outcomes and then the cases with no texture at all.
TEST(Mapbuild, WallTextureSources) {
    // The wall function sees each side's end points in the side's direction.
    auto calls = std::make_shared<std::vector<std::string>>();
    struct Row {
        const char* what;
        std::optional<T> answer;
        std::string error;      // the wall function's error, if any
        std::string want_error; // build's error
    };
    const Row rows[] = {
        {"texture", tex(0x1130), "", ""},
        {"no texture", std::nullopt, "",
         "'NoneType' object has no attribute 'd' (a wall function gave no texture)"},
        {"wall function error", std::nullopt, "walls service not ready", "walls service not ready"},
    };
    for (const Row& r : rows) {
        // The log is shared by all rows, so it is emptied before each one; otherwise the call
        // counts would add up.
        calls->clear();
        // The function refers to the current row by reference and must not be used after this pass
        // of the loop. The builder that receives it is local to the same pass.
        auto fn = std::make_shared<const WallFn>(
            [&, calls](const Point& a, const Point& e, std::string_view section) -> Result<std::optional<T>> {
                calls->push_back(std::to_string(a.x) + "," + std::to_string(a.y) + ">" + std::to_string(e.x) +
                                 "," + std::to_string(e.y) + " " + std::string(section));
                // The error is tested first, because the rows with an error also have no answer
                // and would otherwise look like the "no texture" case.
                if (!r.error.empty()) {
                    return err(r.error);
                }
                return r.answer;
            });
        Builder b;
        add_room(b, 0, 0, 1024, 1024, 0, 1, Wall::function(fn));
        Status st = b.build();
        if (r.want_error.empty()) {
            ASSERT_TRUE(st) << r.what;
            EXPECT_EQ(b.sides[0].shape[0], 0x1130);
            // One call for each wall in ring order, with ends in internal units. The section name
            // is "full" because the room has no neighbour.
            EXPECT_EQ(*calls, (std::vector<std::string>{"0,0>1024,0 full", "1024,0>1024,1024 full",
                                                        "1024,1024>0,1024 full", "0,1024>0,0 full"}));
        } else {
            ASSERT_FALSE(st) << r.what;
            EXPECT_EQ(st.error(), r.want_error) << r.what;
            EXPECT_EQ(calls->size(), 1u) << r.what << ": the first failing side ends the call";
        }
    }
    // No main wall, and a slot without a texture.
    Builder nb;
    // A polygon without a main wall can be added; the error appears only when build needs a
    // texture for one of its walls.
    add_room(nb, 0, 0, 1024, 1024, 0, 1, std::nullopt);
    Status st = nb.build();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "KeyError: 'wall'");
    Builder sb;
    size_t a = add_room(sb, 0, 0, 4096, 4096, 0, 2);
    // The neighbour's ceiling at 1 is below room a's at 2, so a's side needs a high section. Its
    // slot says explicitly that there is no texture, and the main wall that a does have is not
    // used in its place.
    add_room(sb, 4096, 0, 8192, 4096, 0, 1);
    sb.polygons[a].high = Slot::none();
    st = sb.build();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "KeyError: 'wall'");
}

// The same segment is tried with the probe just inside and just outside the room. The room covers
// y from 0 to 4, so 0.25 lies in it and -0.25 does not.
TEST(Mapbuild, PanelOnlyOnTheProbeSide) {
    for (double probe_y : {0.25, -0.25}) {
        Builder b;
        add_room(b, 0, 0, 4096, 4096, 0, 2);
        Feature f;
        f.probe = std::make_pair(2.0, probe_y);
        f.act = 9;
        f.tolerance = 3;
        f.texture = tex(0x1111);
        f.kind = "panel";
        f.bitmap = 6;
        // 0.001 world units round to 1 internal unit, within the tolerance of 3, so the segment
        // still counts as lying along the wall at y = 0.
        b.feature(f, 0, 0.001, 4, 0.001); // the bottom wall, 1 unit off its line
        ASSERT_TRUE(b.build());
        const Side& s = b.sides[0];
        if (probe_y > 0) {
            EXPECT_EQ(s.flags, 2);
            EXPECT_EQ(s.act, std::optional<int64_t>(9));
            EXPECT_EQ(s.panel_type, 6);
            // A side with a panel has permutation 0. A side without one keeps -1, as the other
            // branch checks.
            EXPECT_EQ(s.panel_permutation, 0);
            EXPECT_EQ(s.shape[0], 0x1111);
        } else {
            EXPECT_EQ(s.flags, 0);
            EXPECT_FALSE(s.act);
            EXPECT_EQ(s.panel_permutation, -1);
        }
        EXPECT_EQ(b.sides[1].flags, 0) << "other walls are not along the segment";
    }
}

// Panel segments far outside the level, up to the saturated int64 ends, and
// huge tolerances: the grid must stay bounded by the level and the segment
// arithmetic must not overflow.
TEST(Mapbuild, PanelFeaturesOfExtremeSize) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        double x1, x2, tolerance;
        int64_t flags; // of the bottom wall's side
    };
    // 1e15 world units are about 1e18 internal units. That fits in an int64_t, but the product of
    // two such lengths does not. The infinite ends saturate, and even their difference is then too
    // large. The third segment lies wholly past the level and must leave the wall without a panel.
    const Row rows[] = {
        {"a segment 2e15 units long", -1e15, 1e15, 3, 2},
        {"a segment with saturated ends", -inf, inf, 3, 2},
        {"a segment beyond the level", 1e15, 2e15, 3, 0},
        {"a huge tolerance", 0, 4, 1e300, 2},
    };
    for (const Row& r : rows) {
        Builder b;
        add_room(b, 0, 0, 4096, 4096, 0, 2);
        Feature f;
        f.probe = std::make_pair(2.0, 0.25);
        f.tolerance = r.tolerance;
        f.texture = tex(0x1111);
        f.kind = "panel";
        b.feature(f, r.x1, 0.001, r.x2, 0.001);
        ASSERT_TRUE(b.build()) << r.what;
        // The huge segments must not add walls: the room still has its four.
        ASSERT_EQ(b.sides.size(), 4u) << r.what;
        EXPECT_EQ(b.sides[0].flags, r.flags) << r.what;
    }
}

// Heights near the int64 ends once in internal units: the default y offset
// is (-ceiling) mod 1024 and a door's widened height is the floor of the
// mean of its two travel ends, both without overflowing.
TEST(Mapbuild, SidesOfExtremeHeights) {
    struct Row {
        const char* what;
        double ceiling;            // of the room
        double door_min, door_max; // of a door (floor and ceiling move) beside it
        int64_t y_offset;          // of the room's outer wall
        int64_t door_side_type;    // of the room's side towards the door
    };
    // The lowest ceiling saturates at -2^63, whose negative is a multiple of 1024, so the offset
    // is 0. The highest is 2^63 - 1, and its negative leaves 1. For the door with both extremes
    // the ends add up to -1, and the floor of the half is -1, below the room's ceiling, so the
    // side is a high one.
    const Row rows[] = {
        {"lowest ceiling", -1e300, 1, 1, 0, 2},
        {"door at the bottom end", 2, -1e300, -1e300, 0, 1},
        {"highest ceiling, door at the top end", 1e300, 1e300, 1e300, 1, 2},
        {"door ends at both extremes", 2, -1e300, 1e300, 0, 1},
    };
    for (const Row& r : rows) {
        Builder b;
        size_t room = add_room(b, 0, 0, 4096, 4096, 0, r.ceiling);
        size_t door = add_room(b, 4096, 0, 6144, 4096, 0, 2);
        // With 0xC0 the floor and the ceiling of the door both move, so its opening is reduced to
        // the mean height. If that lies above the room's floor the side is low, type 2; if it lies
        // under the room's ceiling the side is high, type 1.
        b.platform(door, PlatformSpec{.type = 0,
                                      .speed = 37,
                                      .delay = 90,
                                      .min_height = r.door_min,
                                      .max_height = r.door_max,
                                      .flags = 0xC0,
                                      .tag = 1});
        ASSERT_TRUE(b.build()) << r.what;
        const size_t pr = out_of(b, room);
        // The bottom wall has no neighbour, so its y offset depends on the room's ceiling alone
        // and not on the door.
        const Side* outer = side_at(b, pr, {0, 0}, {4096, 0});
        ASSERT_NE(outer, nullptr) << r.what;
        EXPECT_EQ(outer->offset[0].second, r.y_offset) << r.what;
        const Side* s = side_at(b, pr, {4096, 0}, {4096, 4096});
        ASSERT_NE(s, nullptr) << r.what;
        EXPECT_EQ(s->type, r.door_side_type) << r.what;
    }
}

TEST(Mapbuild, OutlinePointOutOfRangeIsALevelError) {
    Builder b;
    add_room(b, 0, 0, 1024, 1024, 0, 1);
    // NaN makes every ordinary comparison false, so a range check that only asks whether a value
    // is too small or too large would let it through.
    b.polygons[0].ring[1].x = std::nan("");
    Status st = b.build();
    ASSERT_FALSE(st);
    // The text shows the point in world units as it was given, with both coordinates, although
    // only x is out of range.
    EXPECT_EQ(st.error(), "BuildError: polygon point out of range (nan, 0.0)");
}

// ---- object placement ---------------------------------------------------------------

TEST(Mapbuild, Locate) {
    Builder b;
    add_room(b, 0, 0, 4096, 4096, 0, 2);
    add_room(b, 4096, 0, 8192, 4096, 0, 2);
    size_t big = add_room(b, -40960, 40960, 40960, 81920, 0, 2); // spans many cells
    // The same outline as the first room, but higher and on layer 1. Only the layer argument tells
    // the two apart in locate.
    size_t upper = add_room(b, 0, 0, 4096, 4096, 3, 4);
    b.polygons[upper].layer = 1;
    ASSERT_TRUE(b.build());
    struct Row {
        double x, y;
        int64_t layer;
        int64_t want; // output polygon; -1 = error
    };
    // Points on an edge or a corner count as inside, so a shared edge belongs to two rooms and the
    // order of the polygon map decides.
    const Row rows[] = {
        {4, 2, 0, 0}, // on the shared edge: the first in the polygon map
        {0, 0, 0, 0}, // on a vertex
        {6, 1, 0, 1},
        {2, 2, 1, static_cast<int64_t>(out_of(b, upper))},
        {6, 1, 1, -1}, // layer 1 has nothing there
        {-35, 75, 0, static_cast<int64_t>(out_of(b, big))},
        {35, 45, 0, static_cast<int64_t>(out_of(b, big))},
        {1.5, -2.0, 0, -1},
    };
    for (const Row& r : rows) {
        auto got = b.locate(r.x, r.y, r.layer);
        if (r.want < 0) {
            ASSERT_FALSE(got) << r.x << "," << r.y;
        } else {
            ASSERT_TRUE(got) << r.x << "," << r.y;
            EXPECT_EQ(static_cast<int64_t>(*got), r.want) << r.x << "," << r.y;
        }
    }
    // The point appears in world units, with a decimal point even for whole numbers. For 1e300 the
    // text keeps the given value although no internal coordinate can hold it.
    EXPECT_EQ(b.locate(1.5, -2.0, 0).error(), "BuildError: no polygon at 1.5,-2.0 layer 0");
    EXPECT_EQ(b.locate(1e300, 0, 0).error(), "BuildError: no polygon at 1e+300,0.0 layer 0");
}

// Asking again gives the same answer for the same point and layer, whatever
// was asked in between; an error keeps the world point it was asked with.
TEST(Mapbuild, LocateAskedAgain) {
    Builder b;
    add_room(b, 0, 0, 4096, 4096, 0, 2);
    size_t upper = add_room(b, 0, 0, 4096, 4096, 3, 4);
    b.polygons[upper].layer = 1;
    ASSERT_TRUE(b.build());
    const int64_t up = static_cast<int64_t>(out_of(b, upper));
    struct Row {
        double x, y;
        int64_t layer;
        int64_t want; // -1 = error
    };
    // Layers 0, 1 and 2 are asked at the same point in turn, so an answer remembered without its
    // layer would be returned for the wrong one. Failures are repeated as well: a remembered miss
    // must remain an error and must not spoil later hits.
    const Row rows[] = {
        {2, 2, 0, 0},     {2, 2, 1, up}, {2, 2, 0, 0},         {2, 2, 2, -1},
        {2, 2, 1, up},    {2, 2, 2, -1}, {2.0000000001, 2, 1, up}, // the same internal point
        {9, 9, 0, -1},    {2, 2, 0, 0},
    };
    for (const Row& r : rows) {
        auto got = b.locate(r.x, r.y, r.layer);
        if (r.want < 0) {
            EXPECT_FALSE(got) << r.x << "," << r.y << " layer " << r.layer;
        } else {
            ASSERT_TRUE(got) << r.x << "," << r.y << " layer " << r.layer;
            EXPECT_EQ(static_cast<int64_t>(*got), r.want) << r.x << "," << r.y << " layer " << r.layer;
        }
    }
    EXPECT_EQ(b.locate(9, 9, 0).error(), "BuildError: no polygon at 9.0,9.0 layer 0");
    // This point rounds to the same internal units as (9, 9), so the lookup is the same, but the
    // message must carry the new input and not the text of the earlier error.
    EXPECT_EQ(b.locate(9.0000000001, 9, 0).error(), "BuildError: no polygon at 9.0000000001,9.0 layer 0");
}

// Placement in a level of many polygons (the grid's cells then are far
// smaller than 4096 units), checked against the rule itself: the first
// output polygon of the layer whose 4096-unit cell range holds the point's
// cell and whose ring has the point on the inner side of every edge. The
// set has overlapping rings, rings with repeated points, and rings whose
// points lie on one line or are one point: those pass the inside test
// outside their box.
TEST(Mapbuild, LocateMatchesTheRuleAmongManyPolygons) {
    Builder b;
    // A fixed seed makes the polygons and the queries the same in each run, so a mismatch can be
    // repeated.
    uint64_t seed = 12345;
    auto rnd = [&](int64_t lo, int64_t hi) {
        // The multiplication wraps round at 2^64, which is defined for unsigned numbers. The upper
        // bits are used because the low bits of such a generator repeat quickly. The result lies
        // between lo and hi, both included, and hi must not be less than lo.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(hi - lo + 1));
    };
    // Fills points, vertices and the polygon map directly and skips build, whose cleanup would
    // remove the repeated points and flat outlines this test needs. locate works on these tables
    // alone.
    auto add = [&](std::vector<Point> ring, int64_t layer) {
        Poly p;
        for (const Point& q : ring) {
            p.vertices.push_back(b.points.size());
            b.points.push_back(q);
        }
        p.layer = layer;
        b.polygons.push_back(std::move(p));
        b.polygon_map.push_back(b.polygons.size() - 1);
    };
    for (int i = 0; i < 1500; ++i) {
        // One polygon in fifty may reach a radius of 20000 and cover many 4096-unit cells; the
        // others stay within 1500. About one in four goes to layer 1.
        const int64_t cx = rnd(-60000, 60000), cy = rnd(-30000, 30000),
                      r = rnd(1, i % 50 == 0 ? 20000 : 1500);
        const int64_t layer = rnd(0, 3) == 0 ? 1 : 0;
        if (i % 3 == 0) {
            add({{cx - r, cy - r, 0}, {cx + r, cy - r, 0}, {cx, cy + r, 0}}, layer);
        } else {
            // The lower right corner appears twice. The edge between the two copies has length
            // zero and a cross product of 0, so it must not exclude any point.
            add({{cx - r, cy - r, 0},
                 {cx + r, cy - r, 0},
                 {cx + r, cy - r, 0},
                 {cx + r, cy + r, 0},
                 {cx - r, cy + r, 0}},
                layer);
        }
        if (i == 700) {
            // Each of these rings encloses no area. An outline on one line passes the edge test
            // for points all along that line, and a single point passes it for any point. Only the
            // cell range then limits where they are found.
            add({{-5000, -300, 0}, {-1000, -100, 0}, {3000, 100, 0}}, 0); // on one line
            add({{7000, 7000, 0}}, 0);                                    // one point
            add({{9000, -9000, 0}, {9000, -9000, 0}}, 1);                 // one point, twice
        }
    }
    Poly empty; // no vertices: never found
    b.polygons.push_back(empty);
    b.polygon_map.push_back(b.polygons.size() - 1);

    // A plain search over all polygons, used as the reference for locate. It returns the first
    // match in polygon map order, or -1.
    auto by_rule = [&](int64_t X, int64_t Y, int64_t layer) -> int64_t {
        for (size_t k = 0; k < b.polygon_map.size(); ++k) {
            const Poly& p = b.polygons[b.polygon_map[k]];
            if (p.vertices.empty() || p.layer != layer) {
                continue;
            }
            int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
            for (size_t v : p.vertices) {
                x0 = std::min(x0, b.points[v].x);
                x1 = std::max(x1, b.points[v].x);
                y0 = std::min(y0, b.points[v].y);
                y1 = std::max(y1, b.points[v].y);
            }
            // The quotient is rounded down and not towards zero: -1 belongs to cell -1, while
            // integer division would put it in cell 0 and make that cell twice as wide.
            auto cell = [](int64_t v) {
                return static_cast<int64_t>(std::floor(static_cast<double>(v) / 4096));
            };
            // The range is compared in whole cells, so it is wider than the ring's box. The ring
            // at (7000, 7000) is in cell (1, 1) and therefore also matches the query (7100, 6990).
            if (cell(X) < cell(x0) || cell(X) > cell(x1) || cell(Y) < cell(y0) || cell(Y) > cell(y1)) {
                continue;
            }
            bool inside = true;
            for (size_t i = 0; i < p.vertices.size(); ++i) {
                const Point& a = b.points[p.vertices[i]];
                const Point& e = b.points[p.vertices[(i + 1) % p.vertices.size()]];
                // The cross product is positive for a point to the left of the edge, the inner
                // side of a counterclockwise ring, and 0 on its line. Differences stay under
                // 200000 here, so the products fit easily in 64 bits.
                inside = inside && (e.x - a.x) * (Y - a.y) - (e.y - a.y) * (X - a.x) >= 0;
            }
            if (inside) {
                return static_cast<int64_t>(k);
            }
        }
        return -1;
    };
    std::vector<std::pair<int64_t, int64_t>> queries;
    // The queries reach further out than the polygons can, so misses are tested too.
    for (int i = 0; i < 2500; ++i) {
        queries.emplace_back(rnd(-90000, 90000), rnd(-50000, 50000));
    }
    for (const Point& q : b.points) { // vertices: on the boundary
        queries.emplace_back(q.x, q.y);
    }
    // Rounding errors at cell borders appear one unit to either side, so each border from -32768
    // to 32768 is tried at -1, 0 and +1, on both axes.
    for (int64_t c = -8; c <= 8; ++c) { // both sides of 4096-unit cell edges
        for (int64_t d : {-1, 0, 1}) {
            queries.emplace_back(c * 4096 + d, 0);
            queries.emplace_back(-2000, c * 4096 + d);
        }
    }
    queries.emplace_back(5000, 500);   // on the flat ring's line beyond its points, same cell
    queries.emplace_back(11000, 1500); // on that line, past its cells
    queries.emplace_back(7100, 6990);  // near the one-point ring, same cell
    queries.emplace_back(9000, -9000);
    size_t found = 0;
    for (const auto& [X, Y] : queries) {
        // No polygon has layer 2, so there each query must fail, whatever the other layers have at
        // that point.
        for (int64_t layer : {0, 1, 2}) {
            const int64_t want = by_rule(X, Y, layer);
            auto got = b.locate(w(X), w(Y), layer);
            ASSERT_EQ(got ? static_cast<int64_t>(*got) : -1, want) << X << "," << Y << " layer " << layer;
            // Adds 1 for a hit and 0 for a miss.
            found += want >= 0;
        }
    }
    // If nearly all queries missed, the two methods would agree without testing anything.
    EXPECT_GT(found, queries.size() / 4) << "the queries hit polygons";
}

// The bucket grid: the cell budget picks the power-of-two cell size, boxes
// are cut to the grid and filed in order, and points outside, up to the
// int64 ends, have no cell.
TEST(Mapbuild, BucketGrid) {
    // A box is its lowest x and y, its highest x and y, and an id. The ids are deliberately not
    // sorted, so the expected lists show the order of filing and not the order of ids.
    const std::vector<GridBox> boxes = {
        {0, 0, 1, 1, 7},                 // the lowest cell only
        {-100, -100, 100, 100, 3},       // beyond the grid on every side: cut to it
        {2, 2, 3, 3, 9},                 // the highest cell only
        {50, 50, 60, 60, 4},             // wholly outside: not filed
        {INT64_MIN, 0, INT64_MAX, 0, 5}, // the whole bottom row
    };
    const Grid g = make_grid(0, 0, 3, 3, 4, boxes);
    // The grid covers 0 to 3 on both axes. One-unit cells would need 16 cells, over the budget of
    // 4; two-unit cells need 2 by 2, which just fits.
    EXPECT_EQ(g.shift, 1) << "4 cells of 2 units";
    EXPECT_EQ(g.nx, 2);
    EXPECT_EQ(g.ny, 2);
    struct Row {
        int64_t x, y;
        std::vector<uint32_t> ids;
    };
    // (0, 0) and (1, 1) share a cell and give the same list. Box 5 lies in the bottom row only, so
    // it is found at (2, 0) but not at (0, 3). The empty rows start one unit past the grid on
    // different sides.
    const Row rows[] = {
        {0, 0, {7, 3, 5}},
        {1, 1, {7, 3, 5}},
        {2, 0, {3, 5}},
        {3, 3, {3, 9}},
        {0, 3, {3}},
        {4, 0, {}},
        {-1, 0, {}},
        {0, 4, {}},
        {INT64_MAX, 0, {}},
        {0, INT64_MAX, {}},
        {INT64_MIN, INT64_MIN, {}},
    };
    for (const Row& r : rows) {
        const std::span<const uint32_t> got = grid_cell(g, r.x, r.y);
        // A span has no comparison operator and does not own its elements, so they are copied into
        // a vector to be compared.
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.end()), r.ids) << r.x << "," << r.y;
    }
    // One-unit cells when the budget allows, and a grid of the whole int64
    // plane in a single cell.
    const Grid fine = make_grid(-1, -1, 0, 0, 4, {{-1, -1, 0, 0, 1}});
    EXPECT_EQ(fine.shift, 0);
    EXPECT_TRUE(grid_cell(fine, INT64_MAX, 0).empty());
    EXPECT_TRUE(grid_cell(fine, 0, INT64_MAX).empty());
    EXPECT_EQ(grid_cell(fine, 0, 0).size(), 1u);
    // The whole plane is 2^64 units wide, one more than an unsigned 64-bit number can hold, and
    // shifting such a number by 64 is undefined. A single cell over everything is therefore a
    // limit case for both the width and the shift.
    const Grid whole = make_grid(INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, 1, {{0, 0, 0, 0, 2}});
    EXPECT_EQ(whole.nx * whole.ny, 1);
    EXPECT_EQ(grid_cell(whole, INT64_MAX, INT64_MIN).size(), 1u);
    EXPECT_TRUE(make_grid(0, 0, 3, 3, 4, {}).ids.empty());
}

// A level two internal units wide gets one-unit cells; points far beyond it,
// up to the saturated ends of the internal range, lie outside every cell.
TEST(Mapbuild, LocateFarFromATinyLevel) {
    Builder b;
    b.points = {{-1, -1, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 0}};
    // The first two triangles split the unit square along the diagonal from (0, -1) to (-1, 0);
    // the other two split it along the other diagonal. They overlap, so the order in the map
    // matters.
    for (const std::vector<size_t>& ring : {std::vector<size_t>{0, 1, 2}, {1, 3, 2}, {0, 1, 3}, {0, 3, 2}}) {
        Poly p;
        p.vertices = ring;
        b.polygons.push_back(p);
        b.polygon_map.push_back(b.polygons.size() - 1);
    }
    // 1e300 saturates, while 9e15 gives 9.216e18 internal units, just below the int64 limit. 1/512
    // is 2 internal units, only slightly past the level. The differences to the level's corners
    // must not overflow for any of them.
    const double far[] = {1e300, -1e300, 9e15, -9e15, 1.0 / 512};
    for (double x : far) {
        for (double y : {0.0, x}) {
            EXPECT_FALSE(b.locate(x, y, 0)) << x << "," << y;
        }
    }
    auto got = b.locate(0, 0, 0);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 1u) << "(0, 0) is a corner of the second triangle, outside the first";
}

// Panel features in a level of many rooms: each room's bottom wall carries
// its own panel (found through grid cells much smaller than the level), and
// a second feature along the same wall, later in feature order, wins.
TEST(Mapbuild, PanelsAcrossALevelOfManyRooms) {
    Builder b;
    const int n = 12;
    std::vector<size_t> rooms;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Rooms are 4096 wide and start 8192 apart, so none touch and all walls are one-sided.
            const int64_t x = i * 8192, y = j * 8192;
            rooms.push_back(add_room(b, x, y, x + 4096, y + 4096, 0, 2));
        }
    }
    for (int r = 0; r < n * n; ++r) {
        // Room r stands in column r % 12 and row r / 12, both in integer arithmetic, the order in
        // which the rooms were added. 8 world units equal the spacing of 8192.
        const double x = (r % n) * 8.0, y = (r / n) * 8.0;
        Feature f;
        f.probe = std::make_pair(x + 2.0, y + 0.25);
        f.act = r;
        f.tolerance = 3;
        f.texture = tex(0x1111);
        f.kind = "panel";
        f.bitmap = 6;
        b.feature(f, x, y + 0.001, x + 4, y + 0.001);
        if (r % 5 == 0) {
            f.act = 1000 + r;
            // The second segment lies exactly on the wall and runs the other way, while the first
            // is one unit off. Its number, 1000 + r, shows which of the two features the wall
            // took.
            b.feature(f, x + 4, y, x, y);
        }
    }
    ASSERT_TRUE(b.build());
    for (int r = 0; r < n * n; ++r) {
        const size_t k = out_of(b, rooms[static_cast<size_t>(r)]);
        const int64_t x = (r % n) * 8192, y = (r / n) * 8192;
        for (const Side& s : b.sides) {
            if (s.polygon != k) {
                continue;
            }
            const Line& l = b.lines[s.line];
            // Both ends at the room's lower y pick out the bottom wall: the top one lies 4096
            // higher and the side walls have just one end there. All other walls must stay without
            // a panel.
            const bool bottom = b.points[l.p1].y == y && b.points[l.p2].y == y;
            EXPECT_EQ(s.flags, bottom ? 2 : 0) << "room " << r;
            if (bottom) {
                EXPECT_EQ(s.act, std::optional<int64_t>(r % 5 == 0 ? 1000 + r : r)) << "room " << r;
            }
            (void)x;
        }
    }
}

// ---- map chunks ----------------------------------------------------------------------

TEST(Mapbuild, EncodersAndFixedTextFields) {
    // The unsigned writer keeps the low 16 bits: 65537 becomes 0001 and -1 becomes ffff. The
    // signed writer be16 refuses values that do not fit, and then leaves its output unchanged.
    Bytes out;
    beu16(out, 65537);
    beu16(out, -1);
    conv::sprites::be32(out, -2);
    EXPECT_EQ(hex(out), "0001fffffffffffe");
    Bytes s;
    Status st = conv::sprites::be16(s, 40000);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "'h' format requires -32768 <= number <= 32767 (40000)");
    EXPECT_TRUE(s.empty());
    ASSERT_TRUE(conv::sprites::be16(s, -32768));
    EXPECT_EQ(hex(s), "8000");
    // The second argument is the full field size. Short text is filled up with zeros, and long
    // text is cut so that the last byte is still zero: "abcdef" in 4 bytes keeps "abc". The
    // expected strings carry explicit lengths because a literal would end at its first zero.
    EXPECT_EQ(*macstr("abc", 5), std::string("abc\0\0", 5));
    EXPECT_EQ(*macstr("abcdef", 4), std::string("abc\0", 4));
    EXPECT_EQ(*macstr("caf\xc3\xa9", 8), std::string("caf\x8e\0\0\0\0", 8)) << "Mac OS Roman";
    EXPECT_FALSE(macstr("\xe6\x97\xa5", 8));
}

namespace {

// One room with a floor texture, an object and level information.
Builder one_room() {
    Builder b;
    b.name = "Test Room";
    b.environment = 3;
    b.song = 2;
    b.entry_flags = 1;
    // The same outline and heights as in OneSidedLinesGetFullSides, so the side offsets 512 and
    // 768 appear again in the chunk tests.
    size_t r = add_room(b, 512, 0, 2560, 2048, 0, 1.25);
    b.polygons[r].floor_texture = tex(0x1203);
    Light l;
    for (LightFn& f : l.fns) {
        f.period = 30;
        f.intensity = 0.5;
    }
    l.flags = 3;
    b.lights.push_back(l);
    // The object is filled in by hand because obj would give it type 1 and facing 0. Its point (1,
    // 1) lies in the room, which chunks requires.
    Obj o;
    o.type = 2;
    o.index = 3;
    o.x = 1.0;
    o.y = 1.0;
    o.facing = 128;
    b.objects.push_back(o);
    return b;
}

} // namespace

TEST(Mapbuild, OneRoomLevelChunks) {
    Builder b = one_room();
    ASSERT_TRUE(b.build());
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    std::vector<std::string> tags;
    for (const Chunk& c : *chunks) {
        tags.push_back(c.tag);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"PNTS", "LINS", "SIDS", "POLY", "LITE", "OBJS", "NOTE", "Minf",
                                              "plac", "plat", "medi", "ambi", "bonk"}));
    mapread::Level lv = mapread::read_level(as_pairs(*chunks));
    // The first problem is read only if the check fails, so the empty list of a good level is not
    // accessed.
    EXPECT_TRUE(lv.problems.empty()) << lv.problems.front();

    // Each point is two 16-bit numbers, highest byte first: 0200 is 512, 0a00 is 2560 and 0800 is
    // 2048.
    EXPECT_EQ(hex(lv.data["PNTS"]), "02000000"
                                    "0a000000"
                                    "0a000800"
                                    "02000800");
    const mapread::RLine& l0 = lv.lines[0];
    EXPECT_EQ(l0.p1, 0);
    EXPECT_EQ(l0.p2, 1);
    EXPECT_EQ(l0.flags, 0x4800) << "solid and elevation";
    EXPECT_EQ(l0.length, 2048);
    EXPECT_EQ(l0.floor, 0);
    EXPECT_EQ(l0.ceiling, 1280);
    EXPECT_EQ(l0.side1, 0);
    EXPECT_EQ(l0.side2, -1);
    EXPECT_EQ(l0.poly1, 0);
    EXPECT_EQ(l0.poly2, -1);

    ASSERT_EQ(lv.sides.size(), 4u);
    const mapread::RSide& s0 = lv.sides[0];
    EXPECT_EQ(s0.type, 0);
    EXPECT_EQ(s0.off[0][0], 512);
    EXPECT_EQ(s0.off[0][1], 768);
    EXPECT_EQ(s0.shape[0], 0x1105);
    EXPECT_EQ(s0.shape[1], 65535);
    EXPECT_EQ(s0.shape[2], 65535);
    EXPECT_EQ(s0.panel_perm, -1);
    EXPECT_EQ(s0.light[0], 8);
    EXPECT_EQ(s0.light[1], 0);

    ASSERT_EQ(lv.polys.size(), 1u);
    const mapread::RPoly& p = lv.polys[0];
    EXPECT_EQ(p.type, 0);
    EXPECT_EQ(p.perm, -1);
    EXPECT_EQ(p.count, 4);
    // A polygon record has eight slots for each list; those past the vertex count hold -1.
    EXPECT_EQ(std::vector<int16_t>(p.pts, p.pts + 8), (std::vector<int16_t>{0, 1, 2, 3, -1, -1, -1, -1}));
    EXPECT_EQ(std::vector<int16_t>(p.nb, p.nb + 8), (std::vector<int16_t>(8, -1)));
    EXPECT_EQ(std::vector<int16_t>(p.sides, p.sides + 8), (std::vector<int16_t>{0, 1, 2, 3, -1, -1, -1, -1}));
    EXPECT_EQ(p.fshape, 0x1203);
    EXPECT_EQ(p.cshape, 65535);
    EXPECT_EQ(p.ch, 1280);
    EXPECT_EQ(p.flight, 8);
    EXPECT_EQ(p.clight, 12);
    EXPECT_EQ(p.media, -1);
    EXPECT_EQ(p.media_light, 8);

    ASSERT_EQ(lv.objs.size(), 1u);
    EXPECT_EQ(lv.objs[0].polygon, 0);
    EXPECT_EQ(lv.objs[0].x, 1024);
    EXPECT_EQ(lv.objs[0].facing, 128);
    EXPECT_EQ(b.objects[0].polygon, 0) << "stored back into the object";
    EXPECT_EQ(lv.plac[3], (std::vector<uint16_t>{0, 1, 1, 1, 65535, 65535}));

    // The name field is 66 bytes: nine letters and 57 zeros, written as two hex digits each. The
    // level's flags follow it as a 32-bit number.
    EXPECT_EQ(hex(lv.data["Minf"]), "0003"
                                    "0000"
                                    "0002"
                                    "0000"
                                    "0000"
                                    "0000000000000000" +
                                        hex("Test Room") + std::string(57 * 2, '0') + "00000001");
    const std::string& lite = lv.data["LITE"];
    ASSERT_EQ(lite.size(), 100u);
    // The period 30 is 001e, and the intensity 0.5 is 00008000, a number with 16 bits after the
    // binary point.
    EXPECT_EQ(hex(lite.substr(0, 20)), "0000"
                                       "0003"
                                       "0000"
                                       "0000"
                                       "001e"
                                       "0000"
                                       "00008000"
                                       "00000000");
    EXPECT_TRUE(lv.data["NOTE"].empty());
    EXPECT_TRUE(lv.data["ambi"].empty());
    EXPECT_TRUE(lv.data["bonk"].empty());
    EXPECT_TRUE(lv.data["plat"].empty());
    EXPECT_TRUE(lv.data["medi"].empty());
}

TEST(Mapbuild, ChunkFieldRules) {
    Builder b = one_room();
    b.lua = "";
    b.mml = "<marathon/>";
    b.name = std::string(70, 'N');
    Obj m;
    // With type 0 and index 3 this object counts in plac entry 67, which is 64 + 3, while the type
    // 2 objects of index 3 count in entry 3.
    m.type = 0;
    m.index = 3;
    m.x = 1.5;
    m.y = 1.5;
    b.objects.push_back(m);
    b.objects.push_back(b.objects[0]); // a second item of index 3
    Liquid half;
    half.direction = 180;
    half.low = 0.25;
    Liquid back = half;
    back.direction = -90;
    b.liquids = {half, back};
    // Only the ceiling has a plane. The floor's five numbers must still be written, as 20 zero
    // bytes, so that the ceiling's come at their fixed place.
    b.polygons[0].ceiling_plane = std::array<int64_t, 5>{1, 2, 3, -4, 5};
    ASSERT_TRUE(b.build());
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    mapread::Level lv = mapread::read_level(as_pairs(*chunks));
    EXPECT_TRUE(lv.problems.empty()) << lv.problems.front();
    EXPECT_EQ(lv.tags,
              (std::vector<std::string>{"PNTS", "LINS", "SIDS", "POLY", "SLOP", "LITE", "OBJS", "NOTE",
                                        "Minf", "plac", "plat", "medi", "MMLS", "ambi", "bonk"}))
        << "an empty Lua text gives no LUAS";
    EXPECT_EQ(lv.plac[3], (std::vector<uint16_t>{0, 2, 2, 2, 65535, 65535}));
    EXPECT_EQ(lv.plac[67], (std::vector<uint16_t>{0, 1, 0, 1, 0, 0}));
    const std::string& medi = lv.data["medi"];
    ASSERT_EQ(medi.size(), 64u);
    // Directions use 512 steps to a full turn: 180 degrees is 256 or 0100. -90 is first brought to
    // 270, which gives 384 or 0180.
    EXPECT_EQ(hex(medi.substr(6, 2)), "0100") << "180 degrees";
    EXPECT_EQ(hex(medi.substr(32 + 6, 2)), "0180") << "-90 degrees";
    EXPECT_EQ(hex(medi.substr(10, 2)), "0100") << "low level 0.25 = 256";
    EXPECT_EQ(hex(lv.data["SLOP"]), "0001"
                                    "0000"
                                    "00000001"
                                    "00000000"
                                    "0002"
                                    "0000" +
                                        std::string(40, '0') +
                                        "00000001"
                                        "00000002"
                                        "00000003"
                                        "fffffffc"
                                        "00000005");
    const std::string& mmls = lv.data["MMLS"];
    // The text chunk has a 76-byte header: the name in 66 bytes from byte 6 and the length of the
    // text at byte 72. Of the 70 letters 65 are kept, with a zero behind them.
    EXPECT_EQ(mmls.substr(6, 66), std::string(65, 'N') + '\0') << "name cut to 65 bytes";
    EXPECT_EQ(hex(mmls.substr(72, 4)), "0000000b");
    EXPECT_EQ(mmls.substr(76), "<marathon/>");
    EXPECT_EQ(lv.data["Minf"].substr(18, 66), std::string(65, 'N') + '\0');
}

// Script and MML texts are stored in Mac OS Roman: ASCII as it is, other
// characters by the encoding; a character outside it fails the level.
TEST(Mapbuild, ScriptTextsInMacRoman) {
    struct Row {
        const char* what;
        std::string text;
        std::string stored; // empty: the level fails
    };
    const Row rows[] = {
        {"ASCII with control characters", std::string("a = 1\n\t-- \x01\x7f", 14),
         std::string("a = 1\n\t-- \x01\x7f", 14)},
        {"accented letters", "-- caf\xc3\xa9 \xc3\x84", "-- caf\x8e \x80"},
        {"outside the encoding", "-- \xe6\x97\xa5", ""},
    };
    for (const Row& r : rows) {
        // The script and the MML text go through the same encoding, so each text is tried in both
        // places.
        for (bool as_lua : {true, false}) {
            Builder b = one_room();
            (as_lua ? b.lua : b.mml) = r.text;
            ASSERT_TRUE(b.build());
            auto chunks = b.chunks();
            // Encoding happens in chunks, so build succeeds for all rows and the failure is looked
            // for here.
            if (r.stored.empty()) {
                ASSERT_FALSE(chunks) << r.what;
                EXPECT_EQ(chunks.error().rfind("'charmap' codec can't encode character", 0), 0u)
                    << chunks.error();
                continue;
            }
            ASSERT_TRUE(chunks) << r.what << ": " << chunks.error();
            mapread::Level lv = mapread::read_level(as_pairs(*chunks));
            const std::string& d = lv.data[as_lua ? "LUAS" : "MMLS"];
            ASSERT_EQ(d.size(), 76 + r.stored.size()) << r.what;
            // The length counts stored bytes, not the bytes given: an accented letter takes two
            // bytes in UTF-8 but one in the chunk.
            EXPECT_EQ(hex(d.substr(72, 4)), hex(std::string{0, 0, 0, static_cast<char>(r.stored.size())}))
                << r.what;
            EXPECT_EQ(d.substr(76), r.stored) << r.what;
        }
    }
}

// The vertices are set by hand and build is not called, since it would cut an outline of nine
// corners. The writer still has to keep the record at 128 bytes: the count says 9, but only the
// first eight indexes are stored.
TEST(Mapbuild, NineVerticesAndNoFloorTexture) {
    Builder b;
    b.polygons.push_back(Poly{});
    b.polygon_map = {0};
    b.polygons[0].vertices = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 9; ++i) {
        b.points.push_back(Point{i, i * i, 0});
    }
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    // POLY is the fourth chunk, after points, lines and sides.
    const std::string& poly = (*chunks)[3].data;
    ASSERT_EQ(poly.size(), 128u);
    EXPECT_EQ(hex(poly.substr(6, 2 + 16)), "0009"
                                           "0000000100020003000400050006"
                                           "0007");
    // A polygon without a floor texture stores ffff, the value for no shape.
    EXPECT_EQ(hex(poly.substr(40, 2)), "ffff");
    EXPECT_EQ(hex(poly.substr(64, 2)), "0000");
}

TEST(Mapbuild, StrictFieldsFailTheLevel) {
    struct Row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(Builder&);
        const char* want;
    };
    const Row rows[] = {
        {"side flags -1", [](Builder& b) { b.sides[0].flags = -1; }, "error: argument out of range"},
        {"side flags 70000", [](Builder& b) { b.sides[0].flags = 70000; },
         "error: 'H' format requires 0 <= number <= 65535"},
        {"side type 40000", [](Builder& b) { b.sides[1].type = 40000; },
         "error: 'h' format requires -32768 <= number <= 32767"},
        {"polygon light -40000", [](Builder& b) { b.polygons[0].floor_light = -40000; },
         "error: 'h' format requires -32768 <= number <= 32767"},
        {"object facing 40000", [](Builder& b) { b.objects[0].facing = 40000; },
         "error: 'h' format requires -32768 <= number <= 32767"},
        {"object outside", [](Builder& b) { b.objects[0].x = 100; },
         "BuildError: no polygon at 100.0,1.0 layer 0"},
        {"level name", [](Builder& b) { b.name = "\xe6\x97\xa5"; },
         "'charmap' codec can't encode character '\\u65e5' in position 0: character maps to <undefined>"},
    };
    for (const Row& r : rows) {
        Builder b = one_room();
        ASSERT_TRUE(b.build());
        // The bad value is set after build, which would otherwise compute some of these fields
        // anew. The error must then come from writing the chunks. The same unsigned field gives
        // different texts for -1 and for 70000.
        r.change(b);
        auto chunks = b.chunks();
        ASSERT_FALSE(chunks) << r.what;
        if (std::string(r.what) == "level name") {
            // The text is the encoder's own; only its start is fixed here.
            EXPECT_EQ(chunks.error().rfind("'charmap' codec can't encode character", 0), 0u)
                << chunks.error();
        } else {
            EXPECT_EQ(chunks.error(), r.want) << r.what;
        }
    }
}

// PNTS stores 16-bit coordinates, so larger ones are limited there and the full values go into an
// extra chunk.
TEST(Mapbuild, WideCoordinatesGoToWC32) {
    Builder b = one_room();
    for (RingPt& p : b.polygons[0].ring) {
        p.x += 38; // x from 38.5 to 40.5 world units: 39424 .. 41472 internal
    }
    // The object has to move with the room, or chunks would fail to place it. Its x becomes 39 *
    // 1024 = 39936, which is also past 32767.
    b.objects[0].x += 38;
    ASSERT_TRUE(b.build());
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    mapread::Level lv = mapread::read_level(as_pairs(*chunks));
    EXPECT_EQ(lv.pts[1].first, 32767) << "clamped in PNTS";
    // That chunk is for indexes past 16 bits, and this level has only a few records.
    EXPECT_FALSE(lv.data.count("IX32"));
    ASSERT_TRUE(lv.data.count("WC32"));
    // Decode WC32 by the layout: version, count, then tagged value lists.
    const std::string& d = lv.data["WC32"];
    mapread::Rd r{d};
    EXPECT_EQ(r.u16(), 1);
    const uint16_t n = r.u16();
    std::map<std::string, std::vector<int32_t>> wide;
    std::vector<std::string> order;
    for (uint16_t i = 0; i < n; ++i) {
        std::string tag = r.bytes(4);
        const uint32_t count = r.u32();
        order.push_back(tag);
        for (uint32_t k = 0; k < count; ++k) {
            wide[tag].push_back(r.s32());
        }
    }
    EXPECT_FALSE(r.short_read);
    // Together with the check above, this shows that the counts match the data: nothing was
    // missing and nothing is left over.
    EXPECT_EQ(r.p, d.size());
    EXPECT_EQ(order, (std::vector<std::string>{"PNTS", "OBJS"})) << "only entries with a wide value";
    // The list holds all coordinates of the points, also the small ones such as 0 and 2048, so
    // that a reader can take the entry without looking at PNTS.
    EXPECT_EQ(wide["PNTS"], (std::vector<int32_t>{39424, 0, 41472, 0, 41472, 2048, 39424, 2048}));
    EXPECT_EQ(wide["OBJS"], (std::vector<int32_t>{39936, 1024, 0}));
    // The test reader's world view takes the full values.
    const mapread::World world = mapread::world_level(lv);
    EXPECT_EQ(world.problems, std::vector<std::string>{});
    // 41472 / 1024 = 40.5. The limited value 32767 would give just under 32.
    EXPECT_EQ(world.polys[0].ring[1], (std::pair<double, double>{40.5, 0}));
    EXPECT_EQ(world.objs[0].x, 39);
}

// Every chunk whose registered values include one past 16 bits has its own
// WC32 entry, in chunk order, with all of that chunk's registered values.
TEST(Mapbuild, WideHeightsGoToWC32) {
    Builder b = one_room();
    b.polygons[0].ceiling_height = 40; // 40960 internal units
    // The lower end, -1024, would fit in 16 bits by itself. It is expected in the wide entry
    // because the upper end does not fit.
    b.platform(0, PlatformSpec{.type = 1, .speed = 30, .min_height = -1, .max_height = 40});
    Liquid l;
    l.low = 0.5;
    l.high = 40;
    l.magnitude = 0.25;
    b.liquids.push_back(l);
    ASSERT_TRUE(b.build());
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    mapread::Level lv = mapread::read_level(as_pairs(*chunks));
    ASSERT_TRUE(lv.data.count("WC32"));
    mapread::Rd r{lv.data["WC32"]};
    EXPECT_EQ(r.u16(), 1);
    const uint16_t n = r.u16();
    std::vector<std::pair<std::string, std::vector<int32_t>>> wide;
    for (uint16_t i = 0; i < n; ++i) {
        auto& e = wide.emplace_back(r.bytes(4), std::vector<int32_t>{});
        // The count is read once, when the loop starts; the loop then takes that many 32-bit
        // values.
        for (uint32_t k = r.u32(); k > 0; --k) {
            e.second.push_back(r.s32());
        }
    }
    EXPECT_FALSE(r.short_read);
    // Four walls of 2048 units between floor 0 (the platform's travel widens
    // no line height) and ceiling 40960; the platform's top and bottom; the
    // liquid's current, low and high.
    const std::vector<std::pair<std::string, std::vector<int32_t>>> want = {
        {"LINS", {2048, 0, 40960, 2048, 0, 40960, 2048, 0, 40960, 2048, 0, 40960}},
        {"POLY", {0, 40960, 0, 0, 0, 0, 0, 0}},
        {"plat", {40960, -1024}},
        {"medi", {256, 512, 40960, 0, 0, 0}},
    };
    EXPECT_EQ(wide, want);
}

TEST(Mapbuild, ManyPointsGiveIX32) {
    Builder b;
    Poly p;
    // The polygon uses the last three points, whose indexes are past 32767. The 40000 points
    // before them only push the numbering that high.
    p.vertices = {40000, 40001, 40002};
    p.lines = {0, 1, 2};
    b.polygons.push_back(p);
    b.polygon_map = {0};
    for (int64_t i = 0; i < 40003; ++i) {
        b.points.push_back(Point{i % 100, i / 100, 0});
    }
    b.points[40000] = {0, 0, 0};
    b.points[40001] = {1000, 0, 0};
    b.points[40002] = {0, 1000, 0};
    b.lines = {Line{40000, 40001, 0, -1, -1, -1}, Line{40001, 40002, 0, -1, -1, -1},
               Line{40002, 40000, 0, -1, -1, -1}};
    auto chunks = b.chunks();
    ASSERT_TRUE(chunks) << chunks.error();
    std::map<std::string, std::string> d;
    for (const Chunk& c : *chunks) {
        d[c.tag] = c.data;
    }
    ASSERT_TRUE(d.count("IX32"));
    // The first four bytes are the line's two point indexes in 16 bits. They are not cut to some
    // other valid point; -1 marks that the wide chunk has to be used.
    EXPECT_EQ(hex(d["LINS"].substr(0, 4)), "ffffffff") << "index fields past 16 bits are -1";
    mapread::Rd r{d["IX32"]};
    EXPECT_EQ(r.u16(), 2);
    EXPECT_EQ(r.u16(), 0);
    // The counts of the five record kinds come before the records and tell how much of each
    // follows.
    EXPECT_EQ(r.u32(), 3u); // lines
    EXPECT_EQ(r.u32(), 0u); // sides
    EXPECT_EQ(r.u32(), 1u); // polygons
    EXPECT_EQ(r.u32(), 0u); // objects
    EXPECT_EQ(r.u32(), 0u); // platforms
    EXPECT_EQ(r.u32(), 40000u);
    EXPECT_EQ(r.u32(), 40001u);
    EXPECT_EQ(r.u32(), 0xFFFFFFFFu);
    // A line takes six 32-bit numbers. Three of the first line's have been read, so 12 bytes of it
    // remain, followed by 24 for each of the two others.
    r.skip(12 + 24 + 24);
    EXPECT_EQ(r.u32(), 40000u) << "first point of the polygon";
    // The polygon takes 33 numbers: the first point just read, 31 passed over here, and the
    // permutation last. The record ends the chunk, because there are no objects or platforms.
    r.skip(4 * 31);
    EXPECT_EQ(r.u32(), 0xFFFFFFFFu) << "permutation none";
    EXPECT_EQ(r.p, d["IX32"].size());
}
