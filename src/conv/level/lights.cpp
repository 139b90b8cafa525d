// Level conversion, per floor piece: which light a polygon gets. Plain
// light levels share the 21 static lights; blinking, strobing, glowing and
// flickering sectors get an effect light shared by every piece of the same
// effect, level, minimum and phase.
#include "conv/level/steps.h"

#include <zlib.h>

#include <algorithm>

#include "conv/py.h"

namespace conv::level {

namespace {

// Doom's sector light effects that become effect lights: random blink (1),
// fast strobe (2), slow strobe (3), strobe with damage (4), glow (8), slow and
// fast synchronized strobe (12, 13) and fire flicker (17).
bool makes_effect(int64_t e) {
    switch (e) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 12:
    case 13:
    case 17:
        return true;
    default:
        return false;
    }
}

// A stable phase per sector, so that sectors with one effect flash at
// different but reproducible times.
int64_t phase_of(int64_t e, int64_t s) {
    if (e == 12 || e == 13) {
        return 0; // synchronized
    }
    const std::string text = conv::py::itos(s);
    const uLong c = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()),
                          static_cast<uInt>(text.size()));
    return static_cast<int64_t>(static_cast<uint32_t>(c) % 60);
}

struct Wave {
    int64_t function, p1, p2, dp;
};

Wave wave_of(int64_t e, int64_t d) {
    switch (e) {
    case 2:
    case 4:
    case 13:
        return {0, 4, 13, 0};
    case 3:
    case 12:
        return {0, 4, 30, 0};
    case 8: {
        const int64_t p = std::max<int64_t>(conv::py::round_i64((static_cast<double>(d) / 8) * 30 / 35), 1);
        return {1, p, p, 0};
    }
    case 1:
        return {3, 7, 27, 21};
    default: // 17
        return {3, 3, 3, 0};
    }
}

} // namespace

int64_t light_index(Work& w, int64_t s, int64_t level, int64_t special) {
    const int64_t L = std::clamp<int64_t>(level, 0, 255);
    const int64_t fixed =
        std::clamp<int64_t>(conv::py::round_i64(static_cast<double>(255 - L) / 255 * 20), 0, 20);

    const int64_t e = special > 31 ? (special & 31) : special;
    if (!makes_effect(e)) {
        return fixed;
    }
    int64_t m = L;
    if (auto it = w.min_light.find(s); it != w.min_light.end()) {
        // A neighbour's level is limited like the sector's own, so that no
        // intensity falls outside 0..1.
        m = std::min(std::clamp<int64_t>(it->second, 0, 255), L);
    }
    if (e == 17) {
        m = std::max(std::min(m + 16, L), L - 48);
    } else if (m == L) {
        if (e == 1 || e == 8) {
            return fixed; // nothing darker to blink or glow towards
        }
        m = 0;
    }
    if (L - m <= 0) {
        return fixed;
    }
    const int64_t phase = phase_of(e, s);
    const std::array<int64_t, 4> key{e, L, m, phase};
    if (auto it = w.light_cache.find(key); it != w.light_cache.end()) {
        return it->second;
    }

    const Wave wave = wave_of(e, L - m);
    const double hi = static_cast<double>(L) / 255, lo = static_cast<double>(m) / 255;
    conv::mapbuild::Light light;
    light.fns[0] = {wave.function, wave.p1, wave.dp, hi, 0};
    light.fns[1] = {wave.function, wave.p2, wave.dp, lo, 0};
    light.fns[2] = {2, 30, 0, hi, 0};
    light.fns[3] = {0, 30, 0, lo, 0};
    light.fns[4] = {0, 30, 0, lo, 0};
    light.fns[5] = {2, 30, 0, lo, 0};
    light.type = 1;
    light.phase = phase;
    light.flags = 3;
    light.tag = 0;
    auto& lights = w.out.builder.lights;
    const auto index = static_cast<int64_t>(lights.size());
    lights.push_back(light);
    w.light_cache.emplace(key, index);
    return index;
}

} // namespace conv::level
