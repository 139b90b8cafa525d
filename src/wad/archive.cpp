// Archive I/O: whole files, the one WAD directory reader, the one ZIP reader,
// and the inner WADs of PK3s.
#include "wad.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <zip.h>

#include "conv/py.h"

namespace wad {

namespace {

using conv::py::itos;

// Upper half of code page 437.
constexpr char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The text belongs to the error object and is gone once zip_error_fini or zip_fclose has run, so
// it is copied into a string first.
std::string zip_error_text(zip_error_t* e) {
    return zip_error_strerror(e);
}

// Compares a lower-cased copy, so "E1M1.WAD" counts as well as "e1m1.wad".
bool ends_with_wad(const std::string& name) {
    return conv::py::lower_ascii(name).ends_with(".wad");
}

// Looks at the content, not the name. pk3_lumps asks this after its name test, so an entry that is
// merely called .wad is passed over without an error.
bool wad_magic(std::string_view data) {
    return data.size() >= 4 && (data.substr(0, 4) == "IWAD" || data.substr(0, 4) == "PWAD");
}

// read_zip_index fails with this text and pk3_lumps puts it in a dropped line, so both word the
// limit alike.
std::string oversized_text(uint64_t stated) {
    return "entry states " + conv::py::utos(stated) + " bytes, more than " + conv::py::utos(MAX_INFLATED);
}

} // namespace

// ---- files ----------------------------------------------------------------------

namespace {

// Reads fd through to its end (or `limit` bytes) into `out`.
void read_fd(int fd, size_t limit, FileBytes& out) {
    char buf[65536];
    // Each read asks for no more than is still missing: with a limit of 4 the first call requests
    // 4 bytes, not 65536. A short read just goes round again.
    while (out.bytes.size() < limit) {
        ssize_t got = ::read(fd, buf, std::min(sizeof buf, limit - out.bytes.size()));
        if (got < 0) {
            // A signal that lands before any byte has arrived makes read fail with EINTR. Nothing
            // is lost, so the call is repeated.
            if (errno == EINTR) {
                continue;
            }
            // The partial bytes are dropped on failure, so a caller sees either data or an error
            // number, not both.
            out.errnum = errno;
            out.bytes.clear();
            break;
        }
        // Zero means end of file, which is no error: a file shorter than the limit comes back
        // whole.
        if (got == 0) {
            break;
        }
        out.bytes.append(buf, static_cast<size_t>(got));
    }
}

} // namespace

// Failure shows only in errnum, since an unreadable file and an empty one both leave bytes empty.
// Fewer bytes than limit is no error either, so a caller that needs them all must check.
FileBytes read_prefix(const std::string& path, size_t limit) {
    FileBytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.errnum = errno;
        return out;
    }
    read_fd(fd, limit, out);
    ::close(fd);
    return out;
}

// The number follows the system's own text, so errnum 2 gives a message that ends in "(os error
// 2)".
std::string os_error(int errnum) {
    return std::generic_category().message(errnum) + " (os error " + itos(errnum) + ")";
}

Result<std::string> read_file(const std::string& path) {
    FileBytes f = read_prefix(path);
    if (f.errnum != 0) {
        return err(os_error(f.errnum));
    }
    return std::move(f.bytes);
}

// ---- images ------------------------------------------------------------------------

namespace {

// The address ranges of the live mappings, for the bus-error handler: a file
// cut short under its mapping faults on the lost pages, which must end the
// run as an error, not a crash. A file gets a slot or is read instead.
constexpr size_t MAP_SLOTS = 64;
// A begin of 0 marks a free slot. The values are atomic because the handler can run in any thread
// at any moment and must not wait for a lock.
std::atomic<uintptr_t> slot_begin[MAP_SLOTS];
std::atomic<uintptr_t> slot_end[MAP_SLOTS];

// Runs inside a signal, so it keeps to calls that are allowed there: write, _exit and sigaction,
// with a fixed text and no allocation, stdio or destructors.
void on_bus_error(int sig, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (size_t k = 0; k < MAP_SLOTS; ++k) {
        // Loaded once and reused, so the zero test and the range test judge the same value even if
        // the slot is freed meanwhile.
        const uintptr_t b = slot_begin[k].load();
        if (b != 0 && at >= b && at < slot_end[k].load()) {
            // sizeof counts the closing NUL, hence one byte less is written.
            static const char text[] = "error: an input file was cut short while it was read\n";
            ssize_t ignored = ::write(2, text, sizeof text - 1);
            (void)ignored;
            ::_exit(1);
        }
    }
    // Not a mapped image: the fault repeats under the default action.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
}

std::once_flag bus_handler_once;

// The handler holds for the whole process, so it is set once. call_once also makes a second thread
// wait until the handler is in place before it goes on with its own mapping.
void install_bus_handler() {
    std::call_once(bus_handler_once, [] {
        struct sigaction sa {};
        sa.sa_sigaction = on_bus_error;
        // SA_SIGINFO selects the three-argument handler. Without it si_addr, which the range test
        // needs, would not be delivered.
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, nullptr);
    });
}

