#include "host/event_follow.h"

#include <algorithm>
#include <fstream>
#include <utility>

EventFollower::EventFollower(std::filesystem::path path, std::size_t max_line, std::size_t max_read)
    : path_(std::move(path)), max_line_(max_line), max_read_(std::max<std::size_t>(max_read, 1)) {}

EventFollower::~EventFollower() {
    if (file_ != nullptr) std::fclose(file_);
}

std::vector<nlohmann::json> EventFollower::poll() {
    std::vector<nlohmann::json> out;
    caught_up_ = true;
    if (file_ == nullptr) {
        file_ = std::fopen(path_.string().c_str(), "rb");
        if (file_ == nullptr) return out;
    }
    // A read that met the end once must be told to look again; the seek to
    // where it stands drops what the C library buffered at the end (Windows'
    // library otherwise keeps answering from it and never sees the new lines).
    std::clearerr(file_);
    std::fseek(file_, 0, SEEK_CUR);
    char buffer[65536];
    std::size_t read_total = 0;
    while (read_total < max_read_) {
        const std::size_t n = std::fread(buffer, 1, std::min(sizeof buffer, max_read_ - read_total), file_);
        if (n == 0) break;
        read_total += n;
        std::string_view chunk(buffer, n);
        while (!chunk.empty()) {
            const std::size_t nl = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, nl);
            if (discarding_) {
                // The rest of a line already counted as skipped.
            } else if (pending_.size() + piece.size() > max_line_) {
                pending_.clear();
                ++skipped_;
                discarding_ = nl == std::string_view::npos;
            } else if (nl != std::string_view::npos && pending_.empty()) {
                take_line(piece, out);
            } else {
                pending_.append(piece);
                if (nl != std::string_view::npos) {
                    take_line(pending_, out);
                    pending_.clear();
                }
            }
            if (nl == std::string_view::npos) break;
            discarding_ = false;
            chunk.remove_prefix(nl + 1);
        }
    }
    caught_up_ = read_total < max_read_;
    return out;
}

void EventFollower::take_line(std::string_view line, std::vector<nlohmann::json>& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object()) {
        ++skipped_;
        return;
    }
    out.push_back(std::move(e));
}
