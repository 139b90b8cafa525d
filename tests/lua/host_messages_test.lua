-- The host glue's print protocol, message de-duplication, fades and the small
-- game queries the interpreter makes.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local function world(acs)
  local lvl = M.level{
    polygons = {M.box(0, 0, 10, 10)},
    players = {{x = 1, y = 1, name = "Marine"}, {x = 2, y = 2, name = "Second"}},
  }
  return M.run{level = lvl, acs = acs or {}}
end

local function host(w) return w.env.ACS_HOST end

local PLACE = {x = 0.5, y = 0.25, seconds = 2, hud_w = 0, hud_h = 0, colour = 4, font = "SMALLFONT", alpha = 1}

M.cases({
  {"placed HUD messages: their own ids, explicit ids, clearing, the activator only", function()
    local w = world()
    host(w).print("hello", nil, false, 0, PLACE)
    host(w).print("again", nil, false, nil, PLACE)
    host(w).print("seven", nil, true, 7, {x = 1, y = 0.1234, seconds = 3.456, hud_w = 640, hud_h = 480,
      colour = 2, font = "BIG|FONT"})
    host(w).print("  ", nil, false, 7, PLACE)
    host(w).print("", nil, false, 0, PLACE)
    host(w).print("mine", w.env.Players[1], false, 9, PLACE)
    local t0, t1 = w:texts(0), w:texts(1)
    eq(#t0, 4, "messages to the first player")
    eq(t0[1], "\27HUD|999999|0.500|0.250|2.00|0|0|4|SMALLFONT|hello", "message without an id")
    eq(t0[2], "\27HUD|999998|0.500|0.250|2.00|0|0|4|SMALLFONT|again", "the next one")
    eq(t0[3], "\27HUD|7|1.000|0.123|3.46|640|480|2|BIGFONT|seven", "message with an id")
    eq(t0[4], "\27HUD|7|0|0|0|0|0|0|-|", "clearing id 7")
    eq(#t1, 5, "messages to the second player")
    eq(t1[5], "\27HUD|9|0.500|0.250|2.00|0|0|4|SMALLFONT|mine", "to the activator only")
  end},

  {"the same plain print within 150 ticks shows once; blank texts show nothing", function()
    local w = world()
    host(w).print("You got it", nil, false, nil, nil)
    w:tick(100)
    host(w).print("You got it", nil, false, nil, nil)
    host(w).print(" \n ", nil, false, nil, nil)
    eq(#w:texts(0), 1, "shown once within 150 ticks")
    w:tick(50)
    host(w).print("You got it", nil, false, nil, nil)
    eq(#w:texts(0), 2, "shown again after 150 ticks")
    host(w).print("Just me", w.env.Players[1], false, 0, nil)
    eq(#w:texts(0), 2, "to the activator only")
    eq(w:texts(1)[3], "Just me", "activator's message")
  end},

  {"a message redrawn every tick shows once it holds still for 45 ticks", function()
    local w = world()
    local text = "Hello there."
    for i = 1, #text do
      host(w).print(text:sub(1, i), nil, false, 7, nil)
      w:tick()
    end
    local done_at = w.t
    for _ = 1, 60 do
      host(w).print(text, nil, false, 7, nil)
      w:tick()
    end
    eq(#w:texts(0), 1, "shown once")
    eq(w:texts(0)[1], text, "the whole line")
    eq(w.prints[1].tick, done_at - 1 + 45, "shown 45 ticks after the last change")
  end},

  {"a different line replacing one not yet shown shows the old one first", function()
    local w = world()
    host(w).print("First line", nil, false, 3, nil)
    w:tick(10)
    host(w).print("First", nil, false, 3, nil) -- shorter: not a longer version of the pending one
    eq(w:texts(0)[1], "First line", "old line shown")
    host(w).print("First line grows", nil, false, 3, nil)
    w:tick(50)
    eq(#w:texts(0), 2, "one more line")
    eq(w:texts(0)[2], "First line grows", "the new line")
  end},

  {"screen fades", function()
    local w = world()
    host(w).fade(nil, {255, 0, 0, 0.5}, 1.25)
    host(w).fade({0, 0, 0, 1}, {10.7, 20, 30, 0}, 0)
    eq(w:texts(0)[1], "\27FADE|-|-|-|-|255|0|0|0.500|1.250|", "fade from the current tint")
    eq(w:texts(0)[2], "\27FADE|0|0|0|1.000|10|20|30|0.000|0.000|", "fade from a tint")
    eq(#w:texts(1), 2, "to every player")
  end},

  {"random numbers stay within their bounds, either way round", function()
    local w = world()
    local seen = {}
    for _ = 1, 300 do
      local r = host(w).random(5, 1)
      truthy(r >= 1 and r <= 5 and r == math.floor(r), "random(5, 1) gave " .. r)
      seen[r] = true
    end
    for v = 1, 5 do truthy(seen[v], "random(5, 1) gives " .. v) end
    eq(host(w).random(3, 3), 3, "random(3, 3)")
  end},

  {"game queries", function()
    local w = world()
    local h = host(w)
    local p1 = w.env.Players[1]
    eq(h.player_name(p1), "Second", "player_name")
    eq(h.player_name(nil), "", "player_name without a player")
    eq(h.player_count(), 2, "player_count")
    eq(h.player_number(p1), 1, "player_number")
    eq(h.player_number(nil), 0, "player_number without a player")
    eq(h.game_type(), 1, "game_type with two players")
    eq(h.skill(), 2, "skill")
    w:tick(60)
    eq(h.tics(), 70, "tics at 60 ticks")
    eq(h.callfunc(12), 0, "callfunc")
    eq(h.player_info("PLAYERINFO120"), 100, "PLAYERINFO120")
    eq(h.player_info("PLAYERINFO105"), 0, "other player info")
    eq(h.save_string("kept"), 0, "save_string")
    eq(h.use_down(), false, "use_down")
    eq(h.use_was_down(), false, "use_was_down")
  end},

  {"the debug log keeps distinct texts, only in debug runs", function()
    for _, debug in ipairs({true, false}) do
      local w = world({debug = debug})
      for i = 1, 100 do host(w).log("entry " .. (i % 90)) end
      w:tick(300)
      local n = 0
      for _, t in ipairs(w:texts(0)) do
        if t:find("^ACS log: ") then n = n + 1 end
      end
      eq(n, debug and 14 or 0, "log lines (80 entries, six a line), debug " .. tostring(debug))
    end
  end},
})
