// IWAD search: the candidate test on small built files, the folder walk and
// the ranking over a temporary HOME and DOOMWADDIR.
#include "conv/main.h"
#include "conv/main/iwad.h"
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace conv::main;
namespace fs = std::filesystem;

namespace {

void le32(std::string& out, int64_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
}

// A WAD made of its header and a directory of the given lump names (no lump
// data: the search reads the directory only).
std::string wad_bytes(std::string_view magic, const std::vector<std::string>& names) {
    std::string out(magic);
    le32(out, static_cast<int64_t>(names.size()));
    le32(out, 12);
    for (const std::string& n : names) {
        le32(out, 0);
        le32(out, 0);
        std::string field = n;
        field.resize(8, '\0');
        out += field;
    }
    return out;
}

std::string iwad(const std::vector<std::string>& names) {
    return wad_bytes("IWAD", names);
}

void write_file(const fs::path& p, const std::string& bytes, int64_t size = -1) {
    fs::create_directories(p.parent_path());
    {
        std::ofstream f(p, std::ios::binary);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (size >= 0) {
        // Sparse growth: a "big" IWAD costs no disk space.
        fs::resize_file(p, static_cast<uintmax_t>(size));
    }
}

using testutil::TempDir;

// Sets an environment variable (or unsets it with nullptr) for one scope.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, const char* value) : name(n) {
        if (const char* o = std::getenv(n)) {
            old = o;
        }
        if (value == nullptr) {
            unsetenv(n);
        } else {
            setenv(n, value, 1);
        }
    }
    ~EnvGuard() {
        if (old) {
            setenv(name.c_str(), old->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
};

constexpr int64_t BIG = 6000000;

} // namespace

TEST(IwadCandidate, KindsNamesAndHeaders) {
    TempDir t;
    struct Row {
        const char* name;
        std::string bytes;
        int64_t size; // -1: as written
        bool found;
        int64_t mismatch; // for wanted "map"
        int64_t name_index;
    };
    std::string pwad = wad_bytes("PWAD", {"MAP01"});
    std::string both = iwad({"E1M1", "MAP01"});
    const Row rows[] = {
        {"doom2.wad", iwad({"PLAYPAL", "MAP01"}), BIG, true, 0, 0},
        // Upper-case names are tested and lower-cased for the name list.
        {"DOOM2.WAD", iwad({"MAP01"}), -1, true, 0, 0},
        {"tnt.wad", iwad({"MAP01"}), -1, true, 0, 2},
        {"other.wad", iwad({"MAP01"}), -1, true, 0, 5},
        {"doom.wad", iwad({"E1M1"}), -1, true, 2, 5},
        // MAP01 makes the kind "map" even with E1M1 first.
        {"both.wad", both, -1, true, 0, 5},
        {"doom2.wad.bak", iwad({"MAP01"}), -1, false, 0, 0},
        {"pwad.wad", pwad, -1, false, 0, 0},
        {"noname.wad", iwad({"PLAYPAL", "MAP02"}), -1, false, 0, 0},
        // Names are compared with their NUL padding: MAP01X is not MAP01.
        {"longer.wad", iwad({"MAP01X", "map01"}), -1, false, 0, 0},
        {"empty.wad", iwad({}), -1, false, 0, 0},
        {"corrupt.wad", wad_bytes("IWAF", {"MAP01"}), -1, false, 0, 0},
    };
    for (const Row& r : rows) {
        fs::path p = t.path / r.name;
        write_file(p, r.bytes, r.size);
        std::optional<IwadCand> c = iwad_candidate(p.string(), "map");
        ASSERT_EQ(c.has_value(), r.found) << r.name;
        if (!c) {
            continue;
        }
        EXPECT_EQ(c->kind_mismatch, r.mismatch) << r.name;
        EXPECT_EQ(c->name_index, r.name_index) << r.name;
        int64_t size = r.size >= 0 ? r.size : static_cast<int64_t>(r.bytes.size());
        EXPECT_EQ(c->neg_size, -size) << r.name;
        EXPECT_EQ(c->small, size < BIG) << r.name;
        EXPECT_EQ(c->path, p.string()) << r.name;
        EXPECT_EQ(c->raw_path, p.string()) << r.name;
    }
    // The episode list ranks doom.wad first; a map IWAD is a mismatch.
    std::optional<IwadCand> e = iwad_candidate((t.path / "doom.wad").string(), "episode");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind_mismatch, 0);
    EXPECT_EQ(e->name_index, 0);
    std::optional<IwadCand> m = iwad_candidate((t.path / "doom2.wad").string(), "episode");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind_mismatch, 2);
    EXPECT_EQ(m->name_index, 4);
}

