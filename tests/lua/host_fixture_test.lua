-- A compiled ACS fixture run by the interpreter through the host glue in the
-- mock engine: Door_Open, Floor_LowerByValue, ACS_Execute, Teleport and
-- Exit_Normal reach the engine.
--
-- The room of the fixture's WADs at scale 16 (a world unit is 64 map units),
-- map (x, y) at world (x / 64, (512 - y) / 64): the room 0..8 x 0..8, the
-- raised block of tag 1 at 5..6 x 2..3 (floor 1), the shut door of tag 2 at
-- 5..6 x 5.5..6.5, the player at (2, 4), the teleport spot (TID 5) at (7, 4),
-- the use line on the west wall.
package.path = "tests/lua/?.lua;" .. package.path
local M = require("tests.lua.engine_mock")
local eq, near, truthy = M.eq, M.near, M.truthy

local FIXTURE = "../shared/fixtures/acs/a_specials-acs0.o"

local function missing()
  for _, path in ipairs({FIXTURE, "tools/acs_vm.lua", "tests/lua/acs_module_loader.lua"}) do
    local f = io.open(path, "rb")
    if not f then return path end
    f:close()
  end
  return nil
end

local function room()
  return M.level{
    polygons = {
      M.box(0, 0, 5, 8, 0, 2), M.box(6, 0, 8, 8, 0, 2), M.box(5, 0, 6, 2, 0, 2),
      M.box(5, 2, 6, 3, 1, 2),    -- 3: the raised block, tag 1
      M.box(5, 3, 6, 5.5, 0, 2),
      M.box(5, 5.5, 6, 6.5, 0, 2), -- 5: the door, tag 2
      M.box(5, 6.5, 6, 8, 0, 2),
    },
    platforms = {{polygon = 5, tag = 2, flags = M.OPEN_DOOR_FLAGS, speed = 37 / 1024, min = 0, max = 2}},
    player = {x = 2, y = 4, yaw = 180},
  }
end

local function world()
  local L = require("acs_module_loader")
  local m = assert(L.read_module("BEHAVIOR", L.read_file(FIXTURE)))
  return M.run{level = room(), acs = {
    vm = M.read("tools/acs_vm.lua"),
    modules_text = L.modules_text({m}),
    opinfo_text = L.opinfo_text(),
    tags = {{1, 1}, {2, 2}},
    tids = {{5, 7, 4, 0, 90, 0}},
    exits = {normal = 1},
    moved = {{1, "floor", {3}}},
    doom_unit = 16 / 1024,
  }, mech = {
    -- The use line: ACS_Execute(2, 0, 9), repeatable, from map (0, 0) to (0, 512).
    acts = {{tag = 0, sp = {80, 2, 0, 9}, used = {0, 8, 0, 0}}},
    use_range = 1,
  }}
end

local why = missing()
if why then
  print("skipped: " .. why .. " is not here")
  return
end

M.cases({
  {"the fixture's specials reach the engine", function()
    local w = world()
    w:tick(1)
    -- OPEN at tic 0: the block goes down by 64 at speed 16, the door opens.
    eq(w.plats[1].active, true, "Door_Open(2, 32) opened the door")
    w:tick(40)
    near(w.polys[3].floor, 0, "Floor_LowerByValue(1, 16, 64) lowered the block a world unit")
    -- Tic 70 (tick 60): 8 more at speed 8, then ACS_Execute(2, 0, 7).
    w:tick(40)
    near(w.polys[3].floor, -0.125, "Floor_LowerByValue(tag, 8, 8) from a variable tag")
    eq(w:count("script 2 arg 7 stage 8"), 1, "ACS_Execute started script 2 with 7")
    -- ENTER at tic 105 (tick 90): Teleport(5) moves the player to the spot.
    w:tick(20)
    eq(w:player().x .. "," .. w:player().y, "7,4", "Teleport to the spot of thing id 5")
    eq(w:count("teleported"), 1, "the script's print after the teleport")
    eq(#w.exits, 0, "no exit yet")
    -- Tic 140 (tick 120): Exit_Normal.
    w:tick(20)
    eq(#w.exits, 1, "Exit_Normal")
    eq(w.exits[1].level, 1, "to the next level")
  end},

  {"the use line of the room starts script 2 through the host glue", function()
    local w = world()
    w:tick(2)
    w:move(0.5, 4, 180):press()
    eq(w:count("script 2 arg 9 stage 10"), 1, "the use line's ACS_Execute(2, 0, 9)")
  end},
})
