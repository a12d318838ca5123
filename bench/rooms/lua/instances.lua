-- 10,000 objects whose step method adds 1 to a field, stepped 100 times in a loop: the Lua form
-- of a room whose instances' Step event adds 1 to x. One run is 1,000,000 method calls.
local Instance = {}
Instance.__index = Instance
function Instance:step() self.x = self.x + 1 end

local objs = {}
for i = 1, 10000 do objs[i] = setmetatable({x = 0}, Instance) end

return function()
  local n = #objs
  for _ = 1, 100 do
    for i = 1, n do objs[i]:step() end
  end
  return objs[1].x
end
