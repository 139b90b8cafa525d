// Walls of a level: the hypotenuse rule, the wall model's line search and
// grid, the wall function's sections, and the wall model a level builds for
// its wall functions.
#include "walls.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

#include "conv/level.h"
#include "conv/py.h"
#include "level_strip.h"

using walls::py_hypot;

TEST(WallsHypot, SpecialValuesAndKnownResults) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double a, b, want;
    };
    const Row rows[] = {
        {3, 4, 5},
        {-3, 4, 5},
        {0, 0, 0},
        {-0.0, 0, 0},
        {1, 1, 1.4142135623730951},
        {1e308, 1e308, 1.4142135623730951e308}, // no overflow
        {3e-320, 4e-320, 5e-320},               // no underflow
        {inf, 1, inf},
        {-inf, nan, inf},
        {nan, inf, inf},
        {0, 7, 7},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(py_hypot(r.a, r.b), r.want) << r.a << "," << r.b;
    }
    EXPECT_TRUE(std::isnan(py_hypot(nan, 1)));
    EXPECT_TRUE(std::isnan(py_hypot(0, nan)));
    EXPECT_FALSE(std::signbit(py_hypot(-0.0, -0.0)));
}

TEST(WallsHypot, WithinTwoUlpsOfTheTrueLength) {
    // Scaling by the larger magnitude costs at most two roundings after the
    // compensated sum; checked against a long double reference.
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int64_t> d(-2000000, 2000000);
    for (int i = 0; i < 20000; ++i) {
        const double a = static_cast<double>(d(rng)), b = static_cast<double>(d(rng));
        const long double ref = std::sqrt(static_cast<long double>(a) * a + static_cast<long double>(b) * b);
        const double got = py_hypot(a, b);
        const long double err = std::fabs(static_cast<long double>(got) - ref);
        const double ulp = std::nextafter(got, std::numeric_limits<double>::infinity()) - got;
        ASSERT_LE(err, 2.0L * ulp) << a << "," << b;
    }
}

// ---- the wall model ---------------------------------------------------------------

namespace {

using walls::DPt;
using walls::Walls;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// A model in Doom units with S = 1 and the origin at 0, so that a Doom point
// (x, y) is the mesh point (x, -y).
struct Model {
    Walls w;

    Model() {
        w.sectors.resize(3);
        for (auto& s : w.sectors) {
            s.ceiling_height = 128;
        }
        // Look 0: no texture; look 1: a custom wall; look 2: the sky.
        w.looks.resize(3);
        w.looks[0].none = true;
        conv::looks::Custom c;
        c.shape = 18 * 256 + 3;
        c.width = 64;
        c.height = 128;
        c.source_height = 128;
        w.looks[1].custom = c;
        w.looks[2].sky = true;
        w.sky = {5, 9};
    }
    size_t look(conv::looks::Custom c, bool liquid = false) {
        walls::WallLook l;
        l.custom = c;
        l.liquid = liquid;
        w.looks.push_back(l);
        return w.looks.size() - 1;
    }
    int64_t vertex(double x, double y) {
        w.vertices.emplace_back(x, y);
        return static_cast<int64_t>(w.vertices.size() - 1);
    }
    int64_t side(int64_t sector, size_t top = 0, size_t mid = 0, size_t bottom = 0) {
        walls::Side s;
        s.sector = sector;
        s.top = top;
        s.mid = mid;
        s.bottom = bottom;
        w.sides.push_back(s);
        return static_cast<int64_t>(w.sides.size() - 1);
    }
    int64_t line(DPt a, DPt b, int64_t front, int64_t back = -1, int64_t flags = 0, int64_t special = 0) {
        walls::Line l;
        l.v1 = vertex(a.first, a.second);
        l.v2 = vertex(b.first, b.second);
        l.front = front;
        l.back = back;
        l.flags = flags;
        l.special = special;
        w.lines.push_back(l);
        return static_cast<int64_t>(w.lines.size() - 1);
    }
    Walls made() const { return Walls::make(w); }
};

conv::mapbuild::Point pt(double x, double y) {
    return {static_cast<int64_t>(x), static_cast<int64_t>(-y), 0};
}

std::optional<conv::mapbuild::T> answer(const Walls& w, int64_t s, DPt a, DPt b, std::string_view section) {
    auto r = walls::wall(w, s, pt(a.first, a.second), pt(b.first, b.second), section);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::nullopt;
}

} // namespace

