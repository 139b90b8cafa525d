-- Modules compiled by the ACS compiler (../shared/fixtures/acs) run through
-- the tables the level script carries, 1,000 ticks each: the prints, HUD
-- messages, specials and variables must be what the ACS sources say, in the
-- order their delays give.
package.path = "tests/lua/?.lua;" .. package.path
local F = require("fake_host")
local L = F.loader

local DIR = "../shared/fixtures/acs/"

local function load_module(file, name)
  local data = L.read_file(DIR .. file)
  if not data then return nil end
  local m, err = L.read_module(name, data)
  if not m then error(file .. ": " .. err.text) end
  return m
end

if not L.read_file(DIR .. "a_arith-acs0.o") then
  io.write("SKIP: ../shared/fixtures/acs is missing (compiled ACS fixtures)\n")
  os.exit(0)
end

local LANGUAGE = {ZEVA_GREETING = "Greetings from set A"}

-- Runs the modules 1,000 ticks; no script may fail and nothing may be
-- unsupported.
local function run(mods, what, opts, ticks)
  local h = F.new(opts)
  F.vm(h, mods, {language = LANGUAGE})
  ACS.level_start(h.player)
  F.step(h, ticks or 1000)
  F.eq(table.concat(h.unsupported_order, ", "), "", what .. ": nothing unsupported, no script error")
  return h
end

