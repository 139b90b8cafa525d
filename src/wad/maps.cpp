// Map reading: lumps grouped into maps, map texts parsed on the worker pool,
// and Hexen and UDMF maps lowered into the Doom map model.
#include "wad.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "conv/py.h"
#include "pool.h"
#include "resources.h"

namespace wad {

void LumpMap::set(const std::string& name, std::string bytes) {
    auto held = std::make_shared<const std::string>(std::move(bytes));
    keep.push_back(held);
    set_view(name, *held);
}

void LumpMap::set_view(const std::string& name, std::string_view bytes) {
    for (auto& [n, b] : list) {
        if (n == name) {
            b = bytes;
            return;
        }
    }
    list.emplace_back(name, bytes);
}

LumpMap lump_map(Lumps lumps) {
    auto held = std::make_shared<const Lumps>(std::move(lumps));
    LumpMap out;
    out.keep.push_back(held);
    for (const auto& [name, bytes] : *held) {
        out.set_view(name, bytes);
    }
    return out;
}

const std::string_view* LumpMap::find(std::string_view name) const {
    for (const auto& [n, b] : list) {
        if (n == name) {
            return &b;
        }
    }
    return nullptr;
}

namespace {

// Builds a LumpMap of many lumps without a linear search per name.
struct Gather {
    LumpMap out;
    std::unordered_map<std::string, size_t> at;

    void set(const std::string& name, std::string_view bytes) {
        auto [it, fresh] = at.try_emplace(name, out.list.size());
        if (fresh) {
            out.list.emplace_back(name, bytes);
        } else {
            out.list[it->second].second = bytes;
        }
    }
};

// Where a found map came from; the lump position only tells two maps of one
// source apart.
std::string origin(const Found& f, const Found& other) {
    std::string where = f.source.empty() ? std::string("the archive") : f.source;
    if (f.source == other.source) {
        where += " (lump " + conv::py::utos(f.marker) + ")";
    }
    return where;
}

// Map names of a map list with their positions, so that each map added finds
// the one it replaces without a scan.
struct Index {
    std::unordered_map<std::string, size_t> at;

    explicit Index(const MapList& maps) {
        for (size_t k = 0; k < maps.size(); ++k) {
            at.emplace(maps[k].first, k);
        }
    }

    // A name already listed is replaced in its position, else appended.
    void put(MapList& maps, const std::string& name, Found found, std::vector<std::string>* replaced) {
        auto [it, fresh] = at.try_emplace(name, maps.size());
        if (fresh) {
            maps.emplace_back(name, std::move(found));
            return;
        }
        Found& old = maps[it->second].second;
        if (replaced) {
            replaced->push_back(name + ": " + origin(found, old) + " replaces " + origin(old, found));
        }
        old = std::move(found);
    }
};

bool doom_lump(const std::string& n) {
    return n == "THINGS" || n == "LINEDEFS" || n == "SIDEDEFS" || n == "VERTEXES" || n == "SEGS" ||
           n == "SSECTORS" || n == "NODES" || n == "SECTORS" || n == "BEHAVIOR";
}

} // namespace

void maps_in_lumps(const Lumps& lumps, MapList& maps, std::string_view source,
                   std::vector<std::string>* replaced) {
    auto held = std::make_shared<const Lumps>(lumps);
    maps_in_lumps(doommap::lump_views(*held), held, maps, source, replaced);
}

void maps_in_lumps(const LumpViews& lumps, const std::shared_ptr<const void>& keep, MapList& maps,
                   std::string_view source, std::vector<std::string>* replaced) {
    Index index(maps);
    const size_t n = lumps.size();
    auto is_marker = [&](size_t j) {
        return j + 1 < n && (lumps[j + 1].first == "THINGS" || lumps[j + 1].first == "TEXTMAP");
    };
    for (size_t i = 0; i + 1 < n; ++i) {
        const std::string& next = lumps[i + 1].first;
        Found found;
        if (next == "THINGS") {
            Gather g;
            size_t last = std::min(i + 11, n - 1);
            for (size_t j = i + 1; j <= last; ++j) {
                const std::string& name = lumps[j].first;
                // A map missing REJECT or BLOCKMAP must not take the next
                // map's lumps: the group ends at the first lump that is not
                // a map lump, or at the next map's marker.
                bool belongs = doom_lump(name) || name == "REJECT" || name == "BLOCKMAP";
                if (!belongs || (j > i + 1 && is_marker(j))) {
                    break;
                }
                if (doom_lump(name)) {
                    g.set(name, lumps[j].second);
                }
            }
            found.lumps = std::move(g.out);
            const std::string_view* lines = found.lumps.find("LINEDEFS");
            bool behavior = found.lumps.find("BEHAVIOR") != nullptr;
            if (behavior && (!lines || lines->size() % 16 == 0)) {
                found.kind = Kind::Hexen;
            } else {
                found.kind = Kind::Doom;
                auto& l = found.lumps.list;
                l.erase(
                    std::remove_if(l.begin(), l.end(), [](const auto& p) { return p.first == "BEHAVIOR"; }),
                    l.end());
            }
        } else if (next == "TEXTMAP") {
            Gather g;
            for (size_t j = i + 1; j < n && lumps[j].first != "ENDMAP"; ++j) {
                g.set(lumps[j].first, lumps[j].second);
            }
            found.lumps = std::move(g.out);
            found.kind = Kind::Udmf;
        } else {
            continue;
        }
        found.lumps.keep.push_back(keep);
        found.source = std::string(source);
        found.marker = i;
        index.put(maps, lumps[i].first, std::move(found), replaced);
    }
}

std::optional<std::string> pk3_map_name(std::string_view entry) {
    if (entry.size() <= 5 || conv::py::lower_ascii(entry.substr(0, 5)) != "maps/") {
        return std::nullopt;
    }
    std::string_view file = entry.substr(5);
    if (file.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    size_t dot = file.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        file = file.substr(0, dot);
    }
    return resources::upper(file);
}

// ---- parsing and map reading ------------------------------------------------------------

std::vector<std::optional<udmf::Text>> parse_all(const std::vector<std::optional<std::string_view>>& texts,
                                                 size_t workers) {
    // No more threads than texts to parse (a Doom-format archive has none).
    const size_t present = static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [](const std::optional<std::string_view>& t) { return t.has_value(); }));
    if (present == 0 && workers == 0) {
        return std::vector<std::optional<udmf::Text>>(texts.size());
    }
    size_t n = workers != 0 ? workers : std::max<size_t>(1, std::min(pool::usable_processors(), present));
    std::mutex lock;
    std::vector<std::pair<size_t, udmf::Text>> done;
    std::vector<std::string> failures = pool::run(n, texts.size(), [&](size_t k) {
        if (!texts[k]) {
            return;
        }
        udmf::Text t = udmf::parse(*texts[k]);
        std::lock_guard<std::mutex> g(lock);
        done.emplace_back(k, std::move(t));
    });
    if (!failures.empty()) {
        die_internal("internal error: a map text parser stopped on a broken invariant");
    }
    std::vector<std::optional<udmf::Text>> out(texts.size());
    for (auto& [k, t] : done) {
        out[k] = std::move(t);
    }
    return out;
}

