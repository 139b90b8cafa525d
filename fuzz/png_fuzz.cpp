// Fuzz entry point: the bytes as a PNG (after the signature, so every input
// reaches the chunk walk), and as they stand.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)resources::decode_png(bytes);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    png.append(bytes);
    (void)resources::decode_png(png);
    return 0;
}
