
-- Host side of the level's ACS scripts: ACS_HOST, the operations the
-- interpreter calls for everything that touches the level, and what stands
-- behind them: line specials as engine actions, thing ids bound to monsters,
-- health in Doom terms, cameras, spawning, floors moved by value, and
-- messages passed to the engine as tagged prints.
local acs_unsupported = {}
local acs_saved = {}
local acs_shown = {}
local acs_pending = {}
local acs_log = {}
local acs_cam = nil
acs_logged = {}
acs_use_now, acs_use_before = false, false
acs_player_tid = nil
acs_spawned = {}
acs_full = {}
acs_cam_tid, acs_cam_since, acs_path_armed = nil, nil, nil
lua_motion = {}
acs_anon_id = 0

-- special -> surface, direction, multiplier
local LUA_BYVALUE = {
  [20] = {"floor", -1, 1}, [23] = {"floor", 1, 1},
  [36] = {"floor", -1, 8}, [35] = {"floor", 1, 8},
  [40] = {"ceiling", -1, 1}, [41] = {"ceiling", 1, 1},
}

local function acs_say(text)
  pcall(function() Players[0]:print(text) end)
end

-- A table row naming something the level lacks is skipped; said once, in debug runs.
local acs_missing = {}
local function acs_skip(what, n)
  local k = what .. " " .. tostring(n)
  if acs_missing[k] then return end
  acs_missing[k] = true
  if ACS_DEBUG then acs_say("scripts: no " .. k .. " in this level, skipped") end
end

local function acs_polygon(p)
  local ok, poly = pcall(function() return Polygons[p] end)
  if ok and poly then return poly end
  acs_skip("polygon", p)
  return nil
end

local function acs_tag(t)
  local ok, tag = pcall(function() return Tags[t] end)
  if ok and tag then return tag end
  acs_skip("tag", t)
  return nil
end

-- Door_Close only closes: activating the tag would send a shut door open.
local function acs_close_doors(t)
  for p in Platforms() do
    local tg = p.tag
    if tg and tg.index == t then
      local shut
      if p.comes_from_ceiling then
        shut = p.ceiling_height <= p.minimum_ceiling_height + 0.01
      else
        shut = p.floor_height >= p.maximum_floor_height - 0.01
      end
      if not shut then
        p.extending = true
        p.active = true
      end
    end
  end
end

-- The first polygon holding the point, else the one whose centre is nearest
-- (a hole, or a spot just off the floor); nil only in a level without polygons.
local function polygon_at(x, y)
  local near, near_d
  for poly in Polygons() do
    if poly:contains(x, y) then return poly end
    local d = (poly.x - x) ^ 2 + (poly.y - y) ^ 2
    if not near or d < near_d then near, near_d = poly, d end
  end
  return near
end

local function is_player(tid, activator)
  return (tid == 0 and activator ~= nil) or (tid ~= nil and tid == acs_player_tid)
end

local function bound(tid)
  return acs_spawned[tid] or {}
end