// The whole range must lie in one slot. A range that only overlaps a mapping, or spans two
// neighbouring ones, is refused.
bool in_mapping(uintptr_t b, uintptr_t e) {
    for (size_t k = 0; k < MAP_SLOTS; ++k) {
        const uintptr_t s = slot_begin[k].load();
        if (s != 0 && b >= s && e <= slot_end[k].load()) {
            return true;
        }
    }
    return false;
}

// A slot for [base, base + size), or none when all are taken.
std::optional<size_t> take_slot(const void* base, size_t size) {
    const auto b = reinterpret_cast<uintptr_t>(base);
    for (size_t k = 0; k < MAP_SLOTS; ++k) {
        uintptr_t free = 0;
        if (slot_begin[k].load() == 0) {
            // The end is stored before the begin, because a nonzero begin is what makes the slot
            // count for on_bus_error and in_mapping. The other way round they could pair a new
            // begin with an old end.
            slot_end[k].store(b + size);
            // Succeeds only if the slot is still free. If it was taken since the check above, the
            // search goes on with the next one.
            if (slot_begin[k].compare_exchange_strong(free, b)) {
                return k;
            }
        }
    }
    return std::nullopt;
}

// Owns one mapped region together with its slot. Copying is deleted, as a second owner would unmap
// the same range again. map_file puts it behind a shared_ptr, so the region lasts until the last
// Image that holds it is gone.
struct Mapping {
    void* base = nullptr;
    size_t size = 0;
    size_t slot = 0;

    Mapping(void* b, size_t n, size_t s) : base(b), size(n), slot(s) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        ::munmap(base, size);
        // Given back after the unmap, so the handler knows the range for as long as it is mapped.
        slot_begin[slot].store(0);
    }
};

// The images alive, by the identity of their file. Looked up only.
struct Known {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
    // Weak, so that this list alone keeps no file mapped. When the last Image is gone, lock()
    // fails and the entry is stale.
    std::weak_ptr<const void> owner;
    // Points into the mapping, so it may be used only while owner can still be locked.
    std::string_view bytes;
};
// Guards known. shared_mapping holds it from the lookup to the push_back, so two threads that open
// the same file at once end up with one mapping.
std::mutex known_lock;
std::vector<Known> known;

// Device and inode name the file whatever path led to it. Size and both times, down to the
// nanosecond, tell a changed file from the mapped one, so a file rewritten with new times gets a
// fresh mapping.
bool same_file(const Known& k, const struct stat& st) {
    return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
           k.mtime.tv_sec == st.st_mtim.tv_sec && k.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           k.ctime.tv_sec == st.st_ctim.tv_sec && k.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// A mapping of the whole regular file, or none when it cannot be mapped.
std::optional<Image> map_file(int fd, size_t size) {
    // The mapping outlives the descriptor, so callers may close fd at once. mmap rejects a size of
    // zero, which shared_mapping rules out beforehand.
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
        return std::nullopt;
    }
    // Handler and slot must both be in place before the first byte is touched, since a fault in an
    // unregistered range takes the default action.
    install_bus_handler();
    std::optional<size_t> slot = take_slot(base, size);
    // With all slots in use the mapping is undone and the caller gets none. read_image then reads
    // the file into memory instead.
    if (!slot) {
        ::munmap(base, size);
        return std::nullopt;
    }
    auto owner = std::make_shared<const Mapping>(base, size, *slot);
    return Image{owner, std::string_view(static_cast<const char*>(base), size)};
}

} // namespace

// Gives the memory behind a mapped range back to the system. The view stays valid: a later access
// loads the pages from the file again.
void release_pages(std::string_view bytes) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto b = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t e = b + bytes.size();
    // Begin is rounded up and end down, so only pages wholly inside the range go and neighbours on
    // the edge pages stay. With 4096-byte pages, addresses 5000 to 13000 give 8192 to 12288, one
    // page. A range without a full page leaves first at or above last, and nothing happens.
    const uintptr_t first = (b + page - 1) / page * page, last = e / page * page;
    // Only a read-only file mapping may be dropped: on other memory the
    // system would give back zeros.
    if (first < last && in_mapping(b, e)) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