-- {tick or nil, text, bold} in order
local function check_prints(h, want, what)
  F.eq(#h.prints, #want, what .. ": number of prints")
  for k, w in ipairs(want) do
    local p = h.prints[k] or {}
    F.eq(p.text, w[2], what .. ": print " .. k)
    if w[1] then F.eq(p.tick, w[1], what .. ": tick of print " .. k .. " (" .. w[2] .. ")") end
    F.eq(p.bold and true or false, w[3] and true or false, what .. ": bold of print " .. k)
  end
end

local function plain(texts, tick)
  local out = {}
  for k, t in ipairs(texts) do out[k] = {tick, t} end
  return out
end

local ARITH = {
  "wrap=-2147483648",
  "mulmax=1 mul64k=0 mulq=-2147479015",
  "div=-3 mod=-1 div2=-1 mod2=3 div3=3",
  "shl=-2147483648 shr=-4 shr8=-4 shr31=-1 shlw=-2147483646",
  "fm=196608 fmn=-2 fd=21845 fdn=-21845",
  "and=48 or=255 xor=240 not=-1 lnot=0 neg=-2147483648",
  "wsum=55 last=1 g=1",
}

F.case("a_arith", function()
  for _, f in ipairs({"a_arith-acs0.o", "a_arith-acse.o", "a_arith-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f)
    check_prints(h, plain(ARITH, 1), f)
    local st = F.state()
    F.eq(F.mapvar(1, 0), -2147483648, f .. ": big")
    F.eq(F.mapvar(1, 1), 1, f .. ": last")
    F.eq(st.world[1], 55, f .. ": world variable 1")
    F.eq(st.global[2], 1, f .. ": global variable 2")
  end
end)

F.case("a_flow", function()
  for _, f in ipairs({"a_flow-acse.o", "a_flow-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f)
    -- fib(15) takes more than one tick's budget: the last three lines come a tick later
    check_prints(h, {{1, "add3=6"}, {1, "fact10=3628800"}, {1, "fact13=1932053504"},
      {2, "fib15=610"}, {2, "sp=1,8,10,0,9 sm=200,-1"}, {2, "steps=8 odd=80 do=35 calls=1"}}, f)
    F.eq(F.mapvar(1, 0), 1, f .. ": calls")
  end
end)

F.case("a_strings", function()
  for _, f in ipairs({"a_strings-acs0.o", "a_strings-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f)
    check_prints(h, {{1, "Hello 42A"}, {1, "Bold ab12C len 5", true}, {1, "four=4 empty=0"},
      {1, "hex FF bin 101 fix 1.5"}, {1, "plain"}, {1, "fade 5"}, {1, "typed"},
      {1, "Greetings from set A"}, {1, "neg -12 long 2147483647-2147483648"}}, f)
    -- {id, colour, x, y, seconds}
    local huds = {[5] = {1, 6, 0.5, 0.25, 2.0}, [6] = {2, 5, 0.5, 0.5, 3.0},
      [7] = {3, 3, 0.5, 0.75, 3.0 + 5 * 0.05 + 1.0}}
    for k, w in pairs(huds) do
      local p = h.prints[k] or {}
      local q = p.place or {}
      local what = f .. ": HUD " .. tostring(p.text)
      F.eq(p.id, w[1], what .. " id")
      F.eq(q.colour, w[2], what .. " colour")
      F.eq(q.x, w[3], what .. " x")
      F.eq(q.y, w[4], what .. " y")
      F.check(q.seconds and math.abs(q.seconds - w[5]) < 0.001, what .. " seconds " .. tostring(q.seconds))
    end
    F.eq(F.mapvar(1, 0), 5, f .. ": n")
    local s = F.mapvar(1, 1)
    F.eq(F.state().made[s - 0x7F000000], "ab12C", f .. ": saved holds the built string")
  end
end)

F.case("a_scripts", function()
  for _, f in ipairs({"a_scripts-acse.o", "a_scripts-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f)
    -- 31 sleeps 35 tics (30 ticks) and 1 tic; Finisher sleeps 1 tic; each wait yields
    check_prints(h, {{1, "enter player 0"}, {32, "31 got 34"}, {35, "order=12345 ticks=36"}}, f)
    F.eq(F.mapvar(1, 0), 12345, f .. ": order")
    F.eq(F.mapvar(1, 1), 36, f .. ": ticks")
    F.eq(F.mapvar(1, 2), 1, f .. ": entered")
    F.eq(ACS.start(33), true, f .. ": the NET script can be started")
    F.step(h, 1)
    F.eq(h.prints[#h.prints].text, "net script", f .. ": it prints")
    F.eq(#F.state().running, 0, f .. ": every instance ended")
  end
end)

F.case("a_specials", function()
  for _, f in ipairs({"a_specials-acs0.o", "a_specials-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f, {thing_counts = {[5] = 1}})
    check_prints(h, {{1, "things=1"}, {61, "script 2 arg 7 stage 8"}, {91, "teleported"}}, f)
    local got = {}
    for _, s in ipairs(h.specials) do
      got[#got + 1] = s.tick .. ":" .. s.sp .. "(" .. table.concat(s.args, ",") .. ")"
        .. (s.activator and "P" or "")
    end
    F.eq(table.concat(got, " "), "1:20(1,16,64) 1:11(2,32) 61:20(1,8,8) 61:80(2,0,7,0,0) 91:70(5,0,0)P 121:243(0)P",
      f .. ": specials at their ticks")
    F.eq(F.mapvar(1, 0), 1, f .. ": things")
    F.eq(F.mapvar(1, 1), 100, f .. ": stage")
    -- the room's use-line: ACS_Execute(2, 0, 9)
    h.api.special(80, {2, 0, 9}, h.player, nil)
    F.step(h, 1)
    F.eq(h.prints[#h.prints].text, "script 2 arg 9 stage 109", f .. ": the use-line's script")
  end
end)

F.case("a_arrays", function()
  for _, f in ipairs({"a_arrays-acse.o", "a_arrays-acsec.o"}) do
    local h = run({load_module(f, "MAP01")}, f)
    check_prints(h, plain({"sum=41 grid23=23 grid10=10 loc4=25 lsum=55", "beta 7 40 0", "p5=113 g0=7 sq=54"}, 1), f)
    local primes = F.maparray(1, 1)
    local list = {}
    for k = 0, 5 do list[#list + 1] = tostring(primes[k]) end
    F.eq(table.concat(list, ","), "2,3,5,7,11,113", f .. ": primes")
    local st = F.state()
    F.eq(st.world_arrays[5][3], 41, f .. ": world array 5 [3]")
    F.eq(st.world_arrays[5][100], -1, f .. ": world array 5 [100]")
    F.eq(st.global_arrays[6][0], 7, f .. ": global array 6 [0]")
  end
end)

F.case("a_uselib with mylib", function()
  for _, sfx in ipairs({"acse", "acsec"}) do
    local map = load_module("a_uselib-" .. sfx .. ".o", "MAP01")
    local lib = load_module("mylib-" .. sfx .. ".o", map.loads[1])
    F.eq(lib.name, "mylib", sfx .. ": the module loads mylib")
    local h = run({map, lib}, sfx)
    check_prints(h, {{1, "r=36 t3=40 n=1"}, {1, "lib hello 6"}, {2, "after t0=99 n=6 r2=99"}}, sfx)
    local t = F.maparray(2, 0)
    F.eq(table.concat({t[0], t[1], t[2], t[3]}, ","), "99,20,30,40", sfx .. ": libtable")
    F.eq(F.mapvar(2, 1), 7, sfx .. ": libcount")
    F.eq(F.maparray(1, 0), t, sfx .. ": the importer shares the library's array")
  end
end)

-- ---- a whole level script from a room WAD ------------------------------------------

local function wad_lumps(data)
  local n = data:byte(5) + data:byte(6) * 256 + data:byte(7) * 65536 + data:byte(8) * 16777216
  local d = data:byte(9) + data:byte(10) * 256 + data:byte(11) * 65536 + data:byte(12) * 16777216
  local lumps = {}
  for i = 0, n - 1 do
    local o = d + 16 * i
    local function u32(p) return data:byte(p + 1) + data:byte(p + 2) * 256 + data:byte(p + 3) * 65536
      + data:byte(p + 4) * 16777216 end
    local pos, size = u32(o), u32(o + 4)
    local name = data:sub(o + 9, o + 16):gsub("%z.*", "")
    lumps[#lumps + 1] = {name = name:upper(), data = data:sub(pos + 1, pos + size)}
  end
  return lumps
end

local function luac_ok(text)
  local path = os.tmpname()
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
  local p = io.popen("luac5.2 -p " .. path .. " 2>&1; echo rc=$?")
  local out = p:read("*a")
  p:close()
  os.remove(path)
  return out:match("rc=0") ~= nil, out
end

F.case("level scripts of the room WADs", function()
  local have_luac = os.execute("luac5.2 -v >/dev/null 2>&1")
  for _, w in ipairs({"room-acs0.wad", "room-acsec.wad", "room-acse.wad"}) do
    local data = L.read_file(DIR .. w)
    if not data then
      io.write("SKIP ", w, ": missing\n")
    else
      local lumps = wad_lumps(data)
      local behavior, language
      for k, l in ipairs(lumps) do
        if l.name == "MAP01" then
          for j = k + 1, #lumps do
            if lumps[j].name == "BEHAVIOR" then behavior = lumps[j].data break end
          end
        end
        if l.name == "LANGUAGE" then language = l.data end
      end
      local mods = {assert(L.read_module("MAP01", behavior))}
      for _, lib in ipairs(mods[1].loads) do
        for _, l in ipairs(lumps) do
          if l.name == lib:upper() then mods[#mods + 1] = assert(L.read_module(lib, l.data)) end
        end
      end
      -- LANGUAGE rows only for keys that some module string names
      local named = {}
      for _, m in ipairs(mods) do for _, s in ipairs(m.strings) do named[s:upper()] = true end end
      local lang = {}
      for key, text in (language or ""):gmatch('([%w_]+)%s*=%s*"([^"]*)"%s*;') do
        if named[key:upper()] then lang[key:upper()] = text end
      end
      local h = F.new({thing_counts = {[5] = 1}})
      F.vm(h, mods, {language = lang})
      if have_luac then
        local ok, out = luac_ok(F.last_text)
        F.check(ok, w .. ": the level script passes luac5.2 -p " .. out)
      else
        io.write("SKIP luac5.2 check of ", w, ": luac5.2 is not installed\n")
      end
      ACS.level_start(h.player)
      F.step(h, 1000)
      F.eq(table.concat(h.unsupported_order, ", "), "", w .. ": nothing unsupported")
      F.check(#h.prints >= 3, w .. ": the scripts printed")
    end
  end
end)

F.finish()
