-- Walk-over lines, used lines, switches and the use ray of the mechanisms runtime.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

-- A corridor along x: room 0..4, a door 4..5 (tag 1), room 5..12; y 0..2.
local function corridor(extra)
  local t = {
    polygons = {M.box(0, 0, 4, 2, 0, 2), M.box(4, 0, 5, 2, 0, 2), M.box(5, 0, 12, 2, 0, 2)},
    platforms = {{polygon = 1, tag = 1, flags = M.OPEN_DOOR_FLAGS, speed = 0.5, min = 0, max = 2}},
    player = {x = 1, y = 1, yaw = 0},
  }
  for k, v in pairs(extra or {}) do t[k] = v end
  return M.level(t)
end

local function fires(w, tag)
  local n = 0
  for _, e in ipairs(w.tag_log) do
    if e.tag == tag and e.active then n = n + 1 end
  end
  return n
end

-- Walks back and forth over the line x = 2 the given number of times.
local function cross(w, times)
  for i = 1, times do
    w:walk(i % 2 == 1 and 3 or 1, 1, 4)
  end
end

M.cases({
  {"once and repeatable walk-over lines", function()
    for _, c in ipairs({{once = true, crossings = 3, want = 1}, {once = false, crossings = 3, want = 3},
        {once = false, crossings = 4, want = 4}}) do
      local w = M.run{level = corridor(), mech = {acts = {{tag = 1, once = c.once, walk = {2, 0, 2, 2}}}}}
      w:tick(2)
      cross(w, c.crossings)
      eq(fires(w, 1), c.want, "fires of " .. (c.once and "W1" or "WR") .. " after " .. c.crossings .. " crossings")
    end
  end},

  {"a player standing on the line fires only once it leaves to the other side", function()
    local w = M.run{level = corridor(), mech = {acts = {{tag = 1, walk = {2, 0, 2, 2}}}}}
    w:tick(2)
    w:move(2, 1):tick(3)
    eq(fires(w, 1), 0, "fires while on the line")
    w:move(1.5, 1):tick()
    eq(fires(w, 1), 0, "fires after stepping back to the start side")
    w:move(2, 1):tick():move(2.5, 1):tick()
    eq(fires(w, 1), 1, "fires after leaving to the far side")
  end},

  {"crossings beyond the ends of the segment and on the first tick do not fire", function()
    local w = M.run{level = corridor(), mech = {acts = {{tag = 1, walk = {2, 0, 2, 1}}}}}
    -- The segment covers y 0..1; y = 1.5 is beyond its end (t = 1.5).
    w:move(1, 1.5):tick(2):walk(3, 1.5, 4)
    eq(fires(w, 1), 0, "fires beyond the segment")
    -- y = 1.01 projects to t = 1.01, inside the tolerance.
    w:move(3, 1.01):tick():walk(1, 1.01, 4)
    eq(fires(w, 1), 1, "fires just inside the tolerance")
    local w2 = M.run{level = corridor(), mech = {acts = {{tag = 1, walk = {2, 0, 2, 2}}}}}
    w2:move(3, 1):tick()
    eq(fires(w2, 1), 0, "fires on the first tick")
  end},

  {"moves drive platforms to the asked end, skipping ones already there", function()
    -- The door starts shut (extended). Polygon 2 has no platform: its move is skipped.
    local cases = {
      {"open a shut door", {{1, "c"}}, true, 0},
      {"shut a shut door", {{1, "x"}}, false, 0},
      {"no end beside an end", {{1, nil}, {2, "c"}}, true, 0},
      -- No pair with an end writes no moves field: the action falls back to its tag.
      {"no end at all", {{1, nil}}, false, 1},
    }
    for _, c in ipairs(cases) do
      local w = M.run{level = corridor(), mech = {acts = {{tag = 5, walk = {2, 0, 2, 2}, moves = c[2]}}}}
      w:tick(2):walk(3, 1, 4)
      eq(w.plats[1].activations > 0, c[3], c[1] .. ": platform activated")
      eq(fires(w, 5), c[4], c[1] .. ": tag activations")
    end
    local w = M.run{level = corridor(), mech = {acts = {{tag = 5, walk = {2, 0, 2, 2}, moves = {{1, "c"}}}}}}
    w:tick(2):walk(3, 1, 4):tick(10)
    eq(w.polys[1].ceiling, 2, "door opened to its top")
  end},

  {"switches fire through their side, once or repeatable", function()
    local acts = {{tag = 2, once = true, used = {4, 0, 4, 2}, switched = true},
      {tag = 1, once = false, used = {0, 0, 0, 2}, switched = true}}
    local w = M.run{level = corridor(), mech = {acts = acts, switch_at = {{7, 0}, {9, 1}}}}
    for _ = 1, 3 do w:switch(7):switch(9) end
    w:switch(8):switch(nil)
    eq(fires(w, 2), 1, "S1 fires")
    eq(fires(w, 1), 3, "SR fires")
    -- Switched actions carry no used segment, so the use ray never finds them.
    w:move(3.5, 1, 0):press():press()
    eq(fires(w, 2), 1, "S1 after use presses")
    eq(#w.sounds, 0, "switch sounds from the runtime")
  end},

  {"the use ray finds the used line in front, within range, on a fresh press", function()
    -- A used line on the wall x = 4 from (4, 0) to (4, 2) in world units: with y
    -- mirrored from Doom, its front (Doom's right side) faces -x.
    local front = {tag = 1, used = {4, 0, 4, 2}}
    local short = {tag = 1, used = {4, 0.9, 4, 1.1}}
    local cases = {
      {"facing it, in range", 3.2, 1, 0, {front}, 1},
      {"facing away", 3.2, 1, 180, {front}, 0},
      {"out of range", 2.5, 1, 0, {front}, 0},
      {"fifteen degrees off a short line hits by a turned ray", 3.5, 1, 15, {short}, 1},
      {"sixty degrees off a short line misses", 3.5, 1, 60, {short}, 0},
      {"from behind", 4.5, 1, 180, {front}, 0},
      {"from behind with the use-back flag", 4.5, 1, 180, {{tag = 1, used = {4, 0, 4, 2}, ub = true}}, 1},
      {"a line whose front faces +x, from the -x side", 3.2, 1, 0, {{tag = 1, used = {4, 2, 4, 0}}}, 0},
    }
    for _, c in ipairs(cases) do
      local w = M.run{level = corridor(), mech = {acts = c[5]}}
      w:move(c[2], c[3], c[4]):tick():press()
      eq(fires(w, 1), c[6], c[1])
    end
  end},

  {"the use ray tries turns of 10 and 20 degrees and takes the nearest hit", function()
    -- Range 1: from (3.3, 1) at yaw 30 the rays at x = 4 pass y 1.40 (yaw 30), 1.25 (20),
    -- 1.59 (40), 1.12 (10): only the last, the -20 turn, meets the line y 0.9..1.15.
    local w = M.run{level = corridor(), mech = {acts = {{tag = 1, used = {4, 0.9, 4, 1.15}}}}}
    w:move(3.3, 1, 30):tick():press()
    eq(fires(w, 1), 1, "hit by a turned ray")
    -- Two lines on the same ray: the nearer wins.
    local acts = {{tag = 3, used = {3.9, 0, 3.9, 2}}, {tag = 4, used = {3.6, 0, 3.6, 2}}}
    local w2 = M.run{level = corridor(), mech = {acts = acts}}
    w2:move(3, 1, 0):tick():press()
    eq(fires(w2, 4), 1, "nearer line")
    eq(fires(w2, 3), 0, "farther line")
  end},

  {"holding the key fires once; a used line plays the switch sound", function()
    local w = M.run{level = corridor(), mech = {acts = {{tag = 1, used = {4, 0, 4, 2}}}}}
    w:move(3.5, 1, 0):tick()
    w:hold(true):tick(10):hold(false):tick()
    eq(fires(w, 1), 1, "fires while held")
    eq(#w.sounds, 1, "sounds")
    eq(w.sounds[1].name, "switch on", "sound name")
    w:press()
    eq(fires(w, 1), 2, "fires on the next press")
  end},

  {"a scripted use test counts as a press at its tick", function()
    local w = M.run{level = corridor(), mech = {acts = {{tag = 1, used = {4, 0, 4, 2}}}, test_use = "3.5,1,0,20"}}
    w:tick(20)
    eq(fires(w, 1), 0, "before the use tick")
    w:tick(2)
    eq(fires(w, 1), 1, "after the use tick")
    eq(w:player().x, 3.5, "player placed for the test")
  end},
})
