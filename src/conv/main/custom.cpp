// Custom textures: the stage that rebuilds the selected maps' wall textures
// and flats as engine collections (looks per level, levels grouped into
// collections, collections encoded on worker threads), and the texture
// plugin folder with its PNG files, Plugin.xml and Textures.mml.
#include "conv/main.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <zlib.h>

#include "conv/looks.h"
#include "conv/main/cli.h"
#include "conv/py.h"
#include "pool.h"
#include "resources.h"

namespace conv::main {

namespace {

namespace lk = conv::looks;

void say(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

std::string os_error(int e) {
    return std::string(std::strerror(e)) + " (os error " + conv::py::itos(e) + ")";
}

// The folder and its missing ancestors, permission bits 0777 before the
// process mask.
Status make_folders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) == 0) {
            continue;
        }
        const int e = errno;
        struct stat st {};
        if (e != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return err(os_error(e));
        }
    }
    return {};
}

// Creates or replaces a file with the bytes.
Status write_file(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return err(os_error(errno));
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int e = errno;
            ::close(fd);
            return err(os_error(e));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (::close(fd) != 0) {
        return err(os_error(errno));
    }
    return {};
}

// Markup characters of a text that goes into an attribute.
std::string xml_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string padded(int64_t v, size_t width) {
    std::string s = conv::py::itos(v);
    if (s.size() < width) {
        s.insert(0, width - s.size(), '0');
    }
    return s;
}

bool no_texture(const std::string& name) {
    return name.empty() || name == "-";
}

// The (kind, name) pairs a map's surfaces use, sorted.
std::set<lk::Look> used_textures(const doommap::DoomMap& map) {
    std::set<lk::Look> used;
    for (const doommap::Side& sd : map.sides) {
        for (const std::string* field : {&sd.upper, &sd.lower, &sd.middle}) {
            std::string n = conv::py::name(*field);
            if (!no_texture(n)) {
                used.emplace(lk::WALL, std::move(n));
            }
        }
    }
    for (const doommap::Sector& sec : map.sectors) {
        for (const std::string* field : {&sec.floor_tex, &sec.ceil_tex}) {
            std::string n = conv::py::name(*field);
            if (!no_texture(n) && !n.starts_with("F_SKY")) {
                used.emplace(lk::FLAT, std::move(n));
            }
        }
    }
    return used;
}

struct Level {
    std::string name;
    const M* map = nullptr;
    std::set<lk::Look> used;
    double scale = 0;
    lk::LevelLooks looks;
};

// A collection that levels of one scale share, or one level's own layout.
struct Group {
    int64_t collection = 0;
    std::vector<lk::Look> looks; // bitmap order
    std::set<lk::Look> members;
    std::optional<double> scale;
    std::vector<std::string> levels;
    std::optional<std::string> own;
};

