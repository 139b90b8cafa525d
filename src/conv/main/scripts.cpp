// Script gathering: the mod's ACS libraries, LANGUAGE, MAPINFO, CVARINFO and
// script pictures from the input and resource archives, then every map's
// MAPINFO facts and the modules and pictures of the maps to convert.
#include "conv/main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "conv/json.h"
#include "conv/main/cli.h"
#include "conv/py.h"
#include "resources.h"

namespace conv::main {

namespace {

void say(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

void warn(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
}

// The working tables of one gathering run. Lookups only: nothing here is
// iterated into output.
struct Gather {
    // Bytes of the archives read: WAD images whole (`images`), PK3 entries
    // one by one (`held`).
    // Library and picture entries are views into them, so a WAD directory that
    // names the same bytes many times costs nothing until a map loads them.
    std::deque<std::string> held;
    std::vector<wad::Image> images;
    std::unordered_map<std::string, std::string_view> libraries;          // upper-cased name, first wins
    std::unordered_map<std::string, std::string_view> pictures;           // upper-cased name, first wins
    std::unordered_map<std::string, std::pair<std::string, bool>> titles; // map -> (text, lookup)
    std::unordered_map<std::string, lumps::Next> fields;                  // "MAP\nfield" -> value
    conv::lua::Language language;
    std::unordered_map<std::string, size_t> language_at; // key -> position in `language`
    conv::lua::Cvars cvars;
    std::unordered_set<std::string> cvar_names;

    std::string_view hold(std::string bytes) {
        held.push_back(std::move(bytes));
        return held.back();
    }
};

std::string field_key(const std::string& map, const std::string& field) {
    return map + "\n" + field;
}

bool text_lump_name(std::string_view key) {
    return key == "MAPINFO" || key == "ZMAPINFO" || key == "LANGUAGE" || key == "CVARINFO";
}

// Merges one text lump; the first definition of every key, title, field and
// variable stands.
void text_lump(Gather& g, std::string_view key, std::string_view bytes) {
    if (key == "LANGUAGE") {
        for (auto& [k, v] : lumps::parse_language(bytes)) {
            if (g.language_at.try_emplace(k, g.language.size()).second) {
                g.language.emplace_back(std::move(k), std::move(v));
            }
        }
    } else if (key == "CVARINFO") {
        for (auto& [name, v] : lumps::parse_cvarinfo(bytes)) {
            if (g.cvar_names.insert(name).second) {
                g.cvars.emplace_back(std::move(name), std::move(v));
            }
        }
    } else {
        lumps::MapInfo info = lumps::parse_mapinfo(bytes);
        for (lumps::MapTitle& t : info.titles) {
            g.titles.try_emplace(t.map, std::move(t.text), t.lookup);
        }
        for (lumps::MapField& f : info.fields) {
            g.fields.try_emplace(field_key(f.map, f.field), std::move(f.value));
        }
    }
}

// Which lumps start with a module's "ACS" mark. The first bytes are read
// from the file rather than through the image: touching every lump of a
// mapped WAD would make the whole file resident for the rest of the run.
std::vector<bool> module_lumps(const std::string& path, std::string_view image, const wad::LumpViews& lumps) {
    std::vector<bool> out(lumps.size(), false);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    const bool direct = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<uint64_t>(st.st_size) == image.size();
    for (size_t k = 0; k < lumps.size(); ++k) {
        std::string_view data = lumps[k].second;
        if (data.size() < 3) {
            continue;
        }
        char head[3];
        const auto at = static_cast<off_t>(data.data() - image.data());
        if (direct && ::pread(fd, head, 3, at) == 3) {
            out[k] = std::string_view(head, 3) == "ACS";
        } else {
            out[k] = data.substr(0, 3) == "ACS";
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return out;
}

void read_wad(const std::string& path, Gather& g) {
    Result<wad::Image> image = wad::read_image(path);
    if (!image) {
        return;
    }
    g.images.push_back(*image);
    Result<wad::LumpViews> lumps = wad::read_wad_views(image->bytes);
    if (!lumps) {
        return;
    }
    std::vector<bool> modules = module_lumps(path, image->bytes, *lumps);
    for (size_t k = 0; k < lumps->size(); ++k) {
        const auto& [name, data] = (*lumps)[k];
        if (modules[k]) {
            // Any module lump can be loaded as a library under its name.
            g.libraries.try_emplace(name, data);
        } else if (text_lump_name(name)) {
            text_lump(g, name, data);
        }
    }
}

void read_pk3(const std::string& path, Gather& g) {
    (void)zip_each(path, [&](const std::string& entry, const EntryReader& read) -> Status {
        std::string_view last = entry;
        if (size_t slash = last.rfind('/'); slash != std::string_view::npos) {
            last.remove_prefix(slash + 1);
        }
        std::string key = resources::upper(splitext(last).first);
        std::string_view inner = entry;
        while (!inner.empty() && inner.front() == '/') {
            inner.remove_prefix(1);
        }
        while (!inner.empty() && inner.back() == '/') {
            inner.remove_suffix(1);
        }
        bool nested = inner.find('/') != std::string_view::npos;
        std::string lower = conv::py::lower_ascii(entry);
        if (lower.starts_with("acs/") && !entry.ends_with("/")) {
            if (g.libraries.find(key) == g.libraries.end()) {
                std::string bytes = TRY(read());
                g.libraries.emplace(key, g.hold(std::move(bytes)));
            }
            return {};
        }
        if (!nested && text_lump_name(key)) {
            Result<std::string> bytes = read();
            if (!bytes) {
                // A text lump that cannot be read costs only its own data.
                warn(path + ": " + entry + " not read (" + bytes.error() + ")");
                return {};
            }
            text_lump(g, key, *bytes);
            return {};
        }
        if (lower.starts_with("graphics/") && lower.ends_with(".png")) {
            if (g.pictures.find(key) == g.pictures.end()) {
                std::string bytes = TRY(read());
                g.pictures.emplace(key, g.hold(std::move(bytes)));
            }
        }
        return {};
    });
}

void read_input(const std::string& path, Gather& g) {
    std::optional<std::string> head = lumps::head4(path);
    if (!head) {
        return;
    }
    if (*head == "IWAD" || *head == "PWAD") {
        read_wad(path, g);
    } else if (*head == std::string_view("PK\x03\x04", 4)) {
        read_pk3(path, g);
    }
}

// The level number a map has without a MAPINFO one: MAPnn gives nn (0 when it
// does not fit), ExMy gives 10x + y - 10, anything else 0.
int64_t default_levelnum(const std::string& name) {
    static const rx::Re map_re = re(R"(^MAP(\d+)$)");
    static const rx::Re episode_re = re(R"(^E(\d)M(\d)$)");
    if (std::optional<rx::Match> m = rx::find(map_re, name)) {
        Result<int64_t> v = parse_i64(m->str(1));
        return v ? *v : 0;
    }
    if (std::optional<rx::Match> m = rx::find(episode_re, name)) {
        Result<int64_t> e = parse_i64(m->str(1));
        Result<int64_t> k = parse_i64(m->str(2));
        return e && k ? 10 * *e + *k - 10 : 0;
    }
    return 0;
}

void mapinfo_facts(const std::string& name, M& m, const Gather& g) {
    auto text_field = [&](const char* field) -> const std::string* {
        auto it = g.fields.find(field_key(name, field));
        return it == g.fields.end() ? nullptr : std::get_if<std::string>(&it->second);
    };
    if (const std::string* next = text_field("next")) {
        m.next = *next;
    }
    if (const std::string* secret = text_field("secretnext")) {
        m.secretnext = *secret;
    }
    auto num = g.fields.find(field_key(name, "levelnum"));
    const int64_t* levelnum = num == g.fields.end() ? nullptr : std::get_if<int64_t>(&num->second);
    m.levelnum = levelnum ? *levelnum : default_levelnum(name);
    auto title = g.titles.find(name);
    if (title == g.titles.end()) {
        return;
    }
    std::string text = title->second.first;
    if (title->second.second) {
        std::string key = resources::upper(text);
        size_t start = key.find_first_not_of('$');
        key.erase(0, start == std::string::npos ? key.size() : start);
        auto at = g.language_at.find(key);
        text = at == g.language_at.end() ? std::string() : g.language[at->second].second;
    }
    // Colour codes and line breaks of engine texts become blanks.
    static const rx::Re codes = re(R"(\\c.|\\n)");
    text = rx::replace_all(codes, text, " ");
    std::string_view trimmed = lumps::py_strip(text);
    if (!trimmed.empty()) {
        m.title = std::string(trimmed);
    }
}

// Whether a picture name can be a file name in the pictures folder as it is.
bool safe_picture_name(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos &&
           name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

// The map's BEHAVIOR module and the libraries it loads, breadth-first, each
// name once (so libraries that load themselves or each other end); none after
// a failure that the map cannot be converted with.
std::optional<std::vector<conv::acs::Module>> map_modules(const std::string& name,
                                                          std::string_view behavior, const Gather& g) {
    conv::acs::AcsResult<conv::acs::Module> first = conv::acs::read_module(name, std::string(behavior));
    if (!first) {
        say(name + ": scripts not read (" + first.error().text + ")");
        return std::nullopt;
    }
    std::vector<conv::acs::Module> modules;
    modules.push_back(std::move(*first));
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < modules.size(); ++i) {
        const std::vector<std::string> loads = modules[i].loads;
        for (const std::string& lib : loads) {
            std::string key = resources::upper(lib);
            if (!seen.insert(key).second) {
                continue;
            }
            auto it = g.libraries.find(key);
            if (it == g.libraries.end() || it->second.empty()) {
                continue;
            }
            conv::acs::AcsResult<conv::acs::Module> m = conv::acs::read_module(lib, std::string(it->second));
            if (m) {
                modules.push_back(std::move(*m));
            } else if (m.error().kind == conv::acs::AcsErr::Short) {
                say(name + ": scripts not read (" + m.error().text + ")");
                return std::nullopt;
            }
        }
    }
    return modules;
}

} // namespace

Status zip_each(const std::string& path,
                const std::function<Status(const std::string&, const EntryReader&)>& visit) {
    lumps::Zip z = TRY(lumps::zip_open(path));
    for (const auto& [entry, index] : z.entries) {
        uint64_t at = index;
        EntryReader read = [&z, at]() { return lumps::zip_read_index(z, at); };
        TRY_OK(visit(entry, read));
    }
    return {};
}

ScriptData attach_acs(std::vector<std::pair<std::string, M>>& maps, const std::vector<std::string>& names,
                      const std::vector<std::string>& inputs) {
    Gather g;
    for (const std::string& path : inputs) {
        read_input(path, g);
    }
    for (auto& [name, m] : maps) {
        mapinfo_facts(name, m, g);
    }
    std::unordered_set<std::string> requested(names.begin(), names.end());
    std::unordered_set<std::string> refused; // unsafe picture names already reported
    for (auto& [name, m] : maps) {
        if (!requested.empty() && requested.count(name) == 0) {
            continue;
        }
        const std::string_view* behavior = nullptr;
        for (const auto& [lump, bytes] : m.lumps.list) {
            if (lump == "BEHAVIOR") {
                behavior = &bytes;
                break;
            }
        }
        if (behavior == nullptr || behavior->size() < 3 || behavior->compare(0, 3, "ACS") != 0) {
            continue;
        }
        std::optional<std::vector<conv::acs::Module>> modules = map_modules(name, *behavior, g);
        if (!modules) {
            continue;
        }
        std::set<std::string> named;
        for (const conv::acs::Module& mod : *modules) {
            for (const std::string& s : mod.strings) {
                named.insert(resources::upper(s));
            }
        }
        std::map<std::string, std::string> pictures;
        for (const std::string& s : named) {
            auto it = g.pictures.find(s);
            if (it == g.pictures.end()) {
                continue;
            }
            if (!safe_picture_name(s)) {
                if (refused.insert(s).second) {
                    warn("script picture \"" + s + "\" left out: not usable as a file name");
                }
                continue;
            }
            pictures.emplace(s, std::string(it->second));
        }
        m.pictures = std::move(pictures);
        m.modules = std::move(modules);
    }
    return ScriptData{std::move(g.language), std::move(g.cvars)};
}

} // namespace conv::main
