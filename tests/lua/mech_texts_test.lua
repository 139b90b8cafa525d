-- The stored runtime texts: their form, that the assembled level script
-- compiles, and that every global it reads is defined by the script, the
-- engine or Lua.
local M = require("tests.lua.engine_mock")
local eq, truthy = M.eq, M.truthy

local TEXTS = {"acs_host", "doom_po", "doom_doors", "doom_mech"}

local ENGINE = {"Triggers", "Game", "Players", "Polygons", "Platforms", "Tags", "Monsters", "Items",
  "ItemTypes", "Cameras", "bit32", "CollectionsUsed"}
local LUA = {"pcall", "pairs", "ipairs", "next", "rawget", "tostring", "tonumber", "type", "error",
  "select", "math", "string", "table", "setmetatable", "getmetatable", "rawset", "rawequal", "xpcall"}

local function luac_listing(text)
  local path = os.tmpname()
  local f = assert(io.open(path, "wb"))
  f:write(text)
  f:close()
  local pipe = assert(io.popen("luac5.2 -p -l " .. path .. " 2>&1"))
  local out = pipe:read("*a")
  local ok, _, code = pipe:close()
  os.remove(path)
  return out, ok and code == 0
end

local function have_luac()
  local pipe = io.popen("command -v luac5.2")
  local out = pipe:read("*a")
  pipe:close()
  return out ~= ""
end

local function globals(listing)
  local get, set = {}, {}
  for op, name in listing:gmatch("([GS]ET)TABUP[^\n]-_ENV \"([%w_]+)\"") do
    if op == "GET" then get[name] = true else set[name] = true end
  end
  return get, set
end

local function assembled(with_acs)
  local t = {mech = {acts = {{tag = 1, walk = {0, 0, 1, 1}}}}, user = "local mine = 1\nTriggers = {}"}
  if with_acs then t.acs = {scripts = {1}} end
  return M.script(t)
end

M.cases({
  {"each stored text begins with a line feed and compiles alone", function()
    for _, name in ipairs(TEXTS) do
      local text = M.runtime(name)
      eq(text:sub(1, 1), "\n", name .. " begins with a line feed")
      truthy(load(text, "=" .. name, "t", {}), name .. " compiles")
    end
  end},

  {"luac5.2 accepts each stored text and the assembled level scripts", function()
    if not have_luac() then
      print("skipped: luac5.2 is not installed")
      return
    end
    for _, name in ipairs(TEXTS) do
      local _, ok = luac_listing(M.runtime(name))
      truthy(ok, "luac5.2 -p " .. name)
    end
    for _, with_acs in ipairs({false, true}) do
      local out, ok = luac_listing(assembled(with_acs))
      truthy(ok, "luac5.2 -p of the level script, scripts " .. tostring(with_acs) .. ": " .. out:sub(1, 200))
    end
  end},

  {"every global the level script reads is defined by it, the engine or Lua", function()
    if not have_luac() then
      print("skipped: luac5.2 is not installed")
      return
    end
    local known = {}
    for _, n in ipairs(ENGINE) do known[n] = true end
    for _, n in ipairs(LUA) do known[n] = true end
    for _, with_acs in ipairs({false, true}) do
      local get, set = globals((luac_listing(assembled(with_acs))))
      local unknown = {}
      for name in pairs(get) do
        -- Names of the host glue read only when scripts exist, and set there.
        if not known[name] and not set[name] and not (not with_acs and name:find("^acs_")) then
          unknown[#unknown + 1] = name
        end
      end
      table.sort(unknown)
      -- Without scripts the ACS names are read only behind the test of ACS.
      local want = with_acs and ""
        or "ACS_AUTO_USE,ACS_DEBUG,ACS_HOST,ACS_START,ACS_TEST_KILL,ACS_THINGS,lua_move_tick"
      eq(table.concat(unknown, ","), want, "globals read but never defined, scripts " .. tostring(with_acs))
    end
  end},
})
