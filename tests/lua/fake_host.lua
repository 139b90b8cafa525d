-- Test helper: a fake ACS_HOST that records what the interpreter asks of the
-- host (specials, prints, fades, spawns, unsupported features, log lines),
-- starts scripts for the script specials as the real host glue does, and a
-- harness that loads the interpreter the way the level script embeds it and
-- steps engine ticks.
local loader = require("acs_module_loader")

local F = {}

local function copy(t)
  local c = {}
  for k, v in pairs(t or {}) do c[k] = v end
  return c
end

local function pass(what)
  io.write("ok  ", what, "\n")
end
F.pass = pass

local failures = 0
-- Reports one failed check and goes on, so a run shows every fault; finish()
-- makes the process fail when any check failed.
function F.check(cond, what)
  if not cond then
    failures = failures + 1
    io.write("FAIL ", what, "\n")
  end
  return cond
end

function F.eq(got, want, what)
  local ok = got == want
  if not ok then
    failures = failures + 1
    io.write("FAIL ", what, ": got ", tostring(got), ", want ", tostring(want), "\n")
  end
  return ok
end

function F.finish()
  if failures > 0 then
    io.write(failures, " check(s) failed\n")
    os.exit(1)
  end
  io.write("all checks passed\n")
end

-- Runs fn(...) and reports a Lua error as a failed check instead of ending
-- the whole file.
function F.case(name, fn, ...)
  local ok, err = pcall(fn, ...)
  if not ok then
    failures = failures + 1
    io.write("FAIL ", name, ": ", tostring(err), "\n")
  end
end

