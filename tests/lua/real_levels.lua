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

-- pairs in the order of the sorted keys, so that reports read the same each run.
local function sorted_pairs(t)
  local keys = {}
  for k in pairs(t) do keys[#keys + 1] = k end
  table.sort(keys)
  local i = 0
  return function()
    i = i + 1
    if keys[i] ~= nil then return keys[i], t[keys[i]] end
  end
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
      for side in sorted_pairs(t.switch_at) do w:switch(side) end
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

-- The ticks at which action a had an effect: its tag set active (a tag
-- action), one of its platforms set active by the script (moves, polyobject
-- calls) or an exit taken.
local function fired_ticks(w, a, t)
  local plats = {}
  for _, m in ipairs(a.moves or {}) do
    local pr = w.polys[m[1]]
    if pr and pr.platform then plats[pr.platform.index] = true end
  end
  if a.po then
    for _, p in ipairs(w.plats) do
      if p.tag == t.PO_TAGS[a.po[2]] then plats[p.index] = true end
    end
  end
  local ticks = {}
  if not a.moves and not a.po then
    for _, e in ipairs(w.tag_log) do
      if e.tag == a.tag and e.active then ticks[e.tick] = true end
    end
  end
  for _, e in ipairs(w.plat_log) do
    if plats[e.platform] and e.field == "active" and e.value then ticks[e.tick] = true end
  end
  for _, e in ipairs(w.exits) do ticks[e.tick] = true end
  local n = 0
  for _ in pairs(ticks) do n = n + 1 end
  return n
end

-- How many platforms action a drives, and how many of them were set going.
local function driven(w, a)
  local list = {}
  if a.moves then
    for _, m in ipairs(a.moves) do
      local pr = w.polys[m[1]]
      local p = pr and pr.platform
      truthy(p, "move polygon " .. m[1] .. " has a platform")
      list[#list + 1] = p
    end
  elseif a.tag ~= 0 then
    for _, p in ipairs(w.plats) do
      if p.tag == a.tag then list[#list + 1] = p end
    end
  end
  local going = 0
  for _, p in ipairs(list) do
    if p.active or p.activations > 0 then going = going + 1 end
  end
  return #list, going
end

-- The key item lying at the key row of that colour: its index from 0.
local function key_item(w, t, colour)
  for _, k in ipairs(t.keys) do
    if k.c == colour then
      for i, it in ipairs(w.items) do
        if it.type.index == 25 and math.abs(it.x - k.x) < 0.01 and math.abs(it.y - k.y) < 0.01 then
          return i - 1, k
        end
      end
    end
  end
  error("no key item of colour " .. colour)
end

local function pick_key(w, t, colour)
  local i, k = key_item(w, t, colour)
  w:move(k.x, k.y):pickup(i)
  eq(w:count("You have the " .. colour .. " key."), 1, "got the " .. colour .. " key")
end

-- Gives the player the keys an action needs.
local function give_key(w, t, colour)
  if not colour then return end
  for _, k in ipairs(t.keys) do
    if colour == "all" or k.c == colour or (colour == "any" and k == t.keys[1]) then pick_key(w, t, k.c) end
  end
end

local function kind(a)
  return (a.x0 and "W" or "S") .. (a.once and "1" or "R")
end

-- Checks one fired action: fires once (W1, S1) or every time (WR, SR) of
-- three, and reaches its platforms or its exit.
local function check_fired(w, a, t, what)
  local n = fired_ticks(w, a, t)
  eq(n, a.once and 1 or 3, what .. ": fired of 3")
  if a.exit then
    truthy(#w.exits > 0, what .. ": exits")
    return what .. " exit"
  end
  local total, going = driven(w, a)
  truthy(total > 0, what .. ": drives a platform")
  eq(going, total, what .. ": platforms set going")
  return what .. ": " .. total .. " platforms"
end

-- Every walk-over line crossed three times at its middle, each in a fresh
-- level; every switch used three times.
function S.lines(name)
  local raw, script = level_of(name)
  local t = tables(script)
  local report = {}
  for k, a in ipairs(t.acts) do
    if a.x0 then
      local w = M.run{level = M.level(raw), script = script}
      give_key(w, t, a.key)
      local dx, dy = a.x1 - a.x0, a.y1 - a.y0
      local len = math.sqrt(dx * dx + dy * dy)
      local mx, my = (a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2
      -- The front (Doom's right side) is on the left here, y being flipped.
      local fx, fy = mx - 0.04 * dy / len, my + 0.04 * dx / len
      local bx, by = mx + 0.04 * dy / len, my - 0.04 * dx / len
      w:move(fx, fy):tick(2)
      for i = 1, 3 do
        local x, y = (i % 2 == 1) and bx or fx, (i % 2 == 1) and by or fy
        w:move(x, y):tick()
        local p = w:player()
        truthy(#w.exits > 0 or (p.x == x and p.y == y), name .. " act " .. k .. ": the player stays where put")
      end
      report[#report + 1] = check_fired(w, a, t, name .. " act " .. k .. " " .. kind(a))
    end
  end
  for side, k in sorted_pairs(t.switch_at) do
    local a = t.acts[k]
    truthy(raw.sides[side + 1], name .. ": switch side " .. side .. " is in the level")
    local w = M.run{level = M.level(raw), script = script}
    give_key(w, t, a.key)
    for _ = 1, 3 do w:switch(side):tick(2) end
    report[#report + 1] = check_fired(w, a, t, name .. " act " .. k .. " " .. kind(a) .. " on side " .. side)
  end
  for _, r in ipairs(report) do print(r) end
end

-- A line of polygon p whose other side is a polygon outside the group:
-- the player's spot a quarter of the use range in front of it there, and
-- the yaw that faces the line's middle.
local function door_face(w, raw, group, p, use_range)
  local inside = {}
  for _, q in ipairs(group) do inside[q] = true end
  for _, l in ipairs(raw.lines) do
    local other = (l[5] == p and l[6]) or (l[6] == p and l[5]) or -1
    if other >= 0 and not inside[other] then
      local mx, my = (l[1] + l[3]) / 2, (l[2] + l[4]) / 2
      local dx, dy = l[3] - l[1], l[4] - l[2]
      local len = math.sqrt(dx * dx + dy * dy)
      for _, sgn in ipairs({1, -1}) do
        local x, y = mx + sgn * 0.25 * use_range * dy / len, my - sgn * 0.25 * use_range * dx / len
        local at = w:polygon_at(x, y)
        if len > 0.5 and at and at.index == other then
          return x, y, math.deg(math.atan2(my - y, mx - x))
        end
      end
    end
  end
  return nil
end

-- Locked doors: a key switch says which key it needs and its door stays
-- shut until the key is picked up; a locked door the engine opens does the
-- same when the player uses it facing it.
function S.locks(name)
  local raw, script = level_of(name)
  local t = tables(script)
  local shown = 0
  for side, k in sorted_pairs(t.switch_at) do
    local a = t.acts[k]
    if a.key and a.moves then
      local w = M.run{level = M.level(raw), script = script}
      local what = name .. " act " .. k .. " (" .. a.key .. ")"
      local poly = w.polys[a.moves[1][1]]
      local shut = poly.ceiling
      truthy(poly.platform.locked, what .. ": door locked at level start")
      w:switch(side):tick(60)
      eq(w:count("You need the " .. a.key .. " key."), 1, what .. ": need-key message")
      eq(poly.ceiling, shut, what .. ": door stays shut")
      pick_key(w, t, a.key)
      eq(poly.platform.locked, false, what .. ": door unlocked")
      w:switch(side):tick(60)
      truthy(poly.ceiling > shut + 0.5, what .. ": door opens")
      print(what .. ": switch door opens after the key")
      shown = shown + 1
    end
  end
  for colour, group in sorted_pairs(t.locked) do
    for _, p in ipairs(group) do
      local w = M.run{level = M.level(raw), script = script}
      local poly = w.polys[p]
      local plat = poly.platform
      local x, y, yaw = door_face(w, raw, group, p, t.use_range)
      local what = name .. " polygon " .. p .. " (" .. colour .. ")"
      if plat and x and bit32.band(raw.platforms[plat.index + 1].flags, M.PF.player_controllable) ~= 0 then
        local shut = poly.ceiling
        w:move(x, y, yaw):tick():press()
        eq(w:count("You need the " .. colour .. " key."), 1, what .. ": need-key message")
        eq(w:use_platform(plat.index), false, what .. ": the engine's use while locked")
        w:tick(60)
        eq(poly.ceiling, shut, what .. ": door stays shut")
        pick_key(w, t, colour)
        w:clear_prints():move(x, y, yaw):tick():press()
        eq(w:count("You need the " .. colour .. " key."), 0, what .. ": no message with the key")
        eq(w:use_platform(plat.index), true, what .. ": the engine's use with the key")
        w:tick(60)
        truthy(poly.ceiling > shut + 0.5, what .. ": door opens")
        print(what .. ": door opens after the key")
        shown = shown + 1
        break
      end
    end
  end
  truthy(shown > 0, name .. " has a locked door")
end

-- The script with row k of acts marked as working from behind (ub=true).
local function with_use_back(script, k)
  local head = "\nlocal acts = {\n"
  local pos = assert(script:find(head, 1, true)) + #head
  for _ = 1, k - 1 do pos = script:find("\n", pos, true) + 1 end
  local stop = script:find("\n", pos, true)
  local row = script:sub(pos, stop - 1)
  assert(row:sub(-2) == "}," and not row:find("ub="), "row " .. k .. ": " .. row)
  return script:sub(1, pos - 1) .. row:sub(1, -3) .. ", ub=true}," .. script:sub(stop)
end

-- Presses the action key a quarter of the use range in front of (side 1)
-- or behind (side -1) the middle of used line a, facing it; whether the
-- action fired (its switch sound and its effect).
local function use_from(raw, script, t, a, side)
  local w = M.run{level = M.level(raw), script = script}
  local ex, ey = a.u2 - a.u0, a.u3 - a.u1
  local len = math.sqrt(ex * ex + ey * ey)
  local mx, my = (a.u0 + a.u2) / 2, (a.u1 + a.u3) / 2
  local g = side * 0.25 * t.use_range
  local x, y = mx - g * ey / len, my + g * ex / len
  w:move(x, y, math.deg(math.atan2(my - y, mx - x))):tick():press()
  local sound = #w.sounds > 0
  eq(fired_ticks(w, a, t) > 0, sound, "the effect goes with the switch sound")
  return sound
end

-- The use ray on the level's used lines: each fires from its front, not
-- from behind, and from behind too once its row says it works from behind.
function S.use(name)
  local raw, script = level_of(name)
  local t = tables(script)
  local n = 0
  for k, a in ipairs(t.acts) do
    if a.u0 and not a.key then
      local what = name .. " act " .. k
      eq(a.ub, nil, what .. ": no use-back flag in the level")
      eq(use_from(raw, script, t, a, 1), true, what .. ": fires from the front")
      eq(use_from(raw, script, t, a, -1), false, what .. ": fires from behind")
      eq(use_from(raw, with_use_back(script, k), t, a, -1), true, what .. " with ub: fires from behind")
      n = n + 1
    end
  end
  truthy(n > 0, name .. " has used lines")
  print(name .. ": " .. n .. " used lines fire from the front only, and from behind with the flag")
end

-- Points a little in front of and behind the middle of teleport row r
-- (its side value says which side is the front).
local function tele_sides(r, gap)
  local dx, dy = r[3] - r[1], r[4] - r[2]
  local len = math.sqrt(dx * dx + dy * dy)
  local mx, my = (r[1] + r[3]) / 2, (r[2] + r[4]) / 2
  local bx, by = r[8] * gap * dy / len, -r[8] * gap * dx / len
  return {mx - bx, my - by}, {mx + bx, my + by}
end

-- Teleport lines: a player walking from the front onto the teleporter
-- beyond lands in the destination's polygon, one on the front side stays;
-- a monster crossing from the front is moved to the destination, one
-- crossing from behind is not.
function S.teleports(name)
  local raw, script = level_of(name)
  local t = tables(script)
  truthy(#t.monster_teles > 0 and #raw.monsters > 0, name .. " has teleport lines and monsters")
  local pads = 0
  for i, r in ipairs(t.monster_teles) do
    local what = name .. " teleport row " .. i
    local front, back = tele_sides(r, 0.1)
    local w = M.run{level = M.level(raw), script = script}
    local dest = w:polygon_at(r[5], r[6])
    truthy(dest, what .. ": destination in a polygon")
    local pad = w:polygon_at(back[1], back[2])
    if pad and pad.type == 10 then
      eq(pad.permutation, dest.index, what .. ": the teleporter goes to the destination's polygon")
      w:move(front[1], front[2]):tick(2)
      local p = w:player()
      eq(p.x == front[1] and p.y == front[2], true, what .. ": a player in front stays")
      w:move(back[1], back[2]):tick()
      eq(p.polygon, dest, what .. ": a player walking on from the front is at the destination")
      pads = pads + 1
    end
    for _, c in ipairs({{front, back, true}, {back, front, false}}) do
      local mw = M.run{level = M.level(raw), script = script}
      mw:move_monster(0, c[1][1], c[1][2]):tick(2)
      mw:move_monster(0, c[2][1], c[2][2]):tick()
      local m = mw.monsters[1]
      eq(m.x == r[5] and m.y == r[6], c[3], what .. ": monster crossing from the " .. (c[3] and "front" or "back")
        .. " moved")
      if c[3] then
        eq(m.polygon, mw:polygon_at(r[5], r[6]), what .. ": monster in the destination polygon")
        eq(m.facing, r[7], what .. ": monster facing")
        eq(m.active, true, what .. ": monster active")
      end
    end
  end
  truthy(pads > 0, name .. " has a teleporter for the player")
  print(name .. ": " .. #t.monster_teles .. " teleport lines move monsters, " .. pads .. " have a player teleporter")
end

-- Polyobjects: each switch that moves one opens every platform of the
-- polyobject's tag; a sliding or swinging door with a delay shuts again,
-- the other moves stay open.
function S.polyobjects(name)
  local raw, script = level_of(name)
  local t = tables(script)
  local n = 0
  for side, k in sorted_pairs(t.switch_at) do
    local a = t.acts[k]
    if a.po then
      local what = name .. " act " .. k .. " (special " .. a.po[1] .. ", polyobject " .. a.po[2] .. ")"
      local tag = t.PO_TAGS[a.po[2]]
      truthy(tag, what .. ": the polyobject has a tag")
      local w = M.run{level = M.level(raw), script = script}
      local plats, top = {}, {}
      for _, p in ipairs(w.plats) do
        if p.tag == tag then
          plats[#plats + 1] = p
          eq(p.polygon.ceiling, p.ceil_lo, what .. ": platform " .. p.index .. " shut at the start")
        end
      end
      truthy(#plats > 0, what .. ": platforms of the tag")
      w:switch(side)
      for _ = 1, 600 do
        w:tick()
        for _, p in ipairs(plats) do top[p] = math.max(top[p] or -math.huge, p.polygon.ceiling) end
      end
      local shuts = (a.po[1] == 7 or a.po[1] == 8) and (a.po[6] or 0) >= 0 and (a.po[6] or 0) < 100000
      for _, p in ipairs(plats) do
        M.near(top[p], p.ceil_hi, what .. ": platform " .. p.index .. " opened", 0.01)
        M.near(p.polygon.ceiling, shuts and p.ceil_lo or p.ceil_hi, what .. ": platform " .. p.index .. " at the end",
          0.01)
      end
      n = n + 1
    end
  end
  truthy(n > 0, name .. " has polyobject switches")
  print(name .. ": " .. n .. " polyobject switches move their polyobjects")
end

-- Main -------------------------------------------------------------------------------

local run = assert(S[scenario], "no scenario " .. tostring(scenario))
local list = {}
for _, name in ipairs(names) do
  list[#list + 1] = {scenario .. " " .. name, function() run(name) end}
end
M.cases(list)
