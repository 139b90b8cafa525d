-- Operand fetch, control flow, calls, scheduling and fault isolation of the
-- ACS interpreter, on hand-assembled modules.
package.path = "tests/lua/?.lua;" .. package.path
local F = require("fake_host")
local L = F.loader

local MARK = 250 -- a line special the fake host only records (a byte in compact code)

-- The ticks at which the marker special ran, by its first argument.
local function marks(h)
  local out = {}
  for _, s in ipairs(h.specials) do
    if s.sp == MARK then out[#out + 1] = {s.args[1], s.tick} end
  end
  return out
end

local function mark(k) return {"LSPEC1DIRECT", MARK, k} end

-- ---- the stored text --------------------------------------------------------

F.case("the stored interpreter text", function()
  local text = L.read_file("tools/acs_vm.lua")
  F.check(text:match("\nreturn ACS\n?$"), "the text ends with the line return ACS")
  if os.execute("luac5.2 -v >/dev/null 2>&1") then
    F.check(os.execute("luac5.2 -p tools/acs_vm.lua"), "luac5.2 -p accepts the text")
  else
    io.write("SKIP luac5.2 check: luac5.2 is not installed\n")
  end
  -- wrapped as the writer embeds it, it defines the global ACS and nothing else
  ACS = nil
  local before = {}
  for k in pairs(_G) do before[k] = true end
  assert(load(L.vm_text(), "=acs_vm", "t"))()
  local added = {}
  for k in pairs(_G) do
    if not before[k] then added[#added + 1] = tostring(k) end
  end
  table.sort(added)
  F.eq(table.concat(added, ","), "ACS", "globals the interpreter defines")
  for _, name in ipairs({"load", "start", "stop", "suspend", "is_running", "cvar", "callfunc", "status",
    "use", "tick", "level_start", "make_str"}) do
    F.eq(type(ACS[name]), "function", "ACS." .. name)
  end
  F.eq(type(ACS.use_lines), "table", "ACS.use_lines")
  F.eq(type(ACS.cvars), "table", "ACS.cvars")
end)

-- ---- operand fetch -----------------------------------------------------------

F.case("compact opcodes from 240 take a second byte", function()
  local code = {{label = "start"}, {"PUSHNUMBER", 5}, {"PUSHNUMBER", 0}, {"PUSHNUMBER", 42},
    {raw = "\240\5"},                  -- 240 + 0 * 256 + 5: SETACTORPROPERTY
    {raw = "\240\10"},                 -- GETSCREENWIDTH
    {"ASSIGNMAPVAR", 0},
    {raw = "\241\0"},                  -- 496: no such opcode, the script ends
    {"PUSHNUMBER", 1}, {"ASSIGNMAPVAR", 1}, "TERMINATE"}
  local h = F.run({little = true, code = code, scripts = {{1, t = 1}}}, 3)
  F.check(h.set_props and h.set_props[1] and h.set_props[1][1] == 5 and h.set_props[1][3] == 42,
    "opcode 240,5 is SETACTORPROPERTY with (5, 0, 42)")
  F.eq(F.mapvar(1, 0), 640, "opcode 240,10 is GETSCREENWIDTH")
  F.eq(h.unsupported["opcode 496"], 1, "opcode 496 is unknown, counted once")
  F.eq(F.mapvar(1, 1), 0, "nothing runs after an unknown opcode")
  F.eq(ACS.is_running(1), false, "the script ended")
end)

F.case("word opcodes are signed 32-bit", function()
  local code = {{label = "start"}, {raw = L.le(-3, 4)}, "TERMINATE"}
  local h = F.run({code = code, scripts = {{1, t = 1}}}, 2)
  F.eq(h.unsupported["opcode -3"], 1, "a negative word opcode is unknown")
  code = {{label = "start"}, {raw = L.le(385, 4)}, "TERMINATE"}
  h = F.run({code = code, scripts = {{1, t = 1}}}, 2)
  F.eq(h.unsupported["opcode 385"], 1, "opcode 385 is past the table")
end)

-- The case table is aligned to 4 bytes of the module in both encodings;
-- shift moves the opcode so that 0 to 3 padding bytes are needed.
F.case("CASEGOTOSORTED skips its padding", function()
  for _, little in ipairs({false, true}) do
    for shift = 0, 3 do
      for _, v in ipairs({-1000, 3, 42, 43}) do
        local code = {{label = "start"}}
        for _ = 1, shift do
          if little then
            code[#code + 1] = "NOP"
          else
            code[#code + 1] = {"PUSHBYTE", 0} -- five bytes
            code[#code + 1] = "DROP"
          end
        end
        local tail = {{"PUSHNUMBER", v},
          {"CASEGOTOSORTED", {{-1000, "a"}, {3, "b"}, {42, "c"}}},
          {"ASSIGNMAPVAR", 1}, {"PUSHNUMBER", 9}, {"ASSIGNMAPVAR", 0}, "TERMINATE",
          {label = "a"}, {"PUSHNUMBER", 1}, {"ASSIGNMAPVAR", 0}, "TERMINATE",
          {label = "b"}, {"PUSHNUMBER", 2}, {"ASSIGNMAPVAR", 0}, "TERMINATE",
          {label = "c"}, {"PUSHNUMBER", 3}, {"ASSIGNMAPVAR", 0}, "TERMINATE"}
        for _, it in ipairs(tail) do code[#code + 1] = it end
        local h = F.run({little = little, code = code, scripts = {{1, t = 1}},
          mapvars = {[1] = -1}}, 1)
        local want = ({[-1000] = 1, [3] = 2, [42] = 3})[v] or 9
        local what = string.format("case %d, %s, shift %d", v, little and "compact" or "word", shift)
        F.eq(F.mapvar(1, 0), want, what)
        F.eq(F.mapvar(1, 1), want == 9 and v or -1, what .. ": the value stays only without a match")
        F.eq(#h.unsupported_order, 0, what .. ": nothing unsupported")
      end
    end
  end
end)

F.case("CASEGOTO pops only on a match", function()
  local code = {{label = "start"}, {"PUSHNUMBER", 4}, {"CASEGOTO", 3, "x"}, {"CASEGOTO", 4, "y"},
    "TERMINATE",
    {label = "x"}, {"PUSHNUMBER", 1}, {"ASSIGNMAPVAR", 0}, "TERMINATE",
    {label = "y"}, {"PUSHNUMBER", 2}, {"ASSIGNMAPVAR", 0}, {"ASSIGNMAPVAR", 1}, "TERMINATE"}
  F.run({code = code, scripts = {{1, t = 1}}, mapvars = {[1] = 7}}, 1)
  F.eq(F.mapvar(1, 0), 2, "CASEGOTO jumps on the second case")
  F.eq(F.mapvar(1, 1), 0, "the matched value was popped")
end)

-- ---- a pc outside the code ---------------------------------------------------

-- Script 2 runs every tick beside the faulty one: it must keep running.
local WITNESS = {{label = "w"}, {"INCMAPVAR", 0}, {"DELAYDIRECT", 0}, {"GOTO", "w"}}

local function outside_case(what, faulty, little, cut)
  local code = {}
  for _, it in ipairs(WITNESS) do code[#code + 1] = it end
  code[#code + 1] = {label = "start"}
  for _, it in ipairs(faulty) do code[#code + 1] = it end
  code[#code + 1] = {label = "end"}
  local m = L.module({little = little, code = code, scripts = {{1, t = 1}, {2, t = 1, at = "w"}}})
  if cut then
    m.code = m.code:sub(1, #m.code - cut)
    m.code_end = #m.code
  end
  local h = F.run(m, 10)
  local enc = little and " (compact)" or " (word)"
  F.eq(h.unsupported["pc outside code"], 1, what .. ": counted once" .. enc)
  F.eq(ACS.is_running(1), false, what .. ": the instance ended" .. enc)
  F.eq(F.mapvar(1, 0), 10, what .. ": the other script ran every tick" .. enc)
end

F.case("a pc outside the code ends the instance", function()
  for _, little in ipairs({false, true}) do
    outside_case("jump far past the end", {{"GOTO", 100000}}, little)
    outside_case("jump before the start", {{"GOTO", -4}}, little)
    outside_case("jump to the end of the code", {{"PUSHNUMBER", 0}, {"IFNOTGOTO", "end"}}, little)
    outside_case("a computed jump", {{"PUSHNUMBER", 0x7FFFFFF0}, "GOTOSTACK"}, little)
    outside_case("truncated case table", {{"PUSHNUMBER", 1},
      {"CASEGOTOSORTED", {{1, "start"}, {2, "start"}, {3, "start"}}}}, little, 5)
  end
end)

-- The last byte of the code: a little-format opcode byte 240 with no second
-- byte, and a word opcode cut short.
F.case("code that ends inside an instruction", function()
  for _, little in ipairs({false, true}) do
    local cut = little and "\240" or "\3\0"
    local m = L.module({little = little, code = {{label = "start"}, "NOP", {raw = cut}}, scripts = {{1, t = 1}}})
    local h = F.run(m, 3)
    F.eq(h.unsupported["pc outside code"], 1, "cut instruction, " .. (little and "compact" or "word"))
  end
end)

-- ---- calls ---------------------------------------------------------------------

local FACT = {
  {label = "fact"}, {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 1}, "LE", {"IFNOTGOTO", "rec"},
  {"PUSHNUMBER", 1}, "RETURNVAL",
  {label = "rec"}, {"PUSHSCRIPTVAR", 0}, {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 1}, "SUBTRACT",
  {"CALL", 0}, "MULTIPLY", "RETURNVAL",
}

F.case("CALL and RETURN with recursion", function()
  for _, little in ipairs({false, true}) do
    local code = {{label = "start"},
      {"PUSHNUMBER", 55}, {"ASSIGNSCRIPTVAR", 0},
      {"PUSHNUMBER", 13}, {"CALL", 0}, {"ASSIGNMAPVAR", 0},
      {"PUSHNUMBER", 5}, {"CALLDISCARD", 0}, {"ASSIGNMAPVAR", 1},
      {"PUSHNUMBER", 10}, {"PUSHFUNCTION", 0}, "CALLSTACK", {"ASSIGNMAPVAR", 2},
      {"CALL", 1}, {"ASSIGNMAPVAR", 3},
      {"PUSHSCRIPTVAR", 0}, {"ASSIGNMAPVAR", 4},
      "RETURNVOID",
      {"PUSHNUMBER", 1}, {"ASSIGNMAPVAR", 5}, "TERMINATE",
      {label = "void"}, {"PUSHNUMBER", 8}, {"ASSIGNSCRIPTVAR", 0}, "RETURNVOID"}
    for _, it in ipairs(FACT) do code[#code + 1] = it end
    local h = F.run({little = little, code = code, scripts = {{1, t = 1}},
      funcs = {{a = 1, l = 0, r = 1, at = "fact"}, {a = 0, l = 1, r = 0, at = "void"}},
      mapvars = {[1] = -1, [5] = -1}}, 1)
    local enc = little and " (compact)" or " (word)"
    F.eq(F.mapvar(1, 0), 1932053504, "13! wraps" .. enc)
    F.eq(F.mapvar(1, 1), 0, "CALLDISCARD leaves nothing" .. enc)
    F.eq(F.mapvar(1, 2), 3628800, "CALLSTACK of a pushed function" .. enc)
    F.eq(F.mapvar(1, 3), 0, "RETURNVOID through CALL pushes 0" .. enc)
    F.eq(F.mapvar(1, 4), 55, "the caller's locals come back" .. enc)
    F.eq(F.mapvar(1, 5), -1, "RETURNVOID of the script body ends it" .. enc)
    F.eq(ACS.is_running(1), false, "the script ended" .. enc)
    F.eq(#h.unsupported_order, 0, "nothing unsupported" .. enc)
  end
end)

F.case("calls to missing functions are skipped", function()
  local code = {{label = "start"}, {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2},
    {"CALL", 0}, "ADD", {"ASSIGNMAPVAR", 0},
    {"PUSHNUMBER", 4}, {"CALL", 7}, {"ASSIGNMAPVAR", 1}, "TERMINATE"}
  local h = F.run({code = code, scripts = {{1, t = 1}}, funcs = {{a = 2, l = 0, r = 1, name = "missing"}}}, 1)
  F.eq(h.unsupported["function 0"], 1, "the unresolved import is counted")
  F.eq(F.mapvar(1, 0), 3, "its arguments were not popped")
  F.eq(h.unsupported["function 7"], 1, "a function index past the list is counted")
  F.eq(F.mapvar(1, 1), 4, "and execution goes on")
end)

F.case("functions link by name across modules", function()
  local map = {name = "MAP01", code = {{label = "start"}, {"PUSHNUMBER", 6}, {"CALL", 0},
      {"ASSIGNMAPVAR", 0}, {"PUSHMAPVAR", 1}, {"ASSIGNMAPVAR", 2}, "TERMINATE"},
    scripts = {{1, t = 1}}, funcs = {{a = 1, l = 0, r = 1, name = "twice"}},
    mimp = {[1] = "count"}}
  local lib = {name = "lib", code = {{label = "twice"}, {"INCMAPVAR", 3}, {"PUSHSCRIPTVAR", 0},
      {"PUSHNUMBER", 2}, "MULTIPLY", "RETURNVAL"},
    funcs = {{a = 1, l = 0, r = 1, at = "twice", name = "twice"}},
    mexp = {"other", "x", "y", "count"}}
  local h = F.run({map, lib}, 1)
  F.eq(F.mapvar(1, 0), 12, "the library function ran with its argument")
  F.eq(F.mapvar(2, 3), 1, "it wrote its own module's variable")
  F.eq(F.mapvar(1, 2), 1, "the importer reads the library's variable")
  F.eq(#h.unsupported_order, 0, "nothing unsupported")
end)

-- ---- scheduling ------------------------------------------------------------------

-- {delays in Doom tics, ticks between the steps}
local SCHEDULES = {
  {{35}, {30}},
  {{70}, {60}},
  {{105, 35}, {90, 30}},
  {{1, 34}, {1, 30}},
  {{0, 35}, {1, 30}},
  {{1, 1, 1, 1, 1, 1, 1, 35}, {1, 1, 1, 1, 1, 1, 1, 30}},
  {{2, 2, 2, 2, 2, 2, 2}, {1, 2, 2, 1, 2, 2, 2}},
  {{-5, 35}, {1, 30}},
  {{5, 5, 5, 5, 5, 5, 5}, {4, 4, 4, 5, 4, 4, 5}},
}

F.case("the 35 to 30 delay schedule", function()
  for _, c in ipairs(SCHEDULES) do
    for _, form in ipairs({"DELAYDIRECT", "DELAY"}) do
      local code = {{label = "start"}, mark(0)}
      for k, d in ipairs(c[1]) do
        if form == "DELAY" then
          code[#code + 1] = {"PUSHNUMBER", d}
          code[#code + 1] = "DELAY"
        else
          code[#code + 1] = {"DELAYDIRECT", d}
        end
        code[#code + 1] = mark(k)
      end
      code[#code + 1] = "TERMINATE"
      local h = F.run({code = code, scripts = {{1, t = 1}}}, 400)
      local m = marks(h)
      local gaps = {}
      for k = 2, #m do gaps[#gaps + 1] = m[k][2] - m[k - 1][2] end
      F.eq(table.concat(gaps, ","), table.concat(c[2], ","),
        form .. " " .. table.concat(c[1], ",") .. ": ticks between steps")
    end
  end
  -- compact DELAYDIRECTB
  local h = F.run({little = true, code = {{label = "start"}, mark(0), {"DELAYDIRECTB", 35}, mark(1), "TERMINATE"},
    scripts = {{1, t = 1}}}, 40)
  local m = marks(h)
  F.eq(m[2] and m[2][2] - m[1][2], 30, "DELAYDIRECTB 35 waits 30 ticks")
end)

F.case("start, stop, suspend and always", function()
  local code = {{label = "loop"}, {"INCMAPVAR", 0}, {"DELAYDIRECT", 35}, {"GOTO", "loop"},
    {label = "open"}, {"INCMAPVAR", 1}, "TERMINATE",
    {label = "enter"}, {"INCMAPVAR", 2}, "TERMINATE"}
  local desc = {code = code, scripts = {{5, t = 0, at = "loop"}, {1, t = 1, at = "open"},
    {2, t = 1, at = "open"}, {3, t = 4, at = "enter"}}}
  local h = F.run(desc, 1)
  F.eq(F.mapvar(1, 1), 2, "two OPEN scripts ran")
  F.eq(F.mapvar(1, 2), 1, "the ENTER script ran for the player")
  F.eq(F.mapvar(1, 0), 0, "the closed script did not start")
  F.eq(ACS.start(5), true, "start of an existing script")
  F.eq(h.logs[#h.logs], "start:5", "the start is logged")
  F.step(h, 1)
  F.eq(F.mapvar(1, 0), 1, "started")
  ACS.suspend(5)
  F.step(h, 100)
  F.eq(F.mapvar(1, 0), 1, "suspended")
  F.eq(ACS.is_running(5), true, "a suspended script is running")
  F.eq(ACS.start(5), true, "starting it again")
  F.step(h, 1)
  F.eq(F.mapvar(1, 0), 2, "un-suspended without a second instance")
  F.eq(ACS.start(5, {}, nil, true), true, "start with always")
  F.step(h, 1)
  F.eq(F.mapvar(1, 0), 3, "a second instance runs")
  F.step(h, 30)
  F.eq(F.mapvar(1, 0), 5, "both instances loop")
  ACS.stop(5)
  F.eq(ACS.is_running(5), false, "stopped")
  F.step(h, 100)
  F.eq(F.mapvar(1, 0), 5, "nothing runs after stop")
  F.eq(ACS.start(77), false, "an unknown script")
  F.eq(h.logs[#h.logs], "start:77?", "logged with a question mark")
  ACS.stop(77)
  ACS.suspend("NOBODY")
  F.eq(ACS.is_running("NOBODY"), false, "unknown names affect nothing")

  F.run(desc, 1, nil)
  F.eq(#F.state().running, 0, "all OPEN and ENTER instances ended")
  ACS.load()
  ACS.level_start(nil)
  F.eq(#F.state().running, 2, "without a player only the OPEN scripts start")
end)

F.case("named scripts", function()
  local code = {{label = "n1"}, {"PUSHSCRIPTVAR", 0}, {"ASSIGNMAPVAR", 0}, {"DELAYDIRECT", 35},
    "TERMINATE", {label = "n2"}, {"INCMAPVAR", 1}, "TERMINATE"}
  local h = F.run({code = code, scripts = {{-1, t = 0, at = "n1", a = 1}, {-2, t = 0, at = "n2"}},
    snames = {"Alpha", "Beta"}}, 1)
  F.eq(ACS.start("alpha", {7}), true, "names are found in any case")
  F.eq(ACS.is_running("ALPHA"), true, "running by name")
  F.eq(ACS.is_running("beta"), false, "the other name is not running")
  F.step(h, 1)
  F.eq(F.mapvar(1, 0), 7, "the named script got its argument")
  F.eq(ACS.start(-2), false, "named scripts are not started by number")
  ACS.stop("Alpha")
  F.eq(ACS.is_running("alpha"), false, "stopped by name")
end)

F.case("a busy loop uses its budget and goes on", function()
  local code = {{label = "busy"}, {"INCMAPVAR", 0}, {"GOTO", "busy"},
    {label = "w"}, {"INCMAPVAR", 1}, {"DELAYDIRECT", 0}, {"GOTO", "w"}}
  local h = F.run({code = code, scripts = {{1, t = 1, at = "busy"}, {2, t = 1, at = "w"}}}, 1)
  F.eq(F.mapvar(1, 0), 10000, "20,000 instructions in one tick")
  F.step(h, 2)
  F.eq(F.mapvar(1, 0), 30000, "the loop goes on at the next ticks")
  F.eq(F.mapvar(1, 1), 3, "the other script still runs every tick")
end)

F.case("waits for tags and scripts", function()
  local code = {{label = "t"}, {"TAGWAITDIRECT", 3}, mark(1), {"PUSHNUMBER", 4}, "TAGWAIT", mark(2),
    {"SCRIPTWAITDIRECT", 9}, mark(3), "TERMINATE",
    {label = "nine"}, {"DELAYDIRECT", 35}, "TERMINATE"}
  local h = F.run({code = code, scripts = {{1, t = 1, at = "t"}, {9, t = 0, at = "nine"}}}, 0,
    {busy = {[3] = true}})
  F.step(h, 5)
  F.eq(#marks(h), 0, "waiting while tag 3 is busy")
  h.busy[3] = nil
  F.step(h, 1)
  F.eq(#marks(h), 1, "tag 3 done")
  F.step(h, 1)
  F.eq(#marks(h), 2, "a wait always yields; tag 4 was never busy")
  ACS.start(9)
  F.step(h, 29)
  F.eq(#marks(h), 2, "waiting for script 9")
  F.step(h, 3)
  F.eq(#marks(h), 3, "script 9 ended")
end)

F.case("RESTART and SUSPEND", function()
  local code = {{label = "start"}, {"INCMAPVAR", 0}, "SUSPEND", {"INCMAPVAR", 1}, {"DELAYDIRECT", 1},
    "RESTART"}
  local h = F.run({code = code, scripts = {{4, t = 1}}}, 3)
  F.eq(F.mapvar(1, 0), 1, "SUSPEND stops")
  ACS.start(4)
  F.step(h, 2)
  F.eq(F.mapvar(1, 1), 1, "resumed after SUSPEND")
  F.eq(F.mapvar(1, 0), 2, "RESTART begins again")
end)

-- ---- line specials -------------------------------------------------------------

F.case("line special operands and results", function()
  for _, little in ipairs({false, true}) do
    local code = {{label = "start"},
      {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, {"PUSHNUMBER", 3}, {"LSPEC3", 30},
      {"LSPEC2DIRECT", 31, -5, 6},
      {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, {"PUSHNUMBER", 3}, {"PUSHNUMBER", 4}, {"PUSHNUMBER", 5},
      {"LSPEC5RESULT", 32}, {"ASSIGNMAPVAR", 0},
      {"PUSHNUMBER", 33}, {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, {"PUSHNUMBER", 3}, {"PUSHNUMBER", 4},
      {"PUSHNUMBER", 5}, "LSPEC5EXRESULT", {"ASSIGNMAPVAR", 1},
      {"PUSHNUMBER", 7}, {"LSPEC6", 34},
      "TERMINATE"}
    if little then
      table.insert(code, #code, {"LSPEC3DIRECTB", 35, 250, 1, 2})
    end
    local h = F.run({little = little, code = code, scripts = {{1, t = 1}}}, 1, {special_result = 7})
    local got = {}
    for _, s in ipairs(h.specials) do
      local a = {}
      for k = 1, #s.args do a[k] = s.args[k] end
      got[#got + 1] = s.sp .. ":" .. table.concat(a, ",")
    end
    local want = "30:1,2,3 31:-5,6 32:1,2,3,4,5 33:1,2,3,4,5 34:0,0,0,0,0,7"
    if little then want = want .. " 35:250,1,2" end
    F.eq(table.concat(got, " "), want, "specials and their arguments" .. (little and " (compact)" or ""))
    F.eq(F.mapvar(1, 0), 7, "LSPEC5RESULT pushes the result")
    F.eq(F.mapvar(1, 1), 7, "LSPEC5EXRESULT pushes the result")
  end
end)

F.case("a script that terminates itself stops at once", function()
  local code = {{label = "start"}, {"LSPEC1DIRECT", 82, 9}, {"INCMAPVAR", 0}, "TERMINATE"}
  F.run({code = code, scripts = {{9, t = 1}}}, 2)
  F.eq(F.mapvar(1, 0), 0, "ACS_Terminate of itself")
end)

-- ---- no engine equivalent ---------------------------------------------------------

F.case("stack effects of opcodes without an equivalent", function()
  local code = {{label = "start"}, {"PUSHNUMBER", 11},
    {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, {"PUSHNUMBER", 3}, {"PUSHNUMBER", 4}, {"PUSHNUMBER", 5},
    {"PUSHNUMBER", 6}, "SPAWN", {"ASSIGNMAPVAR", 0},
    {"CHANGEFLOORDIRECT", 1, 2}, {"CHECKINVENTORYDIRECT", 3}, {"ASSIGNMAPVAR", 1},
    {"POLYWAITDIRECT", 1}, {"PUSHNUMBER", 1}, {"PUSHNUMBER", 2}, "SETGRAVITY", {"ASSIGNMAPVAR", 2},
    {"ASSIGNMAPVAR", 3}, "TERMINATE"}
  local h = F.run({code = code, scripts = {{1, t = 1}}, mapvars = {[0] = -1, [1] = -1, [2] = -1}}, 1)
  F.eq(F.mapvar(1, 0), 0, "SPAWN pops six and gives 0")
  F.eq(F.mapvar(1, 1), 0, "CHECKINVENTORYDIRECT pops nothing and gives 0")
  F.eq(F.mapvar(1, 2), 1, "SETGRAVITY pops one")
  F.eq(F.mapvar(1, 3), 11, "the stack below is intact")
  F.eq(#h.unsupported_order, 0, "nothing counted")
  code = {{label = "start"}, "TRANSLATIONRANGE4", {"INCMAPVAR", 0}, "TERMINATE"}
  h = F.run({code = code, scripts = {{1, t = 1}}}, 2)
  F.eq(h.unsupported["TRANSLATIONRANGE4"], 1, "an opcode no step handles is counted")
  F.eq(F.mapvar(1, 0), 0, "and ends the script")
end)

-- ---- fault isolation ------------------------------------------------------------

F.case("a failing script does not stop the others", function()
  local code = {{label = "bad"}, {"DELAYDIRECT", 35}, {"LSPEC1DIRECT", 500, 1}, {"INCMAPVAR", 1}, "TERMINATE",
    {label = "w"}, {"INCMAPVAR", 0}, {"DELAYDIRECT", 0}, {"GOTO", "w"}}
  for _, debug in ipairs({false, true}) do
    local h = F.new({})
    h.on_special = function(sp) if sp == 500 then error("host blew up") end return 1 end
    F.vm(h, {L.module({code = code, scripts = {{7, t = 1, at = "bad"}, {2, t = 1, at = "w"},
      {-1, t = 0, at = "bad"}}, snames = {"Broken"}})}, {debug = debug})
    ACS.level_start(h.player)
    F.step(h, 40)
    F.eq(ACS.is_running(7), false, "the failing instance ended")
    F.eq(F.mapvar(1, 1), 0, "nothing ran after the error")
    F.eq(F.mapvar(1, 0), 40, "the other script ran every tick")
    ACS.start(7)
    ACS.start("broken")
    F.step(h, 40)
    local shown = {}
    for _, t in ipairs(h.debug) do if t:find("ACS error", 1, true) then shown[#shown + 1] = t end end
    if debug then
      F.eq(#shown, 2, "with ACS_DEBUG each fault is printed once")
      F.check(shown[1] and shown[1]:find("script 7", 1, true) and shown[1]:find("host blew up", 1, true),
        "the print names the script and the error")
      F.check(shown[2] and shown[2]:find("script BROKEN", 1, true), "a named script is shown by name")
      F.eq(h.unsupported["error in script 7"], nil, "not counted with ACS_DEBUG")
    else
      F.eq(#shown, 0, "without ACS_DEBUG nothing is printed")
      F.eq(h.unsupported["error in script 7"], 2, "each fault is counted")
      F.eq(h.unsupported["error in script BROKEN"], 1, "a named script is counted by name")
    end
    F.eq(F.mapvar(1, 0), 80, "the other script is still running")
  end
end)

F.case("a host that fails while counting a fault", function()
  local code = {{label = "bad"}, {"LSPEC1DIRECT", 500, 1}, "TERMINATE",
    {label = "w"}, {"INCMAPVAR", 0}, {"DELAYDIRECT", 0}, {"GOTO", "w"}}
  local h = F.new({})
  h.on_special = function() error("special failed") end
  h.api.unsupported = function() error("counting failed too") end
  F.vm(h, {L.module({code = code, scripts = {{2, t = 1, at = "w"}, {7, t = 1, at = "bad"},
    {3, t = 1, at = "w"}}})})
  ACS.level_start(h.player)
  local ok = pcall(F.step, h, 5)
  F.check(ok, "the tick itself does not fail")
  F.eq(F.mapvar(1, 0), 10, "both other scripts ran once a tick")
  F.eq(#F.state().running, 2, "the failed instance is gone, no instance twice")
end)

F.finish()
