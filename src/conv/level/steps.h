// The steps of level conversion in the order build_level runs them, each
// with the fields of Work it reads and fills, and the lookups and helpers
// they share. Internal to the stage files in src/conv/level/ and their
// tests; the rest of the system uses conv/level.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "carve.h"
#include "conv/level.h"
#include "conv/level/work.h"
#include "conv/mapbuild.h"
#include "doommap.h"
#include "planar.h"
#include "result.h"

namespace conv::level {

// ---- movers ----------------------------------------------------------------------

// A mover description: kind "floor", "ceiling", "crusher", "perpetual",
// "stairs" or "donut"; target a code text (floors, ceilings), a signed step
// (stairs) or none; two-letter trigger; speed in map units a tic.
struct Mv {
    std::string kind;
    std::variant<std::monostate, int64_t, std::string> target;
    std::string trigger;
    double speed = 0;
    bool operator==(const Mv&) const = default;
};

// First synthesized mover number: line type 0x20000 + i is entry i of the
// map's synthesized mover table.
using doommap::SYNTH_BASE;

// The mover of a classic Doom/Boom special (the built-in table) or of a Boom
// generalized floor, ceiling, staircase or crusher; none for anything else.
std::optional<Mv> table_mover(int64_t special);

// The mover of a line special: table_mover, else entry (special - 0x20000) of
// the map's synthesized movers, else none. Pure; workers may call it.
std::optional<Mv> mover_of(int64_t special, const doommap::Synths& synths);

// Trigger of a Boom generalized line (special & 7).
std::string_view gen_trigger(int64_t special);
// Key colour of a Boom generalized locked door ((special >> 6) & 7).
std::string_view lock_name(int64_t special);

// A classic locked door: its key colour and trigger.
struct Lock {
    std::string_view colour;
    std::string_view trigger;
};
std::optional<Lock> locked_special(int64_t special);

// Trigger of a classic door, lift or switch-teleport special; none when the
// special is not in that table.
std::optional<std::string_view> door_trigger(int64_t special);
std::optional<std::string_view> lift_trigger(int64_t special);
std::optional<std::string_view> switch_teleport(int64_t special);

// ---- things to objects: item kinds, scenery, facing ------------------------------

// Engine item kind of one name at parent depth `depth`: a Doom item name
// directly, else the first class of that name by its editor number, else by
// its parent, at most 20 parent steps up. None when nothing gives one.
std::optional<int64_t> item_kind(std::string_view name, int64_t depth, const lumps::ActorClasses& classes);

// Engine item kind of a Doom editor number (the built-in item table).
std::optional<int64_t> doom_item_kind(int64_t ednum);

// Decoration role of a Doom thing type ("light", "barrel", "pool", "corpse",
// "skull", "pillar"), or none.
std::optional<std::string_view> tbl_s(int64_t type);

// Scenery object of a decoration thing in an environment: engine scenery kind
// and object flags (2 for a hanging one). None when the type has no role or
// the environment has no scenery for it.
struct Scenery {
    int64_t kind = 0;
    int64_t flags = 0;
    bool operator==(const Scenery&) const = default;
};
std::optional<Scenery> scenery_of(int64_t type, int64_t environment);

// Engine facing (0 to 511, clockwise) of a Doom angle in whole degrees
// counter-clockwise from east: 0 -> 0, 90 -> 384, 45 -> 448, 1 -> 511.
int64_t facing(int64_t angle);

// ---- tag tables -------------------------------------------------------------------

// Copy of the list under `key`; a missing key first gets an empty entry.
std::vector<int64_t> bt(ByTag& by_tag, const TK& key);
// Copy of the list under `key`, or an empty list; never inserts.
std::vector<int64_t> bt_get(const ByTag& by_tag, const TK& key);
// A sector's neighbours (ascending), or an empty list.
const std::vector<int64_t>& nb(const Neighbours& neighbours, int64_t sector);
// The engine tag of `key`, numbering a new key with the next number.
int64_t mtag(TagNumbers& numbers, const TK& key);

// ---- map checks, points and platform flags ---------------------------------------

// The farthest a vertex (the map's or one the nodes add) may lie from the
// origin on either axis: the reach of the engines' 16.16 fixed-point map
// coordinates. Farther points are refused before the floor is cut, since the
// grid walks of the floor stages grow with the map's extent.
inline constexpr double MAX_COORDINATE = 32768.0;

// Fails with "ValueError: vertex {} lies outside the map area ({}, {}):
// coordinates must be within +/-32768.0" for a point past MAX_COORDINATE.
Status check_coordinates(const MapIn& in);

// Fails with a text starting "list index out of range" when a line names a
// vertex or side, or a side a sector, that the map does not have.
Status check_map(const doommap::DoomMap& map);

// The 21 static lights of every level: light k has intensity 1 - k/20.
std::vector<conv::mapbuild::Light> static_lights();

// A Doom point in internal units ((x - x0) * s, -(y - y0) * s) and in world
// units (the internal point / 1024); a Doom height in world units.
std::pair<double, double> internal_point(const Frame& f, double x, double y);
std::pair<double, double> world_point(const Frame& f, double x, double y);
double world_height(const Frame& f, double h);

// Bit of a platform flag name ("InitiallyActive" 0x1 ... "IsDoor" 0x4000000).
// An unknown name is a fault of the program and stops the run.
int64_t platform_flag(std::string_view name);

// ---- the steps, in the order build_level runs them --------------------------------
//
// Each step reads the tables that the steps before it filled and fills its
// own. "Reads" and "Fills" name the fields of Work; the Doom map (w.map), the
// BSP (w.in), the inputs (w.opts, w.extras, w.ctx) and the frame are read by
// most steps and are named only where a step depends on a part of them.

// A, in build_level: frame_of, then check_map and check_coordinates.

// B: neighbour sets, the working sector list and door-top heights.
// Reads: the map's lines, sides and sectors. Fills: neighbours, sectors,
// open_ceiling.
void sector_neighbours(Work& w);

// C, between the door heights and the sectors by tag: every polyobject gets a
// sector of its own, a copy of the one it stands in (found with in.sector_at).
// Reads: map.polys, map.po_lines, extras.acs_calls, sectors, open_ceiling.
// Fills: sectors and open_ceiling (appended), po_sectors, po_host.
void polyobject_sectors(Work& w);

// C: the working sectors by Doom tag.
// Reads: sectors. Fills: by_tag.
void sectors_by_tag(Work& w);

// C: the special lines (with the ACS pseudo lines), door and lift sectors,
// lift bottoms, door face textures.
// Reads: the map's lines and sides, extras.acs_calls, by_tag, neighbours,
// sectors, open_ceiling. Fills: special_lines, door_actions, monster_doors,
// lift_sectors, lift_low, door_textures; by_tag gets an empty entry for a
// tag no sector carries; ctx.synths (or own_synths) may grow.
void line_specials(Work& w);

// D: a mover record per moving sector, the line actions, line moves and
// door locks. Numbers the first engine tags.
// Reads: special_lines, door_actions, lift_sectors, neighbours, sectors,
// by_tag, opts.exits, ctx.synths (or own_synths), the map's lines and sides.
// Fills: tag_numbers, sector_movers, line_actions, line_moves, door_locks,
// extra_moves, acs_movers, still_movers; by_tag (manual movers' keys).
void movers(Work& w);

// E: re-usable platforms, line ends, script-moved surfaces, the engine tags
// of ACS tags and polyobject groups, door tags, script and polyobject line
// actions, key things.
// Reads: extra_moves, sector_movers, line_actions, line_moves, by_tag,
// door_actions, lift_sectors, acs_movers, special_lines, tag_numbers,
// po_sectors, sectors, extras.acs_calls, the map's script, kept and
// polyobject lines, polyobjects and things.
// Fills: repeat_movers, line_moves, sector_movers (script-moved surfaces
// removed), lua_moved_sectors, tag_numbers, line_actions, po_tag_map,
// door_tags, key_things.
void tag_numbering(Work& w);

// Before the builder: first wall textures, the sky, neighbour light minima
// (the three functions below).
void prepare_tables(Work& w);
// Per sector the first middle, upper and lower texture of its sides; a
// polyobject sector takes the polyobject's texture (also as its door face).
// Reads: map.sides, map.polys, po_sectors. Fills: first_mid, first_upper,
// first_lower, door_textures.
void first_textures(Work& w);
// The level collection's first "sky" bitmap, else the song's landscape
// (prepare_tables stores it in sky).
conv::mapbuild::T sky_texture(const TexKinds& kinds, int64_t collection, int64_t song);
// Per sector the lowest light level of the sectors across its two-sided lines.
// Reads: the map's lines and sides, sectors. Fills: min_light.
void neighbour_min_light(Work& w);

// The level builder with its name, static lights and mesh tolerances
// (build_level stores it in out.builder).
// Reads: name, extras.title, opts.environment, opts.song, frame.
conv::mapbuild::Builder new_builder(const Work& w);

// F: floor pieces (exact or from the BSP), polyobject carving, the slope
// table and the walls cell. Prints one line for maps with polyobjects.
// Reads: in.cells(), the map's vertices, lines, sides, polyobjects and
// Plane_Align lines, ctx.bsp_pieces, po_sectors, sectors, name. Fills: cells,
// exact_pieces, pieces, regions, walls_cell, slopes.
void floor_pieces(Work& w);

// G: the liquid sectors with their depths and pools, and the liquid type of
// each liquid flat. Never fails.
// Reads: pieces, sectors, map.floor3d_sectors, the map's lines and sides,
// lift_low, door_actions, po_sectors, lua_moved_sectors, sector_movers,
// slopes, ctx.liquids, opts.looks. Fills: control_sectors, liquid_depth,
// pool_parents, liquid_names, type_names; empties lua_moved.
Status liquids(Work& w);

// H, I: one polygon entry per floor piece (3D-floor control sectors and
// slivers excepted) with its light, textures, heights, slopes, damage type
// and liquid; the floor-piece records and the script-moved polygons. Fails
// with the texture-choice error texts.
// Reads: pieces, control_sectors, sectors, open_ceiling, slopes, lift_low,
// door_actions, lua_moved_sectors, opts.looks, and what light_index,
// custom_flat, polygon_textures and polygon_liquid read. Fills: out.builder
// (polygons, polygon_map, the polygon counter, effect lights, liquids),
// sloped_pieces, piece_recs, lua_moved, and what those functions fill. The
// rings of the pieces that make entries move into piece_recs.
Status level_polygons(Work& w);

// J: a platform for every polygon of a door, lift, mover or movable
// polyobject sector; door polygons get their door group and lock.
// Reads: piece_recs, po_sectors, map.polys, po_tag_map, door_actions,
// monster_doors, door_tags, door_locks, sector_movers, repeat_movers,
// lift_sectors, lift_low, tag_numbers, sectors, open_ceiling.
// Fills: out.builder.platforms, the polygon entries' door and lock,
// door_count, mover_count, lift_count.
Status platforms(Work& w);

// K: teleport destinations, monster-teleport rows, teleporter and exit
// polygons, and the switch bitmap of the wall collection.
// Reads: the map's things, lines, vertices and sides, out.builder.platforms,
// piece_recs, by_tag, opts.exits, opts.collection. Fills: tele_dests,
// platform_polys, out.monster_teles, the marked polygon entries' type and
// permutation, teleport_count, exit_count, switch_bitmap.
Status teleports_and_exits(Work& w);

// L: the action records with their trigger geometry and switch panels, then
// the ACS output when the map has ACS modules.
// Reads: line_actions, line_moves, by_tag, tele_dests, switch_bitmap, the
// map's lines, vertices and use-back lines, opts.looks, opts.collection,
// extras.acs_calls. Fills: out.acts, out.builder.features, tag_numbers (keys
// not yet numbered), switch_count, walk_count, out.acs.
Status switches_and_acs(Work& w);
// The ACS output of a map with ACS modules (run by switches_and_acs).
// Reads: opts.exits, tag_numbers, the map's ACS things and thing ids,
// extras.item_kinds, extras.monster_kinds.
AcsOut acs_output(Work& w);

// M: the buttons of the map and the specials of the unwired ones.
// Reads: line_actions, the map's lines and sides, by_tag, tele_dests,
// door_actions, lift_sectors, ctx.synths (or own_synths). Fills: buttons.
Status unwired_specials(Work& w);

// N: key items, monsters, items and scenery (player starts come after the
// statistics).
// Reads: key_things, the map's things and thing ids, ctx.sprite_classes,
// ctx.scenery, extras.monster_kinds, extras.monster_health, opts.deathmatch,
// opts.environment. Fills: out.builder.objects, out.keys, kind_classes,
// monster_tids, monster_count, item_count, scenery_count,
// out.acs->monster_tids.
Status things_to_objects(Work& w);

// O: the level MML and the statistics list.
// Reads: the object and platform counts, switch_count, walk_count,
// teleport_count, exit_count, out.keys, buttons, liquid_textures,
// texture_seams, sloped_pieces. Fills: out.builder.mml, out.stats.
Status level_mml(Work& w);

// N, after O: the player starts and the entry-point flags.
// Reads: the map's things, opts.deathmatch. Fills: out.builder.objects,
// out.starts, out.builder.entry_flags.
void player_starts(Work& w);

// P: the wall model of custom-texture levels from the Doom map, the look
// table, the working sectors with their custom flats, the polyobject outlines
// and the fallbacks (moved in), stored in the walls cell when it is empty.
// Never fails.
// Reads: the map, opts.looks, the working sectors, the polyobject outlines.
// Fills: walls_cell.
Status wall_model(Work& w);

// (Q, in build_level: the result, from out, frame, cells, po_tag_map,
// lua_moved and kind_classes.)

// ---- what the steps share ----------------------------------------------------------

// Snap distance of the weld grid and tolerance of T-junction repair, in
// piece units, at level scale s.
int64_t snap_distance(double s);
double junction_tolerance(double s);
// The BSP way: cells welded to a shared grid, collinear corners and slivers
// removed, T-junctions repaired, each piece within the engine's limits.
std::vector<Piece> bsp_pieces(const std::vector<Cell>& cells, const Frame& f);
// The ring with the points of `others` that lie on its edges (within `tol`)
// inserted in order along each edge.
planar::Ring with_junctions(const planar::Ring& ring, const std::vector<Piece>& others, double tol);
// Convex hull by the monotone chain, both chains whole (the end points
// appear twice); empty when it has at most 2 points.
std::vector<carve::DP> hull(std::vector<carve::DP> pts);

// The height that a mover's target ("lnc", "hnf8", "+24", ...) reaches for
// working sector s; none when the target has no height.
// Reads: sectors, neighbours.
std::optional<int64_t> target_height(const Work& w, int64_t s, std::string_view kind,
                                     const std::variant<std::monostate, int64_t, std::string>& target);
// A staircase from `start`: each next sector across a two-sided line with the
// start's floor texture, one step higher each; at most 65 sectors.
// Reads: the map's lines and sides, sectors.
std::vector<std::pair<int64_t, int64_t>> staircase(const Work& w, int64_t start, int64_t step);
// In line_moves[line], the entry of `sector` gets `end`, or is appended.
void set_move(Work& w, int64_t line, int64_t sector, std::optional<std::string> end);

// Engine liquid type (0 water, 1 lava, 2 goo, 3 sewage; others from the mod
// table) of a flat name: the mod liquid table, then SLIME<n> (n < 9 sewage,
// n < 13 lava, larger n no liquid), then the liquid words. Pure.
std::optional<int64_t> liquid_media(std::string_view name, const LiquidMap& liquids);

// Root of a sector's pool; halves the path on the way.
int64_t pool_find(PoolParents& parents, int64_t sector);

// Light index of a piece of working sector s with light level `level` and
// sector special `special`: a static light 0..20, or an effect light shared by
// every piece of the same effect, level, minimum and phase (appended to the
// builder's lights and the light cache when new).
// Reads: min_light, light_cache. Fills: light_cache, out.builder.lights.
int64_t light_index(Work& w, int64_t s, int64_t level, int64_t special);

// Height in map units of surface 'f' or 'c' of sector s at the centre of
// `ring` (internal units): `base` unless the slope table has the surface.
// Reads: slopes, frame.
double slope_height(const Work& w, int64_t s, char surface, double base, const planar::Ring& ring);
// The slope chunk's plane of a sloped surface: point x, y, z in internal
// units and the gradients along x and y in 16.16; none when not sloped.
// Reads: slopes, frame.
std::optional<std::array<int64_t, 5>> slope_plane(const Work& w, int64_t s, char surface,
                                                  const planar::Ring& ring);

// What the flat steps read of a custom flat.
struct FlatLook {
    int64_t shape = 0;
    int64_t transfer = 0;
    bool uneven = false; // its size fits none of the repeat periods
    double width = 0;    // map units of one repeat
    double height = 0;
};

// The custom flats of one piece: floor (part 0) and ceiling (part 1).
struct FlatLooks {
    std::optional<FlatLook> floor, ceiling;
};

// The custom flat of (s, part) from the map's look table (a polyobject sector
// reads its host's flat key); none without custom textures or look.
// Reads: opts.looks.
std::optional<FlatLook> custom_flat(const Work& w, int64_t s, int64_t part);
// The wall function of sector s, sharing the level's walls cell. Answers
// "wall kind {}" for an unknown section and "walls service not ready" while
// the cell is empty; then the wall model's answer.
// Reads: walls_cell.
conv::mapbuild::Wall sector_wall(const Work& w, int64_t s);

// Texture origin (x, y) in internal units of a custom flat with transfer
// mode `transfer` on a piece of sector s (part 0 floor, 1 ceiling); counts a
// piece spanning a repeat of an uneven flat in w.texture_seams.
// Reads: po_host, map.flat_aligns, frame. Fills: texture_seams.
std::pair<int64_t, int64_t> flat_origin(Work& w, int64_t transfer, int64_t s, int64_t part,
                                        const std::optional<FlatLook>& look, const planar::Ring& ring);

// Floor, ceiling, main wall and wall-section textures of a polygon entry of
// sector s. `custom` levels keep the stock choices as fallbacks and give the
// walls to the wall function. Fails with the texture-choice error texts.
// Reads: sectors, first_mid, first_upper, first_lower, door_actions,
// po_sectors, door_textures, sky, opts.collection, opts.texture_map,
// ctx.texture_kinds, ctx.liquids, and with custom textures what sector_wall
// and flat_origin read. Fills: with custom textures fallback and what
// flat_origin fills.
Status polygon_textures(Work& w, int64_t s, const planar::Ring& ring, const FlatLooks& looks, bool custom,
                        conv::mapbuild::Poly& p);

// The liquid of a polygon of sector s whose floor flat is `floor_name`: sets
// the entry's media and media light and lowers `floor` (world units) by the
// sector's depth. Nothing for a sector without depth or a polygon at most
// 0.05 high.
// Reads: liquid_depth, liquid_names, liquid_cache, surface_heights, frame.
// Fills: liquid_cache, surface_heights, out.builder.liquids, liquid_textures.
void polygon_liquid(Work& w, int64_t s, const std::string& floor_name, double& floor, double ceiling,
                    int64_t light, conv::mapbuild::Poly& p);

// Trigger of a line special for the button count ("W1", "SR", ...), from the
// fixed switch table, the mover tables, the Boom generalized trigger bits and
// the one-shot switches; none for a special that no line use fires.
std::optional<std::string> button_trigger(int64_t special, const doommap::Synths& synths);

// Whether both ends of one edge of `ring` lie within 3 internal units of the
// segment a-b (and at most 3 units past its ends). False for an empty ring or
// a segment shorter than 1 unit. Pure.
bool ring_touches(const planar::Ring& ring, std::pair<double, double> a, std::pair<double, double> b);

// Even-odd test of a point against an integer ring: an edge counts when
// exactly one end lies strictly below the point and the point lies strictly
// left of the edge's crossing. Pure.
bool ring_contains(const planar::Ring& ring, double x, double y);

// Camera path rows of one path follower: `points` are (x, y, z, yaw, pitch,
// travel, hold) in world units, degrees and eighths of a second; `linear`
// and `face` are the follower's flag bits 0 and 3. Pure.
struct PathPoint {
    double x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
    int64_t travel = 0, hold = 0;
};
std::vector<AcsOut::PathRow> path_rows(std::vector<PathPoint> points, bool linear, bool face);

// The level MML text from the object counts and the liquid textures; none
// when the level needs neither raised limits nor liquid textures. Pure.
std::optional<std::string> level_mml_text(int64_t monsters, int64_t items, int64_t scenery,
                                          const std::map<int64_t, conv::mapbuild::T>& liquids);

} // namespace conv::level
