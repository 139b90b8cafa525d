-- A thousand ticks on a generated level with every kind of mechanism, the
-- player walking a fixed path and pressing the action key, monsters moving:
-- no Lua error, and the mechanisms do fire.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local seed = 7
local function rnd(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed % n
end

-- An 8 x 8 grid of 4-unit rooms; every third room stands on a platform.
local N, S = 8, 4
local function generate()
  local polygons, platforms = {}, {}
  for j = 0, N - 1 do
    for i = 0, N - 1 do
      polygons[#polygons + 1] = M.box(i * S, j * S, (i + 1) * S, (j + 1) * S, 0, 3)
      local n = #polygons - 1
      if n % 3 == 1 then
        local door = rnd(2) == 0
        platforms[#platforms + 1] = {polygon = n, tag = 1 + rnd(6), speed = 0.2, delay = 20,
          flags = door and M.DOOR_FLAGS or M.LIFT_FLAGS, min = door and 0 or -1, max = door and 3 or 0}
      end
    end
  end
  local acts, switch_at = {}, {}
  for k = 1, 60 do
    local x, y = rnd(N * S - 2) + 1, rnd(N * S - 2) + 1
    local a = {tag = 1 + rnd(8), once = rnd(2) == 0}
    local kind = rnd(9)
    if kind <= 2 then
      a.walk = {x, y, x + rnd(3) - 1, y + 2}
    else
      a.used = {x, y, x, y + 1}
      a.ub = rnd(4) == 0
    end
    if kind == 3 then a.moves = {{3 * rnd(20) + 1, rnd(2) == 0 and "x" or "c"}, {200, "c"}} end
    if kind == 4 then a.tele = {rnd(N * S), rnd(N * S), 90} end
    if kind == 5 then a.po = {8, 1, 16, 0, 64, 35} end
    if kind == 6 then a.sp = {({23, 20, 80, 70, 130, 119, 243, 171})[1 + rnd(8)], 1 + rnd(3), 16, 8} end
    if kind == 7 then a.acs = {1 + rnd(3), {1, 2}, false} end
    if kind == 8 and a.used then
      a.switched = true
      switch_at[#switch_at + 1] = {k, k - 1}
    end
    if rnd(7) == 0 then a.key = ({"red", "blue", "any", "all"})[1 + rnd(4)] end
    acts[k] = a
  end
  local monsters, teles = {}, {}
  for k = 1, 12 do
    monsters[k] = {x = rnd(N * S) + 0.5, y = rnd(N * S) + 0.5, vitality = rnd(3) == 0 and -1 or 50, full = 50}
  end
  for k = 1, 6 do
    local x = 4 * (1 + rnd(N - 1))
    teles[k] = {x, 0, x, N * S, rnd(N * S), rnd(N * S), 0, 1, rnd(2) == 0}
  end
  return {
    level = M.level{polygons = polygons, platforms = platforms, monsters = monsters,
      player = {x = 2, y = 2, yaw = 0}, items = {{x = 10, y = 2, type = "uplink chip"}, {x = 22, y = 14, type = "uplink chip"}}},
    mech = {acts = acts, switch_at = switch_at, po_tags = {{1, 2}}, door_groups = {{1, 4, 7}},
      keys = {{10, 2, "red"}, {22, 14, "blue"}}, locked = {{"red", {1, 4}}, {"blue", {7}}},
      monster_teles = teles, use_range = 1.5},
    acs = {debug = true, tags = {{1, 1}, {2, 2}, {3, 3}}, moved = {{2, "floor", {0, 2, 5}}, {3, "ceiling", {8, 9}}},
      tids = {{1, 6, 6, 0, 0, 0}, {2, 20, 20, 0, 90, 0}}, monster_tids = {{1, monsters[1].x, monsters[1].y, 50}},
      things = {{14, 2, 2, {}, 0, false}, {monsters[2].x, monsters[2].y, 3, {}, 0, true}},
      exits = {normal = 1}, scripts = {1, 2}},
  }
end

local function run(with_acs)
  local g = generate()
  local w = M.run{level = g.level, mech = g.mech, acs = with_acs and g.acs or nil}
  -- A fixed path: a snake through the rows, turning to face along it.
  local path = {}
  for j = 0, N - 1 do
    local y = j * S + 2
    path[#path + 1] = {j % 2 == 0 and 2 or N * S - 2, y}
    path[#path + 1] = {j % 2 == 0 and N * S - 2 or 2, y}
  end
  local seg, pos = 1, {2, 2}
  for tick = 1, 1000 do
    local target = path[seg]
    local dx, dy = target[1] - pos[1], target[2] - pos[2]
    local d = math.sqrt(dx * dx + dy * dy)
    if d < 0.3 then
      seg = seg % #path + 1
    else
      pos = {pos[1] + dx / d * 0.25, pos[2] + dy / d * 0.25}
      w:move(pos[1], pos[2], math.deg(math.atan2(dy, dx)))
    end
    w:hold(tick % 20 < 2)
    for i, m in ipairs(w.monsters) do
      if m.valid then w:move_monster(i - 1, (m.x + 0.1 * ((i % 3) - 1)) % (N * S), (m.y + 0.07) % (N * S)) end
    end
    if tick == 300 then w:pickup(0) end
    if tick == 600 then w:pickup(1) end
    if tick % 97 == 0 then w:switch(tick % 60) end
    w:tick()
  end
  return w
end

M.cases({
  {"a thousand ticks without scripts", function()
    local w = run(false)
    truthy(#w.tag_log > 0, "some tag fired")
  end},
  {"a thousand ticks with scripts and debug reports", function()
    local w = run(true)
    truthy(#w.tag_log > 0, "some tag fired")
    truthy(#w.env.ACS_CALLS > 3, "scripts were started")
    truthy(w:printed("^ACS running: "), "debug reports")
  end},
})
