// Stages that come with the script and graphics work. Until then each does
// its documented "not available" behaviour, so a run without those options
// converts fully.
#include "conv/main.h"

namespace conv::main {

ScriptData attach_acs(std::vector<std::pair<std::string, M>>&, const std::vector<std::string>&,
                      const std::vector<std::string>&) {
    return ScriptData{};
}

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
