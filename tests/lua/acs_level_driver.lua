-- Runs the script of a converted level in the mock engine and writes what
-- happened, one line per event, for the end-to-end tests of compiled ACS
-- (tests/acs_levels_test.cpp). Not a test of its own.
--
--   lua5.2 tests/lua/acs_level_driver.lua LEVEL SCRIPT TICKS [ACTION ...]
--
-- LEVEL is a Lua file returning the level's map records in internal units
-- (1024 a world unit): pts {{x, y}}, polys {{type, permutation, {point
-- indices}, floor, ceiling}}, plats {{type, speed, delay, max, min, flags,
-- polygon, tag}}, objs {{type, index, facing, polygon, x, y}}. SCRIPT is the
-- level's Lua text. An ACTION is "start:N@T" (start script N at tick T),
-- "switch:SIDE,TAG@T" (at tick T the player uses the control panel on map
-- side SIDE, whose tag is TAG) or "press:@T" (the player holds the action
-- key down for tick T).
--
-- Lines written, in tick order:
--   print T TEXT              a plain print to a player
--   hud T ID X Y SECONDS W H COLOUR FONT|TEXT
--   fade T FIELDS
--   exit T LEVEL
--   player T X Y              the player was moved by the level
--   tag T N ACTIVE            an engine tag was set
--   surface T POLYGON FLOOR CEILING   a moving surface came to rest
--   error T MESSAGE           a Lua error (the run stops)
-- and at the end the scripts' state:
--   mapvar M I V [=TEXT], maparray M I K V, world I V, global I V,
--   worldarray I K V, globalarray I K V, unsupported WHAT COUNT,
--   console TEXT, running STATUS
package.path = "tests/lua/?.lua;" .. package.path
local M = require("engine_mock")

local level_file, script_file, ticks = arg[1], arg[2], tonumber(arg[3] or "1000")
local rec = dofile(level_file)
local script = M.read(script_file)

local function world(v) return v / 1024 end

-- The map records as the mock's level.
local polygons = {}
for i, p in ipairs(rec.polys) do
  local vertices = {}
  for k, n in ipairs(p[3]) do
    local pt = rec.pts[n + 1]
    vertices[k] = {world(pt[1]), world(pt[2])}
  end
  polygons[i] = {vertices = vertices, floor = world(p[4]), ceiling = world(p[5]), type = p[1], permutation = p[2]}
end
local platforms = {}
for i, p in ipairs(rec.plats) do
  platforms[i] = {polygon = p[7], flags = p[6], tag = p[8], speed = world(p[2]), delay = p[3],
    min = world(p[5]), max = world(p[4])}
