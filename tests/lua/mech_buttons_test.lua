-- The button test: every button is pressed in turn, checked and reported.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local function level()
  return M.level{
    polygons = {M.box(0, 0, 4, 2), M.box(4, 0, 5, 2), M.box(5, 0, 12, 2)},
    platforms = {{polygon = 1, tag = 1, flags = M.OPEN_DOOR_FLAGS, speed = 0.5, min = 0, max = 2}},
    player = {x = 1, y = 1},
  }
end

local ACTS = {
  {tag = 1, key = "red", used = {4, 0, 4, 2}},           -- 1: the door, locked
  {tag = 2, used = {0, 0, 0, 2}, switched = true},      -- 2: a switch of a tag with no platform
  {tag = 1, walk = {2, 0, 2, 2}},                       -- 3: walk-only: not a button
  {tag = 0, used = {0, 2, 0, 0}, acs = {3, {}, false}}, -- 4: a script: not tested
  {tag = 0, tele = {8, 1, 0}, used = {12, 2, 12, 0}, switched = true}, -- 5: a switch teleport
  {tag = 4, used = {4.5, 0, 4.5, 2}},                   -- 6: behind line 7 for its aimer
  {tag = 3, used = {4.3, 0, 4.3, 2}},                   -- 7: behind line 1 for its aimer
  {tag = 5, moves = {{2, "x"}}, used = {6, 0, 6, 2}, switched = true}, -- 8: moves a polygon with no platform
  {tag = 0, exit = 2, used = {7, 0, 7, 2}},             -- 9: an exit: not tested
}

M.cases({
  {"every button is fired and checked; the report counts rays, aims and moves", function()
    local w = M.run{level = level(), mech = {acts = ACTS, switch_at = {{3, 1}, {4, 4}, {5, 7}},
      test_buttons = true, keys = {{9, 1, "red"}}, locked = {{"red", {1}}}}}
    w:tick(59)
    eq(#w.tag_log, 0, "nothing before tick 60")
    w:tick(200)
    local texts = w:texts(0)
    local nothing = {}
    for _, t in ipairs(texts) do
      if t:find("^BUTTON did nothing") then nothing[#nothing + 1] = t end
    end
    eq(table.concat(nothing, "; "), "BUTTON did nothing: act 2 tag 2; BUTTON did nothing: act 6 tag 4; "
      .. "BUTTON did nothing: act 7 tag 3; BUTTON did nothing: act 8 tag 5 moves", "buttons that did nothing")
    eq(w:count("BUTTONS: 1 by ray, aimed 3 (another in the way 2); fired 6, moved 2"), 1, "report, once")
    eq(w:count("You need the red key."), 0, "keys are cleared for the test")
    eq(#w.exits, 0, "exits are not pressed")
    eq(w.plats[1].activations, 1, "the door was opened")
  end},

  {"the aimer stands within use range on levels of small scale", function()
    -- Scale 4: the use range is 0.25 world units, less than the aimer's usual 0.4.
    for _, range in ipairs({1, 0.25, 0.05}) do
      local w = M.run{level = level(), mech = {acts = {{tag = 1, used = {4, 0, 4, 2}}}, test_buttons = true,
        use_range = range}}
      w:tick(100)
      eq(w:count("BUTTONS: 1 by ray, aimed 1 (another in the way 0); fired 1, moved 1"), 1,
        "report at use range " .. range)
    end
  end},

  {"a level without buttons reports at once", function()
    local w = M.run{level = level(), mech = {acts = {{tag = 1, walk = {2, 0, 2, 2}}}, test_buttons = true}}
    w:tick(100)
    eq(w:count("BUTTONS: 0 by ray, aimed 0 (another in the way 0); fired 0, moved 0"), 1, "report")
  end},
})
