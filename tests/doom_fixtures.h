// Test-side builders for Doom archives: WAD images, little-endian records,
// temporary folders, ZIP archives and running outside tools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>
#include <zlib.h>

#include "temp_dir.h"

namespace fx {

inline std::string le16(int v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v & 0xFF);
    s[1] = static_cast<char>((v >> 8) & 0xFF);
    return s;
}
inline std::string le32(int64_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) {
        s[static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
    }
    return s;
}
// An 8-byte name field, NUL-padded.
inline std::string name8(const std::string& n) {
    std::string s = n.substr(0, 8);
    s.resize(8, '\0');
    return s;
}

// PWAD image: header, lump data in order, directory at the end.
inline std::string wad_image(const std::vector<std::pair<std::string, std::string>>& lumps,
                             const char* magic = "PWAD") {
    std::string data;
    std::string dir;
    for (const auto& [n, b] : lumps) {
        dir += le32(12 + static_cast<int64_t>(data.size())) + le32(static_cast<int64_t>(b.size())) + name8(n);
        data += b;
    }
    return std::string(magic, 4) + le32(static_cast<int64_t>(lumps.size())) +
           le32(12 + static_cast<int64_t>(data.size())) + data + dir;
}

// A zlib stream of `count` zero bytes, made piece by piece (zeros deflate
// about two-hundredfold, so a stream that inflates past any limit stays
// small).
inline std::string deflated_zeros(size_t count) {
    z_stream zs{};
    deflateInit(&zs, 1);
    const std::string zeros(1 << 20, '\0');
    std::string packed;
    std::string buf(1 << 16, '\0');
    size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const size_t n = std::min(zeros.size(), count - fed);
        fed += n;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(n);
        const int flush = fed == count ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.data());
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&zs, flush);
            packed.append(buf.data(), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&zs);
    return packed;
}

// A folder removed at the end of the test.
using TempDir = testutil::TempDir;

inline std::string read_file(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Whether an executable is on the PATH.
inline bool have(const std::string& tool) {
    std::string cmd = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command in `dir`; its exit status.
inline int run_in(const std::string& dir, const std::string& cmd) {
    std::string full = "cd '" + dir + "' && " + cmd + " >/dev/null 2>&1";
    int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Standard output of a shell command.
inline std::string capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, got);
    }
    pclose(p);
    return out;
}

// Writes a ZIP archive with entries (raw name bytes, data) in this order.
inline bool write_zip(const std::string& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) {
        return false;
    }
    for (const auto& [n, b] : entries) {
        zip_source_t* src = zip_source_buffer(z, b.data(), b.size(), 0);
        if (!src || zip_file_add(z, n.c_str(), src, ZIP_FL_ENC_RAW) < 0) {
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

inline const char* FREEDOOM[] = {"/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad",
                                 "/usr/share/games/doom/freedm.wad"};

inline bool exists(const std::string& p) {
    return std::filesystem::exists(p);
}

// What a run of the built program gave: its exit code and standard output.
struct Shell {
    int code = -1;
    std::string out;
};

// Runs the built program in `dir` with the settings of `env` (a shell text;
// QV_SERIAL is unset unless `env` sets it) and the arguments `args` (a shell
// text), standard error dropped. Without the built program: code -1.
inline Shell program(const std::string& dir, const std::string& env, const std::string& args) {
#ifdef ZEV_BINARY
    std::string out = capture("cd '" + dir + "' && env -u QV_SERIAL " + env + " '" + ZEV_BINARY + "' " + args +
                              " 2>/dev/null; echo \"rc=$?\"");
    const size_t at = out.rfind("rc=");
    return Shell{std::stoi(out.substr(at + 3)), out.substr(0, at)};
#else
    (void)dir;
    (void)env;
    (void)args;
    return Shell{};
#endif
}

} // namespace fx
