// PNG reader of the picture decoders: chunk walk, zlib image data, the five
// row filters and the expansion of every colour type at depths 1 to 8.
#include "resources.h"

#include <cstring>
#include <zlib.h>

#include "conv/py.h"

namespace resources {

namespace {

// Reads the four bytes at `at` as a big-endian number, so 00 00 01 02 gives 258. The caller must
// make sure that at + 4 bytes exist. Going through unsigned char keeps bytes of 0x80 and above
// from being sign-extended into the other bits.
uint32_t be32(std::string_view d, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Inflates the whole zlib stream, keeping only its first `keep` bytes: the
// rows need no more, and a small IDAT must not be able to claim gigabytes,
// while a fault anywhere in the stream is still reported.
Result<std::string> inflate_prefix(std::string_view in, size_t keep) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return err(std::string("zlib: ") + (zs.msg ? zs.msg : "init failed"));
    }
    std::string out;
    // `keep` comes from the size the header claims, so the advance reservation stops at 16 MiB and
    // anything larger grows only as data really arrives.
    out.reserve(std::min<size_t>(keep, size_t{1} << 24));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    size_t left = in.size();
    // One buffer per thread, outside the stack. Its contents are copied to `out` before the next
    // round overwrites them.
    static thread_local char buf[65536];
    int rc = Z_OK;
    for (;;) {
        // avail_in is narrower than size_t, so long input is handed over in pieces of at most 1
        // GiB. Only the count is refilled, because inflate moves next_in along the contiguous
        // input by itself.
        if (zs.avail_in == 0 && left > 0) {
            uInt chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            zs.avail_in = chunk;
            left -= chunk;
        }
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = ::inflate(&zs, Z_NO_FLUSH);
        size_t got = sizeof buf - zs.avail_out;
        // Output past `keep` is dropped, but the loop runs on to the end of the stream so that its
        // checksum and later faults are still seen.
        if (out.size() < keep) {
            out.append(buf, std::min(got, keep - out.size()));
        }
        if (rc == Z_STREAM_END) {
            break;
        }
        // Each round offers a fresh output buffer, so no progress with no input left means the
        // stream was cut off. Without this exit the loop would never end, as Z_BUF_ERROR alone is
        // not treated as fatal below.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && left == 0) {
            inflateEnd(&zs);
            return err("zlib: unexpected end of stream");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // The text is copied before inflateEnd, while the stream state it was taken from is
            // still there.
            std::string text = std::string("zlib: ") + (zs.msg ? zs.msg : zError(rc));
            inflateEnd(&zs);
            return err(text);
        }
    }
    inflateEnd(&zs);
    return out;
}

std::string size_text(int64_t w, int64_t h) {
    return "picture too large: " + conv::py::itos(w) + " x " + conv::py::itos(h);
}

} // namespace

