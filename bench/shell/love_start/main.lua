-- The start-up bench's LÖVE side: start, draw one frame with text, quit.
function love.draw() love.graphics.print("Hello from LOVE", 10, 10) love.event.quit() end
