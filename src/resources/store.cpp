// The resource store: WAD and PK3 archives indexed by namespace, later
// archives winning, the last palette, composites from TEXTURE1/TEXTURE2 with
// PNAMES and from TEXTURES, the texture search with its cache, and the
// drawing of composites from their patches.
#include "resources.h"

#include <algorithm>
#include <unicode/ustring.h>
#include <unistd.h>

#include "conv/py.h"
#include "wad.h"

namespace resources {

namespace {

// Python's str.lower (full Unicode lower-casing); entry names are UTF-8.
std::string lower(std::string_view text) {
    // Plain ASCII is lowered by hand and skips both conversions. Everything else goes through ICU
    // as UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + 32);
            }
        }
        return out;
    }
    // UTF-16 never needs more units than UTF-8 has bytes; the extra one leaves room for the
    // terminator and keeps the buffer from being empty.
    std::vector<UChar> src(text.size() + 1);
    int32_t srclen = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strFromUTF8Lenient(src.data(), static_cast<int32_t>(src.size()), &srclen, text.data(),
                         static_cast<int32_t>(text.size()), &ec);
    // Lower-casing can lengthen text: U+0130 becomes an i and a combining dot, two units from one.
    std::vector<UChar> dst(static_cast<size_t>(srclen) * 3 + 4);
    int32_t dlen = 0;
    if (U_SUCCESS(ec)) {
        dlen = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), srclen, "", &ec);
    }
    // One UTF-16 unit takes at most three bytes in UTF-8.
    std::string out(static_cast<size_t>(dlen) * 3 + 4, '\0');
    int32_t olen = 0;
    if (U_SUCCESS(ec)) {
        u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, dst.data(), dlen, &ec);
    }
    // A single check is enough, because each step is skipped once an earlier one has failed.
    if (U_FAILURE(ec)) {
        fatal("lower: ICU failed");
    }
    out.resize(static_cast<size_t>(olen));
    return out;
}

// An entry's key: its file name before the last dot, a dot with only dots
// before it starting no extension (the driver's splitext rule; kept here so
// the store does not depend on the driver).
std::string stem(std::string_view base) {
    size_t dot = base.rfind('.');
    // "a.b.png" gives "a.b", while ".png" and "..." come back whole because nothing but dots
    // stands before the last dot.
    if (dot != std::string_view::npos && base.find_first_not_of('.') < dot) {
        return std::string(base.substr(0, dot));
    }
    return std::string(base);
}

bool is_wad(std::string_view head) {
    return head.substr(0, 4) == "IWAD" || head.substr(0, 4) == "PWAD";
}

// A name already defined is replaced, so the definition inserted last wins.
void insert_definitions(Resources& r, Definitions defs) {
    for (auto& [name, def] : defs) {
        r.composites.insert_or_assign(name, std::move(def));
    }
}

// The order within these lists is the search order: the first namespace whose entry yields a
// picture wins.
const std::vector<std::string> WALL_SPACES = {"textures", "hires"};
const std::vector<std::string> FLAT_SPACES = {"flats", "textures", "hires"};
const std::vector<std::string> PATCH_SPACES = {"patches", "graphics", "textures",
                                               "sprites", "global",   "flats"};

// Composites may be made of composites; past this depth an inner reference
// resolves to none, as a reference to itself does (the stack stays bounded
// whatever chain a mod defines).
constexpr int MAX_NESTING = 64;

// The same name can resolve differently as a wall and as a flat, so the two answers need separate
// cache keys. The zero character is appended as a real part of the string.
std::string cache_key(const std::string& key, bool flat) {
    return key + (flat ? '\1' : '\0');
}

// These two call each other: texture_at searches, the search may build a composite, and build_at
// asks texture_at for patches that are not plain pictures. `depth` travels through the whole
// circle.
Result<ImgPtr> texture_at(Resources& r, std::string_view name, bool flat, int depth);
Result<textures::Img> build_at(Resources& r, const Composite& c, int depth);

// A decoded picture as a search step sees it: a picture with no pixels
// counts as not found (later stages take sizes as divisors).
ImgPtr shared(textures::Img img) {
    if (img.width <= 0 || img.height <= 0) {
        return nullptr;
    }
    return std::make_shared<const textures::Img>(std::move(img));
}

