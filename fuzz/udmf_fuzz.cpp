// Fuzz entry point: one map text through the tokenizer and the lowering
// (special translation, teleports, polyobjects).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doommap.h"
#include "udmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    doommap::Synths synths;
    (void)doommap::udmf_map(udmf::parse(text), synths);
    return 0;
}
