/*
 * Shows the start-up splash image, either the built-in one or a bundle file, letterboxed in the
 * game window for a fixed number of frames. Splash_Show drives it: it calls Splash_Draw once per
 * frame with a counter from 0 up, then once with -1 to release the image. The texture is made on
 * the first draw and kept in g_splash, which the helpers share, so drawing needs the graphics
 * device to be up already.
 */
#include "zarnith/shell/splash.h"

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_record.h"
#include "zarnith/platform/os.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"

namespace {

constexpr const char* kSplashFile = "splash.png";

struct SSplashState {
    void* fileBytes = nullptr;     // "splash.png", kept while its texture lives
    STexture* texture = nullptr;   // the back end's texture of the image; null: none
    int width = 0;                 // the image's size in pixels
    int height = 0;
    bool textureTried = false;
    int framesDrawn = 0;  // over the whole process
};
SSplashState g_splash;

bool UsesBuiltinImage() { return (g_GameHeader.flags & kSplashBuiltinFlag) != 0; }

void MakeTexture() {
    // Set before the load, so an image that is missing or fails to decode is not read again on
    // each frame.
    g_splash.textureTried = true;
    const void* bytes = nullptr;
    int size = 0;
    if (UsesBuiltinImage()) {
        bytes = BuiltinImage_GetData(kSplashBuiltinImage, &size);
    } else {
        std::int32_t fileSize = 0;
        g_splash.fileBytes = LoadSave_ReadBundleFile(kSplashFile, &fileSize);
        bytes = g_splash.fileBytes;
        size = fileSize;
    }
    if (!bytes || size <= 0) return;
    STextureInfo info;
    g_splash.texture = GR_D3D_CreateTextureFromImage(bytes, size, &info, kTexFormatRGBA, false);
    g_splash.width = info.width;
    g_splash.height = info.height;
}

// An orthographic projection over the window and one white, opaque quad at depth 1.
void DrawQuad(const SSplashRect& r, int windowWidth, int windowHeight) {
    GR_SetOrthoView(0.0f, 0.0f, static_cast<float>(windowWidth), static_cast<float>(windowHeight), 0.0f);
    // Six vertices make two triangles that share the diagonal from top left to bottom right, hence
    // the copies of v[2] and v[0].
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, g_splash.texture, 24, 6));
    if (!v) return;
    constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
    v[0] = SVertex24{0.0f, 0.0f, kWhite, r.left, r.top, 1.0f};
    v[1] = SVertex24{1.0f, 0.0f, kWhite, r.right, r.top, 1.0f};
    v[2] = SVertex24{1.0f, 1.0f, kWhite, r.right, r.bottom, 1.0f};
    v[3] = v[2];
    v[4] = SVertex24{0.0f, 1.0f, kWhite, r.left, r.bottom, 1.0f};
    v[5] = v[0];
}

}  // namespace

// Centres the image at its own aspect ratio. An 800x600 image in a 1920x1080 window gets side
// margins of 1920 * (1 - 0.75) / 2 = 240, so it spans x 240 to 1680 at full height.
SSplashRect Splash_FitRect(int windowWidth, int windowHeight, int imageWidth, int imageHeight) {
    float W = static_cast<float>(windowWidth);
    float H = static_cast<float>(windowHeight);
    SSplashRect rect{0.0f, 0.0f, W, H};
    // A size of zero or less yields the whole window and keeps the divisions below from dividing
    // by zero.
    if (windowWidth <= 0 || windowHeight <= 0 || imageWidth <= 0 || imageHeight <= 0) return rect;
    float windowAspect = W / H;
    float imageAspect = static_cast<float>(imageWidth) / static_cast<float>(imageHeight);
    if (windowAspect > imageAspect) {
        float margin = W * (1.0f - imageAspect / windowAspect) / 2.0f;
        rect.left = margin;
        rect.right = W - margin;
    } else if (windowAspect < imageAspect) {
        float margin = H * (1.0f - windowAspect / imageAspect) / 2.0f;
        rect.top = margin;
        rect.bottom = H - margin;
    }
    return rect;
}

bool Splash_HasImage() { return UsesBuiltinImage() || LoadSave_BundleFileExists(kSplashFile); }

void Splash_Draw(int n) {
    if (n < 0) {
        MemoryManager::Free(g_splash.fileBytes);
        g_splash.fileBytes = nullptr;
        if (g_splash.texture) GR_D3D_FreeSurface(g_splash.texture);
        g_splash.texture = nullptr;
        // Lets a later draw load the image again; framesDrawn is kept, so that draw pauses too.
        g_splash.textureTried = false;
        return;
    }
    if (!g_splash.textureTried) MakeTexture();
    // No image or one that does not decode: no splash, and no pause either.
    if (!g_splash.texture) return;
    const int W = Window_GetClientWidth();
    const int H = Window_GetClientHeight();
    DrawQuad(Splash_FitRect(W, H, g_splash.width, g_splash.height), W, H);
    // The half-second wait comes before this frame is ended, and the first draw skips it.
    if (g_splash.framesDrawn > 0) platform::Sleep_Microseconds(500 * 1000);
    ++g_splash.framesDrawn;
}

void Splash_Show() {
    if (!Splash_HasImage()) return;
    // The filter setting is global, so it is saved here and put back after the loop.
    const bool filtering = GR_GetTexFilter();
    GR_SetTexFilterAll(true);
    for (int n = 0; n < kSplashFrames; ++n) {
        GR_BeginFrame();
        GR_Clear(0xFF000000u);
        Splash_Draw(n);
        GR_EndFrame(true);
        ProcessMessages();
        GR_D3D_FlushVerts();
    }
    GR_SetTexFilterAll(filtering);
    Splash_Draw(-1);
}
