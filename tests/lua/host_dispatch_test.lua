-- The host glue's line special dispatcher and its floors moved by value.
local M = require("tests.lua.engine_mock")
local eq, near, truthy = M.eq, M.near, M.truthy

-- Two rooms and a door (engine tag 4, Doom tag 1); a polyobject (tag 6) in polygon 3.
local function level(extra)
  local t = {
    polygons = {M.box(0, 0, 10, 10, 0, 4), M.box(10, 0, 20, 10, 1, 5), M.box(20, 0, 22, 10, 0, 4),
      M.box(22, 0, 24, 10, 0, 4)},
    platforms = {{polygon = 2, tag = 4, flags = M.DOOR_FLAGS, speed = 0.5, delay = 90, min = 0, max = 4},
      {polygon = 3, tag = 6, flags = 0x40000A6, min = 0, max = 4}},
    players = {{x = 2, y = 2, yaw = 0}, {x = 3, y = 3, yaw = 0}},
    monsters = {{x = 5, y = 5, vitality = 100, full = 100}, {x = 15, y = 5, vitality = 100}},
    items = {{x = 7, y = 7, type = "magnum"}},
  }
  for k, v in pairs(extra or {}) do t[k] = v end
  return M.level(t)
end

local ACS = {
  tags = {{1, 4}},
  tids = {{5, 15, 5, 1, 270, 0}, {6, 50, 50, 0, 0, 0}},
  exits = {normal = 3, secret = 8},
  levels = {{"MAP02", 1}, {"MAP07", 6}},
  things = {{7, 7, 20, {}, 11, false}},
  moved = {{7, "floor", {0, 1}}, {8, "ceiling", {1, 99}}},
  doom_unit = 0.015625,
  monster_tids = {{3, 5, 5, 100}},
  scripts = {2, "INTRO"},
}

local function world(acs)
  local t = {}
  for k, v in pairs(ACS) do t[k] = v end
  for k, v in pairs(acs or {}) do t[k] = v end
  return M.run{level = level(), acs = t, mech = {po_tags = {{1, 6}}}}
end

local function special(w, sp, args, activator)
  local p = activator and w.env.Players[activator] or nil
  return w.env.ACS_HOST.special(sp, args, p, {number = 1})
end

local function last_start(w)
  local c = w.env.ACS_CALLS
  for i = #c, 1, -1 do
    if c[i][1] == "start" then return c[i] end
  end
end

