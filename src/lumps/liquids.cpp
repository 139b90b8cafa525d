// Mod liquids: the liquid kind a name suggests, and the liquids a mod declares
// through splashy TERRAIN terrains and warped or falling ANIMDEFS pictures.
#include "lumps.h"

#include "conv/py.h"
#include "resources.h"
#include "wad.h"

namespace lumps {

namespace {

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (std::string_view p : parts) {
        if (s.find(p) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The name an offered lump or entry is known by: upper-cased, after its last
// "/", before its first ".".
std::string lump_key(std::string_view name) {
    std::string up = resources::upper(name);
    size_t slash = up.rfind('/');
    if (slash != std::string::npos) {
        up.erase(0, slash + 1);
    }
    size_t dot = up.find('.');
    if (dot != std::string::npos) {
        up.resize(dot);
    }
    return up;
}

// TERRAIN and ANIMDEFS texts in the order met.
struct Gathered {
    std::vector<std::string> terrain;
    std::vector<std::string> animdefs;

    // Reads an offered lump or entry only when its name makes it one of the two.
    template <class F> Status offer(std::string_view name, F data) {
        std::string key = lump_key(name);
        std::vector<std::string>* to = key == "TERRAIN" ? &terrain : key == "ANIMDEFS" ? &animdefs : nullptr;
        if (to != nullptr) {
            std::string bytes = TRY(data());
            to->push_back(conv::py::latin1(bytes));
        }
        return {};
    }
};

// Lines as the ANIMDEFS reader cuts them: at every line break Python's
// splitlines knows (CR LF counts once); a final break adds no empty line.
std::vector<std::string_view> animdefs_lines(std::string_view t) {
    std::vector<std::string_view> out;
    size_t start = 0, i = 0;
    while (i < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        size_t len = 0;
        if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) {
            len = 1;
        } else if (c == '\r') {
            len = i + 1 < t.size() && t[i + 1] == '\n' ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x85) {
            len = 2;
        } else if (c == 0xE2 && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(t[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
            len = 3;
        }
        if (len == 0) {
            ++i;
            continue;
        }
        out.push_back(t.substr(start, i - start));
        i += len;
        start = i;
    }
    if (start < t.size()) {
        out.push_back(t.substr(start));
    }
    return out;
}

// Python's str.strip("/ ").
std::string_view strip_slash_blank(std::string_view s) {
    size_t a = s.find_first_not_of("/ ");
    if (a == std::string_view::npos) {
        return {};
    }
    size_t b = s.find_last_not_of("/ ");
    return s.substr(a, b - a + 1);
}

} // namespace

void LiquidList::add(const std::string& name, int64_t kind) {
    if (index.try_emplace(name, kind).second) {
        list.emplace_back(name, kind);
    }
}

std::optional<int64_t> liquid_word(std::string_view name) {
    std::string u = resources::upper(name);
    if (contains_any(u, {"LAVA", "FIRE", "RROCK05", "RROCK06", "RROCK07", "RROCK08", "MAGMA"})) {
        return 1;
    }
    if (contains_any(u, {"NUKAGE", "NUKEAGE", "SLIME", "ACID", "SLUDGE", "SFALL"})) {
        return 3;
    }
    // BLOODY... names are gore decorations, not pools.
    if (u.find("BLOOD") != std::string::npos && !u.starts_with("BLOODY")) {
        return 2;
    }
    if (u.find("BFALL") != std::string::npos) {
        return 2;
    }
    if (contains_any(u, {"WATER", "WFALL", "WATRF"})) {
        return 0;
    }
    if (rx::is_match(pat::liquid_ending(), u)) {
        return 0;
    }
    return std::nullopt;
}

void terrain_text(std::string_view text, std::unordered_map<std::string, int64_t>& terrains,
                  LiquidList& out) {
    // Every block ends at a "}", so nothing past the last one can match; the
    // cut keeps an unclosed block from being rescanned from each later start.
    size_t last = text.rfind('}');
    std::string_view blocks = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
    for (const rx::Match& m : rx::find_all(pat::terrain_block(), blocks)) {
        std::string body = rx::replace_all(pat::line_comment(), m.str(2), "");
        if (!rx::is_match(pat::liquid_flag(), body)) {
            continue;
        }
        std::optional<int64_t> kind = liquid_word(m.str(1));
        terrains[resources::upper(m.str(1))] = kind.value_or(0);
    }
    for (const rx::Match& m : rx::find_all(pat::floor_line(), text)) {
        auto it = terrains.find(resources::upper(m.str(2)));
        if (it != terrains.end()) {
            out.add(resources::upper(m.str(1)), it->second);
        }
    }
}

Status animdefs_text(std::string_view text, LiquidList& out) {
    std::string comment;
    constexpr size_t NONE = SIZE_MAX;
    size_t current = NONE;
    std::vector<std::pair<std::string, std::string>> warps;
    std::unordered_set<std::string> warped;
    std::vector<std::pair<std::string, std::vector<std::string>>> anims;
    std::unordered_map<std::string, size_t> anim_at;

    for (std::string_view line : animdefs_lines(text)) {
        size_t cut = line.find("//");
        std::string code(line.substr(0, cut));
        std::string_view rest = cut == std::string_view::npos ? std::string_view{} : line.substr(cut + 2);
        for (char& c : code) {
            if (c == '"') {
                c = ' ';
            }
        }
        std::vector<std::string> w = py_split(code);
        if (w.empty()) {
            std::string_view c = strip_slash_blank(rest);
            if (!c.empty()) {
                comment = std::string(c);
            }
            continue;
        }
        std::string first = conv::py::lower_ascii(w[0]);
        if ((first == "warp" || first == "warp2") && w.size() >= 3) {
            std::string second = conv::py::lower_ascii(w[1]);
            if (second == "flat" || second == "texture") {
                std::string name = resources::upper(w[2]);
                warped.insert(name);
                warps.emplace_back(std::move(name), std::string(rest));
                current = NONE;
            }
        } else if ((first == "flat" || first == "texture") && w.size() >= 2) {
            std::string name;
            if (conv::py::lower_ascii(w[1]) == "optional") {
                if (w.size() < 3) {
                    return err("list index out of range");
                }
                name = resources::upper(w[2]);
            } else {
                name = resources::upper(w[1]);
            }
            auto [it, fresh] = anim_at.try_emplace(name, anims.size());
            if (fresh) {
                anims.emplace_back(name, std::vector<std::string>{});
            } else {
                anims[it->second].second.clear();
            }
            // A comment such as "Nukage fall" above an animated texture names
            // the liquid it shows falling.
            if (conv::py::lower_ascii(comment).find("fall") != std::string::npos) {
                if (std::optional<int64_t> kind = liquid_word(comment)) {
                    out.add(name, *kind);
                }
            }
            current = it->second;
        } else if (first == "pic" && current != NONE && w.size() >= 2) {
            anims[current].second.push_back(resources::upper(w[1]));
        }
    }

    if (warps.empty()) {
        return {};
    }
    for (const auto& [name, rest] : warps) {
        std::optional<int64_t> kind = liquid_word(name);
        if (!kind) {
            kind = liquid_word(rest);
        }
        if (kind) {
            out.add(name, *kind);
        }
    }
    // An animation made only of warped pictures is a liquid of their kind.
    for (const auto& [name, pics] : anims) {
        if (pics.empty()) {
            continue;
        }
        bool all_warped = true;
        for (const std::string& p : pics) {
            all_warped = all_warped && warped.count(p) != 0;
        }
        if (!all_warped) {
            continue;
        }
        for (const std::string& p : pics) {
            auto it = out.index.find(p);
            if (it != out.index.end()) {
                out.add(name, it->second);
                break;
            }
        }
    }
    return {};
}

Result<Liquids> read_mod_liquids(const std::vector<std::string>& paths, Liquids list) {
    LiquidList out;
    for (auto& [name, kind] : list) {
        out.index.try_emplace(name, kind);
    }
    out.list = std::move(list);

    Gathered g;
    for (const std::string& path : paths) {
        std::optional<std::string> head = head4(path);
        if (!head) {
            continue;
        }
        if (*head == "IWAD" || *head == "PWAD") {
            wad::Image image = TRY(wad::read_image(path));
            // Views, not copies: only TERRAIN and ANIMDEFS are ever read, and a
            // directory whose entries all cover the whole file must not
            // multiply it in memory.
            auto lumps = TRY(wad::read_wad_views(image.bytes));
            for (const auto& [name, data] : lumps) {
                std::string_view d = data;
                TRY_OK(g.offer(name, [d]() { return Result<std::string>(std::string(d)); }));
            }
        } else if (*head == std::string("PK\x03\x04", 4)) {
            Zip z = TRY(zip_open(path));
            for (const auto& [name, index] : z.entries) {
                if (name.find('/') != std::string::npos) {
                    continue;
                }
                uint64_t at = index;
                TRY_OK(g.offer(name, [&z, at]() { return zip_read_index(z, at); }));
            }
        }
    }

    std::unordered_map<std::string, int64_t> terrains;
    for (const std::string& t : g.terrain) {
        terrain_text(t, terrains, out);
    }
    for (const std::string& t : g.animdefs) {
        TRY_OK(animdefs_text(t, out));
    }
    return out.list;
}

} // namespace lumps
