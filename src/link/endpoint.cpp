/*
 * Joins the parts of a link: received bytes pass the telnet filter into the scanner,
 * acknowledgements go to the output, and the link and its three parts count through raw pointers
 * into one owned meter.
 */
#include "link/endpoint.h"

void LinkEndpoint::put_replies_first() {
    if (filter.replies.empty()) return;
    output.insert(output.begin(), filter.replies.begin(), filter.replies.end());
    filter.replies.clear();
}

void CarLink::receive(std::span<const std::uint8_t> bytes, PacketSink sink) {
    // Without telnet the decoded bytes are the received ones: no copy.
    if (!filter.enabled) {
        scanner.feed(bytes, sink);
        return;
    }
    // decode_into appends, so without this the previous read's bytes would be scanned again.
    decoded_.clear();
    filter.decode_into(bytes.data(), bytes.size(), decoded_);
    scanner.feed(decoded_, sink);
}

std::optional<Message> CarLink::take_block(std::span<const std::uint8_t> packet) {
    auto result = receiver.on_block(packet);
    if (result.ack) send_packet(*this, *result.ack);
    return std::move(result.message);
}

CarLink::CarLink(const CarLink& other)
    : LinkEndpoint(other),
      scanner(other.scanner),
      sender(other.sender),
      receiver(other.receiver),
      decoded_(other.decoded_) {
    if (!other.own_meter_) return;
    own_meter_ = std::make_unique<LinkMeter>(*other.own_meter_);
    // The copied pointers still aim at the original's meter and would dangle once that link is
    // gone.
    meter = scanner.meter = sender.meter = receiver.meter = own_meter_.get();
}

void CarLink::start_meter(std::int64_t tick) {
    // Frees any earlier meter, so all four pointers must be set anew.
    own_meter_ = std::make_unique<LinkMeter>(tick);
    meter = own_meter_.get();
    scanner.meter = meter;
    sender.meter = meter;
    receiver.meter = meter;
}