// Step 6: candidates in order, each level into the first whose scale is its
// own and that holds the union of looks within 256; else an own layout in
// the candidate with the shortest list.
std::vector<Group> group_levels(const std::vector<Level>& levels, int64_t collection) {
    std::vector<Group> candidates;
    candidates.emplace_back().collection = collection;
    for (int64_t c = 17; c <= 21; ++c) {
        if (c != collection) {
            candidates.emplace_back().collection = c;
        }
    }
    std::vector<Group> own;
    for (const Level& lv : levels) {
        const double s = lv.scale;
        bool taken = false;
        for (Group& g : candidates) {
            // A NaN scale never matches, so such a level gets a layout of its own.
            if (std::isnan(s) || (g.scale && *g.scale != s)) {
                continue;
            }
            size_t fresh = 0;
            for (const lk::Look& l : lv.looks.list) {
                fresh += g.members.contains(l) ? 0 : 1;
            }
            if (g.members.size() + fresh > 256) {
                continue;
            }
            g.scale = s;
            for (const lk::Look& l : lv.looks.list) {
                if (g.members.insert(l).second) {
                    g.looks.push_back(l);
                }
            }
            g.levels.push_back(lv.name);
            taken = true;
            break;
        }
        if (taken) {
            continue;
        }
        size_t shortest = 0;
        for (size_t k = 1; k < candidates.size(); ++k) {
            if (candidates[k].looks.size() < candidates[shortest].looks.size()) {
                shortest = k;
            }
        }
        Group g;
        g.collection = candidates[shortest].collection;
        g.looks.assign(lv.looks.list.begin(),
                       lv.looks.list.begin() +
                           static_cast<std::ptrdiff_t>(std::min<size_t>(lv.looks.list.size(), 256)));
        g.scale = s;
        g.levels = {lv.name};
        g.own = lv.name;
        own.push_back(std::move(g));
    }
    // Step 7: the shared groups in candidate order, then the own layouts.
    std::vector<Group> groups;
    for (Group& g : candidates) {
        if (!g.levels.empty()) {
            groups.push_back(std::move(g));
        }
    }
    for (Group& g : own) {
        groups.push_back(std::move(g));
    }
    return groups;
}

// An own-layout PNG already written: by kind, key and the scale's bits.
struct Written {
    char kind;
    std::string key;
    uint64_t scale_bits;
    bool operator<(const Written& o) const {
        return std::tie(kind, key, scale_bits) < std::tie(o.kind, o.key, o.scale_bits);
    }
};

uint64_t bits_of(double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// 64-bit FNV-1a over words, for the hash tables of the encoder's inputs.
struct Fnv {
    uint64_t h = 1469598103934665603ULL;
    void mix(uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    }
};

// A hash of a picture's size and pixels: one pass over them, shared by the
// two lookups below.
uint64_t pixels_hash(const textures::Img& pic) {
    Fnv f;
    f.mix(static_cast<uint64_t>(pic.width));
    f.mix(static_cast<uint64_t>(pic.height));
    f.mix(static_cast<uint64_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(pic.rgba.data()), static_cast<uInt>(pic.rgba.size()))));
    return f.h;
}

// A hash of one encoder input, so that equal pictures of equal scale are
// found without comparing every pair.
uint64_t picture_hash(bool flat, double scale, const textures::Img& pic, uint64_t pixels) {
    Fnv f;
    f.mix(flat ? 1 : 0);
    f.mix(bits_of(scale));
    f.mix(bits_of(pic.xscale));
    f.mix(bits_of(pic.yscale));
    f.mix(pixels);
    return f.h;
}

