-- Strings, prints, HUD messages, fades, spawning, game information, line
-- bindings and the built-in functions of the ACS interpreter.
package.path = "tests/lua/?.lua;" .. package.path
local F = require("fake_host")
local L = F.loader

local STRINGS = {"Hello", "$MYKEY", "$NOKEY", "mykey", "+USE", "+speed", "togglemap",
  "A\28[Gold]bc\28Gde\\c[x]f\\cgh\\nI", "a|b@c", "A", "-----", "a-a", "ab", "MAP02", "Imp",
  "Alpha", "sv_x", "name", "none", "hello", "abc", "abd", "ABC", "MyVar", "s", "txt", "mypic",
  "0123456789", "=====", "AAA", "Gone"}

local function sn(text)
  for k, s in ipairs(STRINGS) do
    if s == text then return k - 1 end
  end
  error("no test string " .. text)
end

local EXTRA = {language = {MYKEY = "My text"}, levelnum = 5, graphics = {MYPIC = true},
  cvars = {sv_x = 5, name = "12"}}

-- Runs one OPEN script made of the items in a module with the test strings.
local function run(items, ticks, opts, little, more)
  local code = {{label = "start"}}
  for _, it in ipairs(items) do code[#code + 1] = it end
  for _, it in ipairs({"TERMINATE", {label = "alpha"}, {"DELAYDIRECT", 100}, "TERMINATE"}) do
    code[#code + 1] = it
  end
  local scripts = {{1, t = 1}}
  for _, s in ipairs(more or {}) do scripts[#scripts + 1] = s end
  local h = F.new(opts)
  F.vm(h, {L.module({little = little, code = code, scripts = scripts, strings = STRINGS,
    snames = {"Alpha"}})}, EXTRA)
  ACS.level_start(h.player)
  F.step(h, ticks or 1)
  return h
end

local function print_of(pieces)
  local items = {"BEGINPRINT"}
  for _, p in ipairs(pieces) do items[#items + 1] = p end
  items[#items + 1] = "ENDPRINT"
  return items
end

-- ---- print pieces -----------------------------------------------------------

-- {pieces, printed text or false for nothing shown}
local PIECES = {
  {{{"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", {"PUSHNUMBER", -12}, "PRINTNUMBER"}, "Hello-12"},
  {{{"PUSHNUMBER", 171}, "PRINTHEX", {"PUSHNUMBER", -1}, "PRINTHEX"}, "ABFFFFFFFF"},
  {{{"PUSHNUMBER", 5}, "PRINTBINARY", {"PUSHNUMBER", 0}, "PRINTBINARY"}, "1010"},
  {{{"PUSHNUMBER", -1}, "PRINTBINARY"}, false}, -- 32 ones: one repeated character
  {{{"PUSHNUMBER", -2}, "PRINTBINARY"}, string.rep("1", 31) .. "0"},
  {{{"PUSHNUMBER", 98304}, "PRINTFIXED", {"PUSHNUMBER", 32}, "PRINTCHARACTER",
    {"PUSHNUMBER", -32768}, "PRINTFIXED"}, "1.5 -0.5"},
  {{{"PUSHNUMBER", 65 + 256}, "PRINTCHARACTER", {"PUSHNUMBER", 66}, "PRINTCHARACTER"}, "AB"},
  {{{"PUSHNUMBER", sn("$MYKEY")}, "PRINTLOCALIZED"}, "My text"},
  {{{"PUSHNUMBER", sn("$NOKEY")}, "PRINTLOCALIZED"}, "$NOKEY"},
  {{{"PUSHNUMBER", sn("mykey")}, "PRINTLOCALIZED"}, "My text"},
  {{{"PUSHNUMBER", sn("+USE")}, "PRINTBIND"}, "Action"},
  {{{"PUSHNUMBER", sn("+speed")}, "PRINTBIND"}, "speed"},
  {{{"PUSHNUMBER", sn("togglemap")}, "PRINTBIND"}, "Map"},
  {{{"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", {"PUSHNUMBER", 0}, "PRINTNAME"}, "Hello"},
  {{{"PUSHNUMBER", sn("A\28[Gold]bc\28Gde\\c[x]f\\cgh\\nI")}, "PRINTSTRING"}, "Abcdefh\nI"},
  {{{"PUSHNUMBER", sn("a|b@c")}, "PRINTSTRING"}, "ab\nc"},
  {{{"PUSHNUMBER", sn("A")}, "PRINTSTRING"}, false},
  {{{"PUSHNUMBER", sn("-----")}, "PRINTSTRING"}, false},
  {{{"PUSHNUMBER", sn("a-a")}, "PRINTSTRING"}, false},
  {{{"PUSHNUMBER", sn("ab")}, "PRINTSTRING"}, "ab"},
  {{{"PUSHNUMBER", 7}, "PRINTNUMBER"}, false},
  {{{"PUSHNUMBER", 99}, "PRINTSTRING", {"PUSHNUMBER", sn("ab")}, "PRINTSTRING"}, "ab"},
  -- a string built inside a print (StrParam) leaves the outer print intact
  {{{"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", "BEGINPRINT", {"PUSHNUMBER", sn("ab")}, "PRINTSTRING",
    {"PUSHNUMBER", 42}, "PRINTNUMBER", "SAVESTRING", "DUP", "PRINTSTRING", "STRLEN", "PRINTNUMBER"},
    "Helloab424"},
}

F.case("print pieces", function()
  for _, little in ipairs({false, true}) do
    for _, c in ipairs(PIECES) do
      local h = run(print_of(c[1]), 1, nil, little)
      local texts = F.texts(h)
      local what = "print " .. tostring(c[2]) .. (little and " (compact)" or "")
      if c[2] then
        F.eq(texts[1], c[2], what)
        F.eq(h.prints[1] and h.prints[1].bold, false, what .. ": not bold")
      else
        F.eq(#texts, 0, what .. ": nothing shown")
      end
    end
  end
  local h = run({"BEGINPRINT", {"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", "ENDPRINTBOLD"})
  F.eq(h.prints[1] and h.prints[1].bold, true, "ENDPRINTBOLD is bold")
  h = F.new()
  F.vm(h, {L.module({code = {{label = "start"}, "BEGINPRINT", {"PUSHNUMBER", 0}, "PRINTNAME",
    "ENDPRINT", "TERMINATE"}, scripts = {{1, t = 4}}})})
  ACS.level_start(h.player)
  F.step(h, 1)
  F.eq(F.texts(h)[1], "Player0", "PRINTNAME names the activator")
  h = run({"BEGINPRINT", {"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", "ENDLOG"})
  F.eq(F.texts(h)[1], "Hello", "ENDLOG prints")
end)

F.case("character arrays", function()
  local items = {}
  for k, c in ipairs({72, 105, 33 + 256, 0, 88}) do
    items[#items + 1] = {"PUSHNUMBER", k - 1}
    items[#items + 1] = {"PUSHNUMBER", c}
    items[#items + 1] = {"ASSIGNMAPARRAY", 2}
    items[#items + 1] = {"PUSHNUMBER", k - 1}
    items[#items + 1] = {"PUSHNUMBER", c}
    items[#items + 1] = {"ASSIGNGLOBALARRAY", 9}
  end
  local p = {"BEGINPRINT", {"PUSHNUMBER", 0}, {"PUSHNUMBER", 2}, "PRINTMAPCHARARRAY",
    {"PUSHNUMBER", 1}, {"PUSHNUMBER", 9}, "PRINTGLOBALCHARARRAY",
    {"PUSHNUMBER", 0}, {"PUSHNUMBER", 5}, "PRINTWORLDCHARARRAY", "ENDPRINT"}
  for _, it in ipairs(p) do items[#items + 1] = it end
  local h = run(items)
  F.eq(F.texts(h)[1], "Hi!i!", "map and global character arrays up to the first 0")
end)

-- ---- made strings and string numbers ---------------------------------------------

F.case("the made-string ring", function()
  run({})
  F.eq(ACS.make_str("first"), 0x7F000001, "the first made string takes slot 1")
  for k = 2, 8191 do ACS.make_str("s" .. k) end
  F.eq(ACS.make_str("wrapped"), 0x7F000000, "the 8192nd wraps to slot 0")
  local n = ACS.make_str("over")
  F.eq(n, 0x7F000001, "then slot 1 again")
  -- the script prints slot 1 (overwritten) and slot 0, and an empty slot
  local h = F.new()
  F.vm(h, {L.module({code = {{label = "start"}, "BEGINPRINT", {"PUSHNUMBER", 0x7F000001}, "PRINTSTRING",
    {"PUSHNUMBER", 0x7F000000 + 9000}, "PRINTSTRING", "ENDPRINT", "TERMINATE"},
    scripts = {{1, t = 1}}})})
  ACS.level_start(h.player)
  for k = 1, 8193 do ACS.make_str(k == 8193 and "new text" or "x") end
  F.step(h, 1)
  F.eq(F.texts(h)[1], "new text", "a slot holds the latest of its strings; past the ring reads empty")
end)

F.case("string numbers carry their module", function()
  local a = L.module({name = "MAP01", code = {{label = "start"}, "BEGINPRINT",
      {"PUSHNUMBER", 65536 + 3}, "PRINTSTRING", {"PUSHNUMBER", 1}, "PRINTSTRING",
      {"PUSHNUMBER", 77}, "PRINTSTRING", "ENDPRINT", "TERMINATE"},
    scripts = {{1, t = 1}}, strings = {"m1a", "m1b", "m1c", "m1d"}})
  local b = L.module({name = "lib", code = {{label = "start"}, "BEGINPRINT", {"PUSHNUMBER", 2}, "TAGSTRING",
      "PRINTSTRING", "ENDPRINT", "TERMINATE"},
    scripts = {{2, t = 1}}, strings = {"m2a", "m2b", "m2c", "m2d"}})
  local h = F.run({a, b}, 1)
  F.eq(F.texts(h)[1], "m2dm1b", "65536 + 3 reads the second module's fourth string")
  F.eq(F.texts(h)[2], "m2c", "TAGSTRING tags a library's own string")
  h = F.run({a}, 1)
  F.eq(F.texts(h)[1], "m1dm1b", "with one module 65536 + 3 reads its fourth string")
end)

-- ---- HUD messages ---------------------------------------------------------------

local function hud(text, kind, id, opts, extra_setup, bold)
  local items = {}
  for _, it in ipairs(extra_setup or {}) do items[#items + 1] = it end
  local more = {"BEGINPRINT", {"PUSHNUMBER", sn(text)}, "PRINTSTRING", "MOREHUDMESSAGE",
    {"PUSHNUMBER", kind}, {"PUSHNUMBER", id}, {"PUSHNUMBER", 4}, {"PUSHNUMBER", 32768},
    {"PUSHNUMBER", 16384}, {"PUSHNUMBER", opts[1]}}
  for _, it in ipairs(more) do items[#items + 1] = it end
  if #opts > 1 then
    items[#items + 1] = "OPTHUDMESSAGE"
    for k = 2, #opts do items[#items + 1] = {"PUSHNUMBER", opts[k]} end
  end
  items[#items + 1] = bold and "ENDHUDMESSAGEBOLD" or "ENDHUDMESSAGE"
  items[#items + 1] = {"PUSHNUMBER", 5}
  items[#items + 1] = {"ASSIGNMAPVAR", 0}
  return items
end

local FX = 65536
-- {text, type and flags, {hold, options...} in fixed point, seconds or false when dropped, alpha}
local HUDS = {
  {"0123456789", 2, {1 * FX, 3277, FX / 2}, 2.0, 1},
  {"Hello", 1, {0, 0}, 0.01, 1},
  {"Hello", 0, {3 * FX}, 3.0, 1},
  {"Hello", 0, {0}, 0, 1},
  {"Hello", 3, {FX, FX / 2, FX / 4}, 1.75, 1},
  {"Hello", 1 + 0x10000000, {FX, FX, FX / 2}, 2.0, 0.5},
  {"Hello", 2 + 0x10000000, {FX, 0, 0, FX / 4}, 1.0, 0.25},
  {"Hello", 0 + 0x10000000, {FX, FX / 10}, 1.0, 0.1},
  {"Hello", 0 + 0x10000000, {FX}, 1.0, 1},
  {"Hello", 1 + 0x10000000, {FX, FX, 300}, false},
  {"Hello", 0x10000, {FX}, false},
}

F.case("HUD message timing", function()
  for _, little in ipairs({false, true}) do
    for _, c in ipairs(HUDS) do
      local h = run(hud(c[1], c[2], 7, c[3]), 1, nil, little)
      local what = string.format("HUD %s type %x %s", c[1], c[2], little and "(compact)" or "")
      F.eq(F.mapvar(1, 0), 5, what .. ": the stack stays balanced")
      if c[4] then
        local p = h.prints[1]
        F.check(p and p.place, what .. ": shown with a place")
        if p and p.place then
          F.eq(p.text, c[1], what .. ": text")
          F.check(math.abs(p.place.seconds - c[4]) < 0.001, what .. ": seconds " .. p.place.seconds)
          F.check(math.abs(p.place.alpha - c[5]) < 0.0001, what .. ": alpha " .. p.place.alpha)
          F.eq(p.id, 7, what .. ": id")
          F.eq(p.place.x, 0.5, what .. ": x")
          F.eq(p.place.y, 0.25, what .. ": y")
          F.eq(p.place.colour, 4, what .. ": colour")
          F.eq(p.place.font, "SMALLFONT", what .. ": default font")
          F.eq(p.place.hud_w, 0, what .. ": no HUD size")
        end
      else
        F.eq(#h.prints, 0, what .. ": dropped")
      end
    end
  end
end)

F.case("HUD messages: bars, fonts, pictures, HUD size", function()
  local h = run(hud("=====", 0, 5, {FX}))
  F.eq(#h.prints, 1, "a bar clears its id")
  F.eq(h.prints[1] and h.prints[1].text, "", "with the empty text")
  F.eq(h.prints[1] and h.prints[1].id, 5, "for id 5")
  h = run(hud("=====", 0, 0, {FX}))
  F.eq(#h.prints, 0, "a bar without an id shows nothing")

  local setup = {{"PUSHNUMBER", 640}, {"PUSHNUMBER", 480}, {"PUSHNUMBER", 1}, "SETHUDSIZE",
    {"PUSHNUMBER", sn("Imp")}, "SETFONT"}
  h = run(hud("Hello", 0, 3, {FX}, setup, true))
  local p = h.prints[1]
  F.eq(p and p.place.hud_w, 640, "HUD width from SETHUDSIZE")
  F.eq(p and p.place.hud_h, 480, "HUD height")
  F.eq(p and p.place.font, "IMP", "font upper-cased")
  F.eq(p and p.bold, true, "ENDHUDMESSAGEBOLD is bold")

  local pic = {{"PUSHNUMBER", sn("mypic")}, "SETFONT"}
  -- {text, type, options, printed text}
  for _, c in ipairs({
    {"A", 0, {FX}, "\28IMG:MYPIC"},
    {"AAA", 0, {FX}, "\28IMG:MYPIC;3;1.00"},
    {"A", 0x10000000, {FX, FX / 2}, "\28IMG:MYPIC;1;0.50"},
  }) do
    h = run(hud(c[1], c[2], 9, c[3], pic))
    F.eq(h.prints[1] and h.prints[1].text, c[4], "picture message for " .. c[1])
    F.eq(h.prints[1] and h.prints[1].id, 9, "picture message id")
  end
  h = run({{"SETFONTDIRECT", sn("mypic")}, "BEGINPRINT", {"PUSHNUMBER", sn("Hello")}, "PRINTSTRING", "ENDPRINT"})
  F.eq(F.texts(h)[1], "Hello", "a plain print is never a picture")
end)

-- ---- fades and spawning ---------------------------------------------------------

F.case("fades", function()
  local h = run({{"PUSHNUMBER", 255}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", 10}, {"PUSHNUMBER", FX / 2},
    {"PUSHNUMBER", 2 * FX}, "FADETO",
    {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, {"PUSHNUMBER", 3}, {"PUSHNUMBER", FX},
    {"PUSHNUMBER", 4}, {"PUSHNUMBER", 5}, {"PUSHNUMBER", 6}, {"PUSHNUMBER", 0},
    {"PUSHNUMBER", FX / 4}, "FADERANGE", "CANCELFADE"})
  local f = h.fades
  F.eq(#f, 3, "three fades")
  if #f == 3 then
    F.eq(f[1].from, nil, "FADETO from the current tint")
    F.eq(table.concat(f[1].to, ","), "255,0,10,0.5", "FADETO target")
    F.eq(f[1].seconds, 2, "FADETO seconds")
    F.eq(table.concat(f[2].from, ","), "1,2,3,1", "FADERANGE start")
    F.eq(table.concat(f[2].to, ","), "4,5,6,0", "FADERANGE target")
    F.eq(f[2].seconds, 0.25, "FADERANGE seconds")
    F.eq(table.concat(f[3].to, ",") .. "/" .. f[3].seconds, "0,0,0,0/0", "CANCELFADE")
  end
end)

F.case("spawning", function()
  for _, little in ipairs({false, true}) do
    local h = run({{"PUSHNUMBER", sn("Imp")}, {"PUSHNUMBER", 5}, {"PUSHNUMBER", 10}, {"PUSHNUMBER", 64},
      "SPAWNSPOT", {"ASSIGNMAPVAR", 0},
      {"SPAWNSPOTDIRECT", sn("Imp"), 6, 0, 128},
      {"PUSHNUMBER", sn("Imp")}, {"PUSHNUMBER", 7}, {"PUSHNUMBER", 11}, "SPAWNSPOTFACING",
      "ADD", {"ASSIGNMAPVAR", 1}}, 1, nil, little)
    local s = h.spawns
    F.eq(#s, 3, "three spawns")
    if #s == 3 then
      F.eq(s[1].class .. s[1].spot .. "/" .. s[1].tid .. "/" .. s[1].angle, "Imp5/10/90", "SPAWNSPOT")
      F.eq(s[2].spot .. "/" .. s[2].angle, "6/180", "SPAWNSPOTDIRECT")
      F.eq(s[3].angle, nil, "SPAWNSPOTFACING keeps the spot's facing")
    end
    F.eq(F.mapvar(1, 0), 1, "SPAWNSPOT pushes the host's result")
    F.eq(F.mapvar(1, 1), 2, "both later spawns push theirs")
  end
end)

-- ---- game information -------------------------------------------------------------

-- {items that push one value, value}
local INFO = {
  {{"PLAYERCOUNT"}, 1},
  {{"GAMETYPE"}, 0},
  {{"GAMESKILL"}, 3},
  {{"SINGLEPLAYER"}, 1},
  {{"PLAYERNUMBER"}, 0},
  {{"ACTIVATORTID"}, 0},
  {{{"PUSHNUMBER", 0}, "PLAYERINGAME"}, 1},
  {{{"PUSHNUMBER", 1}, "PLAYERINGAME"}, 0},
  {{{"PUSHNUMBER", -1}, "PLAYERINGAME"}, 0},
  {{{"PUSHNUMBER", 0}, "CHECKPLAYERCAMERA"}, -1},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 1}, "GETPLAYERINPUT"}, 2},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 17}, "GETPLAYERINPUT"}, 2},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 0}, "GETPLAYERINPUT"}, 0},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 4}, "GETPLAYERINPUT"}, 0},
  {{"GETSCREENWIDTH"}, 640},
  {{"GETSCREENHEIGHT"}, 480},
  {{{"PUSHNUMBER", sn("sv_x")}, "GETCVAR"}, 5},
  {{{"PUSHNUMBER", sn("name")}, "GETCVAR"}, 12},
  {{{"PUSHNUMBER", sn("none")}, "GETCVAR"}, 0},
  {{{"PUSHNUMBER", 2}, "GETLEVELINFO"}, 5},
  {{{"PUSHNUMBER", 3}, "GETLEVELINFO"}, 0},
  {{"PLAYERINFO120"}, 100},
  {{"PLAYERINFO105"}, 0},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 0}, "GETACTORPROPERTY"}, 77},
  {{{"PUSHNUMBER", 0}, {"PUSHNUMBER", 5}, "THINGCOUNT"}, 3},
  {{{"THINGCOUNTDIRECT", 0, 5}}, 3},
  {{{"PUSHNUMBER", sn("Imp")}, {"PUSHNUMBER", 5}, "THINGCOUNTNAME"}, 3},
  {{{"PUSHNUMBER", sn("hello")}, "STRLEN"}, 5},
}

F.case("game information", function()
  for _, little in ipairs({false, true}) do
    for _, c in ipairs(INFO) do
      local items = {}
      for _, it in ipairs(c[1]) do items[#items + 1] = it end
      items[#items + 1] = {"ASSIGNMAPVAR", 0}
      items[#items + 1] = {"PUSHNUMBER", 1}
      items[#items + 1] = {"ASSIGNMAPVAR", 1}
      local h = F.new({skill = 3, thing_counts = {[5] = 3}})
      h.use_now = true
      h.props = {[0] = 77}
      F.vm(h, {L.module({little = little, code = (function()
        local code = {{label = "start"}}
        for _, it in ipairs(items) do code[#code + 1] = it end
        code[#code + 1] = "TERMINATE"
        return code
      end)(), scripts = {{1, t = 4}}, strings = STRINGS})}, EXTRA)
      ACS.level_start(h.player)
      F.step(h, 1)
      local name = type(c[1][#c[1]]) == "table" and c[1][#c[1]][1] or c[1][#c[1]]
      F.eq(F.mapvar(1, 0), c[2], name .. (little and " (compact)" or ""))
      F.eq(F.mapvar(1, 1), 1, name .. ": ran to the end")
    end
  end
  local h = run({{"PUSHNUMBER", 4}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", 33}, "SETACTORPROPERTY"})
  F.eq(h.set_props and table.concat(h.set_props[1], ","), "4,0,33", "SETACTORPROPERTY")
  h = run({"TIMER", {"ASSIGNMAPVAR", 0}, {"DELAYDIRECT", 35}, "TIMER", {"ASSIGNMAPVAR", 1}}, 40)
  F.eq(F.mapvar(1, 1) - F.mapvar(1, 0), 35, "TIMER counts Doom tics")
end)

-- ---- lines, levels, console variables ----------------------------------------------

F.case("line bindings", function()
  local function setline(line, sp, a1, a2, a3, a4, a5)
    return {{"PUSHNUMBER", line}, {"PUSHNUMBER", sp}, {"PUSHNUMBER", a1}, {"PUSHNUMBER", a2},
      {"PUSHNUMBER", a3}, {"PUSHNUMBER", a4}, {"PUSHNUMBER", a5}, "SETLINESPECIAL"}
  end
  local items = {}
  for _, l in ipairs({setline(3, 80, 5, 0, 7, 8, 9), setline(4, 226, 6, 0, 1, 2, 3),
    setline(5, 84, 5, 1, 2, 3, 4), setline(6, -39, sn("Alpha"), 0, 4, 0, 0),
    setline(7, 80, sn("Alpha"), 0, 0, 0, 0), setline(8, 80, 5, 0, 0, 0, 0), setline(8, 13, 0, 0, 0, 0, 0),
    {{"PUSHNUMBER", 11}, {"ASSIGNMAPVAR", 0}}}) do
    for _, it in ipairs(l) do items[#items + 1] = it end
  end
  local more = {{5, t = 0, at = "s5"}, {6, t = 0, at = "s5"}, {-1, t = 0, at = "s5"}}
  local code = {{label = "start"}}
  for _, it in ipairs(items) do code[#code + 1] = it end
  for _, it in ipairs({"TERMINATE", {label = "s5"}, {"DELAYDIRECT", 350}, "TERMINATE"}) do
    code[#code + 1] = it
  end
  local h = F.new()
  F.vm(h, {L.module({code = code, scripts = {{1, t = 1}, more[1], more[2], more[3]}, strings = STRINGS,
    snames = {"Alpha"}})}, EXTRA)
  ACS.level_start(h.player)
  F.step(h, 1)
  local u = ACS.use_lines
  F.eq(F.mapvar(1, 0), 11, "the stack stays balanced")
  F.check(u[3] and u[3].script == 5 and table.concat(u[3].args, ",") == "7,8,9" and u[3].always == false,
    "ACS_Execute binds script 5 with arguments 3 to 5")
  F.check(u[4] and u[4].always == true, "ACS_ExecuteAlways binds always")
  F.check(u[5] and table.concat(u[5].args, ",") == "1,2,3,4", "ACS_ExecuteWithResult binds arguments 2 to 5")
  F.check(u[6] and u[6].script == "Alpha", "a named execute binds the script name")
  F.check(u[7] and u[7].script == "Alpha", "a number that is no script is taken as a name")
  F.eq(u[8], nil, "another special clears the binding")
  F.eq(h.logs[1], "setline:3:80:5", "the binding is logged")
  ACS.use(h.player)
  F.eq(next(ACS.use_lines), nil, "use takes every binding")
  F.eq(ACS.is_running(5), true, "script 5 started")
  F.eq(ACS.is_running(6), true, "script 6 started")
  F.eq(ACS.is_running("alpha"), true, "the named script started")
  local n = #F.state().running
  ACS.use(h.player)
  F.eq(#F.state().running, n, "a second use starts nothing")
end)

F.case("level change", function()
  local h = run({{"PUSHNUMBER", sn("MAP02")}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", -1},
    "CHANGELEVEL", {"PUSHNUMBER", 3}, {"ASSIGNMAPVAR", 0}})
  F.eq(h.changes[1] and h.changes[1].map, "MAP02", "CHANGELEVEL names the map")
  F.eq(F.mapvar(1, 0), 3, "four values popped")
end)

-- ---- built-in functions ----------------------------------------------------------

local function str_result(v) return ("s:" .. v) end
-- {index, arguments, result (a number, or "s:" and the text of a made string)}
local FUNCS = {
  {65, {sn("hello"), -1}, str_result("")},
  {65, {sn("hello"), 2}, str_result("he")},
  {66, {sn("hello"), 2}, str_result("lo")},
  {66, {sn("hello"), 0}, str_result("")},
  {66, {sn("ab"), 5}, str_result("ab")},
  {67, {sn("hello"), 1, 3}, str_result("ell")},
  {67, {sn("hello"), 4, -1}, str_result("")},
  {15, {sn("hello"), 1}, 101},
  {15, {sn("hello"), 9}, 0},
  {63, {sn("abc"), sn("abd")}, -1},
  {63, {sn("abd"), sn("abc")}, 1},
  {63, {sn("abc"), sn("abc")}, 0},
  {63, {sn("ab"), sn("abc")}, -1},
  {63, {sn("ABC"), sn("abc")}, -1},
  {64, {sn("ABC"), sn("abc")}, 0},
  {48, {17}, 4},
  {48, {-4}, 0},
  {49, {4 * FX}, 2 * FX},
  {49, {-FX}, 0},
  {50, {3, 4}, 5},
  {35, {0, 0}, 1},
  {39, {sn("Alpha"), 0, 1, 2, 3}, 1},
  {39, {sn("Gone"), 0, 1, 2, 3}, 0},
  {44, {sn("Alpha"), 0, 1, 2, 3}, 0},
  {41, {sn("Alpha")}, 1},
  {40, {sn("Alpha")}, 1},
  {53, {sn("MyVar"), 7}, 1},
  {54, {0, sn("sv_x")}, 5},
  {56, {sn("sv_x")}, str_result("5")},
  {56, {sn("name")}, str_result("12")},
  {9999, {1}, 0},
}

F.case("built-in functions", function()
  for _, little in ipairs({false, true}) do
    for _, c in ipairs(FUNCS) do
      local items = {}
      for _, v in ipairs(c[2]) do items[#items + 1] = {"PUSHNUMBER", v} end
      items[#items + 1] = {"CALLFUNC", #c[2], c[1]}
      items[#items + 1] = {"ASSIGNMAPVAR", 0}
      local h = run(items, 1, nil, little, {{-1, t = 0, at = "alpha"}})
      local what = "function " .. c[1] .. "(" .. table.concat(c[2], ",") .. ")" .. (little and " (compact)" or "")
      local got = F.mapvar(1, 0)
      if type(c[3]) == "string" then
        F.check(got >= 0x7F000000, what .. ": a made string")
        local st = F.state()
        F.eq("s:" .. tostring(st.made[got - 0x7F000000]), c[3], what)
      else
        F.eq(got, c[3], what)
      end
      if c[1] == 9999 then F.eq(h.unsupported["function 9999"], 1, what .. ": counted") end
    end
  end
  -- the log line and the effects of the named forms and console variables
  local h = run({{"PUSHNUMBER", sn("Alpha")}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", 6}, {"CALLFUNC", 3, 39}, "DROP",
    {"PUSHNUMBER", 65}, {"PUSHNUMBER", 2}, {"CALLFUNC", 2, 65}, "DROP",
    {"PUSHNUMBER", sn("MyVar")}, {"PUSHNUMBER", sn("txt")}, {"CALLFUNC", 2, 57}, "DROP",
    {"PUSHNUMBER", sn("MyVar")}, {"PUSHNUMBER", 9}, {"CALLFUNC", 2, 53}, "DROP",
    {"PUSHNUMBER", sn("s")}, {"PUSHNUMBER", sn("txt")}, {"CALLFUNC", 2, 57}, "DROP"},
    1, nil, false, {{-1, t = 0, at = "alpha"}})
  local logs = table.concat(h.logs, " ")
  F.check(logs:find("1:F39(Alpha)", 1, true), "named functions log their first argument as a string: " .. logs)
  F.check(logs:find("1:F65(65)", 1, true), "others as a number")
  F.eq(ACS.cvar("MYVAR"), 9, "SetCVar replaces, names are lower-cased")
  F.eq(ACS.cvar("S"), "txt", "SetCVarString stores text")
  F.eq(ACS.cvar("sv_x"), 5, "the mod's variables")
  F.eq(ACS.cvar("nothing"), 0, "an unknown variable is 0")
  F.eq(ACS.is_running("Alpha"), true, "ACS_NamedExecute started the named script")
end)

F.case("status", function()
  local code = {{label = "a"}, {"DELAYDIRECT", 350}, "TERMINATE",
    {label = "b"}, {"TAGWAITDIRECT", 3}, "TERMINATE",
    {label = "c"}, {"SCRIPTWAITDIRECT", 1}, "TERMINATE",
    {label = "d"}, "SUSPEND", "TERMINATE"}
  local m = L.module({code = code, scripts = {{1, t = 1, at = "a"}, {2, t = 1, at = "b"},
    {3, t = 1, at = "c"}, {4, t = 1, at = "d"}}})
  F.run(m, 1, {busy = {[3] = true}})
  local pc = {}
  for k, l in ipairs({"a", "b", "c", "d"}) do pc[k] = m.labels[l] end
  local want = string.format("1@MAP01:%d d300 2@MAP01:%d tag3 3@MAP01:%d s1 4@MAP01:%d susp",
    pc[1] + 8, pc[2] + 8, pc[3] + 8, pc[4] + 4)
  F.eq(ACS.status(), want, "status of delayed, waiting and suspended instances")
end)

F.finish()
