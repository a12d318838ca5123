// The splash screen shown while the game starts: "splash.png" from the game's folder, or the
// program's built-in splash image when the header asks for it, drawn fitted into the window for
// five frames (about two seconds).
#pragma once

#include <cstdint>

// The graphics services the splash draws with; graphics installs them.
struct SSplashServices {
    bool (*getLinearFiltering)() = nullptr;
    void (*setLinearFiltering)(bool on) = nullptr;
    void (*windowSize)(int* width, int* height) = nullptr;
    // A texture from PNG bytes (kept by the caller until it frees the texture); its size goes
    // to width and height. -1 when the bytes cannot be decoded.
    int (*createTexture)(const void* png, int size, int* width, int* height) = nullptr;
    void (*freeTexture)(int texture) = nullptr;
    void (*beginFrame)() = nullptr;
    void (*clear)(std::uint32_t colour) = nullptr;
    // An orthographic projection over the window (y downwards, depth 1 to 32,000) and one
    // white, opaque quad at depth 1 with texture coordinates (0,0), (1,0), (1,1), (0,1).
    void (*drawQuad)(int texture, float left, float top, float right, float bottom, int windowWidth,
                     int windowHeight) = nullptr;
    void (*endFrameAndPresent)() = nullptr;
    void (*flushBatch)() = nullptr;
    // Pauses between frames (tests replace it); null sleeps.
    void (*sleepMilliseconds)(int milliseconds) = nullptr;
};
extern SSplashServices g_SplashServices;

constexpr std::uint32_t kSplashBuiltinFlag = 0x10000;  // header flag: the built-in image
constexpr int kSplashBuiltinImage = 17;
constexpr int kSplashFrames = 5;

struct SSplashRect {
    float left, top, right, bottom;
};
// The image fitted into the window keeping its aspect ratio and centred.
SSplashRect Splash_FitRect(int windowWidth, int windowHeight, int imageWidth, int imageHeight);

bool Splash_HasImage();
// Draws splash frame n (n >= 0); a negative n frees the splash resources.
void Splash_Draw(int n);
// The whole splash: five frames with linear filtering on, then the resources freed.
void Splash_Show();