Image own_image(std::string bytes) {
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    // The view is taken from the string in its final place. A view of the argument could dangle
    // after the move, because short strings keep their characters inside the object.
    return Image{owner, std::string_view(*owner)};
}

namespace {

// The live image of the file open as fd, else a fresh mapping of it; none
// when it is no regular file with bytes or cannot be mapped.
std::optional<Image> shared_mapping(int fd) {
    struct stat st {};
    // Pipes, devices and directories are turned away here, and so is an empty file, which cannot
    // be mapped.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> g(known_lock);
    for (const Known& k : known) {
        if (same_file(k, st)) {
            // lock() either gives a share that keeps the mapping alive or fails. A separate test
            // for expiry would leave a gap in which the last Image could vanish.
            if (std::shared_ptr<const void> owner = k.owner.lock()) {
                return Image{std::move(owner), k.bytes};
            }
        }
    }
    std::optional<Image> mapped = map_file(fd, static_cast<size_t>(st.st_size));
    if (mapped) {
        // Stale entries are cleared whenever one is added, so the list does not grow with every
        // file ever opened.
        std::erase_if(known, [](const Known& k) { return k.owner.expired(); });
        known.push_back(
            Known{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, mapped->owner, mapped->bytes});
    }
    return mapped;
}

} // namespace

// Gives a shared mapping where the file allows it, else a copy in memory, as for a pipe, an empty
// file or a lack of slots. Either way the owner in the Image keeps the bytes alive.
Result<Image> read_image(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return err(os_error(errno));
    }
    if (std::optional<Image> mapped = shared_mapping(fd)) {
        ::close(fd);
        return std::move(*mapped);
    }
    FileBytes f;
    // shared_mapping reads nothing through fd, so the file offset is still at the start and this
    // gets the whole content.
    read_fd(fd, SIZE_MAX, f);
    ::close(fd);
    if (f.errnum != 0) {
        return err(os_error(f.errnum));
    }
    return own_image(std::move(f.bytes));
}

// For callers that want a mapping or nothing: a failed open, an empty or irregular file and a lack
// of slots all give none, without a reason.
std::optional<Image> mapped_image(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<Image> mapped = shared_mapping(fd);
    ::close(fd);
    return mapped;
}

// ---- WAD directories -------------------------------------------------------------

Result<std::vector<RawDirEntry>> wad_directory(std::string_view image, DirRules rules) {
    // The header is 12 bytes: a magic, which is not checked here, the entry count and the
    // directory offset. Only the wording of the error depends on rules.
    if (image.size() < 12) {
        return err(rules == DirRules::Sliced ? "unpack requires a buffer of 12 bytes"
                                             : "unpack requires a buffer of 8 bytes");
    }
    const int64_t n = static_cast<int64_t>(image.size());
    // Count and offset are held in 64 bits, so offset + 16 * j cannot overflow below.
    const int64_t count = le_i32(image, 4);
    const int64_t offset = le_i32(image, 8);
    std::vector<RawDirEntry> out;
    // A zero or negative count is an empty directory, not an error, and the offset is not looked
    // at.
    if (count <= 0) {
        return out;
    }
    // Under Sliced a negative offset counts from the end, as clamped does it: in a 100-byte image,
    // offset -32 puts entry 0 at bytes 68 to 84. Strict refuses it.
    if (rules == DirRules::Strict && offset < 0) {
        return err("unpack requires a buffer of 16 bytes");
    }
    // Entries must lie inside the image, so the image bounds the list.
    out.reserve(static_cast<size_t>(std::min<int64_t>(count, n / 16)));
    for (int64_t j = 0; j < count; ++j) {
        std::string_view entry = clamped(image, offset + 16 * j, offset + 16 * j + 16);
        // One incomplete entry fails the whole directory. This also ends the loop early when the
        // count is far larger than the image can hold.
        if (entry.size() != 16) {
            return err("unpack requires a buffer of 16 bytes");
        }
        // The name is the last 8 bytes of the entry, after position and size. Only the NULs at its
        // end are cut.
        std::string_view name = entry.substr(8, 8);
        while (!name.empty() && name.back() == '\0') {
            name.remove_suffix(1);
        }
        out.push_back({name, le_i32(entry, 0), le_i32(entry, 4)});
    }
    return out;
}

