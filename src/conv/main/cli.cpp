// The front door: process entry, the front sequence that takes options and
// flags out of the argument list in a fixed order, the mode checks, the usage
// text, and the small path helpers.
#include "conv/main/cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "conv/json.h"
#include "conv/level.h"
#include "conv/main/modes.h"
#include "conv/py.h"
#include "conv/tables.h"
#include "conv/val.h"
#include "resources.h"
#include "rx.h"

namespace conv::main {

namespace {

// Writes by length, so the view needs no terminating NUL, and a percent sign in an error text
// isn't taken for a format.
void put(std::FILE* f, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), f);
}

// Step 4: a decimal float without underscores (the float text rule otherwise).
Result<double> read_scale(const std::string& value) {
    // Tested before parsing, so "1_000" is refused with this message whatever the float reader
    // itself would accept.
    if (value.find('_') != std::string::npos) {
        return err("could not convert string to float: '" + value + "'");
    }
    double s = TRY(resources::py_float(value));
    // Every size of the level is divided by or multiplied with the scale.
    if (!std::isfinite(s) || s <= 0.0) {
        // The finite test is what catches NaN, since NaN <= 0.0 is false; infinity and "-1" also
        // end here.
        return err("--scale must be a finite number greater than 0: '" + value + "'");
    }
    return s;
}

// Step 7: the built-in table of a texture-set name.
const val::V* texture_set(std::string_view name) {
    // Names match exactly, including case. The result points at a built-in table, so the caller
    // doesn't own it.
    if (name == "infinity") {
        return &tables::INFINITY_KINDS;
    }
    if (name == "marathon") {
        return &tables::MARATHON_KINDS;
    }
    if (name == "marathon2") {
        return &tables::MARATHON2_KINDS;
    }
    // Null means an unknown name; front() turns it into the KeyError text.
    return nullptr;
}

// Both failures carry the path in front, because front() passes the error on without adding which
// file it was.
Result<std::string> read_lua(const std::string& path) {
    auto text = read_whole(path);
    if (!text) {
        return err(path + ": " + text.error());
    }
    if (!py::valid_utf8(*text)) {
        return err(path + ": stream did not contain valid UTF-8");
    }
    // The move is needed because *text is an lvalue; without it the whole script would be copied.
    return std::move(*text);
}

} // namespace

// The text has no final newline, so run() writes one after it. The view refers to a string literal
// and stays valid for the whole program.
std::string_view usage() {
    return "Rough Doom -> Zev map conversion.\n"
           "\n"
           "    zev-convert <doom.wad> <out.sceA> [MAP01 MAP03 ...] [--scale S] [--collection C] "
           "[--deathmatch] "
           "[--full-size] [--scenery] [--mod-sprites] [--texture-map map.json]\n"
           "        [--texture-set infinity|marathon2|marathon] [--texture-kinds kinds.json] [--lua "
           "script.lua] "
           "[--no-scripts]\n"
           "        [--custom-textures [--resources doom2.wad ...] [--no-iwad-search]]\n"
           "    zev-convert --list-textures <doom.wad> [MAP01 ...] [--collection C] [--texture-map "
           "map.json]\n"
           "    zev-convert --list <doom.wad>\n"
           "    zev-convert --print-texture-kinds\n"
           "\n"
           "(See the README for what the conversion covers and what it leaves out.)";
}

// Has three outcomes: an error, an empty optional when the name is absent, or the value, with both
// name and value removed from args. With {"a.wad", "--scale", "2", "b.sceA"} it returns "2" and
// leaves {"a.wad", "b.sceA"}. Only the first occurrence is taken, so a repeatable option needs
// repeated calls.
Result<std::optional<std::string>> take_opt(Args& args, std::string_view name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name) {
            continue;
        }
        // Only the end of the list counts as a missing value. Text that starts with dashes is
        // accepted as the value.
        if (i + 1 == args.size()) {
            return err(std::string(name) + " needs a value");
        }
        // Moved out before the erase below, which destroys the element.
        std::string value = std::move(args[i + 1]);
        auto at = args.begin() + static_cast<std::ptrdiff_t>(i);
        args.erase(at, at + 2);
        return std::optional<std::string>(std::move(value));
    }
    return std::optional<std::string>();
}

