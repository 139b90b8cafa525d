-- The mechanisms' side of a level with scripts: script actions of lines,
-- script things, the action key for scripts, the kill test and debug reports.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local function level()
  return M.level{
    polygons = {M.box(0, 0, 4, 2, 0, 2), M.box(4, 0, 5, 2, 0, 2), M.box(5, 0, 12, 2, 0, 2)},
    platforms = {{polygon = 1, tag = 1, flags = M.OPEN_DOOR_FLAGS, speed = 0.5, min = 0, max = 2}},
    player = {x = 1, y = 1, yaw = 0},
    monsters = {{x = 9, y = 1, vitality = 60, full = 60}, {x = 10, y = 1, vitality = 60, full = 60}},
  }
end

local function calls(w, kind)
  local out = {}
  for _, c in ipairs(w.env.ACS_CALLS) do
    if c[1] == kind then out[#out + 1] = c end
  end
  return out
end

M.cases({
  {"line actions start scripts and pass specials to the host", function()
    local acts = {
      {tag = 0, walk = {2, 0, 2, 2}, acs = {7, {1, 2, 3}, true}},
      {tag = 0, once = true, walk = {3, 0, 3, 2}, sp = {80, 9, 0, 4}},
      {tag = 0, walk = {3.5, 0, 3.5, 2}, acs = {"NAMED", {}, false}},
    }
    local w = M.run{level = level(), acs = {debug = true}, mech = {acts = acts}}
    w:tick(2):walk(3.8, 1, 6)
    local s = calls(w, "start")
    eq(#s, 3, "scripts started")
    eq(s[1][2] .. "|" .. table.concat(s[1][3], ",") .. "|" .. s[1][4] .. "|" .. tostring(s[1][5]), "7|1,2,3|0|true",
      "script call of a line")
    eq(s[2][2] .. "|" .. table.concat(s[2][3], ","), "9|4", "ACS_Execute through the special dispatcher")
    eq(s[3][2], "NAMED", "named script")
    w:tick(300)
    truthy(w:printed("ACS log: line:80%(9,0,4%)P"), "special logged with the line record")
  end},

  {"a Door_Close line closes an open door and leaves a shut one shut", function()
    -- Door_Close (10) of Doom tag 5, the engine's tag 1: the door of polygon 1.
    for _, c in ipairs({{"shut", false}, {"open", true}}) do
      local w = M.run{level = level(), acs = {tags = {{5, 1}}}, mech = {acts = {{tag = 0, walk = {0.5, 0, 0.5, 2},
        sp = {10, 5, 16}}}}}
      if c[2] then
        w:use_platform(0)
        w:tick(10)
        eq(w.polys[1].ceiling, 2, c[1] .. " door: open before")
      end
      w:move(0.25, 1):tick(2):walk(1, 1, 3):tick(20)
      eq(w.polys[1].ceiling, 0, c[1] .. " door: shut after Door_Close")
    end
  end},

  {"without scripts a script action does nothing, not even its tag", function()
    local w = M.run{level = level(), mech = {acts = {{tag = 1, walk = {2, 0, 2, 2}, acs = {7, {}, false}},
      {tag = 1, walk = {3, 0, 3, 2}, sp = {11, 1, 16}}}}}
    w:tick(2):walk(3.5, 1, 4)
    eq(#w.tag_log, 0, "tags set")
    eq(w.plats[1].active, false, "door")
  end},

  {"script things: spots the player reaches, monsters that die", function()
    local things = {{6, 1, 30, {5}, 0, false}, {9, 1, 31, {}, 2, true}, {11.5, 1, 32, {}, 0, true}}
    local w = M.run{level = level(), acs = {things = things}}
    w:tick(3)
    eq(#calls(w, "start"), 0, "nothing yet")
    w:walk(6.5, 1, 12)
    local s = calls(w, "start")
    eq(#s, 1, "walk-over thing fired")
    eq(s[1][2] .. "|" .. table.concat(s[1][3], ",") .. "|" .. s[1][4] .. "|" .. tostring(s[1][5]), "30|5|0|false",
      "walk-over thing's script")
    w:walk(1, 1, 12):walk(6.5, 1, 12)
    eq(#calls(w, "start"), 1, "fires once")
    w.monsters[1].valid = false
    w:tick()
    s = calls(w, "start")
    eq(#s, 2, "death thing fired")
    eq(s[2][2], 31, "death thing's script")
    eq(s[2][4], 0, "death thing's activator is the first player")
    w.monsters[2].vitality = 0
    w:tick(3)
    eq(#calls(w, "start"), 2, "a death spot with no monster on it never fires")
  end},

  {"the action key for scripts: fresh presses, and the automatic press", function()
    local w = M.run{level = level(), acs = {}}
    w:tick()
    w:hold(true):tick()
    eq(w.env.ACS_HOST.use_down(), true, "down now")
    eq(w.env.ACS_HOST.use_was_down(), false, "not down before")
    w:tick(3):hold(false):tick():press()
    eq(#calls(w, "use"), 2, "uses on fresh presses")
    local a = M.run{level = level(), acs = {auto_use = true}}
    a:tick(200)
    eq(#calls(a, "use"), 3, "automatic presses at ticks 59, 119, 179")
  end},

  {"a player a script teleports does not fire walk lines it never crossed", function()
    local w = M.run{level = level(), acs = {tids = {{5, 8, 1, 0, 180, 0}}},
      mech = {acts = {{tag = 1, walk = {6, 0, 6, 2}}}}}
    w:tick(3)
    w.env.ACS_HOST.special(70, {5, 0, 0}, w.env.Players[0], {number = 3})
    w:tick(3)
    eq(w:player().x, 8, "teleported")
    eq(w:player().yaw, 180, "facing the spot's way")
    eq(#w.tag_log, 0, "walk line fired")
    w:walk(5, 1, 6)
    eq(#w.tag_log, 1, "fires when really crossed")
  end},

  {"the kill test destroys the monsters of a thing id and reports their health", function()
    local w = M.run{level = level(), acs = {kill = "2,20", monster_tids = {{2, 9, 1, 30}, {2, 10, 1, 30}}}}
    w:tick(30)
    eq(w:count("kill test: 2 bound, health 30"), 1, "report before")
    eq(w.monsters[1].valid or w.monsters[2].valid, false, "both destroyed")
    eq(w:count("kill test after: health 0"), 1, "report after")
  end},

  {"debug reports of platforms and bound monsters", function()
    local w = M.run{level = level(), acs = {debug = true, monster_tids = {{2, 9, 1, 30}}}}
    w:tick(151)
    eq(w:count("platform 0 tag 1 active false floor 0.00 ceiling 0.00"), 1, "platform report")
    eq(w:count("tid 2 monster 0 valid true life 60 active false at 9.00 1.00 0.00"), 1, "monster report")
    w:tick(150)
    truthy(w:printed("^ACS unsupported: $"), "unsupported report")
    truthy(w:printed("^ACS running: $"), "running report")
  end},
})
