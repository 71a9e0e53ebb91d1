// Link layer costs: checksum, frame scanning (ordinary traffic and floods of
// byte 16) and the block sender's window walk.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "link/arq.h"
#include "link/frame.h"
#include "link/reference_scanner.h"

namespace {

Bytes good_packet(std::uint8_t type, std::mt19937& rng) {
    Bytes p(packet_length(type));
    p[0] = type;
    for (std::size_t i = 1; i + 2 < p.size(); ++i) p[i] = static_cast<std::uint8_t>(rng());
    write_u16(p, p.size() - 2, crc16(p.data(), p.size() - 2));
    return p;
}

void append_frame(Bytes& out, const Bytes& p) {
    out.push_back(16);
    out.push_back(16);
    out.insert(out.end(), p.begin(), p.end());
    out.push_back(16);
}

// What a racing client sends: mostly position packets, with ACKs, message
// blocks, an occasional NULL, and now and then a damaged frame or line noise.
Bytes client_stream(std::size_t packets) {
    std::mt19937 rng(42);
    Bytes out;
    for (std::size_t n = 0; n < packets; ++n) {
        const unsigned r = rng() % 100;
        const std::uint8_t type = r < 60 ? 3 : r < 75 ? 6 : r < 85 ? 5 : r < 90 ? 4 : 1;
        Bytes p = good_packet(type, rng);
        if (rng() % 100 == 0) p[p.size() / 2] ^= 0x40;  // damaged
        append_frame(out, p);
        if (rng() % 100 == 0)
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
    return out;
}

void BM_Crc16_54(benchmark::State& state) {
    std::mt19937 rng(1);
    Bytes p(full_packet_length);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(crc16(p.data(), p.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full_packet_length));
}
BENCHMARK(BM_Crc16_54);

// The client stream fed in pieces of the given size (a pass's read).
void BM_ScanClientStream(benchmark::State& state) {
    const Bytes stream = client_stream(4000);
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::size_t handed = 0;
    for (auto _ : state) {
        FrameScanner scanner;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t n = std::min(chunk, stream.size() - at);
            scanner.feed(std::span(stream).subspan(at, n), [&](std::span<const std::uint8_t> p) { handed += p[0]; });
        }
    }
    benchmark::DoNotOptimize(handed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 4000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanClientStream)->Arg(64)->Arg(1024)->Arg(65536);

Bytes run_of_16(std::size_t length) {
    Bytes b(length, 16);
    b.push_back(9);  // not a packet type
    return b;
}

// One feed of a long run of 16 ending in a byte that is no packet type: the
// cost grows with the length of the run, not with its square.
void BM_ScanRunOf16(benchmark::State& state) {
    const Bytes stream = run_of_16(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        FrameScanner scanner;
        scanner.feed(stream, [](std::span<const std::uint8_t>) {});
        benchmark::DoNotOptimize(scanner.buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ScanRunOf16)->Arg(4096)->Arg(16384)->Arg(65536)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The same runs through the plain rules (one byte after each rejected sync),
// for comparison: quadratic, so only short runs.
void BM_ScanRunOf16Plain(benchmark::State& state) {
    const Bytes stream = run_of_16(static_cast<std::size_t>(state.range(0)));
    std::vector<Bytes> out;
    for (auto _ : state) {
        ReferenceScanner scanner;
        scanner.feed(stream, out);
        benchmark::DoNotOptimize(scanner.buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ScanRunOf16Plain)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);

// A sender with fifteen blocks out and unacknowledged.
ArqSender full_window() {
    ArqSender s;
    s.enqueue(1002, Bytes(2000, 0x5A));  // 41 blocks
    for (int i = 0; i < 15; ++i) s.next_block(0, 0, 8);
    return s;
}

// Nothing is due yet: the call walks the whole window and returns nothing.
void BM_NextBlockFullWindowIdle(benchmark::State& state) {
    ArqSender s = full_window();
    for (auto _ : state) benchmark::DoNotOptimize(s.next_block(1, 1, 8));
}
BENCHMARK(BM_NextBlockFullWindowIdle);

// Every call is at a later tick with the first block due again: builds and
// returns one block.
void BM_NextBlockFullWindowRetransmit(benchmark::State& state) {
    ArqSender s = full_window();
    std::int64_t now = 0;
    for (auto _ : state) {
        now += 8;
        benchmark::DoNotOptimize(s.next_block(now, static_cast<std::uint8_t>(now), 8));
    }
}
BENCHMARK(BM_NextBlockFullWindowRetransmit);

}  // namespace
