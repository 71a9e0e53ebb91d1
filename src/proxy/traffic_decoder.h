// Watches one direction of a relayed game link and turns it into log lines:
// every packet with a good checksum is printed with its decoded fields, and
// the messages carried in ARQ_NEW/ARQ blocks are reassembled on the side and
// printed whole, with a hex dump, once all their blocks have been seen.
// It only watches: it never answers, acknowledges or alters the stream. The
// relay owns one per direction ("C->H" for what the client sends, "H->C" for
// what the host sends) and feeds it every chunk before forwarding it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "link/frame.h"
#include "link/telnet_filter.h"
#include "platform/log.h"
#include "protocol/bytes.h"
#include "protocol/wire.h"

struct TrafficDecoder {
    TrafficDecoder(std::string direction_tag, bool telnet, Logger& log);

    Logger& log;

    std::string tag;
    TelnetFilter filter;  // its replies are discarded: the two ends negotiate with each other
    FrameScanner scanner;

    // Reassembly of the message being watched.
    bool active = false;
    std::uint8_t first_seq = 0;          // sequence number of the open message's ARQ_NEW
    std::uint32_t announced_length = 0;  // cut to at most 65536
    std::uint32_t message_id = 0;
    int last_block = 0;
    std::array<bool, 256> received{};
    Bytes payload;
    // The message completed last, so that its retransmitted blocks are recognised.
    int done_seq = -1;
    int done_last_block = 0;

    // A chunk exactly as read from this direction's socket.
    void feed(std::span<const std::uint8_t> bytes);
    // One good packet (type byte to checksum): prints it and feeds the reassembly.
    void log_packet(std::span<const std::uint8_t> packet);

private:
    void reassemble(std::span<const std::uint8_t> packet);
};

// Text of one MASTERPOS slot, with its leading space.
std::string masterpos_slot_text(std::span<const std::uint8_t, masterpos_layout::slot_size> slot);
