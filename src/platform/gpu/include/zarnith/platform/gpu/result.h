// Results of the GPU layer: 32-bit codes in the usual failure-has-the-top-bit-set form, so that
// the graphics back end can pass them to its single result reporter unchanged.
#pragma once

#include <cstdint>

namespace platform::gpu {

using Result = std::int32_t;

constexpr Result kOk = 0;
constexpr Result kNotImplemented = static_cast<Result>(0x80004001u);
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr Result kOutOfMemory = static_cast<Result>(0x8007000Eu);
constexpr Result kInvalidArg = static_cast<Result>(0x80070057u);
constexpr Result kErrorInvalidCall = static_cast<Result>(0x887A0001u);
constexpr Result kErrorNotFound = static_cast<Result>(0x887A0002u);
constexpr Result kErrorUnsupported = static_cast<Result>(0x887A0004u);
constexpr Result kErrorDeviceRemoved = static_cast<Result>(0x887A0005u);
constexpr Result kErrorDeviceReset = static_cast<Result>(0x887A0007u);
constexpr Result kErrorNotCurrentlyAvailable = static_cast<Result>(0x887A0022u);

inline bool Failed(Result r) { return r < 0; }
inline bool Succeeded(Result r) { return r >= 0; }

}  // namespace platform::gpu