bool same_pixels(const textures::Img& a, const textures::Img& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// What a square drawn from a picture (of hash `pixels`) with `at` depends on.
uint64_t square_hash(uint64_t pixels, const conv::shapes::Sampling& at) {
    Fnv f;
    f.mix(static_cast<uint64_t>(at.side));
    f.mix(at.flat ? 1 : 0);
    for (size_t r : at.rows) {
        f.mix(r);
    }
    for (size_t c : at.cols) {
        f.mix(c);
    }
    f.mix(pixels);
    return f.h;
}

bool same_input(const std::pair<bool, textures::Img>& a, double sa, const std::pair<bool, textures::Img>& b,
                double sb) {
    return a.first == b.first && bits_of(sa) == bits_of(sb) &&
           bits_of(a.second.xscale) == bits_of(b.second.xscale) &&
           bits_of(a.second.yscale) == bits_of(b.second.yscale) && same_pixels(a.second, b.second);
}

// The full path of a plugin file, its folder made first unless it is in
// `made` (those this run made already), to which it is then added.
Result<std::string> plugin_path(const std::string& dir, const std::string& relative, std::set<std::string>& made) {
    std::string full = dir + "/" + relative;
    const std::string folder = full.substr(0, full.rfind('/'));
    if (!made.contains(folder)) {
        TRY_OK(make_folders(folder));
        made.insert(folder);
    }
    return full;
}

Status write_into(const std::string& dir, const std::string& relative, std::string_view bytes,
                  std::set<std::string>& made) {
    return write_file(TRY(plugin_path(dir, relative, made)), bytes);
}

// Runs job(k) for every k below `count` on the texture stage's threads (one
// under QV_SERIAL or for a single job); a worker stopped by a broken
// invariant ends the run, naming the `what` of its stage.
void run_stage(size_t count, const std::function<void(size_t)>& job, const char* what) {
    const size_t threads = env_set("QV_SERIAL") || count < 2 ? 1 : std::min(count, pool::usable_processors());
    if (!run_workers(threads, count, job).empty()) {
        die_internal(std::string("internal error: a ") + what + " worker stopped on a broken invariant");
    }
}

// The files under `dir`, their folders made first, then written on worker
// threads (thousands of small files). The first failure in list order is
// the one reported.
Status write_files(const std::string& dir, const std::vector<std::pair<std::string, std::string_view>>& files,
                   std::set<std::string>& made) {
    std::vector<std::string> full;
    for (const auto& [relative, bytes] : files) {
        full.push_back(TRY(plugin_path(dir, relative, made)));
    }
    std::vector<Status> written(files.size());
    run_stage(files.size(), [&](size_t k) { written[k] = write_file(full[k], files[k].second); }, "file writing");
    for (Status& w : written) {
        TRY_OK(std::move(w));
    }
    return {};
}

} // namespace

Status write_plugin_file(const std::string& dir, const std::string& relative, std::string_view bytes) {
    std::set<std::string> made;
    return write_into(dir, relative, bytes, made);
}

