// Network core internals shared by its translation units.
#pragma once

#include "network_host.h"

#include <functional>

namespace network {

/** One open socket of the registry. */
struct SocketEntry {
    Proto proto;
    bool listening;
    Iface iface;
    int fd;
    bool device_port;
};

/** True once the TCP/IP thread serves jobs. */
bool tcpip_running();

/** Opens and closes the listeners' acceptors after an interface went up or down (any thread). */
void listeners_refresh();

/** Walks the registry under its lock (the core lock of netstat). */
void for_each_socket(const std::function<void(const SocketEntry&)>& visit);

} // namespace network