// An entry that reads well but gives no picture, or one without pixels, becomes null so that the
// search can move on. Read and decode errors are passed up and stop the search.
Result<ImgPtr> loaded(const Resources& r, const Src& src, bool flat_first) {
    auto d = TRY(r.load(src, flat_first));
    return d ? shared(std::move(*d)) : nullptr;
}

// Tries, in order, a full archive path, a composite, the namespaces for the kind asked for, flats
// for a wall, a composite passed over earlier, and the global entries. The first picture with
// pixels wins.
Result<ImgPtr> search(Resources& r, const std::string& key, bool flat, int depth) {
    if (auto it = r.paths.find(key); it != r.paths.end()) {
        Src src = it->second;
        if (ImgPtr img = TRY(loaded(r, src, flat))) {
            return img;
        }
    }
    const std::vector<std::string>& spaces = flat ? FLAT_SPACES : WALL_SPACES;
    // Set once the composite has been tried, so that the later stage does not build the same one
    // again after it came out empty.
    bool drawn = false;
    if (auto it = r.composites.find(key); it != r.composites.end()) {
        // The stored flag is true for a flat definition. One of the kind asked for beats plain
        // pictures; one of the other kind goes first only if no namespace searched here has the
        // name. For example, a TEXTURE1 composite asked for as a flat gives way to an entry in
        // flats.
        bool own_kind = it->second.first == flat;
        bool shadowed = false;
        for (const std::string& ns : spaces) {
            shadowed = shadowed || r.get(ns, key) != nullptr;
        }
        if (own_kind || !shadowed) {
            Composite c = it->second.second;
            drawn = true;
            if (ImgPtr img = shared(TRY(build_at(r, c, depth)))) {
                return img;
            }
        }
    }
    for (const std::string& ns : spaces) {
        if (const Src* src = r.get(ns, key)) {
            if (ImgPtr img = TRY(loaded(r, Src(*src), flat))) {
                return img;
            }
        }
    }
    // Wall names may also refer to flats. The decoder is then told to try the flat form first,
    // although the request was for a wall.
    if (!flat) {
        if (const Src* src = r.get("flats", key)) {
            if (ImgPtr img = TRY(loaded(r, Src(*src), true))) {
                return img;
            }
        }
    }
    // Reached when a picture with the same name shadowed a composite of the other kind, but none
    // of the pictures tried since could be used.
    if (auto it = r.composites.find(key); it != r.composites.end() && !drawn) {
        Composite c = it->second.second;
        if (ImgPtr img = shared(TRY(build_at(r, c, depth)))) {
            return img;
        }
    }
    if (const Src* src = r.get("global", key)) {
        if (ImgPtr img = TRY(loaded(r, Src(*src), flat))) {
            return img;
        }
    }
    return ImgPtr{};
}

Result<ImgPtr> texture_at(Resources& r, std::string_view name, bool flat, int depth) {
    if (depth > MAX_NESTING) {
        return ImgPtr{};
    }
    // Names are looked up in upper case, matching the keys made when archives are added.
    std::string key = upper(name);
    std::string ck = cache_key(key, flat);
    if (auto it = r.cache.find(ck); it != r.cache.end()) {
        return it->second;
    }
    // Placed first, so that a composite reaching itself finds none.
    r.cache.emplace(ck, nullptr);
    ImgPtr img = TRY(search(r, key, flat, depth));
    // Replaces the placeholder, also with null, so a name that was not found is not searched
    // again. The slot is looked up anew because the search may have added other entries to the
    // cache.
    r.cache[ck] = img;
    return img;
}

// [lo, hi) of offsets d from the patch origin o such that o + d lies in
// [0, limit), within [0, extent).
std::pair<int64_t, int64_t> covered(int64_t o, int64_t extent, int64_t limit) {
    // The wider type keeps -o and limit - o from overflowing for extreme offsets. With o = -5,
    // extent 16 and limit 10 the result is [5, 15), which lands on canvas positions 0 to 9.
    __int128 lo = std::max<__int128>(0, -static_cast<__int128>(o));
    __int128 hi = std::min<__int128>(extent, static_cast<__int128>(limit) - o);
    if (hi <= lo) {
        return {0, 0};
    }
    return {static_cast<int64_t>(lo), static_cast<int64_t>(hi)};
}

