// The front sequence of the command line: options and flags taken out of the
// arguments, the small path and pattern helpers the run shares, and the later
// stages the front hands over to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conv/json.h"
#include "conv/main.h"
#include "rx.h"

namespace conv::main {

// What the front sequence decided: a mode (with the options taken before it
// was recognised) or a conversion. For the two listing modes `rest` holds the
// arguments after the mode word (archive first).
struct Front {
    enum Mode { Usage, PrintKinds, List, ListTextures, Convert };
    Mode mode = Usage;
    Cli cli;
    Args rest;
};

// Front sequence over valid UTF-8 arguments: takes flags and options in their
// fixed order, reads the --texture-kinds, --lua and --texture-map files, and
// stops at the first mode word found in its place. Error texts:
// "{} needs a value", "could not convert string to float: '{}'",
// "--scale must be a finite number greater than 0: '{}'",
// "--collection must be from 0 to 31: '{}'",
// "invalid literal for int() with base 10: '{}'", "KeyError: '{}'",
// "{}: {}" (unreadable --lua file) and the JSON reader's texts.
Result<Front> front(Args args);

// The usage text (without the final newline).
std::string_view usage();

// Removes the first argument equal to `name` and the one after it, returning
// that value; absent (list unchanged) when there is none; "{} needs a value"
// when the name is the last argument.
Result<std::optional<std::string>> take_opt(Args& args, std::string_view name);
// Removes the first argument equal to `name`; whether there was one.
bool take_flag(Args& args, std::string_view name);
// Whether the environment variable exists, is valid UTF-8 and not empty.
bool env_set(const char* name);

// The part of a path after the last "/" (all of it when it has none).
std::string basename(std::string_view path);
// (root, extension): the extension starts at the last "." of the last path
// component when some character before that dot in the component is not a
// dot; root + extension is the whole path.
std::pair<std::string, std::string> splitext(std::string_view path);
// A built-in pattern, compiled once; an invalid one stops the run (101).
rx::Re re(std::string_view pattern);

// Later stages of the run, reached from `run`: the conversion itself, the map
// list mode (--list) and the texture list mode (--list-textures, with the map
// names as given).
Result<int> run_conversion(const Cli& cli);
Result<int> list_mode(const Cli& cli, const std::string& archive);
Result<int> list_textures_mode(const Cli& cli, const std::string& archive, const std::vector<std::string>& names);

// The --texture-kinds table of a parsed file. Texts:
// "--texture-kinds: not a JSON object",
// "--texture-kinds: a collection's kinds aren't an object",
// "--texture-kinds: a kind's shapes aren't a list", and json_int's.
Result<conv::level::TexKinds> json_tex_kinds(const Json& v);
// The --texture-map table of a parsed file: keys upper-cased (a later key
// wins over an equal one), values through json_str.
// Text: "--texture-map: not a JSON object".
Result<conv::level::TexMap> json_tex_map(const Json& v);

} // namespace conv::main
