// Times the DECORATE, TERRAIN and ANIMDEFS readers on pathological lumps.
#include <chrono>
#include <cstdio>
#include <string>

#include "conv/py.h"
#include "lumps.h"

namespace {

template <class F> void timed(const char* what, F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::fputs((std::string(what) + ": " + conv::py::fixed(ms, 1) + " ms\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string repeat(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
        s += unit;
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // Lump size in bytes (default 1 MiB).
    const size_t MB = argc > 1 ? std::stoul(argv[1]) : size_t{1} << 20;
    const std::string texts[][2] = {
        {"blank lines then a late keyword", repeat("\n", MB) + "actorX radius"},
        {"blank lines in an actor",
         "actor A\n" + repeat("\n", MB) + "health x speed x radius x see x monster"},
        {"spaces lines", "actor A\n" + repeat(" \n", MB / 2) + "health speed radius"},
        {"unclosed comments", repeat("/* TROO A 1 \" \n", MB)},
        {"unclosed strings", "actor A { states {\n" + std::string(MB, '"')},
        {"unclosed terrains", repeat("terrain t { liquid\n", MB) + "}"},
        {"floor lines", repeat("floor ", MB)},
        {"many headers", repeat("actor a : b replaces c 1\n", MB)},
        {"labels", "actor A { states {\n" + repeat("a:", MB / 2) + "\n}}"},
    };
    for (const auto& [what, text] : texts) {
        std::string w = what;
        timed((w + " / classes").c_str(), [&] {
            lumps::ActorClasses out;
            std::unordered_set<std::string> seen;
            lumps::actor_classes_of(text, out, seen);
        });
        timed((w + " / states").c_str(), [&] {
            lumps::States out;
            std::unordered_set<std::string> seen;
            (void)lumps::states_of(text, out, seen);
        });
        timed((w + " / terrain").c_str(), [&] {
            std::unordered_map<std::string, int64_t> t;
            lumps::LiquidList out;
            lumps::terrain_text(text, t, out);
        });
        timed((w + " / animdefs").c_str(), [&] {
            lumps::LiquidList out;
            (void)lumps::animdefs_text(text, out);
        });
    }
}
