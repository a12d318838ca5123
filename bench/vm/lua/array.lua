-- Filling an array of 1M numbers and summing it.
return function()
  local a = {}
  for i = 0, 999999 do
    a[i] = i * 2.0
  end
  local s = 0.0
  for i = 0, 999999 do
    s = s + a[i]
  end
  return s
end
