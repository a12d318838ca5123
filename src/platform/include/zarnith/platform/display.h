// Whether the runtime goes to a desktop or runs headless. The environment variable ZARNITH_GPU
// ("headless", "window" or "auto") decides; "auto" uses a display when one is there (DISPLAY or
// WAYLAND_DISPLAY set, and SDL's video driver not "offscreen" or "dummy"). The graphics device
// and the dialogs both ask, so they never disagree about where the game is.
#pragma once

namespace platform {

bool DisplayWanted();

}  // namespace platform