M.cases({
  {"tag specials activate the engine tag of their Doom tag", function()
    for _, c in ipairs({{"Door_Open", 11, {1, 32}, 1, true}, {"Floor_LowerToLowest", 21, {1, 8}, 1, true},
        {"no engine tag", 11, {9, 32}, 1, false}, {"no argument", 11, {}, 1, false}}) do
      local w = world()
      eq(special(w, c[2], c[3]), c[4], c[1] .. ": result")
      eq(w.plats[1].active, c[5], c[1] .. ": door active")
    end
  end},

  {"script specials start, suspend and stop scripts", function()
    local cases = {
      {"ACS_Execute", 80, {2, 0, 7, 8, 9}, 1, {7, 8, 9}, false},
      {"ACS_Execute of a missing script", 80, {4, 0, 7}, 0, {7}, false},
      {"ACS_ExecuteAlways", 226, {2, 0, 1, 2, 3}, 1, {1, 2, 3}, true},
      {"ACS_ExecuteWithResult", 84, {2, 5, 6, 7, 8}, 0, {5, 6, 7, 8}, false},
      {"ACS_LockedExecute", 83, {2, 0, 4, 5, 99}, 1, {4, 5}, false},
    }
    for _, c in ipairs(cases) do
      local w = world()
      eq(special(w, c[2], c[3], 0), c[4], c[1] .. ": result")
      local s = last_start(w)
      eq(s[2], c[3][1], c[1] .. ": script")
      eq(table.concat(s[3], ","), table.concat(c[5], ","), c[1] .. ": arguments")
      eq(s[4], 0, c[1] .. ": activator")
      eq(s[5], c[6], c[1] .. ": always")
    end
    local w = world()
    eq(special(w, 81, {2}), 1, "ACS_Suspend")
    eq(special(w, 82, {2}), 1, "ACS_Terminate")
    local c = w.env.ACS_CALLS
    eq(c[#c - 1][1] .. " " .. c[#c - 1][2] .. ", " .. c[#c][1] .. " " .. c[#c][2], "suspend 2, stop 2", "calls")
  end},

  {"polyobject specials go to the polyobject runtime", function()
    local w = world()
    eq(special(w, 8, {1, 16, 0, 64, 35}), 1, "Polyobj_DoorSlide")
    eq(w.plats[2].active, true, "polyobject opening")
    eq(special(w, 8, {2, 16, 0, 64, 35}), 0, "unknown polyobject")
  end},

  {"exits and level changes take the activator, else the first player", function()
    local cases = {
      {"Exit_Normal", function(w) return special(w, 243, {0}, 1) end, 1, 3},
      {"Teleport_NewMap", function(w) return special(w, 74, {2, 0}) end, 0, 3},
      {"Exit_Secret", function(w) return special(w, 244, {0}) end, 0, 8},
      {"ChangeLevel", function(w) w.env.ACS_HOST.change_level("map07", nil, {number = 3}) end, 0, 6},
    }
    for _, c in ipairs(cases) do
      local w = world()
      c[2](w)
      eq(#w.exits, 1, c[1] .. ": exits")
      eq(w.exits[1].player, c[3], c[1] .. ": player")
      eq(w.exits[1].level, c[4], c[1] .. ": level")
    end
    local w = world({exits = {normal = nil, secret = nil}})
    special(w, 243, {0})
    w.env.ACS_HOST.change_level("MAP99", nil, {number = 3})
    eq(#w.exits, 0, "exits without a level")
  end},

  {"Teleport moves the player to the map spot", function()
    local w = world()
    eq(special(w, 70, {5, 0, 0}, 1), 1, "Teleport")
    local p = w:player(1)
    eq(p.x, 15, "x")
    eq(p.y, 5, "y")
    eq(p.z, 1, "z: the floor there")
    eq(p.yaw, 270, "yaw of the spot")
    eq(special(w, 71, {42}), 1, "Teleport_NoFog to an unknown spot")
    eq(w:player(0).x, 2, "first player stays")
  end},

  {"TeleportOther and Thing_Move move bound monsters, the scripted player and thing items", function()
    local w = world()
    eq(special(w, 125, {3, 5}), 1, "Thing_Move of a bound monster")
    local m = w.monsters[1]
    eq(m.x .. "," .. m.y .. "," .. m.z .. "," .. m.facing, "15,5,1,270", "monster at the spot")
    eq(special(w, 76, {11, 5}), 1, "TeleportOther of a script thing")
    eq(w.items[1].valid, false, "item at the thing removed")
    local moved = w.items[#w.items]
    eq(moved.x .. "," .. moved.y .. "," .. moved.type.mnemonic, "15,5,magnum", "item recreated at the spot")
    eq(w.env.ACS_THINGS[1].x, 15, "script thing moved")
    -- The player takes a thing id only from a script it activated.
    eq(special(w, 176, {0, 9}), 1, "Thing_ChangeTID without activator")
    special(w, 76, {9, 5})
    eq(w:player(0).x, 2, "player without thing id stays")
    special(w, 176, {0, 9}, 0)
    special(w, 76, {9, 5})
    eq(w:player(0).x, 15, "player with thing id moved")
    eq(special(w, 125, {0, 5}), 1, "thing id 0")
  end},

  {"unknown specials are counted, never raised", function()
    local w = world({debug = true})
    eq(special(w, 171, {1}), 0, "unknown special")
    special(w, 171, {1})
    special(w, 9999, {})
    w:tick(300)
    truthy(w:printed("^ACS unsupported: special 171 x2, special 9999 x1$"), "report of unsupported specials")
    truthy(w:printed("^ACS log: 1:171%(1%) 1:171%(1%) 1:9999%(%)$"), "special log")
  end},

  {"floors move by value at Doom's speed and ignore a second move while moving", function()
    local w = world()
    -- Floor_RaiseByValue(tag 7, speed 16, 24 units): 24/64 up at 2 units a tic.
    eq(special(w, 23, {7, 16, 24}), 1, "Floor_RaiseByValue")
    eq(special(w, 23, {7, 16, 24}), 1, "again while moving")
    truthy(w.env.ACS_HOST.tag_busy(7), "busy while moving")
    local step = 2 * 35 / 30 * 0.015625
    w:tick(1)
    near(w.polys[0].floor, step, "first step")
    near(w.polys[1].floor, 1 + step, "first step of the second polygon")
    w:tick(20)
    near(w.polys[0].floor, 0.375, "end height")
    near(w.polys[1].floor, 1.375, "end height of the second polygon")
    eq(w.env.ACS_HOST.tag_busy(7), false, "busy after the move")
    special(w, 36, {7, 8, 2})
    w:tick(30)
    near(w.polys[0].floor, 0.375 - 0.25, "Floor_LowerByValueTimes8")
  end},

  {"a move by value for the wrong surface falls back to the tag; missing polygons are skipped", function()
    local w = world({debug = true})
    -- Tag 8 moves ceilings; a floor move there is a plain tag special (tag 8 has no engine tag).
    eq(special(w, 20, {8, 8, 16}), 1, "Floor_LowerByValue on a ceiling row")
    eq(next(w.env.lua_motion), nil, "no motion")
    eq(special(w, 40, {8, 8, 16}), 1, "Ceiling_LowerByValue")
    w:tick(40)
    near(w.polys[1].ceiling, 5 - 0.25, "ceiling lowered")
    eq(w:count("scripts: no polygon 99 in this level, skipped"), 1, "missing polygon said once")
    eq(special(w, 21, {1, 8, 16}), 1, "the door's tag still works")
    eq(w.plats[1].active, true, "door")
  end},

  {"tag waits: a tag is busy while its engine platforms are active", function()
    local w = world()
    eq(w.env.ACS_HOST.tag_busy(1), false, "door at rest")
    special(w, 12, {1, 16})
    eq(w.env.ACS_HOST.tag_busy(1), true, "door moving")
    eq(w.env.ACS_HOST.tag_busy(2), false, "unmapped tag")
  end},
})
