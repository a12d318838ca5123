// The device the back end draws with and the reporter every GPU-layer call result goes through.
// Creation, swap chain, resizing and device reset come with the display set-up; until a device
// is set here the matrix setters and the state flush do nothing.
#pragma once

#include <cstdint>

#include "zarnith/platform/gpu/device.h"

extern platform::gpu::Device* GR_D3D_Device;          // null before display set-up and after shutdown
extern platform::gpu::DeviceContext* GR_D3D_Context;  // its immediate context

struct SD3DDeviceState {
    std::uint32_t featureLevel = platform::gpu::kFeatureLevel11_0;  // of GR_D3D_Device
    bool deviceLostReported = false;  // a lost device was reported: quiet until it is made again
};
extern SD3DDeviceState g_D3DDeviceState;

// Nothing for a success or once a lost device was reported. Otherwise shows the failure (call
// name, line, file name from its last separator on) in the message box, or prints it on the main
// console when the device was removed for no other reason than its removal.
void GR_D3D_CheckResult(platform::gpu::Result hr, const char* call, const char* file, int line);
