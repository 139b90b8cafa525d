// Per-stage times of converting maps: the run goes through the tool's own
// sequence (same options, same settings), and each requested map is taken
// apart stage by stage before it is converted for real. Stage times are the
// best of the runs; the exact floor and the mesh are also timed on their
// own inputs, step by step.
//
//   bench_stages [runs] <zev-convert arguments>
//   e.g. bench_stages 3 /usr/share/games/doom/freedoom2.wad /tmp/out.sceA MAP12
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "conv/level/steps.h"
#include "conv/lua.h"
#include "conv/main.h"
#include "conv/main/cli.h"
#include "conv/main/convert.h"
#include "conv/main/run.h"
#include "conv/py.h"
#include "mapgeom.h"
#include "planar.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void out(const std::string& s) {
    std::fputs(s.c_str(), stdout);
}

// Best time of each stage over the runs, in first-seen order.
struct Times {
    std::vector<std::string> order;
    std::map<std::string, double> best;
    double mark = 0;
    void start() { mark = now(); }
    void lap(const std::string& stage) {
        const double t = now();
        add(stage, t - mark);
        mark = t;
    }
    void add(const std::string& stage, double s) {
        auto [it, fresh] = best.try_emplace(stage, s);
        if (fresh) {
            order.push_back(stage);
        } else if (s < it->second) {
            it->second = s;
        }
    }
};

std::map<std::string, Times> times;

namespace lv = conv::level;

// The exact floor's steps on the floor's own input.
void planar_steps(Times& t, const lv::Work& w) {
    planar::Input in;
    for (const auto& v : w.map.vertices) {
        in.verts.push_back(bsp::P{v.x, v.y});
    }
    for (const auto& l : w.map.lines) {
        in.lines.emplace_back(static_cast<uint32_t>(l.v1), static_cast<uint32_t>(l.v2));
    }
    for (const lv::Cell& c : w.cells) {
        in.cells.push_back(planar::Cell{static_cast<uint64_t>(c.sector), c.polygon});
    }
    in.scale = w.frame.s;
    in.ox = w.frame.x0;
    in.oy = w.frame.y0;
    std::vector<std::pair<planar::RPt, planar::RPt>> segs;
    for (const auto& [i, j] : in.lines) {
        const planar::Pt a = planar::to_piece(in.verts[i].x, in.verts[i].y, in.scale, in.ox, in.oy);
        const planar::Pt b = planar::to_piece(in.verts[j].x, in.verts[j].y, in.scale, in.ox, in.oy);
        segs.push_back({planar::RPt{planar::Q(static_cast<long>(a.x)), planar::Q(static_cast<long>(a.y))},
                        planar::RPt{planar::Q(static_cast<long>(b.x)), planar::Q(static_cast<long>(b.y))}});
    }
    t.start();
    std::vector<planar::Edge> edges = planar::edges_of(segs);
    t.lap("  floor: first edges_of");
    planar::FaceSet fs = planar::split_faces(edges);
    t.lap("  floor: first split_faces");
    std::vector<planar::Piece> pieces = planar::planar_pieces(in);
    t.lap("  floor: planar_pieces whole");
}

// The mesh of the builder's rings on their own.
void mesh_step(Times& t, const conv::mapbuild::Builder& b) {
    std::vector<mapgeom::Ring> rings;
    for (size_t entry : b.polygon_map) {
        rings.push_back(b.polygons[entry].ring);
    }
    t.start();
    mapgeom::Output mesh =
        mapgeom::build(std::move(rings), mapgeom::Options{b.near_tolerance, b.end_clearance});
    t.lap("  mesh: mapgeom::build alone");
}

Result<conv::main::Converted> staged(const std::string& name, const conv::main::M& m,
                                     const conv::main::Shared& s) {
    Times& t = times[name];
    const double t0 = now();
    t.start();
    lv::MapIn in = TRY(lv::MapIn::create(m.map, m.lumps.list, m.udmf));
    t.lap("level input");
    doommap::Synths synths = s.synths;
    conv::main::LevelInputs li = TRY(conv::main::level_inputs(name, m, s, synths));
    lv::Work w(name, in, li.extras, li.opts, li.ctx);
    w.frame = TRY(lv::frame_of(*in.map, li.opts.scale, li.opts.full_size, li.opts.looks != nullptr));
    TRY_OK(lv::check_map(*in.map));
    TRY_OK(lv::check_coordinates(in));
    lv::sector_neighbours(w);
    lv::polyobject_sectors(w);
    lv::sectors_by_tag(w);
    lv::line_specials(w);
    lv::movers(w);
    lv::tag_numbering(w);
    lv::prepare_tables(w);
    w.out.builder = lv::new_builder(w);
    t.lap("level A-E: frame, sectors, specials, movers, tags");
    lv::floor_pieces(w);
    t.lap("level F: floor pieces (BSP cells, exact floor, carving)");
    TRY_OK(lv::liquids(w));
    t.lap("level G: liquids");
    TRY_OK(lv::level_polygons(w));
    t.lap("level H-I: polygons, lights, textures");
    TRY_OK(lv::platforms(w));
    TRY_OK(lv::teleports_and_exits(w));
    TRY_OK(lv::switches_and_acs(w));
    TRY_OK(lv::unwired_specials(w));
    TRY_OK(lv::things_to_objects(w));
    TRY_OK(lv::level_mml(w));
    lv::player_starts(w);
    t.lap("level J-O: platforms, switches, objects, MML");
    conv::mapbuild::Builder& b = w.out.builder;
    mesh_step(t, b);
    t.start();
    TRY_OK(b.build());
    t.lap("mesh finishing, lines and sides");
    std::string lua = conv::lua::doom_lua(w.out, nullptr);
    t.lap("level script");
    conv::main::relocate_objects(b);
    t.lap("objects into the mesh");
    std::vector<conv::mapbuild::Chunk> chunks = TRY(b.chunks());
    t.lap("chunks");
    t.add("= stages above", now() - t0);
    planar_steps(t, w);
    t.start();
    Result<conv::main::Converted> c = conv::main::convert(name, m, s);
    t.lap("= conversion as the tool runs it");
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        out("usage: bench_stages [runs] <zev-convert arguments>\n");
        return 2;
    }
    int first = 1;
    int runs = 1;
    if (std::string(argv[1]).find_first_not_of("0123456789") == std::string::npos) {
        runs = std::max(1, std::atoi(argv[1]));
        first = 2;
    }
    conv::main::Args args(argv + first, argv + argc);
    Result<conv::main::Front> f = conv::main::front(args);
    if (!f || f->mode != conv::main::Front::Convert) {
        out("not a conversion: " + (f ? std::string("a read-only mode or usage") : f.error()) + "\n");
        return 2;
    }
    Times whole;
    for (int r = 0; r < runs; ++r) {
        whole.start();
        Result<int> rc = conv::main::run_with(f->cli, staged);
        whole.lap("whole run");
        if (!rc) {
            out("error: " + rc.error() + "\n");
            return 1;
        }
    }
    for (const auto& [name, t] : times) {
        out("\n" + name + " (best of " + conv::py::itos(runs) + "):\n");
        for (const std::string& stage : t.order) {
            const std::string ms = conv::py::fixed(t.best.at(stage) * 1000, 1);
            out("  " + std::string(std::max<size_t>(9, ms.size()) - ms.size(), ' ') + ms + " ms  " + stage + "\n");
        }
    }
    out("\nwhole run: " + conv::py::fixed(whole.best.at("whole run") * 1000, 1) + " ms (loading, settings, " +
        "the staged maps twice, writing)\n");
    return 0;
}
