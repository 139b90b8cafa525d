// Lights of level polygons: static lights by light level, effect lights of
// Doom's blinking, strobing, glowing and flickering sectors, their sharing.
#include "conv/level/steps.h"

#include <gtest/gtest.h>

#include "level_strip.h"

using namespace conv::level;

namespace {

// Rooms whose neighbour minimum light the test sets itself.
struct OneRoom {
    // Must stay declared before w: members are initialised in declaration order, and w is bound to
    // what start() returns on this object.
    std::unique_ptr<lvtest::Strip> s = lvtest::strip(3);
    Work& w = s->start();
    // With the map empty, a sector counts as having no neighbour until a test enters a minimum for
    // it.
    OneRoom() { w.min_light.clear(); }
};

} // namespace

TEST(LevelLights, StaticLightByLevel) {
    struct Row {
        int64_t level, index;
    };
    // 128 gives (127/255)*20 = 9.96; levels outside 0..255 are limited first.
    const Row rows[] = {{255, 0}, {0, 20}, {128, 10}, {160, 7}, {300, 0}, {-40, 20}, {12, 19}};
    OneRoom r;
    for (const Row& row : rows) {
        EXPECT_EQ(light_index(r.w, 0, row.level, 0), row.index) << row.level;
    }
    // Static levels pick from the lights already present, so seven calls add none.
    EXPECT_EQ(r.w.out.builder.lights.size(), 21u);
}

