// Stages that come with the mod-sprite work. Until then each does its
// documented "not available" behaviour, so a run without --mod-sprites
// converts fully.
#include "conv/main.h"

namespace conv::main {

std::optional<int64_t> monster_collection(int64_t) {
    return std::nullopt;
}

Result<std::optional<conv::mapbuild::Bytes>> monster_patch(const Sprites&, std::string_view, int64_t,
                                                           double) {
    return err("not yet supported: --mod-sprites");
}

Result<size_t> open_sprite_store(const std::vector<std::string>&) {
    return err("not yet supported: --mod-sprites");
}

} // namespace conv::main
