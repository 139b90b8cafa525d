// Map chunks: a finished level serialised big-endian into the engine's map
// chunks and the extension chunks (SLOP slopes, IX32 wide indexes, WC32 wide
// coordinates, LUAS script, MMLS MML).
#include <algorithm>
#include <cstring>

#include "conv/mapbuild.h"
#include "conv/py.h"
#include "conv/sprites.h"

namespace conv::mapbuild {

namespace {


constexpr size_t POINT_SIZE = 4;
constexpr size_t LINE_SIZE = 32;
constexpr size_t SIDE_SIZE = 64;
constexpr size_t POLY_SIZE = 128;
constexpr size_t SLOPE_SIZE = 48;
constexpr size_t LIGHT_SIZE = 100;
constexpr size_t OBJECT_SIZE = 16;
constexpr size_t MINF_SIZE = 88;
constexpr size_t PLAC_SIZE = 1536;
constexpr size_t PLATFORM_SIZE = 32;
constexpr size_t LIQUID_SIZE = 32;

const char* const H_RANGE = "error: 'h' format requires -32768 <= number <= 32767";
const char* const NEGATIVE = "error: argument out of range";
const char* const BIG_H_RANGE = "error: 'H' format requires 0 <= number <= 65535";

bool fits16(int64_t v) {
    return v >= -32768 && v <= 32767;
}

int64_t internal(double world) {
    return conv::py::round_i64(world * 1024.0);
}

// One chunk's growing buffer with the field kinds of the map format. The
// bytes written are b[0, len); b grows in large steps, so that each field is
// a plain store.
struct W {
    Bytes b;
    size_t len = 0;

    size_t size() const { return len; }
    void reserve(size_t n) {
        if (n > b.size()) {
            b.resize(n);
        }
    }
    char* room(size_t n) {
        if (len + n > b.size()) {
            b.resize(std::max(2 * b.size(), len + n + 256));
        }
        char* at = b.data() + len;
        len += n;
        return at;
    }
    void put16(int64_t v) {
        const auto u = static_cast<uint16_t>(v);
        char* at = room(2);
        at[0] = static_cast<char>(u >> 8);
        at[1] = static_cast<char>(u & 0xFF);
    }
    void put32(int64_t v) {
        const auto u = static_cast<uint32_t>(v);
        char* at = room(4);
        at[0] = static_cast<char>(u >> 24);
        at[1] = static_cast<char>((u >> 16) & 0xFF);
        at[2] = static_cast<char>((u >> 8) & 0xFF);
        at[3] = static_cast<char>(u & 0xFF);
    }
    void append(std::string_view bytes) {
        if (!bytes.empty()) {
            std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
        }
    }
    // The bytes written; the writer is empty afterwards.
    Bytes take() {
        b.resize(len);
        len = 0;
        return std::move(b);
    }

    void trunc16(int64_t v) { put16(v); }
    void trunc32(int64_t v) { put32(v); }
    void clamped(int64_t v) { put16(std::clamp<int64_t>(v, -32768, 32767)); }
    void index(int64_t v) { put16(fits16(v) ? v : -1); }
    void index(size_t v) {
        index(v > static_cast<size_t>(INT64_MAX) ? int64_t{-1} : static_cast<int64_t>(v));
    }
    Status s16(int64_t v) {
        if (!fits16(v)) {
            return err(H_RANGE);
        }
        put16(v);
        return {};
    }
    Status u16(int64_t v) {
        if (v < 0) {
            return err(NEGATIVE);
        }
        if (v > 65535) {
            return err(BIG_H_RANGE);
        }
        put16(v);
        return {};
    }
    // 16.16 fixed point, truncated toward zero.
    void fixed(double v) { put32(conv::py::sat_i64(v * 65536.0)); }
    void zeros(size_t n) { std::memset(room(n), 0, n); }

    // Checks a fixed-size record: the writer appended exactly `size` bytes.
    void check(size_t start, size_t size, const char* what) const {
        if (len - start != size) {
            fatal(std::string("map chunk record of wrong size: ") + what);
        }
    }
};

// Full values of 16-bit fields, per chunk tag, for WC32.
struct Register {
    std::vector<std::pair<std::string, std::vector<int64_t>>> entries;

