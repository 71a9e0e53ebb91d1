#include "platform/wake_signal.h"

#include <array>
#include <cstdint>

WakeSignal::WakeSignal() {
    net::Socket pair[2];
    if (!net::socket_pair(pair)) return;
    read_end_ = pair[0];
    write_end_ = pair[1];
}

WakeSignal::~WakeSignal() {
    net::close_socket(read_end_);
    net::close_socket(write_end_);
}

void WakeSignal::notify() {
    if (!usable() || pending_.exchange(true)) return;  // a byte is on its way already
    const std::uint8_t byte = 1;
    net::send(write_end_, std::span(&byte, 1));
}

void WakeSignal::clear() {
    // Cleared before reading: a notify() from now on sends a byte again, which
    // this read or the next wait sees.
    if (!usable() || !pending_.exchange(false)) return;
    std::array<std::uint8_t, 64> sink;
    while (net::receive(read_end_, sink).status == net::IoStatus::Ok) {
    }
}
