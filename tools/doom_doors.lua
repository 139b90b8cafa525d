
-- Split doors. A Doom door sector cut into several polygons has one platform
-- per piece; the engine opens only the piece the player faces, so once any
-- piece opens, the others still closing or shut-and-moving follow it.
local door_plats = nil

local function door_build()
  door_plats = {}
  for _, group in ipairs(door_groups) do
    local list = {}
    for _, p in ipairs(group) do
      local poly = mech_polygon(p)
      local plat = poly and poly.platform
      if plat then list[#list + 1] = plat end
    end
    if #list >= 2 then door_plats[#door_plats + 1] = list end
  end
end

function door_sync()
  if not door_plats then door_build() end
  for _, list in ipairs(door_plats) do
    local opening = false
    for _, p in ipairs(list) do
      if p.active and p.contracting and p.ceiling_height < p.maximum_ceiling_height then
        opening = true
        break
      end
    end
    if opening then
      for _, p in ipairs(list) do
        if p.active and p.extending and p.ceiling_height > p.minimum_ceiling_height then
          p.contracting = true
        end
      end
    end
  end
end
