-- The engine hooks: the level's own Lua handlers chained before ours, rows
-- that name what the level lacks, level start with and without scripts.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local function level()
  return M.level{
    polygons = {M.box(0, 0, 4, 2, 0, 2), M.box(4, 0, 5, 2, 0, 2), M.box(5, 0, 12, 2, 0, 2)},
    platforms = {{polygon = 1, tag = 1, flags = M.OPEN_DOOR_FLAGS, speed = 0.5, min = 0, max = 2}},
    player = {x = 1, y = 1, yaw = 0},
    items = {{x = 8, y = 1, type = "uplink chip"}},
  }
end

local WALK = {tag = 1, walk = {2, 0, 2, 2}}

local USER = [[
user_log = {}
Triggers = {}
function Triggers.init(restoring) user_log[#user_log + 1] = "init " .. tostring(restoring) end
function Triggers.idle()
  user_log[#user_log + 1] = "idle " .. Game.ticks .. " " .. tostring(Platforms[0].active)
  if FAIL_AT == Game.ticks then error("user handler failed") end
end
function Triggers.got_item(item, player) user_log[#user_log + 1] = "item " .. item.index end
function Triggers.tag_switch(tag, player, side) user_log[#user_log + 1] = "switch " .. tag end
function Triggers.cleanup() user_log[#user_log + 1] = "cleanup" end
]]

local function has(list, v)
  for _, x in ipairs(list) do
    if x == v then return true end
  end
  return false
end

M.cases({
  {"the level's own handlers run first, then the mechanisms", function()
    local w = M.run{level = level(), user = USER, mech = {acts = {WALK}, keys = {{8, 1, "red"}}}}
    local log = w.env.user_log
    eq(log[1], "init false", "user init ran")
    w:tick(2):walk(3, 1, 4)
    -- The third step (tick 4) leaves the line: the user's idle of that tick ran
    -- before ours fired the door, the next one sees it active.
    truthy(has(log, "idle 4 false"), "user idle before the door opened")
    truthy(has(log, "idle 5 true"), "user idle after the door opened")
    w:move(8, 1):pickup(0)
    eq(log[#log], "item 25", "user got_item ran")
    eq(w:count("You have the red key."), 1, "our got_item ran")
    w:switch(3, 9)
    eq(log[#log], "switch 9", "user tag_switch ran")
    w.env.Triggers.cleanup()
    eq(log[#log], "cleanup", "a handler the mechanisms do not define is kept")
  end},

  {"an error in the level's own handler does not stop the mechanisms, and is raised", function()
    local w = M.run{level = level(), user = USER .. "FAIL_AT = 3", mech = {acts = {WALK}}}
    w:tick(2):move(1.5, 1):tick()
    w:move(3, 1)
    local ok, err = pcall(w.tick, w)
    eq(ok, false, "tick with a failing user handler")
    truthy(tostring(err):find("user handler failed"), "the user's error text")
    eq(w.plats[1].active, true, "the door still opened")
  end},

  {"without handlers of the level's own the mechanisms hooks stand alone", function()
    for _, user in ipairs({"", "Triggers = nil", "local x = 1"}) do
      local w = M.run{level = level(), user = user, mech = {acts = {WALK}}}
      w:tick(2):walk(3, 1, 4)
      eq(w.plats[1].active, true, "door opened with user text '" .. user .. "'")
      eq(type(w.env.Triggers.got_item), "function", "got_item hook")
    end
  end},

  {"rows naming polygons, platforms, actions or tags the level lacks are skipped once", function()
    local mech = {
      acts = {{tag = 2, walk = {3, 0, 3, 2}, moves = {{99, "c"}, {2, "c"}, {1, "c"}}},
        {tag = 1, once = true, used = {4, 0, 4, 2}, switched = true},
        {tag = 3, walk = {6, 0, 6, 2}, po = {8, 1, 16, 0, 64, 0}}},
      switch_at = {{5, 1}},
      door_groups = {{1, 98}},
      locked = {{"red", {97, 1}}},
      po_tags = {{1, 40}},
    }
    for _, debug in ipairs({true, false}) do
      local w = M.run{level = level(), acs = {debug = debug}, mech = mech}
      w:tick(2):walk(3.5, 1, 4):walk(2.5, 1, 4):walk(7, 1, 8):walk(5.5, 1, 4):walk(7, 1, 4)
      eq(w.plats[1].locked, true, "the lock of the polygon that exists")
      eq(w.plats[1].activations > 0, true, "the platform that exists moved")
      local want = debug and 1 or 0
      for _, what in ipairs({"polygon 99", "polygon 98", "polygon 97", "platform in polygon 2",
          "platform with tag 40"}) do
        eq(w:count("mechanisms: no " .. what .. " in this level, skipped"), want,
          what .. " said with debug " .. tostring(debug))
      end
    end
  end},

  {"a switch side pointing past the actions is skipped; the good switch still works", function()
    local w = M.run{level = level(), acs = {debug = true}, mech = {
      acts = {{tag = 1, used = {4, 0, 4, 2}, switched = true}}, switch_at = {{5, 0}, {6, 7}}}}
    w:switch(6):switch(6)
    eq(w:count("mechanisms: no action 8 in this level, skipped"), 1, "said once")
    w:switch(5)
    eq(w.plats[1].active, true, "the good switch fired")
  end},

  {"level start: locks, monster binding, module load, opening scripts, the start script", function()
    local lvl = level()
    local acs = {start = "INTRO", monster_tids = {}}
    local w = M.run{level = lvl, acs = acs, mech = {locked = {{"blue", {1}}}}}
    truthy(w.plats[1].locked, "locked at start")
    local calls = {}
    for _, c in ipairs(w.env.ACS_CALLS) do calls[#calls + 1] = c[1] .. (c[1] == "start" and (" " .. c[2]) or "") end
    eq(table.concat(calls, ","), "load,level_start,start INTRO", "calls at level start")
    eq(w.env.ACS_CALLS[3][5], true, "start script runs always")
    local r = M.run{level = lvl, acs = acs, restoring = true, mech = {locked = {{"blue", {1}}}}}
    truthy(r.plats[1].locked, "locked again on a restored game")
    eq(#r.env.ACS_CALLS, 1, "calls on a restored game")
    eq(r.env.ACS_CALLS[1][1], "load", "modules reloaded on a restored game")
  end},
})
