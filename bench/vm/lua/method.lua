-- Struct method calls: 1M calls of a method that adds its argument to a field.
return function()
  local p = {x = 0.0}
  p.add = function(self, v) self.x = self.x + v end
  for i = 0, 999999 do
    p:add(1.0)
  end
  return p.x
end
