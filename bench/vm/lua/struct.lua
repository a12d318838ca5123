-- Struct field updates in a loop: 1M iterations over two fields.
return function()
  local p = {x = 0.0, y = 0.0}
  for i = 0, 999999 do
    p.x = p.x + 1.0
    p.y = p.y + p.x
  end
  return p.y
end