// Has three outcomes: a picture, an empty optional for data it does not handle (no PNG signature,
// interlaced, unsupported depth), and an error for data that is broken. Callers must test both
// layers.
Decoded decode_png(std::string_view d) {
    static const char SIG[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    if (d.size() < 8 || std::memcmp(d.data(), SIG, 8) != 0) {
        return std::optional<textures::Img>{};
    }
    int64_t width = 0, height = 0;
    int depth = 0, ctype = 0, interlace = 0;
    std::optional<std::string_view> plte, trns;
    std::string idat;
    const size_t n = d.size();
    uint64_t pos = 8;
    while (pos < n) {
        if (n - pos < 4) {
            return err("unpack requires a buffer of 4 bytes");
        }
        uint64_t len = be32(d, pos);
        // Both substr starts are held to n because substr throws past the end. A chunk that is cut
        // off therefore yields a shorter body, and the loop ends as pos passes n.
        std::string_view type = d.substr(std::min<uint64_t>(pos + 4, n), 4);
        std::string_view body = d.substr(std::min<uint64_t>(pos + 8, n), len);
        // The 12 bytes are the length, type and CRC fields around the body. pos is 64 bits wide,
        // so a length near 4 GiB cannot wrap it backwards.
        pos += len + 12;
        if (type == "IHDR") {
            if (body.size() != 13) {
                return err("unpack requires a buffer of 13 bytes");
            }
            width = be32(body, 0);
            height = be32(body, 4);
            depth = static_cast<unsigned char>(body[8]);
            ctype = static_cast<unsigned char>(body[9]);
            interlace = static_cast<unsigned char>(body[12]);
        } else if (type == "PLTE") {
            plte = body;
        } else if (type == "tRNS") {
            trns = body;
        } else if (type == "IDAT") {
            // One zlib stream may be split across IDAT chunks at any byte, so the bodies are
            // joined before inflating.
            idat.append(body);
        } else if (type == "IEND") {
            break;
        }
    }
    // Leaves depths 1, 2, 4 and 8, since a power of two has a single bit set. A file without IHDR
    // still has depth 0 and also ends here.
    if (interlace != 0 || depth == 0 || (depth & (depth - 1)) != 0 || depth >= 16) {
        return std::optional<textures::Img>{};
    }
    int channels = 0;
    switch (ctype) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 1;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return err("KeyError: " + conv::py::itos(ctype));
    }
    textures::Img img;
    img.width = width;
    img.height = height;
    // A picture without pixels counts as not found one level up; its rows
    // are not worth decoding.
    if (width == 0 || height == 0) {
        return std::optional<textures::Img>{std::move(img)};
    }
    // Dividing instead of multiplying keeps the test itself from overflowing. Height is not zero
    // at this point, and the bound also limits the size calculations below.
    if (width > MAX_PIXELS / height) {
        return err(size_text(width, height));
    }
    const int bpp = depth * channels;
    // Rows are padded to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2 bytes.
    const size_t rowlen = static_cast<size_t>((static_cast<int64_t>(bpp) * width + 7) / 8);
    // Filters work on bytes and reach back one whole pixel, or one byte when a pixel is smaller
    // than that.
    const size_t step = std::max(bpp / 8, 1);
    const size_t rows = static_cast<size_t>(height);
    std::string raw = TRY(inflate_prefix(idat, rows * (1 + rowlen)));
    // Only the rows the data holds are allocated: a short stream fails at
    // its first missing row without the claimed size being held.
    const size_t held = std::min(rows, raw.size() / (1 + rowlen));
    img.rgba.assign(held * static_cast<size_t>(width) * 4, 0);
    // The row above the first one counts as all zeros, which the filters rely on.
    std::vector<uint8_t> prev(rowlen, 0), cur(rowlen, 0);
    const size_t w = static_cast<size_t>(width);
    const int maxv = (1 << depth) - 1;
    for (size_t y = 0; y < rows; ++y) {
        // Each stored row is one filter byte followed by rowlen data bytes. The check below also
        // proves that y is less than `held`, so the output row was allocated.
        size_t at = y * (1 + rowlen);
        if (raw.size() < at + 1 + rowlen) {
            return err("PNG data runs short");
        }
        int filter = static_cast<unsigned char>(raw[at]);
        std::memcpy(cur.data(), raw.data() + at + 1, rowlen);
        switch (filter) {
        case 1:
            // The first pixel has no left neighbour and stays as stored. Sums wrap at 256, so 200
            // + 100 gives 44.
            for (size_t i = step; i < rowlen; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + cur[i - step]);
            }
            break;
        case 2:
            for (size_t i = 0; i < rowlen; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + prev[i]);
            }
            break;
        case 3:
            for (size_t i = 0; i < rowlen; ++i) {
                // Computed as int so that the sum keeps its ninth bit before halving: 200 and 101
                // give 150.
                int left = i >= step ? cur[i - step] : 0;
                cur[i] = static_cast<uint8_t>(cur[i] + (left + prev[i]) / 2);
            }
            break;
        case 4:
            for (size_t i = 0; i < rowlen; ++i) {
                int a = i >= step ? cur[i - step] : 0;
                int b = prev[i];
                int c = i >= step ? prev[i - step] : 0;
                int p = a + b - c;
                int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Picks the neighbour nearest to a + b - c, ties going to a, then b. With a = 10,
                // b = 20 and c = 15, p is 15, the distances are 5, 5 and 0, and c is taken.
                int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                cur[i] = static_cast<uint8_t>(cur[i] + pred);
            }
            break;
        default:
            break;
        }
        uint8_t* out = img.rgba.data() + y * w * 4;
        auto sample = [&](size_t x) -> int {
            if (depth == 8) {
                return cur[x];
            }
            // Samples are packed from the high bit down. At depth 2, x = 5 starts at bit 10, so
            // byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            size_t bit = x * static_cast<size_t>(depth);
            return (cur[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & maxv;
        };
        if (ctype == 3) {
            if (!plte) {
                return err("'NoneType' object is not subscriptable");
            }
            for (size_t x = 0; x < w; ++x) {
                size_t i = static_cast<size_t>(sample(x));
                // Entry i needs bytes 3i to 3i + 2, so index 4 requires a palette of at least 15
                // bytes.
                if (3 * i + 3 > plte->size()) {
                    return err("palette index past PLTE");
                }
                out[4 * x] = static_cast<uint8_t>((*plte)[3 * i]);
                out[4 * x + 1] = static_cast<uint8_t>((*plte)[3 * i + 1]);
                out[4 * x + 2] = static_cast<uint8_t>((*plte)[3 * i + 2]);
                // tRNS may be shorter than the palette; entries beyond its end are opaque.
                out[4 * x + 3] = trns && trns->size() > i ? static_cast<uint8_t>((*trns)[i]) : 255;
            }
        } else if (depth < 8) {
            for (size_t x = 0; x < w; ++x) {
                // Stretches the sample to the full range: at depth 2, the value 2 becomes 2 * 255
                // / 3 = 170.
                uint8_t g = static_cast<uint8_t>(sample(x) * 255 / maxv);
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
                out[4 * x + 3] = 255;
            }
        } else if (ctype == 0) {
            for (size_t x = 0; x < w; ++x) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = cur[x];
                out[4 * x + 3] = 255;
            }
        } else if (ctype == 2) {
            bool key = trns && trns->size() >= 6;
            for (size_t x = 0; x < w; ++x) {
                uint8_t r = cur[3 * x], g = cur[3 * x + 1], b = cur[3 * x + 2];
                out[4 * x] = r;
                out[4 * x + 1] = g;
                out[4 * x + 2] = b;
                // The key colour is stored as three 16-bit big-endian values, and at depth 8 the
                // low bytes at 1, 3 and 5 carry the sample.
                bool clear = key && r == static_cast<uint8_t>((*trns)[1]) &&
                             g == static_cast<uint8_t>((*trns)[3]) && b == static_cast<uint8_t>((*trns)[5]);
                out[4 * x + 3] = clear ? 0 : 255;
            }
        } else if (ctype == 4) {
            for (size_t x = 0; x < w; ++x) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = cur[2 * x];
                out[4 * x + 3] = cur[2 * x + 1];
            }
        } else {
            std::memcpy(out, cur.data(), w * 4);
        }
        // The filters of the next row need this row's unfiltered bytes as `prev`. The old buffer
        // becomes `cur` and is overwritten whole.
        std::swap(prev, cur);
    }
    return std::optional<textures::Img>{std::move(img)};
}

} // namespace resources
