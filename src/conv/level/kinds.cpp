// Map kind tests of a map's lumps and the list form of texture-kind tables.
#include "conv/level.h"

#include <array>

namespace conv::level {

std::vector<size_t> classic_map(size_t size, size_t length) {
    std::vector<size_t> out;
    if (size == 0) {
        return out;
    }
    out.reserve(length / size);
    for (size_t off = 0; length - off >= size; off += size) {
        out.push_back(off);
    }
    return out;
}

bool has_nodes(const std::vector<std::pair<std::string, std::string>>& lumps) {
    return has_nodes(doommap::lump_views(lumps));
}

bool has_nodes(const std::vector<std::pair<std::string, std::string_view>>& lumps) {
    // Extended (ZDoom) and GL node signatures, compressed or not.
    static constexpr std::array<std::string_view, 8> SIGNATURES = {"XNOD", "ZNOD", "XGLN", "XGL2",
                                                                   "XGL3", "ZGLN", "ZGL2", "ZGL3"};
    const std::string_view* nodes = nullptr;
    const std::string_view* ssectors = nullptr;
    for (const auto& [name, bytes] : lumps) {
        if (nodes == nullptr && name == "NODES") {
            nodes = &bytes;
        } else if (ssectors == nullptr && name == "SSECTORS") {
            ssectors = &bytes;
        }
    }
    if (nodes == nullptr) {
        return false;
    }
    if (nodes->empty()) {
        // A map whose floor is one subsector has no node at all: a node
        // builder leaves NODES empty beside that one subsector.
        return ssectors != nullptr && ssectors->size() / 4 == 1;
    }
    std::string_view head = nodes->substr(0, 4);
    for (std::string_view sig : SIGNATURES) {
        if (head == sig) {
            return true;
        }
    }
    return ssectors != nullptr && !ssectors->empty();
}

TexKinds tex_kinds_of(const conv::val::V& table) {
    TexKinds out;
    for (const auto& [coll, kinds] : table.dict()) {
        int64_t collection = coll.i();
        TexKindList list;
        for (const auto& [kind, shapes] : kinds.dict()) {
            list.emplace_back(kind.str(), shapes.ints());
        }
        out.emplace_back(collection, std::move(list));
    }
    return out;
}

} // namespace conv::level
