// Mod data stages of the run: the mod's liquid flats, its actor classes with
// the monster and item kinds made from them, the game IWAD for custom
// textures and sprites, and the custom-texture and mod-sprite stages.
#include "conv/main/stages.h"

#include <algorithm>
#include <cstdio>

#include "conv/level.h"
#include "conv/main/cli.h"
#include "conv/main/iwad.h"
#include "conv/main/monsters.h"
#include "conv/py.h"
#include "conv/tables.h"
#include "lumps.h"
#include "rx.h"

namespace conv::main {

namespace {

void say(const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stdout);
}

// Covers kinds 0 to 3 only; any other number ends in fatal, so a new kind needs its word here too.
std::string_view liquid_word_of(int64_t kind) {
    switch (kind) {
    case 0:
        return "water";
    case 1:
        return "lava";
    case 2:
        return "goo";
    case 3:
        return "sewage";
    }
    fatal("liquid kind " + py::itos(kind) + " out of range");
}

} // namespace

// The built-in monster names go in first and the mod's classes after them, so a mod class that
// reuses a built-in editor number takes that number over. Classes without a number are passed
// over.
OrderedMap<int64_t, std::string> sprite_classes(const lumps::ActorClasses& classes) {
    OrderedMap<int64_t, std::string> out;
    for (const tables::MonsterRow& m : tables::MONSTERS) {
        out.set(m.ednum, std::string(m.name));
    }
    for (const auto& [name, c] : classes) {
        if (c.ednum) {
            out.set(*c.ednum, name);
        }
    }
    return out;
}

Result<conv::level::LiquidMap> mod_liquids_stage(const std::vector<std::string>& inputs) {
    lumps::Liquids list = TRY(lumps::read_mod_liquids(inputs, {}));
    conv::level::LiquidMap out;
    if (list.empty()) {
        return out;
    }
    // Sorting puts the printed line in a fixed order whatever order the archives gave. Should a
    // name occur twice, its larger kind comes last and is the one kept: kinds 0 and 2 are both
    // printed, but the map ends with 2.
    std::stable_sort(list.begin(), list.end());
    std::string line = "mod liquids:";
    for (const auto& [name, kind] : list) {
        line += " " + name + "=" + std::string(liquid_word_of(kind));
        out[name] = kind;
    }
    say(line);
    return out;
}

Result<lumps::ActorClasses> actor_classes_stage(const std::vector<std::string>& inputs, Shared& s) {
    lumps::ActorClasses classes = TRY(lumps::read_actor_classes(inputs));
    MonsterKinds kinds = monster_kinds(classes);
    s.monster_health = monster_health(classes);
    s.item_kinds = conv::level::item_kinds(classes);
    // Only the message depends on placeable monsters; the classes are stored below either way. It
    // has to come before the moves, which take the contents it counts.
    if (!kinds.placeable.empty()) {
        say("mod monsters: " + py::utos(kinds.classes.size()) + " classes (" +
            py::utos(kinds.placeable.size()) + " placeable)");
    }
    s.monster_classes = std::move(kinds.classes);
    s.placeable_monsters = std::move(kinds.placeable);
    return classes;
}

// One name beginning with "MAP" settles the answer, even after episode maps: E1M1 with MAP01 gives
// "map", E1M1 alone "episode". An empty list or other names fall back to "map".
std::string_view wanted_iwad(const std::vector<std::pair<std::string, M>>& maps) {
    bool episode = false;
    for (const auto& [name, m] : maps) {
        if (name.compare(0, 3, "MAP") == 0) {
            return "map";
        }
        episode = episode || rx::is_match(re("^E\\dM\\d"), name);
    }
    return episode ? "episode" : "map";
}

std::optional<std::string> iwad_stage(const Cli& cli, const std::vector<std::pair<std::string, M>>& maps) {
    // The search runs only when textures or sprites need it, no resource archive was given and
    // searching is not turned off. Finding nothing is no error: the run goes on without a game
    // WAD.
    if (!(cli.custom_textures || cli.mod_sprites) || !cli.resources.empty() || cli.no_iwad_search) {
        return std::nullopt;
    }
    std::optional<std::string> path = find_iwad(wanted_iwad(maps));
    if (!path) {
        say(std::string(NO_IWAD_MESSAGE));
        return std::nullopt;
    }
    say("custom textures: using the game WAD " + *path);
    return path;
}

// An empty optional means the sprites are turned off, while an error means an archive or the state
// data could not be read.
Result<std::optional<Sprites>> mod_sprites_stage(const Cli& cli, const std::vector<std::string>& archives,
                                                 const std::vector<std::string>& state_paths,
                                                 const lumps::ActorClasses& classes) {
    if (!cli.mod_sprites) {
        return std::optional<Sprites>();
    }
    Sprites sp;
    // Must succeed before the summary below, since it sets the index whose size is printed there.
    TRY_OK(open_sprite_store(archives, sp));
    sp.classes = sprite_classes(classes);
    sp.states = TRY(lumps::decorate_states(state_paths));
    say("mod sprites: " + py::utos(sp.index->size()) + " sprite frames, " + py::utos(sp.states.size()) +
        " DECORATE classes");
    return std::optional<Sprites>(std::move(sp));
}

} // namespace conv::main
