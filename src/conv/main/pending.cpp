// Stages of the run that wait for level conversion: each answers with an
// error text naming what is missing.
#include "conv/main.h"

namespace conv::main {

Result<int> list_mode(const Cli&, const std::string&) {
    return err("not yet supported: --list");
}

} // namespace conv::main
