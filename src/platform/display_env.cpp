/*
 * Decides whether to open a window: ZARNITH_GPU as "headless" or "window" settles it, then an
 * "offscreen" or "dummy" SDL driver refuses, and otherwise DISPLAY or WAYLAND_DISPLAY must be
 * non-empty.
 */
#include "zarnith/platform/display.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool DisplayWanted() {
    const char* wanted = std::getenv("ZARNITH_GPU");
    if (wanted && std::strcmp(wanted, "headless") == 0) return false;
    if (wanted && std::strcmp(wanted, "window") == 0) return true;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace platform
