
-- Polyobjects. Each movable polyobject is a set of door-like platforms under
-- the tag PO_TAGS gives it; its specials open or close those platforms over a
-- time worked out from Doom's speed and distance.
PO_SPECIALS = {[2]=true, [3]=true, [4]=true, [6]=true, [7]=true, [8]=true,
  [59]=true, [86]=true, [87]=true, [88]=true, [89]=true, [90]=true, [91]=true,
  [92]=true, [93]=true}

-- A row naming something the level lacks is skipped; say so once, in debug runs.
local mech_missing = {}
local function mech_skip(what, n)
  local k = what .. " " .. tostring(n)
  if mech_missing[k] then return end
  mech_missing[k] = true
  if rawget(_ENV, "ACS_DEBUG") then
    pcall(function() Players[0]:print("mechanisms: no " .. k .. " in this level, skipped") end)
  end
end

-- Engine lookups that answer nil, never an error, for numbers the level lacks.
local function mech_polygon(p)
  local ok, poly = pcall(function() return Polygons[p] end)
  if ok and poly then return poly end
  mech_skip("polygon", p)
  return nil
end

local function mech_tag(t)
  local ok, tag = pcall(function() return Tags[t] end)
  if ok and tag then return tag end
  mech_skip("tag", t)
  return nil
end

local po_plats, po_state = {}, {}

local function po_platforms(tag)
  local list = po_plats[tag]
  if not list then
    list = {}
    for p in Platforms() do
      local t = p.tag
      if t and t.index == tag then list[#list + 1] = p end
    end
    if #list == 0 then mech_skip("platform with tag", tag) end
    po_plats[tag] = list
  end
  return list
end

local function po_of(tag)
  local st = po_state[tag]
  if not st then
    st = {open = false}
    po_state[tag] = st
  end
  return st
end

-- Open (or close) every platform of the tag over doom_tics Doom tics; gives
-- the time in engine ticks.
local function po_go(tag, open, doom_tics)
  local ticks = math.max(1, (doom_tics or 35) * 30 / 35)
  local list = po_platforms(tag)
  for _, p in ipairs(list) do
    p.speed = math.max((p.maximum_ceiling_height - p.minimum_ceiling_height) / ticks, 0.001)
    if open then p.contracting = true else p.extending = true end
    p.active = true
  end
  po_of(tag).open = open
  if rawget(_ENV, "ACS_DEBUG") then
    pcall(function()
      Players[0]:print(string.format("polyobject tag %d %s over %d ticks (%d platforms)",
        tag, open and "opens" or "closes", math.floor(ticks), #list))
    end)
  end
  return ticks
end

local PO_MOVE_TO = {[59]=true, [86]=true, [88]=true, [89]=true}
local PO_TIMES8 = {[6]=true, [93]=true}

function po_special(special, args)
  local tag = PO_TAGS[args[1] or 0]
  if not tag then return 0 end
  local speed = math.max(1, args[2] or 8)
  local st = po_of(tag)
  if special == 87 then
    return 1
  elseif special == 2 or special == 3 or special == 90 or special == 91 then
    -- Rotations: a turn of 0 or 255 (forever) has no door form.
    local dist = args[3] or 0
    if dist ~= 0 and dist ~= 255 and not st.open then
      po_go(tag, true, dist * 8 / speed)
    end
    return 1
  elseif special == 8 or special == 7 then
    local dist, delay
    if special == 8 then
      dist, delay = args[4] or 64, args[5] or 0
    else
      dist, delay = 64, args[4] or 0
    end
    local ticks = po_go(tag, true, dist * 8 / speed)
    if delay >= 0 and delay < 100000 then
      st.close_at = Game.ticks + ticks + delay * 30 / 35
      st.close_tics = dist * 8 / speed
    else
      st.close_at = nil
    end
    return 1
  end
  local angle, dist = args[3] or 0, args[4] or 64
  if PO_TIMES8[special] then dist = dist * 8 end
  if PO_MOVE_TO[special] then dist, angle = 64, -1 end
  if not st.open then
    st.angle = angle
    po_go(tag, true, dist * 8 / speed)
  elseif angle >= 0 and st.angle and st.angle >= 0 then
    -- Moving back the way it came (about the opposite byte angle) closes it.
    if math.abs(((angle - st.angle) + 128) % 256 - 128) >= 96 then
      po_go(tag, false, dist * 8 / speed)
    end
  end
  st.close_at = nil
  return 1
end

function po_tick()
  local now = Game.ticks
  for tag, st in pairs(po_state) do
    if st.close_at and now >= st.close_at then
      st.close_at = nil
      po_go(tag, false, st.close_tics)
    end
  end
end
