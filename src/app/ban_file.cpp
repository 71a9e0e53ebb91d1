/*
 * Loads the ban list from its file at start and gives the list a callback that writes it back
 * later. The path is made absolute once, and that same text serves the read, the log lines and the
 * saves. A failed read returns before the list or its callback is touched.
 */
#include "app/ban_file.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/results_files.h"
#include "platform/private_file.h"

namespace {

// A damaged file says so this many times, then counts the rest.
constexpr std::size_t skipped_lines_logged = 10;

}  // namespace

bool keep_bans_in(BanList& bans, const std::string& path, Logger& log) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(path, ec);
    const std::string where = ec ? path : file.string();
    if (std::filesystem::exists(file, ec)) {
        std::string error;
        const std::optional<std::string> text = read_small_file(where, BanList::max_file_bytes, error);
        if (!text) {
            log.print(0, "cannot read ban list '%s': %s", where.c_str(), error.c_str());
            return false;
        }
        BanFileText read = parse_ban_file(*text);
        // With 13 damaged lines, ten are logged one by one and the line after the loop reports 3
        // more.
        for (std::size_t i = 0; i < read.skipped.size() && i < skipped_lines_logged; ++i)
            log.print(0, "ban list %s: %s - skipped", where.c_str(), read.skipped[i].c_str());
        if (read.skipped.size() > skipped_lines_logged)
            log.print(0, "ban list %s: %zu more damaged lines skipped", where.c_str(),
                      read.skipped.size() - skipped_lines_logged);
        if (!read.entries.empty()) log.print(1, "ban list: %zu entries from %s", read.entries.size(), where.c_str());
        bans.replace(std::move(read.entries));
    }
    bans.where = where;
    // Captures the path by value because the callback outlives this call; nullopt means saved, a
    // text is the reason it failed.
    bans.save = [where](const BanList& list) -> std::optional<std::string> {
        std::string error;
        if (write_file_atomically(where, ban_file_text(list), error)) return std::nullopt;
        return error;
    };
    return true;
}
