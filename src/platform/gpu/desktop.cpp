#include "zarnith/platform/gpu/desktop.h"

#include <SDL2/SDL.h>

namespace platform::gpu {

namespace {

// The clipboard while SDL video is down.
struct SLocalClipboard {
    std::string text;  // the last text set; empty: nothing held
};
SLocalClipboard g_localClipboard;

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

bool WindowHasKeyboardFocus(TWindowHandle window) {
    return window && VideoUp() && SDL_GetKeyboardFocus() == static_cast<SDL_Window*>(window);
}

std::string ClipboardGetText() {
    if (!VideoUp()) return g_localClipboard.text;
    if (!SDL_HasClipboardText()) return std::string();
    char* text = SDL_GetClipboardText();
    std::string copy = text ? text : "";
    SDL_free(text);
    return copy;
}

bool ClipboardHasText() { return VideoUp() ? SDL_HasClipboardText() == SDL_TRUE : !g_localClipboard.text.empty(); }

void ClipboardSetText(const std::string& text) {
    if (!VideoUp()) {
        g_localClipboard.text = text;
        return;
    }
    // SDL copies the text up to its first zero byte; one that holds a zero keeps what comes before.
    SDL_SetClipboardText(text.c_str());
}

}  // namespace platform::gpu
