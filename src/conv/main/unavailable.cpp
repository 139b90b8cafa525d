// Stages that come with the script work. Until then each does its
// documented "not available" behaviour, so a run without those options
// converts fully.
#include "conv/main.h"

namespace conv::main {

ScriptData attach_acs(std::vector<std::pair<std::string, M>>&, const std::vector<std::string>&,
                      const std::vector<std::string>&) {
    return ScriptData{};
}

} // namespace conv::main
