// The driver's side of mod sprites: the sprite store and index opened once
// per run, and the monster collections that conversion workers ask for.
#include "conv/main.h"

#include <memory>

namespace conv::main {

std::optional<int64_t> monster_collection(int64_t kind) {
    return conv::sprites::monster_collection(kind);
}

Result<std::optional<conv::mapbuild::Bytes>> monster_patch(const Sprites& sprites, std::string_view cls,
                                                           int64_t kind, double scale,
                                                           conv::sprites::Pictures* pictures) {
    if (!sprites.store || !sprites.index) {
        fatal("mod sprites: no sprite store");
    }
    return conv::sprites::monster_patch(*sprites.store, *sprites.index, cls, sprites.states, kind, scale,
                                        pictures);
}

Status open_sprite_store(const std::vector<std::string>& archives, Sprites& sprites) {
    auto store = std::make_shared<resources::Resources>(resources::Resources::new_());
    for (const std::string& path : archives) {
        TRY_OK(store->add(path));
    }
    sprites.index = std::make_shared<const conv::sprites::SpriteIndex>(conv::sprites::sprite_index(*store));
    sprites.store = std::move(store);
    return {};
}

} // namespace conv::main