local function bind(tid, m)
  local list = acs_spawned[tid]
  if not list then
    list = {}
    acs_spawned[tid] = list
  end
  list[#list + 1] = m
end

local function is_alive(m)
  if not m.valid then return false end
  local v = m.vitality
  return v == -1 or v > 0
end

-- Health in Doom terms: the engine's vitality scaled by the Doom health the
-- monster had at full vitality.
local function doom_health(m)
  if not is_alive(m) then return 0 end
  local f = acs_full[m.index] or {100, 0}
  local v = m.vitality
  if v < 0 then return f.hp or f[1] end
  if v > f[2] then f[2] = v end
  return math.max(1, math.ceil(f[1] * v / f[2]))
end

local function alive_health(m)
  local ok, h = pcall(doom_health, m)
  return ok and h or 0
end

-- The player scripts mean: the activator, else the first player.
local function acs_player(activator)
  return activator or Players[0]
end

-- Tells the mechanisms the player jumped, so no line counts as crossed.
local function moved_player(player)
  if mech_player_moved then mech_player_moved(player) end
end

local function player_to(player, spot)
  local poly = polygon_at(spot[1], spot[2])
  if not player or not poly then return end
  player:position(spot[1], spot[2], poly.z, poly)
  if spot[4] then player.yaw = spot[4] end
  moved_player(player)
end

-- Placed monsters carrying thing ids: bind each row to the nearest free
-- monster standing on its spot. A grid of 0.1 cells keeps it linear.
function acs_bind_monsters()
  local cells, order = {}, 0
  for m in Monsters() do
    pcall(function()
      if m.player then return end
      local x, y = m.x, m.y
      local key = math.floor(x / 0.1) .. ":" .. math.floor(y / 0.1)
      local cell = cells[key]
      if not cell then
        cell = {}
        cells[key] = cell
      end
      order = order + 1
      cell[#cell + 1] = {m = m, x = x, y = y, order = order}
    end)
  end
  for _, row in ipairs(ACS_MONSTER_TIDS) do
    local tid, x, y, health = row[1], row[2], row[3], row[4]
    local cx, cy = math.floor(x / 0.1), math.floor(y / 0.1)
    local best, best_d
    for i = cx - 1, cx + 1 do
      for j = cy - 1, cy + 1 do
        for _, e in ipairs(cells[i .. ":" .. j] or {}) do
          if not e.taken then
            local d = (e.x - x) ^ 2 + (e.y - y) ^ 2
            if d < 0.01 and (not best or d < best_d or (d == best_d and e.order < best.order)) then
              best, best_d = e, d
            end
          end
        end
      end
    end
    if best then
      best.taken = true
      bind(tid, best.m)
      pcall(function() acs_full[best.m.index] = {health, math.max(0, best.m.vitality)} end)
    end
  end
end

-- Moves by value ---------------------------------------------------------------

local function surface_of(poly, surf)
  if surf == "floor" then return poly.floor end
  return poly.ceiling
end

function lua_move_special(sp, args)
  local e, bv = LUA_MOVED[args[1]], LUA_BYVALUE[sp]
  if not e or not bv or bv[1] ~= e.what then return false end
  local delta = bv[2] * (args[3] or 0) * bv[3] * DOOM_UNIT
  -- A speed of N is N/8 Doom units a tic.
  local step = math.max(0.0005, (args[2] or 8) / 8 * 35 / 30 * DOOM_UNIT)
  if ACS_DEBUG then
    acs_say(string.format("lua move tag %d %s by %.3f (%d pieces) at tick %d",
      args[1], e.what, delta, #e.polys, Game.ticks))
  end
  for _, p in ipairs(e.polys) do
    local poly = acs_polygon(p)
    -- A surface already moving ignores the new move, as in Doom.
    if poly and not lua_motion[p] then
      lua_motion[p] = {surf = e.what, target = surface_of(poly, e.what).height + delta,
        step = step, tag = args[1]}
    end
  end
  return true
end

function lua_move_tick()
  for p, m in pairs(lua_motion) do
    local poly = acs_polygon(p)
    if not poly then
      lua_motion[p] = nil
    else
      local s = surface_of(poly, m.surf)
      local h = s.height
      if math.abs(m.target - h) <= m.step then
        s.height = m.target
        lua_motion[p] = nil
        if ACS_DEBUG then
          acs_say(string.format("lua move done: polygon %d %s at %.3f, tick %d", p, m.surf, m.target, Game.ticks))
        end
      elseif m.target > h then
        s.height = h + m.step
      else
        s.height = h - m.step
      end
    end
  end
end

local function tag_busy(tag)
  for _, m in pairs(lua_motion) do
    if m.tag == tag then return true end
  end
  local t = ACS_TAGS[tag]
  if not t then return false end
  local tg = acs_tag(t)
  return tg ~= nil and tg.active == true
end

-- Cameras --------------------------------------------------------------------

local function camera_off()
  if acs_cam then
    local cam = acs_cam
    pcall(function() cam:deactivate() end)
  end
  acs_cam, acs_cam_tid = nil, nil
end

function acs_camera(tid, player)
  camera_off()
  local spot = ACS_TIDS[tid]
  if ACS_DEBUG then
    acs_say("camera " .. tostring(tid)
      .. (spot and string.format(" at %.2f %.2f %.2f", spot[1], spot[2], spot[3]) or " unknown"))
  end
  if not spot or not player or tid == 0 or tid == acs_player_tid then return end
  local poly = polygon_at(spot[1], spot[2])
  if not poly then return end
  if ACS_DEBUG then acs_say("camera polygon " .. poly.index) end
  local ok, cam = pcall(function()
    local c = Cameras.new()
    c.path_points:new(spot[1], spot[2], spot[3], poly, 1000000000)
    c.path_angles:new(spot[4], spot[5], 1000000000)
    c:activate(player)
    return c
  end)
  if ok and cam then
    acs_cam, acs_cam_tid, acs_cam_since = cam, tid, Game.ticks
  end
end

function acs_camera_move(tid, player)
  local path = ACS_PATHS[tid]
  if not path or not player then return false end
  local polys = {}
  for i, pt in ipairs(path) do
    polys[i] = polygon_at(pt[1], pt[2])
    if not polys[i] then return false end
  end
  camera_off()
  if ACS_DEBUG then acs_say("camera " .. tid .. " moving: " .. #path .. " steps") end
  local ok, cam = pcall(function()
    local c = Cameras.new()
    for i, pt in ipairs(path) do
      c.path_points:new(pt[1], pt[2], pt[3], polys[i], pt[6])
      c.path_angles:new(pt[4], pt[5], pt[6])
    end
    c:activate(player)
    return c
  end)
  if not ok or not cam then return false end
  acs_cam, acs_cam_tid, acs_cam_since = cam, tid, Game.ticks
  return true
end

-- Line specials ------------------------------------------------------------------

local function join_args(args)
  local out = {}
  for i = 1, #args do out[i] = tostring(args[i]) end
  return table.concat(out, ",")
end

local function start(number, args, activator, always)
  return ACS.start(number, args, activator, always) and 1 or 0
end

-- TeleportOther and Thing_Move: the thing and what stands for it go to the spot.
local function move_thing(tid, spot_id, activator)
  local spot = ACS_TIDS[spot_id]
  if not spot or tid == 0 then return end
  local poly = polygon_at(spot[1], spot[2])
  for _, t in ipairs(ACS_THINGS) do
    if t.tid == tid and not t.done then
      for it in Items() do
        local ok, near = pcall(function() return (it.x - t.x) ^ 2 + (it.y - t.y) ^ 2 < 0.0625 end)
        if ok and near then
          pcall(function()
            local kind = it.type
            it:delete()
            Items.new(spot[1], spot[2], 0, poly, kind)
          end)
          break
        end
      end
      t.x, t.y = spot[1], spot[2]
    end
  end
  if tid == acs_player_tid then
    player_to(acs_player(activator), spot)
    return
  end
  for _, m in ipairs(bound(tid)) do
    pcall(function()
      if poly then m:position(spot[1], spot[2], poly.z, poly) end
      if spot[4] then m.facing = spot[4] end
    end)
  end
end

-- A script waking a sleeping monster: its full vitality becomes known, and a
-- Doom health counted while it slept (damage, SetActorProperty) carries over.
local function wake(m)
  if m.vitality >= 0 then return end
  m.active = true
  local f = acs_full[m.index]
  if not f then return end
  if f[2] <= 0 then f[2] = m.vitality end
  if f.hp then
    if f[1] > 0 and f[2] > 0 then m.vitality = math.max(1, math.floor(f.hp * f[2] / f[1])) end
    f.hp = nil
  end
end

local function damage_thing(sp, tid, amount)
  for _, m in ipairs(bound(tid)) do
    pcall(function()
      if not is_alive(m) then return end
      local f = acs_full[m.index]
      if sp == 119 and m.vitality < 0 then
        -- Asleep, it has no vitality yet: count the loss in Doom health.
        local hp = (f and (f.hp or f[1]) or 100) - amount
        if hp > 0 then
          if not f then
            f = {100, 0}
            acs_full[m.index] = f
          end
          f.hp = hp
          return
        end
      end
      wake(m)
      f = f or {100, m.vitality}
      if f[2] <= 0 then f[2] = m.vitality end
      local hit
      if sp == 133 then
        hit = 1000000
      else
        hit = math.min(1000000, math.ceil(amount * f[2] / f[1]))
      end
      -- A sure kill whatever the monster resists.
      if hit >= m.vitality then m.vitality = 1 end
      m:damage(math.max(hit, 1))
    end)
  end
end

local function hunt(m)
  wake(m)
  m.active = true
  if MONSTER_HUNT then MONSTER_HUNT[m.index] = m end
end

local function special(sp, args, activator, s)
  if ACS_DEBUG and #acs_log < 40 then
    acs_log[#acs_log + 1] = tostring(s and s.number) .. ":" .. sp .. "(" .. join_args(args) .. ")"
      .. (activator and "P" or "")
  end
  local a1 = args[1]
  if LUA_MOVED[a1] and lua_move_special(sp, args) then return 1 end
  if ACS_TAG_SPECIALS[sp] then
    local t = ACS_TAGS[a1 or 0]
    if t and sp == 10 then
      acs_close_doors(t)
    elseif t then
      local tg = acs_tag(t)
      if tg then tg.active = true end
    end
    return 1
  end
  if sp == 80 or sp == 226 then return start(a1, {args[3], args[4], args[5]}, activator, sp == 226) end
  if sp == 84 then
    ACS.start(a1, {args[2], args[3], args[4], args[5]}, activator, false)
    return 0
  end
  if sp == 83 then return start(a1, {args[3], args[4]}, activator, false) end
  if PO_SPECIALS and PO_SPECIALS[sp] then return po_special(sp, args) end
  if sp == 81 then
    ACS.suspend(a1)
    return 1
  end
  if sp == 82 then
    ACS.stop(a1)
    return 1
  end
  if sp == 243 or sp == 74 then
    if ACS_DEBUG then
      acs_say(string.format("exit: script %s, special %d, tick %d", tostring(s and s.number), sp, Game.ticks))
    end
    ACS_HOST.exit(false, activator)
    return 1
  end
  if sp == 244 then
    ACS_HOST.exit(true, activator)
    return 1
  end
  if sp == 70 or sp == 71 then
    local spot = ACS_TIDS[a1]
    if spot then player_to(acs_player(activator), spot) end
    return 1
  end
  if sp == 76 or sp == 125 then
    move_thing(a1 or 0, args[2], activator)
    return 1
  end
  if sp == 119 or sp == 133 then
    damage_thing(sp, a1, args[2] or 0)
    return 1
  end
  if sp == 177 then
    for _, m in ipairs(bound(a1)) do pcall(hunt, m) end
    return 1
  end
  if sp == 237 then
    local player = acs_player(activator)
    if acs_path_armed ~= nil and acs_path_armed == a1 and acs_camera_move(a1, player) then
      acs_path_armed = nil
    else
      acs_camera(a1, player)
    end
    return 1
  end
  local list = acs_spawned[a1]
  if (sp == 130 or sp == 131 or sp == 132) and list and #list > 0 then
    for _, m in ipairs(list) do
      pcall(function()
        if sp == 130 then
          hunt(m)
        elseif sp == 131 then
          m.active = false
        else
          m:delete()
        end
      end)
    end
    if sp == 132 then acs_spawned[a1] = nil end
    if sp == 130 and ACS_PATHS[a1] then acs_camera_move(a1, acs_player(activator)) end
    return 1
  end
  if sp == 130 then
    if ACS_PATHS[a1] then
      if acs_cam and acs_cam_tid == a1 then
        acs_camera_move(a1, acs_player(activator))
      else
        acs_path_armed = a1
      end
    end
    return 1
  end
  if sp == 131 or sp == 132 then
    if acs_cam and acs_cam_tid == a1 then camera_off() end
    return 1
  end
  if sp == 176 then
    if a1 == 0 and activator then acs_player_tid = args[2] end
    return 1
  end
  acs_unsupported["special " .. sp] = (acs_unsupported["special " .. sp] or 0) + 1
  return 0
end

-- Messages -------------------------------------------------------------------

local function send(text, activator)
  if activator then
    pcall(function() activator:print(text) end)
    return
  end
  for p in Players() do
    pcall(function() p:print(text) end)
  end
end

function acs_emit(p)
  p.shown = true
  local seen = acs_shown[p.text]
  if seen and Game.ticks - seen < 150 then return end
  acs_shown[p.text] = Game.ticks
  send(p.text, p.activator)
end

local function hud_print(text, activator, id, place)
  if not text:find("%S") then
    if id and id ~= 0 then send("\27HUD|" .. id .. "|0|0|0|0|0|0|-|", activator) end
    return
  end
  if not id or id == 0 then
    acs_anon_id = acs_anon_id - 1
    id = 1000000 + acs_anon_id
  end
  local font = (tostring(place.font or ""):gsub("|", ""))
  send(string.format("\27HUD|%d|%.3f|%.3f|%.2f|%d|%d|%d|%s|", id, place.x or 0, place.y or 0,
    place.seconds or 0, math.floor(place.hud_w or 0), math.floor(place.hud_h or 0),
    math.floor(place.colour or 0), font) .. text, activator)
end

local function plain_print(text, activator, id)
  if not text:find("%S") then return end
  if id and id ~= 0 then
    -- Redrawn every tick (typing, fading): show a line once it holds still.
    local key = "id" .. id
    local p = acs_pending[key]
    if p and p.text == text then return end
    if p and not p.shown and text:sub(1, #p.text) ~= p.text then acs_emit(p) end
    acs_pending[key] = {text = text, tick = Game.ticks, activator = activator, shown = false}
    return
  end
  local seen = acs_shown[text]
  if seen and Game.ticks - seen < 150 then return end
  acs_shown[text] = Game.ticks
  send(text, activator)
end

local function flush()
  local now = Game.ticks
  local ready = {}
  for key, p in pairs(acs_pending) do
    if not p.shown and now - p.tick >= 45 then ready[#ready + 1] = key end
  end
  table.sort(ready)
  for _, key in ipairs(ready) do acs_emit(acs_pending[key]) end
end

local function tint(c)
  return string.format("%d|%d|%d|%.3f", math.floor(c[1] or 0), math.floor(c[2] or 0),
    math.floor(c[3] or 0), c[4] or 0)
end

local function fade(from, to, seconds)
  send("\27FADE|" .. (from and tint(from) or "-|-|-|-") .. "|" .. tint(to) .. "|"
    .. string.format("%.3f", seconds or 0) .. "|", nil)
end

-- Actor properties (only health is known) -------------------------------------

local function actor_property(tid, prop, activator)
  if prop ~= 0 then return 0 end
  if is_player(tid, activator) then
    local p = acs_player(activator)
    if not p then return 0 end
    return math.floor(p.life * 100 / 150)
  end
  for _, m in ipairs(bound(tid)) do
    local h = alive_health(m)
    if h > 0 then return h end
  end
  return 0
end

local function set_actor_property(tid, prop, value, activator)
  if prop ~= 0 or is_player(tid, activator) then return end
  for _, m in ipairs(bound(tid)) do
    pcall(function()
      if not is_alive(m) then return end
      local f = acs_full[m.index]
      if not f then
        f = {100, math.max(0, m.vitality)}
        acs_full[m.index] = f
      end
      if value > f[1] then f[1] = value end
      if m.vitality < 0 then
        f.hp = value
      elseif f[2] > 0 then
        m.vitality = math.max(1, math.floor(value * f[2] / f[1]))
      end
    end)
  end
end

-- Thing ids that placed monsters carry.
local monster_ids = nil

-- Alive monsters bound to the id; without a kind asked for, a thing id that
-- only things other than monsters carry (a teleport destination, a map spot)
-- counts its spot as one thing, as Doom counts it.
local function thing_count(kind, tid)
  if not tid or tid == 0 then return 0 end
  local n = 0
  for _, m in ipairs(bound(tid)) do
    local ok, yes = pcall(is_alive, m)
    if ok and yes then n = n + 1 end
  end
  if (kind == nil or kind == 0) and ACS_TIDS[tid] then
    if not monster_ids then
      monster_ids = {}
      for _, row in ipairs(ACS_MONSTER_TIDS) do monster_ids[row[1]] = true end
    end
    if not monster_ids[tid] then n = n + 1 end
  end
  return n
end

-- Spawning ---------------------------------------------------------------------

-- A name upper-cased as the tables' names were (the interpreter knows how).
local function upper_name(name)
  local up = ACS and ACS.upper or string.upper
  return up(tostring(name))
end

local function spawn(class, spot_id, new_tid, angle)
  local name = upper_name(class)
  local kind, item, spot = ACS_SPAWN_KINDS[name], ACS_SPAWN_ITEMS[name], ACS_TIDS[spot_id]
  if ACS_DEBUG then
    acs_say("spawn " .. tostring(class) .. " at " .. tostring(spot_id) .. ": "
      .. (kind and tostring(kind) or "item " .. tostring(item)))
  end
  if not (kind or item) or not spot then return 0 end
  local poly = polygon_at(spot[1], spot[2])
  if not poly then return 0 end
  if not kind then
    local ok, it = pcall(Items.new, spot[1], spot[2], 0, poly, item)
    return (ok and it) and 1 or 0
  end
  local ok, m = pcall(Monsters.new, spot[1], spot[2], 0, poly, kind)
  if not ok or not m then return 0 end
  pcall(function()
    if ACS_DEBUG then
      acs_say(string.format("spawned %s: monster %d type %s at %.2f %.2f %.2f poly %d",
        tostring(class), m.index, tostring(kind), m.x, m.y, m.z, poly.index))
    end
    local facing = angle or spot[4]
    if facing then m.facing = facing end
  end)
  if new_tid and new_tid ~= 0 then bind(new_tid, m) end
  return 1
end

-- Levels -------------------------------------------------------------------------

local function exit(secret, activator)
  local level
  if secret then level = ACS_EXITS.secret else level = ACS_EXITS.normal end
  if ACS_DEBUG then acs_say("exit to level " .. tostring(level) .. " at tick " .. Game.ticks) end
  local p = acs_player(activator)
  if level and p then p:teleport_to_level(level) end
end

local function change_level(map, activator, s)
  local level = ACS_LEVELS[upper_name(map)]
  if ACS_DEBUG then
    acs_say(string.format("ChangeLevel(%s) from script %s at tick %d -> %s", tostring(map),
      tostring(s and s.number), Game.ticks, tostring(level)))
  end
  local p = acs_player(activator)
  if level and p then p:teleport_to_level(level) end
end

local function player_count()
  local n = 0
  for _ in Players() do n = n + 1 end
  return n
end

ACS_HOST = {
  special = special,
  print = function(text, activator, bold, id, place)
    text = tostring(text or "")
    if place then hud_print(text, activator, id, place) else plain_print(text, activator, id) end
  end,
  flush = flush,
  spawn = spawn,
  actor_property = actor_property,
  set_actor_property = set_actor_property,
  thing_count = thing_count,
  fade = fade,
  tag_busy = tag_busy,
  random = function(lo, hi)
    if hi < lo then lo, hi = hi, lo end
    return lo + Game.global_random(hi - lo + 1)
  end,
  exit = exit,
  change_level = change_level,
  unsupported = function(what)
    acs_unsupported[what] = (acs_unsupported[what] or 0) + 1
  end,
  use_down = function() return acs_use_now == true end,
  use_was_down = function() return acs_use_before == true end,
  log = function(text)
    if ACS_DEBUG and #acs_log < 80 and not acs_logged[text] then
      acs_logged[text] = true
      acs_log[#acs_log + 1] = text
    end
  end,
  player_name = function(player) return player and player.name or "" end,
  player_count = player_count,
  player_number = function(player) return player and player.index or 0 end,
  game_type = function() return player_count() > 1 and 1 or 0 end,
  skill = function()
    local ok, index = pcall(function() return Game.difficulty.index end)
    return (ok and index) or 2
  end,
  tics = function() return math.floor(Game.ticks * 35 / 30) end,
  callfunc = function(index) return 0 end,
  player_info = function(name) return name == "PLAYERINFO120" and 100 or 0 end,
  save_string = function(text)
    acs_saved[#acs_saved + 1] = text
    return 0
  end,
}
