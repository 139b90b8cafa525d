// Run sequence: loads the maps, runs the mod data stages, orders the levels
// and fixes their exits, converts the maps on the worker pool and writes the
// map file and the script pictures.
#include "conv/main/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "conv/level.h"
#include "conv/main/cli.h"
#include "conv/main/stages.h"
#include "conv/py.h"
#include "conv/wadw.h"
#include "doommap.h"
#include "lumps.h"
#include "pool.h"

namespace conv::main {

namespace {

using Maps = std::vector<std::pair<std::string, M>>;
using Table = std::unordered_map<std::string, std::optional<Converted>>;

void say(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

std::vector<MapFacts> facts_of(const Maps& maps) {
    std::vector<MapFacts> out;
    out.reserve(maps.size());
    for (const auto& [name, m] : maps) {
        out.push_back(MapFacts{name, m.next, m.secretnext, conv::level::has_nodes(m.lumps.list)});
    }
    return out;
}

void set_exits(Shared& s, const Maps& maps, const std::vector<size_t>& work, const Chains& chains,
               const LevelOrder& order) {
    s.exits.clear();
    for (size_t w : work) {
        const std::string& name = maps[w].first;
        s.exits[name] = exits_of(chains, order, name);
    }
}

// Converts maps[w] for every w of `work` into `table`. `report` prints the
// progress lines; without it only failures are printed (a second pass over
// maps already reported). An internal failure in a worker ends the run
// once every worker has stopped, before anything is written.
void convert_pass(Maps& maps, const std::vector<size_t>& work, const Shared& s, const ConvertFn& conv,
                  bool serial, bool report, Table& table) {
    size_t jobs = job_count(work.size(), serial);
    std::vector<size_t> order = work;
    if (jobs >= 2) {
        if (report) {
            for (size_t w : work) {
                say("converting " + maps[w].first);
            }
        }
        // The biggest maps first, so that no worker is left with one at the end.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return line_count(maps[a].second) > line_count(maps[b].second);
        });
    }
    std::fflush(stdout);
    std::mutex lock;
    std::vector<std::string> failures = run_workers(jobs, order.size(), [&](size_t k) {
        auto& [name, m] = maps[order[k]];
        if (jobs == 1 && report) {
            say("converting " + name);
        }
        // A map loaded undecoded gets its model for this conversion only
        // (each worker touches its own map).
        const bool own_model = !m.decoded;
        if (own_model) {
            m.map = doommap::classic_decode(m.lumps.list);
            m.decoded = true;
        }
        Result<Converted> r = conv(name, m, s);
        if (own_model) {
            m.map = doommap::DoomMap{};
            m.decoded = false;
        }
        // The map's lumps are read again only if a later pass converts it anew.
        for (const auto& [lump, bytes] : m.lumps.list) {
            wad::release_pages(bytes);
        }
        if (r) {
            if (report) {
                say(r->summary);
            }
        } else {
            say(name + ": skipped (" + r.error() + ")");
        }
        std::lock_guard<std::mutex> g(lock);
        table[name] = r ? std::optional<Converted>(std::move(*r)) : std::nullopt;
    });
    std::fflush(stdout);
    if (!failures.empty()) {
        die_internal("internal error: a conversion worker stopped on a broken invariant; nothing written");
    }
}

bool converted(const Table& table, const std::string& name) {
    auto it = table.find(name);
    return it != table.end() && it->second.has_value();
}

// mkdir -p with permission bits 0777 before the process mask.
Status make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return err(std::strerror(errno));
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return err(std::strerror(ENOTDIR));
    }
    return {};
}

// Writing the map file over an archive the run reads would lose it: an
// output that is the input or a --resources archive (by name or through a
// link) is refused before anything is read or written.
Status output_apart(const Cli& cli) {
    struct stat out {};
    if (::stat(cli.output.c_str(), &out) != 0) {
        return {};
    }
    std::vector<std::string> read{cli.input};
    read.insert(read.end(), cli.resources.begin(), cli.resources.end());
    for (const std::string& in : read) {
        struct stat st {};
        if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
            return err(cli.output + ": the output names the input " + in + "; nothing written");
        }
    }
    return {};
}

} // namespace

Levels convert_levels(Maps& maps, const std::vector<std::string>& names, Shared& s,
                      const ConvertFn& conv) {
    std::vector<MapFacts> facts = facts_of(maps);
    Chains chains = chains_of(facts);
    LevelOrder order = order_of(level_order(facts, names));
    std::vector<size_t> work = work_list(facts, names, order);
    set_exits(s, maps, work, chains, order);
    bool serial = env_set("QV_SERIAL");
    Table table;
    convert_pass(maps, work, s, conv, serial, true, table);
    // Exits are positions in the file. When a level of the order failed, the
    // later levels move up: convert the others again against the order of
    // what is really written, whose exits pass over the missing levels.
    for (;;) {
        std::vector<std::string> kept;
        for (const std::string& n : order.names) {
            if (converted(table, n)) {
                kept.push_back(n);
            }
        }
        if (kept.size() == order.names.size()) {
            break;
        }
        order = order_of(std::move(kept));
        set_exits(s, maps, work, chains, order);
        std::vector<size_t> again;
        for (size_t w : work) {
            if (converted(table, maps[w].first)) {
                again.push_back(w);
            }
        }
        convert_pass(maps, again, s, conv, serial, false, table);
    }
    // The levels move out of the table in work-list order; a name that stands
    // twice in the work list is written once.
    Levels out;
    out.work = work;
    for (size_t w : work) {
        auto it = table.find(maps[w].first);
        if (it != table.end() && it->second) {
            out.levels.push_back(std::move(*it->second));
            it->second.reset();
            out.done.push_back(w);
        }
    }
    return out;
}

