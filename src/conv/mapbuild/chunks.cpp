// Map chunks: a finished level serialised big-endian into the engine's map
// chunks and the extension chunks (SLOP slopes, IX32 wide indexes, WC32 wide
// coordinates, LUAS script, MMLS MML).
#include <algorithm>
#include <bit>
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

// One record's bytes: room for the whole record is taken at once, so that
// each 16- or 32-bit field is a plain store. Records have fixed layouts: a
// record that writes other than its size is a fault of this file, caught
// when the record is done (the writer's slack keeps a short overrun inside
// the buffer until then). A range error of a strict field is kept (the first
// one in field order) and reported once the record is written, as the
// level's error.
struct Rec {
    char* at;
    char* end;
    const char* bad = nullptr;

    [[noreturn]] static void overflow() { fatal("map chunk record written past its size"); }
    // Room of a field whose length comes from the data.
    char* take(size_t n) {
        if (static_cast<size_t>(end - at) < n) {
            overflow();
        }
        char* p = at;
        at += n;
        return p;
    }
    // Big-endian stores as one move each (the byte-wise form costs a
    // store per byte).
    void put16(int64_t v) {
        uint16_t u = static_cast<uint16_t>(v);
        if constexpr (std::endian::native == std::endian::little) {
            u = __builtin_bswap16(u);
        }
        std::memcpy(at, &u, 2);
        at += 2;
    }
    void put32(int64_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        if constexpr (std::endian::native == std::endian::little) {
            u = __builtin_bswap32(u);
        }
        std::memcpy(at, &u, 4);
        at += 4;
    }
    void append(std::string_view bytes) {
        if (!bytes.empty()) {
            std::memcpy(take(bytes.size()), bytes.data(), bytes.size());
        }
    }
    void fail(const char* text) {
        if (!bad) {
            bad = text;
        }
    }

    void trunc16(int64_t v) { put16(v); }
    void trunc32(int64_t v) { put32(v); }
    void clamped(int64_t v) { put16(std::clamp<int64_t>(v, -32768, 32767)); }
    void index(int64_t v) { put16(fits16(v) ? v : -1); }
    void index(size_t v) {
        index(v > static_cast<size_t>(INT64_MAX) ? int64_t{-1} : static_cast<int64_t>(v));
    }
    void s16(int64_t v) {
        if (!fits16(v)) {
            fail(H_RANGE);
        }
        put16(v);
    }
    void u16(int64_t v) {
        if (v < 0) {
            fail(NEGATIVE);
        } else if (v > 65535) {
            fail(BIG_H_RANGE);
        }
        put16(v);
    }
    // 16.16 fixed point, truncated toward zero.
    void fixed(double v) { put32(conv::py::sat_i64(v * 65536.0)); }
    void zeros(size_t n) { std::memset(take(n), 0, n); }
};

// One chunk's buffer, sized up front from the record counts; records are
// written into it one after another.
struct W {
    static constexpr size_t SLACK = 64;
    Bytes b;
    size_t len = 0;

    explicit W(size_t size = 0) : b(size + SLACK, '\0') {}
    size_t size() const { return len; }
    // Room for the next record of exactly n bytes; the buffer grows only
    // when the size given up front was short.
    Rec record(size_t n) {
        if (len + n + SLACK > b.size()) {
            grow(n);
        }
        char* at = b.data() + len;
        len += n;
        return Rec{at, at + n};
    }
    [[gnu::noinline]] void grow(size_t n) { b.resize(std::max(2 * b.size(), len + n + SLACK + 256)); }
    // Checks that the record filled its room; its range error, if any.
    // (The record is taken by value so that its cursor can stay in registers
    // while fields are stored.)
    static Status done(Rec r, const char* what) {
        if (r.at != r.end || r.bad) [[unlikely]] {
            return failed(r, what);
        }
        return {};
    }
    [[gnu::noinline]] static Status failed(Rec r, const char* what) {
        if (r.at != r.end) {
            fatal(std::string("map chunk record of wrong size: ") + what);
        }
        return err(r.bad);
    }
    // The bytes written; the writer is empty afterwards.
    Bytes take() {
        b.resize(len);
        len = 0;
        return std::move(b);
    }
};

