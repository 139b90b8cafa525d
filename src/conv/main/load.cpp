// Map loading: every map of the input archive becomes a loaded map; the
// Doom-format maps are decoded through doommap::classic_decode, Hexen and UDMF
// maps arrive lowered.
#include "conv/main.h"

#include <cstdio>
#include <sys/stat.h>
#include <unordered_set>

#include "doommap.h"
#include "wad.h"

namespace conv::main {

Result<std::vector<std::pair<std::string, M>>> load_maps(const std::string& path, doommap::Synths& synths,
                                                         std::vector<Skip>* skipped, size_t workers, bool decode) {
    // A device never ends (/dev/zero) and a FIFO waits for a writer: only a
    // regular file is read as an archive.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return err(path + ": not a regular file");
    }
    wad::Loaded loaded = TRY(wad::load_maps(path, synths, workers));
    for (const std::vector<std::string>* lines : {&loaded.dropped, &loaded.replaced}) {
        for (const std::string& r : *lines) {
            std::string line = r + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
    for (auto& s : loaded.skipped) {
        if (skipped) {
            skipped->push_back(std::move(s));
        } else {
            std::string line = s.first + ": skipped (" + s.second + ")\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    std::vector<std::pair<std::string, M>> out;
    out.reserve(loaded.maps.size());
    for (auto& [name, wm] : loaded.maps) {
        M m;
        if (wm.model) {
            m.map = std::move(*wm.model);
            m.udmf = true;
        } else if (decode) {
            m.map = doommap::classic_decode(wm.lumps.list);
        } else {
            m.decoded = false;
        }
        m.lumps = std::move(wm.lumps);
        out.emplace_back(std::move(name), std::move(m));
    }
    return out;
}

size_t line_count(const M& m) {
    if (m.decoded) {
        return m.map.lines.size();
    }
    // As the decoder counts them: whole 14-byte records of the first LINEDEFS.
    for (const auto& [name, bytes] : m.lumps.list) {
        if (name == "LINEDEFS") {
            return bytes.size() / 14;
        }
    }
    return 0;
}

void report_missing(const std::vector<std::pair<std::string, M>>& maps, const std::vector<Skip>& skipped,
                    const std::vector<std::string>& names, const std::vector<std::string>& given) {
    std::unordered_set<std::string> present;
    for (const auto& [name, m] : maps) {
        present.insert(name);
    }
    for (const Skip& s : skipped) {
        present.insert(s.first);
    }
    for (size_t k = 0; k < names.size(); ++k) {
        // Inserting marks the name as reported.
        if (present.insert(names[k]).second) {
            std::string line = (k < given.size() ? given[k] : names[k]) + ": not in the archive\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
    }
}

} // namespace conv::main
