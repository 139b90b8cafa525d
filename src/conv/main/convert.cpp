// Per-map conversion: one loaded map becomes one finished level (its chunk
// list, directory entry and summary line), with the pieces only the driver
// knows: the user's Lua text, objects moved into the mesh, the shapes patch.
#include "conv/main.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "conv/acs.h"
#include "conv/level.h"
#include "conv/lua.h"
#include "conv/main/acs_scan.h"
#include "conv/main/convert.h"
#include "conv/mapbuild.h"
#include "conv/py.h"
#include "doommap.h"
#include "resources.h"

namespace conv::main {

namespace {

namespace mb = conv::mapbuild;

// Penalties of the object relocation score, in squared world units: another
// Doom sector weighs more than any sensible distance, a polygon too low to
// stand in a little less.
constexpr double OTHER_SECTOR = 1000000.0;
constexpr double TOO_LOW = 100000.0;
constexpr double LOW_ROOM = 0.85;

// Centre of an output polygon: the average of its outline's points.
std::pair<double, double> centre(const mb::Poly& p) {
    double x = 0, y = 0;
    for (const mb::RingPt& r : p.ring) {
        x += r.x;
        y += r.y;
    }
    double n = static_cast<double>(p.ring.size());
    return {x / n, y / n};
}

// Every text of the modules' string tables, upper-cased: the classes a
// script may spawn by name.
std::set<std::string> module_strings(const std::vector<conv::acs::Module>& modules) {
    std::set<std::string> out;
    for (const conv::acs::Module& m : modules) {
        for (const std::string& t : m.strings) {
            out.insert(resources::upper(t));
        }
    }
    return out;
}

// Step 11: one monster collection for each engine collection that exactly
// one mod class of the level maps to, appended to the level's shapes patch.
Status add_monster_collections(const M& m, const Shared& s, const conv::level::LevelOut& out,
                               std::vector<mb::Chunk>& chunks, std::vector<std::string>& sprite_names) {
    std::set<std::string> named;
    if (m.modules) {
        named = module_strings(*m.modules);
    }
    std::vector<MonsterGroup> groups =
        monster_groups(out.kind_classes, named, s.monster_classes, monster_collection);
    mb::Bytes monsters;
    conv::sprites::Pictures pictures; // no lump is decoded twice in one level
    for (const MonsterGroup& g : groups) {
        // Several classes in one collection cannot share its sequences.
        if (g.classes.size() != 1) {
            continue;
        }
        std::optional<mb::Bytes> patch = TRY(monster_patch(*s.sprites, g.classes[0], g.kind, out.scale, &pictures));
        if (patch) {
            monsters += *patch;
            std::string lower = g.classes[0];
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            sprite_names.push_back(std::move(lower));
        }
    }
    if (!monsters.empty()) {
        // After the level's texture collection, when it has one.
        for (mb::Chunk& c : chunks) {
            if (c.tag == "ShPa") {
                c.data += monsters;
                return {};
            }
        }
        set_chunk(chunks, std::move(monsters));
    }
    return {};
}

} // namespace

Result<LevelInputs> level_inputs(const std::string& name, const M& m, const Shared& s, doommap::Synths& synths) {
    // The line specials the map's scripts call.
    std::optional<std::vector<AcsCall>> calls;
    if (m.modules) {
        calls = TRY(acs_specials(*m.modules));
    }
    LevelInputs li;
    conv::level::Extras& extras = li.extras;
    extras.title = m.title;
    extras.acs_calls = std::move(calls);
    extras.item_kinds = s.item_kinds;
    extras.monster_kinds = s.placeable_monsters.map;
    extras.monster_health = s.monster_health.map;
    // The level's wall collection.
    int64_t collection = s.collection;
    if (auto it = s.collection_by_map.find(name); it != s.collection_by_map.end()) {
        collection = it->second;
    }
    conv::level::Opts& opts = li.opts;
    if (auto it = s.exits.find(name); it != s.exits.end()) {
        opts.exits = it->second;
    }
    opts.scale = s.scale;
    opts.collection = collection;
    opts.song = 1;
    opts.environment = std::max<int64_t>(collection - 17, 0);
    opts.texture_map = s.texture_map ? &*s.texture_map : nullptr;
    if (auto it = s.looks_by_map.find(name); it != s.looks_by_map.end()) {
        opts.looks = it->second.table.get();
    }
    opts.deathmatch = s.deathmatch;
    opts.full_size = s.full_size;
    conv::level::Ctx& ctx = li.ctx;
    ctx.sprite_classes = s.sprites ? &s.sprites->classes.map : nullptr;
    ctx.shared = &s;
    ctx.texture_kinds = &s.tex_kinds;
    ctx.liquids = &s.liquids;
    ctx.synths = &synths;
    ctx.scenery = s.scenery;
    ctx.bsp_pieces = s.bsp_pieces;
    return li;
}

Result<Converted> convert(const std::string& name, const M& m, const Shared& s) {
    // 1-3. Level input; the collection, the scripts' line specials and the
    // other settings of the level conversion.
    conv::level::MapIn in = TRY(conv::level::MapIn::create(m.map, m.lumps.list, m.udmf));
    doommap::Synths synths = s.synths;
    LevelInputs li = TRY(level_inputs(name, m, s, synths));
    // 4. Level conversion.
    conv::level::LevelOut out = TRY(conv::level::build_level(name, in, li.extras, li.opts, li.ctx));
    mb::Builder& b = out.builder;
    // 5. The mesh, lines and sides. A level without a floor would be
    // written as an empty level nobody can enter.
    TRY_OK(b.build());
    if (b.polygon_map.empty()) {
        return err("no floor polygons");
    }
    // 6. The level script after the user's Lua text.
    std::optional<conv::lua::AcsCtx> acs;
    if (m.modules) {
        acs.emplace();
        for (const auto& [picture, bytes] : m.pictures) {
            acs->pictures.push_back(picture);
        }
        acs->modules = &*m.modules;
        acs->language = s.script_data.language;
        acs->cvars = s.script_data.cvars;
        acs->spawn_kinds = s.monster_classes;
        acs->level_num = m.levelnum;
    }
    std::string generated = conv::lua::doom_lua(out, acs ? &*acs : nullptr);
    b.lua = level_script(std::move(b.lua), s.lua, generated);
    // 7-8. Objects outside the mesh.
    relocate_objects(b);
    // 9-11. Chunks and the shapes patch: custom textures, then monsters.
    std::vector<mb::Chunk> chunks = TRY(b.chunks());
    if (auto it = s.patch_by_map.find(name); it != s.patch_by_map.end()) {
        set_shared_chunk(chunks, it->second);
    }
    std::vector<std::string> sprite_names;
    if (s.sprites) {
        TRY_OK(add_monster_collections(m, s, out, chunks, sprite_names));
    }
    // 12-13. Summary line and result.
    Summary sum;
    sum.name = name;
    sum.scale = out.scale;
    sum.cells = out.cell_count;
    sum.polygons = static_cast<int64_t>(b.polygon_map.size());
    sum.lines = static_cast<int64_t>(b.lines.size());
    sum.starts = placed_starts(b);
    sum.stats = out.stats;
    sum.seams = b.seams;
    sum.sprites = std::move(sprite_names);
    Converted c;
    c.summary = summary_line(sum, chunks);
    c.level.chunks = std::move(chunks);
    c.level.entry_flags = b.entry_flags;
    c.level.name = b.name;
    return c;
}

std::pair<double, double> map_scale(const doommap::DoomMap& map, bool full_size, double requested) {
    double fit = doommap::extent(map).fit;
    double scale = 64.0 / std::fmax(std::floor(64.0 / requested), 1.0);
    if (!full_size && scale > fit) {
        scale = 64.0 / std::fmax(std::ceil(64.0 / fit - 0.000001), 1.0);
    }
    return {scale, fit};
}

std::vector<MonsterGroup>
monster_groups(std::vector<std::pair<int64_t, std::set<std::string>>> kind_classes,
               const std::set<std::string>& named,
               const std::vector<std::pair<std::string, int64_t>>& monster_classes,
               const std::function<std::optional<int64_t>(int64_t)>& collection_of) {
    // 1. Classes the scripts name join the kinds they map to.
    if (!named.empty()) {
        for (const auto& [cls, kind] : monster_classes) {
            if (named.count(cls) == 0) {
                continue;
            }
            auto it = std::find_if(kind_classes.begin(), kind_classes.end(),
                                   [&, k = kind](const auto& e) { return e.first == k; });
            if (it != kind_classes.end()) {
                it->second.insert(cls);
            } else {
                kind_classes.push_back({kind, {cls}});
            }
        }
    }
    // 2. Entries by collection, ascending.
    std::map<int64_t, std::vector<std::pair<int64_t, std::set<std::string>>>> by_collection;
    for (auto& e : kind_classes) {
        if (std::optional<int64_t> c = collection_of(e.first)) {
            by_collection[*c].push_back(std::move(e));
        }
    }
    // 3. Each group's smallest kind and its distinct classes.
    std::vector<MonsterGroup> out;
    for (auto& [collection, entries] : by_collection) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::set<std::string> classes;
        for (const auto& e : entries) {
            classes.insert(e.second.begin(), e.second.end());
        }
        out.push_back(MonsterGroup{collection, entries.front().first, {classes.begin(), classes.end()}});
    }
    return out;
}

