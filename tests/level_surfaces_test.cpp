// Wall and flat textures of level polygons: which Doom name and role each
// texture is chosen for, liquid falls, door faces, skies, the custom-texture
// fallbacks and wall function, and custom flat origins.
#include "conv/level/steps.h"

#include <gtest/gtest.h>

#include "level_strip.h"

using namespace conv::level;
using conv::mapbuild::Slot;

namespace {

// A texture map names the shape of each texture, so the shape shows which
// name a texture was chosen for: collection 18, bitmap n.
constexpr int64_t shape(int64_t n) {
    // Packs collection and bitmap into one number, so shape(4) is 18 * 256 + 4 = 4612. The map
    // values below carry no collection of their own, so the level's collection, 18 in these tests,
    // is added to them.
    return 18 * 256 + n;
}

// The keys are in upper case because names are looked up that way, which is how the "startan3" row
// finds bitmap 3. DOOR0 is left out on purpose of the lookup: a name the map lacks goes to the
// kind table, and that gives the two faceless doors bitmap 18.
const TexMap NAMES = {{"FLAT1", "1"},     {"CEIL1_1", "2"},  {"STARTAN3", "3"}, {"SFALL1", "4"},
                      {"BLOODFALL", "5"}, {"BLODFALL", "6"}, {"STEP1", "7"},    {"DOORX", "8"},
                      {"NUKAGE1", "9"},   {"F_SK", "12"},    {"F_SKY1", "13"}};

struct Tex {
    int64_t shape, transfer;
};

// Reads a slot as a stock texture. Any slot kind other than TEX gives nullopt, so an expected
// nullopt means "no texture of its own" and does not tell the other kinds apart.
std::optional<Tex> slot_tex(const Slot& s) {
    if (s.kind != Slot::TEX) {
        return std::nullopt;
    }
    return Tex{s.tex.shape, s.tex.transfer};
}

// Two empty values are equal and an empty one never equals a set one. The contents are read only
// once both are known to be set.
bool operator==(const std::optional<Tex>& a, const std::optional<Tex>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->shape == b->shape && a->transfer == b->transfer);
}

// Works only for a wall with a plain texture: p.wall must be set, and std::get throws when the
// source holds a wall function, as it does with custom textures.
const conv::mapbuild::T& wall_texture(const conv::mapbuild::Poly& p) {
    return std::get<conv::mapbuild::T>(p.wall->source);
}

} // namespace

