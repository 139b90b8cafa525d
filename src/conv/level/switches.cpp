// Switches, walk-over lines and the ACS hookup (step L): one action record
// per line action with its trigger geometry and switch panel, then, for maps
// with ACS modules, the level's tables for the ACS interpreter.
#include "conv/level/steps.h"

#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "conv/py.h"
#include "conv/tables.h"
#include "walls.h"

namespace conv::level {

namespace {

using Point = std::pair<double, double>; // world units

bool present(int64_t side) {
    return side != doommap::NO_SIDE;
}

// A line number outside the map goes to fatal together with the line count, before it can be used
// as an index.
const doommap::Line& line_of(const Work& w, int64_t line) {
    if (line < 0 || line >= static_cast<int64_t>(w.map.lines.size())) {
        fatal("line action on line " + conv::py::itos(line) + " of " +
              conv::py::itos(static_cast<int64_t>(w.map.lines.size())));
    }
    return w.map.lines[static_cast<size_t>(line)];
}

// Fills in the part of the record that belongs to the action's kind; a kind without a branch
// leaves the record as it came. It must run after the caller has set letter and once, because the
// teleport branch clears the first and the exit branch overrides the second.
void fill_action(Work& w, const LineAction& a, ActionRec& r) {
    if (const auto* t = std::get_if<act::Tag>(&a.action)) {
        r.tag = mtag(w.tag_numbers, t->key);
        if (auto m = w.line_moves.find(a.line); m != w.line_moves.end()) {
            r.moves = m->second;
        }
    } else if (const auto* t = std::get_if<act::Teleport>(&a.action)) {
        // The first sector in the tag's list that has a destination wins; later ones are ignored.
        // Dividing by 1024 turns a stored 2048 into 2.0.
        for (int64_t s : bt_get(w.by_tag, TK{0, t->tag})) {
            if (const TeleDest* dest = w.tele_dests.find(std::optional<int64_t>(s))) {
                r.tele = ActionRec::Tele{dest->x / 1024, dest->y / 1024, dest->facing};
                break;
            }
        }
        if (!r.tele) {
            r.letter.clear(); // kept without geometry so that action indexes stay put
        }
    } else if (const auto* e = std::get_if<act::Exit>(&a.action)) {
        r.exit = e->level;
        r.once = false; // an exit can always be taken again
    } else if (const auto* script = std::get_if<act::Script>(&a.action)) {
        r.acs = ActionRec::Acs{script->args, script->script, script->always};
    } else if (const auto* special = std::get_if<act::Special>(&a.action)) {
        // Element 0 is the special's number and its arguments follow from element 1; the
        // polyobject branch uses the same layout.
        r.sp = std::vector<int64_t>{special->special};
        r.sp->insert(r.sp->end(), special->args.begin(), special->args.end());
    } else if (const auto* poly = std::get_if<act::Polyobject>(&a.action)) {
        r.po = std::vector<int64_t>{poly->special};
        r.po->insert(r.po->end(), poly->args.begin(), poly->args.end());
    }
}

// A control panel on the line's front, 4 map units in front of its middle.
void add_panel(Work& w, const doommap::Line& l, size_t action_index, Point a, Point b) {
    const doommap::Vertex& p1 = w.map.vertices[static_cast<size_t>(l.v1)];
    const doommap::Vertex& p2 = w.map.vertices[static_cast<size_t>(l.v2)];
    double len = walls::py_hypot(p2.x - p1.x, p2.y - p1.y);
    // A line of no length would divide by zero below. With 1 in its place both offsets come out as
    // 0 and the probe sits on the middle itself.
    if (len == 0) {
        len = 1;
    }
    const double mx = (p1.x + p2.x) / 2, my = (p1.y + p2.y) / 2;
    conv::mapbuild::Feature f;
    // The offset is the line's direction turned a quarter to the right. A line from (0, 0) to (64,
    // 0) has its middle at (32, 0) and its probe at (32, -4), before the conversion to world
    // units.
    f.probe = world_point(w.frame, mx + 4 * (p2.y - p1.y) / len, my + 4 * -(p2.x - p1.x) / len);
    f.act = static_cast<int64_t>(action_index);
    // The tolerance follows the map scale: with a scale of 8 the snap is 12 and the tolerance 18.
    // The lower bound of 2 keeps the tolerance at 3 or more on very small scales.
    const int64_t snap = std::max<int64_t>(conv::py::round_i64(1.5 * w.frame.s), 2);
    f.tolerance = 1.5 * static_cast<double>(snap);
    f.texture.shape = w.opts.collection * 256;
    f.texture.transfer = 0;
    f.kind = "panel";
    // Dereferenced without a test, so the caller must have checked that a switch bitmap is set.
    f.bitmap = *w.switch_bitmap;
    f.permutation = 0;
    w.out.builder.feature(std::move(f), a.first, a.second, b.first, b.second);
}

// Reverses the sense of rotation and brings the angle into 0 up to but not including 360: 90
// becomes 270.
double yaw_of(double angle) {
    double r = conv::py::fmod_py(-angle, 360);
    return r == 0 ? 0.0 : r; // no negative zero
}

// Height of a thing id's spot: its height above the floor under it.
double spot_z(const Work& w, const doommap::Spot& p) {
    const std::optional<int64_t> s = w.in.sector_at(p.x, p.y);
    // A spot outside every sector is measured from the frame's base height, so that only its own
    // height remains in the result.
    double floor = w.frame.z0;
    if (s && *s >= 0 && *s < static_cast<int64_t>(w.map.sectors.size())) {
        floor = static_cast<double>(w.map.sectors[static_cast<size_t>(*s)].floor_h);
    }
    return (floor + p.height - w.frame.z0) * w.frame.s / 1024;
}

bool is_monster(const Work& w, int64_t type) {
    // The built-in table is searched first, then the kinds gathered in the extras.
    for (const auto& r : conv::tables::MONSTERS) {
        if (r.ednum == type) {
            return true;
        }
    }
    return w.extras.monster_kinds.count(type) != 0;
}

// Eighths of a second to ticks at 30 a second, at least one: 8 gives 30, 1 gives 3.75 and so 4,
// and 0 gives 1.
int64_t ticks(int64_t eighths) {
    return std::max<int64_t>(conv::py::round_i64(static_cast<double>(eighths) * 30 * 0.125), 1);
}

// Duration of a path's last row, long enough that the camera stays there.
constexpr int64_t FOREVER = 1000000000;

AcsOut::PathRow row_at(const PathPoint& p, int64_t t) {
    return AcsOut::PathRow{p.x, p.y, p.z, p.yaw, p.pitch, t};
}

// Walks the chain of interpolation points that starts in the follower's arguments, collects
// position, angles and times of each, and leaves the timing and smoothing to path_rows. A chain
// without a usable first point gives no rows.
std::vector<AcsOut::PathRow>
follower_path(const Work& w, int64_t follower, const doommap::TidArgs& data,
              const std::unordered_map<int64_t, const doommap::Spot*>& spots,
              const std::unordered_map<int64_t, const doommap::TidArgs*>& things) {
    const doommap::Args& args = data.args;
    auto own = spots.find(follower);
    const doommap::Spot* self = own != spots.end() ? own->second : nullptr;
    const int64_t flags = args[2];
    // A follower without a spot has no angle of its own, so the points' angles are used whatever
    // the flag says. This also keeps the null self from being read where the yaw is set below.
    const bool point_yaw = (flags & 2) != 0 || self == nullptr;
    const bool point_pitch = (flags & 4) != 0;

    std::vector<PathPoint> points;
    std::unordered_set<int64_t> seen;
    // Ids are split into a low and a high byte: arguments 44 and 1 name id 300. Each point names
    // its successor the same way in its arguments 3 and 4.
    int64_t tid = args[0] + 256 * args[1];
    // The chain ends at id 0, at an id already visited, so that a closed loop is walked just once,
    // or at a thing that is no interpolation point.
    while (tid != 0 && seen.count(tid) == 0) {
        auto it = things.find(tid);
        if (it == things.end() || it->second->type != 9070) {
            break;
        }
        seen.insert(tid);
        auto spot = spots.find(tid);
        if (spot == spots.end()) {
            fatal("interpolation point " + conv::py::itos(tid) + " has no position");
        }
        const doommap::Spot& p = *spot->second;
        const doommap::Args& point_args = it->second->args;
        PathPoint point;
        std::tie(point.x, point.y) = world_point(w.frame, p.x, p.y);
        point.z = spot_z(w, p);
        point.yaw = yaw_of(point_yaw ? p.angle : self->angle);
        // Subtracting from 0.0 rather than negating keeps a zero argument from becoming negative
        // zero.
        point.pitch =
            point_pitch ? 0.0 - static_cast<double>(point_args[0]) : (self != nullptr ? -self->pitch : 0.0);
        point.travel = point_args[1];
        point.hold = point_args[2];
        points.push_back(point);
        tid = point_args[3] + 256 * point_args[4];
    }
    return path_rows(std::move(points), (flags & 1) != 0, (flags & 8) != 0);
}

void camera_paths(const Work& w, AcsOut& acs) {
    std::unordered_map<int64_t, const doommap::Spot*> spots;
    for (const auto& [tid, s] : w.map.tid_spots) {
        // When several things share an id the first one is kept, here and in the table of
        // arguments below. The pointers refer into the map, which must not change while the paths
        // are built.
        spots.try_emplace(tid, &s);
    }
    std::unordered_map<int64_t, const doommap::TidArgs*> things;
    for (const auto& [tid, a] : w.map.tid_args) {
        things.try_emplace(tid, &a);
    }
    std::unordered_map<int64_t, size_t> path_of;
    for (const auto& [tid, data] : w.map.tid_args) {
        if (data.type != 9071 && data.type != 9072) {
            continue;
        }
        std::vector<AcsOut::PathRow> rows = follower_path(w, tid, data, spots, things);
        if (rows.empty()) {
            continue; // no points: the follower has no path
        }
        // Followers sharing an id share one path entry: it keeps the place of the first, but the
        // rows of the last one that has any.
        auto [it, fresh] = path_of.try_emplace(tid, acs.paths.size());
        if (fresh) {
            acs.paths.emplace_back(tid, std::move(rows));
        } else {
            acs.paths[it->second].second = std::move(rows);
        }
    }
}

} // namespace

// Turns points into timed rows, either one stop per point or a sampled curve. The points are taken
// by value because their yaws are rewritten before any row is made.
std::vector<AcsOut::PathRow> path_rows(std::vector<PathPoint> points, bool linear, bool face) {
    std::vector<AcsOut::PathRow> rows;
    const size_t n = points.size();
    if (n == 0) {
        return rows;
    }
    if (face) {
        for (size_t i = 1; i < n; ++i) {
            // Each point faces the next one. Two points at the same x and y give no direction, so
            // the earlier keeps the yaw it had; the last point has no successor and copies the one
            // before it.
            if (points[i].x != points[i - 1].x || points[i].y != points[i - 1].y) {
                const double deg = std::atan2(points[i].y - points[i - 1].y, points[i].x - points[i - 1].x) *
                                   (180 / std::numbers::pi);
                points[i - 1].yaw = conv::py::fmod_py(deg, 360);
            }
        }
        if (n >= 2) {
            points[n - 1].yaw = points[n - 2].yaw;
        }
    }
    // Consecutive yaws never differ by more than half a turn.
    for (size_t i = 1; i < n; ++i) {
        // Each step builds on the yaw already adjusted before it, so the order matters. After 350
        // a yaw of 10 becomes 350 + 200 - 180 = 370, a turn of 20 forward instead of 340 back, and
        // interpolation takes the short way.
        points[i].yaw =
            points[i - 1].yaw + conv::py::fmod_py(points[i].yaw - points[i - 1].yaw + 180, 360) - 180;
    }
    // The curve needs a neighbour on both sides of a segment, hence at least four points. Here
    // every point is a stop, and one with a hold gives two rows at the same place: first the wait,
    // then the travel.
    if (n < 4 || linear) {
        for (size_t i = 0; i < n; ++i) {
            if (points[i].hold != 0) {
                rows.push_back(row_at(points[i], ticks(points[i].hold)));
            }
            rows.push_back(row_at(points[i], i + 1 == n ? FOREVER : ticks(points[i].travel)));
        }
        return rows;
    }
    // Catmull-Rom through points 1 .. n-2; the end points only shape it.
    auto spline = [](double p0, double p1, double p2, double p3, double t) {
        const double t2 = t * t, t3 = std::pow(t, 3);
        // Gives p1 at t = 0 and p2 at t = 1, so neighbouring segments meet without a jump.
        return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                      (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
    };
    for (size_t i = 1; i + 2 < n; ++i) {
        const PathPoint &p0 = points[i - 1], &p1 = points[i], &p2 = points[i + 1], &p3 = points[i + 2];
        if (p1.hold != 0) {
            rows.push_back(row_at(p1, ticks(p1.hold)));
        }
        const int64_t T = ticks(p1.travel);
        // The samples stop at t = 23/24; the segment's end is supplied by the first row of the
        // next segment or by the closing row.
        for (int k = 0; k < 24; ++k) {
            const double t = k / 24.0;
            AcsOut::PathRow r;
            r.x = spline(p0.x, p1.x, p2.x, p3.x, t);
            r.y = spline(p0.y, p1.y, p2.y, p3.y, t);
            r.z = spline(p0.z, p1.z, p2.z, p3.z, t);
            r.yaw = spline(p0.yaw, p1.yaw, p2.yaw, p3.yaw, t);
            r.pitch = spline(p0.pitch, p1.pitch, p2.pitch, p3.pitch, t);
            // Differences of rounded running totals add up to exactly T, where rounding each share
            // alone would drift. The minimum of 1 takes over for short segments: with T = 4 twenty
            // shares would be 0, and the segment lasts 24 ticks.
            r.ticks = std::max<int64_t>(conv::py::round_i64(static_cast<double>(T * (k + 1)) / 24) -
                                            conv::py::round_i64(static_cast<double>(T * k) / 24),
                                        1);
            rows.push_back(r);
        }
    }
    // The curve ends at the last point but one, so the path rests there and not at the final
    // point.
    const PathPoint& last = points[n - 2];
    if (last.hold != 0) {
        rows.push_back(row_at(last, ticks(last.hold)));
    }
    rows.push_back(row_at(last, FOREVER));
    return rows;
}

AcsOut acs_output(Work& w) {
    AcsOut acs;
    acs.exits = w.opts.exits;
    for (const auto& [key, number] : w.tag_numbers.items()) {
        // Kind 0 is the one fill_action looks plain numeric tags up under; keys of other kinds are
        // not passed on.
        if (key.kind == 0) {
            acs.tags.emplace_back(key.value, *number);
        }
    }
    for (const doommap::AcsThing& t : w.map.acs_things) {
        const auto [x, y] = world_point(w.frame, t.x, t.y);
        acs.things.push_back(AcsOut::Thing{t.args, t.script, x, y, t.tid, is_monster(w, t.type)});
    }
    for (const auto& [tid, p] : w.map.tid_spots) {
        const auto [x, y] = world_point(w.frame, p.x, p.y);
        acs.tids.push_back(AcsOut::Tid{tid, x, y, spot_z(w, p), yaw_of(p.angle), -p.pitch});
    }
    // Without item kinds in the extras, the list is made from an empty set of actor classes.
    acs.spawn_items = w.extras.item_kinds ? *w.extras.item_kinds : item_kinds(lumps::ActorClasses{});
    camera_paths(w, acs);
    return acs;
}

Status switches_and_acs(Work& w) {
    std::unordered_set<int64_t> use_back(w.map.useback_lines.begin(), w.map.useback_lines.end());
    const bool custom = w.opts.looks != nullptr;
    for (const LineAction& a : w.line_actions) {
        const doommap::Line& l = line_of(w, a.line);
        ActionRec r;
        // The trigger's first character is the letter and a final 1 means once: W1 gives W and
        // true. An empty trigger gives an empty letter and so no geometry.
        r.letter = a.trigger.substr(0, 1);
        r.key = a.key;
        r.line = a.line;
        r.once = !a.trigger.empty() && a.trigger.back() == '1';
        fill_action(w, a, r);
        // Taken before the record is appended, so it is the position the record will have, which
        // the panel stores to find its action.
        const size_t action_index = w.out.acts.size();
        if (!r.letter.empty()) {
            const doommap::Vertex& p1 = w.map.vertices[static_cast<size_t>(l.v1)];
            const doommap::Vertex& p2 = w.map.vertices[static_cast<size_t>(l.v2)];
            const Point start = world_point(w.frame, p1.x, p1.y);
            const Point end = world_point(w.frame, p2.x, p2.y);
            if (r.letter == "S" || r.letter == "G") {
                r.used = std::array<double, 4>{start.first, start.second, end.first, end.second};
                r.ub = use_back.count(a.line) != 0;
                // Counted as a switch although no panel is added.
                if (custom) {
                    ++w.switch_count; // custom textures draw their own switches
                } else if (w.switch_bitmap && present(l.front)) {
                    add_panel(w, l, action_index, start, end);
                    ++w.switch_count;
                }
            } else if (r.letter == "W" && present(l.front) && present(l.back)) {
                // Only a line with both sides can be walked across; a one-sided one keeps its
                // record but gets no walk geometry.
                r.walk = std::array<double, 4>{start.first, start.second, end.first, end.second};
                ++w.walk_count;
            }
        }
        // Appended even without geometry, so that there is one record per line action, in the same
        // order.
        w.out.acts.push_back(std::move(r));
    }
    if (w.extras.acs_calls) {
        w.out.acs = acs_output(w);
    }
    return {};
}

} // namespace conv::level
