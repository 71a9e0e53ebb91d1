/*
 * Computes the championship of one results folder and prints it as a table or JSON. The archive is
 * scanned first, then its sessions are chosen by the settings and scored. Notes go to a separate
 * stream, so a script can read the result by itself.
 */
#include "app/championship_report.h"

#include <filesystem>
#include <system_error>

#include "web/results_archive.h"

int print_championship(const std::string& dir, const ChampionshipSettings& settings, bool json, std::FILE* out,
                       std::FILE* err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::fprintf(err, "championship: '%s' is not a folder\n", dir.c_str());
        return 1;
    }
    // The folder read as the live page's archive reads it: the same files
    // listed, the same ones skipped.
    ResultsArchive archive(dir);
    std::vector<std::string> notes = archive.scan();
    std::size_t left_out = 0;
    const std::vector<ChampionshipSession> sessions = championship_sessions(archive, settings, left_out, notes);
    for (const std::string& line : notes) std::fprintf(err, "%s\n", line.c_str());
    Standings standings = compute_championship(sessions, settings);
    // Added rather than assigned, which keeps any count compute_championship has already put
    // there.
    standings.left_out += left_out;
    if (json) {
        // Indented by two spaces; the replace handler turns bytes that are not valid UTF-8 into a
        // replacement character, where the default would throw.
        const std::string text =
            championship_json(standings).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fprintf(out, "%s\n", text.c_str());
    } else {
        for (const std::string& line : championship_table(standings)) std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
    return 0;
}
