// Lua literals of texts that come from the input: module and library names,
// function, array and script names, strings, LANGUAGE and CVARINFO texts.
#include "conv/acs.h"
#include "conv/py.h"

namespace conv::acs {

namespace {

// One character at b[i]: its code and length. A byte that does not start a
// valid UTF-8 sequence (bad lead, truncated, overlong, surrogate, past
// U+10FFFF) is a character of its own byte value.
std::pair<char32_t, size_t> next_char(std::string_view b, size_t i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c < 0x80) {
        return {c, 1};
    }
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > b.size()) {
        return {c, 1};
    }
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(b[i + k]);
        if ((d & 0xC0) != 0x80) {
            return {c, 1};
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {c, 1};
    }
    return {cp, len};
}

void escape_byte(std::string& out, unsigned v) {
    out += '\\';
    out += static_cast<char>('0' + v / 100);
    out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

} // namespace

std::string lua_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        auto [cp, len] = next_char(text, i);
        std::string_view bytes = text.substr(i, len);
        i += len;
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if ((cp & 0xFF) < 32 || (cp & 0xFF) > 126) {
            escape_byte(out, static_cast<unsigned>(cp & 0xFF));
        } else if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (conv::py::mac_roman(bytes).ok()) {
            out += bytes;
        } else {
            // The level's script is stored in Mac OS Roman, which has no
            // code for this character: keep its bytes through escapes.
            for (unsigned char b : bytes) {
                escape_byte(out, b);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace conv::acs
