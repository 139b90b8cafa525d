-- 32-bit arithmetic of the ACS interpreter: every case runs as p-code in
-- both operand encodings, the result stored in a map variable.
package.path = "tests/lua/?.lua;" .. package.path
local F = require("fake_host")
local L = F.loader

local MIN, MAX = -2147483648, 2147483647

-- {opcode, a, b, result}
local BINARY = {
  {"ADD", MAX, 1, MIN},
  {"ADD", MIN, -1, MAX},
  {"ADD", MAX, MAX, -2},
  {"SUBTRACT", MIN, 1, MAX},
  {"SUBTRACT", 0, MIN, MIN},
  {"MULTIPLY", MAX, MAX, 1},
  {"MULTIPLY", MAX, -MAX, -1},
  {"MULTIPLY", 65536, 65536, 0},
  {"MULTIPLY", 46341, 46341, -2147479015},
  {"MULTIPLY", MIN, -1, MIN},
  {"MULTIPLY", MIN, MIN, 0},
  {"MULTIPLY", 123456789, 987654321, -67153019},
  {"MULTIPLY", -123456789, 987654321, 67153019},
  {"MULTIPLY", 0x12345678, 0x9ABCDEF, -498937336},
  {"MULTIPLY", -3, 7, -21},
  {"DIVIDE", -7, 2, -3},
  {"DIVIDE", 7, -2, -3},
  {"DIVIDE", -7, -2, 3},
  {"DIVIDE", 7, 0, 0},
  {"DIVIDE", MIN, -1, MIN},
  {"DIVIDE", MIN, 1, MIN},
  {"DIVIDE", MAX, 2, 1073741823},
  {"MODULUS", -7, 2, -1},
  {"MODULUS", 7, -2, 1},
  {"MODULUS", -7, -2, -1},
  {"MODULUS", 7, 0, 0},
  {"MODULUS", MIN, -1, 0},
  {"MODULUS", MIN, 3, -2},
  {"LSHIFT", 1, 31, MIN},
  {"LSHIFT", 1, 32, 1},
  {"LSHIFT", 1, 33, 2},
  {"LSHIFT", 0x40000001, 1, -2147483646},
  {"LSHIFT", 3, -1, MIN},
  {"RSHIFT", -7, 1, -4},
  {"RSHIFT", -8, 32, -8},
  {"RSHIFT", -8, 33, -4},
  {"RSHIFT", MIN, 31, -1},
  {"RSHIFT", MAX, 30, 1},
  {"FIXEDMUL", 98304, 131072, 196608},
  {"FIXEDMUL", -3, 32768, -2},
  {"FIXEDMUL", -1, 1, -1},
  {"FIXEDMUL", MAX, MAX, -65536},
  {"FIXEDMUL", MIN, MIN, 0},
  {"FIXEDMUL", 123456789, -987654321, -823458816},
  {"FIXEDDIV", 65536, 196608, 21845},
  {"FIXEDDIV", -65536, 196608, -21845},
  {"FIXEDDIV", 1, 0, 0},
  {"FIXEDDIV", MAX, 1, -65536},
  {"FIXEDDIV", MIN, -1, 0},
  {"FIXEDDIV", MIN, 3, 1431655766},
  {"FIXEDDIV", 123456789, -7, -491529362},
  {"ANDBITWISE", 0xF0, 0x3C, 48},
  {"ANDBITWISE", -1, MAX, MAX},
  {"ORBITWISE", 0xF0, 0x0F, 255},
  {"ORBITWISE", MIN, 1, MIN + 1},
  {"EORBITWISE", -1, 0, -1},
  {"EORBITWISE", 0xFF, 0x0F, 240},
  {"EQ", MIN, MIN, 1},
  {"NE", 0, -1, 1},
  {"LT", MIN, MAX, 1},
  {"GT", -1, 0, 0},
  {"LE", 5, 5, 1},
  {"GE", -5, 5, 0},
  {"ANDLOGICAL", 2, -1, 1},
  {"ANDLOGICAL", 2, 0, 0},
  {"ORLOGICAL", 0, MIN, 1},
  {"ORLOGICAL", 0, 0, 0},
}

-- {opcode, a, result}
local UNARY = {
  {"UNARYMINUS", MIN, MIN},
  {"UNARYMINUS", 5, -5},
  {"NEGATEBINARY", 0, -1},
  {"NEGATEBINARY", MIN, MAX},
  {"NEGATELOGICAL", 5, 0},
  {"NEGATELOGICAL", 0, 1},
  {"SIN", 16384, 65536},
  {"COS", 0, 65536},
  {"COS", 32768, -65536},
}

-- Variable opcodes combine with the value popped: {opcode, start, operand, result}.
local VARIABLE = {
  {"ADDMAPVAR", MAX, 1, MIN},
  {"SUBMAPVAR", MIN, 1, MAX},
  {"MULMAPVAR", MAX, MAX, 1},
  {"DIVMAPVAR", MIN, -1, MIN},
  {"MODMAPVAR", MIN, -1, 0},
  {"MODMAPVAR", -7, 2, -1},
  {"LSMAPVAR", 1, 33, 2},
  {"RSMAPVAR", -8, 1, -4},
  {"ANDMAPVAR", 0xF0, 0x3C, 48},
  {"EORMAPVAR", 0xFF, 0x0F, 240},
  {"ORMAPVAR", 0xF0, 0x0F, 255},
}

