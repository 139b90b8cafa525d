// Small text pieces shared by the table writers of the level script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace conv::lua::rows {

// A converter's own fixed word in double quotes; texts from input go through
// conv::acs::lua_quote instead.
inline std::string plain(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

inline std::string boolean(bool b) {
    return b ? "true" : "false";
}

// "NAME = {" rows joined by "," "}".
inline std::string table(std::string_view head, const std::vector<std::string>& rows) {
    std::string out(head);
    out += " = {";
    for (size_t k = 0; k < rows.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        out += rows[k];
    }
    out += '}';
    return out;
}

} // namespace conv::lua::rows
