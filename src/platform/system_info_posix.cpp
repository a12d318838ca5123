/*
 * Asks the system for its kernel version and for a running network interface, answering false when
 * a query fails.
 */
#include "zarnith/platform/system_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdio>

namespace platform {

bool OS_GetKernelVersion(int* major, int* minor) {
    utsname name{};
    if (uname(&name) != 0) return false;
    // A release of "6.8.0-generic" gives 6 and 8; the text after the second number is ignored.
    return std::sscanf(name.release, "%d.%d", major, minor) == 2;
}

bool OS_HasNetworkInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool connected = false;
    for (ifaddrs* entry = list; entry && !connected; entry = entry->ifa_next) {
        // An interface may have no address, so the null test must precede the family read.
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP) ||
            !(entry->ifa_flags & IFF_RUNNING))
            continue;
        const int family = entry->ifa_addr->sa_family;
        connected = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return connected;
}

}  // namespace platform
