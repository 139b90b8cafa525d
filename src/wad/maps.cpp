// Map reading: lumps grouped into maps, map texts parsed on the worker pool,
// and Hexen and UDMF maps lowered into the Doom map model.
#include "wad.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "pool.h"

namespace wad {

void LumpMap::set(const std::string& name, std::string bytes) {
    for (auto& [n, b] : list) {
        if (n == name) {
            b = std::move(bytes);
            return;
        }
    }
    list.emplace_back(name, std::move(bytes));
}

const std::string* LumpMap::find(std::string_view name) const {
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

    void set(const std::string& name, const std::string& bytes) {
        auto [it, fresh] = at.try_emplace(name, out.list.size());
        if (fresh) {
            out.list.emplace_back(name, bytes);
        } else {
            out.list[it->second].second = bytes;
        }
    }
};

bool doom_lump(const std::string& n) {
    return n == "THINGS" || n == "LINEDEFS" || n == "SIDEDEFS" || n == "VERTEXES" || n == "SEGS" ||
           n == "SSECTORS" || n == "NODES" || n == "SECTORS" || n == "BEHAVIOR";
}

} // namespace

void maps_in_lumps(const Lumps& lumps, MapList& maps) {
    std::unordered_map<std::string, size_t> where;
    for (size_t k = 0; k < maps.size(); ++k) {
        where.emplace(maps[k].first, k);
    }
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
            const std::string* lines = found.lumps.find("LINEDEFS");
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
        const std::string& name = lumps[i].first;
        auto it = where.find(name);
        if (it != where.end()) {
            maps[it->second].second = std::move(found);
        } else {
            where.emplace(name, maps.size());
            maps.emplace_back(name, std::move(found));
        }
    }
}

// ---- parsing and map reading ------------------------------------------------------------

std::vector<std::optional<udmf::Text>> parse_all(const std::vector<std::optional<std::string>>& texts,
                                                 size_t workers) {
    size_t n = workers != 0 ? workers : std::max<size_t>(1, std::min(pool::online_processors(), texts.size()));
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
    for (const Lumps& lumps : TRY(open_archive(path))) {
        maps_in_lumps(lumps, maps);
    }
    std::vector<std::optional<std::string>> texts(maps.size());
    for (size_t k = 0; k < maps.size(); ++k) {
        const Found& f = maps[k].second;
        if (f.kind == Kind::Udmf) {
            const std::string* t = f.lumps.find("TEXTMAP");
            texts[k] = t ? *t : std::string();
        } else if (f.kind == Kind::Hexen) {
            texts[k] = hexen_text(f.lumps);
        }
    }
    auto parsed = parse_all(texts, workers);
    texts.clear();

    Loaded out;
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
        const std::string* behavior = found.lumps.find("BEHAVIOR");
        if (behavior && !behavior->empty()) {
            m.lumps.set("BEHAVIOR", *behavior);
        }
        if (found.kind == Kind::Hexen) {
            for (const char* lump : {"NODES", "SEGS", "SSECTORS"}) {
                if (const std::string* b = found.lumps.find(lump)) {
                    m.lumps.set(lump, *b);
                }
            }
        } else if (const std::string* z = found.lumps.find("ZNODES")) {
            m.lumps.set("NODES", *z);
        }
        out.maps.emplace_back(name, std::move(m));
    }
    return out;
}

} // namespace wad
