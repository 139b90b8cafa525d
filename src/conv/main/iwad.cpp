// IWAD search: finds a game IWAD on the disk for the stock Doom graphics that
// mods leave out. It only reads, and passes over anything it cannot read.
#include "conv/main/iwad.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unicode/ustring.h>
#include <unistd.h>

#include "conv/py.h"

namespace conv::main {

namespace {

// Files below 6000000 bytes are marked small, and iwad_better puts them behind larger files of the
// same kind, whatever their names.
constexpr int64_t SMALL_IWAD = 6000000;
// Search folders start at depth 0. Files in a folder at depth 4 are still examined, but its
// subfolders are not entered.
constexpr int MAX_DEPTH = 4;

// The order is the preference: name_index returns the position, and a lower one wins. Entries must
// be lower case, since they are compared with lower-cased file names.
const std::vector<std::string_view> EPISODE_NAMES = {"doom.wad", "doomu.wad", "freedoom1.wad", "doom1.wad"};
const std::vector<std::string_view> MAP_NAMES = {"doom2.wad", "plutonia.wad", "tnt.wad", "freedoom2.wad",
                                                 "doom2f.wad"};

// Bytes -> UTF-16 with every ill-formed sequence replaced by U+FFFD.
std::vector<UChar> utf16_lossy(std::string_view bytes) {
    // UTF-8 never decodes to more UTF-16 units than it has bytes, so one unit per byte is enough.
    // The extra one keeps the buffer non-empty for empty input.
    std::vector<UChar> out(bytes.size() + 1);
    int32_t len = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &ec);
    if (U_FAILURE(ec)) {
        fatal("iwad search: ICU could not decode a path");
    }
    out.resize(static_cast<size_t>(len));
    return out;
}

std::string utf8_of(const std::vector<UChar>& text) {
    // One UTF-16 unit needs at most 3 bytes, and a surrogate pair needs 4 for its two units, so
    // the buffer cannot be too small.
    std::string out(text.size() * 3 + 4, '\0');
    int32_t len = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                static_cast<int32_t>(text.size()), &ec);
    if (U_FAILURE(ec)) {
        fatal("iwad search: ICU could not encode a path");
    }
    out.resize(static_cast<size_t>(len));
    return out;
}

// Path bytes as text, undecodable bytes replaced by U+FFFD.
std::string lossy_text(std::string_view bytes) {
    if (conv::py::valid_utf8(bytes)) {
        return std::string(bytes);
    }
    return utf8_of(utf16_lossy(bytes));
}

// Full Unicode lower case (root locale: the unconditional mappings only).
std::string lower_text(std::string_view bytes) {
    std::vector<UChar> src = utf16_lossy(bytes);
    // Lower-casing can lengthen text: U+0130 becomes two units, i and a combining dot. Hence the
    // spare room.
    std::vector<UChar> dst(src.size() * 3 + 4);
    UErrorCode ec = U_ZERO_ERROR;
    int32_t len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(),
                               static_cast<int32_t>(src.size()), "", &ec);
    if (U_FAILURE(ec)) {
        fatal("iwad search: ICU could not lower-case a name");
    }
    dst.resize(static_cast<size_t>(len));
    return utf8_of(dst);
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !conv::py::valid_utf8(v)) {
        return {};
    }
    return v;
}

// Reads up to n bytes at offset; the count read, or -1 on a read error.
int64_t read_at(int fd, unsigned char* buf, int64_t n, int64_t off) {
    int64_t got = 0;
    // pread may return less than asked, so the loop goes on until n bytes are in or the file ends.
    // A signal during the read only causes a retry.
    while (got < n) {
        ssize_t r = pread(fd, buf + got, static_cast<size_t>(n - got), static_cast<off_t>(off + got));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += r;
    }
    return got;
}

int32_t le_i32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift, since shifting a byte of 0x80 or more by
    // 24 would overflow an int. Bytes 00 10 00 00 give 4096. FF FF FF FF gives -1, so callers must
    // expect negative values.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Owns the descriptor, so each early return in iwad_candidate closes it. Do not copy an instance:
// both copies would close the same descriptor.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct Lumps {
    bool map01 = false;
    bool e1m1 = false;
};