void draw(textures::Img& canvas, const textures::Img& pic, const Patch& p) {
    const int64_t w = pic.width, h = pic.height;
    // A quarter turn swaps the sides, so the area covered on the canvas is h wide and w high.
    const bool turned = p.rotate == 90 || p.rotate == 270;
    const int64_t rows = turned ? w : h, cols = turned ? h : w;
    auto [r0, r1] = covered(p.y, rows, canvas.height);
    auto [c0, c1] = covered(p.x, cols, canvas.width);
    for (int64_t r = r0; r < r1; ++r) {
        for (int64_t c = c0; c < c1; ++c) {
            // r and c count within the patch as placed; the switch maps them back to a source
            // pixel. For 90 degrees and a picture 2 wide and 3 high, the top left spot takes
            // source column 0, row 2, which is a clockwise turn.
            int64_t sx = c, sy = r;
            switch (p.rotate) {
            case 90:
                sx = r;
                sy = h - 1 - c;
                break;
            case 180:
                sx = w - 1 - c;
                sy = h - 1 - r;
                break;
            case 270:
                sx = w - 1 - r;
                sy = c;
                break;
            default:
                break;
            }
            // The flips act on source coordinates after the turn is undone, so the picture is in
            // effect flipped first and then turned. Swapping the order would change patches that
            // have both.
            if (p.flipx) {
                sx = w - 1 - sx;
            }
            if (p.flipy) {
                sy = h - 1 - sy;
            }
            const uint8_t* src = pic.rgba.data() + 4 * (sy * w + sx);
            // There is no blending: a pixel with alpha of 128 or more replaces the canvas pixel
            // together with its alpha, and a fainter one leaves the canvas as it was.
            if (src[3] >= 128) {
                // The ranges from covered() keep this position inside the canvas even when p.x or
                // p.y is negative.
                uint8_t* dst = canvas.rgba.data() + 4 * ((p.y + r) * canvas.width + (p.x + c));
                std::copy(src, src + 4, dst);
            }
        }
    }
}

Result<textures::Img> build_at(Resources& r, const Composite& c, int depth) {
    if (c.width < 0 || c.height < 0) {
        return err("negative composite size");
    }
    // The division avoids an overflowing product, and testing the height first avoids dividing by
    // zero. The multiplication for the canvas below relies on this bound.
    if (c.height > 0 && c.width > MAX_PIXELS / c.height) {
        return err("picture too large: " + conv::py::itos(c.width) + " x " + conv::py::itos(c.height));
    }
    textures::Img canvas;
    canvas.width = c.width;
    canvas.height = c.height;
    canvas.xscale = c.xscale;
    canvas.yscale = c.yscale;
    // Not found one level up: its patches need not be read.
    if (c.width == 0 || c.height == 0) {
        return canvas;
    }
    // The canvas starts fully transparent, so places no patch covers stay clear.
    canvas.rgba.assign(static_cast<size_t>(c.width * c.height) * 4, 0);
    // Patches are drawn in list order, later ones over earlier ones.
    for (const Patch& p : c.patches) {
        ImgPtr pic;
        // Plain pictures are preferred to composites here. An entry that gives no picture does not
        // end the search; the next namespace is tried.
        for (const std::string& ns : PATCH_SPACES) {
            if (const Src* src = r.get(ns, p.name)) {
                pic = TRY(loaded(r, Src(*src), false));
                if (pic) {
                    break;
                }
            }
        }
        if (!pic) {
            // A composite often shares its name with its patch. If no plain picture of that name
            // was found, the reference could only lead back to this composite, so it is skipped.
            if (p.name == c.name) {
                continue;
            }
            // The only place where nesting grows. A patch that resolves to nothing is left out and
            // the rest of the composite is still drawn.
            pic = TRY(texture_at(r, p.name, false, depth + 1));
            if (!pic) {
                continue;
            }
        }
        draw(canvas, *pic, p);
    }
    return canvas;
}

} // namespace

Resources Resources::new_() {
    return Resources{};
}

