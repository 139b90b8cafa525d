// Tag keys: sector lists by key and engine tag numbers in order of first use.
#include "conv/level/steps.h"

namespace conv::level {

std::vector<int64_t> bt(ByTag& by_tag, const TK& key) {
    return by_tag[key];
}

std::vector<int64_t> bt_get(const ByTag& by_tag, const TK& key) {
    auto it = by_tag.find(key);
    return it == by_tag.end() ? std::vector<int64_t>{} : it->second;
}

const std::vector<int64_t>& nb(const Neighbours& neighbours, int64_t sector) {
    static const std::vector<int64_t> none;
    auto it = neighbours.find(sector);
    return it == neighbours.end() ? none : it->second;
}

int64_t mtag(TagNumbers& numbers, const TK& key) {
    if (const int64_t* n = numbers.find(key)) {
        return *n;
    }
    const auto next = static_cast<int64_t>(numbers.size()) + 1;
    numbers.set(key, next);
    return next;
}

} // namespace conv::level
