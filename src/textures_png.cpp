// PNG writing of full-colour pictures: the plugin folder's texture files.
#include "textures.h"

#include <zlib.h>

#include "conv/py.h"
#include "result.h"

namespace textures {

namespace {

void be32(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>((v >> 16) & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

// Length, type, data and the CRC-32 of type and data.
void chunk(std::string& out, const char (&type)[5], const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += data;
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(out.data() + start),
                  static_cast<uInt>(out.size() - start));
    be32(out, static_cast<uint32_t>(crc));
}

} // namespace

std::string encode_png(const Img& picture) {
    const auto w = static_cast<size_t>(picture.width), h = static_cast<size_t>(picture.height);
    if (picture.rgba.size() != w * h * 4) {
        fatal("PNG: picture of " + conv::py::itos(picture.width) + " x " + conv::py::itos(picture.height) +
              " holds " + conv::py::utos(picture.rgba.size()) + " bytes");
    }
    std::string out("\x89PNG\r\n\x1a\n", 8);

    std::string ihdr;
    be32(ihdr, static_cast<uint32_t>(w));
    be32(ihdr, static_cast<uint32_t>(h));
    ihdr.push_back(8); // bit depth
    ihdr.push_back(6); // RGBA
    ihdr.push_back(0); // deflate
    ihdr.push_back(0); // filter method 0
    ihdr.push_back(0); // not interlaced
    chunk(out, "IHDR", ihdr);

    // Filter type 0 on every row: adaptive filters would make the bytes
    // depend on the encoder's heuristics.
    std::string raw;
    raw.reserve(h * (1 + 4 * w));
    for (size_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(picture.rgba.data() + y * w * 4), w * 4);
    }
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string idat(size, '\0');
    const int rc = ::compress2(reinterpret_cast<Bytef*>(idat.data()), &size,
                               reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
    if (rc != Z_OK) {
        fatal("zlib compress2 failed: " + conv::py::itos(rc));
    }
    idat.resize(size);
    chunk(out, "IDAT", idat);
    chunk(out, "IEND", "");
    return out;
}

} // namespace textures
