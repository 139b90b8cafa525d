// Fuzz entry point: the bytes as a Doom picture and a flat, with a full and
// a short palette, through the decoder order of both kinds. The outside
// converter is kept off the search path: formats it would take give none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "resources.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PATH", "", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string full = [] {
        std::string p;
        for (int i = 0; i < 768; ++i) {
            p += static_cast<char>(i * 7);
        }
        return p;
    }();
    for (std::string_view pal : {std::string_view(full), std::string_view(full).substr(0, 300)}) {
        (void)resources::decode_picture(bytes, pal);
        (void)resources::decode_flat(bytes, pal);
        if (size == 0 || (bytes[0] != '\xFF' && bytes[0] != 'G' && bytes[0] != 'I' && bytes[0] != 'M' &&
                          bytes[0] != 'B' && bytes[0] != '\x89')) {
            (void)resources::decode_any(bytes, pal, size % 2 == 0);
        }
    }
    return 0;
}