void set_shared_chunk(std::vector<mb::Chunk>& chunks, std::shared_ptr<const mb::Bytes> patch) {
    for (mb::Chunk& c : chunks) {
        if (c.tag == "ShPa") {
            c.data.clear();
            c.shared = std::move(patch);
            return;
        }
    }
    chunks.push_back(mb::Chunk{"ShPa", {}, std::move(patch)});
}

void set_chunk(std::vector<mb::Chunk>& chunks, mb::Bytes data) {
    for (mb::Chunk& c : chunks) {
        if (c.tag == "ShPa") {
            c.data = std::move(data);
            c.shared = nullptr;
            return;
        }
    }
    chunks.push_back(mb::Chunk{"ShPa", std::move(data), nullptr});
}

std::optional<std::string> level_script(std::optional<std::string> current,
                                        const std::optional<std::string>& user,
                                        const std::string& generated) {
    if (!user) {
        return generated.empty() ? current : std::optional<std::string>(generated);
    }
    if (user->empty()) {
        return generated;
    }
    return *user + (generated.empty() ? "" : "\n") + generated;
}

namespace {

// The relocation score of polygon-map position i for an object: squared
// distance to its centre, plus the penalties.
double relocation_score(const mb::Builder& b, const std::vector<std::pair<double, double>>& centres,
                        const mb::Obj& o, size_t i) {
    const mb::Poly& p = b.polygons[b.polygon_map[i]];
    double dx = o.x - centres[i].first;
    double dy = o.y - centres[i].second;
    double s = dx * dx + dy * dy;
    if (p.sector != o.sector) {
        s += OTHER_SECTOR;
    }
    if (p.ceiling_height - p.floor_height < LOW_ROOM) {
        s += TOO_LOW;
    }
    return s;
}

// The polygon-map position with the smallest relocation score for a point,
// first on ties: polygon centres filed in a square grid, searched in growing
// squares around the point until no unvisited centre can score lower (a
// score is never below the squared distance). Centres must be finite.
struct CentreGrid {
    const mb::Builder& b;
    const std::vector<std::pair<double, double>>& centres;
    double x0 = 0, y0 = 0, size = 1;
    int64_t nx = 1, ny = 1;
    std::vector<uint32_t> start, items;