-- A new fake host. opts: players (count, default 1), thing_counts (tid ->
-- count), busy (tag -> true while busy), special_result (default 1),
-- random (function(lo, hi) or nil for a fixed sequence), skill.
function F.new(opts)
  opts = opts or {}
  local h = {
    tick = 0,
    prints = {},       -- {tick, text, activator, bold, id, place}
    specials = {},     -- {tick, sp, args, activator, number}
    unsupported = {},  -- what -> count
    unsupported_order = {},
    logs = {},
    fades = {},
    spawns = {},
    changes = {},
    debug = {},        -- texts printed to Players[0] (debug output)
    busy = opts.busy or {},
    thing_counts = opts.thing_counts or {},
    use_now = false, use_before = false,
    flushes = 0,
  }
  local nplayers = opts.players or 1
  h.players = {}
  for i = 0, nplayers - 1 do
    h.players[i] = {index = i, name = "Player" .. i,
      print = function(_, text) h.debug[#h.debug + 1] = text end}
  end
  h.player = h.players[0]
  local seq = 0

  local api = {}
  h.api = api
  function api.special(sp, args, activator, s)
    args = copy(args)
    h.specials[#h.specials + 1] = {tick = h.tick, sp = sp, args = args, activator = activator,
      number = s and s.number}
    local a = args
    if sp == 80 or sp == 226 then
      return ACS.start(a[1], {a[3], a[4], a[5]}, activator, sp == 226) and 1 or 0
    elseif sp == 84 then
      ACS.start(a[1], {a[2], a[3], a[4], a[5]}, activator, false)
      return 0
    elseif sp == 83 then
      return ACS.start(a[1], {a[3], a[4]}, activator, false) and 1 or 0
    elseif sp == 81 then
      ACS.suspend(a[1])
      return 1
    elseif sp == 82 then
      ACS.stop(a[1])
      return 1
    end
    if h.on_special then return h.on_special(sp, args, activator, s) end
    return opts.special_result or 1
  end
  function api.print(text, activator, bold, id, place)
    h.prints[#h.prints + 1] = {tick = h.tick, text = text, activator = activator, bold = bold,
      id = id, place = place}
  end
  function api.flush() h.flushes = h.flushes + 1 end
  function api.spawn(class, spot, tid, angle)
    h.spawns[#h.spawns + 1] = {class = class, spot = spot, tid = tid, angle = angle}
    return 1
  end
  function api.actor_property(tid, prop, activator) return (h.props or {})[prop] or 0 end
  function api.set_actor_property(tid, prop, value, activator)
    h.set_props = h.set_props or {}
    h.set_props[#h.set_props + 1] = {tid, prop, value}
  end
  function api.thing_count(kind, tid) return h.thing_counts[tid] or 0 end
  function api.fade(from, to, seconds) h.fades[#h.fades + 1] = {from = from, to = to, seconds = seconds} end
  function api.tag_busy(tag) return h.busy[tag] and true or false end
  function api.random(lo, hi)
    if hi < lo then lo, hi = hi, lo end
    if opts.random then return opts.random(lo, hi) end
    seq = seq + 1
    return lo + (seq * 7) % (hi - lo + 1)
  end
  function api.exit(secret, activator) h.exits = (h.exits or 0) + 1 end
  function api.change_level(map, activator, s)
    h.changes[#h.changes + 1] = {map = map, activator = activator, tick = h.tick}
  end
  function api.unsupported(what)
    if not h.unsupported[what] then h.unsupported_order[#h.unsupported_order + 1] = what end
    h.unsupported[what] = (h.unsupported[what] or 0) + 1
  end
  function api.use_down() return h.use_now end
  function api.use_was_down() return h.use_before end
  function api.log(text) h.logs[#h.logs + 1] = text end
  function api.player_name(p) return p and p.name or "" end
  function api.player_count() return nplayers end
  function api.player_number(p) return p and p.index or 0 end
  function api.game_type() return nplayers > 1 and 1 or 0 end
  function api.skill() return opts.skill or 2 end
  function api.tics() return math.floor(h.tick * 35 / 30) end
  function api.callfunc(index) return 0 end
  function api.player_info(name) return name == "PLAYERINFO120" and 100 or 0 end
  function api.save_string(text) return 0 end
  return h
end

-- The texts printed so far, in order (optionally only those without a place).
function F.texts(h, plain_only)
  local out = {}
  for _, p in ipairs(h.prints) do
    if not plain_only or not p.place then out[#out + 1] = p.text end
  end
  return out
end

-- Loads the interpreter for a level: module records (from the loader), and
-- optional tables: language, cvars, levelnum, graphics, debug. The tables
-- are written as Lua text and run together with the wrapped interpreter,
-- as in a level script. Installs the host and returns ACS (already loaded).
function F.vm(h, modules, extra)
  extra = extra or {}
  ACS_HOST = h.api
  Players = h.players
  Game = {ticks = 0}
  local function kv(t)
    local rows = {}
    local ks = {}
    for k in pairs(t or {}) do ks[#ks + 1] = k end
    table.sort(ks)
    for _, k in ipairs(ks) do
      local v = t[k]
      local vt = type(v) == "string" and loader.lua_quote(v) or (v == true and "true" or string.format("%d", v))
      rows[#rows + 1] = "[" .. loader.lua_quote(k) .. "]=" .. vt
    end
    return table.concat(rows, ",")
  end
  local pieces = {
    "-- Level scripts (ACS) from the Doom map, run by tools/acs_vm",
    "ACS_START = nil\nACS_TEST_KILL = nil\nACS_DEBUG = " .. tostring(extra.debug and true or false)
      .. "\nACS_AUTO_USE = false",
    loader.modules_text(modules),
    loader.opinfo_text(),
    "ACS_LEVELNUM = " .. string.format("%d", extra.levelnum or 0) .. "\nACS_CVARS = {" .. kv(extra.cvars) .. "}",
    "ACS_LANGUAGE = {" .. kv(extra.language) .. "}",
    "ACS_GRAPHICS = {" .. kv(extra.graphics) .. "}",
    loader.vm_text(),
  }
  local text = table.concat(pieces, "\n")
  F.last_text = text
  local chunk, err = load(text, "=level script", "t")
  if not chunk then error("level script does not load: " .. err) end
  chunk()
  ACS.load()
  return ACS
end

-- Steps n engine ticks as the mechanisms runtime does: ACS.tick, then the
-- host's flush.
function F.step(h, n)
  for _ = 1, n or 1 do
    h.tick = h.tick + 1
    Game.ticks = h.tick
    ACS.tick()
    h.api.flush()
  end
end

-- The interpreter's private state, read through the upvalues of ACS.load
-- (tests only: the level script has no such access).
function F.state()
  local st = {}
  local i = 1
  while true do
    local name, value = debug.getupvalue(ACS.load, i)
    if not name then break end
    st[name] = value
    i = i + 1
  end
  return st
end

-- A map variable of module k (1-based), or an array of it.
function F.mapvar(k, index)
  local m = F.state().mods[k]
  return m and m.mv[index] or 0
end
function F.maparray(k, index)
  local m = F.state().mods[k]
  return m and m.arrays[index] or {}
end

-- Builds modules from descriptions (see the loader's module()), loads them, opens
-- the level with the host's first player and steps the given ticks.
function F.run(descs, ticks, opts, extra)
  if descs.code or descs.scripts then descs = {descs} end
  local h = F.new(opts)
  local mods = {}
  for i, d in ipairs(descs) do mods[i] = d.format and d or loader.module(d) end
  F.vm(h, mods, extra)
  ACS.level_start(h.player)
  F.step(h, ticks or 1)
  return h, mods
end

F.loader = loader
return F
