// Windowed smoke test: a real SDL window (under Xvfb in CI), a swap chain in it, a present that
// lands the right way up on screen.
// gtest and our headers come before X11's, whose macros (None, Bool...) would break them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../../foundation/await.h"
#include "zarnith/platform/gpu/swap_chain.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace platform::gpu;

// 0xRRGGBB of a window pixel as the X server holds it, or ~0 when it cannot be read.
std::uint32_t ScreenPixel(SDL_Window* window, int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return ~0u;
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0u;
    const std::uint32_t pixel = std::uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

TEST(GpuWindow, PresentShowsTheBufferUprightInTheWindow) {
    if (SelectBackend() != Backend::kWindow || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    SDL_Window* window = SDL_CreateWindow("gpu", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 96, 64,
                                          RequiredWindowFlags() | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    {
        Device* device = nullptr;
        CDeviceContext* ctx = nullptr;
        ASSERT_EQ(CreateDevice(kDriverWarp, kCreateDeviceBgraSupport, nullptr, 0, &device, nullptr, &ctx), kOk);
        Adapter* adapter = nullptr;
        CFactory* factory = nullptr;
        ASSERT_EQ(device->GetAdapter(&adapter), kOk);
        ASSERT_EQ(adapter->GetFactory(&factory), kOk);
        Output* output = nullptr;
        ASSERT_EQ(adapter->EnumOutputs(0, &output), kOk);
        SOutputDesc od;
        ASSERT_EQ(output->GetDesc(&od), kOk);
        EXPECT_GT(od.desktopCoordinates.right - od.desktopCoordinates.left, 0);
        EXPECT_EQ(output->WaitForVBlank(), kOk);
        output->Release();

        SSwapChainDesc desc;
        desc.width = 96;
        desc.height = 64;
        desc.outputWindow = window;
        SwapChain* chain = nullptr;
        ASSERT_EQ(factory->CreateSwapChain(device, &desc, &chain), kOk);
        CTexture2D* buffer = nullptr;
        CRenderTargetView* view = nullptr;
        ASSERT_EQ(chain->GetBuffer(0, &buffer), kOk);
        ASSERT_EQ(device->CreateRenderTargetView(buffer, nullptr, &view), kOk);
        // Red over the top half, green below, by clearing a sub-rectangle through a copy.
        const float green[4] = {0, 1, 0, 1};
        ctx->ClearRenderTargetView(view, green);
        std::vector<std::uint8_t> red(96 * 32 * 4);
        for (std::size_t i = 0; i < red.size(); i += 4) red[i + 2] = 255, red[i + 3] = 255;  // BGRA
        const Box top{0, 0, 0, 96, 32, 1};
        ctx->UpdateSubresource(buffer, 0, &top, red.data(), 96 * 4, 0);
        view->Release();
        buffer->Release();

        for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(chain->Present(1, 0), kOk);
        std::vector<std::uint8_t> rgba;
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(chain->ReadPresentedImage(&rgba, &w, &h), kOk);
        EXPECT_EQ(rgba[0], 255);                  // top-left red
        EXPECT_EQ(rgba[(63 * 96) * 4 + 1], 255);  // bottom-left green
        // The display server shows the frame once it has drawn it.
        EXPECT_TRUE(testwait::Await([&] { return ScreenPixel(window, 10, 58) == 0x00FF00u; }));
        EXPECT_EQ(ScreenPixel(window, 10, 5), 0xFF0000u);   // top of the window
        EXPECT_EQ(ScreenPixel(window, 10, 58), 0x00FF00u);  // bottom

        Output* containing = nullptr;
        EXPECT_EQ(chain->GetContainingOutput(&containing), kOk);
        if (containing) containing->Release();
        SDL_SetWindowSize(window, 128, 80);
        ASSERT_EQ(chain->ResizeBuffers(2, 0, 0, kFormatUnknown, 0), kOk);
        ASSERT_EQ(chain->GetBuffer(0, &buffer), kOk);
        STexture2DDesc td;
        buffer->GetDesc(&td);
        EXPECT_EQ(td.width, 128u);
        EXPECT_EQ(td.height, 80u);
        buffer->Release();
        EXPECT_EQ(chain->Present(0, 0), kOk);

        chain->Release();
        factory->Release();
        adapter->Release();
        ctx->Release();
        device->Release();
    }
    SDL_DestroyWindow(window);
    // SDL video stays up until the process ends: quitting it would unload the GL driver, and the
    // leak checker could then no longer tell the driver's own leftovers from ours.
}

}  // namespace