// Full values of 16-bit fields, per chunk tag, for WC32. WC32 carries only the
// chunks with a value past 16 bits, so a chunk's values are only checked while
// it is written, and kept (gathered again from its records) only when one of
// them does not fit: ordinary levels keep none.
struct Register {
    std::vector<std::pair<std::string, std::vector<int64_t>>> wide; // in chunk order

    // The values of records 0 .. n - 1 (values(i, emit) emits record i's in
    // order) under `tag`, when `fits` is false.
    template <class Values> void keep(const char* tag, bool fits, size_t n, Values values) {
        if (fits) {
            return;
        }
        std::vector<int64_t>& v = wide.emplace_back(tag, std::vector<int64_t>{}).second;
        for (size_t i = 0; i < n; ++i) {
            values(i, [&](int64_t x) { v.push_back(x); });
        }
    }
};

// Whether every value fits 16 bits.
bool all_fit(std::initializer_list<int64_t> vs) {
    bool ok = true;
    for (int64_t v : vs) {
        ok &= fits16(v);
    }
    return ok;
}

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

// The Mac OS Roman bytes of a script text. ASCII text is its own encoding,
// so the long level scripts skip the per-character conversion.
Result<Bytes> script_bytes(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return Bytes(text);
    }
    return conv::py::mac_roman(text);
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
    // Internal floor and ceiling heights of the output polygons, read once
    // in order: the line records look them up by owner, and the large
    // polygon records would be read out of order.
    std::vector<std::pair<int64_t, int64_t>> heights(np);
    for (size_t k = 0; k < np; ++k) {
        if (polygon_map[k] < polygons.size()) {
            const Poly& p = polygons[polygon_map[k]];
            heights[k] = {internal(p.floor_height), internal(p.ceiling_height)};
        }
    }
    auto height_of = [&](int64_t k) -> const std::pair<int64_t, int64_t>& {
        poly(k); // checks k and its entry
        return heights[static_cast<size_t>(k)];
    };
    Register reg;
    std::vector<Chunk> out;
    out.reserve(20);

    // PNTS
    {
        W w(POINT_SIZE * points.size());
        bool fits = true;
        for (const Point& p : points) {
            Rec f = w.record(POINT_SIZE);
            f.clamped(p.x);
            f.clamped(p.y);
            TRY_OK(w.done(f, "PNTS"));
            fits &= all_fit({p.x, p.y});
        }
        reg.keep("PNTS", fits, points.size(), [&](size_t i, auto emit) {
            emit(points[i].x);
            emit(points[i].y);
        });
        out.push_back({"PNTS", w.take()});
    }

    // LINS
    {
        W w(LINE_SIZE * lines.size());
        // The heights and length of a line: what its record and the register
        // take from its owners and points.
        struct LineNums {
            int64_t hf, lc, len;
            bool two, level; // two owners; their floors and ceilings alike
        };
        auto line_nums = [&](const Line& l) {
            if (l.p1 >= points.size() || l.p2 >= points.size()) {
                fatal("line point outside the point list");
            }
            const std::pair<int64_t, int64_t>* owners[2];
            size_t n_owners = 0;
            for (int64_t k : {l.poly1, l.poly2}) {
                if (k != -1) {
                    owners[n_owners++] = &height_of(k);
                }
            }
            if (n_owners == 0) {
                fatal("line without an owner polygon");
            }
            LineNums n{INT64_MIN, INT64_MAX, 0, n_owners == 2, false};
            for (size_t i = 0; i < n_owners; ++i) {
                n.hf = std::max(n.hf, owners[i]->first);
                n.lc = std::min(n.lc, owners[i]->second);
            }
            n.level = n.two && *owners[0] == *owners[1];
            const Point& a = points[l.p1];
            const Point& b = points[l.p2];
            const double dx = static_cast<double>(b.x - a.x), dy = static_cast<double>(b.y - a.y);
            n.len = conv::py::round_i64(mapgeom::length(dx, dy));
            return n;
        };
        bool fits = true;
        for (const Line& l : lines) {
            const auto [hf, lc, len, two, level] = line_nums(l);
            int64_t flags = 0;
            if (!two || hf >= lc) {
                flags |= line_flags::Solid;
            }
            if (two && hf < lc) {
                flags |= line_flags::Transparent;
            }
            if (!level) {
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
            Rec f = w.record(LINE_SIZE);
            f.index(l.p1);
            f.index(l.p2);
            f.trunc16(flags);
            f.clamped(len);
            f.clamped(hf);
            f.clamped(lc);
            f.index(l.side1);
            f.index(l.side2);
            f.index(l.poly1);
            f.index(l.poly2);
            f.zeros(12);
            TRY_OK(w.done(f, "LINS"));
            fits &= all_fit({len, hf, lc});
        }
        reg.keep("LINS", fits, lines.size(), [&](size_t i, auto emit) {
            const LineNums n = line_nums(lines[i]);
            emit(n.len);
            emit(n.hf);
            emit(n.lc);
        });
        out.push_back({"LINS", w.take()});
    }

    // SIDS
    {
        W w(SIDE_SIZE * sides.size());
        bool fits = true;
        for (const Side& s : sides) {
            Rec f = w.record(SIDE_SIZE);
            f.s16(s.type);
            f.u16(s.flags);
            for (int k = 0; k < 3; ++k) {
                f.clamped(s.offset[k].first);
                f.clamped(s.offset[k].second);
                f.u16(s.shape[k]);
            }
            f.zeros(16);
            f.s16(s.panel_type);
            f.s16(s.panel_permutation);
            for (int k = 0; k < 3; ++k) {
                f.s16(s.transfer[k]);
            }
            f.index(s.polygon);
            f.index(s.line);
            for (int k = 0; k < 3; ++k) {
                f.s16(s.light[k]);
            }
            f.zeros(6);
            TRY_OK(w.done(f, "SIDS"));
            for (int k = 0; k < 3; ++k) {
                fits &= all_fit({s.offset[k].first, s.offset[k].second});
            }
        }
        reg.keep("SIDS", fits, sides.size(), [&](size_t i, auto emit) {
            const Side& s = sides[i];
            for (int k = 0; k < 3; ++k) {
                emit(s.offset[k].first);
                emit(s.offset[k].second);
            }
            for (int k = 0; k < 8; ++k) {
                emit(0);
            }
        });
        out.push_back({"SIDS", w.take()});
    }

    // POLY, with the lists that IX32 repeats.
    std::vector<PolyLists> lists(np);
    std::vector<size_t> sloped; // output polygons with a floor or ceiling plane
    {
        W w(POLY_SIZE * np);
        bool fits = true;
        std::vector<int64_t> nb, sd;
        for (size_t k = 0; k < np; ++k) {
            const Poly& p = poly(static_cast<int64_t>(k));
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
            if (p.floor_plane || p.ceiling_plane) {
                sloped.push_back(k);
            }
            PolyLists& pl = lists[k];
            pl.points = eight(p.vertices);
            pl.lines = eight(p.lines);
            pl.neighbours = eight(nb);
            pl.sides = eight(sd);
            const auto [fh, ch] = heights[k];
            const auto fo = p.floor_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            const auto co = p.ceiling_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            Rec f = w.record(POLY_SIZE);
            f.s16(p.type.value_or(0));
            f.trunc16(0);
            f.index(perm_value(p));
            f.trunc16(static_cast<int64_t>(p.vertices.size()));
            for (int64_t v : pl.points) {
                f.index(v);
            }
            for (int64_t v : pl.lines) {
                f.index(v);
            }
            f.u16(p.floor_texture ? p.floor_texture->shape : 65535);
            f.u16(p.ceiling_texture ? p.ceiling_texture->shape : 65535);
            f.clamped(fh);
            f.clamped(ch);
            f.s16(p.floor_light.value_or(8));
            f.s16(p.ceiling_light.value_or(12));
            f.trunc32(0);
            for (int i = 0; i < 4; ++i) {
                f.trunc16(-1);
            }
            f.trunc16(p.floor_texture ? p.floor_texture->transfer : 0);
            f.trunc16(p.ceiling_texture ? p.ceiling_texture->transfer : 0);
            for (int64_t v : pl.neighbours) {
                f.index(v);
            }
            f.trunc16(-1);
            f.trunc16(-1);
            f.trunc16(0);
            f.trunc16(0);
            for (int64_t v : pl.sides) {
                f.index(v);
            }
            f.s16(fo.first);
            f.s16(fo.second);
            f.s16(co.first);
            f.s16(co.second);
            f.s16(p.media.value_or(-1));
            f.s16(p.media_light ? *p.media_light : p.floor_light.value_or(8));
            for (int i = 0; i < 3; ++i) {
                f.trunc16(-1);
            }
            f.trunc16(0);
            TRY_OK(w.done(f, "POLY"));
            fits &= all_fit({fh, ch, fo.first, fo.second, co.first, co.second});
        }
        reg.keep("POLY", fits, np, [&](size_t k, auto emit) {
            const Poly& p = poly(static_cast<int64_t>(k));
            const std::pair<int64_t, int64_t>& h = heights[k];
            const auto fo = p.floor_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            const auto co = p.ceiling_origin.value_or(std::pair<int64_t, int64_t>{0, 0});
            for (int64_t v : {h.first, h.second, int64_t{0}, int64_t{0}, fo.first, fo.second, co.first, co.second}) {
                emit(v);
            }
        });
        out.push_back({"POLY", w.take()});
    }

    // SLOP: a head with the record count, then the records.
    if (!sloped.empty()) {
        W w(8 + SLOPE_SIZE * sloped.size());
        Rec head = w.record(8);
        head.trunc16(1);
        head.trunc16(0);
        head.trunc32(static_cast<int64_t>(sloped.size()));
        TRY_OK(w.done(head, "SLOP"));
        for (size_t k : sloped) {
            const Poly& p = poly(static_cast<int64_t>(k));
            Rec f = w.record(SLOPE_SIZE);
            f.trunc32(static_cast<int64_t>(k));
            f.trunc16((p.floor_plane ? 1 : 0) + (p.ceiling_plane ? 2 : 0));
            f.trunc16(0);
            for (const auto* plane : {&p.floor_plane, &p.ceiling_plane}) {
                for (int i = 0; i < 5; ++i) {
                    f.trunc32(*plane ? (**plane)[static_cast<size_t>(i)] : 0);
                }
            }
            TRY_OK(w.done(f, "SLOP"));
        }
        out.push_back({"SLOP", w.take()});
    }

    // LITE
    {
        W w(LIGHT_SIZE * lights.size());
        for (const Light& l : lights) {
            Rec f = w.record(LIGHT_SIZE);
            f.trunc16(l.type);
            f.trunc16(l.flags);
            f.trunc16(l.phase);
            for (const LightFn& fn : l.fns) {
                f.trunc16(fn.function);
                f.trunc16(fn.period);
                f.trunc16(fn.delta_period);
                f.fixed(fn.intensity);
                f.fixed(fn.delta_intensity);
            }
            f.trunc16(l.tag);
            f.zeros(8);
            TRY_OK(w.done(f, "LITE"));
        }
        out.push_back({"LITE", w.take()});
    }

    // OBJS, counting items and monsters for plac.
    std::array<int64_t, 64> items{}, monsters{};
    {
        W w(OBJECT_SIZE * objects.size());
        bool fits = true;
        for (size_t i = 0; i < objects.size(); ++i) {
            const size_t k = TRY(locate(objects[i].x, objects[i].y, objects[i].layer));
            Obj& o = objects[i];
            o.polygon = static_cast<int64_t>(k);
            const int64_t x = internal(o.x), y = internal(o.y), z = internal(o.z);
            Rec f = w.record(OBJECT_SIZE);
            f.s16(o.type);
            f.s16(o.index);
            f.s16(o.facing);
            f.index(o.polygon);
            f.clamped(x);
            f.clamped(y);
            f.clamped(z);
            f.u16(o.flags);
            TRY_OK(w.done(f, "OBJS"));
            fits &= all_fit({x, y, z});
            if (o.index >= 0 && o.index < 64) {
                if (o.type == 2) {
                    ++items[static_cast<size_t>(o.index)];
                } else if (o.type == 0) {
                    ++monsters[static_cast<size_t>(o.index)];
                }
            }
        }
        reg.keep("OBJS", fits, objects.size(), [&](size_t i, auto emit) {
            const Obj& o = objects[i];
            emit(internal(o.x));
            emit(internal(o.y));
            emit(internal(o.z));
        });
        out.push_back({"OBJS", w.take()});
    }

    out.push_back({"NOTE", {}});

    // Minf
    {
        const Bytes level_name = TRY(macstr(name, 66));
        W w(MINF_SIZE);
        Rec f = w.record(MINF_SIZE);
        f.trunc16(environment);
        f.trunc16(0);
        f.trunc16(song);
        f.trunc16(0);
        f.trunc16(0);
        f.zeros(8);
        f.append(level_name);
        f.trunc32(entry_flags);
        TRY_OK(w.done(f, "Minf"));
        out.push_back({"Minf", w.take()});
    }

    // plac: item records 0..63, then monster records 0..63.
    {
        W w(PLAC_SIZE);
        Rec f = w.record(PLAC_SIZE);
        for (int64_t n : items) {
            for (int64_t v :
                 n > 0 ? std::array<int64_t, 6>{0, n, n, n, -1, 65535} : std::array<int64_t, 6>{}) {
                f.trunc16(v);
            }
        }
        for (int64_t n : monsters) {
            for (int64_t v : n > 0 ? std::array<int64_t, 6>{0, n, 0, n, 0, 0} : std::array<int64_t, 6>{}) {
                f.trunc16(v);
            }
        }
        TRY_OK(w.done(f, "plac"));
        out.push_back({"plac", w.take()});
    }

    // plat
    {
        W w(PLATFORM_SIZE * platforms.size());
        bool fits = true;
        for (const Platform& p : platforms) {
            if (!p.polygon) {
                fatal("platform without an output polygon at chunk writing");
            }
            const int64_t hi = internal(p.max_height), lo = internal(p.min_height);
            Rec f = w.record(PLATFORM_SIZE);
            f.s16(p.type);
            f.s16(p.speed);
            f.s16(p.delay);
            f.clamped(hi);
            f.clamped(lo);
            f.trunc32(p.flags);
            f.index(*p.polygon);
            f.s16(p.tag);
            f.zeros(14);
            TRY_OK(w.done(f, "plat"));
            fits &= all_fit({hi, lo});
        }
        reg.keep("plat", fits, platforms.size(), [&](size_t i, auto emit) {
            emit(internal(platforms[i].max_height));
            emit(internal(platforms[i].min_height));
        });
        out.push_back({"plat", w.take()});
    }

    // IX32: every index at full width, for levels past 16-bit record counts.
    // Counts are unsigned 32-bit like the indexes that follow them.
    if (points.size() > 32767 || lines.size() > 32767 || sides.size() > 32767 || np > 32767) {
        const size_t size =
            4 + 4 * 5 +
            4 * (6 * lines.size() + 2 * sides.size() + 32 * np + objects.size() + platforms.size() + np);
        W w(size);
        Rec f = w.record(size);
        f.trunc16(2);
        f.trunc16(0);
        for (size_t n : {lines.size(), sides.size(), np, objects.size(), platforms.size()}) {
            f.trunc32(static_cast<int64_t>(n));
        }
        for (const Line& l : lines) {
            for (int64_t v : {static_cast<int64_t>(l.p1), static_cast<int64_t>(l.p2), l.side1, l.side2,
                              l.poly1, l.poly2}) {
                f.trunc32(v);
            }
        }
        for (const Side& s : sides) {
            f.trunc32(static_cast<int64_t>(s.polygon));
            f.trunc32(static_cast<int64_t>(s.line));
        }
        for (const PolyLists& pl : lists) {
            for (const auto* a : {&pl.points, &pl.lines, &pl.neighbours, &pl.sides}) {
                for (int64_t v : *a) {
                    f.trunc32(v);
                }
            }
        }
        for (const Obj& o : objects) {
            f.trunc32(o.polygon);
        }
        for (const Platform& p : platforms) {
            f.trunc32(static_cast<int64_t>(*p.polygon));
        }
        for (size_t k = 0; k < np; ++k) {
            f.trunc32(perm_value(poly(static_cast<int64_t>(k))));
        }
        TRY_OK(w.done(f, "IX32"));
        out.push_back({"IX32", w.take()});
    }

    // medi
    {
        W w(LIQUID_SIZE * liquids.size());
        bool fits = true;
        for (const Liquid& l : liquids) {
            const int64_t mag = internal(l.magnitude), lo = internal(l.low), hi = internal(l.high);
            Rec f = w.record(LIQUID_SIZE);
            f.trunc16(l.type);
            f.trunc16(l.flags);
            f.s16(l.light);
            f.trunc16(conv::py::round_i64(l.direction * 512 / 360) & 0x1FF);
            f.clamped(mag);
            f.clamped(lo);
            f.clamped(hi);
            f.zeros(6);
            f.fixed(l.min_light);
            f.zeros(8);
            TRY_OK(w.done(f, "medi"));
            fits &= all_fit({mag, lo, hi});
        }
        reg.keep("medi", fits, liquids.size(), [&](size_t i, auto emit) {
            const Liquid& l = liquids[i];
            for (int64_t v : {internal(l.magnitude), internal(l.low), internal(l.high), int64_t{0}, int64_t{0},
                              int64_t{0}}) {
                emit(v);
            }
        });
        out.push_back({"medi", w.take()});
    }

    // LUAS, MMLS
    for (const auto& [tag, text] :
         {std::pair<const char*, const std::optional<std::string>*>{"LUAS", &lua},
          std::pair<const char*, const std::optional<std::string>*>{"MMLS", &mml}}) {
        if (!*text || (*text)->empty()) {
            continue;
        }
        const Bytes body = TRY(script_bytes(**text));
        const Bytes level_name = TRY(macstr(name, 66));
        const size_t size = 2 + 4 + level_name.size() + 4 + body.size();
        W w(size);
        Rec f = w.record(size);
        f.trunc16(0);
        f.trunc32(0);
        f.append(level_name);
        f.trunc32(static_cast<int64_t>(body.size()));
        f.append(body);
        TRY_OK(w.done(f, tag));
        out.push_back({tag, w.take()});
    }

    // WC32: the registered fields of every chunk that has a value past 16 bits.
    if (!reg.wide.empty()) {
        size_t size = 4;
        for (const auto& e : reg.wide) {
            size += e.first.size() + 4 + 4 * e.second.size();
        }
        W w(size);
        Rec f = w.record(size);
        f.trunc16(1);
        f.trunc16(static_cast<int64_t>(reg.wide.size()));
        for (const auto& e : reg.wide) {
            f.append(e.first);
            f.trunc32(static_cast<int64_t>(e.second.size()));
            for (int64_t v : e.second) {
                f.trunc32(v);
            }
        }
        TRY_OK(w.done(f, "WC32"));
        out.push_back({"WC32", w.take()});
    }

    out.push_back({"ambi", {}});
    out.push_back({"bonk", {}});
    return out;
}

} // namespace conv::mapbuild
