// What the game may learn of the machine it runs on, beyond the process itself.
#pragma once

namespace platform {

// The kernel release's major and minor numbers ("6.1.0-18-amd64": 6 and 1). False when they
// cannot be read.
bool OS_GetKernelVersion(int* major, int* minor);
// Whether an interface other than loopback is up and running with an IPv4 or IPv6 address.
bool OS_HasNetworkInterface();

}  // namespace platform
