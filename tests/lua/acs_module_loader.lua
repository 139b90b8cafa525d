-- Test helper: builds the ACS tables of a level script the way the level
-- script writers do, from compiled modules (.o files read here with the
-- module reader's rules) or from hand-assembled code, so the interpreter can
-- be stepped without the converter. Everything goes through the generated
-- Lua text (module rows, opcode rows), so the text form itself is exercised.
local L = {}

-- ---- module reader ---------------------------------------------------------

local function fail(kind, text) error({kind = kind, text = text}, 0) end

local function short(need, have)
  fail("short", "unpack_from requires a buffer of at least " .. need .. " bytes (" .. have .. " available)")
end

local function u8(b, o)
  if o + 1 > #b then short(o + 1, #b) end
  return b:byte(o + 1)
end
local function u16(b, o)
  if o + 2 > #b then short(o + 2, #b) end
  local x, y = b:byte(o + 1, o + 2)
  return x + y * 256
end
local function i16(b, o)
  local v = u16(b, o)
  if v >= 32768 then v = v - 65536 end
  return v
end
local function u32(b, o)
  if o + 4 > #b then short(o + 4, #b) end
  local a, c, d, e = b:byte(o + 1, o + 4)
  return a + c * 256 + d * 65536 + e * 16777216
end
local function i32(b, o)
  local v = u32(b, o)
  if v >= 2147483648 then v = v - 4294967296 end
  return v
end
local function index0(b, o)
  if o >= #b then fail("value", "subsection not found") end
  local z = b:find("\0", o + 1, true)
  if not z then fail("value", "subsection not found") end
  return z - 1
end

local function names(chunk)
  if #chunk < 4 then return {} end
  local out = {}
  local n = u32(chunk, 0)
  for i = 0, n - 1 do
    local o = u32(chunk, 4 + 4 * i)
    local z = index0(chunk, o)
    out[#out + 1] = chunk:sub(o + 1, z)
  end
  return out
end

local function strtable(chunk, scrambled)
  if #chunk < 12 then return {} end
  local out = {}
  local n = u32(chunk, 4)
  for j = 0, n - 1 do
    local o = u32(chunk, 12 + 4 * j)
    local t = {}
    if o < #chunk then
      local k = 0
      while o + k < #chunk do
        local c = chunk:byte(o + k + 1)
        if scrambled then
          local key = (207 * o + math.floor(k / 2)) % 256
          if c == key then break end
          c = bit32.bxor(c, key)
        elseif c == 0 then
          break
        end
        t[#t + 1] = string.char(c)
        k = k + 1
      end
    end
    out[#out + 1] = table.concat(t)
  end
  return out
end

local function chunks(m, lump, c)
  m.code_end = c
  local len = #lump
  while c + 8 <= len do
    local id = lump:sub(c + 1, c + 4)
    local n = u32(lump, c + 4)
    local data = lump:sub(c + 9, math.min(c + 8 + n, len))
    local dl = #data
    if id == "SPTR" then
      if dl % 8 ~= 0 then
        for i = 0, math.floor(dl / 12) - 1 do
          local o = 12 * i
          m.scripts[#m.scripts + 1] = {number = i16(data, o), type = u16(data, o + 2),
            address = u32(data, o + 4), argc = u32(data, o + 8), vars = 20}
        end
      else
        for i = 0, dl / 8 - 1 do
          local o = 8 * i
          m.scripts[#m.scripts + 1] = {number = i16(data, o), type = u8(data, o + 2),
            argc = u8(data, o + 3), address = u32(data, o + 4), vars = 20}
        end
      end
    elseif id == "SVCT" then
      local counts = {}
      for i = 0, math.floor(dl / 4) - 1 do counts[i16(data, 4 * i)] = u16(data, 4 * i + 2) end
      for _, s in ipairs(m.scripts) do
        if counts[s.number] then s.vars = counts[s.number] end
      end
    elseif id == "FUNC" then
      for i = 0, math.floor(dl / 8) - 1 do
        local o = 8 * i
        m.funcs[#m.funcs + 1] = {argc = u8(data, o), locals = u8(data, o + 1),
          has_return = u8(data, o + 2), import = u8(data, o + 3), address = u32(data, o + 4)}
      end
    elseif id == "FNAM" then
      for k, name in ipairs(names(data)) do
        if m.funcs[k] then m.funcs[k].name = name end
      end
    elseif id == "SNAM" then
      m.snames = names(data)
    elseif id == "MEXP" then
      m.mexp = names(data)
    elseif id == "STRL" then
      m.strings = strtable(data, false)
    elseif id == "STRE" then
      m.strings = strtable(data, true)
    elseif id == "LOAD" then
      m.loads = {}
      for piece in data:gmatch("[^%z]+") do m.loads[#m.loads + 1] = piece end
    elseif id == "MINI" then
      local f = i32(data, 0)
      for k = 0, math.floor((dl - 4) / 4) - 1 do m.mapvars[f + k] = i32(data, 4 + 4 * k) end
    elseif id == "ARAY" then
      for i = 0, math.floor(dl / 8) - 1 do m.arrays[i32(data, 8 * i)] = i32(data, 8 * i + 4) end
    elseif id == "AINI" then
      local idx = i32(data, 0)
      local vals = {}
      for k = 0, math.floor((dl - 4) / 4) - 1 do vals[#vals + 1] = i32(data, 4 + 4 * k) end
      m.array_init[idx] = vals
    elseif id == "AIMP" then
      local count = u32(data, 0)
      local o = 4
      for _ = 1, count do
        local idx, size = i32(data, o), i32(data, o + 4)
        local z = index0(data, o + 8)
        m.aimp[idx] = data:sub(o + 9, z)
        if m.arrays[idx] == nil then m.arrays[idx] = size end
        o = z + 1
      end
    elseif id == "MIMP" then
      if dl >= 4 then
        local o = 0
        while o + 4 <= dl do
          local idx = i32(data, o)
          local z = index0(data, o + 4)
          m.mimp[idx] = data:sub(o + 5, z)
          o = z + 1
        end
      end
    end
    c = c + 8 + n
  end
end

local function read(name, lump)
  if #lump < 8 or lump:sub(1, 3) ~= "ACS" then fail("value", name .. ": not ACS") end
  local m = {name = name, code = lump, scripts = {}, funcs = {}, strings = {}, mexp = {},
    loads = {}, snames = {}, mapvars = {}, arrays = {}, array_init = {}, mimp = {}, aimp = {}}
  local d = u32(lump, 4)
  local fourth = lump:byte(4)
  if fourth == 0x65 then
    m.format = "little"
    chunks(m, lump, d)
  elseif fourth ~= 0 then
    m.format = "enhanced"
    chunks(m, lump, d)
  else
    local marker = (d >= 8 and d <= #lump) and lump:sub(d - 3, d) or ""
    if marker == "ACSE" or marker == "ACSe" then
      m.format = marker == "ACSE" and "enhanced" or "little"
      chunks(m, lump, u32(lump, d - 8))
    else
      m.format = "old"
      m.code_end = d
      local n = u32(lump, d)
      for i = 0, n - 1 do
        local o = d + 4 + 12 * i
        local packed = u32(lump, o)
        m.scripts[#m.scripts + 1] = {number = packed % 1000, type = math.floor(packed / 1000),
          address = u32(lump, o + 4), argc = u32(lump, o + 8), vars = 20}
      end
      local w = d + 4 + 12 * n
      local ms = u32(lump, w)
      for j = 0, ms - 1 do
        local o = u32(lump, w + 4 + 4 * j)
        local z = index0(lump, o)
        m.strings[#m.strings + 1] = lump:sub(o + 1, z)
      end
    end
  end
  return m
end

-- Reads one compiled module: the record, or nil and {kind, text}.
function L.read_module(name, lump)
  local ok, r = pcall(read, name, lump)
  if ok then return r end
  if type(r) == "table" then return nil, r end
  error(r, 0)
end

function L.read_file(path)
  local f = io.open(path, "rb")
  if not f then return nil end
  local data = f:read("*a")
  f:close()
  return data
end

-- ---- Lua text of the tables --------------------------------------------------

-- A Lua string literal that survives any byte: printable ASCII as it is,
-- everything else as a three-digit decimal escape.
function L.lua_quote(text)
  local out = {'"'}
  for i = 1, #text do
    local c = text:byte(i)
    if c == 10 then
      out[#out + 1] = "\\n"
    elseif c == 34 then
      out[#out + 1] = '\\"'
    elseif c == 92 then
      out[#out + 1] = "\\\\"
    elseif c >= 32 and c <= 126 then
      out[#out + 1] = string.char(c)
    else
      out[#out + 1] = string.format("\\%03d", c)
    end
  end
  out[#out + 1] = '"'
  return table.concat(out)
end

local function plain(text) return '"' .. text .. '"' end

local function sorted_keys(t)
  local ks = {}
  for k in pairs(t) do ks[#ks + 1] = k end
  table.sort(ks)
  return ks
end

local function int(v) return string.format("%d", v) end

-- One line of ACS_MODULES for a module record.
function L.module_row(m)
  local code = m.code:sub(1, math.min(m.code_end or #m.code, #m.code))
  local hex = code:gsub(".", function(c) return string.format("%02x", c:byte()) end)
  local strings = {}
  for _, s in ipairs(m.strings) do strings[#strings + 1] = L.lua_quote(s) end
  local scripts = {}
  for _, s in ipairs(m.scripts) do
    scripts[#scripts + 1] = "{n=" .. int(s.number) .. ",t=" .. int(s.type) .. ",a=" .. int(s.argc)
      .. ",pc=" .. int(s.address) .. ",v=" .. int(math.max(s.vars or 20, 20)) .. "}"
  end
  local funcs = {}
  for _, f in ipairs(m.funcs) do
    local name = (f.name and f.name ~= "") and plain(f.name) or "nil"
    funcs[#funcs + 1] = "{a=" .. int(f.argc) .. ",l=" .. int(f.locals) .. ",r=" .. int(f.has_return)
      .. ",pc=" .. int(f.address) .. ",name=" .. name .. "}"
  end
  local function map_rows(t, value)
    local rows = {}
    for _, k in ipairs(sorted_keys(t)) do rows[#rows + 1] = "[" .. int(k) .. "]=" .. value(t[k]) end
    return table.concat(rows, ",")
  end
  local function join(list)
    local out = {}
    for _, v in ipairs(list) do out[#out + 1] = int(v) end
    return table.concat(out, ",")
  end
  local mexp = {}
  for _, n in ipairs(m.mexp) do mexp[#mexp + 1] = plain(n) end
  local snames = {}
  for k, n in ipairs(m.snames) do snames[#snames + 1] = "[" .. L.lua_quote(n:upper()) .. "]=" .. int(-k) end
  return "  {name=" .. plain(m.name) .. ", little=" .. tostring(m.format == "little")
    .. ", code=" .. plain(hex) .. ", strings={" .. table.concat(strings, ",")
    .. "}, scripts={" .. table.concat(scripts, ",") .. "}, funcs={" .. table.concat(funcs, ",")
    .. "}, mapvars={" .. map_rows(m.mapvars, int) .. "}, arrays={" .. map_rows(m.arrays, int)
    .. "}, array_init={" .. map_rows(m.array_init, function(v) return "{" .. join(v) .. "}" end)
    .. "}, mimp={" .. map_rows(m.mimp, plain) .. "}, aimp={" .. map_rows(m.aimp, plain)
    .. "}, mexp={" .. table.concat(mexp, ",") .. "}, snames={" .. table.concat(snames, ",") .. "}},"
end

function L.modules_text(list)
  local lines = {"ACS_MODULES = {"}
  for _, m in ipairs(list) do lines[#lines + 1] = L.module_row(m) end
  lines[#lines + 1] = "}"
  return table.concat(lines, "\n")
end

-- The opcode rows, taken from the converter's own built-in opcode table so
-- that the interpreter is tested against the set the writer emits.
local opcodes
function L.opcodes()
  if opcodes then return opcodes end
  local src = L.read_file("src/conv/tables_acs.cpp")
  if not src then error("src/conv/tables_acs.cpp not found (run from the source folder)") end
  local list = {}
  for op, name, kinds in src:gmatch('\n%s*{(%d+), "([%w_]+)", "([%w]*)"}') do
    list[#list + 1] = {tonumber(op), name, kinds}
  end
  if #list ~= 385 then error("expected 385 opcode rows, found " .. #list) end
  opcodes = list
  return list
end

function L.opinfo_text()
  local rows = {}
  for _, r in ipairs(L.opcodes()) do
    rows[#rows + 1] = "[" .. r[1] .. "]={" .. plain(r[2]) .. "," .. plain(r[3]) .. "}"
  end
  return "ACS_OPINFO = {" .. table.concat(rows, ",") .. "}"
end

function L.opcode_of(name)
  for _, r in ipairs(L.opcodes()) do
    if r[2] == name then return r[1], r[3] end
  end
  error("no opcode " .. name)
end

-- The interpreter wrapped as the writer embeds it: everything before its
-- last "return ACS" inside a function whose result becomes the global ACS.
function L.vm_text()
  local text = L.read_file("tools/acs_vm.lua")
  if not text then error("tools/acs_vm.lua not found (run from the source folder)") end
  local cut
  local from = 1
  while true do
    local a = text:find("return ACS", from, true)
    if not a then break end
    cut = a
    from = a + 1
  end
  local body = cut and text:sub(1, cut - 1) or text
  return "ACS = (function()\n" .. body .. "\nreturn ACS\nend)()"
end

-- ---- assembler for hand-made modules -------------------------------------------

local function le(v, n)
  v = v % (256 ^ n)
  local out = {}
  for _ = 1, n do
    out[#out + 1] = string.char(v % 256)
    v = math.floor(v / 256)
  end
  return table.concat(out)
end
L.le = le

-- Assembles a list of instructions into code bytes. An item is an opcode
-- name, {name, operand...} (a text operand names a label), {label = "x"},
-- {raw = bytes}, {"CASEGOTOSORTED", {{value, label}, ...}} or
-- {"PUSHBYTES", {byte, ...}}. Returns the bytes and the label offsets.
function L.assemble(little, items, origin)
  origin = origin or 0
  local function encode(labels)
    local out = {}
    local pos = origin
    local function put(b)
      out[#out + 1] = b
      pos = pos + #b
    end
    local here = {}
    for _, it in ipairs(items) do
      if type(it) == "string" then it = {it} end
      if it.label then
        here[it.label] = pos
      elseif it.raw then
        put(it.raw)
      else
        local op, kinds = L.opcode_of(it[1])
        if little then
          if op < 240 then
            put(string.char(op))
          else
            put(string.char(240 + math.floor((op - 240) / 256), (op - 240) % 256))
          end
        else
          put(le(op, 4))
        end
        local function value(v)
          if type(v) == "string" then return labels[v] or 0 end
          return v
        end
        if kinds == "casesorted" then
          put(string.rep("\0", (4 - pos % 4) % 4))
          local cases = it[2]
          put(le(#cases, 4))
          for _, c in ipairs(cases) do put(le(c[1], 4) .. le(value(c[2]), 4)) end
        elseif kinds == "pushbytes" then
          put(string.char(#it[2]))
          for _, b in ipairs(it[2]) do put(string.char(b)) end
        else
          for k = 1, #kinds do
            local c = kinds:sub(k, k)
            local v = value(it[k + 1] or 0)
            if c == "B" or (c == "b" and little) then
              put(le(v, 1))
            elseif c == "s" and little then
              put(le(v, 2))
            else
              put(le(v, 4))
            end
          end
        end
      end
    end
    return table.concat(out), here
  end
  local _, labels = encode({})
  return encode(labels)
end

-- A module record from assembled code. desc: {name, little, code = items,
-- scripts = {{n, t, a, at = label, vars}}, funcs = {{a, l, r, at = label or
-- nil for an import, name}}, strings, mapvars, arrays, array_init, mimp,
-- aimp, mexp, snames}. Code starts at offset 8, after a module header.
function L.module(desc)
  local little = desc.little and true or false
  local code, labels = L.assemble(little, desc.code or {}, 8)
  local m = {name = desc.name or "MAP01", format = little and "little" or "enhanced",
    code = "ACSE" .. le(8 + #code, 4) .. code, strings = desc.strings or {},
    scripts = {}, funcs = {}, mexp = desc.mexp or {}, loads = {}, snames = desc.snames or {},
    mapvars = desc.mapvars or {}, arrays = desc.arrays or {}, array_init = desc.array_init or {},
    mimp = desc.mimp or {}, aimp = desc.aimp or {}}
  m.code_end = #m.code
  for _, s in ipairs(desc.scripts or {}) do
    m.scripts[#m.scripts + 1] = {number = s[1] or s.n, type = s.t or 0, argc = s.a or 0,
      address = s.pc or labels[s.at or "start"] or 8, vars = s.vars or 20}
  end
  for _, f in ipairs(desc.funcs or {}) do
    m.funcs[#m.funcs + 1] = {argc = f.a or 0, locals = f.l or 0, has_return = f.r or 0,
      import = 0, address = f.at and labels[f.at] or 0, name = f.name}
  end
  m.labels = labels
  return m
end

return L