// Removes only the first match, which shifts later arguments down and so changes what front()
// finds at args[0].
bool take_flag(Args& args, std::string_view name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

// An empty or non-UTF-8 value counts as unset. Any other text counts as set, even "0".
bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && py::valid_utf8(v);
}

// A path that ends in a slash gives an empty name; one without a slash is returned whole.
std::string basename(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The two parts always join back to the path: "maps/doom.wad" gives "maps/doom" and ".wad". A dot
// before the last slash belongs to a directory, so "a.b/c" has no extension.
std::pair<std::string, std::string> splitext(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && dot >= start) {
        // Leading dots don't start an extension: some other character must come between the name's
        // start and its last dot. ".rc" stays whole, while ".rc.txt" splits into ".rc" and ".txt".
        for (size_t i = start; i < dot; ++i) {
            if (path[i] != '.') {
                return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
            }
        }
    }
    return {std::string(path), std::string()};
}

rx::Re re(std::string_view pattern) {
    return rx::re(pattern);
}

// Takes args by value and consumes it, so that what remains is positional. The order decides the
// meaning: in "--scale --deathmatch 2" the flag goes first and the scale then reads "2".
Result<Front> front(Args args) {
    Front f;
    Cli& c = f.cli;
    // 3. The three leading flags.
    c.deathmatch = take_flag(args, "--deathmatch");
    c.full_size = take_flag(args, "--full-size");
    c.scenery = take_flag(args, "--scenery");
    if (!c.scenery) {
        // The environment can turn scenery on, but never off when the flag was given.
        c.scenery = env_set("QV_SCENERY");
    }
    // 4-5. Scale and collection.
    if (auto v = TRY(take_opt(args, "--scale"))) {
        c.scale = TRY(read_scale(*v));
    }
    if (auto v = TRY(take_opt(args, "--collection"))) {
        c.collection = TRY(py_int(*v));
        // A shape holds collection * 256 + bitmap in 16 bits: 32 collections.
        if (c.collection < 0 || c.collection > 31) {
            return err("--collection must be from 0 to 31: '" + *v + "'");
        }
    }
    // 6. Mode check 1.
    if (!args.empty() && args[0] == "--print-texture-kinds") {
        // Returns before the texture tables and files are read, so this mode doesn't depend on
        // them.
        f.mode = Front::PrintKinds;
        return f;
    }
    // 7-8. Texture-kind table: a texture set, or a whole table from a file.
    c.tex_kinds = conv::level::tex_kinds_of(tables::INFINITY_KINDS);
    if (auto v = TRY(take_opt(args, "--texture-set"))) {
        const val::V* table = texture_set(*v);
        if (table == nullptr) {
            return err("KeyError: '" + *v + "'");
        }
        c.tex_kinds = conv::level::tex_kinds_of(*table);
    }
    if (auto v = TRY(take_opt(args, "--texture-kinds"))) {
        // Replaces the whole table, so it wins over --texture-set; a bad set name has already
        // failed by then.
        c.tex_kinds = TRY(json_tex_kinds(TRY(json_load(*v))));
    }
    // 9-10. The Lua text and the texture map, read at once.
    if (auto v = TRY(take_opt(args, "--lua"))) {
        c.lua = TRY(read_lua(*v));
    }
    if (auto v = TRY(take_opt(args, "--texture-map"))) {
        c.tex_map = TRY(json_tex_map(TRY(json_load(*v))));
    }
    // 11. Mode check 2.
    if (args.size() >= 2 && (args[0] == "--list" || args[0] == "--list-textures")) {
        f.mode = args[0] == "--list" ? Front::List : Front::ListTextures;
        // The size test above leaves at least one element here, and run() relies on that for
        // rest[0]. "--list" alone falls through to the usage text.
        f.rest.assign(args.begin() + 1, args.end());
        return f;
    }
    // 12. The conversion's own flags and the resource archives.
    c.custom_textures = take_flag(args, "--custom-textures");
    c.mod_sprites = take_flag(args, "--mod-sprites");
    c.no_iwad_search = take_flag(args, "--no-iwad-search");
    // Each pass removes one pair, so the loop ends, and the archives keep their command-line
    // order. An empty value is still a value and doesn't stop it.
    while (auto v = TRY(take_opt(args, "--resources"))) {
        c.resources.push_back(std::move(*v));
    }
    c.no_scripts = take_flag(args, "--no-scripts");
    // 13-14. Usage, or input, output and requested maps.
    if (args.size() < 2) {
        f.mode = Front::Usage;
        return f;
    }
    f.mode = Front::Convert;
    c.input = args[0];
    c.output = args[1];
    for (size_t i = 2; i < args.size(); ++i) {
        // Both lists grow together, so one index gives the upper-cased name and the spelling the
        // user typed.
        c.names.push_back(resources::upper(args[i]));
        c.names_given.push_back(args[i]);
    }
    return f;
}

