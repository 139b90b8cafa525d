// Texture looks: the per-level look keys from a Doom map's alignment data,
// the 256-look limit of a collection, and the drawing of one look.
#include "conv/looks.h"

#include <cmath>
#include <set>
#include <tuple>

#include "conv/py.h"
#include "resources.h"
#include "walls.h"

namespace conv::looks {

namespace {

bool no_texture(const std::string& name) {
    return name.empty() || name == "-";
}

// A scale from the map's alignment data; 0 and non-finite values mean 1.
double usable(double k) {
    // NaN and infinity fail the isfinite test, so the divisions by this scale in aligned_key get a
    // finite, non-zero value.
    return std::isfinite(k) && k != 0 ? k : 1;
}

// a modulo m, the remainder taking a's sign, then |m| added when negative.
double wrap_mod(double a, double m) {
    // fmod keeps the sign of a, so -10 modulo 128 comes back as -10 and is lifted to 118.
    double c = std::fmod(a, m);
    if (c < 0) {
        c += std::fabs(m);
    }
    return c;
}

constexpr double LIMIT = 256;

// One side part: the alignment numbers step 3 reads.
struct PartAlign {
    double ox = 0, oy = 0, kx = 1, ky = 1;
};

// Entry 0 is top, 1 middle and 2 bottom, matching Part and part_names. Alignment data wins when
// the map has it for this side. Otherwise own_offsets decides whether the side's own offsets serve
// all three parts or everything stays at the defaults.
std::array<PartAlign, 3> side_parts(const doommap::DoomMap& map, size_t i, bool own_offsets) {
    std::array<PartAlign, 3> parts;
    if (i < map.side_aligns.size()) {
        const align::SideAlign& a = map.side_aligns[i];
        parts[0] = {a.top_x, a.top_y, a.top_scale_x, a.top_scale_y};
        parts[1] = {a.mid_x, a.mid_y, a.mid_scale_x, a.mid_scale_y};
        parts[2] = {a.bottom_x, a.bottom_y, a.bottom_scale_x, a.bottom_scale_y};
    } else if (own_offsets) {
        const doommap::Side& sd = map.sides[i];
        for (PartAlign& p : parts) {
            p.ox = static_cast<double>(sd.x_offset);
            p.oy = static_cast<double>(sd.y_offset);
        }
    }
    return parts;
}

std::array<std::string, 3> part_names(const doommap::Side& sd) {
    return {conv::py::name(sd.upper), conv::py::name(sd.middle), conv::py::name(sd.lower)};
}

// The values index the arrays of side_parts and part_names, and side_keys casts its loop counter
// to this type, so the order must stay the same in all three places.
enum Part { TOP = 0, MID = 1, BOTTOM = 2 };

// The first of U, 2U, 4U that the needed height fits under (and the width
// repeats in, when one does); 0 when even 4U is too low.
double repeat_height(double need, double tw, double U) {
    // Example with U = 64: a need of 100 rules out 64. A width of 128 then gives 128, while a
    // width of 256 gives 256, the first period it repeats in. A width of 96 repeats in none of
    // them, so the second loop settles for 128.
    const double periods[3] = {U, 2 * U, 4 * U};
    if (periods[2] < need) {
        return 0;
    }
    for (double p : periods) {
        if (p >= need && fits(tw, p)) {
            return p;
        }
    }
    for (double p : periods) {
        if (p >= need) {
            return p;
        }
    }
    // For ordinary numbers the second loop has returned by now, since 4U is at least the need.
    // Only a NaN fails every comparison and gets here.
    return 0;
}

// Step 3 for one side part with a cached picture.
std::string aligned_key(const std::string& name, const textures::Img& img, const PartAlign& raw, Part part,
                        bool two_sided, bool wraps, int64_t flags, double f, double c, double of, double oc,
                        double line_length, double U) {
    const double kx = usable(raw.kx), ky = usable(raw.ky);
    // The picture's width in whole map units: 128 pixels at scale 1.2 would span 106.67 units and
    // are taken as 107.
    const double tw = static_cast<double>(img.width) /
                      whole_unit(kx, raw.kx == 1, static_cast<double>(img.width), img.xscale, false);
    const double th = static_cast<double>(img.height) /
                      whole_unit(ky, raw.ky == 1, static_cast<double>(img.height), img.yscale, false);
    // The offset is turned into map units with the unrounded scale, unlike th, which uses the
    // whole-unit one.
    const double yo = raw.oy / (std::fabs(ky) * img.yscale);

    // The opening runs from the higher floor to the lower ceiling. Sectors that do not overlap in
    // height would give a negative size, which is held at 0.
    const double hi = std::min(c, oc), lo = std::max(f, of);
    const double opening = std::max(hi - lo, 0.0);
    // ref is the height at which the picture's top edge sits, top is the upper edge of the wall
    // part, and height is how much wall the part covers.
    double ref = 0, top = 0, height = 0;
    if (!two_sided) {
        // With bit 16 the picture's bottom edge stands on the floor. For floor 0, ceiling 100 and
        // a picture 128 high, ref is 128 and the wall starts 28 units down the picture.
        ref = (flags & 16) != 0 ? f + th : c;
        top = c;
        height = std::max(c - f, 0.0);
    } else if (part == TOP) {
        // Without bit 8 the picture's bottom edge meets the other sector's ceiling. For ceilings
        // 128 and 96 and a picture 128 high, the part shows the picture from 96 units down.
        ref = (flags & 8) != 0 ? c : oc + th;
        top = c;
        height = std::max(c - oc, 0.0);
    } else if (part == BOTTOM) {
        // With bit 16 the picture hangs from this sector's ceiling, so its pattern runs on as if
        // the wall were unbroken. Otherwise it starts at the step's upper edge.
        ref = (flags & 16) != 0 ? c : of;
        top = of;
        height = std::max(of - f, 0.0);
    } else {
        ref = (flags & 16) != 0 ? lo + th : hi;
        top = hi;
        height = opening;
    }
    // How far below the picture's top edge the wall part begins. A negative phase means the
    // picture starts below the top of the part, leaving a gap above it.
    const double phase = yo + ref - top;

    align::Look look;
    look.x_scale = kx;
    look.y_scale = ky;
    if (two_sided && part == MID && !wraps) {
        // A middle texture is drawn once: pad it to a repeat period when the
        // single picture leaves part of the opening uncovered.
        if (opening > 0 && (phase < -0.5 || opening + phase > th + 0.5)) {
            // The repeat must hold the gap above plus the whole picture, and also reach the bottom
            // of the opening. An opening of 128 with a 64-high picture standing on its floor has
            // phase -64, so the need is 127.99. Taking off 0.01 keeps rounding noise from pushing
            // an exact 128 to the next period.
            const double need = std::max(th - std::min(phase, 0.0), opening + phase) - 0.01;
            look.repeat_height = repeat_height(need, tw, U);
        }
    } else if (th > 4 * U + 0.01) {
        // Taller than the largest period: roll the picture by whole world
        // units so that the part of it the wall shows lies inside.
        const double p = wrap_mod(phase, th);
        // When the part ends within the first 4U of the picture no roll is needed, and the look
        // can share its key with other unrolled uses.
        if (height + p > 4 * U) {
            // With U = 64, a picture 512 high, p = 200 and a wall of 100, the part would end at
            // 300, past 256, so the picture is rolled by 192. Adding 0.01 keeps a p of 191.995
            // from losing a whole unit.
            look.y_offset = U * std::floor((p + 0.01) / U);
        }
    }
    // The same roll sideways, with the line's length in place of the part's height. It applies to
    // all three parts, including a middle texture drawn once.
    if (tw > 4 * U + 0.01) {
        const double px = wrap_mod(raw.ox / (std::fabs(kx) * img.xscale), tw);
        if (line_length + px > 4 * U) {
            look.x_offset = U * std::floor((px + 0.01) / U);
        }
    }
    return align::Look::key(name, look);
}

bool valid_side(const doommap::DoomMap& map, int64_t side) {
    if (side == doommap::NO_SIDE || side < 0 || static_cast<size_t>(side) >= map.sides.size()) {
        return false;
    }
    const int64_t sector = map.sides[static_cast<size_t>(side)].sector;
    return sector >= 0 && static_cast<size_t>(sector) < map.sectors.size();
}

// Steps 2 and 3: the side keys.
std::vector<std::array<std::string, 3>> side_keys(const doommap::DoomMap& map, double U, const Cache& cache) {
    std::vector<std::array<std::string, 3>> keys(map.sides.size());
    // Every part first gets a key from its scales alone. Parts that the line loop below skips, for
    // want of a line, a valid sector or a cached picture, keep this key.
    for (size_t i = 0; i < map.sides.size(); ++i) {
        const auto names = part_names(map.sides[i]);
        const auto parts = side_parts(map, i, false);
        for (size_t p = 0; p < 3; ++p) {
            align::Look look;
            look.x_scale = usable(parts[p].kx);
            look.y_scale = usable(parts[p].ky);
            keys[i][p] = align::Look::key(names[p], look);
        }
    }

    // Sides drawn by polyobject segments are treated as one-sided further down, even when their
    // line has a valid side on the other face.
    std::set<int64_t> po_sides;
    for (const doommap::Poly& po : map.polys) {
        for (const doommap::PoSeg& seg : po.segments) {
            po_sides.insert(seg.side);
        }
    }
    std::set<int64_t> wrapping;
    for (const doommap::MidLine& ml : map.mid_lines) {
        if (ml.wrap) {
            wrapping.insert(ml.line);
        }
    }
    // A side has one set of keys, so when several lines share it, the first line in map order
    // decides its alignment.
    std::vector<bool> handled(map.sides.size(), false);
    const size_t nv = map.vertices.size();
    for (size_t li = 0; li < map.lines.size(); ++li) {
        const doommap::Line& line = map.lines[li];
        // The map loaders deliver valid vertex numbers; a line without both
        // ends cannot be measured, and its sides keep their first keys.
        if (line.v1 < 0 || line.v2 < 0 || static_cast<size_t>(line.v1) >= nv ||
            static_cast<size_t>(line.v2) >= nv) {
            continue;
        }
        const doommap::Vertex& a = map.vertices[static_cast<size_t>(line.v1)];
        const doommap::Vertex& b = map.vertices[static_cast<size_t>(line.v2)];
        const double length = walls::py_hypot(b.x - a.x, b.y - a.y);
        // Each side is visited with its opposite, so the same code serves the front and the back
        // of the line.
        const std::pair<int64_t, int64_t> sides[2] = {{line.front, line.back}, {line.back, line.front}};
        for (const auto& [self, other] : sides) {
            if (!valid_side(map, self) || handled[static_cast<size_t>(self)]) {
                continue;
            }
            handled[static_cast<size_t>(self)] = true;
            const size_t si = static_cast<size_t>(self);
            const doommap::Side& sd = map.sides[si];
            const auto parts = side_parts(map, si, true);
            const doommap::Sector& sec = map.sectors[static_cast<size_t>(sd.sector)];
            const double f = static_cast<double>(sec.floor_h), c = static_cast<double>(sec.ceil_h);
            const bool two_sided = valid_side(map, other) && !po_sides.contains(self);
            // These stay 0 for a one-sided wall. aligned_key still takes them into its opening,
            // but uses that result for two-sided lines only.
            double of = 0, oc = 0;
            if (two_sided) {
                const doommap::Sector& os =
                    map.sectors[static_cast<size_t>(map.sides[static_cast<size_t>(other)].sector)];
                of = static_cast<double>(os.floor_h);
                oc = static_cast<double>(os.ceil_h);
            }
            const auto names = part_names(sd);
            for (size_t p = 0; p < 3; ++p) {
                if (no_texture(names[p])) {
                    continue;
                }
                const textures::Img* img = cached(cache, WALL, names[p]);
                if (img == nullptr) {
                    continue;
                }
                keys[si][p] = aligned_key(names[p], *img, parts[p], static_cast<Part>(p), two_sided,
                                          wrapping.contains(static_cast<int64_t>(li)), line.flags, f, c, of,
                                          oc, length, U);
            }
        }
    }
    return keys;
}

// Step 4: the flat keys, counting the rotations that are no quarter turn.
std::vector<std::array<std::string, 2>> sector_keys(const doommap::DoomMap& map, uint64_t& turned) {
    std::vector<std::array<std::string, 2>> keys(map.sectors.size());
    for (size_t i = 0; i < map.sectors.size(); ++i) {
        const doommap::Sector& sec = map.sectors[i];
        for (size_t part = 0; part < 2; ++part) {
            const std::string name = conv::py::name(part == 0 ? sec.floor_tex : sec.ceil_tex);
            // Missing textures and sky flats carry the bare name without any alignment.
            // level_looks skips them when counting, so they take no place in the collection.
            if (no_texture(name) || name.starts_with("F_SKY")) {
                keys[i][part] = name;
                continue;
            }
            align::FlatAlign fa;
            // Sectors beyond the end of the alignment data use a default FlatAlign.
            if (i < map.flat_aligns.size()) {
                fa = part == 0 ? map.flat_aligns[i].first : map.flat_aligns[i].second;
            }
            // Brings the angle into one positive turn: -90 becomes 270.
            double r = std::fmod(fa.rotation, 360.0);
            if (r < 0) {
                r += 360;
            }
            const double q = std::round(r / 90);
            align::Look look;
            // An angle of 270 gives q = 3 and three turns. An angle of 359.995 rounds to q = 4,
            // which the modulo brings back to no turn. At 45 degrees the distance to the nearest
            // quarter is 45, so the flat is counted as turned instead.
            if (std::fabs(r - 90 * q) < 0.01) {
                look.turns = static_cast<uint8_t>(conv::py::floormod(conv::py::sat_i64(q), 4));
            } else {
                // The look keeps its default turns here, but its scales are still applied below.
                ++turned;
            }
            look.x_scale = usable(fa.xscale);
            look.y_scale = usable(fa.yscale);
            keys[i][part] = align::Look::key(name, look);
        }
    }
    return keys;
}

// Cuts the key at its first mark, giving the plain look that an aligned variant folds into.
std::string base_of(const std::string& key) {
    const size_t mark = key.find(align::KEY_MARK);
    return mark == std::string::npos ? key : key.substr(0, mark);
}

} // namespace

// The kind is exactly one character in front, so a wall texture and a flat of the same name get
// different entries.
std::string table_key(char kind, std::string_view key) {
    std::string k(1, kind);
    k += key;
    return k;
}

const Custom* find(const Table& table, char kind, std::string_view key) {
    if (table.empty()) {
        return nullptr;
    }
    if (auto it = table.find(table_key(kind, key)); it != table.end()) {
        return &it->second;
    }
    // level_looks folds rare variants without rewriting the keys of sides and sectors. A surface
    // whose aligned key has no entry therefore finds the plain look through its base name.
    const std::string base = align::Look::parse(key).first;
    if (auto it = table.find(table_key(kind, base)); it != table.end()) {
        return &it->second;
    }
    return nullptr;
}

// An absent entry and one holding a null pointer both give null. The cache keeps ownership, so the
// pointer must not outlive the entry.
const textures::Img* cached(const Cache& cache, char kind, const std::string& name) {
    auto it = cache.find({kind, name});
    return it == cache.end() ? nullptr : it->second.get();
}

bool fits(double length, double period) {
    // r is the number of repetitions, and length times its distance from a whole number is the
    // misfit in map units. A length of 128.01 in a period of 128 misses by 0.01 and fits, while 96
    // in 128 misses by 32. A length of 0 gives NaN in the second test and does not fit.
    const double r = period / length;
    return r > 0.99 && length * std::fabs(r - std::round(r)) < 0.02;
}

double whole_unit(double k, bool exact_one, double n, double i, bool flat) {
    const double e = std::isfinite(k) && k != 0 ? std::fabs(k) * i : i;
    if (e == 1 || flat) {
        return e;
    }
    const double q = n / e;
    // q is the span in map units. With n = 64 and i = 3 it is 21.33, rounded to 21 for an exact
    // scale of 1 and taken up to 22 otherwise. The small subtraction keeps 32.00001 from becoming
    // 33.
    const double m = exact_one ? std::round(q) : std::ceil(q - 0.0001);
    // At least one unit is kept, so a tiny picture whose span rounds to 0 does not cause a
    // division by zero.
    return n / std::max(m, 1.0);
}

LevelLooks level_looks(std::string_view level, const doommap::DoomMap& map, double s, const Cache& cache) {
    LevelLooks out;
    // 1. One world unit in map units.
    const double U = 1024 / s;
    // 2-4. Side and flat keys.
    out.looks.sides = side_keys(map, U, cache);
    out.looks.sectors = sector_keys(map, out.looks.turned_flats);

    // 5. How many surfaces use each look that has a picture.
    std::map<Look, int64_t> counts;
    for (const auto& keys : out.looks.sides) {
        for (const std::string& k : keys) {
            if (!no_texture(k)) {
                ++counts[{WALL, k}];
            }
        }
    }
    for (const auto& keys : out.looks.sectors) {
        for (const std::string& k : keys) {
            if (!no_texture(k) && !k.starts_with("F_SKY")) {
                ++counts[{FLAT, k}];
            }
        }
    }
    // Polyobject textures count as plain wall looks. Their names may carry trailing zero bytes and
    // lower-case letters, which must go before the cache lookup can match.
    for (const doommap::Poly& po : map.polys) {
        std::string name = po.texture;
        while (!name.empty() && name.back() == '\0') {
            name.pop_back();
        }
        name = resources::upper(name);
        if (cache.contains({WALL, name})) {
            ++counts[{WALL, name}];
        }
    }
    // Looks whose base name has no picture are removed before the limit is applied, so they push
    // nothing out. render relies on this, because it stops the run when a listed look has no
    // picture.
    for (auto it = counts.begin(); it != counts.end();) {
        if (cached(cache, it->first.first, base_of(it->first.second)) == nullptr) {
            it = counts.erase(it);
        } else {
            ++it;
        }
    }

    // 6. At most 256: fold the least used aligned variants into their plain
    // looks, and only then drop the least used plain looks.
    using Ranked = std::tuple<int64_t, char, std::string>;
    // Tuples sort by count, then kind, then key, so the first element is the least used look and
    // ties fall the same way on each run.
    std::set<Ranked> aligned;
    for (const auto& [look, n] : counts) {
        if (look.second.find(align::KEY_MARK) != std::string::npos) {
            aligned.insert({n, look.first, look.second});
        }
    }
    int64_t folded = 0;
    // A fold shrinks the collection only if the plain look is already counted. The first variant
    // of a base without one merely takes its place, and a second variant of that base then saves
    // an entry. That is why the size is tested again after every fold.
    while (counts.size() > LIMIT && !aligned.empty()) {
        // The binding is a copy, since the element is erased on the next line while its values are
        // still needed.
        const auto [n, kind, key] = *aligned.begin();
        aligned.erase(aligned.begin());
        counts.erase({kind, key});
        counts[{kind, base_of(key)}] += n;
        ++folded;
    }
    // Still being over the limit means that aligned is empty, so every look left is a plain one.
    if (counts.size() > LIMIT) {
        std::set<Ranked> plain;
        for (const auto& [look, n] : counts) {
            plain.insert({n, look.first, look.second});
        }
        int64_t dropped = 0;
        while (counts.size() > LIMIT) {
            // These are references into plain, so its element may be erased only after counts has
            // used the key.
            const auto& [n, kind, key] = *plain.begin();
            counts.erase({kind, key});
            plain.erase(plain.begin());
            ++dropped;
        }
        out.messages += std::string(level) + ": " + conv::py::itos(dropped) +
                        " of its least used textures left out (256 to a level): those surfaces show others\n";
    }
    if (folded > 0 || out.looks.turned_flats != 0) {
        out.messages += std::string(level) + ": texture alignment: " + conv::py::itos(folded) +
                        " rarely used scaled or turned textures left plain (256 to a level), " +
                        conv::py::utos(out.looks.turned_flats) +
                        " flats turned by other than quarter turns kept straight\n";
    }

    // 7. The look list, by kind then key.
    for (const auto& [look, n] : counts) {
        // The map already iterates by kind and then key, which puts flats ('F') ahead of walls
        // ('W').
        out.list.push_back(look);
    }
    return out;
}

Rendered render(const Cache& cache, const Look& look, double s) {
    const double U = 1024 / s;
    // 1. The look and its picture.
    const auto [base, al] = align::Look::parse(look.second);
    const bool flat = look.first == FLAT;
    const textures::Img* img = cached(cache, look.first, base);
    if (img == nullptr) {
        fatal("texture look without a picture: " + base);
    }
    // 2. Whole-unit scales.
    double ax = whole_unit(al.x_scale, al.x_scale == 1, static_cast<double>(img->width), img->xscale, flat);
    double ay = whole_unit(al.y_scale, al.y_scale == 1, static_cast<double>(img->height), img->yscale, flat);
    // Taken here because a quarter turn swaps ax and ay, and padding changes both H and ay.
    const double source_height = static_cast<double>(img->height) / ay;
    int64_t W = img->width, H = img->height;
    // A copy, since the cached picture is shared read-only and the steps below rewrite the pixels.
    std::vector<uint8_t> px = img->rgba;
    auto pixel = [](const std::vector<uint8_t>& from, int64_t w, int64_t x, int64_t y) {
        return &from[static_cast<size_t>((y * w + x) * 4)];
    };
    // Builds a picture of ow by oh by asking source which old pixel belongs at each new place.
    // source must return coordinates inside the old picture. px, W and H are replaced after the
    // loops, so source sees the old size throughout, and later steps see the new one.
    auto remap = [&](int64_t ow, int64_t oh, auto source) {
        std::vector<uint8_t> out(static_cast<size_t>(ow * oh * 4));
        for (int64_t y = 0; y < oh; ++y) {
            for (int64_t x = 0; x < ow; ++x) {
                const auto [sx, sy] = source(x, y);
                const uint8_t* p = pixel(px, W, sx, sy);
                std::copy(p, p + 4, &out[static_cast<size_t>((y * ow + x) * 4)]);
            }
        }
        px = std::move(out);
        W = ow;
        H = oh;
    };
    // 3. Mirror.
    if (al.x_scale < 0 || al.y_scale < 0) {
        const bool mx = al.x_scale < 0, my = al.y_scale < 0;
        remap(W, H, [&](int64_t x, int64_t y) { return std::pair{mx ? W - 1 - x : x, my ? H - 1 - y : y}; });
    }
    // 4. Clockwise quarter turns.
    switch (al.turns) {
    case 1:
        // Width and height change places. In a picture 4 wide and 2 high, the new top left pixel
        // comes from (0, 1), the old bottom left. The scales are swapped along with the axes.
        remap(H, W, [&](int64_t x, int64_t y) { return std::pair{y, H - 1 - x}; });
        std::swap(ax, ay);
        break;
    case 2:
        remap(W, H, [&](int64_t x, int64_t y) { return std::pair{W - 1 - x, H - 1 - y}; });
        break;
    case 3:
        // Three clockwise turns bring the old top right pixel to the top left.
        remap(H, W, [&](int64_t x, int64_t y) { return std::pair{W - 1 - y, x}; });
        std::swap(ax, ay);
        break;
    default:
        break;
    }
    // 5. Transparent rows up to the repeat height.
    if (al.repeat_height > 0) {
        // The row count is rounded to whole pixels but never cuts into the picture itself.
        const int64_t R = std::max(conv::py::sat_i64(std::round(al.repeat_height * ay)), H);
        // Rows are stored one after another, so growing the buffer adds rows at the bottom, and
        // zero bytes make them fully transparent.
        px.resize(static_cast<size_t>(W * R * 4), 0);
        H = R;
        // Rounding R shifts the scale slightly. At 1.488 pixels per unit a repeat of 64 needs
        // 95.26 rows and gets 95, so ay becomes 1.484 and the picture spans exactly 64 units.
        ay = static_cast<double>(R) / al.repeat_height;
    }
    // 6. Roll by the offsets.
    if (al.x_offset != 0 || al.y_offset != 0) {
        // Offsets become pixels with the final scales, so this has to follow the turns and the
        // padding. With an offset of 192 at scale 1, column 192 moves to the left edge and the
        // columns before it wrap round to the right.
        const int64_t ox = conv::py::sat_i64(std::round(al.x_offset * ax));
        const int64_t oy = conv::py::sat_i64(std::round(al.y_offset * ay));
        remap(W, H, [&](int64_t x, int64_t y) {
            return std::pair{conv::py::floormod(x + ox, W), conv::py::floormod(y + oy, H)};
        });
    }
    // 7-9. Measurements and the picture.
    Rendered r;
    r.width = static_cast<double>(W) / ax;
    r.height = static_cast<double>(H) / ay;
    // One period must suit both directions. With U = 64, a picture of 64 by 128 is even through
    // the period 128, while 64 by 96 fits none.
    r.uneven = true;
    for (double p : {U, 2 * U, 4 * U}) {
        if (fits(r.width, p) && fits(r.height, p)) {
            r.uneven = false;
            break;
        }
    }
    r.source_height = source_height;
    // These are the look's own scales without the whole-unit rounding, whereas the picture below
    // carries the adjusted ax and ay.
    r.x_scale = std::fabs(al.x_scale) * img->xscale;
    r.y_scale = std::fabs(al.y_scale) * img->yscale;
    r.x_offset = al.x_offset;
    r.y_offset = al.y_offset;
    r.picture.rgba = std::move(px);
    r.picture.width = W;
    r.picture.height = H;
    r.picture.xscale = ax;
    r.picture.yscale = ay;
    return r;
}

} // namespace conv::looks
