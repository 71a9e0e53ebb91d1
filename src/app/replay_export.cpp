/*
 * Turns a replay file into one web page that carries the replay inside itself. The file is read
 * and decoded first, then its readable bytes are put as base64 into the empty data element of the
 * built-in page, and the result is written last. A failure at any of these steps prints a reason
 * and returns 1.
 */
#include "app/replay_export.h"

#include "host/results_files.h"
#include "platform/log.h"
#include "protocol/messages.h"
#include "race/replay_read.h"
#include "race/results.h"
#include "web/assets.h"
#include "web/results_archive.h"

namespace {

// Must match the page's own text character for character. data_open is the start of data_element,
// so its length marks where the data goes in.
constexpr std::string_view data_element = R"(<script id="replay-data" type="application/octet-stream"></script>)";
constexpr std::string_view data_open = R"(<script id="replay-data" type="application/octet-stream">)";

}  // namespace

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts through uint8_t keep bytes above 127 from being sign-extended over their
        // neighbours.
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 0x3F];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // One byte left gives two characters and "==", two give three and "=". The single byte 77
        // gives the indexes 19 and 16, so "TQ==".
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
        if (left == 2) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
        out += alphabet[(v >> 18) & 0x3F];
        out += alphabet[(v >> 12) & 0x3F];
        out += left == 2 ? alphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string replay_page_with(std::string_view page, std::string_view bytes) {
    const std::size_t at = page.find(data_element);
    // An empty result means failure: the element is absent, or a second opening tag follows it and
    // the place would be ambiguous.
    if (at == std::string_view::npos || page.find(data_open, at + 1) != std::string_view::npos) return {};
    std::string out(page.substr(0, at + data_open.size()));
    // The base64 alphabet has no "<", so the data cannot end the script element early.
    out += base64(bytes);
    out += page.substr(at + data_open.size());
    return out;
}

int export_replay(const std::string& from, const std::string& to, std::FILE* out, std::FILE* err) {
    std::string error;
    const auto bytes = read_small_file(from, ReplayReadLimits{}.max_file_bytes, error);
    std::optional<Replay> replay;
    if (bytes) replay = read_replay(*bytes, error);
    if (!replay) {
        std::fprintf(err, "cannot export %s: %s\n", from.c_str(), error.c_str());
        return 1;
    }
    // Of a damaged file, the blocks that read whole.
    const std::string_view good = std::string_view(*bytes).substr(0, replay->read_bytes);
    const WebAsset* page = find_asset("/replay");
    const std::string html =
        page == nullptr
            ? std::string()
            : replay_page_with(std::string_view(reinterpret_cast<const char*>(page->data), page->size), good);
    // A page that was not found ends here too, with the same message.
    if (html.empty()) {
        std::fprintf(err, "cannot export %s: the built-in replay page has no data element\n", from.c_str());
        return 1;
    }
    if (!write_file_atomically(to, html, error)) {
        std::fprintf(err, "cannot write %s: %s\n", to.c_str(), error.c_str());
        return 1;
    }
    // Damage is only a warning: the page has been written and the result is still 0.
    if (!replay->damage.empty())
        std::fprintf(err, "%s %s; the page holds what came before\n", from.c_str(), replay->damage.c_str());
    const replay::Session& s = *replay->session;
    std::fprintf(out, "replay of session %d (%s, %s) written to %s\n", s.number, session_name(s.kind),
                 printable_text(s.track).c_str(), to.c_str());
    return 0;
}
