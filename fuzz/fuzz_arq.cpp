// The block transfer on its own.
//
// Mode 0 (first byte even): arbitrary blocks into an ArqReceiver and arbitrary
// ACKs into a busy ArqSender, mixed with the sender's own block production at
// fuzz-chosen ticks and intervals. Every answer and every completed message
// must be consistent with what was fed in.
//
// Mode 1 (first byte odd): a sender and a receiver joined by a link that loses
// and delays packets as the input says, but never reorders them (a TCP
// stream with damaged packets). However lossy the link, once it turns clean
// every message must arrive exactly once, whole and in order.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "link/arq.h"
#include "link/frame.h"

namespace {

constexpr std::uint8_t type_ack = static_cast<std::uint8_t>(PacketType::Ack);

void check_answer(const ArqReceiver::Result& r, std::span<const std::uint8_t> block) {
    if (r.ack) {
        FUZZ_CHECK((*r.ack)[0] == type_ack);
        FUZZ_CHECK((*r.ack)[1] == block[1]);
        FUZZ_CHECK((*r.ack)[2] == block[2]);
    }
    if (r.message) {
        FUZZ_CHECK(r.ack.has_value());  // the last block is always acknowledged
        FUZZ_CHECK(r.message->payload.size() <= max_message_payload);
    }
}

void raw_mode(fuzz::Input& in) {
    ArqReceiver rx;
    ArqSender tx;
    std::int64_t now = 0;
    while (!in.empty()) {
        switch (in.byte() % 5) {
        case 0:
        case 1: {  // a block
            FullPacket p{};
            auto body = in.take(p.size());
            std::copy(body.begin(), body.end(), p.begin());
            if (p[0] & 0x80) p[0] = (p[0] & 1) ? 4 : 5;  // mostly the right kinds
            auto r = rx.on_block(p);
            check_answer(r, p);
            FUZZ_CHECK(rx.last_block >= 0 && rx.last_block <= 255);
            FUZZ_CHECK(rx.payload.size() <= max_announced_length);
            break;
        }
        case 2: {  // an ACK
            AckPacket a{};
            auto body = in.take(a.size());
            std::copy(body.begin(), body.end(), a.begin());
            tx.on_ack(a);
            break;
        }
        case 3: {  // a message to send
            const std::uint32_t length = in.u16() % 13000;
            tx.enqueue(in.u32(), Bytes(length, 0x5A));
            break;
        }
        case 4: {  // the sender's turn
            now += in.byte();
            const std::int64_t interval = static_cast<std::int8_t>(in.byte());
            auto block = tx.next_block(now, static_cast<std::uint8_t>(now), interval);
            if (block) FUZZ_CHECK((*block)[0] == 4 || (*block)[0] == 5);
            FUZZ_CHECK(tx.last_block >= 0 && tx.last_block <= 255);
            break;
        }
        }
    }
}

Bytes pattern(std::uint32_t length, std::uint32_t seed) {
    Bytes p(length);
    for (std::uint32_t i = 0; i < length; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 8));
    return p;
}

// True when the block transfer in this build actually sends (not a stub).
bool sender_works() {
    ArqSender probe;
    probe.enqueue(1, Bytes{});
    return probe.next_block(0, 0, 8).has_value();
}

void channel_mode(fuzz::Input& in) {
    if (!sender_works()) return;
    ArqSender tx;
    ArqReceiver rx;
    std::vector<Message> sent;
    std::vector<Message> got;

    const int messages = 1 + in.byte() % 6;
    for (int i = 0; i < messages; ++i) {
        std::uint32_t length = in.u16();
        if (length & 0x8000) length = max_message_payload - (length & 0x3F);  // the largest ones
        length %= max_message_payload + 1;
        Message m{1000u + static_cast<std::uint32_t>(i), pattern(length, in.byte())};
        sent.push_back(m);
        tx.enqueue(m.id, std::move(m.payload));
    }

    std::deque<FullPacket> up;   // blocks in flight, oldest first
    std::deque<AckPacket> down;  // ACKs in flight
    std::int64_t now = 0;
    // Fuzzed steps, then clean ones until everything is through.
    for (std::int64_t step = 0; step < 200000; ++step) {
        const bool clean = in.empty();
        if (clean && !tx.busy && tx.queue.empty() && up.empty() && down.empty()) break;
        ++now;
        const std::uint8_t loss = in.byte();
        for (int k = 0; k < 3; ++k) {
            auto block = tx.next_block(now, static_cast<std::uint8_t>(now), 8);
            if (!block) break;
            if (!((loss >> k) & 1)) up.push_back(*block);
        }
        // Delivery: everything when clean, else as many as the input says.
        const std::size_t up_n = clean ? up.size() : std::min<std::size_t>(up.size(), in.byte() % 8);
        for (std::size_t k = 0; k < up_n; ++k) {
            const FullPacket block = up.front();
            up.pop_front();
            auto r = rx.on_block(block);
            check_answer(r, block);
            if (r.ack && !((loss >> (3 + k % 3)) & 1)) down.push_back(*r.ack);
            if (r.message) got.push_back(std::move(*r.message));
        }
        const std::size_t down_n = clean ? down.size() : std::min<std::size_t>(down.size(), in.byte() % 8);
        for (std::size_t k = 0; k < down_n; ++k) {
            tx.on_ack(down.front());
            down.pop_front();
        }
    }
    FUZZ_CHECK(!tx.busy && tx.queue.empty());  // the link came to rest
    FUZZ_CHECK(got.size() == sent.size());     // nothing lost, nothing twice
    for (std::size_t i = 0; i < sent.size(); ++i) {
        FUZZ_CHECK(got[i].id == sent[i].id);
        FUZZ_CHECK(got[i].payload == sent[i].payload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::reset_for_input(fuzz::every_line);
    fuzz::Input in(data, size);
    if (in.byte() & 1)
        channel_mode(in);
    else
        raw_mode(in);
    return 0;
}
