-- Keys and locked doors, teleport and exit actions, and placing the player.
local M = require("tests.lua.engine_mock")
local eq, near, truthy = M.eq, M.near, M.truthy

-- Room 0..4, a door 4..5 (tag 1), room 5..12, a side room 0..4 x 2..6 one unit higher.
local function level(items)
  return M.level{
    polygons = {M.box(0, 0, 4, 2, 0, 2), M.box(4, 0, 5, 2, 0, 2), M.box(5, 0, 12, 2, 0, 2),
      M.box(0, 2, 4, 6, 1, 3)},
    platforms = {{polygon = 1, tag = 1, flags = M.DOOR_FLAGS, speed = 0.5, delay = 120, min = 0, max = 2}},
    player = {x = 3.5, y = 1, yaw = 0},
    items = items or {{x = 8, y = 1, type = "uplink chip"}, {x = 10, y = 1, type = "uplink chip"},
      {x = 11, y = 1, type = "magnum"}},
  }
end

-- A used line on the door's face (front toward the player at x < 4).
local DOOR_LINE = {4, 0, 4, 2}

local function fires(w, tag)
  local n = 0
  for _, e in ipairs(w.tag_log) do
    if e.tag == tag and e.active then n = n + 1 end
  end
  return n
end

local function keyed(colour, key_rows, lock_rows)
  return M.run{level = level(), mech = {
    acts = {{tag = 1, key = colour, used = DOOR_LINE}},
    keys = key_rows or {{8, 1, "red"}, {10, 1, "blue"}},
    locked = lock_rows or {{colour, {1}}},
  }}
end

