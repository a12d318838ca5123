-- String building: 20000 appends of a short text to a growing string.
return function()
  local s = ""
  for i = 0, 19999 do
    s = s .. "ab"
  end
  return #s
end
