-- Runs the workload a program file returns: once to warm up, then `reps` times, and prints the
-- mean seconds of one run (os.clock, so process start-up is not counted).
local file, reps = arg[1], tonumber(arg[2]) or 1
local run = dofile(file)
local check = run()
local t0 = os.clock()
for _ = 1, reps do run() end
io.write(string.format("%.9f %s\n", (os.clock() - t0) / reps, tostring(check)))
