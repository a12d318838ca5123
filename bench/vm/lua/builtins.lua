-- A builtin (a native function of two numbers) called a million times, in floats (script
-- numbers are doubles).
local max = math.max
return function()
  local s = 0.0
  for i = 0.0, 999999.0 do
    s = s + max(i, 1.0)
  end
  return s
end
