-- Recursive fib(27), in floats (script numbers are doubles).
local function fib(n)
  if n < 2.0 then return n end
  return fib(n - 1.0) + fib(n - 2.0)
end
return function() return fib(27.0) end