TEST(IwadCandidate, DirectoryFieldsOutOfRange) {
    TempDir t;
    struct Row {
        const char* what;
        int64_t count;
        int64_t offset;
        bool found;
    };
    // Header, then two directory entries at offset 12; MAP01 is the second.
    const Row rows[] = {
        {"exact", 2, 12, true},
        // A forged count far beyond the file is read only up to its end.
        {"huge count", 0x7FFFFFFF, 12, true},
        {"count too small", 1, 12, false},
        {"zero count", 0, 12, false},
        {"negative count", -3, 12, false},
        {"offset past the end", 2, 1000, false},
        // A negative offset reads the directory from 0, where no MAP01 lies.
        {"negative offset", 2, -40, false},
    };
    for (const Row& r : rows) {
        std::string bytes = "IWAD";
        le32(bytes, r.count);
        le32(bytes, r.offset);
        std::string entries = wad_bytes("IWAD", {"PLAYPAL", "MAP01"}).substr(12);
        bytes += entries;
        fs::path p = t.path / "doom2.wad";
        write_file(p, bytes);
        EXPECT_EQ(iwad_candidate(p.string(), "map").has_value(), r.found) << r.what;
    }
    // Read from 0, a negative offset's second entry has its name at bytes
    // 24..31: MAP01 placed there is found.
    std::string bytes = "IWAD";
    le32(bytes, 2);
    le32(bytes, -1);
    bytes += std::string(4, '\0');
    bytes += wad_bytes("IWAD", {"MAP01"}).substr(12);
    fs::path p = t.path / "neg.wad";
    write_file(p, bytes);
    EXPECT_TRUE(iwad_candidate(p.string(), "map").has_value());
}

TEST(IwadCandidate, EveryTruncationIsPassedOver) {
    TempDir t;
    std::string full = iwad({"MAP01"});
    fs::path p = t.path / "doom2.wad";
    write_file(p, full);
    ASSERT_TRUE(iwad_candidate(p.string(), "map"));
    for (size_t n = 0; n < full.size(); ++n) {
        write_file(p, full.substr(0, n));
        EXPECT_FALSE(iwad_candidate(p.string(), "map")) << n << " bytes";
    }
}

TEST(IwadCandidate, OnlyRegularFilesAreOpened) {
    TempDir t;
    // A FIFO would block an open for reading until a writer comes.
    fs::path fifo = t.path / "doom2.wad";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(iwad_candidate(fifo.string(), "map"));
    fs::create_directories(t.path / "folder.wad");
    EXPECT_FALSE(iwad_candidate((t.path / "folder.wad").string(), "map"));
    EXPECT_FALSE(iwad_candidate((t.path / "missing.wad").string(), "map"));
    // A link to a regular IWAD is tested as the file.
    write_file(t.path / "real.bin", iwad({"MAP01"}));
    fs::create_symlink(t.path / "real.bin", t.path / "link.wad");
    EXPECT_TRUE(iwad_candidate((t.path / "link.wad").string(), "map"));
    // The walk passes over the FIFO without hanging.
    std::vector<IwadCand> out;
    iwad_walk(t.path.string(), 0, "map", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].path, (t.path / "link.wad").string());
}

TEST(IwadCandidate, UndecodableNameBytes) {
    TempDir t;
    std::string raw = t.path.string() + "/d\xff"
                                        "oom2.wad";
    write_file(raw, iwad({"MAP01"}));
    std::optional<IwadCand> c = iwad_candidate(raw, "map");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->path, t.path.string() + "/d\xEF\xBF\xBD"
                                         "oom2.wad");
    // The raw bytes are kept so that the found file can be opened again.
    EXPECT_EQ(c->raw_path, raw);
    EXPECT_EQ(c->name_index, 5);
}

TEST(IwadSearch, RankingFieldByField) {
    auto cand = [](int64_t mis, bool small, int64_t idx, int64_t neg, std::string path) {
        IwadCand c;
        c.kind_mismatch = mis;
        c.small = small;
        c.name_index = idx;
        c.neg_size = neg;
        c.path = std::move(path);
        return c;
    };
    struct Row {
        IwadCand better;
        IwadCand worse;
    };
    const Row rows[] = {
        {cand(0, true, 9, 0, "z"), cand(2, false, 0, -99, "a")},
        {cand(0, false, 9, 0, "z"), cand(0, true, 0, -99, "a")},
        {cand(0, false, 1, 0, "z"), cand(0, false, 2, -99, "a")},
        {cand(0, false, 1, -99, "z"), cand(0, false, 1, -98, "a")},
        {cand(0, false, 1, -99, "a"), cand(0, false, 1, -99, "ab")},
        {cand(0, false, 1, -99, "Z"), cand(0, false, 1, -99, "\xc3\xa9")},
    };
    for (const Row& r : rows) {
        EXPECT_TRUE(iwad_better(r.better, r.worse)) << r.better.path << " vs " << r.worse.path;
        EXPECT_FALSE(iwad_better(r.worse, r.better)) << r.better.path << " vs " << r.worse.path;
    }
    EXPECT_FALSE(iwad_better(rows[0].better, rows[0].better));
}

