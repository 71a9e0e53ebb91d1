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
    // Read first, then lower the flag. A notify() before the flag is lowered
    // finds it raised and sends nothing, but the caller looks at its work
    // after clear() and sees what that notify() announced. A notify() after
    // it finds the flag lowered and sends a byte that no read here has taken,
    // so the next wait wakes. (Lowering the flag first would let a notify()
    // in between raise it and send a byte that the read then swallows: the
    // flag stays raised over an empty socket, and every later notify() sends
    // nothing while the loop sleeps.) The read is unconditional: a byte sent
    // after an earlier read, by a notify() that raised the flag before it was
    // lowered, must go too, or the socket stays readable and every wait
    // returns at once.
    if (!usable()) return;
    std::array<std::uint8_t, 64> sink;
    while (net::receive(read_end_, sink).status == net::IoStatus::Ok) {
    }
    pending_.store(false);
}