void Resources::put(const std::string& ns, const std::string& name, Src src) {
    Namespace& space = namespaces[ns];
    auto [it, fresh] = space.map.insert_or_assign(name, std::move(src));
    // A replaced entry keeps its first place in `order`, so each name is listed there once.
    if (fresh) {
        space.order.push_back(name);
    }
}

const Src* Resources::get(const std::string& ns, const std::string& name) const {
    auto s = namespaces.find(ns);
    if (s == namespaces.end()) {
        return nullptr;
    }
    auto it = s->second.map.find(name);
    // The pointer leads into the map itself, so a later put under the same name changes what it
    // shows.
    return it == s->second.map.end() ? nullptr : &it->second;
}

// Walks the directory once, with the start and end markers switching the current namespace. Each
// stored slice shares ownership of `image`, which keeps the bytes alive after this call.
Status Resources::add_wad(std::shared_ptr<const std::string> image) {
    std::string_view img(*image);
    std::vector<wad::DirEntry> dir = TRY(wad::read_wad_dir(img));
    const char* ns = nullptr;
    // Stands for an empty name list as long as no PNAMES has been met.
    PatchNames pnames{img, 0, 0};
    // TEXTURE1 and TEXTURE2 refer to patches by their number in PNAMES, which may come later in
    // the directory, so they wait until the walk is done.
    std::vector<std::string_view> queued;
    for (const wad::DirEntry& e : dir) {
        const std::string& n = e.name;
        if (n == "F_START" || n == "FF_START") {
            ns = "flats";
            continue;
        }
        if (n == "P_START" || n == "PP_START") {
            ns = "patches";
            continue;
        }
        if (n == "S_START" || n == "SS_START") {
            ns = "sprites";
            continue;
        }
        if (n == "TX_START") {
            ns = "textures";
            continue;
        }
        // An end marker closes whichever section is open, without checking that it matches the
        // start.
        if (n == "F_END" || n == "P_END" || n == "S_END" || n == "FF_END" || n == "PP_END" || n == "SS_END" ||
            n == "TX_END") {
            ns = nullptr;
            continue;
        }
        // Must come after the marker tests, because markers are usually empty lumps themselves.
        if (e.size == 0) {
            continue;
        }
        if (n == "PNAMES") {
            std::string_view head = wad::clamped(img, e.pos, e.pos + 4);
            if (head.size() != 4) {
                return err("unpack requires a buffer of 4 bytes");
            }
            // A negative count is taken as zero names.
            pnames = PatchNames{img, e.pos, std::max<int64_t>(wad::le_i32(head, 0), 0)};
        } else if (n == "PLAYPAL") {
            // A later PLAYPAL replaces this one, in the same WAD or in an archive added
            // afterwards.
            palette = std::string(wad::clamped(img, e.pos, e.pos + 768));
        } else if (n == "TEXTURE1" || n == "TEXTURE2") {
            queued.push_back(wad::clamped(img, e.pos, e.pos + e.size));
        } else if (n == "TEXTURES") {
            insert_definitions(*this, TRY(parse_textures_lump(wad::clamped(img, e.pos, e.pos + e.size))));
        } else {
            // Lumps outside any marked section go to "global", which the texture search consults
            // last.
            put(ns != nullptr ? ns : "global", n, WadSlice{image, e.pos, e.size});
        }
    }
    for (std::string_view lump : queued) {
        for (Composite& c : TRY(parse_texture_lump(lump, pnames))) {
            // The name is copied first, because c is moved from in the same call. The flag false
            // marks the definition as a wall.
            std::string name = c.name;
            composites.insert_or_assign(std::move(name), std::make_pair(false, std::move(c)));
        }
    }
    return {};
}

