-- ACS interpreter: runs the map's compiled ZDoom ACS p-code inside the engine.
-- Reads ACS_MODULES and ACS_OPINFO (generated with the level), asks ACS_HOST
-- for everything that touches the level, and maps Doom's 35 tics a second on
-- the engine's 30 ticks. Its only public result is the table ACS.

local ACS = {use_lines = {}, cvars = {}}

local floor, ceil, sqrt, huge = math.floor, math.ceil, math.sqrt, math.huge
local fmod, sin, cos, atan2, pi = math.fmod, math.sin, math.cos, math.atan2, math.pi
local sfmt, sbyte, schar, srep = string.format, string.byte, string.char, string.rep
local concat, tsort = table.concat, table.sort
local band, bor, bxor = bit32.band, bit32.bor, bit32.bxor
local lshift, arshift = bit32.lshift, bit32.arshift
local pairs, ipairs, pcall, tostring, tonumber, type = pairs, ipairs, pcall, tostring, tonumber, type

local TWO32, TWO31, TWO16 = 4294967296, 2147483648, 65536
local TWO53 = 9007199254740992
local BUDGET = 20000          -- instructions per instance per tick
local MADE = 0x7F000000       -- first number of a made string
local RING = 8192             -- slots of made strings

-- Interpreter state, rebuilt by ACS.load.
local mods = {}
local scripts_by_num, scripts_by_name = {}, {}
local running = {}
local world, global = {}, {}
local world_arrays, global_arrays = {}, {}
local made, made_n = {}, 0
local OPINFO = {}
local faults_shown = {}

local function host() return ACS_HOST or {} end

local function unsupported(what)
  local h = host()
  if h.unsupported then h.unsupported(what) end
end

local function log(text)
  local h = host()
  if h.log then h.log(text) end
end

local function dprint(text)
  pcall(function() Players[0]:print(text) end)
end

-- ---- values -------------------------------------------------------------

-- Wraps an integer-valued number into the signed 32-bit range.
local function w32(x)
  if x >= -TWO31 and x < TWO31 then return x end
  if x ~= x or x == huge or x == -huge then return 0 end
  x = x % TWO32
  if x >= TWO31 then x = x - TWO32 end
  return x
end

-- Values from outside (host results, arguments, console variables) become
-- 32-bit integers, so nothing else ever sees a fraction or a boolean.
local function int(v)
  if type(v) ~= "number" then
    if v == true then return 1 end
    return 0
  end
  if v ~= v then return 0 end
  if v >= 0 then v = floor(v) else v = ceil(v) end
  return w32(v) + 0
end

-- Exact modulo 2^32: doubles lose the low bits once the product passes 2^53,
-- so large products are taken in 16-bit halves.
local function mul(a, b)
  local p = a * b
  if p > -TWO53 and p < TWO53 then return w32(p) + 0 end
  local au, bu = a % TWO32, b % TWO32
  local bl = bu % TWO16
  local bh = (bu - bl) / TWO16
  return w32((au * bl + (au * bh % TWO16) * TWO16) % TWO32)
end

-- Truncating division; -2^31 / -1 wraps back into range.
local function idiv(a, b)
  if b == 0 then return 0 end
  local q = a / b
  if q >= 0 then q = floor(q) else q = ceil(q) end
  return w32(q) + 0
end

-- C remainder: the sign of the dividend (fmod is exact on integers).
local function imod(a, b)
  if b == 0 then return 0 end
  return w32(fmod(a, b)) + 0
end

-- (a * b) >> 16 on the 64-bit product, exact: the product of a's high half
-- and b stays below 2^47, as does a's low half times b.
local function fixedmul(a, b)
  local al = a % TWO16
  local ah = (a - al) / TWO16
  return w32(ah * b + floor(al * b / TWO16)) + 0
end

-- (a << 16) / b truncated toward zero, as the engine's fixed-point divide.
local function fixeddiv(a, b)
  if b == 0 then return 0 end
  local q = a * TWO16 / b
  if q >= 0 then q = floor(q) else q = ceil(q) end
  return w32(q) + 0
end

local function shl(a, b) return w32(lshift(a, b % 32)) end
local function shr(a, b) return w32(arshift(a, b % 32)) end

local OPS = {
  ADD = function(a, b) return w32(a + b) end,
  SUB = function(a, b) return w32(a - b) end,
  MUL = mul,
  DIV = idiv,
  MOD = imod,
  AND = function(a, b) return w32(band(a, b)) end,
  EOR = function(a, b) return w32(bxor(a, b)) end,
  OR = function(a, b) return w32(bor(a, b)) end,
  LS = shl,
  RS = shr,
}

-- ---- stack --------------------------------------------------------------

local function push(s, v)
  local sp = s.sp + 1
  s.st[sp] = v
  s.sp = sp
end

local function pop(s)
  local sp = s.sp
  if sp == 0 then return 0 end
  s.sp = sp - 1
  return s.st[sp]
end

local function top(s)
  local sp = s.sp
  if sp == 0 then return 0 end
  return s.st[sp]
end

-- Pops n values, returned in push order; an empty stack gives 0s.
local function popn(s, n)
  local st, sp = s.st, s.sp
  local a = {}
  for k = n, 1, -1 do
    if sp > 0 then
      a[k] = st[sp]
      sp = sp - 1
    else
      a[k] = 0
    end
  end
  s.sp = sp
  return a
end

-- ---- strings ------------------------------------------------------------

function ACS.make_str(text)
  made_n = (made_n + 1) % RING
  made[made_n] = text
  return MADE + made_n
end

-- A string number names a made string, or a string of a module: the module
-- index in the high half (0 for the first), the string in the low half.
local function str(v)
  if v >= MADE then return made[v - MADE] or "" end
  local m = mods[floor(v / TWO16) + 1] or mods[1]
  if not m then return "" end
  return m.strings[v % TWO16 + 1] or ""
end

-- ACC compiles \c to byte 28; colours and escapes never reach the screen.
local function colourless(t)
  t = t:gsub("\28%[[^%]]*%]", ""):gsub("\28.", "")
  t = t:gsub("\\c%[[^%]]*%]", ""):gsub("\\c.", "")
  t = t:gsub("\\n", "\n"):gsub('\\"', '"'):gsub("\\\\", "\\")
  return t
end

-- Byte order, whatever the locale.
local function bytecmp(a, b)
  if a == b then return 0 end
  local n = #a
  if #b < n then n = #b end
  for i = 1, n do
    local x, y = sbyte(a, i), sbyte(b, i)
    if x ~= y then
      if x < y then return -1 end
      return 1
    end
  end
  if #a < #b then return -1 end
  return 1