    CentreGrid(const mb::Builder& builder, const std::vector<std::pair<double, double>>& c)
        : b(builder), centres(c) {
        double x1 = c[0].first, y1 = c[0].second;
        x0 = x1;
        y0 = y1;
        for (const auto& [x, y] : c) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
        // About two centres per cell: no more cells than twice the centres.
        const double area = std::max((x1 - x0) * (y1 - y0), 1e-12);
        size = std::max(std::sqrt(2.0 * area / static_cast<double>(c.size())), 1e-6);
        const auto cells = [&] {
            return ((x1 - x0) / size + 1) * ((y1 - y0) / size + 1);
        };
        while (cells() > 2.0 * static_cast<double>(c.size()) + 16) {
            size *= 2;
        }
        nx = static_cast<int64_t>((x1 - x0) / size) + 1;
        ny = static_cast<int64_t>((y1 - y0) / size) + 1;
        start.assign(static_cast<size_t>(nx * ny) + 1, 0);
        for (const auto& [x, y] : c) {
            ++start[cell(x, y) + 1];
        }
        for (size_t k = 1; k < start.size(); ++k) {
            start[k] += start[k - 1];
        }
        items.resize(c.size());
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < c.size(); ++i) {
            items[fill[cell(c[i].first, c[i].second)]++] = static_cast<uint32_t>(i);
        }
    }

    int64_t col(double x) const { return std::clamp<int64_t>(static_cast<int64_t>((x - x0) / size), 0, nx - 1); }
    int64_t row(double y) const { return std::clamp<int64_t>(static_cast<int64_t>((y - y0) / size), 0, ny - 1); }
    size_t cell(double x, double y) const { return static_cast<size_t>(col(x) * ny + row(y)); }

    double score(const mb::Obj& o, size_t i) const { return relocation_score(b, centres, o, i); }

