/*
 * Holds the global device, its context and the shared device state, and turns failed GPU calls
 * into one message for the user. A removed device is reported once: the flag in the shared state
 * then silences later failures until device creation clears it.
 */
#include "zarnith/render_backend/backend_device.h"

#include <cstdio>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/support_utils.h"

using namespace platform::gpu;

Device* GR_D3D_Device = nullptr;
CDeviceContext* GR_D3D_Context = nullptr;
SD3DDeviceState g_D3DDeviceState;

void GR_D3D_CheckResult(Result hr, const char* call, const char* file, int line) {
    if (!Failed(hr) || g_D3DDeviceState.deviceLostReported) return;
    const char* slash = file ? std::strrchr(file, '/') : nullptr;
    const char* name = slash ? slash : (file ? file : "");
    char text[1024];
    int length = std::snprintf(text, sizeof text, "Win32 function failed: HRESULT: 0x%x\n\nCall: %s at line %d in file %s",
                               static_cast<unsigned>(hr), call ? call : "", line, name);
    if (hr == kErrorDeviceRemoved) {
        g_D3DDeviceState.deviceLostReported = true;
        const Result reason = GR_D3D_Device ? GR_D3D_Device->GetDeviceRemovedReason() : kErrorDeviceRemoved;
        // snprintf returns the length it wanted, so a text cut at 1024 bytes fails this test and
        // nothing is written past the buffer.
        if (length >= 0 && std::size_t(length) < sizeof text)
            std::snprintf(text + length, sizeof text - length, "\nDevice lost - reason: 0x%x\n", static_cast<unsigned>(reason));
        if (reason == kErrorDeviceRemoved) {
            MAIN_CONSOLE("%s", text);
            return;
        }
    }
    Common_ShowMessageBox(text);
}
