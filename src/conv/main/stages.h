// Mod data stages of the run: liquids, actor classes with their monster and
// item kinds, the game IWAD and the mod sprites.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conv/main.h"

namespace conv::main {

// Mod data stages, in the order the run reaches them. Each prints its line on
// standard output as it ends; an error text ends the run.

// Liquids of the TERRAIN and ANIMDEFS lumps of `inputs` (input archive, then
// --resources), printed as "mod liquids: NAME=water ..." sorted by name.
Result<conv::level::LiquidMap> mod_liquids_stage(const std::vector<std::string>& inputs);

// The DECORATE actor classes of `inputs`, and from them the settings' item
// kinds, monster classes, placeable monsters and monster health; prints
// "mod monsters: {} classes ({} placeable)" when some class is placeable.
Result<lumps::ActorClasses> actor_classes_stage(const std::vector<std::string>& inputs, Shared& s);

// "episode" when some map is named like E1M1 and none begins with MAP, else
// "map".
std::string_view wanted_iwad(const std::vector<std::pair<std::string, M>>& maps);

// With --custom-textures or --mod-sprites, no --resources and no
// --no-iwad-search: the game IWAD found on the disk (printed), or none after
// the no-IWAD message. Never fails.
std::optional<std::string> iwad_stage(const Cli& cli, const std::vector<std::pair<std::string, M>>& maps);

// With --mod-sprites: the sprite store over `archives`, the editor-number map
// and the DECORATE states of `state_paths` (input archive, --resources, the
// found IWAD); prints "mod sprites: {} sprite frames, {} DECORATE classes".
Result<std::optional<Sprites>> mod_sprites_stage(const Cli& cli, const std::vector<std::string>& archives,
                                                 const std::vector<std::string>& state_paths,
                                                 const lumps::ActorClasses& classes);

} // namespace conv::main