Result<int> run(const Args& args) {
    // 1. Before anything else, so that a parent can stop the whole group.
    if (env_set("QV_OWN_PGRP")) {
        ::setpgid(0, 0);
    }
    // 2. Every later step assumes UTF-8 texts.
    for (size_t i = 0; i < args.size(); ++i) {
        if (!py::valid_utf8(args[i])) {
            // Counted from 1, so the first argument after the program name is number 1.
            fatal("command-line argument " + py::utos(i + 1) + " is not valid UTF-8");
        }
    }
    Front f = TRY(front(args));
    switch (f.mode) {
    case Front::Usage:
        put(stdout, usage());
        put(stdout, "\n");
        std::fflush(stdout);
        return 2;
    case Front::PrintKinds:
        print_texture_kinds();
        return 0;
    case Front::List:
        return list_mode(f.cli, f.rest[0]);
    case Front::ListTextures:
        return list_textures_mode(f.cli, f.rest[0],
                                  std::vector<std::string>(f.rest.begin() + 1, f.rest.end()));
    case Front::Convert:
        break;
    }
    return run_conversion(f.cli);
}

int main(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    Result<int> r = run(args);
    // Flushed before the error is written, so that earlier output comes ahead of it when both
    // streams share a destination.
    std::fflush(stdout);
    if (!r) {
        put(stderr, "error: " + r.error() + "\n");
        return 1;
    }
    return *r;
}

// ---- shapes of the JSON options ------------------------------------------------

Result<conv::level::TexKinds> json_tex_kinds(const Json& v) {
    if (v.kind != Json::Obj) {
        return err("--texture-kinds: not a JSON object");
    }
    conv::level::TexKinds out;
    // Expects an object of objects of integer lists, such as {"3": {"wall": [1, 2]}}. The first
    // wrong shape or number ends the whole read, so no partial table is returned.
    for (const auto& [key, kinds] : v.obj) {
        if (kinds.kind != Json::Obj) {
            return err("--texture-kinds: a collection's kinds aren't an object");
        }
        conv::level::TexKindList list;
        for (const auto& [kind, shapes] : kinds.obj) {
            if (shapes.kind != Json::Arr) {
                return err("--texture-kinds: a kind's shapes aren't a list");
            }
            std::vector<int64_t> nums;
            nums.reserve(shapes.arr.size());
            for (const Json& e : shapes.arr) {
                nums.push_back(TRY(json_int(e)));
            }
            list.emplace_back(kind, std::move(nums));
        }
        // Object keys are text, so the key is wrapped as a JSON string to go through the same
        // integer conversion as the shapes.
        Json k;
        k.kind = Json::Str;
        k.text = key;
        out.emplace_back(TRY(json_int(k)), std::move(list));
    }
    return out;
}

Result<conv::level::TexMap> json_tex_map(const Json& v) {
    if (v.kind != Json::Obj) {
        return err("--texture-map: not a JSON object");
    }
    conv::level::TexMap out;
    for (const auto& [key, value] : v.obj) {
        // Keys that differ only in case become one entry, and the one visited last wins.
        out.insert_or_assign(resources::upper(key), json_str(value));
    }
    return out;
}

} // namespace conv::main