    std::vector<int64_t>& at(const char* tag) {
        for (auto& e : entries) {
            if (e.first == tag) {
                return e.second;
            }
        }
        entries.emplace_back(tag, std::vector<int64_t>{});
        return entries.back().second;
    }
};

// A polygon list of a POLY record: the first 8 entries, padded with -1.
std::array<int64_t, 8> eight(const std::vector<int64_t>& v) {
    std::array<int64_t, 8> out;
    out.fill(-1);
    for (size_t i = 0; i < 8 && i < v.size(); ++i) {
        out[i] = v[i];
    }
    return out;
}

struct PolyLists {
    std::array<int64_t, 8> points, lines, neighbours, sides;
};

// The same of a list of indexes, each taken as a signed value.
std::array<int64_t, 8> eight(const std::vector<size_t>& v) {
    std::array<int64_t, 8> out;
    out.fill(-1);
    for (size_t i = 0; i < 8 && i < v.size(); ++i) {
        out[i] = static_cast<int64_t>(v[i]);
    }
    return out;
}

int64_t perm_value(const Poly& p) {
    switch (p.permutation.kind) {
    case Perm::NONE:
        return -1;
    case Perm::VALUE:
        return p.permutation.value;
    default:
        fatal("polygon permutation still refers to a polygon entry after build");
    }
}

} // namespace

Result<std::vector<Chunk>> Builder::chunks() {
    const size_t np = polygon_map.size();
    auto poly = [&](int64_t k) -> const Poly& {
        if (k < 0 || static_cast<size_t>(k) >= np) {
            fatal("output polygon " + conv::py::itos(k) + " outside the polygon map");
        }
        const size_t e = polygon_map[static_cast<size_t>(k)];
        if (e >= polygons.size()) {
            fatal("polygon map entry outside the polygon list");
        }
        return polygons[e];
    };
    Register reg;
    std::vector<Chunk> out;

    // PNTS
    {
        W w;
        w.reserve(POINT_SIZE * points.size());
        for (const Point& p : points) {
            w.clamped(p.x);
            w.clamped(p.y);
        }
        if (!points.empty()) {
            auto& r = reg.at("PNTS");
            for (const Point& p : points) {
                r.push_back(p.x);
                r.push_back(p.y);
            }
        }
        w.check(0, POINT_SIZE * points.size(), "PNTS");
        out.push_back({"PNTS", w.take()});
    }

    // LINS
    {
        W w;
        w.reserve(LINE_SIZE * lines.size());
        auto& r = reg.at("LINS");
        r.reserve(3 * lines.size());
        for (const Line& l : lines) {
            const size_t start = w.size();
            if (l.p1 >= points.size() || l.p2 >= points.size()) {
                fatal("line point outside the point list");
            }
            std::vector<const Poly*> owners;
            for (int64_t k : {l.poly1, l.poly2}) {
                if (k != -1) {
                    owners.push_back(&poly(k));
                }
            }
            if (owners.empty()) {
                fatal("line without an owner polygon");
            }
            int64_t hf = INT64_MIN, lc = INT64_MAX;
            for (const Poly* p : owners) {
                hf = std::max(hf, internal(p->floor_height));
                lc = std::min(lc, internal(p->ceiling_height));
            }
            int64_t flags = 0;
            const bool two = owners.size() == 2;
            if (!two || hf >= lc) {
                flags |= line_flags::Solid;
            }
            if (two && hf < lc) {
                flags |= line_flags::Transparent;
            }
            if (!two || internal(owners[0]->floor_height) != internal(owners[1]->floor_height) ||
                internal(owners[0]->ceiling_height) != internal(owners[1]->ceiling_height)) {
                flags |= line_flags::Elevation;
            }
            for (int64_t s : {l.side1, l.side2}) {
                if (s == -1) {
                    continue;
                }
                if (s < 0 || static_cast<size_t>(s) >= sides.size()) {
                    fatal("line side outside the side list");
                }
                const Side& sd = sides[static_cast<size_t>(s)];
                if (sd.transfer[0] == 9) {
                    flags |= line_flags::Landscape;
                }
                if (sd.shape[2] != 65535) {
                    flags |= line_flags::HasTransparentSide;
                    if (two) {
                        flags |= line_flags::Transparent;
                    }
                }
            }
            const Point& a = points[l.p1];
            const Point& b = points[l.p2];
            const double dx = static_cast<double>(b.x - a.x), dy = static_cast<double>(b.y - a.y);
            const int64_t len = conv::py::round_i64(mapgeom::length(dx, dy));
            w.index(l.p1);
            w.index(l.p2);
            w.trunc16(flags);
            w.clamped(len);
            w.clamped(hf);
            w.clamped(lc);
            w.index(l.side1);
            w.index(l.side2);
            w.index(l.poly1);
            w.index(l.poly2);
            w.zeros(12);
            w.check(start, LINE_SIZE, "LINS");
            r.insert(r.end(), {len, hf, lc});
        }
        out.push_back({"LINS", w.take()});
    }

    // SIDS
    {
        W w;
        w.reserve(SIDE_SIZE * sides.size());
        auto& r = reg.at("SIDS");
        r.reserve(14 * sides.size());
        for (const Side& s : sides) {
            const size_t start = w.size();
            TRY_OK(w.s16(s.type));
            TRY_OK(w.u16(s.flags));
            for (int k = 0; k < 3; ++k) {
                w.clamped(s.offset[k].first);
                w.clamped(s.offset[k].second);
                TRY_OK(w.u16(s.shape[k]));
            }
            w.zeros(16);
            TRY_OK(w.s16(s.panel_type));
            TRY_OK(w.s16(s.panel_permutation));
            for (int k = 0; k < 3; ++k) {
                TRY_OK(w.s16(s.transfer[k]));
            }
            w.index(s.polygon);
            w.index(s.line);
            for (int k = 0; k < 3; ++k) {
                TRY_OK(w.s16(s.light[k]));
            }
            w.zeros(6);
            w.check(start, SIDE_SIZE, "SIDS");
            for (int k = 0; k < 3; ++k) {
                r.push_back(s.offset[k].first);
                r.push_back(s.offset[k].second);
            }
            r.insert(r.end(), 8, 0);
        }
        out.push_back({"SIDS", w.take()});
    }

    // POLY, with the lists that IX32 repeats.
    std::vector<PolyLists> lists(np);
    {
        W w;
        w.reserve(POLY_SIZE * np);
        auto& r = reg.at("POLY");
        r.reserve(8 * np);
        std::vector<int64_t> nb, sd;
        for (size_t k = 0; k < np; ++k) {
            const Poly& p = poly(static_cast<int64_t>(k));
            const size_t start = w.size();
            nb.clear();
            sd.clear();
            for (size_t li : p.lines) {
                if (li >= lines.size()) {
                    fatal("polygon line outside the line list");
                }
                const Line& l = lines[li];
                if (l.poly1 == static_cast<int64_t>(k)) {
                    nb.push_back(l.poly2);
                    sd.push_back(l.side1);
                } else {
                    nb.push_back(l.poly1);
                    sd.push_back(l.side2);
                }
            }
            PolyLists& pl = lists[k];
            pl.points = eight(p.vertices);
            pl.lines = eight(p.lines);
            pl.neighbours = eight(nb);
            pl.sides = eight(sd);
            const int64_t fh = internal(p.floor_height), ch = internal(p.ceiling_height);
            const auto fo = p.floor_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            const auto co = p.ceiling_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            TRY_OK(w.s16(p.type.value_or(0)));
            w.trunc16(0);
            w.index(perm_value(p));
            w.trunc16(static_cast<int64_t>(p.vertices.size()));
            for (int64_t v : pl.points) {
                w.index(v);
            }
            for (int64_t v : pl.lines) {
                w.index(v);
            }
            TRY_OK(w.u16(p.floor_texture ? p.floor_texture->shape : 65535));
            TRY_OK(w.u16(p.ceiling_texture ? p.ceiling_texture->shape : 65535));
            w.clamped(fh);
            w.clamped(ch);
            TRY_OK(w.s16(p.floor_light.value_or(8)));
            TRY_OK(w.s16(p.ceiling_light.value_or(12)));
            w.trunc32(0);
            for (int i = 0; i < 4; ++i) {
                w.trunc16(-1);
            }
            w.trunc16(p.floor_texture ? p.floor_texture->transfer : 0);
            w.trunc16(p.ceiling_texture ? p.ceiling_texture->transfer : 0);
            for (int64_t v : pl.neighbours) {
                w.index(v);
            }
            w.trunc16(-1);
            w.trunc16(-1);
            w.trunc16(0);
            w.trunc16(0);
            for (int64_t v : pl.sides) {
                w.index(v);
            }
            TRY_OK(w.s16(fo.first));
            TRY_OK(w.s16(fo.second));
            TRY_OK(w.s16(co.first));
            TRY_OK(w.s16(co.second));
            TRY_OK(w.s16(p.media.value_or(-1)));
            TRY_OK(w.s16(p.media_light ? *p.media_light : p.floor_light.value_or(8)));
            for (int i = 0; i < 3; ++i) {
                w.trunc16(-1);
            }
            w.trunc16(0);
            w.check(start, POLY_SIZE, "POLY");
            r.insert(r.end(), {fh, ch, 0, 0, fo.first, fo.second, co.first, co.second});
        }
        out.push_back({"POLY", w.take()});
    }

    // SLOP
    {
        W w;
        size_t n = 0;
        for (size_t k = 0; k < np; ++k) {
            const Poly& p = poly(static_cast<int64_t>(k));
            if (!p.floor_plane && !p.ceiling_plane) {
                continue;
            }
            ++n;
            const size_t start = w.size();
            w.trunc32(static_cast<int64_t>(k));
            w.trunc16((p.floor_plane ? 1 : 0) + (p.ceiling_plane ? 2 : 0));
            w.trunc16(0);
            for (const auto* plane : {&p.floor_plane, &p.ceiling_plane}) {
                for (int i = 0; i < 5; ++i) {
                    w.trunc32(*plane ? (**plane)[static_cast<size_t>(i)] : 0);
                }
            }
            w.check(start, SLOPE_SIZE, "SLOP");
        }
        if (n > 0) {
            W head;
            head.trunc16(1);
            head.trunc16(0);
            head.trunc32(static_cast<int64_t>(n));
            out.push_back({"SLOP", head.take() + w.take()});
        }
    }

    // LITE
    {
        W w;
        for (const Light& l : lights) {
            const size_t start = w.size();
            w.trunc16(l.type);
            w.trunc16(l.flags);
            w.trunc16(l.phase);
            for (const LightFn& f : l.fns) {
                w.trunc16(f.function);
                w.trunc16(f.period);
                w.trunc16(f.delta_period);
                w.fixed(f.intensity);
                w.fixed(f.delta_intensity);
            }
            w.trunc16(l.tag);
            w.zeros(8);
            w.check(start, LIGHT_SIZE, "LITE");
        }
        out.push_back({"LITE", w.take()});
    }

    // OBJS, counting items and monsters for plac.
    std::array<int64_t, 64> items{}, monsters{};
    {
        W w;
        auto& r = reg.at("OBJS");
        for (size_t i = 0; i < objects.size(); ++i) {
            const size_t k = TRY(locate(objects[i].x, objects[i].y, objects[i].layer));
            Obj& o = objects[i];
            o.polygon = static_cast<int64_t>(k);
            const size_t start = w.size();
            const int64_t x = internal(o.x), y = internal(o.y), z = internal(o.z);
            TRY_OK(w.s16(o.type));
            TRY_OK(w.s16(o.index));
            TRY_OK(w.s16(o.facing));
            w.index(o.polygon);
            w.clamped(x);
            w.clamped(y);
            w.clamped(z);
            TRY_OK(w.u16(o.flags));
            w.check(start, OBJECT_SIZE, "OBJS");
            r.insert(r.end(), {x, y, z});
            if (o.index >= 0 && o.index < 64) {
                if (o.type == 2) {
                    ++items[static_cast<size_t>(o.index)];
                } else if (o.type == 0) {
                    ++monsters[static_cast<size_t>(o.index)];
                }
            }
        }
        out.push_back({"OBJS", w.take()});
    }

    out.push_back({"NOTE", {}});

    // Minf
    {
        W w;
        w.trunc16(environment);
        w.trunc16(0);
        w.trunc16(song);
        w.trunc16(0);
        w.trunc16(0);
        w.zeros(8);
        w.append(TRY(macstr(name, 66)));
        w.trunc32(entry_flags);
        w.check(0, MINF_SIZE, "Minf");
        out.push_back({"Minf", w.take()});
    }

    // plac: item records 0..63, then monster records 0..63.
    {
        W w;
        for (int64_t n : items) {
            for (int64_t v :
                 n > 0 ? std::array<int64_t, 6>{0, n, n, n, -1, 65535} : std::array<int64_t, 6>{}) {
                w.trunc16(v);
            }
        }
        for (int64_t n : monsters) {
            for (int64_t v : n > 0 ? std::array<int64_t, 6>{0, n, 0, n, 0, 0} : std::array<int64_t, 6>{}) {
                w.trunc16(v);
            }
        }
        w.check(0, PLAC_SIZE, "plac");
        out.push_back({"plac", w.take()});
    }

    // plat
    {
        W w;
        auto& r = reg.at("plat");
        for (const Platform& p : platforms) {
            if (!p.polygon) {
                fatal("platform without an output polygon at chunk writing");
            }
            const size_t start = w.size();
            const int64_t hi = internal(p.max_height), lo = internal(p.min_height);
            TRY_OK(w.s16(p.type));
            TRY_OK(w.s16(p.speed));
            TRY_OK(w.s16(p.delay));
            w.clamped(hi);
            w.clamped(lo);
            w.trunc32(p.flags);
            w.index(*p.polygon);
            TRY_OK(w.s16(p.tag));
            w.zeros(14);
            w.check(start, PLATFORM_SIZE, "plat");
            r.insert(r.end(), {hi, lo});
        }
        out.push_back({"plat", w.take()});
    }

    // IX32: every index at full width, for levels past 16-bit record counts.
    // Counts are unsigned 32-bit like the indexes that follow them.
    if (points.size() > 32767 || lines.size() > 32767 || sides.size() > 32767 || np > 32767) {
        W w;
        w.trunc16(2);
        w.trunc16(0);
        for (size_t n : {lines.size(), sides.size(), np, objects.size(), platforms.size()}) {
            w.trunc32(static_cast<int64_t>(n));
        }
        for (const Line& l : lines) {
            for (int64_t v : {static_cast<int64_t>(l.p1), static_cast<int64_t>(l.p2), l.side1, l.side2,
                              l.poly1, l.poly2}) {
                w.trunc32(v);
            }
        }
        for (const Side& s : sides) {
            w.trunc32(static_cast<int64_t>(s.polygon));
            w.trunc32(static_cast<int64_t>(s.line));
        }
        for (const PolyLists& pl : lists) {
            for (const auto* a : {&pl.points, &pl.lines, &pl.neighbours, &pl.sides}) {
                for (int64_t v : *a) {
                    w.trunc32(v);
                }
            }
        }
        for (const Obj& o : objects) {
            w.trunc32(o.polygon);
        }
        for (const Platform& p : platforms) {
            w.trunc32(static_cast<int64_t>(*p.polygon));
        }
        for (size_t k = 0; k < np; ++k) {
            w.trunc32(perm_value(poly(static_cast<int64_t>(k))));
        }
        out.push_back({"IX32", w.take()});
    }

    // medi
    {
        W w;
        auto& r = reg.at("medi");
        for (const Liquid& l : liquids) {
            const size_t start = w.size();
            const int64_t mag = internal(l.magnitude), lo = internal(l.low), hi = internal(l.high);
            w.trunc16(l.type);
            w.trunc16(l.flags);
            TRY_OK(w.s16(l.light));
            w.trunc16(conv::py::round_i64(l.direction * 512 / 360) & 0x1FF);
            w.clamped(mag);
            w.clamped(lo);
            w.clamped(hi);
            w.zeros(6);
            w.fixed(l.min_light);
            w.zeros(8);
            w.check(start, LIQUID_SIZE, "medi");
            r.insert(r.end(), {mag, lo, hi, 0, 0, 0});
        }
        out.push_back({"medi", w.take()});
    }

    // LUAS, MMLS
    for (const auto& [tag, text] :
         {std::pair<const char*, const std::optional<std::string>*>{"LUAS", &lua},
          std::pair<const char*, const std::optional<std::string>*>{"MMLS", &mml}}) {
        if (!*text || (*text)->empty()) {
            continue;
        }
        const Bytes body = TRY(conv::py::mac_roman(**text));
        W w;
        w.trunc16(0);
        w.trunc32(0);
        w.append(TRY(macstr(name, 66)));
        w.trunc32(static_cast<int64_t>(body.size()));
        w.append(body);
        out.push_back({tag, w.take()});
    }

    // WC32: the registered fields of every chunk that has a value past 16 bits.
    {
        std::vector<const std::pair<std::string, std::vector<int64_t>>*> wide;
        for (const auto& e : reg.entries) {
            if (std::any_of(e.second.begin(), e.second.end(), [](int64_t v) { return !fits16(v); })) {
                wide.push_back(&e);
            }
        }
        if (!wide.empty()) {
            W w;
            w.trunc16(1);
            w.trunc16(static_cast<int64_t>(wide.size()));
            for (const auto* e : wide) {
                w.append(e->first);
                w.trunc32(static_cast<int64_t>(e->second.size()));
                for (int64_t v : e->second) {
                    w.trunc32(v);
                }
            }
            out.push_back({"WC32", w.take()});
        }
    }

    out.push_back({"ambi", {}});
    out.push_back({"bonk", {}});
    return out;
}

} // namespace conv::mapbuild
