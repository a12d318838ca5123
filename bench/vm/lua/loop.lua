-- A counted loop with arithmetic: 10M iterations, in floats (script numbers are doubles).
return function()
  local s = 0.0
  for i = 0.0, 9999999.0 do
    s = s + i * 3.0 % 7.0
  end
  return s
end