TEST(WallsLineAt, NearestLineOfTheSectorFirstOfEquals) {
    struct Row {
        const char* name;
        std::vector<std::pair<double, int64_t>> lines; // (y of a line from x 0 to 100, sector of its front)
        DPt a, b;
        std::optional<int64_t> want;
    };
    const Row rows[] = {
        {"own sector 2.5 away beats another 1 away", {{0, 1}, {3.5, 0}}, {10, 1}, {60, 1}, 1},
        {"another sector's line when it is the only one", {{0, 1}}, {10, 1}, {60, 1}, 0},
        {"equal distances: the first in the list", {{0, 0}, {2, 0}}, {10, 1}, {60, 1}, 0},
        {"strictly nearer replaces", {{0, 0}, {1.5, 0}}, {10, 1}, {60, 1}, 1},
        {"farther than 3 units: none", {{0, 0}}, {10, 3.5}, {60, 3.5}, std::nullopt},
        {"0.5% past the end still counts", {{0, 0}}, {99.5, 0}, {101.5, 0}, 0},
        {"2% past the end does not", {{0, 0}}, {101, 0}, {103, 0}, std::nullopt},
        {"the middle's cell only", {{0, 0}}, {140, 0}, {150, 0}, std::nullopt},
    };
    for (const Row& r : rows) {
        Model m;
        for (const auto& [y, sector] : r.lines) {
            m.line({0, y}, {100, y}, m.side(sector));
        }
        const Walls w = m.made();
        auto got = w.line_at(0, r.a, r.b);
        ASSERT_EQ(got.has_value(), r.want.has_value()) << r.name;
        if (got) {
            EXPECT_EQ(got->first, *r.want) << r.name;
        }
    }
}

TEST(WallsLineAt, GridSkipsLinesWithoutAPositionAndKeepsHugeOnes) {
    Model m;
    m.line({NaN, 0}, {100, 0}, m.side(0));
    m.line({0, 1}, {INF, 1}, m.side(0));
    // A line across a billion cells is kept apart, not filed in each.
    const int64_t huge = m.line({-1e9, 2}, {1e9, 2}, m.side(0));
    const int64_t after = m.line({0, 2}, {100, 2}, m.side(0));
    const Walls w = m.made();
    EXPECT_EQ(w.wide.size(), 1u);
    EXPECT_LT(w.grid.size(), 10u);
    // The huge line is searched with the cell's lines, in line order: it
    // comes first among equals.
    auto got = w.line_at(0, {10, 2}, {60, 2});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, huge);
    got = w.line_at(0, {5e8, 2}, {5e8 + 50, 2});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, huge);
    // Not found outside its box of cells.
    EXPECT_FALSE(w.line_at(0, {10, 200}, {60, 200}));

    Model n;
    const int64_t first = n.line({0, 2}, {100, 2}, n.side(0));
    n.line({-1e9, 2}, {1e9, 2}, n.side(0));
    got = n.made().line_at(0, {10, 2}, {60, 2});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, first);
    (void)after;
}