TEST(LevelLights, EffectLights) {
    struct Row {
        const char* name;
        int64_t special, level;
        std::optional<int64_t> neighbour; // lowest light across the sector's lines
        bool effect;
        int64_t function, p1, p2, dp, minimum;
    };
    // Doom's tics, 35 a second, become 30 a second: a strobe is bright for 5*30/35 = 4 and dark
    // for 15 or 35 tics, giving 13 or 30. Flicker goes down to the higher of neighbour + 16 and
    // level - 48: 160 beside 64 gives max(80, 112) = 112. The low five bits of a special choose
    // the effect, so 0x62 acts as 2 and 33 as 1. Rows with neighbour 0 are static because of their
    // special, not for want of a darker neighbour.
    const Row rows[] = {
        {"blink without darker neighbour", 1, 160, std::nullopt, false, 0, 0, 0, 0, 0},
        {"blink beside a brighter one", 1, 160, 200, false, 0, 0, 0, 0, 0},
        {"blink beside 96", 1, 160, 96, true, 3, 7, 27, 21, 96},
        {"fast strobe alone goes to 0", 2, 160, std::nullopt, true, 0, 4, 13, 0, 0},
        {"slow strobe beside 100", 3, 160, 100, true, 0, 4, 30, 0, 100},
        {"damage strobe", 4, 160, 100, true, 0, 4, 13, 0, 100},
        {"glow alone", 8, 200, std::nullopt, false, 0, 0, 0, 0, 0},
        {"glow beside 136: period 8*30/35 to 7", 8, 200, 136, true, 1, 7, 7, 0, 136},
        {"glow beside 199: period at least 1", 8, 200, 199, true, 1, 1, 1, 0, 199},
        {"sync strobe slow", 12, 200, 64, true, 0, 4, 30, 0, 64},
        {"sync strobe fast", 13, 200, 64, true, 0, 4, 13, 0, 64},
        {"flicker beside 64", 17, 160, 64, true, 3, 3, 3, 0, 112},
        {"flicker beside 150: no room to flicker", 17, 160, 150, false, 0, 0, 0, 0, 0},
        {"flicker alone", 17, 160, std::nullopt, false, 0, 0, 0, 0, 0},
        {"flicker at 200 beside 64: 48 below", 17, 200, 64, true, 3, 3, 3, 0, 152},
        {"Boom 0x62 is fast strobe", 0x62, 160, std::nullopt, true, 0, 4, 13, 0, 0},
        {"Boom 33 is blink", 33, 160, 96, true, 3, 7, 27, 21, 96},
        {"effect 0 (special 64)", 64, 160, 0, false, 0, 0, 0, 0, 0},
        {"effect 9 (secret)", 9, 160, 0, false, 0, 0, 0, 0, 0},
        {"damage only", 7, 160, 0, false, 0, 0, 0, 0, 0},
        {"strobe at level 0", 2, 0, std::nullopt, false, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        // A fresh room for each row, so that an effect light gets index 21, the first after the
        // static ones, and cannot be shared with an earlier row.
        OneRoom r;
        if (row.neighbour) {
            r.w.min_light[0] = *row.neighbour;
        }
        const int64_t i = light_index(r.w, 0, row.level, row.special);
        const auto& lights = r.w.out.builder.lights;
        // Without an effect the sector falls back to a static light, and the list must not have
        // grown.
        if (!row.effect) {
            EXPECT_LT(i, 21) << row.name;
            EXPECT_EQ(lights.size(), 21u) << row.name;
            continue;
        }
        // Both checks end the test on failure, because lights[21] below exists only if a light was
        // added.
        ASSERT_EQ(i, 21) << row.name;
        ASSERT_EQ(lights.size(), 22u) << row.name;
        const auto& l = lights[21];
        // The intensities are compared exactly, without a tolerance, so this must be the same
        // division by 255 that gives the light's values.
        const double hi = static_cast<double>(row.level) / 255, lo = static_cast<double>(row.minimum) / 255;
        // The first two functions are the active pair: the first goes to the sector's own level
        // over p1, the second to the minimum over p2.
        EXPECT_EQ(l.fns[0].function, row.function) << row.name;
        EXPECT_EQ(l.fns[0].period, row.p1) << row.name;
        EXPECT_EQ(l.fns[0].delta_period, row.dp) << row.name;
        EXPECT_EQ(l.fns[0].intensity, hi) << row.name;
        EXPECT_EQ(l.fns[1].function, row.function) << row.name;
        EXPECT_EQ(l.fns[1].period, row.p2) << row.name;
        EXPECT_EQ(l.fns[1].delta_period, row.dp) << row.name;
        EXPECT_EQ(l.fns[1].intensity, lo) << row.name;
        // Becoming active, the inactive pair and becoming inactive.
        EXPECT_EQ(l.fns[2].function, 2) << row.name;
        EXPECT_EQ(l.fns[2].intensity, hi) << row.name;
        for (int k : {3, 4}) {
            EXPECT_EQ(l.fns[k].function, 0) << row.name;
            EXPECT_EQ(l.fns[k].intensity, lo) << row.name;
        }
        EXPECT_EQ(l.fns[5].function, 2) << row.name;
        EXPECT_EQ(l.fns[5].intensity, lo) << row.name;
        // The pointer difference gives the position in fns. From the third function on, the period
        // is a fixed 30 with no random part, whatever the row's effect.
        for (const auto& fn : l.fns) {
            EXPECT_EQ(fn.delta_intensity, 0) << row.name;
            if (&fn - &l.fns[0] >= 2) {
                EXPECT_EQ(fn.period, 30) << row.name;
                EXPECT_EQ(fn.delta_period, 0) << row.name;
            }
        }
        EXPECT_EQ(l.type, 1) << row.name;
        EXPECT_EQ(l.flags, 3) << row.name;
        EXPECT_EQ(l.tag, 0) << row.name;
        // Synchronized strobes start together; the others by sector 0's hash.
        EXPECT_EQ(l.phase, row.special == 12 || row.special == 13 ? 0 : 29) << row.name;
    }
}

// A neighbour level outside 0..255 (Doom-format light is a signed 16-bit
// field) is limited like the sector's own, so every intensity stays in 0..1.
TEST(LevelLights, NeighbourLevelsOutsideTheRangeAreLimited) {
    struct Row {
        const char* name;
        int64_t special, level, neighbour, minimum;
    };
    // The limit is applied before the effect's own arithmetic: for the flicker, -100 becomes 0,
    // and 0 + 16 = 16 is above 20 - 48. A neighbour of 300 becomes 255, which is brighter than
    // 100, so the glow stays static; minimum -1 marks that case.
    const Row rows[] = {
        {"strobe beside -100", 2, 100, -100, 0},
        {"blink beside -1", 1, 100, -1, 0},
        {"flicker at 20 beside -100", 17, 20, -100, 16},
        {"glow beside 300 keeps nothing", 8, 100, 300, -1},
    };
    for (const Row& row : rows) {
        OneRoom r;
        r.w.min_light[0] = row.neighbour;
        const int64_t i = light_index(r.w, 0, row.level, row.special);
        if (row.minimum < 0) {
            EXPECT_LT(i, 21) << row.name;
            continue;
        }
        ASSERT_EQ(i, 21) << row.name;
        // An unlimited -100 would give an intensity of about -0.39 here.
        for (const auto& fn : r.w.out.builder.lights[21].fns) {
            EXPECT_GE(fn.intensity, 0.0) << row.name;
            EXPECT_LE(fn.intensity, 1.0) << row.name;
        }
        EXPECT_EQ(r.w.out.builder.lights[21].fns[1].intensity, static_cast<double>(row.minimum) / 255)
            << row.name;
    }
}

TEST(LevelLights, SharedByEffectLevelMinimumAndPhase) {
    OneRoom r;
    // Both sectors get the same minimum, so in the calls below the phase is the one thing that can
    // keep their lights apart.
    for (int64_t s : {0, 1}) {
        r.w.min_light[s] = 64;
    }
    // Synchronized strobes of one level and minimum share a light.
    const int64_t a = light_index(r.w, 0, 200, 12);
    // Specials 12 and 13 have phase 0 in every sector, so the sector number makes no difference to
    // the light.
    EXPECT_EQ(light_index(r.w, 1, 200, 12), a);
    // Fast strobes of sectors 0 and 1 have phases 29 and 23: two lights.
    const int64_t b0 = light_index(r.w, 0, 200, 2);
    const int64_t b1 = light_index(r.w, 1, 200, 2);
    EXPECT_NE(b0, b1);
    EXPECT_EQ(r.w.out.builder.lights[static_cast<size_t>(b0)].phase, 29);
    EXPECT_EQ(r.w.out.builder.lights[static_cast<size_t>(b1)].phase, 23);
    // A second piece of a sector reuses its light; another level does not.
    EXPECT_EQ(light_index(r.w, 0, 200, 2), b0);
    // This call adds a light of its own, as the level is part of what must match.
    EXPECT_NE(light_index(r.w, 0, 199, 2), b0);
    // 21 static lights plus four: the shared synchronized strobe, the two fast strobes and the one
    // at level 199.
    EXPECT_EQ(r.w.out.builder.lights.size(), 25u);
}
