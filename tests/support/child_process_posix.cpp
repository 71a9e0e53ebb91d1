/*
 * Gets a port by opening a listener on port 0, reading back its number and closing it; 0 means
 * none could be read.
 */
#include "support/child_process.h"

#include "host/host_loop.h"
#include "platform/net.h"

std::uint16_t free_tcp_port() {
    net::startup();
    net::Socket s = open_listener(0);
    std::uint16_t port = net::local_port(s).value_or(0);
    net::close_socket(s);
    return port;
}
