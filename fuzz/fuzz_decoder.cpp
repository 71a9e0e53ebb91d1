// The sniffer's traffic decoder: arbitrary chunks of one watched direction,
// through its telnet filter and frame scanner into the packet lines and the
// message reassembly.
//
// Input: one config byte (bit 0 telnet, bit 1 direction), then chunks, each a
// length byte and that many bytes.
#include <cstdint>

#include "fuzz_support.h"
#include "link/arq.h"
#include "proxy/traffic_decoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::every_line);
    fuzz::Input in(data, size);
    const std::uint8_t config = in.byte();
    TrafficDecoder decoder(config & 2 ? "H->C" : "C->H", config & 1, fuzz_logger());
    while (!in.empty()) {
        decoder.feed(in.take(in.byte()));
        FUZZ_CHECK(decoder.last_block >= 0 && decoder.last_block <= 255);
        FUZZ_CHECK(decoder.payload.size() <= max_announced_length);
        FUZZ_CHECK(decoder.filter.replies.empty());  // the sniffer never answers
    }
    return 0;
}
