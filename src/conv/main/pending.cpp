// Stages of the run that wait for level conversion: each answers with an
// error text naming what is missing.
#include "conv/main.h"

namespace conv::main {

Result<Converted> convert(const std::string&, const M&, const Shared&) {
    return err("not yet supported: level conversion");
}

Result<int> list_mode(const Cli&, const std::string&) {
    return err("not yet supported: --list");
}

} // namespace conv::main