Status Resources::add(const std::string& path) {
    // Four bytes are enough to tell the formats apart, so a file of another kind is turned down
    // without being read whole.
    wad::FileBytes head = wad::read_prefix(path, 4);
    if (head.errnum != 0) {
        return err(wad::os_error(head.errnum));
    }
    if (head.bytes.size() == 4 && is_wad(head.bytes)) {
        std::string bytes = TRY(wad::read_file(path));
        return add_wad(std::make_shared<const std::string>(std::move(bytes)));
    }
    if (head.bytes != std::string_view("PK\x03\x04", 4)) {
        return err(path + ": not a WAD or PK3");
    }
    lumps::Zip zip = TRY(lumps::zip_open(path));
    // The position the archive will take at the end of this method. It holds because nothing in
    // the loop appends to `archives`, not even a nested WAD.
    const size_t index = archives.size();
    for (const auto& [name, entry] : zip.entries) {
        if (!name.empty() && name.back() == '/') {
            continue;
        }
        std::string low = lower(name);
        size_t slash = low.rfind('/');
        std::string base = slash == std::string::npos ? low : low.substr(slash + 1);
        // For "flats/sub/Foo.png" the key is "FOO" and the namespace "flats"; folders in between
        // do not count.
        std::string key = upper(stem(base));
        if (slash == std::string::npos) {
            // The prefix test also accepts names such as "textures.a.txt", whose stem is
            // "textures.a".
            if (key == "TEXTURES" || low.rfind("textures.", 0) == 0) {
                std::string bytes = TRY(lumps::zip_read_index(zip, entry));
                insert_definitions(*this, TRY(parse_textures_lump(bytes)));
            } else if (key == "PLAYPAL") {
                std::string bytes = TRY(lumps::zip_read_index(zip, entry));
                palette = bytes.substr(0, 768);
            } else if (low.size() >= 4 && low.compare(low.size() - 4, 4, ".wad") == 0) {
                std::string bytes = TRY(lumps::zip_read_index(zip, entry));
                // A file that only has the extension, without the WAD header, is passed over
                // rather than reported.
                if (bytes.size() >= 4 && is_wad(bytes)) {
                    TRY_OK(add_wad(std::make_shared<const std::string>(std::move(bytes))));
                }
            }
            continue;
        }
        std::string ns = low.substr(0, low.find('/'));
        if (ns == "flats" || ns == "hires" || ns == "patches" || ns == "sprites" || ns == "textures" ||
            ns == "graphics") {
            // Keeps the name as spelled in the archive, since the lower-cased copy may not match
            // any entry there.
            Src src = Pk3Entry{index, name};
            put(ns, key, src);
            // Registers the full path with its extension, such as "FLATS/FOO.PNG", which the
            // search tries before anything else.
            paths.insert_or_assign(upper(name), std::move(src));
        }
    }
    Archive& a = archives.emplace_back();
    a.path = path;
    // Remembered so that read() can tell whether the reader was opened by the current process.
    a.pid = ::getpid();
    a.reader.emplace(std::move(zip));
    return {};
}

Result<std::string> Resources::read(const Src& src) const {
    if (const WadSlice* w = std::get_if<WadSlice>(&src)) {
        return std::string(wad::clamped(*w->image, w->pos, w->pos + w->size));
    }
    const Pk3Entry& e = std::get<Pk3Entry>(src);
    // Indexes are handed out by add(), so one out of range is a program error and not bad input.
    if (e.archive >= archives.size()) {
        fatal("resource store: no archive " + conv::py::utos(e.archive));
    }
    const Archive& a = archives[e.archive];
    // Threads share one reader per archive, so its reads are done one at a time; different
    // archives do not block each other.
    std::lock_guard<std::mutex> hold(a.lock);
    // A reader opened before a fork shares its file offset with the other
    // process: open the archive afresh in this one.
    const int64_t pid = ::getpid();
    if (!a.reader || a.pid != pid) {
        // Emptied first and the pid set last: if reopening fails, the next read finds no reader
        // and tries again.
        a.reader.reset();
        a.reader.emplace(TRY(lumps::zip_open(a.path)));
        a.pid = pid;
    }
    return lumps::zip_read(*a.reader, e.entry);
}

// Uses the palette held at the time of loading, so a PLAYPAL added later also applies to pictures
// from earlier archives.
Decoded Resources::load(const Src& src, bool flat_first) const {
    std::string bytes = TRY(read(src));
    return decode_any(bytes, palette, flat_first);
}

Result<ImgPtr> Resources::texture(std::string_view name, bool flat) {
    return texture_at(*this, name, flat, 0);
}

// The result is not cached under the composite's name, though textures used as its patches are.
Result<textures::Img> Resources::build(const Composite& c) {
    return build_at(*this, c, 0);
}

} // namespace resources
