
-- Doom line mechanisms: walk-over and used lines, switches, keys and locked
-- doors, teleports and exits, platform moves, teleport lines that monsters
-- cross, and the engine hooks that drive them and the level's scripts.
MONSTER_HUNT = {}

local walks, uses, switched = {}, {}, {}
for _, a in ipairs(acts) do
  if a.x0 then walks[#walks + 1] = a end
  if a.u0 then uses[#uses + 1] = a end
end
for _, k in pairs(switch_at) do switched[k] = true end

local function mech_say(text)
  pcall(function() Players[0]:print(text) end)
end

-- Keys and locks ------------------------------------------------------------

local have, colours = {}, {}
for _, k in ipairs(keys) do colours[k.c] = true end

local function has(colour)
  if colour == "any" then return next(have) ~= nil end
  if colour == "all" then
    for c in pairs(colours) do
      if not have[c] then return false end
    end
    return true
  end
  return have[colour] == true
end

local function set_locked(colour, value)
  for _, p in ipairs(locked[colour] or {}) do
    local poly = mech_polygon(p)
    local plat = poly and poly.platform
    if plat then plat.locked = value end
  end
end

local function same_item_type(a, b)
  if a == b then return true end
  local ok, same = pcall(function() return a.index == b.index end)
  return ok and same == true
end

-- Placing the player --------------------------------------------------------

local last, jumped, use_held = {}, {}, {}

local function first_polygon(x, y)
  for poly in Polygons() do
    if poly:contains(x, y) then return poly end
  end
  return nil
end

-- Moves the player to (x, y) in the first polygon holding it; a point outside
-- every polygon leaves the player where it is.
local function place(player, x, y, yaw)
  local poly = first_polygon(x, y)
  if not poly then return false end
  player:position(x, y, poly.z, poly)
  if yaw then player.yaw = yaw end
  -- Line sides seen before the jump say nothing about crossings after it.
  jumped[player.index] = true
  return true
end

-- The host glue tells of its own teleports of the player.
function mech_player_moved(player)
  jumped[player.index] = true
end

-- Firing an action -----------------------------------------------------------

local function at_end(p, e)
  if p.comes_from_ceiling then
    if e == "x" then return p.ceiling_height <= p.minimum_ceiling_height + 0.01 end
    return p.ceiling_height >= p.maximum_ceiling_height - 0.01
  end
  if e == "x" then return p.floor_height >= p.maximum_floor_height - 0.01 end
  return p.floor_height <= p.minimum_floor_height + 0.01
end

local function move_platforms(moves)
  for _, m in ipairs(moves) do
    local poly = mech_polygon(m[1])
    local p = poly and poly.platform
    if poly and not p then mech_skip("platform in polygon", m[1]) end
    if p then
      local e = m[2]
      if e == nil then
        p.active = true
      elseif not at_end(p, e) then
        if e == "x" then p.extending = true else p.contracting = true end
        p.active = true
      end
    end
  end
end

local function fire(a, player)
  if a.once and a.done then return end
  if a.key and not has(a.key) then
    player:print("You need the " .. a.key .. " key.")
    return
  end
  a.done = true
  if a.u0 then
    pcall(function() player:play_sound("switch on", 1) end)
  end
  if a.exit then
    player:teleport_to_level(a.exit)
    return
  end
  if a.tele then
    place(player, a.tele[1], a.tele[2], a.tele[3])
    return
  end
  if a.sp then
    local sp = a.sp
    if ACS then ACS_HOST.special(sp[1], {sp[2], sp[3], sp[4], sp[5], sp[6]}, player, {number = "line"}) end
    return
  end
  if a.moves then
    move_platforms(a.moves)
    return
  end
  if a.po then
    local po = a.po
    po_special(po[1], {po[2], po[3], po[4], po[5], po[6]})
    return
  end
  if a.acs then
    if ACS then ACS.start(a.acs[1], a.acs[2], player, a.acs[3]) end
  elseif (a.tag or 0) ~= 0 then
    -- Tag 0 means no tag: nothing to activate.
    local t = mech_tag(a.tag)
    if t then t.active = true end
  end
end

-- Used lines and the use ray ----------------------------------------------

-- The used line the ray from (x, y) along yaw + turn degrees meets first.
-- Doom's front is the right side, which with y flipped gives den > 0.
local function use_ray_at(x, y, yaw, turn)
  local r = math.rad(yaw + turn)
  local rx, ry = math.cos(r) * USE_RANGE, math.sin(r) * USE_RANGE
  local best, best_t
  for _, a in ipairs(uses) do
    local ex, ey = a.u2 - a.u0, a.u3 - a.u1
    local den = rx * ey - ry * ex
    if den > 0 or (den < 0 and a.ub) then
      local qx, qy = a.u0 - x, a.u1 - y
      local t = (qx * ey - qy * ex) / den
      local u = (qx * ry - qy * rx) / den
      if t >= 0 and t <= 1 and u >= -0.01 and u <= 1.01 and (not best or t < best_t) then
        best, best_t = a, t
      end
    end
  end
  return best
end

local USE_TURNS = {0, -10, 10, -20, 20}

local function use_ray(x, y, yaw)
  for _, turn in ipairs(USE_TURNS) do
    local a = use_ray_at(x, y, yaw, turn)
    if a then return a end
  end
  return nil
end

local function trigger_down(player)
  local ok, down = pcall(function() return player.action_flags.action_trigger end)
  return ok and down == true
end

-- Locked doors open by the engine's own use, which keeps a locked one shut
-- without a word: the colour of the locked door polygon the player faces
-- within use range, when the player lacks its key.
local lock_colours = {}
for colour in pairs(locked) do lock_colours[#lock_colours + 1] = colour end
table.sort(lock_colours)

local function locked_door_ahead(player)
  local r = math.rad(player.yaw)
  local cx, cy = math.cos(r), math.sin(r)
  for k = 1, 16 do
    local x, y = player.x + cx * USE_RANGE * k / 16, player.y + cy * USE_RANGE * k / 16
    for _, colour in ipairs(lock_colours) do
      if not has(colour) then
        for _, p in ipairs(locked[colour]) do
          local poly = mech_polygon(p)
          if poly and poly:contains(x, y) then return colour end
        end
      end
    end
  end
  return nil
end

local function used_lines(player, now)
  if #uses == 0 and #lock_colours == 0 then return end
  local down = trigger_down(player)
  if TEST_USE and TEST_USE[4] and now == TEST_USE[4] + 1 then down = true end
  if down and not use_held[player.index] then
    local a = use_ray(player.x, player.y, player.yaw)
    if a then
      fire(a, player)
    else
      local colour = locked_door_ahead(player)
      if colour then player:print("You need the " .. colour .. " key.") end
    end
  end
  use_held[player.index] = down
end

-- Walk-over lines -------------------------------------------------------------

local function walk_lines(player)
  local idx = player.index
  local prev = last[idx]
  if jumped[idx] then prev, jumped[idx] = nil, nil end
  local px, py = player.x, player.y
  local now = {}
  for k, a in ipairs(walks) do
    local dx, dy = a.x1 - a.x0, a.y1 - a.y0
    local s = dx * (py - a.y0) - dy * (px - a.x0)
    local p = prev and prev[k]
    if s == 0 then s = p or 0 end
    now[k] = s
    if p and p ~= 0 and s ~= 0 and (p < 0) ~= (s < 0) then
      local t = ((px - a.x0) * dx + (py - a.y0) * dy) / (dx * dx + dy * dy)
      if t >= -0.02 and t <= 1.02 then fire(a, player) end
    end
  end
  if jumped[idx] then
    last[idx], jumped[idx] = nil, nil
  else
    last[idx] = now
  end
end

-- Teleport lines that monsters cross -----------------------------------------

local mt_side, mt_used, mt_back = {}, {}, {}

-- Every row's direction and squared length, worked out once: the crossing
-- test runs for every monster and row each tick.
local mt_dir = {}
for i, t in ipairs(monster_teles) do
  local dx, dy = t[3] - t[1], t[4] - t[2]
  mt_dir[i] = {dx, dy, dx * dx + dy * dy}
end

-- The polygon half a unit beyond the line's middle, on its back side.
local function mt_back_polygon(i)
  local b = mt_back[i]
  if b == nil then
    b = false
    local t = monster_teles[i]
    local dx, dy = t[3] - t[1], t[4] - t[2]
    local len = math.sqrt(dx * dx + dy * dy)
    if len > 0 then
      local px = (t[1] + t[3]) / 2 + t[8] * 0.5 * dy / len
      local py = (t[2] + t[4]) / 2 - t[8] * 0.5 * dx / len
      b = first_polygon(px, py) or false
    end
    mt_back[i] = b
  end
  return b
end

local function mt_hunt()
  for idx, m in pairs(MONSTER_HUNT) do
    local ok = pcall(function()
      if not m.valid or m.vitality == 0 then
        MONSTER_HUNT[idx] = nil
        return
      end
      local x, y = m.x, m.y
      local best, best_d
      for i, t in ipairs(monster_teles) do
        if not mt_used[i] then
          local dx, dy = t[3] - t[1], t[4] - t[2]
          local l2 = dx * dx + dy * dy
          local u = 0
          if l2 > 0 then
            u = math.max(0, math.min(1, ((x - t[1]) * dx + (y - t[2]) * dy) / l2))
          end
          local cx, cy = t[1] + u * dx - x, t[2] + u * dy - y
          local d = cx * cx + cy * cy
          if d < 576 and (not best or d < best_d) then best, best_d = i, d end
        end
      end
      local poly = best and mt_back_polygon(best)
      if poly then
        m.active = true
        m:move_by_path(poly)
      else
        MONSTER_HUNT[idx] = nil
      end
    end)
    if not ok then MONSTER_HUNT[idx] = nil end
  end
end

local function mt_send(m, i, t)
  local poly = first_polygon(t[5], t[6])
  if poly then
    m:position(t[5], t[6], poly.z, poly)
    pcall(function()
      m.facing = t[7]
      m.active = true
    end)
  end
  MONSTER_HUNT[m.index] = nil
  local sides = mt_side[m.index]
  if sides then sides[i] = nil end
  if t[9] then mt_used[i] = true end
end

-- Each monster keeps its own side per teleport row, so no number of rows or
-- monsters can make two of them share a slot.
local function mt_cross()
  for m in Monsters() do
    pcall(function()
      if not m.valid or m.player then return end
      local idx, x, y = m.index, m.x, m.y
      local sides = mt_side[idx]
      if not sides then
        sides = {}
        mt_side[idx] = sides
      end
      for i, t in ipairs(monster_teles) do
        local d = mt_dir[i]
        local dx, dy, l2 = d[1], d[2], d[3]
        if l2 > 0 and not mt_used[i] then
          local ox, oy = x - t[1], y - t[2]
          local u = (ox * dx + oy * dy) / l2
          if u >= 0 and u <= 1 then
            local s = (dx * oy - dy * ox > 0) and 1 or -1
            local prev = sides[i]
            if prev == t[8] and s ~= prev then
              mt_send(m, i, t)
              return
            end
            sides[i] = s
          else
            sides[i] = nil
          end
        end
      end
    end)
  end
end

local function monster_teleports(now)
  if #monster_teles == 0 then return end
  if now % 15 == 0 then mt_hunt() end
  mt_cross()
end

-- Script things, the action key for scripts, debug reports -------------------

local function alive(m)
  local ok, yes = pcall(function()
    if not m.valid then return false end
    local v = m.vitality
    return v == -1 or v > 0
  end)
  return ok and yes
end

local function script_things()
  for _, t in ipairs(ACS_THINGS) do
    if not t.done then
      if t.death then
        if t.mon == nil then
          t.mon = false
          for m in Monsters() do
            local ok, near = pcall(function()
              return not m.player and (m.x - t.x) ^ 2 + (m.y - t.y) ^ 2 < 0.01
            end)
            if ok and near then
              t.mon = m
              break
            end
          end
        end
        if t.mon and not alive(t.mon) then
          t.done = true
          ACS.start(t.s, t.a, Players[0], false)
        end
      else
        for p in Players() do
          if (p.x - t.x) ^ 2 + (p.y - t.y) ^ 2 < 0.5 then
            t.done = true
            ACS.start(t.s, t.a, p, false)
            break
          end
        end
      end
    end
  end
end

local function sorted_keys(t)
  local list = {}
  for k in pairs(t) do list[#list + 1] = k end
  table.sort(list, function(a, b) return tostring(a) < tostring(b) end)
  return list
end

local function debug_state()
  for p in Platforms() do
    pcall(function()
      local t = p.tag
      mech_say(string.format("platform %d tag %d active %s floor %.2f ceiling %.2f",
        p.index, t and t.index or -1, tostring(p.active), p.floor_height, p.ceiling_height))
    end)
  end
  for _, tid in ipairs(sorted_keys(acs_spawned)) do
    for _, m in ipairs(acs_spawned[tid]) do
      pcall(function()
        mech_say(string.format("tid %d monster %d valid %s life %d active %s at %.2f %.2f %.2f",
          tid, m.index, tostring(m.valid), m.vitality, tostring(m.active), m.x, m.y, m.z))
      end)
    end
  end
end

local function debug_report()
  local parts = {}
  for _, what in ipairs(sorted_keys(acs_unsupported)) do
    parts[#parts + 1] = what .. " x" .. acs_unsupported[what]
  end
  mech_say("ACS unsupported: " .. table.concat(parts, ", "))
  for i = 1, #acs_log, 6 do
    mech_say("ACS log: " .. table.concat(acs_log, " ", i, math.min(i + 5, #acs_log)))
  end
  mech_say("ACS running: " .. ACS.status())
end

local function scripts_tick(now)
  if ACS_DEBUG and now % 300 == 150 then debug_state() end
  script_things()
  local p0 = Players[0]
  acs_use_before = acs_use_now
  acs_use_now = p0 ~= nil and trigger_down(p0)
  if ACS_AUTO_USE and now % 60 == 59 then acs_use_now = true end
  if acs_use_now and not acs_use_before then ACS.use(p0) end
  if ACS_TEST_KILL then
    local tid, at = ACS_TEST_KILL[1], ACS_TEST_KILL[2]
    if now == at then
      mech_say(string.format("kill test: %d bound, health %d", #(acs_spawned[tid] or {}),
        ACS_HOST.actor_property(tid, 0)))
      ACS_HOST.special(133, {tid}, p0, {number = "test"})
    elseif at and now == at + 5 then
      mech_say(string.format("kill test after: health %d", ACS_HOST.actor_property(tid, 0)))
    end
  end
  lua_move_tick()
  ACS.tick()
  ACS_HOST.flush()
  if ACS_DEBUG and now % 300 == 299 then debug_report() end
end

-- The button test: presses every button in turn and reports ----------------

local tb = {aim = 0, ok = 0, other = 0, fired = 0, moved = 0, k = 0}

local function plat_snapshot()
  local h = {}
  for p in Platforms() do
    h[p.index] = p.floor_height * 1000 + p.ceiling_height + (p.active and 0.5 or 0)
  end
  return h
end

local function plat_changed(h)
  for i, v in pairs(plat_snapshot()) do
    local old = h[i]
    if not old or math.abs(v - old) > 0.0001 then return true end
  end
  return false
end

local function is_button(a, k)
  if a.acs or a.po or a.sp or a.exit then return false end
  return not (a.x0 and not a.u0 and not switched[k])
end

function test_buttons(player)
  local now = Game.ticks
  if now < 60 or tb.finished or not player then return end
  if tb.due then
    if now < tb.due then return end
    local a = acts[tb.k]
    local moved
    if a.tele then
      moved = math.abs(player.x - a.tele[1]) + math.abs(player.y - a.tele[2]) <= 1
    else
      moved = plat_changed(tb.h)
    end
    if moved then
      tb.moved = tb.moved + 1
    else
      player:print("BUTTON did nothing: act " .. tb.k .. " tag " .. tostring(a.tag)
        .. (a.moves and " moves" or "") .. (a.tele and " tele" or ""))
    end
    tb.due = nil
  end
  local k = tb.k + 1
  while acts[k] and not is_button(acts[k], k) do k = k + 1 end
  local a = acts[k]
  if not a then
    tb.finished = true
    player:print(string.format("BUTTONS: %d by ray, aimed %d (another in the way %d); fired %d, moved %d",
      tb.ok, tb.aim, tb.other, tb.fired, tb.moved))
    return
  end
  tb.k = k
  if a.u0 then
    tb.aim = tb.aim + 1
    local ex, ey = a.u2 - a.u0, a.u3 - a.u1
    local len = math.sqrt(ex * ex + ey * ey)
    if len > 0 then
      -- 0.4 in front, or half the use range when that is shorter (levels of
      -- scale below 6.4), so that the line is always within reach.
      local gap = math.min(0.4, USE_RANGE / 2)
      local mx, my = (a.u0 + a.u2) / 2, (a.u1 + a.u3) / 2
      local ax, ay = mx - gap * ey / len, my + gap * ex / len
      local hit = use_ray(ax, ay, math.deg(math.atan2(my - ay, mx - ax)))
      if hit == a then
        tb.ok = tb.ok + 1
      elseif hit then
        tb.other = tb.other + 1
      end
    end
  end
  tb.h = plat_snapshot()
  a.key, a.done = nil, nil
  tb.fired = tb.fired + 1
  fire(a, player)
  tb.due = now + 6
end

-- Engine hooks ----------------------------------------------------------------

-- A restored game runs this script afresh: the keys taken before it was
-- saved are the key rows whose item no longer lies on the floor.
local function keys_taken_before()
  local ok, chip = pcall(function() return ItemTypes["uplink chip"] end)
  if not ok or not chip then return end
  local lying = {}
  -- Without the whole list of items nothing is known: no key counts as taken.
  local listed = pcall(function()
    for item in Items() do
      if same_item_type(item.type, chip) then lying[#lying + 1] = {item.x, item.y} end
    end
  end)
  if not listed then return end
  for _, k in ipairs(keys) do
    local found = false
    for _, at in ipairs(lying) do
      if (at[1] - k.x) ^ 2 + (at[2] - k.y) ^ 2 < 0.01 then
        found = true
        break
      end
    end
    if not found then
      k.taken = true
      have[k.c] = true
    end
  end
end

local function on_init(restoring)
  if restoring then keys_taken_before() end
  for colour in pairs(locked) do set_locked(colour, not has(colour)) end
  if ACS then
    acs_bind_monsters()
    ACS.load()
    if not restoring then
      ACS.level_start(Players[0])
      if ACS_START then ACS.start(ACS_START, {}, Players[0], true) end
    end
  end
end

local function on_idle()
  local now = Game.ticks
  monster_teleports(now)
  po_tick()
  door_sync()
  if ACS then scripts_tick(now) end
  if TEST_BUTTONS then test_buttons(Players[0]) end
  for player in Players() do
    if START_AT and START_AT[4] and now > START_AT[4] and now % 16 == 0 and now < START_AT[4] + 160 then
      player:print("LIFE " .. player.life .. " at tick " .. now)
    end
    if START_AT and now == (START_AT[4] or 450) then
      place(player, START_AT[1], START_AT[2], START_AT[3])
    end
    if TEST_USE and now == TEST_USE[4] then
      place(player, TEST_USE[1], TEST_USE[2], TEST_USE[3])
    end
    used_lines(player, now)
    walk_lines(player)
  end
end

local function on_switch(tag, player, side)
  if not side then return end
  local k = switch_at[side.index]
  if not k then return end
  local a = acts[k]
  if not a then
    mech_skip("action", k)
    return
  end
  fire(a, player)
end

local function on_item(item, player)
  local ok, chip = pcall(function() return ItemTypes["uplink chip"] end)
  if not ok or not same_item_type(item, chip) then return end
  local best, best_d
  for _, k in ipairs(keys) do
    if not k.taken then
      local d = (k.x - player.x) ^ 2 + (k.y - player.y) ^ 2
      if not best or d < best_d then best, best_d = k, d end
    end
  end
  if not best then return end
  best.taken = true
  if not have[best.c] then
    have[best.c] = true
    for colour in pairs(locked) do
      if has(colour) then set_locked(colour, false) end
    end
    player:print("You have the " .. best.c .. " key.")
  end
end

-- Handlers the level's own Lua set up earlier keep running: theirs first,
-- then ours; an error of theirs is raised again once ours has run.
local user_triggers = _ENV.Triggers
local triggers = {}
if type(user_triggers) == "table" then
  for name, handler in pairs(user_triggers) do triggers[name] = handler end
end
_ENV.Triggers = triggers

local function chain(name, ours)
  local theirs = type(user_triggers) == "table" and user_triggers[name] or nil
  if theirs == nil then
    triggers[name] = ours
    return
  end
  triggers[name] = function(...)
    local ok, err = pcall(theirs, ...)
    ours(...)
    if not ok then error(err, 0) end
  end
end

chain("init", on_init)
chain("idle", on_idle)
chain("tag_switch", on_switch)
chain("got_item", on_item)
