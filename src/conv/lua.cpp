// Level script writer. The generated tables and the stored runtime come with
// the script work; until then nothing is generated.
#include "conv/lua.h"

namespace conv::lua {

std::string doom_lua(const conv::level::LevelOut&, const AcsCtx*) {
    return std::string();
}

} // namespace conv::lua
