// Fuzz entry point: the same bytes as a compiled ACS module (with its name
// and string tables read on their own) and as LANGUAGE, MAPINFO and CVARINFO
// lumps. Every result must be a value or one of the reader's fixed errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conv/acs.h"
#include "lumps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    conv::acs::AcsResult<conv::acs::Module> m = conv::acs::read_module("FUZZ", std::string(bytes));
    if (m) {
        // Scripts read from the lump; the code is the lump itself.
        if (m->code != bytes || m->format.empty()) {
            std::abort();
        }
    } else {
        const conv::acs::AcsErr& e = m.error();
        bool known = e.text == "FUZZ: not ACS" || e.text == "subsection not found" ||
                     e.text.starts_with("unpack_from requires a buffer of at least ");
        if (!known || (e.kind == conv::acs::AcsErr::Short) != e.text.starts_with("unpack_from")) {
            std::abort();
        }
    }
    (void)conv::acs::read_names(bytes);
    (void)conv::acs::read_strtable(bytes, true);
    (void)lumps::parse_language(bytes);
    (void)lumps::parse_mapinfo(bytes);
    (void)lumps::parse_cvarinfo(bytes);
    return 0;
}