// Uses the Sliced rules, so read_wad_views and read_wad_bytes accept negative directory offsets
// too. Positions and sizes of lumps are passed on unchecked.
Result<std::vector<DirEntry>> read_wad_dir(std::string_view image) {
    std::vector<RawDirEntry> raw = TRY(wad_directory(image, DirRules::Sliced));
    std::vector<DirEntry> out;
    out.reserve(raw.size());
    for (const RawDirEntry& e : raw) {
        out.push_back({conv::py::name(e.name), e.pos, e.size});
    }
    return out;
}

Result<LumpViews> read_wad_views(std::string_view image) {
    std::vector<DirEntry> dir = TRY(read_wad_dir(image));
    LumpViews out;
    out.reserve(dir.size());
    for (DirEntry& e : dir) {
        // A lump that reaches past the image is cut, not refused: pos 90 and size 20 in a 100-byte
        // image give the last 10 bytes. A negative pos counts from the end.
        out.emplace_back(std::move(e.name), clamped(image, e.pos, e.pos + e.size));
    }
    return out;
}

// Copies every lump, so the result no longer depends on the memory of image.
Result<Lumps> read_wad_bytes(std::string_view image) {
    LumpViews views = TRY(read_wad_views(image));
    Lumps out;
    out.reserve(views.size());
    for (auto& [name, data] : views) {
        out.emplace_back(std::move(name), std::string(data));
    }
    return out;
}

// ---- ZIP archives -------------------------------------------------------------------

std::string zip_name(std::string_view raw) {
    // The bytes decide, not a flag in the archive: plain ASCII and valid UTF-8 pass unchanged, and
    // only the rest is read as code page 437.
    if (conv::py::valid_utf8(raw)) {
        return std::string(raw);
    }
    std::string out;
    out.reserve(raw.size() * 2);
    for (char c : raw) {
        unsigned char u = static_cast<unsigned char>(c);
        // A lone byte 0x81 is not valid UTF-8, so it becomes CP437_HIGH[1], which is U+00FC.
        conv::py::append_utf8(out, u < 0x80 ? u : CP437_HIGH[u - 0x80]);
    }
    return out;
}

void ZipClose::operator()(zip* z) const {
    if (z != nullptr) {
        // The archive is opened read-only, so there is nothing to write back. Unlike zip_close,
        // zip_discard cannot fail and leave the handle open.
        zip_discard(z);
    }
}

// Reads the names and stated sizes only; the data of an entry is inflated later, by
// read_zip_index.
Result<Zip> open_zip(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return err(os_error(errno));
    }
    int code = 0;
    zip_t* za = zip_fdopen(fd, ZIP_RDONLY, &code);
    // libzip takes over fd only on success, so after a failure it must still be closed here.
    if (za == nullptr) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string text = "BadZipFile: " + zip_error_text(&e);
        zip_error_fini(&e);
        return err(text);
    }
    Zip z;
    z.handle.reset(za);
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // Asks for the raw bytes, so that libzip does not guess an encoding and zip_name makes the
        // choice.
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // An entry without a name or stat is left out and the others stay readable. The stored
        // numbers are archive indices, so they may have gaps.
        if (raw == nullptr || zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) {
            continue;
        }
        std::string name = zip_name(raw);
        // Oversized entries go into neither entries nor by_name, so read_zip_name reports them as
        // not found.
        if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > MAX_INFLATED) {
            z.oversized.emplace_back(std::move(name), st.size);
            continue;
        }
        // The first of several entries with the same name wins here, while entries lists them all.
        // The name is copied on this line because the next one moves it away.
        z.by_name.try_emplace(name, static_cast<uint64_t>(i));
        z.entries.emplace_back(std::move(name), static_cast<uint64_t>(i));
    }
    return z;
}