Result<size_t> write_pictures(const std::string& output, const std::map<std::string, std::string>& pictures) {
    if (pictures.empty()) {
        return size_t{0};
    }
    std::string folder = splitext(output).first + " Images";
    TRY_OK(make_folders(folder));
    for (const auto& [name, bytes] : pictures) {
        TRY_OK(write_replace(folder + "/" + name + ".png", bytes));
    }
    say("script pictures: " + folder + " (" + py::utos(pictures.size()) + ")");
    return pictures.size();
}

Result<int> run_with(const Cli& cli, const ConvertFn& conv) {
    TRY_OK(output_apart(cli));
    // The stages that read the input share this one image of it.
    std::optional<wad::Image> input_image = wad::mapped_image(cli.input);
    // 1. Every map of the input archive.
    doommap::Synths synths = doommap::Synths::make({});
    std::vector<Skip> skipped;
    // Models are decoded by the workers, except where custom textures need
    // them first.
    Maps maps = TRY(load_maps(cli.input, synths, &skipped, 0, cli.custom_textures));
    for (const Skip& k : skipped) {
        say(k.first + ": skipped (" + k.second + ")");
    }
    report_missing(maps, skipped, cli.names, cli.names_given);
    std::vector<std::string> inputs{cli.input};
    inputs.insert(inputs.end(), cli.resources.begin(), cli.resources.end());
    Shared s;
    // 2-5. Scripts, liquids, actor classes.
    s.script_data = attach_acs(maps, cli.names, inputs);
    s.liquids = TRY(mod_liquids_stage(inputs));
    if (cli.no_scripts) {
        for (auto& [name, m] : maps) {
            m.modules.reset();
        }
    }
    lumps::ActorClasses classes = TRY(actor_classes_stage(inputs, s));
    // 6. The game IWAD joins the resources (not the inputs read above).
    std::vector<std::string> resources = cli.resources;
    if (std::optional<std::string> iwad = iwad_stage(cli, maps)) {
        resources.push_back(*iwad);
    }
    std::vector<std::string> archives = resources;
    archives.push_back(cli.input);
    // 7-8. Custom textures and mod sprites.
    std::optional<CustomTextures> custom;
    if (cli.custom_textures) {
        custom = TRY(build_custom_textures(maps, cli.names, archives, cli.full_size, cli.scale,
                                           cli.collection, cli.output));
        s.looks_by_map = std::move(custom->looks);
        s.collection_by_map = std::move(custom->collections);
        s.patch_by_map = std::move(custom->patches);
    }
    std::vector<std::string> state_paths{cli.input};
    state_paths.insert(state_paths.end(), resources.begin(), resources.end());
    s.sprites = TRY(mod_sprites_stage(cli, archives, state_paths, classes));
    // 9-10. The settings record; exits are fixed with the level order.
    s.tex_kinds = cli.tex_kinds;
    s.synths = std::move(synths);
    s.lua = cli.lua;
    s.scale = cli.scale;
    s.collection = cli.collection;
    s.texture_map = cli.tex_map;
    s.deathmatch = cli.deathmatch;
    s.full_size = cli.full_size;
    s.scenery = cli.scenery;
    s.bsp_pieces = env_set("QV_BSP_PIECES");
    input_image.reset();
    // 11. Workers.
    Levels run = convert_levels(maps, cli.names, s, conv);
    // 12. Outputs: plugin folder, map file, script pictures.
    if (custom) {
        OrderedMap<std::string, int64_t> positions;
        for (size_t k = 0; k < run.done.size(); ++k) {
            positions.set(maps[run.done[k]].first, static_cast<int64_t>(k));
        }
        TRY_OK(write_hd_mml(*custom->plugin, positions));
    }
    if (run.levels.empty()) {
        say("nothing converted");
        return 1;
    }
    std::vector<conv::wadw::Level> levels;
    levels.reserve(run.levels.size());
    for (Converted& c : run.levels) {
        levels.push_back(std::move(c.level));
    }
    // Written piece by piece: levels of one texture collection share its bytes.
    const size_t threads = env_set("QV_SERIAL") ? 1 : pool::usable_processors();
    const conv::wadw::Pieces pieces =
        TRY(conv::wadw::wad_pieces(levels, splitext(basename(cli.output)).first, threads));
    if (Status w = write_replace(cli.output, pieces.views); !w) {
        return err(cli.output + ": " + w.error());
    }
    say("wrote " + cli.output);
    std::map<std::string, std::string> pictures;
    for (size_t w : run.work) {
        for (const auto& [name, bytes] : maps[w].second.pictures) {
            pictures[name] = bytes;
        }
    }
    TRY(write_pictures(cli.output, pictures));
    return 0;
}

Result<int> run_conversion(const Cli& cli) {
    return run_with(cli, convert);
}

} // namespace conv::main