TEST(WallsWall, MiddlesOfTwoSidedLines) {
    struct Row {
        const char* name;
        double ceiling; // both sectors, floors at 0
        bool one_sided;
        std::optional<std::pair<bool, double>> line_map; // (wraps, alpha)
        bool drawn;
    };
    const Row rows[] = {
        {"opening 130 shows a texture 128 high", 130, false, std::nullopt, true},
        {"opening 140 is too tall for one copy", 140, false, std::nullopt, false},
        {"unless the line wraps its middle", 140, false, std::pair{true, 1.0}, true},
        {"translucent middles (alpha 0.75) show none", 130, false, std::pair{false, 0.75}, false},
        {"a one-sided line has no middle", 130, true, std::nullopt, false},
    };
    for (const Row& r : rows) {
        Model m;
        m.w.sectors[0].ceiling_height = r.ceiling;
        m.w.sectors[1].ceiling_height = r.ceiling;
        const int64_t front = m.side(0, 0, 1, 0);
        const int64_t back = r.one_sided ? -1 : m.side(1);
        const int64_t li = m.line({0, 0}, {100, 0}, front, back);
        if (r.line_map) {
            m.w.line_map[li] = *r.line_map;
        }
        const Walls w = m.made();
        EXPECT_EQ(answer(w, 0, {10, 0}, {60, 0}, "mid").has_value(), r.drawn) << r.name;
    }
}

TEST(WallsWall, ALineWithoutASideHereFallsBack) {
    // The line's only side faces sector 1; asked for sector 0 the search
    // finds its missing front side.
    Model m;
    m.line({0, 0}, {100, 0}, -1, m.side(1, 0, 1, 0));
    m.w.fallback[0] = {walls::Tex{7, 0}, {8, 0}, {9, 0}};
    const Walls w = m.made();
    EXPECT_FALSE(answer(w, 0, {10, 0}, {60, 0}, "mid"));
    auto full = answer(w, 0, {10, 0}, {60, 0}, "full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->shape, 7);
    auto low = answer(w, 0, {10, 0}, {60, 0}, "low");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->shape, 9);
    EXPECT_EQ(walls::wall(w, 0, pt(10, 0), pt(60, 0), "top").error(), "wall kind top");
}

TEST(WallsWall, UpperWallsWithoutATexture) {
    struct Row {
        const char* name;
        bool sky_ceiling;
        size_t mid; // look of the middle part
        bool custom_ceiling;
        int64_t shape; // expected shape
    };
    const Row rows[] = {
        {"under a sky ceiling: the sky", true, 0, true, 5},
        {"else the middle texture", false, 1, true, 18 * 256 + 3},
        {"else the sector's custom ceiling", false, 0, true, 77},
        {"else the fallback", false, 0, false, 8},
    };
    for (const Row& r : rows) {
        Model m;
        m.w.sectors[0].ceiling_sky = r.sky_ceiling;
        if (r.custom_ceiling) {
            m.w.sectors[0].ceiling = walls::Tex{77, 0};
        }
        m.w.sectors[1].ceiling_height = 96;
        m.w.fallback[0] = {walls::Tex{7, 0}, {8, 0}, {9, 0}};
        m.line({0, 0}, {100, 0}, m.side(0, 0, r.mid, 0), m.side(1));
        const Walls w = m.made();
        auto t = answer(w, 0, {10, 0}, {60, 0}, "high");
        ASSERT_TRUE(t) << r.name;
        EXPECT_EQ(t->shape, r.shape) << r.name;
    }
}

