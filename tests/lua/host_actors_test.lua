-- Thing ids bound to monsters, health in Doom terms, spawning and script cameras.
local M = require("tests.lua.engine_mock")
local eq, near, truthy = M.eq, M.near, M.truthy

local function level(monsters)
  return M.level{
    polygons = {M.box(0, 0, 10, 10, 0, 4), M.box(10, 0, 20, 10, 1, 5)},
    players = {{x = 2, y = 2, life = 150}},
    monsters = monsters or {
      {x = 5, y = 5, vitality = -1, full = 200},    -- asleep, Doom health 50
      {x = 5.05, y = 5, vitality = 300, full = 300, resist = 0.5}, -- awake, Doom health 60, same spot
      {x = 15, y = 5, vitality = 400, full = 400},   -- awake, unbound
    },
  }
end

local BASE = {
  tids = {{5, 15, 5, 1, 90, -10}, {6, 4, 4, 0.5, 180, 0}},
  monster_tids = {{3, 5, 5, 50}, {4, 5, 5, 60}, {9, 30, 30, 20}},
  spawn_kinds = {{"DOOMIMP", 9}},
  spawn_items = {{"CLIP", 2}},
  paths = {{8, {{1, 1, 0.5, 0, 0, 30}, {3, 1, 0.5, 90, 0, 30}, {3, 3, 0.5, 180, 0, 1000000000}}}},
}

local function world(monsters, acs)
  local t = {}
  for k, v in pairs(BASE) do t[k] = v end
  for k, v in pairs(acs or {}) do t[k] = v end
  return M.run{level = level(monsters), acs = t, monster_full = {[9] = 120}}
end

local function host(w) return w.env.ACS_HOST end

local function special(w, sp, args, activator)
  return host(w).special(sp, args, activator and w.env.Players[0] or nil, {number = 1})
end