std::vector<EncodedGroup> texture_groups(std::vector<TextureGroup> groups) {
    // Groups of one scale share many looks: each distinct picture is made
    // into its square and PNG once, one picture per task, so that the
    // biggest group does not keep one thread busy alone.
    struct Ref {
        size_t group, texture;
    };
    std::vector<Ref> unique;
    std::vector<uint64_t> unique_pixels; // pixels_hash of each
    std::vector<std::vector<size_t>> which(groups.size());
    std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t t = 0; t < groups[g].textures.size(); ++t) {
            const auto& [flat, pic] = groups[g].textures[t];
            const uint64_t px = pixels_hash(pic);
            const uint64_t h = picture_hash(flat, groups[g].scale, pic, px);
            std::vector<size_t>& same = by_hash[h];
            size_t at = unique.size();
            for (size_t u : same) {
                const TextureGroup& o = groups[unique[u].group];
                if (same_input(o.textures[unique[u].texture], o.scale, groups[g].textures[t],
                               groups[g].scale)) {
                    at = u;
                    break;
                }
            }
            if (at == unique.size()) {
                same.push_back(at);
                unique.push_back({g, t});
                unique_pixels.push_back(px);
            }
            which[g].push_back(at);
        }
    }
    std::vector<conv::shapes::Square> squares(unique.size());
    auto picture_of = [&](size_t k) -> const textures::Img& {
        return groups[unique[k].group].textures[unique[k].texture].second;
    };
    run_stage(unique.size(), [&](size_t k) {
        const TextureGroup& g = groups[unique[k].group];
        const auto& [flat, pic] = g.textures[unique[k].texture];
        squares[k] = conv::shapes::square_plan(pic, flat, g.scale);
    }, "texture collection");
    // One picture at two scales often samples to the same square: drawn
    // and compressed once, its colours and PNG copied.
    std::vector<size_t> drawn_as(unique.size());
    std::unordered_map<uint64_t, std::vector<size_t>> by_square;
    std::vector<size_t> to_draw;
    for (size_t k = 0; k < unique.size(); ++k) {
        const conv::shapes::Sampling& at = squares[k].at;
        std::vector<size_t>& same = by_square[square_hash(unique_pixels[k], at)];
        drawn_as[k] = k;
        for (size_t j : same) {
            const conv::shapes::Sampling& other = squares[j].at;
            if (other.side == at.side && other.flat == at.flat && other.rows == at.rows &&
                other.cols == at.cols && same_pixels(picture_of(j), picture_of(k))) {
                drawn_as[k] = j;
                break;
            }
        }
        if (drawn_as[k] == k) {
            same.push_back(k);
            to_draw.push_back(k);
        }
    }
    run_stage(to_draw.size(), [&](size_t n) {
        const size_t k = to_draw[n];
        conv::shapes::draw_square(picture_of(k), squares[k]);
    }, "texture collection");
    for (size_t k = 0; k < unique.size(); ++k) {
        if (drawn_as[k] != k) {
            squares[k].colours = squares[drawn_as[k]].colours;
            squares[k].png = squares[drawn_as[k]].png;
        }
    }
    // Each group's palette from the colours of its squares, and its
    // collection laid out: the head, then the records of every texture at
    // a place of its own, so that the textures are indexed one per task.
    std::vector<EncodedGroup> out(groups.size());
    std::vector<textures::Palette> palettes(groups.size());
    std::vector<std::vector<size_t>> places(groups.size());
    run_stage(groups.size(), [&](size_t g) {
        textures::Colours colours;
        for (size_t u : which[g]) {
            colours.add(squares[u].colours);
        }
        palettes[g] = textures::palette_of(colours);
        conv::shapes::Bytes& c = out[g].collection;
        c = conv::shapes::collection_head(groups[g].collection, static_cast<int64_t>(which[g].size()),
                                          palettes[g]);
        size_t size = c.size();
        for (size_t u : which[g]) {
            places[g].push_back(size);
            size += conv::shapes::texture_records_size(squares[u].at.side);
        }
        c.resize(size);
        conv::shapes::endc(c);
    }, "texture collection");
    std::vector<std::pair<size_t, size_t>> jobs; // (group, texture)
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t t = 0; t < which[g].size(); ++t) {
            jobs.emplace_back(g, t);
        }
    }
    run_stage(jobs.size(), [&](size_t j) {
        const auto [g, t] = jobs[j];
        const conv::shapes::Square& sq = squares[which[g][t]];
        textures::Memo memo;
        const std::vector<uint8_t> pixels =
            conv::shapes::square_indexes(groups[g].textures[t].second, sq.at, palettes[g], memo);
        const conv::shapes::Bytes records =
            conv::shapes::texture_records(static_cast<int64_t>(t), sq.at.side, pixels);
        std::copy(records.begin(), records.end(),
                  out[g].collection.begin() + static_cast<std::ptrdiff_t>(places[g][t]));
    }, "texture collection");
    // The PNG files by group; the last group to use one takes it over.
    std::vector<size_t> uses(unique.size(), 0);
    for (const std::vector<size_t>& w : which) {
        for (size_t u : w) {
            ++uses[u];
        }
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        for (size_t u : which[g]) {
            conv::shapes::Square& sq = squares[u];
            if (--uses[u] == 0) {
                out[g].pngs.emplace_back(sq.transfer, std::move(sq.png));
            } else {
                out[g].pngs.emplace_back(sq.transfer, sq.png);
            }
        }
    }
    return out;
}

