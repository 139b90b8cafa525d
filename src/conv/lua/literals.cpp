// Lua literal writers shared by every generated table of the level script.
#include <cmath>

#include "conv/lua.h"
#include "conv/py.h"

namespace conv::lua {

std::string fixed(double x, int decimals) {
    // Lua has no literals for these; "nan" and "inf" would read as
    // undefined globals and "-inf" would not load at all.
    if (std::isnan(x)) {
        return "(0/0)";
    }
    if (std::isinf(x)) {
        return x > 0 ? "math.huge" : "-math.huge";
    }
    return conv::py::fixed(x, decimals);
}

std::string f4(double x) {
    return fixed(x, 4);
}

std::string script_q(const doommap::Script& script) {
    if (const int64_t* n = std::get_if<int64_t>(&script)) {
        return conv::py::itos(*n);
    }
    return conv::acs::lua_quote(std::get<std::string>(script));
}

std::string join(const std::vector<int64_t>& values) {
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        out += conv::py::itos(values[k]);
    }
    return out;
}

std::string join(const std::vector<size_t>& values) {
    std::string out;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        out += conv::py::utos(values[k]);
    }
    return out;
}

} // namespace conv::lua
