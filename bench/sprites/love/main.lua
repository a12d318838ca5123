-- The particle scene of particle_frame_bench for LÖVE: a ParticleSystem of 64x64 disks emitting
-- over a 1280x720 window so that N particles live at once (lifetime 1 s, two colours and three
-- alphas over life), unpaced. Prints frames per second, particles per 60 fps frame, CPU per frame
-- and, timed apart, the update's CPU per particle, then quits.
-- Run: love bench/sprites/love <particles> [seconds]
local count, seconds, ps
local frames, started, cpuStarted, updateCpu = 0, nil, nil, 0

function love.load(args)
  count = tonumber(args[1]) or 4000
  seconds = tonumber(args[2]) or 5
  love.window.setMode(1280, 720, {vsync = 0})
  local data = love.image.newImageData(64, 64)
  data:mapPixel(function(x, y)
    local d2 = (x - 32) ^ 2 + (y - 32) ^ 2
    return 1, 1, 1, d2 < 1024 and 1 or 0
  end)
  ps = love.graphics.newParticleSystem(love.graphics.newImage(data), count + 100)
  ps:setParticleLifetime(1, 1)
  ps:setEmissionRate(count)
  ps:setEmissionArea("uniform", 640, 360)
  ps:setSpeed(30, 120)
  ps:setSpread(2 * math.pi)
  ps:setColors(1, 0.75, 0.25, 1, 0.5625, 0.5, 0.625, 0.7, 0.125, 0.25, 1, 0)
  ps:setPosition(640, 360)
  for _ = 1, 60 do ps:update(1 / 60) end
end

function love.update()
  local c = os.clock()
  ps:update(1 / 60)
  updateCpu = updateCpu + (os.clock() - c)
end

function love.draw()
  love.graphics.clear(0.125, 0.125, 0.125, 1)
  love.graphics.draw(ps)
  frames = frames + 1
  local now = love.timer.getTime()
  if not started then started = now; cpuStarted = os.clock(); frames = 0; updateCpu = 0 end
  if now - started >= seconds then
    local fps = frames / (now - started)
    local live = ps:getCount()
    local cpu = (os.clock() - cpuStarted) * 1000 / math.max(frames, 1)
    local perParticle = updateCpu * 1e9 / math.max(frames, 1) / math.max(live, 1)
    print(string.format("love particles=%d fps=%.2f particles_at_60fps=%.0f cpu_ms_per_frame=%.2f update_ns_per_particle=%.1f",
                        live, fps, fps * live / 60, cpu, perParticle))
    love.event.quit()
  end
end
