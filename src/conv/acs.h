// Compiled ACS modules (BEHAVIOR lumps and script libraries) in the Hexen
// ("old"), enhanced and compact ("little") formats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "result.h"

namespace conv::acs {

// One script entry point.
struct Script {
    int64_t number = 0;  // script number (signed)
    int64_t type = 0;    // script type as stored
    int64_t argc = 0;    // argument count
    int64_t address = 0; // offset of the first instruction in the module's code
    int64_t vars = 20;   // local variable slots
};

// One function; an imported function has address 0.
struct Func {
    int64_t argc = 0;
    int64_t locals = 0;
    int64_t has_return = 0;
    int64_t import = 0;
    int64_t address = 0; // unsigned 32-bit offset into the module's code
    std::optional<std::string> name;
};

// One compiled module, read-only once built. Texts are Latin-1 decoded.
struct Module {
    std::string name;                                   // map name, or the library name as loaded
    std::string code;                                   // the whole lump; addresses are offsets into it
    std::vector<Script> scripts;                        // in reading order
    std::vector<Func> funcs;                            // in FUNC order
    std::vector<std::string> strings;                   // string table (index = string number)
    std::vector<std::string> mexp;                      // exported map-variable names
    std::vector<std::string> loads;                     // libraries to load, in order
    std::vector<std::string> snames;                    // script names
    std::string format;                                 // "old", "little" or "enhanced"
    std::map<int64_t, int64_t> mapvars;                 // map variable -> initial value
    std::map<int64_t, int64_t> arrays;                  // map array -> element count
    std::map<int64_t, std::vector<int64_t>> array_init; // map array -> initial values
    std::map<int64_t, std::string> mimp;                // imported map variable -> name
    std::map<int64_t, std::string> aimp;                // imported map array -> name
    uint64_t code_end = 0;                              // where the p-code region ends
};

// An error of the module reader. The kind tells content that is wrong
// ("{}: not ACS", "subsection not found") from a field past the end of its
// buffer ("unpack_from requires a buffer of at least {} bytes ({} available)");
// the script gatherer treats the two differently for libraries. The display
// form is the text alone.
struct AcsErr {
    enum Kind { Value, Short };
    Kind kind = Value;
    std::string text;
};

// A value or an AcsErr; used like Result.
template <class T> class [[nodiscard]] AcsResult {
  public:
    AcsResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    AcsResult(AcsErr e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    T& value() {
        if (!ok()) {
            fatal("AcsResult::value on an error: " + std::get<1>(v_).text);
        }
        return std::get<0>(v_);
    }
    const T& value() const {
        if (!ok()) {
            fatal("AcsResult::value on an error: " + std::get<1>(v_).text);
        }
        return std::get<0>(v_);
    }
    const AcsErr& error() const {
        if (ok()) {
            fatal("AcsResult::error on a value");
        }
        return std::get<1>(v_);
    }

  private:
    std::variant<T, AcsErr> v_;
};

// Reads one compiled module from its lump; the lump becomes `code` whole, so
// p-code addresses stay lump offsets. Accepts the Hexen header "ACS\0", the
// chunked "ACSE" and compact "ACSe" headers, and a chunked module behind a
// Hexen header. Errors: "{}: not ACS" (with the name), "subsection not found",
// and the short-read text. No partial module is returned. Pure; any thread.
AcsResult<Module> read_module(std::string name, std::string lump);

// The name-list layout of FNAM, SNAM and MEXP: a count and offsets of
// zero-terminated names; empty under 4 bytes.
AcsResult<std::vector<std::string>> read_names(std::string_view chunk);

// The string-table layout of STRL (plain) and STRE (scrambled): a count at 4
// and offsets from 12; empty under 12 bytes; an offset past the chunk gives "".
AcsResult<std::vector<std::string>> read_strtable(std::string_view chunk, bool scrambled);

// Bounds-checked little-endian reads at an offset of a buffer; a field past
// the end fails (kind Short) with the offset just past it and the buffer length.
AcsResult<int64_t> i16_at(std::string_view buf, uint64_t offset);
AcsResult<int64_t> u16_at(std::string_view buf, uint64_t offset);
AcsResult<int64_t> u32_at(std::string_view buf, uint64_t offset);
AcsResult<int64_t> i32_at(std::string_view buf, uint64_t offset);

// Position of the first zero byte at or after offset; "subsection not found"
// (kind Value) when the offset is at or past the end or no zero byte follows.
AcsResult<uint64_t> index0(std::string_view buf, uint64_t offset);

} // namespace conv::acs

// ---- Lua literals of module texts -------------------------------------------------

namespace conv::acs {

// A Lua double-quoted literal of `text`: line feed as \n, double quote and
// backslash escaped; a character whose code modulo 256 is printable ASCII
// (32..126) copied unchanged; any other character as a backslash and its low
// 8 bits in three decimal digits, so a following digit never joins the
// escape. A copied character above U+007F that Mac OS Roman (the encoding of
// the stored script) lacks is written as its UTF-8 bytes in three-digit
// escapes instead, so the level can always be written; bytes that are not
// valid UTF-8 count as characters of their own value.
std::string lua_quote(std::string_view text);

} // namespace conv::acs
