-- The text scene of text_bench for LÖVE: N lines of the same 48 glyphs printed with
-- love.graphics.print in text_bench's TrueType face at 16 pixels, in a 1280x720 window, unpaced;
-- prints frames per second, glyphs per 60 fps frame and CPU per frame, then quits.
-- Run: love bench/graphics/love_text <face.ttf> <lines> [seconds]
local line = "The quick brown fox jumps over the lazy dog 0123"
local glyphsPerLine = 48
local lines, seconds, font
local frames, started, cpuStarted = 0, nil, nil

function love.load(args)
  local path = args[1]
  lines = tonumber(args[2]) or 400
  seconds = tonumber(args[3]) or 5
  love.window.setMode(1280, 720, {vsync = 0})
  local file = assert(io.open(path, "rb"))
  local bytes = file:read("*a")
  file:close()
  font = love.graphics.newFont(love.filesystem.newFileData(bytes, "face.ttf"), 16)
  love.graphics.setFont(font)
end

function love.draw()
  love.graphics.clear(0.125, 0.125, 0.125, 1)
  for i = 0, lines - 1 do
    love.graphics.print(line, (i * 37) % 800, (i * 17) % 704)
  end
  frames = frames + 1
  local now = love.timer.getTime()
  if not started then started = now; cpuStarted = os.clock(); frames = 0 end
  if now - started >= seconds then
    local fps = frames / (now - started)
    -- os.clock is the process's CPU time, the renderer's raster threads included.
    local cpu = (os.clock() - cpuStarted) * 1000 / math.max(frames, 1)
    print(string.format("love lines=%d fps=%.2f glyphs_at_60fps=%.0f cpu_ms_per_frame=%.2f", lines, fps,
                        fps * lines * glyphsPerLine / 60, cpu))
    love.event.quit()
  end
end
