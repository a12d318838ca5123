-- The sprite scene of sprite_batch_bench for LÖVE: N 64x64 alpha-blended sprites of one texture in
-- a 1280x720 window, unpaced; prints frames per second, sprites per 60 fps frame and CPU per frame,
-- then quits.
-- Run: love bench/graphics/love <sprites> [seconds]
local sprites, seconds, positions, image, batch
local frames, started, cpuStarted = 0, nil, nil

function love.load(args)
  sprites = tonumber(args[1]) or 4000
  seconds = tonumber(args[2]) or 5
  love.window.setMode(1280, 720, {vsync = 0})
  local data = love.image.newImageData(64, 64)
  data:mapPixel(function(x, y)
    local d2 = (x - 32) ^ 2 + (y - 32) ^ 2
    local a = d2 >= 1024 and 0 or (255 - math.floor(d2 * 255 / 1024)) / 255
    return 1, 1, 1, a
  end)
  image = love.graphics.newImage(data)
  positions = {}
  math.randomseed(7)
  for i = 1, sprites do
    positions[i] = {math.random(0, 1215), math.random(0, 655)}
  end
end

function love.draw()
  love.graphics.clear(0.125, 0.125, 0.125, 1)
  love.graphics.setBlendMode("alpha")
  for i = 1, sprites do
    local p = positions[i]
    love.graphics.draw(image, p[1], p[2])
  end
  frames = frames + 1
  local now = love.timer.getTime()
  if not started then started = now; cpuStarted = os.clock(); frames = 0 end
  if now - started >= seconds then
    local fps = frames / (now - started)
    -- os.clock is the process's CPU time, the renderer's raster threads included.
    local cpu = (os.clock() - cpuStarted) * 1000 / math.max(frames, 1)
    print(string.format("love sprites=%d fps=%.2f sprites_at_60fps=%.0f cpu_ms_per_frame=%.2f", sprites, fps,
                        fps * sprites / 60, cpu))
    love.event.quit()
  end
end
