-- Scenarios on real converted levels in the engine mock. Run from the project
-- root as: lua5.2 tests/lua/real_levels.lua SCENARIO DIR NAME...; DIR holds
-- NAME.level.lua (the level table of the map file, tests/mock_levels.h) and
-- NAME.luas (the level's script). Exits non-zero when a check fails.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local scenario, dir = arg[1], arg[2]
local names = {}
for i = 3, #arg do names[#names + 1] = arg[i] end

local function level_of(name)
  local raw = dofile(dir .. "/" .. name .. ".level.lua")
  return raw, M.read(dir .. "/" .. name .. ".luas")
end

-- A generated table of the script, read back from its text ("local acts = {"
-- rows "}", or one line "NAME = {...}"); nil when the script has none.
local function table_of(script, name)
  local body = script:match("\n" .. name .. " = (%b{})")
  if not body then return nil end
  return assert(load("return " .. body, "=" .. name))()
end

local function tables(script)
  local t = {}
  for _, name in ipairs({"local acts", "local switch_at", "local keys", "local monster_teles", "local locked",
      "PO_TAGS", "local door_groups"}) do
    t[name:gsub("^local ", "")] = table_of(script, name) or {}
  end
  t.use_range = tonumber(script:match("\nUSE_RANGE = ([%d.]+)"))
  return t
end

local function load_world(name)
  local raw, script = level_of(name)
  return M.run{level = M.level(raw), script = script}, raw, tables(script)
end

-- Scenarios ------------------------------------------------------------------------

local S = {}

-- A thousand ticks: the player walks a fixed square path from the start,
-- presses the action key every 25 ticks, uses every switch at tick 500 and
-- picks up every key at tick 600; no Lua error.
function S.soak(name)
  local w, raw, t = load_world(name)
  local p = w:player()
  truthy(p, name .. " has a player start")
  local dirs = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}}
  local x, y = p.x, p.y
  for tick = 1, 1000 do
    local d = dirs[math.floor(tick / 50) % 4 + 1]
    x, y = x + d[1] * 0.1, y + d[2] * 0.1
    w:move(x, y)
    w:hold(tick % 25 == 0)
    if tick == 500 then
      for side in pairs(t.switch_at) do w:switch(side) end
    end
    if tick == 600 then
      for i, it in ipairs(w.items) do
        if it.type.index == 25 and it.valid then w:pickup(i - 1) end
      end
    end
    w:tick()
  end
  eq(w.t, 1000, name .. ": ticks run")
end

-- Main -------------------------------------------------------------------------------

local run = assert(S[scenario], "no scenario " .. tostring(scenario))
local list = {}
for _, name in ipairs(names) do
  list[#list + 1] = {scenario .. " " .. name, function() run(name) end}
end
M.cases(list)
