-- 1M calls of a four-number native function through the FFI: the library the extension-call
-- benchmark names in ZARNITH_BENCH_NATIVE.
local ffi = require("ffi")
ffi.cdef [[double add4(double a, double b, double c, double d);]]
local lib = ffi.load(os.getenv("ZARNITH_BENCH_NATIVE"))
return function()
  local s = 0.0
  for i = 0.0, 999999.0 do
    s = s + lib.add4(i, 1.0, 2.0, 3.0)
  end
  return s
end
