// The colour table of a collection: the opaque colours of its pictures, cut
// down to 255 by a weighted median cut when there are more, and the mapping
// of each picture onto it.
#include "textures.h"

#include <algorithm>
#include <cstdint>

#include "result.h"

namespace textures {

namespace {

struct Colour {
    int64_t c[3];
    int64_t count;
};

struct Box {
    std::vector<Colour> colours;
    int64_t total = 0;
    int64_t range[3] = {0, 0, 0};
};

Box make_box(std::vector<Colour> colours) {
    Box b;
    int64_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (const Colour& c : colours) {
        b.total += c.count;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c.c[k]);
            hi[k] = std::max(hi[k], c.c[k]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        b.range[k] = colours.empty() ? 0 : hi[k] - lo[k];
    }
    b.colours = std::move(colours);
    return b;
}

uint32_t pack(const uint8_t* px) {
    return static_cast<uint32_t>(px[0]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[2];
}

// Count-weighted mean of one channel, rounded half to even in exact integer
// arithmetic (the sums can exceed what a double holds exactly).
int64_t mean(const Box& b, int k) {
    __int128 sum = 0;
    for (const Colour& c : b.colours) {
        sum += static_cast<__int128>(c.c[k]) * c.count;
    }
    int64_t total = std::max<int64_t>(b.total, 1);
    __int128 q = sum / total, rem = sum % total;
    if (2 * rem > total || (2 * rem == total && (q & 1) != 0)) {
        ++q;
    }
    return static_cast<int64_t>(q);
}

} // namespace

void Colours::add(const Img& picture) {
    const size_t n = picture.rgba.size() / 4;
    // Resampled pictures repeat each colour along their rows: a run of one
    // colour costs one lookup.
    uint32_t last = 0;
    size_t last_at = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* px = picture.rgba.data() + 4 * i;
        if (px[3] < 128) {
            continue;
        }
        const uint32_t key = pack(px);
        if (last_at == SIZE_MAX || key != last) {
            auto [it, fresh] = where.try_emplace(key, seen.size());
            if (fresh) {
                seen.emplace_back(key, 0);
            }
            last = key;
            last_at = it->second;
        }
        ++seen[last_at].second;
    }
}

void Colours::add(const Colours& more) {
    for (const auto& [key, count] : more.seen) {
        auto [it, fresh] = where.try_emplace(key, seen.size());
        if (fresh) {
            seen.emplace_back(key, count);
        } else {
            seen[it->second].second += count;
        }
    }
}

Palette palette_for(const std::vector<Img>& pictures) {
    Colours all;
    for (const Img& img : pictures) {
        all.add(img);
    }
    return palette_of(all);
}

Palette palette_of(const Colours& colours) {
    std::vector<Colour> seen;
    seen.reserve(colours.seen.size());
    for (const auto& [key, count] : colours.seen) {
        seen.push_back({{key >> 16, (key >> 8) & 0xFF, key & 0xFF}, count});
    }
    Palette out;
    if (seen.size() <= 255) {
        for (const Colour& c : seen) {
            out.push_back({c.c[0], c.c[1], c.c[2]});
        }
        return out;
    }
    std::vector<Box> boxes;
    boxes.push_back(make_box(std::move(seen)));
    while (boxes.size() < 255) {
        // Score of a (box, channel): sqrt(pixel count) x channel range, the
        // square root taken of the count alone. Compared as count x range^2
        // in exact integers, so equal scores tie exactly and go to the
        // earlier box, then red before green before blue.
        size_t best = 0;
        int channel = -1;
        __int128 best_score = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            if (b.colours.size() < 2) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                __int128 s = static_cast<__int128>(b.total) * b.range[k] * b.range[k];
                if (channel < 0 || s > best_score) {
                    best = i;
                    channel = k;
                    best_score = s;
                }
            }
        }
        if (channel < 0 || best_score == 0) {
            break;
        }
        std::vector<Colour> cs = std::move(boxes[best].colours);
        const int64_t total = boxes[best].total;
        std::stable_sort(cs.begin(), cs.end(),
                         [channel](const Colour& a, const Colour& b) { return a.c[channel] < b.c[channel]; });
        // Half of the count as a real number: the cut follows the first
        // colour at which the running sum reaches total / 2 (2 x sum >= total).
        size_t k = 0;
        int64_t sum = 0;
        while (k < cs.size()) {
            sum += cs[k].count;
            ++k;
            if (2 * sum >= total) {
                break;
            }
        }
        size_t cut = std::clamp<size_t>(k, 1, cs.size() - 1);
        std::vector<Colour> low(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<Colour> high(cs.begin() + static_cast<std::ptrdiff_t>(cut), cs.end());
        boxes[best] = make_box(std::move(low));
        boxes.insert(boxes.begin() + static_cast<std::ptrdiff_t>(best) + 1, make_box(std::move(high)));
    }
    for (const Box& b : boxes) {
        out.push_back({mean(b, 0), mean(b, 1), mean(b, 2)});
    }
    return out;
}

std::vector<uint8_t> indexed(const Img& picture, const Palette& palette, Memo& memo) {
    if (palette.size() > 255) {
        fatal("indexed: a palette holds at most 255 colours");
    }
    const size_t n = static_cast<size_t>(picture.width * picture.height);
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n && 4 * i + 3 < picture.rgba.size(); ++i) {
        const uint8_t* px = picture.rgba.data() + 4 * i;
        if (px[3] < 128) {
            continue;
        }
        const uint32_t key = pack(px);
        if (i > 0 && out[i - 1] != 0 && pack(px - 4) == key) {
            out[i] = out[i - 1]; // a run of one colour
            continue;
        }
        auto it = memo.find(key);
        if (it == memo.end()) {
            if (palette.empty()) {
                fatal("indexed: an opaque pixel and an empty palette");
            }
            size_t best = 0;
            int64_t best_d = -1;
            for (size_t p = 0; p < palette.size(); ++p) {
                int64_t dr = px[0] - palette[p][0], dg = px[1] - palette[p][1], db = px[2] - palette[p][2];
                int64_t d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (best_d < 0 || d < best_d) {
                    best = p;
                    best_d = d;
                }
            }
            it = memo.emplace(key, static_cast<uint8_t>(best + 1)).first;
        }
        out[i] = it->second;
    }
    return out;
}

} // namespace textures
