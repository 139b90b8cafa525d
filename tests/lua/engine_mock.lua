-- A small stand-in for the engine's Lua interface, enough to run a level
-- script off the engine: Triggers, Game, Players, Polygons, Platforms, Tags,
-- Monsters, Items, ItemTypes, Cameras (bit32 comes with Lua 5.2). Prints are
-- captured, ticks are stepped by the test, the player and monsters are moved
-- by the test.
--
-- The level is one plain table made by M.level{...} (see there), so a
-- converted map file can be dumped into the same form and driven here.
--
-- Also here: builders of level-script text in the writer's exact table forms
-- (M.act, M.mech_half, M.acs_half, M.script), reading the stored runtime from
-- tools/.
local M = {}

-- Level data ---------------------------------------------------------------------

-- Platform static flags, as the converter writes them.
M.PF = {
  initially_active = 0x1, initially_extended = 0x2, deactivates_at_each_level = 0x4,
  deactivates_at_initial_level = 0x8, extends_floor_to_ceiling = 0x20,
  comes_from_floor = 0x40, comes_from_ceiling = 0x80, activates_only_once = 0x400,
  player_controllable = 0x2000, monster_controllable = 0x4000, is_locked = 0x1000000,
  is_door = 0x4000000,
}
M.DOOR_FLAGS = 0x408A2A2 + 0x8     -- a Doom "raise" door: opens, waits, closes
M.OPEN_DOOR_FLAGS = 0x408A2A2 + 0x4 -- a Doom "open" door: stays open
M.LIFT_FLAGS = 0xC6248

-- A rectangle polygon.
function M.box(x0, y0, x1, y1, floor, ceiling, extra)
  local p = {vertices = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, floor = floor or 0, ceiling = ceiling or 2}
  for k, v in pairs(extra or {}) do p[k] = v end
  return p
end

