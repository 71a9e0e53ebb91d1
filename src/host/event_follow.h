// Reading an --events file while the host still appends to it: for the tools
// that follow a meeting (the soak run, the end-to-end tests). Each call takes
// what was appended since the last one, hands back the complete lines as JSON
// objects and keeps a partial last line until its end arrives. What it holds
// is bounded: a line longer than `max_line` is skipped whole, as is a line
// that is not a JSON object, and each call reads at most `max_read` bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class EventFollower {
public:
    static constexpr std::size_t default_max_line = 1 << 20;
    static constexpr std::size_t default_max_read = 4 << 20;

    explicit EventFollower(std::filesystem::path path, std::size_t max_line = default_max_line,
                           std::size_t max_read = default_max_read);
    ~EventFollower();
    EventFollower(const EventFollower&) = delete;
    EventFollower& operator=(const EventFollower&) = delete;

    // The events of the lines completed since the last call, in file order;
    // empty while the file does not exist yet.
    std::vector<nlohmann::json> poll();

    // Lines passed over: too long, not JSON, or JSON but not an object.
    std::uint64_t skipped() const { return skipped_; }

    // Whether the last poll read up to the end of what was written (it
    // stopped for want of data, not at `max_read`).
    bool caught_up() const { return caught_up_; }

private:
    void take_line(std::string_view line, std::vector<nlohmann::json>& out);

    std::filesystem::path path_;
    std::size_t max_line_;
    std::size_t max_read_;
    std::FILE* file_ = nullptr;
    std::string pending_;      // the start of a line whose end has not come
    bool discarding_ = false;  // inside a line already too long: up to its end
    std::uint64_t skipped_ = 0;
    bool caught_up_ = false;
};
