// Fuzz entry point for the mod-lump text readers (DECORATE classes and
// states, TERRAIN, ANIMDEFS, integer literals, liquid names).
//
// Built with libFuzzer (clang, -fsanitize=fuzzer and -DZEV_LIBFUZZER) it is a
// coverage-guided fuzzer. Built as the bench target it runs its own mutation
// loop: bench_fuzz_lumps SECONDS [SEED_FILE...]; build it with
// -DZEV_SANITIZE=ON to run under AddressSanitizer and UBSan.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "conv/py.h"
#include "lumps.h"

namespace {

// Lump bytes become text as the readers decode them: one character per byte.
void run_one(const uint8_t* data, size_t size) {
    std::string text = conv::py::latin1(std::string_view(reinterpret_cast<const char*>(data), size));
    {
        lumps::ActorClasses out;
        std::unordered_set<std::string> seen;
        lumps::actor_classes_of(text, out, seen);
    }
    {
        lumps::States out;
        std::unordered_set<std::string> seen;
        (void)lumps::states_of(text, out, seen);
    }
    {
        std::unordered_map<std::string, int64_t> terrains;
        lumps::LiquidList out;
        lumps::terrain_text(text, terrains, out);
        (void)lumps::animdefs_text(text, out);
    }
    (void)lumps::py_int0(text);
    (void)lumps::liquid_word(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run_one(data, size);
    return 0;
}

#ifndef ZEV_LIBFUZZER

namespace {

// Pieces of the grammar the mutations splice in.
const char* const TOKENS[] = {
    "actor ",
    " : ",
    " replaces ",
    "States\n{\n",
    "{",
    "}",
    "Spawn:",
    "See:",
    "Super::Spawn",
    "goto ",
    "loop\n",
    "stop",
    "TROO AB 10 A_Look\n",
    "\"TROO\" \"A\" -1\n",
    "health 100\n",
    "+ISMONSTER\n",
    "-SHOOTABLE\n",
    "monster\n",
    "speed 0\n",
    "radius 2\n",
    "//",
    "/*",
    "*/",
    "\"",
    "\n",
    "\r\n",
    "\x1f",
    "\xc2\x85",
    "terrain ",
    "liquid\n",
    "floor optional ",
    "warp flat ",
    "flat ",
    "texture optional ",
    "pic ",
    "// lava fall\n",
    "0x_1F",
    "9999999999999999999999",
    ";",
    "#include \"x\"\n",
};

const char* const SEEDS[] = {
    "actor Imp2 : DoomImp replaces DoomImp 3001\n{\n Health 60\n Monster\n States\n {\n Spawn:\n  TROO AB 10 "
    "A_Look\n"
    "  Loop\n See: Missile:\n  TROO ABCD 3 A_Chase // x\n  goto See\n }\n}\n",
    "terrain Lava\n{\n splash Lava\n liquid\n}\nfloor LAVA1 Lava\nfloor optional \"LAVA2\" \"Lava\"\n",
    "// Nukage fall\ntexture NFALL1\n pic NFALL1 tics 8\nwarp flat FWATER1\nflat ANIM\n pic FWATER1 tics 1\n",
    "\"Hello, \" \"world\"",
};

std::string mutate(std::string s, std::mt19937_64& rng, const std::vector<std::string>& pool) {
    int steps = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < steps; ++k) {
        size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 6) {
        case 0:
            s.insert(at, TOKENS[rng() % (sizeof TOKENS / sizeof TOKENS[0])]);
            break;
        case 1:
            if (!s.empty() && at < s.size()) {
                s.erase(at, 1 + rng() % 16);
            }
            break;
        case 2:
            if (at < s.size()) {
                s[at] = static_cast<char>(rng() & 0xFF);
            }
            break;
        case 3: {
            const std::string& other = pool[rng() % pool.size()];
            if (!other.empty()) {
                size_t from = rng() % other.size();
                s.insert(at, other.substr(from, 1 + rng() % 256));
            }
            break;
        }
        case 4:
            if (at < s.size()) {
                size_t len = 1 + rng() % 64;
                std::string piece = s.substr(at, len);
                s.insert(at, piece);
            }
            break;
        default:
            s.insert(at, 1, static_cast<char>(rng() % 128));
            break;
        }
        if (s.size() > 1 << 16) {
            s.resize(1 << 16);
        }
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::stod(argv[1]) : 10.0;
    std::vector<std::string> pool(std::begin(SEEDS), std::end(SEEDS));
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::mt19937_64 rng(12345);
    auto start = std::chrono::steady_clock::now();
    uint64_t runs = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
        std::string input = mutate(pool[rng() % pool.size()], rng, pool);
        run_one(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        if (pool.size() < 512 && rng() % 64 == 0) {
            pool.push_back(input);
        }
        ++runs;
    }
    std::fputs(("runs: " + conv::py::utos(runs) + "\n").c_str(), stdout);
    return 0;
}

#endif