M.cases({
  {"placed monsters bind to thing ids by their spot, nearest first, each once", function()
    local w = world()
    local sp = w.env.acs_spawned
    eq(#sp[3], 1, "one monster for tid 3")
    eq(sp[3][1].index, 0, "the nearest monster for tid 3")
    eq(sp[4][1].index, 1, "the next nearest for tid 4")
    eq(sp[9], nil, "a row with no monster on its spot")
    eq(w.env.acs_full[0][1] .. "/" .. w.env.acs_full[0][2], "50/0", "full health of a sleeping monster")
    eq(w.env.acs_full[1][1] .. "/" .. w.env.acs_full[1][2], "60/300", "full health of an awake monster")
  end},

  {"health in Doom terms, and the player's health", function()
    local w = world()
    eq(host(w).actor_property(3, 0), 50, "sleeping monster")
    eq(host(w).actor_property(4, 0), 60, "awake monster at full vitality")
    w.monsters[2].vitality = 100
    eq(host(w).actor_property(4, 0), 20, "awake monster at a third")
    w.monsters[2].vitality = 1
    eq(host(w).actor_property(4, 0), 1, "never below 1 while alive")
    eq(host(w).actor_property(4, 15), 0, "other properties")
    eq(host(w).actor_property(0, 0, w.env.Players[0]), 100, "player with life 150")
    eq(host(w).actor_property(0, 0), 0, "tid 0 without an activator")
    eq(host(w).actor_property(77, 0), 0, "unknown tid")
    w.monsters[2].valid = false
    eq(host(w).actor_property(4, 0), 0, "a dead monster")
    eq(host(w).thing_count(0, 4), 0, "no living monster for tid 4")
    eq(host(w).thing_count(0, 3), 1, "the sleeping one counts")
    eq(host(w).thing_count(0, 0), 0, "tid 0")
  end},

  {"ThingCount of a spot that no monster carries counts the spot", function()
    -- Thing id 5 is a teleport destination, 3 a monster (its spot is listed too).
    local w = world(nil, {tids = {{3, 5, 5, 0, 0, 0}, {5, 15, 5, 1, 90, -10}}})
    eq(host(w).thing_count(0, 5), 1, "the destination")
    eq(host(w).thing_count(nil, 5), 1, "by class name")
    eq(host(w).thing_count(1, 5), 0, "a monster kind asked for")
    eq(host(w).thing_count(0, 3), 1, "the monster, not its spot")
    w.monsters[1].valid = false
    eq(host(w).thing_count(0, 3), 0, "a dead monster's spot is no thing")
    eq(host(w).thing_count(0, 77), 0, "an id nothing carries")
  end},

  {"Thing_Damage on a sleeper counts Doom health until it runs out, then wakes and kills", function()
    local w = world()
    special(w, 119, {3, 20})
    eq(w.monsters[1].vitality, -1, "still asleep")
    eq(w.monsters[1].active, false, "not woken")
    eq(host(w).actor_property(3, 0), 30, "Doom health after 20")
    special(w, 119, {3, 40})
    eq(w.monsters[1].active, true, "woken")
    eq(w.monsters[1].valid, false, "30 health less 40 is dead")
  end},

  {"Thing_Damage scales to vitality; Thing_Destroy always kills", function()
    local w = world()
    special(w, 119, {4, 10})
    eq(w.monsters[2].damage_taken[1], 50, "10 of 60 Doom health is 50 of 300 vitality")
    eq(host(w).actor_property(4, 0), 55, "Doom health after half of that")
    special(w, 119, {4, 54})
    eq(host(w).actor_property(4, 0), 28, "54 of 55 dealt as half damage")
    special(w, 119, {4, 28})
    eq(w.monsters[2].valid, false, "killed by exactly its Doom health, though it takes half the damage")
    local w2 = world()
    w2.monsters[2].vitality = 30000
    special(w2, 133, {4})
    eq(w2.monsters[2].valid, false, "destroyed whatever the vitality")
    special(w2, 133, {3})
    eq(w2.monsters[1].valid, false, "sleeping monster destroyed")
  end},

  {"SetActorProperty of health", function()
    local w = world()
    host(w).set_actor_property(3, 0, 80)
    eq(w.env.acs_full[0][1], 80, "full health raised")
    eq(host(w).actor_property(3, 0), 80, "sleeping monster keeps the value")
    host(w).set_actor_property(4, 0, 30)
    eq(w.monsters[2].vitality, 150, "awake monster scaled to half")
    host(w).set_actor_property(0, 0, 5, w.env.Players[0])
    eq(w:player().life, 150, "never the player")
    -- A health set while asleep holds once a script wakes the monster.
    special(w, 119, {3, 10})
    eq(w.monsters[1].vitality, -1, "asleep after 10")
    eq(host(w).actor_property(3, 0), 70, "80 less 10")
    host(w).set_actor_property(3, 0, 20)
    special(w, 130, {3})
    eq(host(w).actor_property(3, 0), 20, "woken by Thing_Activate with the health set while asleep")
    special(w, 119, {3, 1})
    eq(host(w).actor_property(3, 0), 19, "woken with the health set while asleep, less 1")
  end},

  {"Thing_Hate, Thing_Activate, Thing_Deactivate and Thing_Remove of bound monsters", function()
    local w = world()
    special(w, 177, {3, 0})
    eq(w.monsters[1].active, true, "hater woken")
    eq(w.env.MONSTER_HUNT[0] ~= nil, true, "hater hunts")
    special(w, 131, {3})
    eq(w.monsters[1].active, false, "deactivated")
    special(w, 130, {4})
    eq(w.env.MONSTER_HUNT[1] ~= nil, true, "activated monster hunts")
    special(w, 132, {4})
    eq(w.monsters[2].deleted, true, "removed")
    eq(w.env.acs_spawned[4], nil, "thing id forgotten")
    eq(special(w, 132, {4}), 1, "removing an empty id")
  end},

  {"spawning monsters and items at map spots", function()
    local w = world()
    eq(host(w).spawn("DoomImp", 5, 12), 1, "monster")
    local m = w.monsters[#w.monsters]
    eq(m.x .. "," .. m.y .. "," .. m.polygon.index .. "," .. m.facing .. "," .. m.type, "15,5,1,90,9", "spawned monster")
    eq(host(w).thing_count(0, 12), 1, "bound to its new thing id")
    host(w).spawn("doomimp", 6, 0, 45)
    eq(w.monsters[#w.monsters].facing, 45, "angle given")
    eq(host(w).thing_count(0, 0), 0, "new thing id 0 binds nothing")
    eq(host(w).spawn("Clip", 6, 0), 1, "item")
    local it = w.items[#w.items]
    eq(it.x .. "," .. it.y .. "," .. it.z .. "," .. it.type.index, "4,4,0,2", "spawned item")
    eq(host(w).spawn("Cyberdemon", 5, 0), 0, "unknown class")
    eq(host(w).spawn("DoomImp", 77, 0), 0, "unknown spot")
    -- A spot just off the floor takes the polygon with the nearest centre.
    local w2 = world(nil, {tids = {{5, 25, 5, 0, 0, 0}}})
    eq(host(w2).spawn("DoomImp", 5, 0), 1, "spot outside every polygon")
    eq(w2.monsters[#w2.monsters].polygon.index, 1, "nearest polygon")
  end},

  {"cameras look from a thing and return to the player", function()
    local w = world()
    special(w, 237, {5, 0, 0}, true)
    local cam = w.camera
    truthy(cam, "camera active")
    eq(table.concat(cam.points[1], ","), "15,5,1,1,1000000000", "camera point")
    eq(table.concat(cam.angles[1], ","), "90,-10,1000000000", "camera angle")
    eq(w.env.acs_cam_tid, 5, "camera thing id")
    special(w, 237, {0, 0, 0}, true)
    eq(w.camera, nil, "back to the player")
    special(w, 237, {77, 0, 0}, true)
    eq(w.camera, nil, "unknown camera thing")
    special(w, 237, {5, 0, 0})
    eq(w.camera and w.camera.player, 0, "the first player without an activator")
  end},

  {"moving cameras start when armed and viewed, or at once when already viewed", function()
    local w = world(nil, {tids = {{8, 1, 1, 0.5, 0, 0}}})
    special(w, 130, {8})
    eq(w.camera, nil, "armed, not started")
    eq(w.env.acs_path_armed, 8, "armed")
    special(w, 237, {8, 0, 0}, true)
    eq(#w.camera.points, 3, "moving camera points")
    eq(table.concat(w.camera.points[2], ","), "3,1,0.5,0,30", "second point")
    eq(table.concat(w.camera.angles[3], ","), "180,0,1000000000", "third angle")
    eq(w.env.acs_path_armed, nil, "arming cleared")
    special(w, 131, {8})
    eq(w.camera, nil, "deactivating the camera thing returns the view")
    special(w, 237, {8, 0, 0}, true)
    eq(#w.camera.points, 1, "a plain camera at the path's thing")
    special(w, 130, {8})
    eq(#w.camera.points, 3, "activated while viewed: moving at once")
  end},
})