end

local function binary(v)
  v = v % TWO32
  if v == 0 then return "0" end
  local out = {}
  while v > 0 do
    local b = v % 2
    out[#out + 1] = b == 1 and "1" or "0"
    v = (v - b) / 2
  end
  return concat(out):reverse()
end

-- Letter case as the level's tables were written: names come from the input
-- one byte a character (module strings, CVARINFO), are cased by Unicode's
-- rules and written back one byte a character; of the Latin-1 letters, sharp
-- s becomes SS, micro the low byte of its capital, y with diaeresis its
-- capital in UTF-8. Lua's own upper and lower know only A to Z.
local UPPER, LOWER = {}, {}
for b = 97, 122 do UPPER[schar(b)] = schar(b - 32) end
for b = 224, 254 do
  if b ~= 247 then UPPER[schar(b)] = schar(b - 32) end
end
for low, up in pairs(UPPER) do LOWER[up] = low end
UPPER["\223"], UPPER["\181"], UPPER["\255"] = "SS", "\156", "\197\184"

local function upper(t) return (t:gsub("[a-z\181\223-\255]", UPPER)) end
local function lower(t) return (t:gsub("[A-Z\192-\222]", LOWER)) end
ACS.upper = upper

-- ---- loading and linking --------------------------------------------------

local function unhex(h)
  return (h:gsub("%x%x", function(p) return schar(tonumber(p, 16)) end))
end

function ACS.load()
  mods, scripts_by_num, scripts_by_name = {}, {}, {}
  running = {}
  world, global, world_arrays, global_arrays = {}, {}, {}, {}
  made, made_n = {}, 0
  faults_shown = {}
  ACS.use_lines, ACS.cvars = {}, {}
  OPINFO = ACS_OPINFO or {}

  for i, row in ipairs(ACS_MODULES or {}) do
    local m = {
      index = i, name = row.name or "", little = row.little and true or false,
      code = unhex(row.code or ""), strings = row.strings or {},
      scripts = row.scripts or {}, funcs = row.funcs or {},
      mv = {}, arrays = {}, mimp = row.mimp or {}, aimp = row.aimp or {},
      mexp = row.mexp or {}, snames = row.snames or {},
      mvref = {}, flink = {}, sc = {}, ins = {},
    }
    m.len = #m.code
    for k, v in pairs(row.mapvars or {}) do m.mv[k] = v end
    local init = row.array_init or {}
    for idx in pairs(row.arrays or {}) do
      local a = {}
      for k, v in ipairs(init[idx] or {}) do a[k - 1] = v end
      m.arrays[idx] = a
    end
    mods[i] = m
  end

  for _, m in ipairs(mods) do
    for idx, name in pairs(m.mimp) do
      for _, o in ipairs(mods) do
        if o ~= m then
          for j, e in ipairs(o.mexp) do
            if e == name then m.mvref[idx] = {o, j - 1} end
          end
        end
      end
    end
    for idx, name in pairs(m.aimp) do
      for _, o in ipairs(mods) do
        if o ~= m then
          for j, e in ipairs(o.mexp) do
            if e == name and o.arrays[j - 1] then m.arrays[idx] = o.arrays[j - 1] end
          end
        end
      end
    end
    for k, f in ipairs(m.funcs) do
      if (f.pc or 0) == 0 and f.name then
        for _, o in ipairs(mods) do
          for _, g in ipairs(o.funcs) do
            if g.name == f.name and (g.pc or 0) ~= 0 then m.flink[k] = {o, g} end
          end
        end
      end
    end
    local own = {}
    for k, d in ipairs(m.scripts) do
      local sc = {m = m, n = d.n or 0, t = d.t or 0, a = d.a or 0, pc = d.pc or 0, v = d.v or 20}
      m.sc[k] = sc
      if own[sc.n] == nil then own[sc.n] = sc end
      if sc.n > 0 and scripts_by_num[sc.n] == nil then scripts_by_num[sc.n] = sc end
    end
    for name, number in pairs(m.snames) do
      local sc = own[number]
      if sc then
        sc.name = sc.name or name
        if scripts_by_name[name] == nil then scripts_by_name[name] = sc end
      end
    end
  end
end

-- ---- instances ------------------------------------------------------------

local function find(ref)
  if type(ref) == "string" then return scripts_by_name[upper(ref)] end
  return scripts_by_num[ref]
end

-- Does instance s belong to the script ref (a number, or a name)?
local function matcher(ref)
  if type(ref) == "string" then
    local sc = scripts_by_name[upper(ref)]
    if not sc then return nil end
    return function(s) return s.def == sc end
  end
  return function(s) return s.number == ref end
end

local function new_instance(sc, args, activator)
  local locals = {}
  for i = 0, sc.v - 1 do locals[i] = 0 end
  for i = 0, sc.a - 1 do locals[i] = int(args and args[i + 1] or 0) end
  local s = {
    m = sc.m, pc = sc.pc, st = {}, sp = 0, locals = locals, frames = {},
    delay = 0, frac = 0, number = sc.n, activator = activator,
    print = {}, pstack = {}, def = sc, larrays = nil,
    done = false, suspended = false,
  }
  running[#running + 1] = s
  return s
end

function ACS.start(ref, args, activator, always)
  local sc = find(ref)
  log("start:" .. tostring(ref) .. (sc and "" or "?"))
  if not sc then return false end
  if not always then
    for _, s in ipairs(running) do
      if s.def == sc and not s.done then
        s.suspended = false
        return true
      end
    end
  end
  new_instance(sc, args, activator)
  return true
end

function ACS.stop(ref)
  local is = matcher(ref)
  if not is then return end
  for _, s in ipairs(running) do
    if is(s) then s.done = true end
  end
end

function ACS.suspend(ref)
  local is = matcher(ref)
  if not is then return end
  for _, s in ipairs(running) do
    if is(s) and not s.done then s.suspended = true end
  end
end

function ACS.is_running(ref)
  local is = matcher(ref)
  if not is then return false end
  for _, s in ipairs(running) do
    if not s.done and is(s) then return true end
  end
  return false
end

function ACS.level_start(player)
  for _, m in ipairs(mods) do
    for _, sc in ipairs(m.sc) do
      if sc.t == 1 then
        new_instance(sc, nil, nil)
      elseif sc.t == 4 and player then
        new_instance(sc, nil, player)
      end
    end
  end
end

-- Doom tics to engine ticks, the fraction carried in 35ths of a tick so that
-- rounding never drifts: 35 tics are always exactly 30 ticks.
local function delay_tics(s, tics)
  if tics < 0 then tics = 0 end
  local f = s.frac + tics * 30
  local whole = floor(f / 35)
  s.delay = s.delay + whole
  s.frac = f - whole * 35
end

-- ---- operand fetch --------------------------------------------------------

local function word(code, p)
  local a, b, c, d = sbyte(code, p, p + 3)
  local v = a + b * 256 + c * 65536 + d * 16777216
  if v >= TWO31 then v = v - TWO32 end
  return v
end

-- A jump or a truncated operand list that leaves the module's code ends the
-- instance; it never becomes a Lua error.
local OUTSIDE = {nx = 0}
OUTSIDE.h = function(s)
  unsupported("pc outside code")
  s.done = true
  return true
end

local resolve -- name -> handler, defined with the handlers

local function unknown(s, ins)
  unsupported("opcode " .. ins.op)
  s.done = true
  return true
end

local function decode(m, pc)
  local code, len = m.code, m.len
  if type(pc) ~= "number" or pc < 0 or pc >= len or pc ~= floor(pc) then return OUTSIDE end
  local p = pc + 1 -- string position of the next byte
  local op
  if m.little then
    op = sbyte(code, p)
    p = p + 1
    if op >= 240 then
      if p > len then return OUTSIDE end
      op = 240 + (op - 240) * 256 + sbyte(code, p)
      p = p + 1
    end
  else
    if p + 3 > len then return OUTSIDE end
    op = word(code, p)
    p = p + 4
  end
  local ins = {op = op}
  local info = OPINFO[op]
  if not info then
    ins.h = unknown
  else
    local name, kinds = info[1], info[2] or ""
    ins.name = name
    if kinds == "pushbytes" then
      if p > len then return OUTSIDE end
      local n = sbyte(code, p)
      p = p + 1
      if p + n - 1 > len then return OUTSIDE end
      for k = 1, n do ins[k] = sbyte(code, p + k - 1) end
      p = p + n
    elseif kinds == "casesorted" then
      local o = p - 1
      o = o + (4 - o % 4) % 4
      p = o + 1
      if p + 3 > len then return OUTSIDE end
      local n = word(code, p)
      p = p + 4
      if n < 0 or p + n * 8 - 1 > len then return OUTSIDE end
      local cases = {}
      for _ = 1, n do
        local v, t = word(code, p), word(code, p + 4)
        if cases[v] == nil then cases[v] = t end
        p = p + 8
      end
      ins.cases = cases
    else
      for k = 1, #kinds do
        local c = kinds:sub(k, k)
        local v
        if c == "B" or (c == "b" and m.little) then
          if p > len then return OUTSIDE end
          v = sbyte(code, p)
          p = p + 1
        elseif c == "s" and m.little then
          if p + 1 > len then return OUTSIDE end
          local lo, hi = sbyte(code, p, p + 1)
          v = lo + hi * 256
          if v >= 32768 then v = v - 65536 end
          p = p + 2
        else
          if p + 3 > len then return OUTSIDE end
          v = word(code, p)
          p = p + 4
        end
        ins[k] = v
      end
    end
    ins.h = resolve(name)
  end
  ins.nx = p - 1
  m.ins[pc] = ins
  return ins
end

-- ---- running --------------------------------------------------------------

local function halted(s) return s.done or s.suspended end

local function run(s)
  if s.done or s.suspended or s.delay > 0 then return end
  if s.wait_tag ~= nil then
    local h = host()
    if h.tag_busy and h.tag_busy(s.wait_tag) then return end
    s.wait_tag = nil
  end
  if s.wait_script ~= nil then
    if ACS.is_running(s.wait_script) then return end
    s.wait_script = nil
  end
  for _ = 1, BUDGET do
    local m = s.m
    local ins = m.ins[s.pc] or decode(m, s.pc)
    s.pc = ins.nx
    if ins.h(s, ins) then return end
  end
  -- budget used up: a busy loop without delay goes on at the next tick
end

local function script_id(s)
  if s.def and s.def.name then return s.def.name end
  return tostring(s.number)
end

-- One faulty script must not stop the others: it ends, and the fault is
-- shown once with ACS_DEBUG, counted otherwise.
local function fault(s, err)
  s.done = true
  local id = script_id(s)
  if ACS_DEBUG then
    local text = "ACS error in script " .. id .. ": " .. tostring(err)
    if not faults_shown[text] then
      faults_shown[text] = true
      dprint(text)
    end
  else
    unsupported("error in script " .. id)
  end
end

function ACS.tick()
  local i, j = 1, 0
  while true do
    local s = running[i]
    if not s then break end
    if s.delay > 0 then s.delay = s.delay - 1 end
    if not s.done then
      local ok, err = pcall(run, s)
      if not ok then
        s.done = true
        pcall(fault, s, err) -- even a failing host must not break the walk
      end
    end
    if not s.done then
      j = j + 1
      running[j] = s
    end
    i = i + 1
  end
  for k = j + 1, i - 1 do running[k] = nil end
end

-- ---- handlers ---------------------------------------------------------------
-- Each takes (instance, decoded instruction) and returns true to stop the
-- instance for this tick.

local H = {}

local function special(s, sp, args, want)
  local h = host()
  local r = 0
  if h.special then r = int(h.special(sp, args, s.activator, s)) end
  if want then push(s, r) end
  return halted(s)
end

local function call(s, idx, discard)
  local m = s.m
  local fm, f = m, m.funcs[idx + 1]
  local link = m.flink[idx + 1]
  if link then fm, f = link[1], link[2] end
  if not f or (f.pc or 0) == 0 then
    unsupported("function " .. idx)
    return
  end
  local fr = s.frames
  fr[#fr + 1] = {m = m, pc = s.pc, locals = s.locals, discard = discard, larrays = s.larrays}
  -- the arguments become the first locals, the first pushed in local 0
  local n, locals = f.a or 0, {}
  for i = n, n + (f.l or 0) - 1 do locals[i] = 0 end
  local st, sp = s.st, s.sp
  for i = n - 1, 0, -1 do
    if sp > 0 then
      locals[i] = st[sp]
      sp = sp - 1
    else
      locals[i] = 0
    end
  end
  s.sp = sp
  s.m, s.pc, s.locals, s.larrays = fm, f.pc, locals, nil
end

local function ret(s, v)
  local fr = s.frames
  local n = #fr
  if n == 0 then
    s.done = true
    return true
  end
  local f = fr[n]
  fr[n] = nil
  s.m, s.pc, s.locals, s.larrays = f.m, f.pc, f.locals, f.larrays
  if not f.discard then push(s, v) end
end

-- 1. pushes
H.PUSHNUMBER = function(s, ins)
  local sp = s.sp + 1
  s.st[sp] = ins[1]
  s.sp = sp
end
H.PUSHBYTE = H.PUSHNUMBER
local function pushall(s, ins)
  for k = 1, #ins do push(s, ins[k]) end
end
H.PUSH2BYTES, H.PUSH3BYTES, H.PUSH4BYTES, H.PUSH5BYTES, H.PUSHBYTES =
  pushall, pushall, pushall, pushall, pushall

-- 2. control flow
H.TERMINATE = function(s) s.done = true return true end
H.SUSPEND = function(s) s.suspended = true return true end
H.NOP = function() end
H.GOTO = function(s, ins) s.pc = ins[1] end
H.IFGOTO = function(s, ins) if pop(s) ~= 0 then s.pc = ins[1] end end
H.IFNOTGOTO = function(s, ins) if pop(s) == 0 then s.pc = ins[1] end end
H.CASEGOTO = function(s, ins)
  if top(s) == ins[1] then
    pop(s)
    s.pc = ins[2]
  end
end
H.CASEGOTOSORTED = function(s, ins)
  local t = ins.cases[top(s)]
  if t then
    pop(s)
    s.pc = t
  end
end
H.DROP = function(s) pop(s) end
H.DUP = function(s) push(s, top(s)) end
H.SWAP = function(s)
  local b, a = pop(s), pop(s)
  push(s, b)
  push(s, a)
end

-- 3. time, randomness, waits
H.DELAY = function(s) delay_tics(s, pop(s)) return true end
H.DELAYDIRECT = function(s, ins) delay_tics(s, ins[1]) return true end
H.DELAYDIRECTB = H.DELAYDIRECT
local function random(lo, hi)
  local h = host()
  if not h.random then return lo end
  return int(h.random(lo, hi))
end
H.RANDOM = function(s)
  local hi = pop(s)
  local lo = pop(s)
  push(s, random(lo, hi))
end
H.RANDOMDIRECT = function(s, ins) push(s, random(ins[1], ins[2])) end
H.RANDOMDIRECTB = H.RANDOMDIRECT
H.TAGWAIT = function(s) s.wait_tag = pop(s) return true end
H.TAGWAITDIRECT = function(s, ins) s.wait_tag = ins[1] return true end
H.SCRIPTWAIT = function(s) s.wait_script = pop(s) return true end
H.SCRIPTWAITDIRECT = function(s, ins) s.wait_script = ins[1] return true end
-- Waits for a named script as SCRIPTWAIT does for a numbered one.
H.SCRIPTWAITNAMED = function(s)
  local name = str(pop(s))
  if scripts_by_name[upper(name)] then
    s.wait_script = name
    return true
  end
end
H.RESTART = function(s)
  s.m = s.def.m
  s.pc = s.def.pc
end

-- 4. arithmetic (b is popped first)
local function binop(f)
  return function(s)
    local st, sp = s.st, s.sp
    if sp >= 2 then
      st[sp - 1] = f(st[sp - 1], st[sp])
      s.sp = sp - 1
    else
      local b = pop(s)
      local a = pop(s)
      push(s, f(a, b))
    end
  end
end
local function unop(f)
  return function(s)
    local sp = s.sp
    if sp >= 1 then
      s.st[sp] = f(s.st[sp])
    else
      push(s, f(0))
    end
  end
end
-- The commonest ones without the extra call.
local add_short, sub_short = binop(OPS.ADD), binop(OPS.SUB)
local lt_short = binop(function(a, b) return a < b and 1 or 0 end)
H.ADD = function(s)
  local st, sp = s.st, s.sp
  if sp < 2 then return add_short(s) end
  local v = st[sp - 1] + st[sp]
  if v >= TWO31 then v = v - TWO32 elseif v < -TWO31 then v = v + TWO32 end
  st[sp - 1] = v
  s.sp = sp - 1
end
H.SUBTRACT = function(s)
  local st, sp = s.st, s.sp
  if sp < 2 then return sub_short(s) end
  local v = st[sp - 1] - st[sp]
  if v >= TWO31 then v = v - TWO32 elseif v < -TWO31 then v = v + TWO32 end
  st[sp - 1] = v
  s.sp = sp - 1
end
H.MULTIPLY = binop(mul)
H.DIVIDE = binop(idiv)
H.MODULUS = binop(imod)
local function compare(f)
  local slow = binop(f)
  return function(s)
    local st, sp = s.st, s.sp
    if sp < 2 then return slow(s) end
    st[sp - 1] = f(st[sp - 1], st[sp])
    s.sp = sp - 1
  end
end
H.EQ = compare(function(a, b) return a == b and 1 or 0 end)
H.NE = compare(function(a, b) return a ~= b and 1 or 0 end)
H.LT = function(s)
  local st, sp = s.st, s.sp
  if sp < 2 then return lt_short(s) end
  st[sp - 1] = st[sp - 1] < st[sp] and 1 or 0
  s.sp = sp - 1
end
H.GT = compare(function(a, b) return a > b and 1 or 0 end)
H.LE = compare(function(a, b) return a <= b and 1 or 0 end)
H.GE = compare(function(a, b) return a >= b and 1 or 0 end)
H.ANDLOGICAL = binop(function(a, b) return (a ~= 0 and b ~= 0) and 1 or 0 end)
H.ORLOGICAL = binop(function(a, b) return (a ~= 0 or b ~= 0) and 1 or 0 end)
H.ANDBITWISE = binop(OPS.AND)
H.ORBITWISE = binop(OPS.OR)
H.EORBITWISE = binop(OPS.EOR)
H.LSHIFT = binop(shl)
H.RSHIFT = binop(shr)
H.FIXEDMUL = binop(fixedmul)
H.FIXEDDIV = binop(fixeddiv)
H.NEGATELOGICAL = unop(function(x) return x == 0 and 1 or 0 end)
H.NEGATEBINARY = unop(function(x) return w32(-1 - x) end)
H.UNARYMINUS = unop(function(x) return w32(0 - x) end)
H.SIN = unop(function(x) return w32(floor(sin(x / TWO16 * 2 * pi) * TWO16)) + 0 end)
H.COS = unop(function(x) return w32(floor(cos(x / TWO16 * 2 * pi) * TWO16)) + 0 end)
H.VECTORANGLE = function(s)
  local y = pop(s)
  local x = pop(s)
  push(s, floor(atan2(y, x) / (2 * pi) * TWO16) % TWO16)
end

-- 5. line specials
for n = 1, 6 do
  H["LSPEC" .. n] = function(s, ins) return special(s, ins[1], popn(s, n), false) end
  local direct = function(s, ins)
    local args = {}
    for k = 1, n do args[k] = ins[k + 1] end
    return special(s, ins[1], args, false)
  end
  H["LSPEC" .. n .. "DIRECT"] = direct
  if n <= 5 then H["LSPEC" .. n .. "DIRECTB"] = direct end
end
H.LSPEC5RESULT = function(s, ins) return special(s, ins[1], popn(s, 5), true) end
H.LSPEC5EX = function(s)
  local args = popn(s, 5)
  return special(s, pop(s), args, false)
end
H.LSPEC5EXRESULT = function(s)
  local args = popn(s, 5)
  return special(s, pop(s), args, true)
end

-- 6. functions
H.CALL = function(s, ins) call(s, ins[1], false) end
H.CALLDISCARD = function(s, ins) call(s, ins[1], true) end
H.CALLSTACK = function(s) call(s, pop(s), false) end
H.RETURNVOID = function(s) return ret(s, 0) end
H.RETURNVAL = function(s) return ret(s, pop(s)) end
H.PUSHFUNCTION = function(s, ins) push(s, ins[1]) end
H.GOTOSTACK = function(s) s.pc = pop(s) end

-- 7. string numbers carry their module
H.TAGSTRING = function(s) push(s, pop(s) + (s.m.index - 1) * TWO16) end

-- 8. text, messages, fades, spawning, game information, lines, levels

local function end_print(s)
  local ps = s.pstack
  local n = #ps
  if n > 0 then
    s.print = ps[n]
    ps[n] = nil
  else
    s.print = {}
  end
end

local function piece(s, text)
  local p = s.print
  p[#p + 1] = text
end

-- Hands the instance's print list to the host: as a picture when the HUD
-- font names one of the level's pictures, else as text.
local function show(s, bold, id, place)
  local h = host()
  local font = s.font
  if place and font and ACS_GRAPHICS and ACS_GRAPHICS[font] then
    local n = #colourless(concat(s.print))
    end_print(s)
    if n < 1 then n = 1 end
    local alpha = place.alpha or 1
    local extra = ""
    if n > 1 or alpha < 1 then extra = ";" .. n .. ";" .. sfmt("%.2f", alpha) end
    if h.print then h.print("\28IMG:" .. font .. extra, s.activator, bold, id, place) end
    return
  end
  local text = colourless(concat(s.print))
  end_print(s)
  text = text:gsub("|", ""):gsub("@", "\n")
  local plain = text:gsub("[^%w]", "")
  -- a lone character or a row of one (a bar, a cursor) is not a message
  if #plain <= 1 or plain == srep(plain:sub(1, 1), #plain) then
    if place and id and id ~= 0 and h.print then h.print("", s.activator, bold, id, place) end
    return
  end
  if text ~= "" and h.print then h.print(text, s.activator, bold, id, place) end
end

H.BEGINPRINT = function(s)
  local ps = s.pstack
  ps[#ps + 1] = s.print
  s.print = {}
end
H.PRINTSTRING = function(s) piece(s, str(pop(s))) end
H.PRINTLOCALIZED = function(s)
  local id = str(pop(s))
  local key = upper((id:gsub("^%$", "")))
  local t = ACS_LANGUAGE and ACS_LANGUAGE[key]
  piece(s, t or id)
end
H.PRINTNUMBER = function(s) piece(s, sfmt("%d", pop(s))) end
H.PRINTBINARY = function(s) piece(s, binary(pop(s))) end
H.PRINTCHARACTER = function(s) piece(s, schar(pop(s) % 256)) end
H.PRINTFIXED = function(s) piece(s, sfmt("%g", pop(s) / TWO16)) end
H.PRINTNAME = function(s)
  pop(s)
  local h = host()
  piece(s, h.player_name and tostring(h.player_name(s.activator)) or "")
end
H.PRINTHEX = function(s) piece(s, sfmt("%X", pop(s) % TWO32)) end
local BINDS = {
  ["+use"] = "Action", ["+attack"] = "Fire", ["+altattack"] = "Secondary fire",
  ["+jump"] = "Jump", ["+crouch"] = "Crouch", ["togglemap"] = "Map", ["+forward"] = "Forward",
}
H.PRINTBIND = function(s)
  local cmd = str(pop(s)):lower()
  piece(s, BINDS[cmd] or (cmd:gsub("^%+", "")))
end

local function chars(arr, off)
  local out = {}
  if arr then
    for k = 0, 4095 do
      local c = arr[off + k]
      if not c or c == 0 then break end
      out[#out + 1] = schar(c % 256)
    end
  end
  return concat(out)
end

local function map_array(s, i)
  local a = s.m.arrays[i]
  if not a then
    a = {}
    s.m.arrays[i] = a
  end
  return a
end
local function world_array(_, i)
  local a = world_arrays[i]
  if not a then
    a = {}
    world_arrays[i] = a
  end
  return a
end
local function global_array(_, i)
  local a = global_arrays[i]
  if not a then
    a = {}
    global_arrays[i] = a
  end
  return a
end
-- A frame's script arrays are made on first use.
local function script_array(s, i)
  local la = s.larrays
  if not la then
    la = {}
    s.larrays = la
  end
  local a = la[i]
  if not a then
    a = {}
    la[i] = a
  end
  return a
end

local function print_chars(get)
  return function(s)
    local a = popn(s, 2)
    piece(s, chars(get(s, a[2]), a[1]))
  end
end
H.PRINTMAPCHARARRAY = print_chars(map_array)
H.PRINTWORLDCHARARRAY = print_chars(world_array)
H.PRINTGLOBALCHARARRAY = print_chars(global_array)
H.PRINTSCRIPTCHARARRAY = print_chars(script_array)

H.SAVESTRING = function(s)
  local text = concat(s.print)
  end_print(s)
  push(s, ACS.make_str(text))
end
H.STRLEN = function(s) push(s, #str(pop(s))) end
H.SETFONT = function(s) s.font = upper(str(pop(s))) end
H.SETFONTDIRECT = function(s, ins) s.font = upper(str(ins[1])) end
H.SETHUDSIZE = function(s)
  local a = popn(s, 3)
  s.hud_w, s.hud_h = a[1], a[2]
end

H.ENDPRINT = function(s) show(s, false) return halted(s) end
H.ENDLOG = H.ENDPRINT
H.ENDPRINTBOLD = function(s) show(s, true) return halted(s) end

H.MOREHUDMESSAGE = function(s)
  s.hud_text = concat(s.print)
  s.optstart = nil
end
H.OPTHUDMESSAGE = function(s) s.optstart = s.sp end

local function end_hud(s, bold)
  local extra = 0
  if s.optstart then extra = s.sp - s.optstart end
  if extra < 0 then extra = 0 end
  s.optstart = nil
  local hm = popn(s, 6 + extra)
  s.print = {s.hud_text or ""}
  s.hud_text = nil
  local flags = hm[1] % TWO32
  if band(flags, 0x10000) ~= 0 then -- automap only
    end_print(s)
    return
  end
  local kind = hm[1] % 256
  local hold = hm[6] / TWO16
  local o1 = (hm[7] or 0) / TWO16
  local o2 = (hm[8] or 0) / TWO16
  local seconds
  if kind == 1 then
    seconds = hold + o1
  elseif kind == 2 then
    seconds = hold + o1 * #colourless(s.print[1]) + o2
  elseif kind == 3 then
    seconds = hold + o1 + o2
  else
    seconds = hold
  end
  if kind ~= 0 and seconds <= 0 then seconds = 0.01 end
  local alpha = 1
  if band(flags, 0x10000000) ~= 0 then
    local n = 0
    if kind == 1 then n = 1 elseif kind == 2 or kind == 3 then n = 2 end
    alpha = (hm[7 + n] or TWO16) / TWO16
    if alpha <= 0.01 then
      end_print(s)
      return
    end
  end
  show(s, bold, hm[2], {
    x = hm[4] / TWO16, y = hm[5] / TWO16, seconds = seconds,
    hud_w = s.hud_w or 0, hud_h = s.hud_h or 0, colour = hm[3],
    font = s.font or "SMALLFONT", alpha = alpha,
  })
end
H.ENDHUDMESSAGE = function(s) end_hud(s, false) return halted(s) end
H.ENDHUDMESSAGEBOLD = function(s) end_hud(s, true) return halted(s) end

local function fade(from, to, seconds)
  local h = host()
  if h.fade then h.fade(from, to, seconds) end
end
H.FADETO = function(s)
  local a = popn(s, 5)
  fade(nil, {a[1], a[2], a[3], a[4] / TWO16}, a[5] / TWO16)
end
H.FADERANGE = function(s)
  local a = popn(s, 9)
  fade({a[1], a[2], a[3], a[4] / TWO16}, {a[5], a[6], a[7], a[8] / TWO16}, a[9] / TWO16)
end
H.CANCELFADE = function() fade(nil, {0, 0, 0, 0}, 0) end

local function spawn(s, class, spot, tid, angle)
  local h = host()
  local r = 0
  if h.spawn then r = int(h.spawn(str(class), spot, tid, angle)) end
  push(s, r)
  return halted(s)
end
H.SPAWNSPOT = function(s)
  local a = popn(s, 4)
  return spawn(s, a[1], a[2], a[3], a[4] * 360 / 256)
end
H.SPAWNSPOTDIRECT = function(s, ins)
  return spawn(s, ins[1], ins[2], ins[3], ins[4] * 360 / 256)
end
H.SPAWNSPOTFACING = function(s)
  local a = popn(s, 3)
  return spawn(s, a[1], a[2], a[3], nil)
end

local function player_count()
  local h = host()
  return h.player_count and int(h.player_count()) or 1
end
H.PLAYERCOUNT = function(s) push(s, player_count()) end
H.GAMETYPE = function(s) push(s, int(host().game_type())) end
H.GAMESKILL = function(s) push(s, int(host().skill())) end
H.TIMER = function(s) push(s, int(host().tics())) end
H.SINGLEPLAYER = function(s) push(s, player_count() == 1 and 1 or 0) end
H.PLAYERNUMBER = function(s) push(s, int(host().player_number(s.activator))) end
H.ACTIVATORTID = function(s) push(s, 0) end
H.PLAYERINGAME = function(s)
  local n = pop(s)
  push(s, (n >= 0 and n < player_count()) and 1 or 0)
end
H.CHECKPLAYERCAMERA = function(s)
  pop(s)
  push(s, -1)
end
H.GETPLAYERINPUT = function(s)
  local input = pop(s)
  pop(s) -- the player
  local h = host()
  local r = 0
  if input == 1 or input == 17 then
    if h.use_down and h.use_down() then r = 2 end
  elseif input == 0 or input == 16 then
    if h.use_was_down and h.use_was_down() then r = 2 end
  end
  push(s, r)
end
H.GETSCREENWIDTH = function(s) push(s, 640) end
H.GETSCREENHEIGHT = function(s) push(s, 480) end

local function cvar_number(v)
  if type(v) == "string" then v = tonumber(v) end
  return int(v)
end
H.GETCVAR = function(s) push(s, cvar_number(ACS.cvar(str(pop(s))))) end
H.GETLEVELINFO = function(s)
  local item = pop(s)
  push(s, item == 2 and int(ACS_LEVELNUM) or 0)
end
for n = 105, 128 do
  local name = "PLAYERINFO" .. n
  H[name] = function(s)
    local h = host()
    push(s, h.player_info and int(h.player_info(name)) or 0)
  end
end
H.GETACTORPROPERTY = function(s)
  local a = popn(s, 2)
  local h = host()
  push(s, h.actor_property and int(h.actor_property(a[1], a[2], s.activator)) or 0)
end
H.SETACTORPROPERTY = function(s)
  local a = popn(s, 3)
  local h = host()
  if h.set_actor_property then h.set_actor_property(a[1], a[2], a[3], s.activator) end
end
local function thing_count(kind, tid)
  local h = host()
  return h.thing_count and int(h.thing_count(kind, tid)) or 0
end
H.THINGCOUNT = function(s)
  local a = popn(s, 2)
  push(s, thing_count(a[1], a[2]))
end
H.THINGCOUNTDIRECT = function(s, ins) push(s, thing_count(ins[1], ins[2])) end
H.THINGCOUNTNAME = function(s)
  local a = popn(s, 2)
  push(s, thing_count(nil, a[2]))
end

-- Script starts bound to a line fire when the player next uses a line.
local EXECUTES = {[80] = true, [226] = true, [84] = true, [83] = true,
                  [-39] = true, [-45] = true, [-44] = true, [-42] = true}
H.SETLINESPECIAL = function(s)
  local a = popn(s, 5)
  local sp = pop(s)
  local line = pop(s)
  ACS.use_lines[line] = nil
  log("setline:" .. line .. ":" .. sp .. ":" .. a[1])
  if EXECUTES[sp] then
    local script = a[1]
    if sp < 0 or not scripts_by_num[script] then script = str(script) end
    local args
    if sp == 84 or sp == -44 then
      args = {a[2], a[3], a[4], a[5]}
    else
      args = {a[3], a[4], a[5]}
    end
    ACS.use_lines[line] = {script = script, args = args, always = (sp == 226 or sp == -45)}
  end
end
H.CLEARLINESPECIAL = function() end
H.SETRESULTVALUE = function(s) pop(s) end

H.CHANGELEVEL = function(s)
  local a = popn(s, 4)
  local h = host()
  if h.change_level then h.change_level(str(a[1]), s.activator, s) end
  return halted(s)
end

H.CALLFUNC = function(s, ins)
  push(s, int(ACS.callfunc(s, ins[2], popn(s, ins[1]))))
  return halted(s)
end

-- Stack effects of the opcodes with no engine equivalent: {pops, pushes 0}.
local POPS = {}
local function pops(n, pushes, names)
  for _, name in ipairs(names) do POPS[name] = {n, pushes} end
end
pops(0, false, {"CLEARINVENTORY", "CANCELFADE", "ENDTRANSLATION"})
pops(0, true, {"LINESIDE", "GETLINEROWOFFSET", "GETSIGILPIECES"})
pops(1, false, {"POLYWAIT", "SOUNDSEQUENCE", "SETGRAVITY", "SETAIRCONTROL", "SETSTYLE", "SETFONT",
  "STARTTRANSLATION", "CLEARACTORINVENTORY", "PRINTBIND", "SETMUGSHOTSTATE", "SCRIPTWAITNAMED"})
pops(1, true, {"CHECKINVENTORY", "PLAYMOVIE", "GETACTORX", "GETACTORY", "GETACTORZ", "CHECKWEAPON",
  "SETWEAPON", "GETCVAR", "GETACTORFLOORZ", "GETACTORANGLE", "GETLEVELINFO", "PLAYERISBOT",
  "GETAMMOCAPACITY", "GETSECTORLIGHTLEVEL", "GETACTORCEILINGZ", "PLAYERCLASS", "GETACTORPITCH",
  "USEINVENTORY", "GETACTORLIGHTLEVEL", "CLASSIFYACTOR"})
pops(2, false, {"CHANGEFLOOR", "CHANGECEILING", "SECTORSOUND", "AMBIENTSOUND", "SETLINEBLOCKING",
  "ACTIVATORSOUND", "LOCALAMBIENTSOUND", "SETLINEMONSTERBLOCKING", "MUSICCHANGE", "GIVEINVENTORY",
  "TAKEINVENTORY", "SETMARINEWEAPON", "SETMARINESPRITE", "CHANGESKY", "SETAMMOCAPACITY",
  "PRINTMAPCHARARRAY", "PRINTWORLDCHARARRAY", "PRINTGLOBALCHARARRAY", "SETACTORANGLE", "GRABINPUT",
  "MOVEMOUSEPOINTER", "SETACTORPITCH"})
pops(2, true, {"THINGCOUNT", "GETACTORPROPERTY", "CHECKACTORINVENTORY", "THINGCOUNTNAME",
  "GETPLAYERINFO", "USEACTORINVENTORY", "CHECKACTORCEILINGTEXTURE", "CHECKACTORFLOORTEXTURE",
  "UNMORPHACTOR", "GETPLAYERINPUT"})
pops(3, false, {"THINGSOUND", "CONSOLECOMMAND", "SETMUSIC", "LOCALSETMUSIC", "WRITETOINI",
  "SETACTORPROPERTY", "SETHUDSIZE", "SETCAMERATOTEXTURE", "SETMOUSEPOINTER", "GIVEACTORINVENTORY",
  "TAKEACTORINVENTORY", "REPLACETEXTURES"})
pops(3, true, {"GETFROMINI", "GETSECTORFLOORZ", "GETSECTORCEILINGZ", "SPAWNSPOTFACING",
  "SETACTORSTATE", "THINGDAMAGE2", "THINGCOUNTSECTOR", "THINGCOUNTNAMESECTOR"})
pops(4, false, {"SETLINETEXTURE", "TRANSLATIONRANGE1", "PRINTMAPCHRANGE", "PRINTWORLDCHRANGE",
  "PRINTGLOBALCHRANGE"})
pops(4, true, {"SPAWNSPOT"})
pops(5, false, {"FADETO", "SECTORDAMAGE"})
pops(5, true, {"SETACTORPOSITION"})
pops(6, true, {"SPAWN", "STRCPYTOMAPCHRANGE", "STRCPYTOWORLDCHRANGE", "STRCPYTOGLOBALCHRANGE"})
pops(7, false, {"SETLINESPECIAL", "SETTHINGSPECIAL", "THING_PROJECTILE2", "SPAWNPROJECTILE"})
pops(7, true, {"MORPHACTOR"})
pops(8, false, {"SETFLOORTRIGGER", "SETCEILINGTRIGGER", "TRANSLATIONRANGE2", "TRANSLATIONRANGE3"})
pops(9, false, {"FADERANGE"})

-- Variables and arrays by scope.
local SCALAR = {
  SCRIPTVAR = {
    function(s, i) return s.locals[i] or 0 end,
    function(s, i, v) s.locals[i] = v end,
  },
  MAPVAR = {
    function(s, i)
      local r = s.m.mvref[i]
      if r then return r[1].mv[r[2]] or 0 end
      return s.m.mv[i] or 0
    end,
    function(s, i, v)
      local r = s.m.mvref[i]
      if r then r[1].mv[r[2]] = v else s.m.mv[i] = v end
    end,
  },
  WORLDVAR = {
    function(_, i) return world[i] or 0 end,
    function(_, i, v) world[i] = v end,
  },
  GLOBALVAR = {
    function(_, i) return global[i] or 0 end,
    function(_, i, v) global[i] = v end,
  },
}
local ARRAY = {
  MAPARRAY = map_array, WORLDARRAY = world_array,
  GLOBALARRAY = global_array, SCRIPTARRAY = script_array,
}
local PREFIXES = {"ASSIGN", "PUSH", "ADD", "SUB", "MUL", "DIV", "MOD", "INC", "DEC",
                  "AND", "EOR", "OR", "LS", "RS"}

local function scalar_handler(p, get, set)
  if p == "ASSIGN" then return function(s, ins) set(s, ins[1], pop(s)) end end
  if p == "PUSH" then return function(s, ins) push(s, get(s, ins[1])) end end
  if p == "INC" then return function(s, ins) set(s, ins[1], w32(get(s, ins[1]) + 1)) end end
  if p == "DEC" then return function(s, ins) set(s, ins[1], w32(get(s, ins[1]) - 1)) end end
  local op = OPS[p]
  return function(s, ins) set(s, ins[1], op(get(s, ins[1]), pop(s))) end
end

local function array_handler(p, arr)
  if p == "ASSIGN" then
    return function(s, ins)
      local v = pop(s)
      local e = pop(s)
      arr(s, ins[1])[e] = v
    end
  end
  if p == "PUSH" then
    return function(s, ins)
      local e = pop(s)
      push(s, arr(s, ins[1])[e] or 0)
    end
  end
  if p == "INC" or p == "DEC" then
    local d = p == "INC" and 1 or -1
    return function(s, ins)
      local e = pop(s)
      local a = arr(s, ins[1])
      a[e] = w32((a[e] or 0) + d)
    end
  end
  local op = OPS[p]
  return function(s, ins)
    local v = pop(s)
    local e = pop(s)
    local a = arr(s, ins[1])
    a[e] = op(a[e] or 0, v)
  end
end

local function var_handler(name)
  for _, p in ipairs(PREFIXES) do
    if name:sub(1, #p) == p then
      local scope = name:sub(#p + 1)
      local sc = SCALAR[scope]
      if sc then return scalar_handler(p, sc[1], sc[2]) end
      local ar = ARRAY[scope]
      if ar then return array_handler(p, ar) end
    end
  end
end

-- The hottest variable accesses, without the scope indirection.
H.PUSHSCRIPTVAR = function(s, ins)
  local sp = s.sp + 1
  s.st[sp] = s.locals[ins[1]] or 0
  s.sp = sp
end
H.ASSIGNSCRIPTVAR = function(s, ins)
  local sp = s.sp
  if sp > 0 then
    s.locals[ins[1]] = s.st[sp]
    s.sp = sp - 1
  else
    s.locals[ins[1]] = 0
  end
end
H.INCSCRIPTVAR = function(s, ins)
  local l, i = s.locals, ins[1]
  l[i] = w32((l[i] or 0) + 1)
end

local function drop_to(n, pushes)
  return function(s)
    for _ = 1, n do pop(s) end
    if pushes then push(s, 0) end
  end
end

local function unsupported_op(name)
  return function(s)
    unsupported(name)
    s.done = true
    return true
  end
end

resolve = function(name)
  local h = H[name]
  if h then return h end
  local base = name:find("DIRECT", 1, true) and name:gsub("DIRECT", "", 1)
  local e = base and POPS[base]
  if e then
    h = drop_to(0, e[2]) -- the operands came inline
  elseif POPS[name] then
    e = POPS[name]
    h = drop_to(e[1], e[2])
  else
    h = var_handler(name) or unsupported_op(name)
  end
  H[name] = h
  return h
end

-- ---- console variables, built-in functions, use, status ----------------------

function ACS.cvar(name)
  name = lower(tostring(name))
  local v = ACS.cvars[name]
  if v ~= nil then return v end
  v = ACS_CVARS and ACS_CVARS[name]
  if v ~= nil then return v end
  return 0
end

local function start_named(s, name, args, always)
  return ACS.start(name, args, s and s.activator, always) and 1 or 0
end

function ACS.callfunc(s, index, a)
  a = a or {}
  local first = a[1] or 0
  local shown = (index >= 39 and index <= 45) and str(first) or tostring(first)
  log(tostring(s and s.number or 0) .. ":F" .. index .. "(" .. shown .. ")")
  if index == 39 or index == 45 then
    return start_named(s, str(first), {a[3], a[4], a[5]}, index == 45)
  elseif index == 44 then
    start_named(s, str(first), {a[2], a[3], a[4], a[5]}, false)
    return 0
  elseif index == 42 or index == 43 then
    return start_named(s, str(first), {a[3], a[4], a[5]}, false)
  elseif index == 40 then
    ACS.suspend(str(first))
    return 1
  elseif index == 41 then
    ACS.stop(str(first))
    return 1
  elseif index == 35 then
    return 1
  elseif index == 53 or index == 55 then
    ACS.cvars[lower(str(first))] = (index == 53 and a[2] or a[3]) or 0
    return 1
  elseif index == 57 or index == 59 then
    ACS.cvars[lower(str(first))] = str((index == 57 and a[2] or a[3]) or 0)
    return 1
  elseif index == 54 then
    return cvar_number(ACS.cvar(str(a[2] or 0)))
  elseif index == 56 or index == 58 then
    local v = ACS.cvar(str((index == 56 and a[1] or a[2]) or 0))
    if type(v) == "number" then v = sfmt("%d", v) end
    return ACS.make_str(tostring(v))
  elseif index == 48 then
    if first <= 0 then return 0 end
    return floor(sqrt(first))
  elseif index == 49 then
    local x = first / TWO16
    if x < 0 then x = 0 end
    return w32(floor(sqrt(x) * TWO16))
  elseif index == 50 then
    local x, y = first, a[2] or 0
    return w32(floor(sqrt(x * x + y * y)))
  elseif index == 63 or index == 64 then
    local x, y = str(first), str(a[2] or 0)
    if index == 64 then x, y = x:lower(), y:lower() end
    return bytecmp(x, y)
  elseif index == 65 then
    local n = a[2] or 0
    if n < 0 then n = 0 end
    return ACS.make_str(str(first):sub(1, n))
  elseif index == 66 then
    local t, n = str(first), a[2] or 0
    if n <= 0 then return ACS.make_str("") end
    if n > #t then n = #t end
    return ACS.make_str(t:sub(#t - n + 1))
  elseif index == 67 then
    local t, start, n = str(first), a[2] or 0, a[3] or 0
    if start < 0 then start = 0 end
    if n < 0 then n = 0 end
    return ACS.make_str(t:sub(start + 1, start + n))
  elseif index == 15 then
    local i = a[2] or 0
    if i < 0 then return 0 end
    return sbyte(str(first), i + 1) or 0
  end
  unsupported("function " .. index)
  return 0
end

-- Starts the scripts bound to lines; the bindings are used up.
function ACS.use(player)
  local bound = ACS.use_lines
  ACS.use_lines = {}
  local lines = {}
  for line in pairs(bound) do lines[#lines + 1] = line end
  tsort(lines)
  for _, line in ipairs(lines) do
    local b = bound[line]
    ACS.start(b.script, b.args, player, b.always)
  end
end

function ACS.status()
  local out = {}
  for _, s in ipairs(running) do
    if not s.done then
      local e = sfmt("%d@%s:%d", s.number, s.m.name, s.pc)
      if s.delay > 0 then e = e .. " d" .. s.delay end
      if s.wait_tag ~= nil then e = e .. " tag" .. tostring(s.wait_tag) end
      if s.wait_script ~= nil then e = e .. " s" .. tostring(s.wait_script) end
      if s.suspended then e = e .. " susp" end
      out[#out + 1] = e
    end
  end
  return concat(out, " ")
end

return ACS