-- Level form (lists are 1-based Lua lists; engine numbers are the position - 1):
--   polygons  = { {vertices = {{x, y}, ...} (convex), floor = h, ceiling = h, type = n,
--                  permutation = n}, ... }   (type 10 teleporter to polygon permutation,
--                                             type 18 exit to level permutation)
--   platforms = { {polygon = n, flags = bits (M.PF), tag = n (0 none), speed = world units a tick,
--                  delay = ticks, min = h, max = h}, ... }
--   players   = { {x =, y =, yaw = degrees, life = 150, name = "..."}, ... }  (or player = {...})
--   monsters  = { {x =, y =, type = n, vitality = -1 (asleep) or n, full = n, facing =,
--                  resist = the part of damage it takes (1)}, ... }
--   items     = { {x =, y =, type = n or mnemonic}, ... }
function M.level(t)
  local L = {polygons = {}, platforms = {}, players = {}, monsters = {}, items = {}}
  for i, p in ipairs(t.polygons or {}) do
    assert(p.vertices and #p.vertices >= 3, "polygon " .. (i - 1) .. " needs three vertices")
    L.polygons[i] = {vertices = p.vertices, floor = p.floor or 0, ceiling = p.ceiling or 2, type = p.type or 0,
      permutation = p.permutation or 0}
  end
  for i, p in ipairs(t.platforms or {}) do
    assert(p.polygon and L.polygons[p.polygon + 1], "platform " .. (i - 1) .. " names no polygon")
    L.platforms[i] = {polygon = p.polygon, flags = p.flags or M.DOOR_FLAGS, tag = p.tag or 0,
      speed = p.speed or 0.1, delay = p.delay or 0, min = p.min, max = p.max}
  end
  local players = t.players or {t.player or {}}
  for i, p in ipairs(players) do
    L.players[i] = {x = p.x or 0, y = p.y or 0, yaw = p.yaw or 0, life = p.life or 150,
      name = p.name or ("player " .. (i - 1))}
  end
  for i, m in ipairs(t.monsters or {}) do
    L.monsters[i] = {x = m.x, y = m.y, type = m.type or 0, vitality = m.vitality or -1,
      full = m.full or 100, facing = m.facing or 0, resist = m.resist or 1}
  end
  for i, it in ipairs(t.items or {}) do
    L.items[i] = {x = it.x, y = it.y, type = it.type}
  end
  return L
end

local ITEM_NAMES = {[0] = "knife", [1] = "magnum", [2] = "magnum ammo", [5] = "assault rifle",
  [18] = "oxygen", [19] = "energy", [22] = "shotgun", [24] = "spht door key", [25] = "uplink chip"}

-- Geometry -------------------------------------------------------------------------

local function contains(verts, x, y)
  local pos, neg = false, false
  local n = #verts
  for i = 1, n do
    local a, b = verts[i], verts[i % n + 1]
    local c = (b[1] - a[1]) * (y - a[2]) - (b[2] - a[2]) * (x - a[1])
    if c > 1e-9 then pos = true elseif c < -1e-9 then neg = true end
    if pos and neg then return false end
  end
  return true
end

-- The world: engine state and the script's environment ------------------------------

local World = {}
World.__index = World

local function strict(name, fields)
  -- Reading a field the engine does not have is an error, as in the engine.
  return setmetatable(fields, {__index = function(_, k) error(name .. " has no field " .. tostring(k), 2) end})
end

local function new_env(w)
  local env = {}
  for _, k in ipairs({"assert", "error", "ipairs", "next", "pairs", "pcall", "xpcall", "rawequal",
      "rawget", "rawset", "rawlen", "select", "setmetatable", "getmetatable", "tonumber", "tostring",
      "type"}) do
    env[k] = _G[k]
  end
  for _, k in ipairs({"string", "table", "math", "bit32"}) do
    local copy = {}
    for name, f in pairs(_G[k]) do copy[name] = f end
    env[k] = copy
  end
  env.print = function(...)
    local parts = {}
    for i = 1, select("#", ...) do parts[i] = tostring((select(i, ...))) end
    w.console[#w.console + 1] = table.concat(parts, "\t")
  end
  env._G = env
  return env
end

local function copy(v)
  if type(v) ~= "table" then return v end
  local out = {}
  for k, x in pairs(v) do out[k] = copy(x) end
  return out
end

-- The engine state of a level (a copy: the level table itself is never changed).
function M.world(level)
  level = copy(level)
  local w = setmetatable({level = level, t = 0, prints = {}, console = {}, sounds = {}, exits = {},
    cameras = {}, camera = nil, random_seed = 12345, tag_log = {}, plat_log = {}}, World)
  w.env = new_env(w)
  local env = w.env

  -- Tags
  local tag_cache = {}
  local plats -- platform records
  local function tag_obj(n)
    if type(n) ~= "number" or n < 0 or n ~= math.floor(n) then return nil end
    local t = tag_cache[n]
    if t then return t end
    t = setmetatable({}, {
      __index = function(_, k)
        if k == "index" then return n end
        if k == "active" then
          for _, p in ipairs(plats) do
            if p.tag == n and p.active then return true end
          end
          return false
        end
        error("tag has no field " .. tostring(k), 2)
      end,
      __newindex = function(_, k, v)
        assert(k == "active", "tag field " .. tostring(k) .. " is read-only")
        w.tag_log[#w.tag_log + 1] = {tag = n, active = v, tick = w.t}
        for _, p in ipairs(plats) do
          if p.tag == n then w:set_platform_active(p, v) end
        end
      end,
    })
    tag_cache[n] = t
    return t
  end
  env.Tags = setmetatable({}, {__index = function(_, n) return tag_obj(n) end})

  -- Polygons
  w.polys = {}
  local poly_obj = {}
  for i, rec in ipairs(level.polygons) do
    local n = i - 1
    local sx, sy = 0, 0
    for _, v in ipairs(rec.vertices) do sx, sy = sx + v[1], sy + v[2] end
    rec.index = n
    rec.cx, rec.cy = sx / #rec.vertices, sy / #rec.vertices
    w.polys[n] = rec
    local floor = setmetatable({}, {
      __index = function(_, k) assert(k == "height", "floor has no field " .. tostring(k)) return rec.floor end,
      __newindex = function(_, k, v) assert(k == "height") rec.floor = v end})
    local ceiling = setmetatable({}, {
      __index = function(_, k) assert(k == "height", "ceiling has no field " .. tostring(k)) return rec.ceiling end,
      __newindex = function(_, k, v) assert(k == "height") rec.ceiling = v end})
    poly_obj[n] = setmetatable({}, {
      __index = function(self, k)
        if k == "index" then return n end
        if k == "x" then return rec.cx end
        if k == "y" then return rec.cy end
        if k == "z" then return rec.floor end
        if k == "floor" then return floor end
        if k == "ceiling" then return ceiling end
        if k == "type" then return rec.type end
        if k == "platform" then return rec.platform and rec.platform.obj or nil end
        if k == "contains" then return function(_, x, y) return contains(rec.vertices, x, y) end end
        error("polygon has no field " .. tostring(k), 2)
      end,
      __newindex = function() error("polygon fields are read-only here", 2) end,
    })
    rec.obj = poly_obj[n]
  end
  local function poly_of(p)
    if type(p) == "number" then return w.polys[p] end
    if type(p) == "table" then return w.polys[p.index] end
    return nil
  end
  w.poly_of = poly_of
  env.Polygons = setmetatable({}, {
    __index = function(_, n) return poly_obj[n] end,
    __call = function()
      local i = -1
      return function()
        i = i + 1
        return poly_obj[i]
      end
    end,
  })

  -- Platforms
  plats = {}
  w.plats = plats
  local plat_obj = {}
  for i, spec in ipairs(level.platforms) do
    local n = i - 1
    local f = spec.flags
    local function has(bit) return bit32.band(f, bit) ~= 0 end
    local prec = w.polys[spec.polygon]
    local p = {index = n, polygon = prec, tag = spec.tag, speed = spec.speed, delay = spec.delay,
      from_ceiling = has(M.PF.comes_from_ceiling), from_floor = has(M.PF.comes_from_floor),
      initially_extended = has(M.PF.initially_extended), each_level = has(M.PF.deactivates_at_each_level),
      initial_level = has(M.PF.deactivates_at_initial_level), once = has(M.PF.activates_only_once),
      locked = has(M.PF.is_locked), active = false, extending = false, waiting = 0, activations = 0}
    local lo = spec.min or prec.floor
    local hi = spec.max or prec.ceiling
    if not p.from_ceiling and not p.from_floor then p.from_floor = true end
    if p.from_ceiling and p.from_floor then
      local mid = (lo + hi) / 2
      p.floor_lo, p.floor_hi, p.ceil_lo, p.ceil_hi = lo, mid, mid, hi
    elseif p.from_ceiling then
      p.floor_lo, p.floor_hi, p.ceil_lo, p.ceil_hi = prec.floor, prec.floor, lo, hi
    else
      p.floor_lo, p.floor_hi, p.ceil_lo, p.ceil_hi = lo, hi, prec.ceiling, prec.ceiling
    end
    -- Extended: the floor up and the ceiling down (a shut door, a raised floor).
    if p.initially_extended then
      if p.from_floor then prec.floor = p.floor_hi end
      if p.from_ceiling then prec.ceiling = p.ceil_lo end
    else
      if p.from_floor then prec.floor = p.floor_lo end
      if p.from_ceiling then prec.ceiling = p.ceil_hi end
    end
    prec.platform = p
    plats[i] = p
    p.obj = setmetatable({}, {
      __index = function(_, k)
        if k == "index" then return n end
        if k == "tag" then return p.tag ~= 0 and tag_obj(p.tag) or nil end
        if k == "active" then return p.active end
        if k == "extending" then return p.extending end
        if k == "contracting" then return not p.extending end
        if k == "speed" then return p.speed end
        if k == "locked" then return p.locked end
        if k == "comes_from_ceiling" then return p.from_ceiling end
        if k == "comes_from_floor" then return p.from_floor end
        if k == "floor_height" then return prec.floor end
        if k == "ceiling_height" then return prec.ceiling end
        if k == "minimum_floor_height" then return p.floor_lo end
        if k == "maximum_floor_height" then return p.floor_hi end
        if k == "minimum_ceiling_height" then return p.ceil_lo end
        if k == "maximum_ceiling_height" then return p.ceil_hi end
        if k == "polygon" then return prec.obj end
        error("platform has no field " .. tostring(k), 2)
      end,
      __newindex = function(_, k, v)
        -- Every change the script makes, for tests that count what fired.
        w.plat_log[#w.plat_log + 1] = {platform = n, field = k, value = v, tick = w.t}
        if k == "active" then w:set_platform_active(p, v)
        elseif k == "extending" then p.extending = v and true or false
        elseif k == "contracting" then p.extending = not v
        elseif k == "speed" then p.speed = v
        elseif k == "locked" then p.locked = v and true or false
        elseif k == "floor_height" then prec.floor = v
        elseif k == "ceiling_height" then prec.ceiling = v
        else error("platform field " .. tostring(k) .. " is read-only here", 2) end
      end,
    })
    plat_obj[n] = p.obj
  end
  env.Platforms = setmetatable({}, {
    __index = function(_, n) return plat_obj[n] end,
    __call = function()
      local i = -1
      return function()
        i = i + 1
        return plat_obj[i]
      end
    end,
  })

  -- Item types and items
  local type_cache = {}
  local function item_type(k)
    local n = k
    if type(k) == "string" then
      n = nil
      for idx, name in pairs(ITEM_NAMES) do
        if name == k then n = idx end
      end
      if not n then return nil end
    elseif type(k) == "table" then
      n = k.index
    end
    if type(n) ~= "number" then return nil end
    local t = type_cache[n]
    if not t then
      t = strict("item type", {index = n, mnemonic = ITEM_NAMES[n] or tostring(n)})
      type_cache[n] = t
    end
    return t
  end
  env.ItemTypes = setmetatable({}, {__index = function(_, k) return item_type(k) end})
  w.items = {}
  local function add_item(x, y, z, prec, kind)
    local t = assert(item_type(kind), "no item type " .. tostring(kind))
    local rec = {index = #w.items, x = x, y = y, z = z or 0, polygon = prec, type = t, valid = true}
    rec.obj = setmetatable({}, {
      __index = function(_, k)
        if k == "valid" then return rec.valid end
        if not rec.valid then error("invalid item", 2) end
        if k == "delete" then return function() rec.valid = false end end
        if k == "polygon" then return rec.polygon and rec.polygon.obj end
        local v = rec[k]
        if v == nil then error("item has no field " .. tostring(k), 2) end
        return v
      end,
      __newindex = function() error("item fields are read-only here", 2) end,
    })
    w.items[#w.items + 1] = rec
    return rec
  end
  for _, it in ipairs(level.items) do
    add_item(it.x, it.y, 0, w:polygon_at(it.x, it.y), it.type)
  end
  -- The call of an object list (Items(), Monsters()): the objects of w[key]
  -- still valid, in order.
  local function valid_objects(key)
    return function()
      local i = 0
      return function()
        local list = w[key]
        repeat
          i = i + 1
        until not list[i] or list[i].valid
        return list[i] and list[i].obj
      end
    end
  end
  env.Items = setmetatable({
    new = function(x, y, z, poly, kind)
      local prec = poly_of(poly)
      assert(prec, "Items.new needs a polygon")
      return add_item(x, y, z, prec, kind).obj
    end,
  }, {
    __call = valid_objects("items"),
  })

  -- Monsters
  w.monsters = {}
  local function add_monster(spec, prec)
    local rec = {index = #w.monsters, type = spec.type, x = spec.x, y = spec.y, z = prec and prec.floor or 0,
      polygon = prec, facing = spec.facing or 0, vitality = spec.vitality or -1, full = spec.full or 100,
      active = false, valid = true, damage_taken = {}, resist = spec.resist or 1}
    rec.obj = setmetatable({}, {
      __index = function(_, k)
        if k == "valid" then return rec.valid end
        if not rec.valid then error("invalid monster", 2) end
        if k == "player" then return nil end
        if k == "position" then
          return function(_, x, y, z, poly)
            rec.x, rec.y, rec.z, rec.polygon = x, y, z, poly_of(poly)
          end
        end
        if k == "move_by_path" then return function(_, poly) rec.path_target = poly_of(poly) end end
        if k == "damage" then
          return function(_, amount)
            rec.damage_taken[#rec.damage_taken + 1] = amount
            if rec.vitality < 0 then rec.vitality = rec.full end
            -- Some monsters take only part of the damage dealt.
            rec.vitality = rec.vitality - amount * rec.resist
            rec.active = true
            if rec.vitality <= 0 then rec.valid = false end
          end
        end
        if k == "delete" then return function() rec.valid, rec.deleted = false, true end end
        if k == "polygon" then return rec.polygon and rec.polygon.obj end
        local v = rec[k]
        if v == nil then error("monster has no field " .. tostring(k), 2) end
        return v
      end,
      __newindex = function(_, k, v)
        if not rec.valid then error("invalid monster", 2) end
        if k == "active" then
          -- Waking gives a monster its vitality.
          if v and rec.vitality < 0 then rec.vitality = rec.full end
          rec.active = v and true or false
        elseif k == "vitality" then rec.vitality = v
        elseif k == "facing" then rec.facing = v
        else error("monster field " .. tostring(k) .. " is read-only here", 2) end
      end,
    })
    w.monsters[#w.monsters + 1] = rec
    return rec
  end
  w.add_monster = add_monster
  for _, m in ipairs(level.monsters) do add_monster(m, w:polygon_at(m.x, m.y)) end
  env.Monsters = setmetatable({
    new = function(x, y, z, poly, kind)
      local prec = poly_of(poly)
      assert(prec, "Monsters.new needs a polygon")
      return add_monster({x = x, y = y, type = kind, full = w.monster_full and w.monster_full[kind]}, prec).obj
    end,
  }, {
    __call = valid_objects("monsters"),
  })

  -- Players
  w.players = {}
  local player_obj = {}
  for i, spec in ipairs(level.players) do
    local n = i - 1
    local prec = w:polygon_at(spec.x, spec.y)
    local rec = {index = n, name = spec.name, x = spec.x, y = spec.y, z = prec and prec.floor or 0,
      yaw = spec.yaw, life = spec.life, polygon = prec, trigger = false}
    local flags = setmetatable({}, {__index = function(_, k)
      assert(k == "action_trigger", "action flags have no field " .. tostring(k))
      return rec.trigger
    end})
    rec.obj = setmetatable({}, {
      __index = function(_, k)
        if k == "print" then
          return function(_, text) w.prints[#w.prints + 1] = {player = n, text = text, tick = w.t} end
        end
        if k == "position" then
          return function(_, x, y, z, poly)
            rec.x, rec.y, rec.z, rec.polygon = x, y, z, poly_of(poly)
          end
        end
        if k == "teleport_to_level" then
          return function(_, level_index) w.exits[#w.exits + 1] = {player = n, level = level_index, tick = w.t} end
        end
        if k == "play_sound" then
          return function(_, name, pitch) w.sounds[#w.sounds + 1] = {player = n, name = name, pitch = pitch} end
        end
        if k == "action_flags" then return flags end
        if k == "polygon" then return rec.polygon and rec.polygon.obj end
        local v = rec[k]
        if v == nil then error("player has no field " .. tostring(k), 2) end
        return v
      end,
      __newindex = function(_, k, v)
        if k == "yaw" or k == "life" then rec[k] = v
        else error("player field " .. tostring(k) .. " is read-only here", 2) end
      end,
    })
    w.players[n] = rec
    player_obj[n] = rec.obj
  end
  env.Players = setmetatable({}, {
    __index = function(_, n) return player_obj[n] end,
    __call = function()
      local i = -1
      return function()
        i = i + 1
        return player_obj[i]
      end
    end,
  })

  -- Cameras
  env.Cameras = {
    new = function()
      local cam = {points = {}, angles = {}, active = false}
      local obj
      obj = {
        path_points = {new = function(_, x, y, z, poly, ticks)
          assert(poly_of(poly), "camera point needs a polygon")
          cam.points[#cam.points + 1] = {x, y, z, poly_of(poly).index, ticks}
        end},
        path_angles = {new = function(_, yaw, pitch, ticks) cam.angles[#cam.angles + 1] = {yaw, pitch, ticks} end},
        activate = function(_, player)
          cam.active, cam.player = true, player and player.index
          w.camera = cam
        end,
        deactivate = function()
          cam.active = false
          if w.camera == cam then w.camera = nil end
        end,
      }
      w.cameras[#w.cameras + 1] = cam
      return obj
    end,
  }

  -- Game
  env.Game = setmetatable({
    global_random = function(n)
      w.random_seed = (w.random_seed * 1103515245 + 12345) % 2147483648
      return w.random_seed % n
    end,
    difficulty = strict("difficulty", {index = 2}),
  }, {__index = function(_, k)
    if k == "ticks" then return w.t end
    error("Game has no field " .. tostring(k), 2)
  end})
  return w
end

-- Engine behaviour ----------------------------------------------------------------

-- Polygons by grid square of GRID world units (every square their bounding
-- box touches, in polygon order), so that real levels of thousands of
-- polygons answer quickly; the answer is still the first polygon holding the point.
local GRID = 4

local function polygon_grid(polygons)
  local grid = {}
  for i, rec in ipairs(polygons) do
    local x0, y0, x1, y1 = math.huge, math.huge, -math.huge, -math.huge
    for _, v in ipairs(rec.vertices) do
      x0, y0, x1, y1 = math.min(x0, v[1]), math.min(y0, v[2]), math.max(x1, v[1]), math.max(y1, v[2])
    end
    for gx = math.floor(x0 / GRID), math.floor(x1 / GRID) do
      for gy = math.floor(y0 / GRID), math.floor(y1 / GRID) do
        local key = gx .. "," .. gy
        local list = grid[key]
        if not list then
          list = {}
          grid[key] = list
        end
        list[#list + 1] = i
      end
    end
  end
  return grid
end

function World:polygon_at(x, y)
  if not self.grid then self.grid = polygon_grid(self.level.polygons) end
  local list = self.grid[math.floor(x / GRID) .. "," .. math.floor(y / GRID)]
  for _, i in ipairs(list or {}) do
    local rec = self.level.polygons[i]
    if contains(rec.vertices, x, y) then return rec end
  end
  return nil
end

local function fully_extended(p)
  local pr = p.polygon
  return (not p.from_floor or pr.floor >= p.floor_hi - 1e-9) and (not p.from_ceiling or pr.ceiling <= p.ceil_lo + 1e-9)
end

local function fully_contracted(p)
  local pr = p.polygon
  return (not p.from_floor or pr.floor <= p.floor_lo + 1e-9) and (not p.from_ceiling or pr.ceiling >= p.ceil_hi - 1e-9)
end

-- Activating a platform that stands at one end sends it toward the other.
function World:set_platform_active(p, on)
  if not on then
    p.active = false
    return
  end
  if p.active then return end
  if p.once and p.activations > 0 then return end
  p.activations = p.activations + 1
  p.active, p.waiting = true, 0
  if fully_extended(p) then p.extending = false elseif fully_contracted(p) then p.extending = true end
end

-- The player using a player-controllable platform (a Doom door) directly.
function World:use_platform(index)
  local p = assert(self.plats[index + 1], "no platform " .. index)
  if p.locked then return false end
  self:set_platform_active(p, true)
  return true
end

local function approach(v, target, step)
  if math.abs(target - v) <= step then return target, true end
  return v + (target > v and step or -step), false
end

function World:step_platforms()
  for _, p in ipairs(self.plats) do
    if p.active then
      if p.waiting > 0 then
        p.waiting = p.waiting - 1
      else
        local pr, done_f, done_c = p.polygon, true, true
        if p.from_floor then
          pr.floor, done_f = approach(pr.floor, p.extending and p.floor_hi or p.floor_lo, p.speed)
        end
        if p.from_ceiling then
          pr.ceiling, done_c = approach(pr.ceiling, p.extending and p.ceil_lo or p.ceil_hi, p.speed)
        end
        if done_f and done_c then
          local at_initial = p.extending == p.initially_extended
          if p.each_level or (p.initial_level and at_initial) then
            p.active = false
          else
            p.waiting = p.delay
          end
          p.extending = not p.extending
        end
      end
    end
  end
end

function World:load(text, name)
  local chunk, err = load(text, "=" .. (name or "LUAS"), "t", self.env)
  if not chunk then error("level script does not load: " .. err, 2) end
  chunk()
  return self
end

function World:init(restoring)
  self.env.Triggers.init(restoring and true or false)
  return self
end

-- The engine's own polygon features: a player in a teleporter polygon goes to
-- the centre of its destination, one in an exit polygon leaves the level.
function World:step_polygons()
  for n, rec in pairs(self.players) do
    local pr = rec.polygon
    if pr and pr.type == 10 and self.polys[pr.permutation] then
      local dest = self.polys[pr.permutation]
      rec.x, rec.y, rec.z, rec.polygon = dest.cx, dest.cy, dest.floor, dest
      self.teleports = (self.teleports or 0) + 1
    elseif pr and pr.type == 18 and not rec.exited then
      rec.exited = true
      self.exits[#self.exits + 1] = {player = n, level = pr.permutation, tick = self.t}
    end
  end
end

-- One engine tick: the script's idle hook, then the engine moves platforms
-- and acts on the polygons the players stand in.
function World:tick(n)
  for _ = 1, n or 1 do
    self.env.Triggers.idle()
    self:step_platforms()
    self:step_polygons()
    self.t = self.t + 1
  end
  return self
end

function World:player(n)
  return self.players[n or 0]
end

function World:move(x, y, yaw, n)
  local rec = self.players[n or 0]
  rec.x, rec.y = x, y
  if yaw then rec.yaw = yaw end
  rec.polygon = self:polygon_at(x, y)
  if rec.polygon then rec.z = rec.polygon.floor end
  return self
end

-- Walks the player in a straight line, one tick per step.
function World:walk(x, y, steps, n)
  local rec = self.players[n or 0]
  local x0, y0 = rec.x, rec.y
  for i = 1, steps do
    self:move(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps, nil, n)
    self:tick()
  end
  return self
end

function World:hold(down, n)
  self.players[n or 0].trigger = down and true or false
  return self
end

-- Presses the action key for one tick, then lets it go for one.
function World:press(n)
  self:hold(true, n):tick()
  self:hold(false, n):tick()
  return self
end

function World:move_monster(i, x, y)
  local rec = self.monsters[i + 1]
  rec.x, rec.y = x, y
  rec.polygon = self:polygon_at(x, y)
  return self
end

-- The player picks up an item: the engine removes it and tells the script.
function World:pickup(i, n)
  local rec = assert(self.items[i + 1], "no item " .. i)
  rec.valid = false
  self.env.Triggers.got_item(rec.type, self.players[n or 0].obj)
  return self
end

-- The player uses a tag switch on the given side.
function World:switch(side, tag, n)
  self.env.Triggers.tag_switch(tag or 0, self.players[n or 0].obj, side and {index = side} or nil)
  return self
end

function World:texts(n)
  local out = {}
  for _, p in ipairs(self.prints) do
    if n == nil or p.player == n then out[#out + 1] = p.text end
  end
  return out
end

function World:count(text)
  local c = 0
  for _, p in ipairs(self.prints) do
    if p.text == text then c = c + 1 end
  end
  return c
end

function World:printed(pattern)
  for _, p in ipairs(self.prints) do
    if p.text:find(pattern) then return true end
  end
  return false
end

function World:clear_prints()
  self.prints = {}
  return self
end

-- Level script text in the writer's forms ----------------------------------------------

local function read(path)
  local f = assert(io.open(path, "rb"), "cannot read " .. path)
  local s = f:read("*a")
  f:close()
  return s
end
M.read = read

function M.runtime(name)
  return read("tools/" .. name .. ".lua")
end

local function f4(x) return string.format("%.4f", x) end
local function fn(x, d) return string.format("%." .. d .. "f", x) end
local function join(list)
  local out = {}
  for i, v in ipairs(list) do out[i] = tostring(v) end
  return table.concat(out, ",")
end
local function script_q(s)
  if type(s) == "string" then return '"' .. s:gsub('"', "") .. '"' end
  return tostring(s)
end
M.f4, M.join = f4, join

-- One row of acts, as {tag=, once=, key=, walk={x0,y0,x1,y1}, acs={script,{args},always},
-- po={...}, sp={...}, tele={x,y,facing}, exit=, moves={{polygon, "x"|"c"|nil},...},
-- used={u0,u1,u2,u3}, ub=, switched=true (no used fields)}.
function M.act(a)
  local s = "  {tag=" .. (a.tag or 0) .. ", once=" .. tostring(a.once or false) .. ", key="
    .. (a.key and ('"' .. a.key .. '"') or "nil")
  if a.walk then
    s = s .. ", x0=" .. f4(a.walk[1]) .. ", y0=" .. f4(a.walk[2]) .. ", x1=" .. f4(a.walk[3]) .. ", y1=" .. f4(a.walk[4])
  end
  if a.acs then
    s = s .. ", acs={" .. script_q(a.acs[1]) .. ",{" .. join(a.acs[2] or {}) .. "}," .. tostring(a.acs[3] or false) .. "}"
  end
  if a.po and #a.po > 0 then s = s .. ", po={" .. join(a.po) .. "}" end
  if a.sp and #a.sp > 0 then s = s .. ", sp={" .. join(a.sp) .. "}" end
  if a.tele then s = s .. ", tele={" .. f4(a.tele[1]) .. "," .. f4(a.tele[2]) .. "," .. fn(a.tele[3], 2) .. "}" end
  if a.exit then s = s .. ", exit=" .. a.exit end
  if a.moves then
    local pairs_, any = {}, false
    for i, m in ipairs(a.moves) do
      pairs_[i] = "{" .. m[1] .. "," .. (m[2] and ('"' .. m[2] .. '"') or "nil") .. "}"
      if m[2] then any = true end
    end
    if any then s = s .. ", moves={" .. table.concat(pairs_, ",") .. "}" end
  end
  if a.used and not a.switched then
    s = s .. ", u0=" .. f4(a.used[1]) .. ", u1=" .. f4(a.used[2]) .. ", u2=" .. f4(a.used[3]) .. ", u3=" .. f4(a.used[4])
    if a.ub then s = s .. ", ub=true" end
  end
  return s .. "},"
end

local function rows(list, fmt)
  local out = {}
  for i, r in ipairs(list or {}) do out[i] = fmt(r) end
  return table.concat(out, ",")
end

-- The mechanisms half, piece by piece as the writer lays it out. t holds:
-- acts (list for M.act), po_tags {{po, tag}}, door_groups {{p,...}}, switch_at {{side, act index}},
-- use_range, test_use "x,y,yaw,tick", test_buttons, start_at "x,y,yaw[,tick]", keys {{x, y, colour}},
-- monster_teles {{x1,y1,x2,y2,dx,dy,facing,side,once}}, locked {{colour, {p,...}}}.
function M.mech_half(t)
  local pieces = {"-- Doom mechanisms (tools/wadmorph): walk-over lines, switches, keys.", "local acts = {"}
  for _, a in ipairs(t.acts or {}) do pieces[#pieces + 1] = M.act(a) end
  pieces[#pieces + 1] = "}"
  local po = {}
  for i, r in ipairs(t.po_tags or {}) do po[i] = r end
  table.sort(po, function(a, b) return a[1] < b[1] or (a[1] == b[1] and a[2] < b[2]) end)
  pieces[#pieces + 1] = "PO_TAGS = {" .. rows(po, function(r) return "[" .. r[1] .. "]=" .. r[2] end) .. "}"
  pieces[#pieces + 1] = M.runtime("doom_po")
  pieces[#pieces + 1] = "local door_groups = {" .. rows(t.door_groups, function(g) return "{" .. join(g) .. "}" end) .. "}"
  pieces[#pieces + 1] = M.runtime("doom_doors")
  local sw = {}
  for i, r in ipairs(t.switch_at or {}) do sw[i] = r end
  table.sort(sw, function(a, b) return a[2] < b[2] end)
  pieces[#pieces + 1] = "local switch_at = {" .. rows(sw, function(r) return "[" .. r[1] .. "]=" .. (r[2] + 1) end) .. "}"
  pieces[#pieces + 1] = "USE_RANGE = " .. f4(t.use_range or 1)
  pieces[#pieces + 1] = "local TEST_USE = " .. (t.test_use and ("{" .. t.test_use .. "}") or "nil")
  pieces[#pieces + 1] = "local TEST_BUTTONS = " .. tostring(t.test_buttons or false)
  pieces[#pieces + 1] = "local START_AT = " .. (t.start_at and ("{" .. t.start_at .. "}") or "nil")
  pieces[#pieces + 1] = "local keys = {" .. rows(t.keys, function(k)
    return "{x=" .. fn(k[1], 3) .. ", y=" .. fn(k[2], 3) .. ", c=\"" .. k[3] .. "\"}"
  end) .. "}"
  pieces[#pieces + 1] = "local monster_teles = {" .. rows(t.monster_teles, function(r)
    return "{" .. f4(r[1]) .. "," .. f4(r[2]) .. "," .. f4(r[3]) .. "," .. f4(r[4]) .. "," .. f4(r[5]) .. ","
      .. f4(r[6]) .. "," .. fn(r[7], 1) .. "," .. r[8] .. "," .. tostring(r[9]) .. "}"
  end) .. "}"
  local lk = {}
  for i, r in ipairs(t.locked or {}) do lk[i] = r end
  table.sort(lk, function(a, b) return a[1] < b[1] end)
  pieces[#pieces + 1] = "local locked = {" .. rows(lk, function(r) return r[1] .. "={" .. join(r[2]) .. "}" end) .. "}"
  pieces[#pieces + 1] = M.runtime("doom_mech")
  return table.concat(pieces, "\n")
end

M.ACS_TAG_SPECIALS = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 35, 36, 37, 40, 41,
  42, 43, 44, 45, 46, 47, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 94, 95, 96, 97, 98, 99, 168, 172, 192, 193,
  194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 206, 207, 217, 228, 230, 231, 238, 239, 240, 241, 242, 245,
  246, 247, 249, 250, 251, 252, 253, 254, 255, 256}

-- A stand-in interpreter: records what the host and the mechanisms ask of it.
-- ACS_SCRIPTS (a set of script numbers or names) says which scripts exist.
M.FAKE_VM = [[
ACS_CALLS = {}
local function note(...) ACS_CALLS[#ACS_CALLS + 1] = {...} end
ACS = {use_lines = {}, cvars = {}}
function ACS.load() note("load") end
function ACS.level_start(p) note("level_start", p and p.index) end
function ACS.start(n, args, activator, always)
  note("start", n, args, activator and activator.index, always)
  local known = ACS_SCRIPTS == nil or ACS_SCRIPTS[n] == true
  return known
end
function ACS.stop(n) note("stop", n) end
function ACS.suspend(n) note("suspend", n) end
function ACS.is_running(n) return false end
function ACS.tick() end
function ACS.use(p) note("use", p and p.index) end
function ACS.status() return "" end
]]

-- The ACS half: switch lines, the level tables, the host glue and an interpreter
-- (the stand-in above unless t.vm gives the text; t.modules_text and t.opinfo_text
-- give the module and opcode tables). t holds debug, start, kill "tid,tick",
-- auto_use, tags {{doom, marathon}}, tids {{tid, x, y, z, yaw, pitch}}, exits {normal=, secret=},
-- levels {{name, index}}, paths {{tid, {{x,y,z,yaw,pitch,ticks},...}}}, spawn_kinds {{class, type}},
-- spawn_items {{name, kind}}, things {{x, y, script, {args}, tid, death}},
-- moved {{tag, what, {polys}}}, doom_unit, monster_tids {{tid, x, y, health}}.
function M.acs_half(t)
  local q = function(s) return string.format("%q", s) end
  local pieces = {"-- Level scripts (ACS) from the Doom map, run by tools/acs_vm"}
  pieces[#pieces + 1] = "ACS_START = " .. (t.start and q(t.start) or "nil") .. "\n"
    .. "ACS_TEST_KILL = " .. (t.kill and ("{" .. t.kill .. "}") or "nil") .. "\n"
    .. "ACS_DEBUG = " .. tostring(t.debug or false) .. "\n"
    .. "ACS_AUTO_USE = " .. tostring(t.auto_use or false)
  pieces[#pieces + 1] = t.modules_text or "ACS_MODULES = {\n}"
  pieces[#pieces + 1] = t.opinfo_text or "ACS_OPINFO = {}"
  local tags = {}
  for i, r in ipairs(t.tags or {}) do tags[i] = r end
  table.sort(tags, function(a, b) return a[1] < b[1] or (a[1] == b[1] and a[2] < b[2]) end)
  pieces[#pieces + 1] = "ACS_TAGS = {" .. rows(tags, function(r) return "[" .. r[1] .. "]=" .. r[2] end) .. "}"
  pieces[#pieces + 1] = "ACS_TIDS = {" .. rows(t.tids, function(r)
    return "[" .. r[1] .. "]={" .. f4(r[2]) .. "," .. f4(r[3]) .. "," .. f4(r[4]) .. "," .. fn(r[5], 1) .. ","
      .. fn(r[6], 1) .. "}"
  end) .. "}"
  local ex = t.exits or {}
  pieces[#pieces + 1] = "ACS_EXITS = {normal=" .. tostring(ex.normal) .. ", secret=" .. tostring(ex.secret) .. "}"
    .. "\nACS_LEVELS = {" .. rows(t.levels, function(r) return "[" .. q(r[1]) .. "]=" .. r[2] end) .. "}"
    .. "\nACS_LEVELNUM = " .. (t.levelnum or 0)
    .. "\nACS_CVARS = {}"
  pieces[#pieces + 1] = "ACS_LANGUAGE = {}"
  pieces[#pieces + 1] = "ACS_PATHS = {" .. rows(t.paths, function(r)
    return "[" .. r[1] .. "]={" .. rows(r[2], function(p)
      return "{" .. f4(p[1]) .. "," .. f4(p[2]) .. "," .. f4(p[3]) .. "," .. fn(p[4], 1) .. "," .. fn(p[5], 1)
        .. "," .. p[6] .. "}"
    end) .. "}"
  end) .. "}"
  pieces[#pieces + 1] = "ACS_GRAPHICS = {}"
  pieces[#pieces + 1] = "ACS_SPAWN_KINDS = {" .. rows(t.spawn_kinds, function(r) return "[" .. q(r[1]) .. "]=" .. r[2] end)
    .. "}\nCollectionsUsed = {}\nACS_SPAWN_ITEMS = {"
    .. rows(t.spawn_items, function(r) return "[" .. q(r[1]) .. "]=" .. r[2] end) .. "}"
  pieces[#pieces + 1] = "ACS_TAG_SPECIALS = {" .. rows(M.ACS_TAG_SPECIALS, function(n) return "[" .. n .. "]=true" end) .. "}"
  pieces[#pieces + 1] = "ACS_THINGS = {" .. rows(t.things, function(r)
    return "{x=" .. f4(r[1]) .. ",y=" .. f4(r[2]) .. ",s=" .. script_q(r[3]) .. ",a={" .. join(r[4] or {})
      .. "},tid=" .. (r[5] or 0) .. ",death=" .. tostring(r[6] or false) .. "}"
  end) .. "}"
  local moved = {}
  for i, r in ipairs(t.moved or {}) do moved[i] = r end
  table.sort(moved, function(a, b) return a[1] < b[1] end)
  pieces[#pieces + 1] = "LUA_MOVED = {" .. rows(moved, function(r)
    return "[" .. r[1] .. "]={what=\"" .. r[2] .. "\",polys={" .. join(r[3]) .. "}}"
  end) .. "}\nDOOM_UNIT = " .. fn(t.doom_unit or 0.015625, 6)
    .. "\nACS_MONSTER_TIDS = {" .. rows(t.monster_tids, function(r)
      return "{" .. r[1] .. "," .. f4(r[2]) .. "," .. f4(r[3]) .. "," .. r[4] .. "}"
    end) .. "}"
  pieces[#pieces + 1] = M.runtime("acs_host")
  local vm = t.vm or M.FAKE_VM
  local cut = nil
  for pos in vm:gmatch("()return ACS") do cut = pos end
  if cut then vm = vm:sub(1, cut - 1) end
  pieces[#pieces + 1] = "ACS = (function()\n" .. vm .. "\nreturn ACS\nend)()"
  if t.scripts then
    local names = {}
    for i, s in ipairs(t.scripts) do names[i] = "[" .. script_q(s) .. "]=true" end
    pieces[#pieces + 1] = "ACS_SCRIPTS = {" .. table.concat(names, ",") .. "}"
  end
  return table.concat(pieces, "\n")
end

-- The whole level script: the user's text, then the ACS half (or the line that
-- switches scripts off), then the mechanisms half.
function M.script(t)
  local generated
  if t.acs then
    generated = M.acs_half(t.acs) .. "\n" .. M.mech_half(t.mech or {})
  else
    generated = "local ACS = nil\n" .. M.mech_half(t.mech or {})
  end
  if t.user and t.user ~= "" then return t.user .. "\n" .. generated end
  return generated
end

-- A loaded world: M.run{level = M.level{...}, mech = {...}, acs = {...}, user = "..."},
-- or with script = the whole level script text (the LUAS of a converted map).
function M.run(t)
  local w = M.world(t.level)
  w.monster_full = t.monster_full
  w:load(t.script or M.script(t))
  if t.init ~= false then w:init(t.restoring) end
  return w
end

-- Tests -----------------------------------------------------------------------------------

-- Runs named cases; every failure is reported, and any failure ends the run non-zero.
function M.cases(list)
  local failed = 0
  for _, case in ipairs(list) do
    local ok, err = xpcall(case[2], debug.traceback)
    if ok then
      print("ok   " .. case[1])
    else
      failed = failed + 1
      print("FAIL " .. case[1] .. "\n" .. tostring(err))
    end
  end
  if failed > 0 then
    print(failed .. " of " .. #list .. " failed")
    os.exit(1)
  end
  print("all " .. #list .. " passed")
end

function M.eq(got, want, what)
  if got ~= want then
    error((what or "value") .. ": got " .. tostring(got) .. ", want " .. tostring(want), 2)
  end
end

function M.near(got, want, what, eps)
  if type(got) ~= "number" or math.abs(got - want) > (eps or 1e-6) then
    error((what or "value") .. ": got " .. tostring(got) .. ", want " .. tostring(want), 2)
  end
end

function M.truthy(v, what)
  if not v then error((what or "condition") .. " does not hold", 2) end
end

return M