TEST(WallsWall, AlignedTexturesAndScrollingTransfers) {
    conv::looks::Custom c;
    c.shape = 18 * 256 + 4;
    c.transfer = 26;
    c.width = 64;
    c.height = 128;
    c.source_height = 128;
    c.x_scale = 2;
    c.y_scale = 1;
    c.x_offset = 16;
    c.y_offset = 8;
    struct Row {
        const char* name;
        int64_t special;
        bool back, liquid;
        int64_t transfer;
    };
    const Row rows[] = {
        {"plain wall", 0, false, false, 26},
        {"type 48 scrolls the front side: 26 -> 29", 48, false, false, 29},
        {"type 85 the other way: 26 -> 32", 85, false, false, 32},
        {"the back side does not scroll", 48, true, false, 26},
        {"a liquid fall flows on the back: 35", 48, true, true, 35},
    };
    for (const Row& r : rows) {
        Model m;
        m.w.S = 2;
        m.w.Z0 = 4;
        const size_t L = m.look(c, r.liquid);
        const int64_t sd = m.side(r.back ? 1 : 0, 0, L, 0);
        m.w.sides[static_cast<size_t>(sd)].offsets[walls::MID] = {10, 6};
        if (r.back) {
            m.line({0, 0}, {100, 0}, -1, sd, 0, r.special);
        } else {
            m.line({0, 0}, {100, 0}, sd, -1, 0, r.special);
        }
        const Walls w = m.made();
        const int64_t s = r.back ? 1 : 0;
        // Mesh points at internal (40, 0) and (140, 0): Doom x 20 and 70.
        auto t = walls::wall(w, s, {40, 0, 0}, {140, 0, 0}, "full");
        ASSERT_TRUE(t.ok() && t->has_value()) << r.name;
        EXPECT_EQ((*t)->transfer, r.transfer) << r.name;
        EXPECT_EQ((*t)->shape, c.shape);
        // From where the side starts (v1 front, v2 back), plus the side's
        // offset over the look's scale, less the look's own offset; the top
        // at the ceiling (not pegged) plus the y offset.
        const double along = r.back ? 80 : 20;
        EXPECT_EQ((*t)->x_offset, 2 * (along + (10.0 / 2 - 16))) << r.name;
        EXPECT_EQ((*t)->y_offset, 2 * (((128 + 6.0 / 1) - 8) - 4)) << r.name;
        EXPECT_FALSE((*t)->wrap);
        EXPECT_EQ((*t)->x_period, 128);
        EXPECT_EQ((*t)->y_period, 256);
    }
}

TEST(WallsWall, PolyobjectOutlines) {
    // A polyobject 64 square at Doom (0..64, 0..64): the mesh points of its
    // bottom edge are internal (x, 0).
    struct Row {
        const char* name;
        bool segment, ring_texture;
        std::optional<int64_t> shape; // none: the fallback
    };
    const Row rows[] = {
        {"the segment's side texture", true, true, 18 * 256 + 3},
        {"no segment under it: the sector's texture", false, true, 99},
        {"neither: the Doom line, here none, so the fallback", false, false, std::nullopt},
    };
    for (const Row& r : rows) {
        Model m;
        walls::PoRing ring;
        ring.outline = {{0, 0}, {64, 0}, {64, -64}, {0, -64}};
        if (r.ring_texture) {
            ring.tex = walls::Tex{99, 0};
        }
        m.w.po_rings.push_back(ring);
        const int64_t side = m.side(2, 0, 1, 0);
        if (r.segment) {
            m.w.po_segs.push_back(walls::PoSeg{{0, 0}, {64, 0}, side, 0});
        }
        m.w.fallback[2] = {walls::Tex{7, 0}, {8, 0}, {9, 0}};
        const Walls w = m.made();
        auto t = walls::wall(w, 2, {8, 0, 0}, {40, 0, 0}, "full");
        ASSERT_TRUE(t.ok() && t->has_value()) << r.name;
        EXPECT_EQ((*t)->shape, r.shape ? *r.shape : 7) << r.name;
        if (r.segment) {
            // Along the segment from its start, the top at the ceiling.
            EXPECT_EQ((*t)->x_offset, 8) << r.name;
            EXPECT_EQ((*t)->y_offset, 128) << r.name;
        } else {
            EXPECT_FALSE((*t)->x_offset) << r.name;
        }
    }
}

// ---- the wall model of a level --------------------------------------------------

