// Level conversion frame: the checks on entry, scale and origins (step A),
// the tables prepared for the texture and light steps, the level builder
// with its static lights, the order of the steps and the result (step Q).
#include "conv/level/steps.h"

#include <cmath>
#include <limits>

#include "conv/py.h"
#include "resources.h"

namespace conv::level {

namespace {

std::string range_error(std::string_view what, size_t index, std::string_view field, int64_t value) {
    return "list index out of range (" + std::string(what) + " " +
           conv::py::itos(static_cast<int64_t>(index)) + " " + std::string(field) + " " +
           conv::py::itos(value) + ")";
}

bool no_texture(const std::string& n) {
    return n.empty() || n == "-";
}

} // namespace

// Every index a map can hold out of range is checked once here, so that a
// bad map fails alone instead of reading past a table in a later step.
Status check_map(const doommap::DoomMap& m) {
    const auto nv = static_cast<int64_t>(m.vertices.size());
    const auto ns = static_cast<int64_t>(m.sides.size());
    const auto nsec = static_cast<int64_t>(m.sectors.size());
    for (size_t i = 0; i < m.lines.size(); ++i) {
        const auto& l = m.lines[i];
        for (int64_t v : {l.v1, l.v2}) {
            if (v < 0 || v >= nv) {
                return err(range_error("line", i, "vertex", v));
            }
        }
        for (int64_t s : {l.front, l.back}) {
            if (s != doommap::NO_SIDE && (s < 0 || s >= ns)) {
                return err(range_error("line", i, "side", doommap::side_in_file(s)));
            }
        }
    }
    for (size_t i = 0; i < m.sides.size(); ++i) {
        const int64_t s = m.sides[i].sector;
        if (s < 0 || s >= nsec) {
            return err(range_error("side", i, "sector", s));
        }
    }
    return {};
}

Status check_coordinates(const MapIn& in) {
    for (size_t i = 0; i < in.vertices.size(); ++i) {
        const auto& v = in.vertices[i];
        // NaN is tolerated (the frame ignores it); only far or infinite points
        // are refused.
        if (std::abs(v.x) > MAX_COORDINATE || std::abs(v.y) > MAX_COORDINATE) {
            return err("ValueError: vertex " + conv::py::itos(static_cast<int64_t>(i)) + " lies outside the map area (" +
                       conv::py::repr(v.x) + ", " + conv::py::repr(v.y) + "): coordinates must be within +/-" +
                       conv::py::repr(MAX_COORDINATE));
        }
    }
    return {};
}

Result<Frame> frame_of(const doommap::DoomMap& map, double scale, bool full_size, bool custom_textures) {
    if (map.vertices.empty()) {
        return err("ValueError: max() arg is an empty sequence");
    }
    if (map.sectors.empty()) {
        return err("ValueError: min() arg is an empty sequence");
    }
    const doommap::Extent e = doommap::extent(map);
    const double limit = e.fit;

    Frame f;
    if (custom_textures) {
        // Custom textures need 64 / n, the same rule as the texture step's.
        const double s = 64 / std::max(std::floor(64 / scale), 1.0);
        f.s = (s <= limit || full_size) ? s : 64 / std::max(std::ceil(64 / limit - 1e-6), 1.0);
    } else {
        f.s = full_size ? scale : std::min(scale, limit);
    }
    f.x0 = (e.min_x + e.max_x) / 2;
    f.y0 = (e.min_y + e.max_y) / 2;
    f.z0 = static_cast<double>(static_cast<__int128>(e.lowest) + e.highest) / 2;
    return f;
}

std::vector<conv::mapbuild::Light> static_lights() {
    std::vector<conv::mapbuild::Light> out;
    for (int k = 0; k <= 20; ++k) {
        conv::mapbuild::Light l;
        for (auto& fn : l.fns) {
            fn = conv::mapbuild::LightFn{0, 30, 0, 1.0 - k / 20.0, 0.0};
        }
        l.type = 0;
        l.phase = 0;
        l.flags = 3;
        l.tag = 0;
        out.push_back(l);
    }
    return out;
}

void first_textures(Work& w) {
    // Most fields are "-" or a texture the sector already has: those are
    // passed over on the raw field and a flag per sector, without making the
    // name or asking the maps. (A name is "-" or empty exactly when its
    // field is, once its trailing NULs are cut.)
    const size_t nsec = w.map.sectors.size();
    std::vector<uint8_t> have(nsec, 0); // bit 0 middle, 1 upper, 2 lower
    std::unordered_map<int64_t, std::string>* const maps[3] = {&w.first_mid, &w.first_upper, &w.first_lower};
    for (int k = 0; k < 3; ++k) {
        for (const auto& [s, name] : *maps[k]) {
            if (s >= 0 && static_cast<size_t>(s) < nsec) {
                have[static_cast<size_t>(s)] |= static_cast<uint8_t>(1 << k);
            }
        }
    }
    // The plain "-" of UDMF and the NUL-padded one of Doom-format maps are
    // settled inline; any other field goes the whole way.
    static constexpr std::string_view PADDED_DASH("-\0\0\0\0\0\0\0", 8);
    auto blank = [](const std::string& field) { return field == "-" || field == PADDED_DASH || field.empty(); };
    auto first = [&](int k, int64_t s, bool flagged, const std::string& field) {
        std::string_view raw = field;
        while (!raw.empty() && raw.back() == '\0') {
            raw.remove_suffix(1);
        }
        if (raw.empty() || raw == "-") {
            return;
        }
        std::unordered_map<int64_t, std::string>& dst = *maps[k];
        if (!flagged && dst.count(s) != 0) {
            return;
        }
        std::string n = conv::py::name(field);
        if (!no_texture(n)) {
            dst.emplace(s, std::move(n));
            if (flagged) {
                have[static_cast<size_t>(s)] |= static_cast<uint8_t>(1 << k);
            }
        }
    };
    for (const auto& side : w.map.sides) {
        const int64_t s = side.sector;
        const bool flagged = s >= 0 && static_cast<size_t>(s) < nsec;
        const std::string* fields[3] = {&side.middle, &side.upper, &side.lower};
        for (int k = 0; k < 3; ++k) {
            if ((flagged && (have[static_cast<size_t>(s)] & (1 << k)) != 0) || blank(*fields[k])) {
                continue;
            }
            first(k, s, flagged, *fields[k]);
        }
    }
    // A polyobject shows its own texture on its sides and as a door face.
    for (const auto& [sector, rec] : w.po_sectors.items()) {
        std::string t = w.map.polys[static_cast<size_t>(rec->poly)].texture;
        while (!t.empty() && t.back() == '\0') {
            t.pop_back();
        }
        t = resources::upper(t);
        if (!no_texture(t)) {
            w.first_mid[sector] = t;
            w.door_textures[sector] = t;
        }
    }
}

conv::mapbuild::T sky_texture(const TexKinds& kinds, int64_t collection, int64_t song) {
    conv::mapbuild::T t;
    for (const auto& [c, list] : kinds) {
        if (c != collection) {
            continue;
        }
        for (const auto& [kind, bitmaps] : list) {
            if (kind == "sky") {
                if (!bitmaps.empty()) {
                    t.shape = collection * 256 + bitmaps[0];
                    t.transfer = 0;
                    return t;
                }
                break;
            }
        }
        break;
    }
    t.shape = (27 + song) * 256;
    t.transfer = 9; // landscape
    return t;
}

void neighbour_min_light(Work& w) {
    const auto nsides = static_cast<int64_t>(w.map.sides.size());
    const auto nsec = static_cast<int64_t>(w.sectors.size());
    // Lowered in a flat table first; the map then gets one entry per sector
    // with a neighbour (none: the sector had no entry).
    std::vector<std::optional<int64_t>> lowest(static_cast<size_t>(std::max<int64_t>(nsec, 0)));
    for (const auto& l : w.map.lines) {
        if (l.front == doommap::NO_SIDE || l.back == doommap::NO_SIDE || l.front < 0 || l.back < 0 ||
            l.front >= nsides || l.back >= nsides) {
            continue;
        }
        const int64_t a = w.map.sides[static_cast<size_t>(l.front)].sector;
        const int64_t b = w.map.sides[static_cast<size_t>(l.back)].sector;
        if (a == b || a >= nsec || b >= nsec) {
            continue;
        }
        auto lower = [&](int64_t s, int64_t light) {
            if (s < 0) {
                auto [it, fresh] = w.min_light.try_emplace(s, 255);
                it->second = std::min(it->second, light);
                return;
            }
            std::optional<int64_t>& m = lowest[static_cast<size_t>(s)];
            m = std::min(m.value_or(255), light);
        };
        lower(a, w.sectors[static_cast<size_t>(b)].light);
        lower(b, w.sectors[static_cast<size_t>(a)].light);
    }
    for (size_t s = 0; s < lowest.size(); ++s) {
        if (lowest[s]) {
            auto [it, fresh] = w.min_light.try_emplace(static_cast<int64_t>(s), 255);
            it->second = std::min(it->second, *lowest[s]);
        }
    }
}

void prepare_tables(Work& w) {
    first_textures(w);
    w.sky = sky_texture(w.ctx.texture_kinds != nullptr ? *w.ctx.texture_kinds : TexKinds{}, w.opts.collection,
                        w.opts.song);
    neighbour_min_light(w);
}

conv::mapbuild::Builder new_builder(const Work& w) {
    conv::mapbuild::Builder b;
    b.name = w.extras.title ? *w.extras.title : w.name;
    b.lights = static_lights();
    b.environment = w.opts.environment;
    b.song = w.opts.song;
    b.near_tolerance = 1.5 * std::max(2 * w.frame.s, 1.2);
    b.end_clearance = 2.0;
    return b;
}

Result<LevelOut> build_level(std::string_view name, const MapIn& in, const Extras& extras, const Opts& opts,
                             Ctx& ctx) {
    const doommap::DoomMap& map = *in.map;
    Work w(name, in, extras, opts, ctx);

    // A: scale and origins.
    w.frame = TRY(frame_of(map, opts.scale, opts.full_size, opts.looks != nullptr));
    TRY_OK(check_map(map));
    TRY_OK(check_coordinates(in));
    // B: neighbours, working sectors, door-top heights.
    sector_neighbours(w);
    // C: polyobject sectors, sectors by tag, line specials.
    polyobject_sectors(w);
    sectors_by_tag(w);
    line_specials(w);
    // D: movers. E: tag numbering and keys.
    movers(w);
    tag_numbering(w);

    prepare_tables(w);
    w.out.builder = new_builder(w);
    // F: floor pieces.
    floor_pieces(w);
    // G: liquids. H, I: per floor piece, the polygon with its light and textures.
    TRY_OK(liquids(w));
    TRY_OK(level_polygons(w));
    // J: platforms. K: teleports and exits. L: switches, walk-over lines, ACS.
    TRY_OK(platforms(w));
    TRY_OK(teleports_and_exits(w));
    TRY_OK(switches_and_acs(w));
    // M: unwired specials. N: things to objects. O: MML and statistics.
    TRY_OK(unwired_specials(w));
    TRY_OK(things_to_objects(w));
    TRY_OK(level_mml(w));
    player_starts(w);
    // P: the wall model, only with custom textures.
    if (opts.looks != nullptr) {
        TRY_OK(wall_model(w));
    }

    // Q: the result.
    LevelOut& out = w.out;
    out.scale = w.frame.s;
    out.cell_count = static_cast<int64_t>(w.cells.size());
    for (const auto& [number, tag] : w.po_tag_map.items()) {
        out.po_tags.emplace_back(number, *tag);
    }
    for (const auto& [tag, v] : w.lua_moved.items()) {
        out.lua_moved.emplace_back(tag, *v);
    }
    for (const auto& [kind, classes] : w.kind_classes.items()) {
        out.kind_classes.emplace_back(kind, *classes);
    }
    return std::move(out);
}

} // namespace conv::level