M.cases({
  {"a locked used line says which key it needs, stays usable, and fires once the key is held", function()
    local w = keyed("red")
    truthy(w.plats[1].locked, "door platform locked at level start")
    w:tick():press():press()
    eq(w:count("You need the red key."), 2, "need-key messages")
    eq(fires(w, 1), 0, "fires without the key")
    eq(#w.sounds, 0, "switch sound without the key")
    w:move(8, 1):pickup(0)
    eq(w:count("You have the red key."), 1, "got-key message")
    eq(w.plats[1].locked, false, "door platform unlocked")
    w:move(3.5, 1, 0):tick():press()
    eq(fires(w, 1), 1, "fires with the key")
  end},

  {"a locked door the engine opens says which key it needs when used without it", function()
    -- No action at all: the door opens by the engine's own use (a D line).
    local function door(yaw, x)
      local w = M.run{level = level(), mech = {keys = {{8, 1, "red"}}, locked = {{"red", {1}}}, use_range = 1}}
      w:move(x or 3.5, 1, yaw):tick():press()
      return w
    end
    eq(door(0):count("You need the red key."), 1, "facing the door within use range")
    eq(door(180):count("You need the red key."), 0, "facing away")
    eq(door(0, 2.5):count("You need the red key."), 0, "out of use range")
    local w = door(0)
    w:move(8, 1):pickup(0):clear_prints()
    w:move(3.5, 1, 0):tick():press()
    eq(w:count("You need the red key."), 0, "with the key")
    eq(w:use_platform(0), true, "the engine opens it")
  end},

  {"a restored game keeps the keys taken before it was saved", function()
    -- The red key's item (at 8, 1) is gone: it was picked up before the save.
    local items = {{x = 10, y = 1, type = "uplink chip"}, {x = 11, y = 1, type = "magnum"}}
    local mech = {acts = {{tag = 1, key = "red", used = DOOR_LINE}}, keys = {{8, 1, "red"}, {10, 1, "blue"}},
      locked = {{"red", {1}}, {"blue", {2}}}}
    local w = M.run{level = level(items), mech = mech, restoring = true}
    eq(w.plats[1].locked, false, "red door unlocked")
    w:tick():press()
    eq(w:count("You need the red key."), 0, "need-key message")
    eq(fires(w, 1), 1, "fires with the key")
    w:move(10, 1):pickup(0)
    eq(w:count("You have the blue key."), 1, "the blue key still lay there")
    eq(w:count("You have the red key."), 0, "the red key is not given again")
    -- A new level start does not count missing items as taken.
    local fresh = M.run{level = level(items), mech = mech}
    eq(fresh.plats[1].locked, true, "red door locked on a fresh start")
  end},

  {"a door shut by its lock opens only after the key is picked up", function()
    local w = keyed("red")
    eq(w:use_platform(0), false, "engine door use while locked")
    w:tick(20)
    eq(w.polys[1].ceiling, 0, "door still shut")
    w:move(8, 1):pickup(0)
    eq(w:use_platform(0), true, "engine door use with the key")
    w:tick(10)
    eq(w.polys[1].ceiling, 2, "door open")
  end},

  {"keys of the lock names any and all", function()
    local rows = {{8, 1, "red"}, {10, 1, "blue"}}
    for _, c in ipairs({{"any", {0}, true}, {"all", {0}, false}, {"all", {0, 1}, true}, {"blue", {0}, false}}) do
      local w = keyed(c[1], rows, {{c[1], {1}}})
      for _, i in ipairs(c[2]) do w:move(rows[i + 1][1], 1):pickup(i) end
      eq(not w.plats[1].locked, c[3], c[1] .. " lock open after " .. #c[2] .. " key(s)")
      w:move(3.5, 1, 0):tick():press()
      eq(fires(w, 1), c[3] and 1 or 0, c[1] .. " line fires")
    end
  end},

  {"the nearest key row is taken; a colour already held and other items say nothing", function()
    local w = keyed("red", {{8, 1, "red"}, {10, 1, "red"}})
    w:move(10.2, 1):pickup(1)
    eq(w:count("You have the red key."), 1, "first red key")
    w:move(8, 1):pickup(0)
    eq(w:count("You have the red key."), 1, "second red key")
    w:pickup(2)
    eq(#w.prints, 1, "prints after a magnum")
    -- Blue lies nearest: the blue row is taken and named.
    local w2 = keyed("blue", {{8, 1, "red"}, {10, 1, "blue"}})
    w2:move(9.9, 1):pickup(1)
    eq(w2:count("You have the blue key."), 1, "blue key named")
    eq(w2.plats[1].locked, false, "blue lock open")
    -- A taken row is not taken again: the second pickup, nearer red, is blue.
    local w3 = keyed("blue", {{8, 1, "red"}, {10, 1, "blue"}})
    w3:move(8, 1):pickup(0):move(8.5, 1):pickup(1)
    eq(w3:count("You have the blue key."), 1, "second key is the other row")
  end},

  {"switch teleports place the player in the destination polygon; exits win over teleports", function()
    local cases = {
      {"teleport", {tag = 0, tele = {2, 4, 90}}, 2, 4, 1, 90, nil},
      {"teleport to no polygon", {tag = 0, tele = {20, 20, 90}}, 3.5, 1, 0, 0, nil},
      {"exit", {tag = 0, exit = 7}, 3.5, 1, 0, 0, 7},
      {"exit and teleport", {tag = 0, tele = {2, 4, 90}, exit = 3}, 3.5, 1, 0, 0, 3},
    }
    for _, c in ipairs(cases) do
      local a = c[2]
      a.used, a.switched = DOOR_LINE, true
      local w = M.run{level = level(), mech = {acts = {a}, switch_at = {{5, 0}}}}
      w:tick():switch(5):tick()
      local p = w:player()
      eq(p.x, c[3], c[1] .. ": x")
      eq(p.y, c[4], c[1] .. ": y")
      eq(p.z, c[5], c[1] .. ": z (floor of the polygon)")
      eq(p.yaw, c[6], c[1] .. ": yaw")
      eq(w.exits[1] and w.exits[1].level, c[7], c[1] .. ": level exit")
    end
  end},

  {"a teleported player does not fire walk lines it never crossed", function()
    -- The walk line x = 2 spans y 2..6; the teleport lands on its far side.
    local acts = {{tag = 0, tele = {3, 4, 0}, used = DOOR_LINE, switched = true},
      {tag = 1, walk = {2, 2, 2, 6}}}
    local w = M.run{level = level(), mech = {acts = acts, switch_at = {{5, 0}}}}
    w:move(1, 1):tick(3):switch(5):tick(3)
    eq(w:player().x, 3, "teleported")
    eq(fires(w, 1), 0, "fires after the teleport")
    w:walk(1, 4, 4)
    eq(fires(w, 1), 1, "fires when really crossed")
  end},

  {"the start point places the player at its tick and reports life", function()
    for _, c in ipairs({{"2,4,45", 450, 0}, {"2,4,45,30", 30, 10}}) do
      local w = M.run{level = level(), mech = {start_at = c[1]}}
      w:tick(c[2])
      eq(w:player().x, 3.5, "before the start tick")
      w:tick(200)
      local p = w:player()
      eq(p.x, 2, "x after the start tick")
      eq(p.y, 4, "y after the start tick")
      eq(p.yaw, 45, "yaw after the start tick")
      eq(w:count("LIFE 150 at tick " .. (c[2] + 2)), c[3] > 0 and 1 or 0, "first life report")
      local lifes = 0
      for _, t in ipairs(w:texts()) do
        if t:find("^LIFE ") then lifes = lifes + 1 end
      end
      eq(lifes, c[3], "life reports")
    end
  end},
})