Result<std::string> read_zip_index(Zip& z, uint64_t index) {
    zip_t* za = z.handle.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0) {
        return err(zip_error_text(zip_get_error(za)));
    }
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (f == nullptr) {
        return err(zip_error_text(zip_get_error(za)));
    }
    // The stated size bounds what is read: the reader checks it only at the
    // end, after a forged entry has inflated as far as it likes.
    const uint64_t stated = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : MAX_INFLATED;
    // An entry that states no size has MAX_INFLATED as its bound and passes this test.
    if (stated > MAX_INFLATED) {
        zip_fclose(f);
        return err(oversized_text(stated));
    }
    std::string out;
    out.reserve(static_cast<size_t>(stated));
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            // The text is taken before zip_fclose, which frees the error along with the file.
            std::string text = zip_error_text(zip_file_get_error(f));
            zip_fclose(f);
            return err(text);
        }
        if (n == 0) {
            break;
        }
        // out never grows past stated, so the subtraction cannot wrap. With 100 bytes stated and
        // 90 held, 10 more pass and 11 fail.
        if (static_cast<uint64_t>(n) > stated - out.size()) {
            zip_fclose(f);
            return err("entry inflates past its stated size of " + conv::py::utos(stated) + " bytes");
        }
        out.append(buf, static_cast<size_t>(n));
    }
    zip_fclose(f);
    return out;
}

Result<std::string> read_zip_name(Zip& z, std::string_view name) {
    auto it = z.by_name.find(std::string(name));
    if (it == z.by_name.end()) {
        // The lookup never asks libzip, so its "not found" text is made from a temporary error
        // object.
        zip_error_t e;
        zip_error_init_with_code(&e, ZIP_ER_NOENT);
        std::string text = zip_error_text(&e);
        zip_error_fini(&e);
        return err(text);
    }
    return read_zip_index(z, it->second);
}

// ---- PK3 inner WADs and archive open ---------------------------------------------

namespace {

// The WADs inside a PK3, sorted by entry name, each directory read as its
// entry is; oversized .wad entries are left out with a line in `dropped`.
Result<std::vector<WadLumps>> pk3_lumps(const std::string& path, std::vector<std::string>* dropped) {
    Zip z = TRY(open_zip(path));
    if (dropped != nullptr) {
        for (const auto& [name, stated] : z.oversized) {
            // Other oversized entries go unreported, as the loop below would not read them anyway.
            if (ends_with_wad(name)) {
                dropped->push_back(name + ": skipped (" + oversized_text(stated) + ")");
            }
        }
    }
    std::vector<std::pair<std::string, uint64_t>> names = z.entries;
    // Sorts a copy, so z.entries keeps its order. Pairs compare by name and then by index, so
    // entries that share a name stay in archive order, and each is read by its own index.
    std::stable_sort(names.begin(), names.end());
    std::vector<WadLumps> out;
    for (const auto& [name, index] : names) {
        if (!ends_with_wad(name)) {
            continue;
        }
        // An entry that cannot be read fails the whole PK3, whereas one without a WAD magic is
        // just skipped.
        std::string data = TRY(read_zip_index(z, index));
        if (!wad_magic(data)) {
            continue;
        }
        // The image must own the data before views are made of it. Moving the Image into the
        // result leaves the bytes where they are, so the views stay valid.
        Image image = own_image(std::move(data));
        LumpViews lumps = TRY(read_wad_views(image.bytes));
        out.push_back(WadLumps{name, true, std::move(image), std::move(lumps)});
    }
    return out;
}

} // namespace

Result<std::vector<std::pair<std::string, Lumps>>> pk3_wads(const std::string& path,
                                                            std::vector<std::string>* dropped) {
    std::vector<std::pair<std::string, Lumps>> out;
    for (const WadLumps& w : TRY(pk3_lumps(path, dropped))) {
        // The views point into images that do not outlive this function, so each lump is copied
        // into a string.
        Lumps lumps;
        lumps.reserve(w.lumps.size());
        for (const auto& [name, data] : w.lumps) {
            lumps.emplace_back(name, std::string(data));
        }
        out.emplace_back(w.source, std::move(lumps));
    }
    return out;
}

Result<std::vector<WadLumps>> open_archive(const std::string& path, std::vector<std::string>* dropped) {
    FileBytes head = read_prefix(path, 4);
    if (head.errnum != 0) {
        return err(os_error(head.errnum));
    }
    // The content decides, not the file name: the signature of a ZIP local file header means a
    // PK3. Anything else, even a file of under 4 bytes, is treated as a WAD and fails in
    // wad_directory if it is shorter than 12 bytes.
    if (head.bytes == std::string_view("PK\x03\x04", 4)) {
        return pk3_lumps(path, dropped);
    }
    std::vector<WadLumps> out;
    Image image = TRY(read_image(path));
    LumpViews lumps = TRY(read_wad_views(image.bytes));
    // The false marks a WAD that was not inside a PK3. load_maps renames a lone map after its file
    // only when this is true.
    out.push_back(WadLumps{path, false, std::move(image), std::move(lumps)});
    return out;
}

} // namespace wad
