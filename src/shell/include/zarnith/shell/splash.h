// The splash screen shown while the game starts: "splash.png" from the game's folder, or the
// program's built-in splash image when the header asks for it, drawn fitted into the window for
// five frames (about two seconds). It draws through the graphics core; its pauses are the
// platform's sleep.
#pragma once

#include <cstdint>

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
