-- Polyobjects as door-like platforms, and split doors that move as one.
local M = require("tests.lua.engine_mock")
local eq, near, truthy = M.eq, M.near, M.truthy

local PO_FLAGS = 0x40000A6 + 0x8000

-- Polyobject 1 (tag 3) is two platform polygons, 1 and 2; polygon 3 is a plain floor.
local function level()
  return M.level{
    polygons = {M.box(0, 0, 4, 2), M.box(4, 0, 5, 2), M.box(5, 0, 6, 2), M.box(6, 0, 12, 2)},
    platforms = {{polygon = 1, tag = 3, flags = PO_FLAGS, min = 0, max = 2},
      {polygon = 2, tag = 3, flags = PO_FLAGS, min = 0, max = 2}},
    player = {x = 1, y = 1},
  }
end

local function po_world(extra)
  local mech = {po_tags = {{1, 3}}}
  for k, v in pairs(extra or {}) do mech[k] = v end
  return M.run{level = level(), mech = mech}
end

local function open_state(w)
  local p = w.plats[1]
  return p.active, p.extending
end

M.cases({
  {"polyobject specials: what opens, what is ignored, what is unknown", function()
    local cases = {
      -- special, args, result, opens
      {"stop", 87, {1, 8}, 1, false},
      {"rotate by 0", 2, {1, 8, 0}, 1, false},
      {"rotate forever", 3, {1, 8, 255}, 1, false},
      {"rotate by 64", 90, {1, 8, 64}, 1, true},
      {"door slide", 8, {1, 16, 0, 64, 0}, 1, true},
      {"door swing", 7, {1, 16, 32, 0}, 1, true},
      {"move", 4, {1, 8, 0, 64}, 1, true},
      {"move to spot", 86, {1, 8}, 1, true},
      {"unknown polyobject", 4, {2, 8, 0, 64}, 0, false},
      {"no arguments", 4, {}, 0, false},
    }
    for _, c in ipairs(cases) do
      local w = po_world()
      eq(w.env.po_special(c[2], c[3]), c[4], c[1] .. ": result")
      eq(w.plats[1].active, c[5], c[1] .. ": opens")
      eq(w.plats[2].active, c[5], c[1] .. ": second piece opens")
      if c[5] then eq(w.plats[1].extending, false, c[1] .. ": contracting") end
    end
  end},

  {"opening times follow Doom's speed and distance", function()
    -- Move at speed 8 over 64 units: 64 tics, 64 x 30/35 ticks; the span is 2.
    for _, c in ipairs({{4, {1, 8, 0, 64}, 64}, {6, {1, 8, 0, 8}, 64}, {8, {1, 32, 0, 128, -1}, 32},
        {7, {1, 4, 16, -1}, 128}, {4, {1, 0, 0, 64}, 512}}) do
      local w = po_world()
      w.env.po_special(c[1], c[2])
      near(w.plats[1].speed, 2 / (c[3] * 30 / 35), "speed of special " .. c[1], 1e-9)
    end
  end},

  {"a door slide closes after its delay; a huge or negative delay leaves it open", function()
    for _, c in ipairs({{35, true}, {100000, false}, {-1, false}}) do
      local w = po_world({acts = {{tag = 0, po = {8, 1, 16, 0, 64, c[1]}, used = {4, 0, 4, 2}, switched = true}},
        switch_at = {{9, 0}}})
      w:tick(5):switch(9)
      -- Opening takes 32 tics (27.4 ticks); 35 tics of delay are 30 ticks more: 62.4.
      w:tick(58)
      eq(w.polys[1].ceiling, 2, "open before the close tick, delay " .. c[1])
      eq(w.plats[1].active, false, "resting open, delay " .. c[1])
      w:tick(1)
      eq(w.plats[1].active, c[2], "closing at tick 63, delay " .. c[1])
      w:tick(40)
      eq(w.polys[1].ceiling, c[2] and 0 or 2, "ceiling after closing, delay " .. c[1])
    end
  end},

  {"a move while open closes only when it heads back", function()
    for _, c in ipairs({{0, true}, {64, false}, {200, false}, {255, true}, {-1, false}}) do
      local w = po_world()
      w.env.po_special(4, {1, 8, 128, 64})
      w:tick(80)
      eq(w.polys[1].ceiling, 2, "open at angle 128")
      w.env.po_special(4, {1, 8, c[1], 64})
      local active, extending = open_state(w)
      eq(active and extending, c[2], "closes on a move at angle " .. c[1])
    end
    -- MoveTo forms carry no angle: once open they never close by a move.
    local w = po_world()
    w.env.po_special(88, {1, 8})
    w:tick(80)
    w.env.po_special(4, {1, 8, 0, 64})
    eq(w.plats[1].active, false, "MoveTo then move at angle 0")
  end},

  {"a move cancels a pending close", function()
    local w = po_world()
    w.env.po_special(8, {1, 16, 0, 64, 35})
    w.env.po_special(4, {1, 16, 10, 64})
    w:tick(120)
    eq(w.polys[1].ceiling, 2, "still open")
  end},

  {"split door pieces follow the piece that opens", function()
    local lvl = M.level{
      polygons = {M.box(0, 0, 4, 2), M.box(4, 0, 5, 1), M.box(4, 1, 5, 2), M.box(5, 0, 6, 2)},
      platforms = {{polygon = 1, tag = 1, flags = M.DOOR_FLAGS, min = 0, max = 2, speed = 0.25},
        {polygon = 2, tag = 1, flags = M.DOOR_FLAGS, min = 0, max = 2, speed = 0.25}},
    }
    local cases = {
      {"two pieces", {{1, 2}}, true},
      {"a group whose other polygon has no platform", {{1, 3}}, false},
      {"no group", {}, false},
    }
    for _, c in ipairs(cases) do
      local w = M.run{level = lvl, mech = {door_groups = c[2]}}
      -- Both pieces half open and closing; the player reopens the first.
      for i = 1, 2 do
        local p = w.plats[i]
        p.active, p.extending, p.polygon.ceiling = true, true, 1
      end
      w.plats[1].extending = false
      w:tick()
      eq(w.plats[2].extending, not c[3], c[1] .. ": second piece closing")
    end
    -- A shut piece at rest is left alone.
    local w = M.run{level = lvl, mech = {door_groups = {{1, 2}}}}
    w:use_platform(0)
    w:tick(2)
    eq(w.plats[2].active, false, "shut piece at rest")
  end},
})