end
local players, monsters, items = {}, {}, {}
for _, o in ipairs(rec.objs) do
  local x, y = world(o[5]), world(o[6])
  if o[1] == 3 and #players == 0 then
    players[1] = {x = x, y = y, yaw = o[3] * 360 / 512}
  elseif o[1] == 0 then
    monsters[#monsters + 1] = {x = x, y = y, type = o[2], facing = o[3] * 360 / 512}
  elseif o[1] == 2 then
    items[#items + 1] = {x = x, y = y, type = o[2]}
  end
end
if #players == 0 then players[1] = {x = 0, y = 0} end

local actions = {}
for i = 4, #arg do
  local kind, what, at = arg[i]:match("^(%a+):([^@]*)@(%d+)$")
  assert(kind, "bad action " .. arg[i])
  actions[#actions + 1] = {kind = kind, what = what, at = tonumber(at)}
end

local out = {}
local function emit(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
  out[#out + 1] = table.concat(parts, " ")
end
local function n4(v) return string.format("%.4f", v) end

local ok, w = pcall(M.run, {level = M.level{polygons = polygons, platforms = platforms, players = players,
  monsters = monsters, items = items}, script = script})
if not ok then
  io.write("error 0 ", tostring(w), "\n")
  os.exit(1)
end
local env = w.env

-- What the level changes, seen after every tick.
local seen_prints, seen_exits, seen_tags = 0, 0, 0
local px, py = w:player().x, w:player().y
local heights, moving = {}, {}
for n, p in pairs(w.polys) do heights[n] = {p.floor, p.ceiling} end

local function observe(t)
  for k = seen_prints + 1, #w.prints do
    local text = w.prints[k].text
    if text:sub(1, 5) == "\27HUD|" then
      local f = {}
      for field in (text:sub(6) .. "\0"):gmatch("([^|]*)|") do f[#f + 1] = field end
      local body = text:match("^\27HUD|[^|]*|[^|]*|[^|]*|[^|]*|[^|]*|[^|]*|[^|]*|[^|]*|(.*)$")
      emit("hud", t, f[1], f[2], f[3], f[4], f[5], f[6], f[7], (f[8] or "") .. "|" .. (body or ""))
    elseif text:sub(1, 6) == "\27FADE|" then
      emit("fade", t, text:sub(7))
    else
      emit("print", t, text)
    end
  end
  seen_prints = #w.prints
  for k = seen_exits + 1, #w.exits do emit("exit", t, w.exits[k].level) end
  seen_exits = #w.exits
  for k = seen_tags + 1, #w.tag_log do emit("tag", t, w.tag_log[k].tag, tostring(w.tag_log[k].active)) end
  seen_tags = #w.tag_log
  local p = w:player()
  if p.x ~= px or p.y ~= py then
    px, py = p.x, p.y
    emit("player", t, n4(px), n4(py))
  end
  for n = 0, #w.level.polygons - 1 do
    local poly, h = w.polys[n], heights[n]
    if poly.floor ~= h[1] or poly.ceiling ~= h[2] then
      heights[n] = {poly.floor, poly.ceiling}
      moving[n] = true
    elseif moving[n] then
      moving[n] = nil
      emit("surface", t, n, n4(poly.floor), n4(poly.ceiling))
    end
  end
end

local function act(t)
  for _, a in ipairs(actions) do
    if a.at == t then
      if a.kind == "start" then
        env.ACS.start(tonumber(a.what) or a.what, {}, env.Players[0], false)
      elseif a.kind == "switch" then
        local side, tag = a.what:match("^(%d+),(-?%d+)$")
        w:switch(tonumber(side), tonumber(tag))
      elseif a.kind == "press" then
        w:hold(true)
      end
    elseif a.kind == "press" and a.at + 1 == t then
      w:hold(false)
    end
  end
end

for t = 0, ticks - 1 do
  act(t)
  local good, err = pcall(w.tick, w)
  observe(t)
  if not good then
    emit("error", t, err)
    break
  end
end

-- The scripts' state, through the interpreter's private tables (a test's
-- view only: the level script itself has no such access).
local function upvalues(f)
  local t = {}
  for i = 1, math.huge do
    local name, value = debug.getupvalue(f, i)
    if not name then break end
    t[name] = value
  end
  return t
end

local function sorted_keys(t)
  local ks = {}
  for k in pairs(t or {}) do ks[#ks + 1] = k end
  table.sort(ks, function(a, b)
    if type(a) == type(b) then return a < b end
    return type(a) == "number"
  end)
  return ks
end

local function each(t, f)
  for _, k in ipairs(sorted_keys(t)) do f(k, t[k]) end
end

if env.ACS then
  local st = upvalues(env.ACS.load)
  for m, mod in ipairs(st.mods or {}) do
    each(mod.mv, function(i, v)
      local text = v >= 0x7F000000 and (" =" .. tostring(st.made[v - 0x7F000000])) or ""
      emit("mapvar", m, i, v .. text)
    end)
    each(mod.arrays, function(i, a)
      each(a, function(k, v) emit("maparray", m, i, k, v) end)
    end)
  end
  each(st.world, function(i, v) emit("world", i, v) end)
  each(st.global, function(i, v) emit("global", i, v) end)
  each(st.world_arrays, function(i, a) each(a, function(k, v) emit("worldarray", i, k, v) end) end)
  each(st.global_arrays, function(i, a) each(a, function(k, v) emit("globalarray", i, k, v) end) end)
  local status = env.ACS.status()
  if status ~= "" then emit("running", status) end
end
if env.ACS_HOST then
  each(upvalues(env.ACS_HOST.unsupported).acs_unsupported, function(what, n) emit("unsupported", what, n) end)
end
for _, line in ipairs(w.console) do emit("console", line) end

io.write(table.concat(out, "\n"), "\n")