// Scans the directory of an open IWAD for MAP01 and E1M1. Reads in slices so
// that a forged lump count costs no more memory than one slice, and never past
// the end of the file. Returns false on a read error.
bool scan_directory(int fd, int64_t size, int64_t offset, int64_t count, Lumps& found) {
    constexpr int64_t SLICE = 4096;
    static const unsigned char MAP01[8] = {'M', 'A', 'P', '0', '1', 0, 0, 0};
    static const unsigned char E1M1[8] = {'E', '1', 'M', '1', 0, 0, 0, 0};
    // Offset and count come straight from the file header, so negative values are raised to 0. A
    // count of 0 skips the loop and succeeds with nothing found.
    int64_t pos = offset < 0 ? 0 : offset;
    int64_t left = count < 0 ? 0 : count;
    std::vector<unsigned char> buf(static_cast<size_t>(16 * SLICE));
    // MAP01 ends the scan because it settles the kind. E1M1 does not, since a later MAP01 would
    // override it. So e1m1 may stay false in a file that has both.
    while (left > 0 && pos < size && !found.map01) {
        // An entry takes 16 bytes. With 5000 entries the first pass asks for 4096 of them (65536
        // bytes) and the second for 904 (14464 bytes).
        int64_t want = std::min(left, SLICE) * 16;
        want = std::min(want, size - pos);
        int64_t got = read_at(fd, buf.data(), want, pos);
        if (got < 0) {
            return false;
        }
        int64_t entries = got / 16;
        for (int64_t i = 0; i < entries; ++i) {
            // The name fills the last 8 bytes of an entry, padded with zeros. All 8 are compared,
            // so MAP010 does not pass for MAP01.
            const unsigned char* name = buf.data() + 16 * i + 8;
            found.map01 = found.map01 || std::equal(name, name + 8, MAP01);
            found.e1m1 = found.e1m1 || std::equal(name, name + 8, E1M1);
        }
        // With fewer than 16 bytes left, entries is 0 and pos would stop moving, so this break
        // also prevents an endless loop.
        if (got < want || entries == 0) {
            break;
        }
        left -= entries;
        pos += entries * 16;
    }
    return true;
}

int64_t name_index(const std::string& lower, std::string_view wanted) {
    const std::vector<std::string_view>& names = wanted == "map" ? MAP_NAMES : EPISODE_NAMES;
    for (size_t i = 0; i < names.size(); ++i) {
        if (lower == names[i]) {
            return static_cast<int64_t>(i);
        }
    }
    // Unlisted names rank behind all listed ones: 5 for "map", 4 for anything else.
    return static_cast<int64_t>(names.size());
}

// Tested only on subfolders met during a walk, never on the search folders themselves. That is why
// find_iwad can start below Library although a walk would not enter it.
bool skipped_folder(std::string_view name) {
    return name.starts_with(".") || name.ends_with(".app") || name == "Library" || name == "node_modules";
}

void walk(const std::string& folder, int depth, bool follow, std::string_view wanted,
          std::vector<IwadCand>& out) {
    // Folders below a search folder are opened without following a link, so
    // a folder swapped for a link after listing is still not entered.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = open(folder.c_str(), flags);
    if (fd < 0) {
        return;
    }
    // On success the stream owns fd and closedir releases it. On failure fd is still ours to
    // close.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    // Subfolders are collected first and walked after closedir, so the recursion holds only one
    // directory open at a time.
    std::vector<std::string> later;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = folder + "/" + std::string(name);
        unsigned char type = e->d_type;
        // Some file systems do not report a type. lstat is used so that a link still shows as a
        // link. Whatever is neither link nor folder counts as a file here, because iwad_candidate
        // checks the type itself.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) {
                continue;
            }
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK) {
            struct stat st;
            // Links to folders are passed over, which also rules out endless loops. Links to files
            // go on to iwad_candidate, as do dangling ones, which fail its stat.
            if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                continue;
            }
        } else if (type == DT_DIR) {
            if (!skipped_folder(name)) {
                later.push_back(std::move(path));
            }
            continue;
        }
        if (std::optional<IwadCand> c = iwad_candidate(path, wanted)) {
            out.push_back(std::move(*c));
        }
    }
    closedir(dir);
    if (depth < MAX_DEPTH) {
        for (const std::string& sub : later) {
            walk(sub, depth + 1, false, wanted, out);
        }
    }
}

} // namespace