local function binary_code(cases)
  local code = {{label = "start"}}
  for k, c in ipairs(cases) do
    code[#code + 1] = {"PUSHNUMBER", c[2]}
    code[#code + 1] = {"PUSHNUMBER", c[3]}
    code[#code + 1] = c[1]
    code[#code + 1] = {"ASSIGNMAPVAR", k - 1}
  end
  code[#code + 1] = "TERMINATE"
  return code
end

local function unary_code(cases)
  local code = {{label = "start"}}
  for k, c in ipairs(cases) do
    code[#code + 1] = {"PUSHNUMBER", c[2]}
    code[#code + 1] = c[1]
    code[#code + 1] = {"ASSIGNMAPVAR", k - 1}
  end
  code[#code + 1] = "TERMINATE"
  return code
end

local function variable_code(cases)
  local code = {{label = "start"}}
  for k, c in ipairs(cases) do
    code[#code + 1] = {"PUSHNUMBER", c[2]}
    code[#code + 1] = {"ASSIGNMAPVAR", k - 1}
    code[#code + 1] = {"PUSHNUMBER", c[3]}
    code[#code + 1] = {c[1], k - 1}
  end
  code[#code + 1] = "TERMINATE"
  return code
end

local function check_table(label, cases, code, result_of)
  for _, little in ipairs({false, true}) do
    local enc = little and "compact" or "word"
    F.case(label .. " " .. enc, function()
      local h = F.run({little = little, code = code(cases), scripts = {{1, t = 1}}}, 1)
      for k, c in ipairs(cases) do
        local got = F.mapvar(1, k - 1)
        F.eq(got, result_of(c), string.format("%s %s %s (%s)", label, c[1], table.concat(c, " ", 2), enc))
        F.check(1 / got ~= -1 / 0, "no negative zero from " .. c[1])
      end
      F.eq(#h.unsupported_order, 0, label .. " reports nothing unsupported")
    end)
  end
end

check_table("binary", BINARY, binary_code, function(c) return c[4] end)
check_table("unary", UNARY, unary_code, function(c) return c[3] end)
check_table("variable", VARIABLE, variable_code, function(c) return c[4] end)

-- INC and DEC wrap, in every scalar scope and on array elements.
F.case("increment and decrement wrap", function()
  local code = {{label = "start"},
    {"PUSHNUMBER", MAX}, {"ASSIGNMAPVAR", 0}, {"INCMAPVAR", 0},
    {"PUSHNUMBER", MIN}, {"ASSIGNWORLDVAR", 3}, {"DECWORLDVAR", 3},
    {"PUSHNUMBER", MAX}, {"ASSIGNGLOBALVAR", 4}, {"INCGLOBALVAR", 4},
    {"PUSHNUMBER", MAX}, {"ASSIGNSCRIPTVAR", 2}, {"INCSCRIPTVAR", 2},
    {"PUSHSCRIPTVAR", 2}, {"ASSIGNMAPVAR", 1},
    {"PUSHNUMBER", 7}, {"PUSHNUMBER", MIN}, {"ASSIGNMAPARRAY", 5},
    {"PUSHNUMBER", 7}, {"DECMAPARRAY", 5},
    {"PUSHNUMBER", 2}, {"PUSHNUMBER", MAX}, {"ASSIGNGLOBALARRAY", 1},
    {"PUSHNUMBER", 2}, {"PUSHNUMBER", MAX}, {"MULGLOBALARRAY", 1},
    "TERMINATE"}
  for _, little in ipairs({false, true}) do
    F.run({little = little, code = code, scripts = {{1, t = 1}}}, 1)
    local st = F.state()
    F.eq(F.mapvar(1, 0), MIN, "INCMAPVAR wraps")
    F.eq(st.world[3], MAX, "DECWORLDVAR wraps")
    F.eq(st.global[4], MIN, "INCGLOBALVAR wraps")
    F.eq(F.mapvar(1, 1), MIN, "INCSCRIPTVAR wraps")
    F.eq(F.maparray(1, 5)[7], MAX, "DECMAPARRAY wraps")
    F.eq(st.global_arrays[1][2], 1, "MULGLOBALARRAY is exact")
  end
end)

-- Stack underflow reads 0 and never goes below empty.
F.case("empty stack reads 0", function()
  local code = {{label = "start"}, "ADD", {"ASSIGNMAPVAR", 0}, "DROP", "DROP",
    {"PUSHNUMBER", 5}, "SWAP", {"ASSIGNMAPVAR", 1}, {"ASSIGNMAPVAR", 2}, "DUP", {"ASSIGNMAPVAR", 3},
    {"PUSHNUMBER", 9}, {"ASSIGNMAPVAR", 4}, "TERMINATE"}
  F.run({code = code, scripts = {{1, t = 1}}, mapvars = {[0] = 77, [1] = 77, [2] = 77, [3] = 77}}, 1)
  F.eq(F.mapvar(1, 0), 0, "ADD on an empty stack")
  F.eq(F.mapvar(1, 1), 0, "SWAP with one value puts 0 on top")
  F.eq(F.mapvar(1, 2), 5, "SWAP keeps the value below")
  F.eq(F.mapvar(1, 3), 0, "DUP of an empty stack")
  F.eq(F.mapvar(1, 4), 9, "the stack works after underflow")
end)

F.finish()
