// Per-map conversion: one loaded map becomes one finished level (its chunk
// list, directory entry and summary line), with the pieces only the driver
// knows: the user's Lua text, objects moved into the mesh, the shapes patch.
#include "conv/main.h"

#include <algorithm>
#include <cmath>

#include "conv/py.h"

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

} // namespace

void set_chunk(std::vector<mb::Chunk>& chunks, mb::Bytes data) {
    for (mb::Chunk& c : chunks) {
        if (c.tag == "ShPa") {
            c.data = std::move(data);
            return;
        }
    }
    chunks.push_back(mb::Chunk{"ShPa", std::move(data)});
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

void relocate_objects(mb::Builder& b) {
    // 1. Objects outside every polygon go to the centre of the best one.
    if (!b.polygon_map.empty()) {
        std::vector<std::pair<double, double>> centres;
        for (mb::Obj& o : b.objects) {
            if (b.locate(o.x, o.y, o.layer)) {
                continue;
            }
            if (centres.empty()) {
                for (size_t entry : b.polygon_map) {
                    centres.push_back(centre(b.polygons[entry]));
                }
            }
            size_t best = 0;
            double best_score = 0;
            for (size_t i = 0; i < b.polygon_map.size(); ++i) {
                const mb::Poly& p = b.polygons[b.polygon_map[i]];
                double dx = o.x - centres[i].first;
                double dy = o.y - centres[i].second;
                double score = dx * dx + dy * dy;
                if (p.sector != o.sector) {
                    score += OTHER_SECTOR;
                }
                if (p.ceiling_height - p.floor_height < LOW_ROOM) {
                    score += TOO_LOW;
                }
                if (i == 0 || score < best_score) {
                    best = i;
                    best_score = score;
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
