// --results DIR: each session's replay (race/replay_write.h makes its bytes)
// in a file beside its results files, named as they are with ".replay". The
// file is started when the session is initialised and grows by a block about
// every second, each appended whole or not at all (platform/whole_write.h): a
// host that stops or crashes leaves the replay up to its last block, and a
// full disk costs the blocks it had no room for, told in the log, never the
// meeting.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/log.h"
#include "platform/whole_write.h"
#include "race/events.h"
#include "race/replay_write.h"

// The replay file's name for a session: its results files' stem with ".replay".
std::filesystem::path replay_path(const std::filesystem::path& dir, const SessionResult& s);

class ReplayRecorder {
public:
    ReplayRecorder(std::filesystem::path dir, Logger* log);
    ~ReplayRecorder();
    ReplayRecorder(const ReplayRecorder&) = delete;
    ReplayRecorder& operator=(const ReplayRecorder&) = delete;

    void on_event(const Event& e);
    // Subscribes it to `bus` with every position; it must outlive the bus's use.
    void attach(EventBus& bus);

    // Blocks not written (a full disk) in this run.
    std::int64_t lost_blocks() const { return lost_blocks_; }

private:
    void close();

    std::filesystem::path dir_;
    Logger* log_;  // not owned; may be null
    ReplayEncoder encoder_;
    std::FILE* file_ = nullptr;
    std::string path_;  // of the open file
    std::int32_t number_ = 0;
    std::uint64_t written_ = 0;
    WriteFailures failures_;
    std::int64_t lost_blocks_ = 0;
};