// Lower is better, and each field counts only when those before it are equal. A small file of the
// wanted kind therefore beats a large one of the other kind. Size is negated so that the larger
// file wins, and the path settles what is left, independent of the listing order.
bool iwad_better(const IwadCand& a, const IwadCand& b) {
    return std::tie(a.kind_mismatch, a.small, a.name_index, a.neg_size, a.path) <
           std::tie(b.kind_mismatch, b.small, b.name_index, b.neg_size, b.path);
}

std::vector<std::string> iwad_dirs() {
    std::vector<std::string> out;
    const char* v = std::getenv("DOOMWADDIR");
    if (v == nullptr || !conv::py::valid_utf8(v)) {
        return out;
    }
    std::string_view rest = v;
    while (true) {
        size_t colon = rest.find(':');
        // Empty parts are dropped: "/a::/b" gives "/a" and "/b". Without a further colon, substr
        // takes the whole rest.
        std::string_view part = rest.substr(0, colon);
        if (!part.empty()) {
            out.emplace_back(part);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return out;
}

std::optional<IwadCand> iwad_candidate(const std::string& raw_path, std::string_view wanted) {
    // 1. The name must end with ".wad" in any case.
    size_t slash = raw_path.rfind('/');
    std::string lower = lower_text(slash == std::string::npos ? raw_path : raw_path.substr(slash + 1));
    if (!std::string_view(lower).ends_with(".wad")) {
        return std::nullopt;
    }
    // 2. Regular files only: opening a FIFO for reading would wait for a
    // writer, and a device may act on being opened. The type is checked
    // before the open and again on the open file.
    struct stat st;
    if (stat(raw_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // The path may have become a FIFO since the stat; O_NONBLOCK keeps the open from waiting in
    // that case. O_NOCTTY keeps a terminal from becoming the controlling one.
    OpenFile f{open(raw_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    int64_t size = st.st_size;
    unsigned char head[12];
    // The header is 12 bytes: the tag, the entry count at 4 and the directory offset at 8. Shorter
    // files and other tags, such as PWAD, are rejected.
    if (read_at(f.fd, head, 12, 0) != 12 || !std::equal(head, head + 4, "IWAD")) {
        return std::nullopt;
    }
    int64_t count = le_i32(head + 4);
    int64_t offset = le_i32(head + 8);
    // 3.-5. The directory decides the kind.
    Lumps found;
    if (!scan_directory(f.fd, size, offset, count, found) || count < 1) {
        return std::nullopt;
    }
    if (!found.map01 && !found.e1m1) {
        return std::nullopt;
    }
    // A file with both lumps counts as "map".
    std::string_view kind = found.map01 ? "map" : "episode";
    // 6.-7. The record.
    IwadCand c;
    // Another kind is ranked last rather than rejected, so it can still be chosen when nothing
    // better exists.
    c.kind_mismatch = kind == wanted ? 0 : 2;
    c.small = size < SMALL_IWAD;
    c.name_index = name_index(lower, wanted);
    c.neg_size = -size;
    // The readable path may contain replacement characters and then no longer name the file. Use
    // it for ordering and raw_path for opening.
    c.path = lossy_text(raw_path);
    c.raw_path = raw_path;
    return c;
}

void iwad_walk(const std::string& folder, int depth, std::string_view wanted, std::vector<IwadCand>& out) {
    // The starting folder may itself be a link; folders below it may not.
    walk(folder, depth, true, wanted, out);
}

std::optional<std::string> find_iwad(std::string_view wanted) {
    std::vector<std::string> folders = iwad_dirs();
    std::string home = env_text("HOME");
    for (std::string_view sub : {"Library/Application Support/gzdoom", "Library/Application Support/GZDoom",
                                 "Library/Application Support/Steam/steamapps/common"}) {
        folders.push_back(home + "/" + std::string(sub));
    }
    folders.emplace_back("/Applications");
    for (std::string_view sub : {"Downloads", "Documents", "Desktop", "Games"}) {
        folders.push_back(home + "/" + std::string(sub));
    }
    std::vector<IwadCand> found;
    // The order of the folders gives no priority, as the candidates from all of them are ranked
    // together below.
    for (const std::string& folder : folders) {
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk(folder, 0, true, wanted, found);
        }
    }
    const IwadCand* best = nullptr;
    for (const IwadCand& c : found) {
        // The pointer into found stays valid because the vector no longer grows. On a full tie the
        // earlier candidate is kept.
        if (best == nullptr || iwad_better(c, *best)) {
            best = &c;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return best->raw_path;
}

} // namespace conv::main
