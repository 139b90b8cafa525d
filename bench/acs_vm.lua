-- Benchmark of the ACS interpreter: tight p-code loops stepped in the test
-- mock, reported as instructions per second of lua5.2 against the budget of
-- 20,000 instructions per instance per tick at 30 ticks a second.
-- Run from the source folder: lua5.2 bench/acs_vm.lua [ticks]
package.path = "tests/lua/?.lua;" .. package.path
local F = require("fake_host")
local L = F.loader

local TICKS = tonumber(arg and arg[1]) or 100
local BUDGET, RATE = 20000, 30

-- Each loop never ends, so every tick runs exactly the budget.
local LOOPS = {
  {"arithmetic loop", {
    {label = "start"},
    {label = "loop"}, {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 1000000}, "LT", {"IFNOTGOTO", "reset"},
    {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 3}, "MULTIPLY", {"ADDSCRIPTVAR", 1},
    {"INCSCRIPTVAR", 0}, {"GOTO", "loop"},
    {label = "reset"}, {"PUSHNUMBER", 0}, {"ASSIGNSCRIPTVAR", 0}, {"GOTO", "loop"}}},
  {"map variables and arrays", {
    {label = "start"},
    {label = "loop"}, {"PUSHMAPVAR", 0}, {"PUSHNUMBER", 7}, "MODULUS", {"PUSHMAPVAR", 0},
    {"ASSIGNMAPARRAY", 1}, {"INCMAPVAR", 0}, {"PUSHMAPVAR", 0}, {"PUSHNUMBER", 255}, "ANDBITWISE",
    {"ASSIGNMAPVAR", 0}, {"GOTO", "loop"}}},
  {"function calls", {
    {label = "start"},
    {label = "loop"}, {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 2}, {"CALL", 0}, {"ASSIGNSCRIPTVAR", 0},
    {"GOTO", "loop"},
    {label = "f"}, {"PUSHSCRIPTVAR", 0}, {"PUSHSCRIPTVAR", 1}, "ADD", "RETURNVAL"},
    {{a = 2, l = 0, r = 1, at = "f"}}},
  {"switch", {
    {label = "start"},
    {label = "loop"}, {"INCSCRIPTVAR", 0}, {"PUSHSCRIPTVAR", 0}, {"PUSHNUMBER", 8}, "MODULUS",
    {"CASEGOTOSORTED", {{1, "a"}, {3, "a"}, {5, "b"}, {7, "b"}}}, "DROP", {"GOTO", "loop"},
    {label = "a"}, {"INCSCRIPTVAR", 1}, {"GOTO", "loop"},
    {label = "b"}, {"INCSCRIPTVAR", 2}, {"GOTO", "loop"}}},
}

io.write(string.format("lua5.2, best of 5 runs of %d ticks per case, budget %d instructions per instance per tick at %d ticks/s\n",
  TICKS, BUDGET, RATE))
local worst
for _, c in ipairs(LOOPS) do
  for _, little in ipairs({false, true}) do
    local h = F.new()
    F.vm(h, {L.module({little = little, code = c[2], scripts = {{1, t = 1}}, funcs = c[3]})})
    ACS.level_start(h.player)
    F.step(h, 2) -- decode and warm up
    -- best of five runs: the machine may be busy with other work
    local dt
    for _ = 1, 5 do
      local t0 = os.clock()
      F.step(h, TICKS)
      local d = os.clock() - t0
      if not dt or d < dt then dt = d end
    end
    local ips = TICKS * BUDGET / dt
    local headroom = ips / (BUDGET * RATE)
    if not worst or headroom < worst then worst = headroom end
    io.write(string.format("%-26s %-8s %12.0f instructions/s  %5.1f ms per full tick  headroom x%.1f\n",
      c[1], little and "compact" or "word", ips, dt / TICKS * 1000, headroom))
    if next(h.unsupported) then error(c[1] .. ": unsupported " .. next(h.unsupported)) end
  end
end
io.write(string.format("worst headroom x%.1f: one runaway instance uses %.0f%% of a 33 ms tick\n",
  worst, 100 / worst))
