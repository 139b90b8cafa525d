// Times the resource store on freedoom2.wad: adding the WAD, then resolving
// every TEXTURE1 texture and every flat (composites drawn from their
// patches, flats decoded), and the palette and colour mapping of the flats
// as one collection would take them.
#include <chrono>
#include <cstdio>
#include <string>

#include "conv/py.h"
#include "resources.h"
#include "textures.h"
#include "wad.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void out(const std::string& s) {
    std::fputs(s.c_str(), stdout);
}

std::string ms(double seconds) {
    return conv::py::fixed(seconds * 1000, 2) + " ms";
}

} // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/usr/share/games/doom/freedoom2.wad";
    auto image = wad::read_file(path);
    if (!image) {
        out(path + ": " + image.error() + "\n");
        return 1;
    }
    // The names, from the WAD's own directory.
    auto lumps = wad::read_wad_bytes(*image);
    if (!lumps) {
        out(lumps.error() + "\n");
        return 1;
    }
    std::string pnames, tex1;
    std::vector<std::string> flats;
    bool in_flats = false;
    for (const auto& [name, bytes] : *lumps) {
        if (name == "F_START" || name == "F_END") {
            in_flats = name == "F_START";
        } else if (in_flats && !bytes.empty()) {
            flats.push_back(name);
        } else if (name == "PNAMES") {
            pnames = bytes;
        } else if (name == "TEXTURE1") {
            tex1 = bytes;
        }
    }
    auto defs = resources::parse_texture_lump(tex1, resources::PatchNames{pnames, 0, wad::le_i32(pnames, 0)});
    if (!defs) {
        out(defs.error() + "\n");
        return 1;
    }

    const double t0 = now();
    resources::Resources store = resources::Resources::new_();
    if (Status s = store.add(path); !s) {
        out(s.error() + "\n");
        return 1;
    }
    const double t1 = now();
    size_t found = 0, pixels = 0;
    for (const resources::Composite& c : *defs) {
        auto t = store.texture(c.name, false);
        if (t && *t) {
            ++found;
            pixels += static_cast<size_t>((*t)->width * (*t)->height);
        } else {
            out(c.name + ": " + (t ? std::string("not found") : t.error()) + "\n");
        }
    }
    const double t2 = now();
    std::vector<textures::Img> flat_imgs;
    for (const std::string& n : flats) {
        auto t = store.texture(n, true);
        if (t && *t) {
            flat_imgs.push_back(**t);
        } else {
            out(n + ": " + (t ? std::string("not found") : t.error()) + "\n");
        }
    }
    const double t3 = now();
    textures::Palette pal = textures::palette_for(flat_imgs);
    textures::Memo memo;
    for (const textures::Img& img : flat_imgs) {
        (void)textures::indexed(img, pal, memo);
    }
    const double t4 = now();
    using conv::py::utos;
    out("add: " + ms(t1 - t0) + "\n");
    out("textures: " + utos(found) + " of " + utos(defs->size()) + " (" + utos(pixels) + " pixels) in " +
        ms(t2 - t1) + "\n");
    out("flats: " + utos(flat_imgs.size()) + " of " + utos(flats.size()) + " in " + ms(t3 - t2) + "\n");
    out("flat palette (" + utos(pal.size()) + " colours) and indexes: " + ms(t4 - t3) + "\n");
    out("total: " + ms(t4 - t0) + "\n");
    return found == defs->size() && flat_imgs.size() == flats.size() ? 0 : 1;
}
