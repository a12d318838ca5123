-- A with-loop over 1,000 instances: each is a table with its own fields, visited in a list
-- 1,000 times, as a step over a room's instances visits them.
local list = {}
for k = 1, 1000 do list[k] = {x = 0.0, y = 0.0} end
return function()
  for k = 1, #list do list[k].hp = 0.0 end
  for r = 0, 999 do
    for k = 1, #list do
      local inst = list[k]
      inst.hp = inst.hp + 1.0
    end
  end
  local s = 0.0
  for k = 1, #list do s = s + list[k].hp end
  return s
end