Result<CustomTextures> build_custom_textures(const std::vector<std::pair<std::string, M>>& maps,
                                             const std::vector<std::string>& names,
                                             const std::vector<std::string>& archives, bool full_size,
                                             double scale, int64_t collection, const std::string& output) {
    resources::Resources store = resources::Resources::new_();
    for (const std::string& path : archives) {
        TRY_OK(store.add(path));
    }
    if (archives.empty() || !store.palette) {
        say("custom textures: no palette (PLAYPAL) found: Doom-format pictures and flats are skipped; add an "
            "IWAD with --resources");
    }

    // 2. The textures each selected map uses. A name that repeats in the
    // archive is one level: the first map of that name, which is also the
    // one its looks are found by.
    std::vector<Level> levels;
    std::set<std::string> seen;
    for (const auto& [name, m] : maps) {
        const bool wanted = names.empty() || std::find(names.begin(), names.end(), name) != names.end();
        if (!wanted || !seen.insert(name).second) {
            continue;
        }
        Level& l = levels.emplace_back();
        l.name = name;
        l.map = &m;
        l.used = used_textures(m.map);
    }

    // 3. Each (kind, name) resolved once. A picture without pixels cannot
    // be resampled and counts as not found.
    lk::Cache cache;
    for (const Level& lv : levels) {
        for (const lk::Look& use : lv.used) {
            if (cache.contains(use)) {
                continue;
            }
            resources::ImgPtr img = TRY(store.texture(use.second, use.first == lk::FLAT));
            if (img != nullptr && (img->width < 1 || img->height < 1)) {
                img = nullptr;
            }
            cache.emplace(use, std::move(img));
        }
    }

    std::vector<std::string> missing;
    for (const auto& [use, img] : cache) {
        if (img == nullptr) {
            missing.push_back(use.second);
        }
    }
    if (!missing.empty()) {
        std::sort(missing.begin(), missing.end());
        std::string list;
        for (size_t k = 0; k < missing.size() && k < 30; ++k) {
            list += (k == 0 ? "" : " ") + missing[k];
        }
        say("custom textures: " + conv::py::utos(missing.size()) +
            " not found (kept as Marathon look-alikes): " + list + (missing.size() > 30 ? " ..." : ""));
    }

    // 5. The looks of each level at its scale.
    for (Level& lv : levels) {
        lv.scale = map_scale(lv.map->map, full_size, scale).first;
        lv.looks = lk::level_looks(lv.name, lv.map->map, lv.scale, cache);
        std::fwrite(lv.looks.messages.data(), 1, lv.looks.messages.size(), stdout);
    }

    std::vector<Group> groups = group_levels(levels, collection);

    // 8. Every look drawn at its group's scale and the groups encoded. The
    // measurements are kept for the look tables: drawing is deterministic.
    Hd hd;
    hd.dir = splitext(output).first + " HD Textures";
    hd.name = splitext(basename(output)).first;
    std::vector<TextureGroup> inputs(groups.size());
    std::vector<std::vector<lk::Rendered>> measured(groups.size());
    std::vector<std::pair<size_t, size_t>> looks; // (group, look), drawn one per task
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        inputs[gi].collection = groups[gi].collection;
        inputs[gi].scale = *groups[gi].scale;
        inputs[gi].textures.resize(groups[gi].looks.size());
        measured[gi].resize(groups[gi].looks.size());
        for (size_t i = 0; i < groups[gi].looks.size(); ++i) {
            looks.emplace_back(gi, i);
        }
    }
    run_stage(looks.size(), [&](size_t k) {
        const auto [gi, i] = looks[k];
        const lk::Look& l = groups[gi].looks[i];
        lk::Rendered r = lk::render(cache, l, *groups[gi].scale);
        inputs[gi].textures[i] = {l.first == lk::FLAT, std::move(r.picture)};
        r.picture = {};
        measured[gi][i] = std::move(r);
    }, "texture drawing");
    std::vector<EncodedGroup> encoded = texture_groups(std::move(inputs));

    // 9. PNG files, look tables and plugin entries. The folder is made first,
    // so that the plugin description can be written even without a PNG.
    TRY_OK(make_folders(hd.dir));
    std::set<std::string> made; // folders made by this run
    CustomTextures out;
    std::map<Written, std::string> own_paths;
    int64_t own_written = 0;
    std::unordered_map<std::string, const Level*> by_name;
    for (const Level& lv : levels) {
        by_name.emplace(lv.name, &lv);
    }
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        EncodedGroup& e = encoded[gi];
        lk::Table table;
        std::vector<std::pair<std::string, std::string_view>> files; // written after the group's table
        for (size_t i = 0; i < g.looks.size(); ++i) {
            const lk::Look& l = g.looks[i];
            const lk::Rendered& r = measured[gi][i];
            lk::Custom c;
            c.uneven = r.uneven;
            c.width = r.width;
            c.height = r.height;
            c.shape = g.collection * 256 + static_cast<int64_t>(i);
            c.transfer = e.pngs[i].first;
            c.source_height = r.source_height;
            c.x_scale = r.x_scale;
            c.y_scale = r.y_scale;
            c.x_offset = r.x_offset;
            c.y_offset = r.y_offset;
            table[lk::table_key(l.first, l.second)] = c;

            std::string path;
            if (!g.own) {
                path = "Textures/" + conv::py::itos(g.collection) + "/" + padded(static_cast<int64_t>(i), 3) +
                       ".png";
                files.emplace_back(path, e.pngs[i].second);
            } else {
                const Written key{l.first, l.second, bits_of(*g.scale)};
                if (auto it = own_paths.find(key); it != own_paths.end()) {
                    path = it->second;
                } else {
                    path = "Textures/levels/" + padded(own_written++, 4) + ".png";
                    files.emplace_back(path, e.pngs[i].second);
                    own_paths.emplace(key, path);
                }
            }
            hd.entries.emplace_back(g.own, "coll=\"" + conv::py::itos(g.collection) + "\" bitmap=\"" +
                                               conv::py::utos(i) + "\" normal_image=\"" + path + "\"");
        }
        TRY_OK(write_files(hd.dir, files, made));
        std::string joined;
        for (size_t k = 0; k < g.levels.size(); ++k) {
            joined += (k == 0 ? "" : ", ") + g.levels[k];
        }
        say("custom textures: collection " + conv::py::itos(g.collection) + ": " +
            conv::py::utos(g.looks.size()) + " textures for " + joined + (g.own ? " (its own layout)" : "") +
            " (" + conv::py::utos(e.collection.size() / 1024) + " KB per level)");
        auto patch = std::make_shared<const conv::mapbuild::Bytes>(std::move(e.collection));
        for (const std::string& name : g.levels) {
            auto level_table = std::make_shared<conv::level::LookTable>(table, by_name.at(name)->looks.looks);
            out.looks[name] = LevelLooks{std::move(level_table)};
            out.collections[name] = g.collection;
            out.patches[name] = patch;
        }
        e = {};
    }

    out.plugin = std::make_shared<const Hd>(std::move(hd));
    return out;
}

Status write_hd_mml(const Hd& plugin, const OrderedMap<std::string, int64_t>& positions) {
    std::string lines;
    bool first = true;
    for (const auto& [level, attributes] : plugin.entries) {
        std::string line;
        if (!level) {
            line = "    <texture " + attributes + "/>";
        } else if (const int64_t* n = positions.find(*level)) {
            line = "    <texture " + attributes + " level=\"" + conv::py::itos(*n) + "\"/>";
        } else {
            continue;
        }
        lines += (first ? "" : "\n") + line;
        first = false;
    }
    const std::string name = xml_escape(plugin.name);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plugin name=\"" + name +
                            " HD Textures\" description=\"Full-colour textures for " + name +
                            " (wadmorph)\" version=\"1.0\" minimum_version=\"20150620\">\n"
                            "    <mml file=\"Textures.mml\"/>\n</plugin>\n";
    const std::string mml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<marathon>\n  <opengl>\n" + lines +
                            "\n  </opengl>\n</marathon>\n";
    TRY_OK(write_file(plugin.dir + "/Plugin.xml", xml));
    TRY_OK(write_file(plugin.dir + "/Textures.mml", mml));
    say("custom textures: HD plugin " + plugin.dir);
    return {};
}

} // namespace conv::main