TEST(IwadSearch, DoomwaddirParts) {
    struct Row {
        const char* value; // nullptr: unset
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {nullptr, {}}, {"", {}}, {"/a::/b", {"/a", "/b"}}, {":/a:", {"/a"}}, {"/x\xff", {}},
    };
    for (const Row& r : rows) {
        EnvGuard g("DOOMWADDIR", r.value);
        EXPECT_EQ(iwad_dirs(), r.want) << (r.value ? r.value : "(unset)");
    }
}

TEST(IwadSearch, TemporaryHomeAndDoomwaddir) {
    TempDir t;
    fs::path home = t.path / "home";
    fs::path dl = home / "Downloads";
    fs::create_directories(dl);
    EnvGuard h("HOME", home.c_str());
    EnvGuard d("DOOMWADDIR", nullptr);

    EXPECT_EQ(find_iwad("map"), std::nullopt);

    // Hidden from the walk: five levels down, Library, *.app, dot folders,
    // node_modules, and a linked folder.
    write_file(dl / "1/2/3/4/5/doom2.wad", iwad({"MAP01"}), BIG);
    write_file(dl / "Library/doom2.wad", iwad({"MAP01"}), BIG);
    write_file(dl / "My.app/doom2.wad", iwad({"MAP01"}), BIG);
    write_file(dl / ".cache/doom2.wad", iwad({"MAP01"}), BIG);
    write_file(dl / "node_modules/doom2.wad", iwad({"MAP01"}), BIG);
    write_file(t.path / "elsewhere/doom2.wad", iwad({"MAP01"}), BIG);
    fs::create_directory_symlink(t.path / "elsewhere", dl / "linked");
    EXPECT_EQ(find_iwad("map"), std::nullopt);

    // An episode IWAD is still returned when no map IWAD exists.
    write_file(home / "Games/doom.wad", iwad({"E1M1"}), BIG);
    EXPECT_EQ(find_iwad("map"), (home / "Games/doom.wad").string());

    // Four levels down is found; the better-known name wins among big files.
    write_file(dl / "1/2/3/4/freedoom2.wad", iwad({"MAP01"}), BIG + 10);
    EXPECT_EQ(find_iwad("map"), (dl / "1/2/3/4/freedoom2.wad").string());
    write_file(home / "Desktop/doom2.wad", iwad({"MAP01"}), BIG);
    EXPECT_EQ(find_iwad("map"), (home / "Desktop/doom2.wad").string());
    // A small doom2.wad loses to a big file of any name.
    write_file(home / "Desktop/doom2.wad", iwad({"MAP01"}));
    EXPECT_EQ(find_iwad("map"), (dl / "1/2/3/4/freedoom2.wad").string());
    // A link to the file itself is tested.
    write_file(home / "Documents/keep", "");
    fs::create_symlink(t.path / "elsewhere/doom2.wad", home / "Documents/linked.wad");
    EXPECT_EQ(find_iwad("map"), (dl / "1/2/3/4/freedoom2.wad").string());
    fs::remove(home / "Documents/linked.wad");
    fs::create_symlink(t.path / "elsewhere/doom2.wad", home / "Documents/doom2.wad");
    EXPECT_EQ(find_iwad("map"), (home / "Documents/doom2.wad").string());

    // DOOMWADDIR folders are searched first; with equal records the first
    // one found wins, and the empty part between two colons is ignored.
    fs::path w1 = t.path / "w1";
    fs::path w2 = t.path / "w2";
    write_file(w1 / "doom2.wad", iwad({"MAP01"}), BIG);
    write_file(w2 / "doom2.wad", iwad({"MAP01"}), BIG + 1);
    std::string both = w1.string() + "::" + w2.string();
    EnvGuard d2("DOOMWADDIR", both.c_str());
    EXPECT_EQ(find_iwad("map"), (w2 / "doom2.wad").string());
    EXPECT_EQ(find_iwad("episode"), (home / "Games/doom.wad").string());
}

TEST(IwadSearch, HomeUnsetStillSearchesDoomwaddir) {
    TempDir t;
    write_file(t.path / "doom.wad", iwad({"E1M1"}));
    EnvGuard h("HOME", nullptr);
    EnvGuard d("DOOMWADDIR", t.path.c_str());
    EXPECT_EQ(find_iwad("episode"), (t.path / "doom.wad").string());
}

TEST(IwadSearch, FindsFreedoomThroughDoomwaddir) {
    const char* dir = "/usr/share/games/doom";
    if (!fs::exists(fs::path(dir) / "freedoom2.wad") || !fs::exists(fs::path(dir) / "freedoom1.wad")) {
        GTEST_SKIP() << "Debian's freedoom package is not installed";
    }
    TempDir t;
    EnvGuard h("HOME", t.path.c_str());
    EnvGuard d("DOOMWADDIR", dir);
    EXPECT_EQ(find_iwad("map"), std::string(dir) + "/freedoom2.wad");
    EXPECT_EQ(find_iwad("episode"), std::string(dir) + "/freedoom1.wad");
}
