-- Teleport lines that monsters cross, and monsters sent toward them.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

-- The teleport line x = 6 (y 0..2); its front (side +1) is x < 6. Destination (12, 1).
local function level(monsters)
  return M.level{
    polygons = {M.box(0, 0, 6, 2, 0, 2), M.box(6, 0, 8, 2, 0, 2), M.box(8, 0, 14, 2, 0.5, 3)},
    player = {x = 1, y = 1},
    monsters = monsters,
  }
end

local function row(once, y2)
  return {6, 0, 6, y2 or 2, 12, 1, 90, 1, once}
end

-- Moves a monster a step a tick until it gets there or something else moves it.
local function walk_monster(w, i, from, to, steps)
  for k = 0, steps do
    local x, y = from[1] + (to[1] - from[1]) * k / steps, from[2] + (to[2] - from[2]) * k / steps
    w:move_monster(i, x, y)
    w:tick()
    local m = w.monsters[i + 1]
    if m.x ~= x or m.y ~= y then return end
  end
end

M.cases({
  {"a monster crossing from the front is sent to the destination, from the back it is not", function()
    local cases = {
      {"front to back", {5, 1}, {7, 1}, true},
      {"back to front", {7, 1}, {5, 1}, false},
      {"beside the segment", {5, 2.5}, {7, 2.5}, false},
    }
    for _, c in ipairs(cases) do
      local w = M.run{level = level({{x = c[2][1], y = c[2][2], vitality = 50}}),
        mech = {monster_teles = {row(false)}}}
      walk_monster(w, 0, c[2], c[3], 4)
      local m = w.monsters[1]
      eq(m.x == 12 and m.y == 1, c[4], c[1] .. ": teleported")
      if c[4] then
        eq(m.z, 0.5, c[1] .. ": at the destination floor")
        eq(m.polygon.index, 2, c[1] .. ": in the destination polygon")
        eq(m.facing, 90, c[1] .. ": facing")
        eq(m.active, true, c[1] .. ": active")
      end
    end
  end},

  {"a once-only teleport line takes one monster; a repeatable one takes each", function()
    for _, c in ipairs({{true, 1}, {false, 2}}) do
      local w = M.run{level = level({{x = 5, y = 0.5}, {x = 5, y = 1.5}}), mech = {monster_teles = {row(c[1])}}}
      w:tick()
      walk_monster(w, 0, {5, 0.5}, {7, 0.5}, 4)
      walk_monster(w, 1, {5, 1.5}, {7, 1.5}, 4)
      local n = 0
      for _, m in ipairs(w.monsters) do
        if m.x == 12 then n = n + 1 end
      end
      eq(n, c[2], "monsters teleported, once " .. tostring(c[1]))
    end
  end},

  {"hunting monsters are sent toward the back of the nearest teleport line", function()
    local w = M.run{level = level({{x = 3, y = 1, vitality = 50}, {x = 40, y = 1, vitality = 50},
      {x = 4, y = 1, vitality = 50}, {x = 2, y = 1, vitality = 50}}),
      mech = {monster_teles = {row(false)}}}
    local hunt = w.env.MONSTER_HUNT
    for i = 1, 4 do hunt[i - 1] = w.monsters[i].obj end
    w.monsters[3].vitality = 0
    w.monsters[4].valid = false
    w:tick(16)
    eq(w.monsters[1].path_target and w.monsters[1].path_target.index, 1, "sent to the polygon beyond the line")
    eq(w.monsters[1].active, true, "woken to go")
    eq(hunt[0] ~= nil, true, "still hunting")
    eq(hunt[1], nil, "too far from any line: dropped")
    eq(hunt[2], nil, "no vitality: dropped")
    eq(hunt[3], nil, "invalid: dropped")
    walk_monster(w, 0, {5, 1}, {7, 1}, 4)
    eq(w.monsters[1].x, 12, "teleported")
    eq(hunt[0], nil, "a teleported monster stops hunting")
  end},

  {"with thousands of rows, one monster's side on one row is not another's on another", function()
    -- Rows 2..4096 have no length; row 1 is the line x = 6, row 4097 the line
    -- x = 7, both with the destination (12, 1). Monster 0 stands in front of
    -- row 4097 and monster 1 behind row 1: neither has crossed anything.
    local rows = {row(false)}
    for k = 2, 4096 do rows[k] = {0, 0, 0, 0, 12, 1, 0, 1, false} end
    rows[4097] = {7, 0, 7, 2, 12, 1, 90, 1, false}
    local w = M.run{level = level({{x = 6.5, y = 1}, {x = 6.5, y = 1.5}}), mech = {monster_teles = rows}}
    w:tick(3)
    eq(w.monsters[1].x, 6.5, "monster 0 not moved")
    eq(w.monsters[2].x, 6.5, "monster 1 not moved")
    -- A real crossing of row 4097 still teleports.
    walk_monster(w, 0, {6.5, 1}, {7.5, 1}, 4)
    eq(w.monsters[1].x, 12, "monster 0 crossing row 4097 teleported")
    eq(w.monsters[2].x, 6.5, "monster 1 still not moved")
  end},

  {"without monster teleport rows nothing is looked at", function()
    local w = M.run{level = level({{x = 5, y = 1}}), mech = {}}
    w.env.MONSTER_HUNT[0] = w.monsters[1].obj
    walk_monster(w, 0, {5, 1}, {7, 1}, 4)
    eq(w.monsters[1].x, 7, "not teleported")
    eq(w.monsters[1].path_target, nil, "not sent")
  end},

  {"a monster that dies or is removed between ticks causes no error", function()
    local w = M.run{level = level({{x = 5, y = 1}, {x = 5, y = 1.5}}), mech = {monster_teles = {row(false)}}}
    w:tick()
    w.monsters[1].valid = false
    w.env.MONSTER_HUNT[0] = w.monsters[1].obj
    walk_monster(w, 1, {5, 1.5}, {7, 1.5}, 20)
    eq(w.monsters[2].x, 12, "the other monster still teleports")
  end},
})