TEST(LevelSurfaces, StockTexturesOfASector) {
    using Setup = void (*)(lvtest::Strip&);
    using Tables = void (*)(Work&);
    // The two callbacks run on either side of start(). The setup edits the map, from which start()
    // derives its tables, and the tables callback edits the finished working tables, which do not
    // exist before that.
    struct Row {
        const char* name;
        Setup setup;
        Tables tables;
        Tex floor, ceiling, wall;
        std::optional<Tex> high, low, door_face;
    };
    // 28 * 256 = 7168 is bitmap 0 of collection 28, so a sky takes its shape neither from
    // collection 18 nor from the 13 that the map gives F_SKY1.
    const Tex sky{28 * 256, 9}; // the infinity set has no sky kind
    // Without a middle texture the wall takes the floor flat's name, so a changed floor changes
    // both. With floor "f_sky1" the floor is the sky, but the wall is looked up as an ordinary
    // name and gets shape(13). Transfer 34 marks a flowing fall. It appears only where a side
    // names a fall, not where the liquid flat NUKAGE1 stands in for a missing wall.
    const Row rows[] = {
        {"no middle texture: the floor flat names the wall",
         [](lvtest::Strip&) {},
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a liquid flat as wall never flows",
         [](lvtest::Strip& s) { s.sector(0).floor_tex = "NUKAGE1"; },
         [](Work&) {},
         {shape(9), 0},
         {shape(2), 0},
         {shape(9), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a middle fall flows",
         [](lvtest::Strip& s) { s.side_of(0).middle = "SFALL1"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(4), 34},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a middle wall",
         [](lvtest::Strip& s) { s.side_of(0).middle = "startan3"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(3), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"an upper fall flows",
         [](lvtest::Strip& s) { s.side_of(0).upper = "BLOODFALL"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         Tex{shape(5), 34},
         std::nullopt,
         std::nullopt},
        {"BLODFALL is no fall",
         [](lvtest::Strip& s) { s.side_of(0).upper = "BLODFALL"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         Tex{shape(6), 0},
         std::nullopt,
         std::nullopt},
        {"a lower wall",
         [](lvtest::Strip& s) { s.side_of(0).lower = "STEP1"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         Tex{shape(7), 0},
         std::nullopt},
        {"a door shows its face texture",
         [](lvtest::Strip&) {},
         [](Work& w) {
             // The action is what makes sector 0 a door; the texture entry only names its face.
             // The later row that sets the name alone therefore expects no door face.
             w.door_actions.set(0, DoorAction::raise);
             w.door_textures[0] = "DOORX";
         },
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         Tex{shape(8), 0}},
        {"a door without face: DOOR0 by role door",
         [](lvtest::Strip&) {},
         [](Work& w) { w.door_actions.set(0, DoorAction::open); },
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         Tex{shape(18), 0}},
        {"a polyobject sector is a door",
         [](lvtest::Strip&) {},
         [](Work& w) { w.po_sectors.set(0, PolySector{}); },
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         Tex{shape(18), 0}},
        {"a face texture alone makes no door",
         [](lvtest::Strip&) {},
         [](Work& w) { w.door_textures[0] = "DOORX"; },
         {shape(1), 0},
         {shape(2), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a sky ceiling",
         [](lvtest::Strip& s) { s.sector(0).ceil_tex = "F_SKY1"; },
         [](Work&) {},
         {shape(1), 0},
         sky,
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"a sky floor",
         [](lvtest::Strip& s) { s.sector(0).floor_tex = "f_sky1"; },
         [](Work&) {},
         sky,
         {shape(2), 0},
         {shape(13), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"F_SK is an ordinary flat",
         [](lvtest::Strip& s) { s.sector(0).ceil_tex = "F_SK"; },
         [](Work&) {},
         {shape(1), 0},
         {shape(12), 0},
         {shape(1), 0},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    for (const Row& r : rows) {
        // A new strip for each row keeps one row's map edits and door tables from reaching the
        // next.
        auto s = lvtest::strip(3);
        // Must come before start(), which passes the texture map on only if it is already filled.
        s->texture_map = NAMES;
        r.setup(*s);
        Work& w = s->start();
        r.tables(w);
        conv::mapbuild::Poly p;
        // Empty looks and false for the custom walls select the stock path: plain textures, no
        // flat origins and nothing stored in w.fallback, as the checks at the end of the loop
        // require.
        ASSERT_TRUE(polygon_textures(w, 0, s->room_piece(0).ring, FlatLooks{}, false, p)) << r.name;
        // The checks below dereference these three optionals, so the row stops here if one is
        // unset.
        ASSERT_TRUE(p.floor_texture && p.ceiling_texture && p.wall) << r.name;
        EXPECT_EQ(p.floor_texture->shape, r.floor.shape) << r.name;
        EXPECT_EQ(p.floor_texture->transfer, r.floor.transfer) << r.name;
        EXPECT_EQ(p.ceiling_texture->shape, r.ceiling.shape) << r.name;
        EXPECT_EQ(p.ceiling_texture->transfer, r.ceiling.transfer) << r.name;
        EXPECT_EQ(wall_texture(p).shape, r.wall.shape) << r.name;
        EXPECT_EQ(wall_texture(p).transfer, r.wall.transfer) << r.name;
        EXPECT_TRUE(slot_tex(p.high) == r.high) << r.name;
        EXPECT_TRUE(slot_tex(p.low) == r.low) << r.name;
        EXPECT_TRUE(slot_tex(p.door_face) == r.door_face) << r.name;
        // Stock textures are plain, and only custom flats get origins.
        for (const conv::mapbuild::T* t : std::initializer_list<const conv::mapbuild::T*>{
                 &*p.floor_texture, &*p.ceiling_texture, &wall_texture(p)}) {
            EXPECT_FALSE(t->x_offset || t->y_offset || t->wrap) << r.name;
        }
        EXPECT_FALSE(p.floor_origin || p.ceiling_origin) << r.name;
        EXPECT_TRUE(w.fallback.empty()) << r.name;
    }
}

// Thirteen rooms are the fewest that contain a sector 12. The expected 15 is entry 1 of the door
// list, while sector 0's DOOR0 gives 18, entry 2, so the sector number really takes part in the
// hash.
TEST(LevelSurfaces, DoorFaceOfSector12IsChosenAsADoor) {
    // No texture map: DOOR12 is hashed with role door, "doorDOOR12", into
    // collection 18's door list 9, 15, 18, 21.
    auto s = lvtest::strip(13);
    Work& w = s->start();
    w.door_actions.set(12, DoorAction::raise);
    conv::mapbuild::Poly p;
    ASSERT_TRUE(polygon_textures(w, 12, s->room_piece(12).ring, FlatLooks{}, false, p));
    // The kind is checked first because the slot's texture means something only for TEX.
    ASSERT_EQ(p.door_face.kind, Slot::TEX);
    EXPECT_EQ(p.door_face.tex.shape, shape(15));
}

// Each row drops the names that failed in an earlier row. A dropped name goes to the kind table
// and succeeds, so the next bad entry shows itself. The reported value tells which choice failed
// first: with 'a', 'b' and 'c' all bad the floor's 'a' wins, and 'c' and 'd' are each reported
// ahead of the ceiling's 'b'.
TEST(LevelSurfaces, FirstFailingChoiceEndsTheLevel) {
    struct Row {
        const char* name;
        TexMap map;
        const char* want;
    };
    const Row rows[] = {
        {"floor first",
         {{"FLAT1", "a"}, {"CEIL1_1", "b"}, {"STARTAN3", "c"}},
         "invalid literal for int() with base 10: 'a'"},
        {"then the wall",
         {{"CEIL1_1", "b"}, {"STARTAN3", "c"}},
         "invalid literal for int() with base 10: 'c'"},
        {"then the upper wall",
         {{"CEIL1_1", "b"}, {"STEP1", "d"}},
         "invalid literal for int() with base 10: 'd'"},
        {"the ceiling last", {{"CEIL1_1", "b"}}, "invalid literal for int() with base 10: 'b'"},
    };
    for (const Row& r : rows) {
        auto s = lvtest::strip(3);
        s->texture_map = r.map;
        // With a middle texture the wall no longer borrows FLAT1, so floor and wall can fail
        // separately.
        s->side_of(0).middle = "STARTAN3";
        s->side_of(0).upper = "STEP1";
        Work& w = s->start();
        conv::mapbuild::Poly p;
        const Status st = polygon_textures(w, 0, s->room_piece(0).ring, FlatLooks{}, false, p);
        ASSERT_FALSE(st) << r.name;
        EXPECT_EQ(st.error(), r.want) << r.name;
    }
}

// With custom textures the stock choices are still made, but they are stored per sector in
// w.fallback while the polygon's wall slots point to the wall function.
TEST(LevelSurfaces, CustomTexturesKeepStockChoicesAsFallbacks) {
    auto s = lvtest::strip(3);
    s->texture_map = NAMES;
    s->side_of(0).middle = "SFALL1";
    s->side_of(0).upper = "STEP1";
    s->sector(1).ceil_tex = "F_SKY1";
    Work& w = s->start();
    // Sector 0 has to be a door for its door face slot to be filled.
    w.door_actions.set(0, DoorAction::raise);
    // Only the floor has a custom look, shape 5123 with transfer 27. The empty second entry leaves
    // the ceiling to the stock choice.
    const FlatLooks looks{FlatLook{20 * 256 + 3, 27, false, 64, 64}, std::nullopt};

    conv::mapbuild::Poly p;
    ASSERT_TRUE(polygon_textures(w, 0, s->room_piece(0).ring, looks, true, p));
    // The fallbacks: full, upper (its own), lower (the full wall's).
    const std::array<ShapeTransfer, 3> want{ShapeTransfer{shape(4), 34}, {shape(7), 0}, {shape(4), 34}};
    EXPECT_EQ(w.fallback.at(0), want);
    // Every wall section goes to the wall function.
    EXPECT_EQ(p.high.kind, Slot::MAIN);
    EXPECT_EQ(p.low.kind, Slot::MAIN);
    EXPECT_EQ(p.door_face.kind, Slot::MAIN);
    const auto* fn = std::get_if<std::shared_ptr<const conv::mapbuild::WallFn>>(&p.wall->source);
    // Two separate conditions: the variant holds a wall function at all, and the shared pointer in
    // it is not null. The calls below need both.
    ASSERT_TRUE(fn != nullptr && *fn != nullptr);
    const conv::mapbuild::Point a{0, 0, 0}, b{1024, 0, 0};
    // start() makes only an empty walls cell, so a valid kind gets as far as the missing service.
    // The unknown kind "top" gets a different error in the same state, which shows that the kind
    // is checked first.
    EXPECT_EQ((**fn)(a, b, "full").error(), "walls service not ready");
    EXPECT_EQ((**fn)(a, b, "top").error(), "wall kind top");
    // The custom floor and its origin; the stock ceiling gets one too.
    EXPECT_EQ(p.floor_texture->shape, 20 * 256 + 3);
    EXPECT_EQ(p.floor_texture->transfer, 27);
    EXPECT_EQ(p.ceiling_texture->shape, shape(2));
    EXPECT_TRUE(p.floor_origin);
    EXPECT_TRUE(p.ceiling_origin);

    // A landscape sky gets no origin.
    conv::mapbuild::Poly q;
    // Sector 1 has no custom look, yet its floor gets an origin: the custom flag decides that, not
    // the look.
    ASSERT_TRUE(polygon_textures(w, 1, s->room_piece(1).ring, FlatLooks{}, true, q));
    EXPECT_EQ(q.ceiling_texture->transfer, 9);
    EXPECT_FALSE(q.ceiling_origin);
    EXPECT_TRUE(q.floor_origin);
}

TEST(LevelSurfaces, FlatOriginsTurnThePanning) {
    struct Row {
        const char* name;
        double xpan, ypan, rotation;
        int64_t transfer;
        // Expected (x, y) after rounding and wrapping. For 90 degrees (16, 8) turns to (-8, 16),
        // and -8 wraps to 1016 with period 1024, to 2040 with 2048 and to 4088 with 4096.
        std::pair<int64_t, int64_t> origin;
    };
    // Scale 1 and origin 0: the origin is the turned panning modulo the period.
    const Row rows[] = {
        {"straight", 16, 8, 0, 0, {16, 8}},
        {"quarter turn: (-8, 16)", 16, 8, 90, 0, {1016, 16}},
        {"45 is no quarter turn", 16, 8, 45, 0, {16, 8}},
        {"-90 is 270: (8, -16)", 16, 8, -90, 0, {8, 1008}},
        {"half turn", 16, 8, 180, 0, {1008, 1016}},
        {"within 0.01 of a quarter", 16, 8, 89.995, 0, {1016, 16}},
        {"just below a full turn", 16, 8, 359.995, 0, {16, 8}},
        {"450 is 90", 16, 8, 450, 0, {1016, 16}},
        {"transfer 26: period 2048", 16, 8, 90, 26, {2040, 16}},
        // 28 to 36 are the scrolling and flowing variants of 0, 26 and 27,
        // each with the period of the mode it varies.
        {"transfer 27: period 4096", 16, 8, 90, 27, {4088, 16}},
        {"transfer 28: period 1024", 16, 8, 90, 28, {1016, 16}},
        {"transfer 32: period 2048", 16, 8, 90, 32, {2040, 16}},
        {"transfer 36: period 4096", 16, 8, 90, 36, {4088, 16}},
        {"transfer 37: period 1024", 16, 8, 90, 37, {1016, 16}},
        {"halves to even", 2.5, 3.5, 0, 0, {2, 4}},
    };
    for (const Row& r : rows) {
        auto s = lvtest::strip(3);
        Work& w = s->start();
        // Replaces the frame that start() computed. It has to be set before room_piece() is called
        // below, since that converts the ring with the current frame.
        w.frame = Frame{1, 0, 0, 0};
        s->map.flat_aligns.assign(3, {});
        // The pair holds the floor's alignment first and the ceiling's second; this test sets the
        // floor of sector 0.
        s->map.flat_aligns[0].first = align::FlatAlign{r.xpan, r.ypan, 1, 1, r.rotation};
        EXPECT_EQ(flat_origin(w, r.transfer, 0, 0, std::nullopt, s->room_piece(0).ring), r.origin) << r.name;
    }
}

TEST(LevelSurfaces, FlatOriginsOfLevelOriginCeilingsAndHosts) {
    auto s = lvtest::strip(3);
    Work& w = s->start(); // scale 16, origin (96, 64)
    // Two records for three sectors, so sector 2 lies past the end and must be treated as having
    // no panning.
    s->map.flat_aligns.assign(2, {});
    s->map.flat_aligns[0].second = align::FlatAlign{16, 8, 1, 1, 0};
    s->map.flat_aligns[1].first = align::FlatAlign{4, 0, 1, 1, 0};
    const auto ring = s->room_piece(0).ring;
    // X = 16 * 96 + 16 * 16 = 1792, Y = 16 * 8 - 16 * 64 = -896.
    EXPECT_EQ(flat_origin(w, 0, 0, 1, std::nullopt, ring), (std::pair<int64_t, int64_t>{768, 128}));
    // The floor of sector 0 has no panning, so only the level origin counts: 16 * 96 = 1536 wraps
    // to 512, and -16 * 64 = -1024 wraps to 0.
    EXPECT_EQ(flat_origin(w, 0, 0, 0, std::nullopt, ring), (std::pair<int64_t, int64_t>{512, 0}));
    // Sector 2 has no alignment record; as a polyobject of sector 1 it has its host's.
    EXPECT_EQ(flat_origin(w, 0, 2, 0, std::nullopt, ring), (std::pair<int64_t, int64_t>{512, 0}));
    // The host's floor panning of 4 now applies: 1536 + 16 * 4 = 1600, which wraps to 576.
    w.po_host[2] = 1;
    EXPECT_EQ(flat_origin(w, 0, 2, 0, std::nullopt, ring), (std::pair<int64_t, int64_t>{576, 0}));
}

TEST(LevelSurfaces, UnevenFlatsStartAtTheRepeatUnderThePiece) {
    struct Row {
        const char* name;
        double xpan;
        int64_t right; // the ring's right edge
        std::pair<int64_t, int64_t> origin;
        // Expected number of seams. In the last row the start 10 + 16 = 26 plus the width of 1090
        // gives 1116, past the period of 1024, so one seam is counted.
        int64_t seams;
    };
    // Ring x from 10 to `right`, y from 20 to 84; flat 64 by 64 at scale 1;
    // y panning 8 gives d = 28 and a y origin of 8.
    const Row rows[] = {
        {"inside one repeat", 16, 74, {16, 8}, 0},
        {"within 1.01 of the repeat counts as 0", 53.5, 74, {1014, 8}, 0},
        {"a negative remainder is wrapped", -20, 74, {44, 8}, 0},
        {"spanning past the period is a seam", 16, 1100, {16, 8}, 1},
    };
    for (const Row& r : rows) {
        auto s = lvtest::strip(3);
        Work& w = s->start();
        w.frame = Frame{1, 0, 0, 0};
        s->map.flat_aligns.assign(1, {});
        // The x origin is the panned left edge modulo 64, less the edge itself. For -20 that is 10
        // - 20 = -10, wrapped to 54, less 10 = 44. For 53.5 it is 63.5, which counts as 0, and 0 -
        // 10 wraps to 1014.
        s->map.flat_aligns[0].first = align::FlatAlign{r.xpan, 8, 1, 1, 0};
        const planar::Ring ring{{10, 20}, {r.right, 20}, {r.right, 84}, {10, 84}};
        // The true marks the flat as uneven, which selects the repeat rule; the last two numbers
        // are the size of one repeat.
        const FlatLook look{0, 0, true, 64, 64};
        EXPECT_EQ(flat_origin(w, 0, 0, 0, look, ring), r.origin) << r.name;
        // The count is kept in the Work and adds up over calls, so it can be compared only because
        // this row has its own strip.
        EXPECT_EQ(w.texture_seams, r.seams) << r.name;
    }
}
