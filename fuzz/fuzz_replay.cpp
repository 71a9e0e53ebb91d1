// Replay files through their one reader, as the export and whatever takes a
// replay from outside read them. Each input is read as it is, and again with
// every block's check rewritten to match, so that mutations reach the
// records behind the checks. Whatever reads must be whole up to where the
// reader says it stopped (that much of the file reads again without damage,
// with the same records); a refusal or a damage is one line.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "race/replay_format.h"
#include "race/replay_read.h"

namespace {

// The file with each CHECK rewritten to the check of its block, as far as the
// blocks are framed whole.
std::string checks_rewritten(std::string file) {
    std::size_t block = replay::header_size;
    while (block < file.size()) {
        std::size_t at = block;
        bool done = false;
        while (!done) {
            if (at >= file.size()) return file;
            const auto type = static_cast<replay::Record>(static_cast<std::uint8_t>(file[at]));
            std::size_t payload = at + 1;
            const auto length = replay::get_uv(file, payload);
            if (!length || *length > file.size() - payload) return file;
            const std::size_t next = payload + static_cast<std::size_t>(*length);
            if (type == replay::Record::Check) {
                std::size_t crc_at = payload;
                if (!replay::get_uv(std::string_view(file).substr(0, next), crc_at) || next - crc_at < 4) return file;
                const std::uint32_t crc = replay::crc32(std::string_view(file).substr(block, at - block));
                for (int i = 0; i < 4; ++i) file[crc_at + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
                done = true;
            }
            at = next;
        }
        block = at;
    }
    return file;
}

void check_reading(std::string_view bytes) {
    std::string error;
    const auto r = read_replay(bytes, error);
    if (!r) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return;
    }
    FUZZ_CHECK(r->session.has_value());
    FUZZ_CHECK(r->damage.find('\n') == std::string::npos);
    FUZZ_CHECK(r->read_bytes <= bytes.size());
    FUZZ_CHECK(!r->damage.empty() || r->read_bytes == bytes.size());
    std::size_t reports = 0;
    for (const ReplayRecord& rec : r->records)
        if (const auto* p = std::get_if<replay::Positions>(&rec.data)) {
            FUZZ_CHECK(p->first == reports);
            reports += p->count;
        }
    FUZZ_CHECK(reports == r->positions.size());
    if (r->damage.empty()) return;
    // What came before the damage reads again, whole, as far as it went.
    const auto again = read_replay(bytes.substr(0, r->read_bytes), error);
    if (!again) {
        // The SESSION record came in the block that stopped part-way: either
        // no whole block came before it, or the whole ones held no session.
        FUZZ_CHECK(r->read_bytes == replay::header_size || error == "replay file without its session");
        return;
    }
    FUZZ_CHECK(again->damage.empty());
    FUZZ_CHECK(again->records.size() <= r->records.size());
    FUZZ_CHECK(again->positions.size() <= r->positions.size());
    for (std::size_t i = 0; i < again->positions.size(); ++i) {
        FUZZ_CHECK(again->positions[i].dlong == r->positions[i].dlong);
        FUZZ_CHECK(again->positions[i].tick == r->positions[i].tick);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_reading(bytes);
    check_reading(checks_rewritten(std::string(bytes)));
    return 0;
}