namespace {

conv::looks::Custom custom(int64_t bitmap, double width = 64, double height = 128) {
    conv::looks::Custom c;
    c.shape = 18 * 256 + bitmap;
    c.width = width;
    c.height = height;
    c.source_height = height;
    return c;
}

// The look keys of a strip map: its side textures and flats as plain names.
conv::looks::Looks plain_keys(const doommap::DoomMap& m) {
    conv::looks::Looks k;
    for (const doommap::Side& sd : m.sides) {
        k.sides.push_back({conv::py::name(sd.upper), conv::py::name(sd.middle), conv::py::name(sd.lower)});
    }
    for (const doommap::Sector& s : m.sectors) {
        k.sectors.push_back({conv::py::name(s.floor_tex), conv::py::name(s.ceil_tex)});
    }
    return k;
}

conv::mapbuild::Point mesh(const conv::level::Frame& f, double x, double y) {
    const auto [ix, iy] = conv::level::internal_point(f, x, y);
    return {conv::py::round_i64(ix), conv::py::round_i64(iy), 0};
}

} // namespace

TEST(WallsLevel, WallFunctionsAnswerFromTheLevelsModel) {
    for (bool fewer_sides : {false, true}) {
        auto s = lvtest::strip(2);
        for (auto& sd : s->map.sides) {
            sd.middle = "STARTAN3";
            sd.upper = "-";
            sd.lower = "-";
        }
        s->sector(1).floor_tex = "FLOOR4_8";
        conv::level::LookTable table;
        table.first[conv::looks::table_key(conv::looks::WALL, "STARTAN3")] = custom(3);
        conv::looks::Custom floor = custom(4, 64, 64);
        floor.transfer = 26;
        floor.uneven = true;
        table.first[conv::looks::table_key(conv::looks::FLAT, "FLOOR4_8")] = floor;
        table.second = plain_keys(s->map);
        if (fewer_sides) {
            // Keys made for another map of the same name.
            table.second.sides.resize(2);
        }
        s->opts.looks = &table;
        conv::level::Work& w = s->start();

        // The custom flat of a sector from its key; none without a look.
        const auto f1 = conv::level::custom_flat(w, 1, 0);
        ASSERT_TRUE(f1);
        EXPECT_EQ(f1->shape, 18 * 256 + 4);
        EXPECT_EQ(f1->transfer, 26);
        EXPECT_TRUE(f1->uneven);
        EXPECT_FALSE(conv::level::custom_flat(w, 0, 0));

        std::vector<conv::mapbuild::Poly> polys(2);
        for (int64_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(conv::level::polygon_textures(
                w, i, s->room_piece(static_cast<size_t>(i)).ring,
                {conv::level::custom_flat(w, i, 0), conv::level::custom_flat(w, i, 1)}, true,
                polys[static_cast<size_t>(i)]));
        }
        ASSERT_TRUE(conv::level::wall_model(w));
        ASSERT_TRUE(w.walls_cell->walls != nullptr);
        const auto* fn = std::get_if<std::shared_ptr<const conv::mapbuild::WallFn>>(&polys[0].wall->source);
        ASSERT_TRUE(fn != nullptr && *fn != nullptr);

        // Room 0's bottom wall runs from (64, 0) to (0, 0): 16 units along it
        // the texture is offset by 16 map units.
        auto t = (**fn)(mesh(w.frame, 48, 0), mesh(w.frame, 16, 0), "full");
        ASSERT_TRUE(t.ok()) << t.error();
        ASSERT_TRUE(t->has_value());
        const double S = w.frame.s;
        EXPECT_EQ((*t)->shape, 18 * 256 + 3);
        EXPECT_EQ((*t)->x_offset, S * 16);
        EXPECT_EQ((*t)->y_offset, S * (128 - w.frame.z0));
        EXPECT_EQ((*t)->x_period, S * 64);
        // The open line between the rooms shows its middle texture from room
        // 0 only where it covers the opening (128 high, a window of 128).
        auto mid = (**fn)(mesh(w.frame, 64, 16), mesh(w.frame, 64, 100), "mid");
        ASSERT_TRUE(mid.ok());
        EXPECT_TRUE(mid->has_value()) << fewer_sides;
    }
}
