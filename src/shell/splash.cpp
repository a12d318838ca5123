#include "zarnith/shell/splash.h"

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/platform/os.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/launch_services.h"
#include "zarnith/shell/header_chunk.h"

SSplashServices g_SplashServices;

namespace {

constexpr const char* kSplashFile = "splash.png";

struct SplashState {
    void* fileBytes = nullptr;  // "splash.png", kept while its texture lives
    int texture = -1;
    int width = 0;
    int height = 0;
    bool textureTried = false;
    int framesDrawn = 0;  // over the whole process
};
SplashState g_splash;

bool UsesBuiltinImage() { return (g_GameHeader.flags & kSplashBuiltinFlag) != 0; }

void MakeTexture() {
    g_splash.textureTried = true;
    if (!g_SplashServices.createTexture) return;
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
    g_splash.texture = g_SplashServices.createTexture(bytes, size, &g_splash.width, &g_splash.height);
}

void PauseMilliseconds(int milliseconds) {
    if (g_SplashServices.sleepMilliseconds) {
        g_SplashServices.sleepMilliseconds(milliseconds);
    } else {
        platform::Sleep_Microseconds(static_cast<std::int64_t>(milliseconds) * 1000);
    }
}

}  // namespace

SSplashRect Splash_FitRect(int windowWidth, int windowHeight, int imageWidth, int imageHeight) {
    float W = static_cast<float>(windowWidth);
    float H = static_cast<float>(windowHeight);
    SSplashRect rect{0.0f, 0.0f, W, H};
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
        if (g_splash.texture >= 0 && g_SplashServices.freeTexture) g_SplashServices.freeTexture(g_splash.texture);
        g_splash.texture = -1;
        g_splash.textureTried = false;
        return;
    }
    if (!g_splash.textureTried) MakeTexture();
    // No image or one that does not decode: no splash, and no pause either.
    if (g_splash.texture < 0) return;
    int W = 0;
    int H = 0;
    if (g_SplashServices.windowSize) g_SplashServices.windowSize(&W, &H);
    SSplashRect rect = Splash_FitRect(W, H, g_splash.width, g_splash.height);
    if (g_SplashServices.drawQuad) {
        g_SplashServices.drawQuad(g_splash.texture, rect.left, rect.top, rect.right, rect.bottom, W, H);
    }
    if (g_splash.framesDrawn > 0) PauseMilliseconds(500);
    ++g_splash.framesDrawn;
}

void Splash_Show() {
    if (!Splash_HasImage()) return;
    bool filtering = g_SplashServices.getLinearFiltering ? g_SplashServices.getLinearFiltering() : false;
    if (g_SplashServices.setLinearFiltering) g_SplashServices.setLinearFiltering(true);
    for (int n = 0; n < kSplashFrames; ++n) {
        if (g_SplashServices.beginFrame) g_SplashServices.beginFrame();
        if (g_SplashServices.clear) g_SplashServices.clear(0xFF000000u);
        Splash_Draw(n);
        if (g_SplashServices.endFrameAndPresent) g_SplashServices.endFrameAndPresent();
        ProcessMessages();
        if (g_SplashServices.flushBatch) g_SplashServices.flushBatch();
    }
    if (g_SplashServices.setLinearFiltering) g_SplashServices.setLinearFiltering(filtering);
    Splash_Draw(-1);
}
