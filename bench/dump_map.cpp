// Prints the loaded maps of each archive given (name, kind, kept lumps, table
// sizes, model checksum); built on demand as bench_dump_map, not installed.
#include <cstdio>
#include <string>

#include "../tests/map_dump.h"

int main(int argc, char** argv) {
    int rc = 0;
    for (int k = 1; k < argc; ++k) {
        doommap::Synths synths;
        std::vector<conv::main::Skip> skipped;
        auto maps = conv::main::load_maps(argv[k], synths, &skipped);
        if (!maps) {
            std::fprintf(stderr, "error: %s\n", maps.error().c_str());
            rc = 1;
            continue;
        }
        std::string out = testdump::dump(*maps);
        for (const auto& [name, text] : skipped) {
            out += name + ": skipped (" + text + ")\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return rc;
}