Result<Loaded> load_maps(const std::string& path, doommap::Synths& synths, size_t workers) {
    MapList maps;
    Index index(maps);
    Loaded out;
    for (const WadLumps& wad : TRY(open_archive(path, &out.dropped))) {
        MapList own;
        maps_in_lumps(wad.lumps, wad.image.owner, own, wad.source, &out.replaced);
        // A source port names the one map of a file in maps/ by the file name
        // (the name MAPINFO uses), whatever its marker says.
        if (own.size() == 1 && wad.in_pk3) {
            if (std::optional<std::string> name = pk3_map_name(wad.source)) {
                own[0].first = std::move(*name);
            }
        }
        for (auto& [name, found] : own) {
            index.put(maps, name, std::move(found), &out.replaced);
        }
    }
    // UDMF texts are read where they lie; Hexen maps are written as text.
    std::vector<std::optional<std::string_view>> texts(maps.size());
    std::vector<std::string> made(maps.size());
    for (size_t k = 0; k < maps.size(); ++k) {
        const Found& f = maps[k].second;
        if (f.kind == Kind::Udmf) {
            const std::string_view* t = f.lumps.find("TEXTMAP");
            texts[k] = t ? *t : std::string_view();
        } else if (f.kind == Kind::Hexen) {
            made[k] = hexen_text(f.lumps);
            texts[k] = made[k];
        }
    }
    auto parsed = parse_all(texts, workers);
    texts.clear();
    made.clear();

    for (size_t k = 0; k < maps.size(); ++k) {
        auto& [name, found] = maps[k];
        Map m;
        if (found.kind == Kind::Doom) {
            m.lumps = std::move(found.lumps);
            out.maps.emplace_back(name, std::move(m));
            continue;
        }
        // A map that fails to lower is left out without its movers, so the
        // numbers of later maps do not depend on it.
        doommap::Synths before = synths;
        auto model = doommap::udmf_map(std::move(*parsed[k]), synths);
        if (!model) {
            synths = std::move(before);
            out.skipped.emplace_back(name, model.error());
            continue;
        }
        m.model = std::move(*model);
        m.lumps.keep = found.lumps.keep;
        const std::string_view* behavior = found.lumps.find("BEHAVIOR");
        if (behavior && !behavior->empty()) {
            m.lumps.set_view("BEHAVIOR", *behavior);
        }
        if (found.kind == Kind::Hexen) {
            for (const char* lump : {"NODES", "SEGS", "SSECTORS"}) {
                if (const std::string_view* b = found.lumps.find(lump)) {
                    m.lumps.set_view(lump, *b);
                }
            }
        } else if (const std::string_view* z = found.lumps.find("ZNODES")) {
            m.lumps.set_view("NODES", *z);
        }
        out.maps.emplace_back(name, std::move(m));
    }
    return out;
}

} // namespace wad
