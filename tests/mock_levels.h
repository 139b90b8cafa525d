// Real converted levels for the Lua engine mock (tests/lua/engine_mock.lua):
// a map file's levels written as the mock's level tables beside their level
// scripts, and the Lua driver (tests/lua/real_levels.lua) run over them.
#pragma once

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <utility>
#include <vector>

#include "doom_fixtures.h"
#include "mapfile_reader.h"

namespace mocklv {

// Shortest text that reads back as the same double (world units are
// multiples of 1/1024, so these are exact).
inline std::string num(double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}
inline std::string num(int64_t v) {
    return std::to_string(v);
}

// The level as a Lua chunk returning the mock's level form (M.level), plus
// the lines and sides the driver looks at: lines {x1, y1, x2, y2, polygon 1,
// polygon 2, side 1, side 2}, sides {polygon, line} (engine numbers).
inline std::string lua_level(const std::string& name, const mapread::World& w) {
    std::string t;
    auto add = [&t](std::initializer_list<std::string_view> parts) {
        for (std::string_view p : parts) {
            t += p;
        }
    };
    auto i = [](int64_t v) { return num(v); };
    add({"return {\nname = \"", name, "\",\npolygons = {\n"});
    for (const mapread::WPoly& p : w.polys) {
        t += "{vertices = {";
        for (const auto& [x, y] : p.ring) {
            add({"{", num(x), ",", num(y), "},"});
        }
        add({"}, floor = ", num(p.floor), ", ceiling = ", num(p.ceiling), ", type = ", i(p.type),
             ", permutation = ", i(p.permutation), "},\n"});
    }
    t += "},\nplatforms = {\n";
    for (const mapread::WPlat& p : w.plats) {
        add({"{polygon = ", i(p.polygon), ", flags = ", i(p.flags), ", tag = ", i(p.tag), ", speed = ",
             num(p.speed), ", delay = ", i(p.delay), ", min = ", num(p.min), ", max = ", num(p.max), "},\n"});
    }
    t += "},\nplayers = {\n";
    for (const mapread::WObj& o : w.objs) {
        if (o.type == 3) {
            add({"{x = ", num(o.x), ", y = ", num(o.y), ", yaw = ", num(o.facing * 360.0 / 512), "},\n"});
            break; // one player
        }
    }
    t += "},\nmonsters = {\n";
    for (const mapread::WObj& o : w.objs) {
        if (o.type == 0) {
            add({"{x = ", num(o.x), ", y = ", num(o.y), ", type = ", i(o.index),
                 ", facing = ", num(o.facing * 360.0 / 512), "},\n"});
        }
    }
    t += "},\nitems = {\n";
    for (const mapread::WObj& o : w.objs) {
        if (o.type == 2) {
            add({"{x = ", num(o.x), ", y = ", num(o.y), ", type = ", i(o.index), "},\n"});
        }
    }
    t += "},\nlines = {\n";
    auto point = [&w](int p) {
        return p >= 0 && static_cast<size_t>(p) < w.pts.size() ? w.pts[static_cast<size_t>(p)]
                                                               : std::pair<double, double>{};
    };
    for (const mapread::WLine& l : w.lines) {
        const auto a = point(l.p1), b = point(l.p2);
        add({"{", num(a.first), ",", num(a.second), ",", num(b.first), ",", num(b.second), ",", i(l.poly1),
             ",", i(l.poly2), ",", i(l.side1), ",", i(l.side2), "},\n"});
    }
    t += "},\nsides = {\n";
    for (const mapread::WSide& s : w.sides) {
        add({"{", i(s.polygon), ",", i(s.line), "},\n"});
    }
    t += "},\n}\n";
    return t;
}

// Whether the tests were built with the program to convert with.
inline bool have_program() {
#ifdef ZEV_BINARY
    return true;
#else
    return false;
#endif
}

// Converts maps of a WAD with the built program into dir/out.sceA (all maps
// when `maps` is empty); the program's exit code, -1 when it is not built.
inline int convert(const std::string& dir, const std::string& wad, const std::string& maps = "") {
#ifdef ZEV_BINARY
    // The level script's test switches come from the environment: none here.
    return fx::run_in(dir,
                      "env -u QV_SERIAL -u QV_TEST_USE -u QV_TEST_BUTTONS -u QV_START_AT -u QV_ACS_START "
                      "-u QV_ACS_KILL -u QV_ACS_DEBUG -u QV_ACS_AUTO_USE '" +
                          std::string(ZEV_BINARY) + "' '" + wad + "' out.sceA " + maps);
#else
    return -1;
#endif
}

struct Written {
    std::vector<std::string> names;    // levels in file order
    std::vector<std::string> problems; // of the map file and its levels
};

// Writes every level of dir/out.sceA as dir/NAME.level.lua (the table) and
// dir/NAME.luas (its script). The name is the directory's, else (a file of
// one level has no names there) the one in the level's map information,
// else LEVELn.
inline Written write_levels(const std::string& dir) {
    Written out;
    mapread::MapFile f = mapread::read_file(fx::read_file(dir + "/out.sceA"));
    out.problems = f.problems;
    for (size_t i = 0; i < f.levels.size(); ++i) {
        const mapread::FileLevel& l = f.levels[i];
        const mapread::Level lv = mapread::read_level(l.chunks);
        std::string name = l.name;
        if (auto minf = lv.data.find("Minf");
            name.empty() && minf != lv.data.end() && minf->second.size() == 88) {
            name = mapread::cstr(minf->second.substr(18, 66));
        }
        if (name.empty()) {
            name = "LEVEL" + std::to_string(i);
        }
        mapread::World w = mapread::world_level(lv);
        for (const std::string& p : w.problems) {
            out.problems.push_back(name + ": " + p);
        }
        std::ofstream(dir + "/" + name + ".level.lua", std::ios::binary) << lua_level(name, w);
        std::ofstream(dir + "/" + name + ".luas", std::ios::binary) << w.lua;
        out.names.push_back(name);
    }
    return out;
}

struct Run {
    int rc = -1;
    std::string output;
};

// Runs the driver's scenario over the levels of dir (from the project root,
// where the tests run); its exit code and everything it printed.
inline Run drive(const std::string& scenario, const std::string& dir, const std::vector<std::string>& names) {
    std::string cmd = "lua5.2 tests/lua/real_levels.lua " + scenario + " '" + dir + "'";
    for (const std::string& n : names) {
        cmd += " '" + n + "'";
    }
    Run r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) {
        r.output.append(buf, got);
    }
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace mocklv