    size_t best(const mb::Obj& o) const {
        const int64_t cx = col(o.x), cy = row(o.y);
        size_t best = SIZE_MAX;
        double best_score = 0;
        auto visit = [&](int64_t gx, int64_t gy) {
            if (gx < 0 || gy < 0 || gx >= nx || gy >= ny) {
                return;
            }
            const size_t c = static_cast<size_t>(gx * ny + gy);
            for (uint32_t k = start[c]; k < start[c + 1]; ++k) {
                const size_t i = items[k];
                const double s = score(o, i);
                if (best == SIZE_MAX || s < best_score || (s == best_score && i < best)) {
                    best = i;
                    best_score = s;
                }
            }
        };
        for (int64_t r = 0;; ++r) {
            // The cells at Chebyshev distance r, inside the grid.
            for (int64_t gx = std::max<int64_t>(cx - r, 0); gx <= std::min(cx + r, nx - 1); ++gx) {
                visit(gx, cy - r);
                if (r != 0) {
                    visit(gx, cy + r);
                }
            }
            for (int64_t gy = std::max<int64_t>(cy - r + 1, 0); gy <= std::min(cy + r - 1, ny - 1); ++gy) {
                visit(cx - r, gy);
                visit(cx + r, gy);
            }
            if (cx - r <= 0 && cy - r <= 0 && cx + r >= nx - 1 && cy + r >= ny - 1) {
                return best;
            }
            // Any centre outside the squares searched lies at least this far
            // (sides with no cell left impose nothing; a margin covers the
            // rounding of the cell arithmetic).
            const double inf = std::numeric_limits<double>::infinity();
            const double gap =
                std::min({cx - r > 0 ? o.x - (x0 + static_cast<double>(cx - r) * size) : inf,
                          cx + r < nx - 1 ? x0 + static_cast<double>(cx + r + 1) * size - o.x : inf,
                          cy - r > 0 ? o.y - (y0 + static_cast<double>(cy - r) * size) : inf,
                          cy + r < ny - 1 ? y0 + static_cast<double>(cy + r + 1) * size - o.y : inf}) -
                size * 1e-6;
            if (best != SIZE_MAX && gap > 0 && gap * gap > best_score * (1 + 1e-12)) {
                return best;
            }
        }
    }
};

} // namespace

void relocate_objects(mb::Builder& b) {
    // 1. Objects outside every polygon go to the centre of the best one.
    if (!b.polygon_map.empty()) {
        std::vector<std::pair<double, double>> centres;
        std::optional<CentreGrid> grid;
        bool finite = true;
        for (mb::Obj& o : b.objects) {
            if (b.locate(o.x, o.y, o.layer)) {
                continue;
            }
            if (centres.empty()) {
                for (size_t entry : b.polygon_map) {
                    centres.push_back(centre(b.polygons[entry]));
                    finite = finite && std::isfinite(centres.back().first) && std::isfinite(centres.back().second);
                }
                if (finite) {
                    grid.emplace(b, centres);
                }
            }
            size_t best = 0;
            if (grid && std::isfinite(o.x) && std::isfinite(o.y)) {
                best = grid->best(o);
            } else {
                double best_score = 0;
                for (size_t i = 0; i < b.polygon_map.size(); ++i) {
                    const double score = relocation_score(b, centres, o, i);
                    if (i == 0 || score < best_score) {
                        best = i;
                        best_score = score;
                    }
                }
            }
            o.x = centres[best].first;
            o.y = centres[best].second;
        }
    }
    // 2. What still lies in no polygon of its layer is left out.
    std::vector<mb::Obj> kept;
    kept.reserve(b.objects.size());
    for (mb::Obj& o : b.objects) {
        if (b.locate(o.x, o.y, o.layer)) {
            kept.push_back(std::move(o));
        }
    }
    b.objects = std::move(kept);
}

int64_t placed_starts(const mb::Builder& b) {
    return static_cast<int64_t>(
        std::count_if(b.objects.begin(), b.objects.end(), [](const mb::Obj& o) { return o.type == 3; }));
}

std::string summary_line(const Summary& s, const std::vector<mb::Chunk>& chunks) {
    std::string line = s.name + ": scale x" + py::fixed(s.scale, 1) + " (" +
                       py::fixed(s.scale * 0.0625 * 100, 0) + "% of Doom size), " + py::itos(s.cells) +
                       " subsectors -> " + py::itos(s.polygons) + " polygons, " + py::itos(s.lines) +
                       " lines, " + py::itos(s.starts) + " starts";
    for (const auto& [name, count] : s.stats) {
        line += ", " + py::itos(count) + " " + name;
    }
    if (s.seams != 0) {
        line += ", " + py::itos(s.seams) + " walls across a texture seam";
    }
    std::string sprites;
    for (size_t i = 0; i < s.sprites.size(); ++i) {
        sprites += (i ? "," : "") + s.sprites[i];
    }
    if (!sprites.empty()) {
        line += ", " + sprites + " sprites";
    }
    auto has = [&](std::string_view tag) {
        return std::any_of(chunks.begin(), chunks.end(), [&](const mb::Chunk& c) { return c.tag == tag; });
    };
    if (has("IX32")) {
        line += "  [IX32: Zev only]";
    }
    if (has("WC32")) {
        line += "  [full size: Zev only]";
    }
    return line;
}

} // namespace conv::main
